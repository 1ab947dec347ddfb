// What the emulator does for each control: the C0 controls, the escape and
// control sequences (looked up in sorted tables), graphic rendition, the
// modes, the device-control commands, and text itself.
//
// Everything received is outside input: counts saturate in the parser and
// are bounded by the window here, every index is range-checked, and what is
// not known is ignored, so no sequence can make the emulator misbehave.
#include "emulator/emulator_internal.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

// ---- State ----

enum charset_kind : uint8_t { CS_NORMAL, CS_GRAPHICS };

static constexpr int NTABS = 160;

static int16_t newy1, newy2;                                // scroll margins, window rows
static charset_kind vt_trans[2] = {CS_NORMAL, CS_GRAPHICS}; // the sets of G0 and G1
static uint32_t vt_tabs[NTABS / 32];

// What the save-cursor sequence keeps.
static int savex, savey, saveattr, savecharset;
static cell_color savecol = PLAIN_COLOR;
static charset_kind savetrans[2] = {CS_NORMAL, CS_GRAPHICS};

// Set once ?1049 has saved the cursor (vt_init forgets it).
static bool alt_cursor_saved;

// The last character shown, for the repeat control.
static uint32_t last_char;
static int last_flags;

static time_t tmstmp_last;

// ---- Small helpers ----

static int tab_col(int x) {
    return x < 0 ? 0 : (x >= NTABS ? NTABS - 1 : x);
}
static bool tab_is_set(int x) {
    return (vt_tabs[x / 32] >> (x % 32)) & 1u;
}
static void tab_set(int x) {
    vt_tabs[x / 32] |= 1u << (x % 32);
}
static void tab_clear(int x) {
    vt_tabs[x / 32] &= ~(1u << (x % 32));
}

static int win_attr() {
    return vt.win->attr;
}
static cell_color win_color() {
    return vt.win->color;
}

// The column the cursor is shown in: after the last column has been written
// it waits there for the next character to wrap.
static int cursor_col() {
    return std::min<int>(vt.win->curx, vt.win->xs - 1);
}

// While one lives, the window's attribute is none: positions that are
// erased, inserted or scrolled in are blanks in the current colours with no
// attributes, as on DEC's terminals (an erase after reverse text does not
// extend the reverse bar).
struct blank_pen {
    uint16_t attr;
    blank_pen() : attr(vt.win->attr) { vt.win->attr = 0; }
    ~blank_pen() { vt.win->attr = attr; }
    blank_pen(const blank_pen &) = delete;
    blank_pen &operator=(const blank_pen &) = delete;
};

static void tell_keyb() {
    if (vt_env.keyb != nullptr) vt_env.keyb(vt.keypad, vt.cursor);
}

void vt_capture_byte(int received, int mapped) {
    vt_env.hooks.capture(received, mapped);
}

void output_c(int c) {
    pl_wputc(vt.win, (wchar_t)c);
    vt_capture(c, c);
}

void output_s(const char *s) {
    pl_wputs(vt.win, s);
    for (; *s != '\0'; s++)
        vt_capture((unsigned char)*s, (unsigned char)*s);
}

void vt_margins_whole_window() {
    if (vt.win == nullptr) return;
    newy1 = 0;
    newy2 = (int16_t)(vt.win->ys - 1);
    vt.win->sy1 = vt.win->y1;
    vt.win->sy2 = vt.win->y2;
}

void vt_controls_reset() {
    alt_cursor_saved = false;
    for (uint32_t &t : vt_tabs)
        t = 0;
    for (int x = 8; x < NTABS; x += 8)
        tab_set(x);
    vt.charset = 0;
    vt_trans[0] = savetrans[0] = CS_NORMAL;
    vt_trans[1] = savetrans[1] = CS_GRAPHICS;
    savecharset = 0;
    last_char = 0;
}

// ---- Time stamps ----

// ASCII text of the program's own (a stamp) into the window and the capture,
// without the multibyte decoding that received text needs.
static void output_ascii(const char *s, int n) {
    for (int i = 0; i < n;) {
        // The printable part goes into the window as one run.
        int k = i;
        while (k < n && (unsigned char)s[k] - 0x20u < 0x5Fu)
            k++;
        if (k > i) {
            pl_wputrun(vt.win, s + i, k - i);
        } else {
            pl_wputc(vt.win, (wchar_t)(unsigned char)s[i]);
            k = i + 1;
        }
        const auto *bytes = (const unsigned char *)s + i;
        vt_capture_run(bytes, bytes, k - i);
        i = k;
    }
}

void vt_time_stamp() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (vt_opts.line_timestamp == TIMESTAMP_LINE_PER_SECOND && now.tv_sec == tmstmp_last) return;
    // The date and time are made once per second: a busy line starts many
    // lines a second, and formatting the local time is the dearest part.
    static time_t made_for = -1;
    static char date_time[32];
    static int date_time_len = 0;
    if (now.tv_sec != made_for) {
        struct tm tm;
        localtime_r(&now.tv_sec, &tm);
        date_time_len = (int)strftime(date_time, sizeof date_time, "[%F %T", &tm);
        made_for = now.tv_sec;
    }
    output_ascii(date_time, date_time_len);
    switch (vt_opts.line_timestamp) {
    case TIMESTAMP_LINE_SIMPLE:
        output_ascii("] ", 2);
        break;
    case TIMESTAMP_LINE_EXTENDED: {
        const long ms = (long)(now.tv_nsec / 1000000);
        const char tail[] = {
            '.', (char)('0' + ms / 100), (char)('0' + ms / 10 % 10), (char)('0' + ms % 10), ']',
            ' '};
        output_ascii(tail, (int)sizeof tail);
        break;
    }
    default:
        output_ascii("\r\n", 2);
        break;
    }
    tmstmp_last = now.tv_sec;
}

// ---- Text ----

// A character into the window at the cursor (inserted in insert mode).
[[gnu::always_inline]] static inline void put_char(uint32_t c, int flags) {
    WIN *w = vt.win;
    if (vt.insert) {
        int width = scr_width(c);
        for (int i = 0; i < width && w->curx < w->xs - 1; i++)
            pl_winschar(w);
    }
    pl_wputcell(w, (wchar_t)c, flags);
    last_char = c;
    last_flags = flags;
}

void vt_print(uint32_t c) {
    int flags = 0;
    // The VT102's graphics set draws lines with the letters '_' to '~'.
    if (vt.type == VT100 && vt_trans[vt.charset & 1] == CS_GRAPHICS && c >= '_' && c <= '~') {
        c = scr_dec_graphic((int)c);
        if (c != ' ') flags = CELL_LINEDRAW;
    }
    put_char(c, flags);
}

void vt_print_run(const char *s, int n) {
    // Insert mode and the graphics set take each character apart.
    if (vt.insert || (vt.type == VT100 && vt_trans[vt.charset & 1] == CS_GRAPHICS)) {
        for (int i = 0; i < n; i++)
            vt_print((unsigned char)s[i]);
        return;
    }
    pl_wputrun(vt.win, s, n);
    last_char = (unsigned char)s[n - 1];
    last_flags = 0;
}

void vt_print_chars(const uint32_t *c, int n) {
    if (vt.insert || (vt.type == VT100 && vt_trans[vt.charset & 1] == CS_GRAPHICS)) {
        for (int i = 0; i < n; i++)
            vt_print(c[i]);
        return;
    }
    pl_wputchars(vt.win, c, n);
    last_char = c[n - 1];
    last_flags = 0;
}

// ---- Cursor save and restore ----

static void save_cursor() {
    savex = vt.win->curx;
    savey = vt.win->cury;
    saveattr = win_attr();
    savecol = win_color();
    savecharset = vt.charset;
    savetrans[0] = vt_trans[0];
    savetrans[1] = vt_trans[1];
}

static void restore_cursor() {
    vt.win->attr = (uint16_t)saveattr;
    vt.win->color = savecol;
    vt.charset = savecharset;
    vt_trans[0] = savetrans[0];
    vt_trans[1] = savetrans[1];
    pl_wlocate(vt.win, savex, savey);
}

// ---- C0 controls ----

// To the next tab stop right of the cursor, else the last column.
static void next_tab() {
    WIN *w = vt.win;
    int x = w->xs - 1;
    for (int col = w->curx + 1; col < NTABS; col++) {
        if (col >= 0 && tab_is_set(col)) {
            x = col;
            break;
        }
    }
    pl_wlocate(w, x, w->cury);
}

// To the tab stop left of the cursor, else column 0.
static void previous_tab() {
    WIN *w = vt.win;
    int x = 0;
    for (int col = std::min(cursor_col(), NTABS) - 1; col > 0; col--) {
        if (tab_is_set(col)) {
            x = col;
            break;
        }
    }
    pl_wlocate(w, x, w->cury);
}

static void line_feed_only() {
    blank_pen pen;
    output_c('\n');
}

static void line_feed() {
    blank_pen pen;
    if (vt_opts.addcr) pl_wputc(vt.win, '\r');
    output_c('\n');
}

void vt_execute(int c) {
    WIN *w = vt.win;
    last_char = 0; // the repeat control repeats only what came just before it
    switch (c) {
    case 5: // ENQ
        if (vt.type == VT100) {
            const char *ab =
                vt_env.hooks.answerback != nullptr ? vt_env.hooks.answerback() : nullptr;
            if (ab != nullptr) v_termout(ab, 0);
        }
        break;
    case 7: // BEL
        output_c(c);
        break;
    case 8: // BS
        // From after the last column it moves left of the last column.
        if (w->curx >= w->xs) w->curx = (int16_t)(w->xs - 1);
        output_c(c);
        break;
    case 9: // HT
        next_tab();
        vt_capture('\t', '\t');
        break;
    case 10: // LF; VT and FF act as line feeds on this terminal
    case 11:
    case 12:
        line_feed();
        break;
    case 13: // CR
        pl_wputc(w, '\r');
        if (vt_opts.addlf) line_feed_only();
        break;
    case 14: // SO
        vt.charset = 1;
        break;
    case 15: // SI
        vt.charset = 0;
        break;
    default: // the other C0 controls have no effect
        break;
    }
}

// ---- Escape sequences ----

static void reset_terminal() {
    int wrap = (vt.type == VT100) ? 0 : 1;
    if (vt_opts.wrap != -1) wrap = vt_opts.wrap;
    vt.win->attr = 0;
    vt.insert = 0;
    vt.crlf = 0;
    vt_init(vt.type, vt.fg, vt.bg, wrap, 0, 0);
    pl_wlocate(vt.win, 0, 0);
}

static cell_colour default_fg();
static cell_colour default_bg();

// ESC # 8: fill the window with 'E', in the default colours with no
// attributes whatever the pen is (as xterm and tmux fill it); the pen stays.
static void alignment_test() {
    WIN *w = vt.win;
    blank_pen pen;
    cell_color ocolor = w->color;
    w->color = pack_color(default_fg(), default_bg());
    w->doscroll = 0;
    w->direct = 0;
    for (int y = 0; y < w->ys; y++) {
        pl_wlocate(w, 0, y);
        for (int x = 0; x < w->xs; x++)
            pl_wputc(w, 'E');
    }
    pl_wlocate(w, 0, 0);
    w->doscroll = 1;
    w->color = ocolor;
    pl_wredraw(w, 1);
}

static void index_down() {
    WIN *w = vt.win;
    blank_pen pen;
    if (w->cury == newy2)
        pl_wscroll(w, SCROLL_UP);
    else if (w->cury < w->ys - 1)
        pl_wlocate(w, w->curx, w->cury + 1);
}

static void reverse_index() {
    WIN *w = vt.win;
    blank_pen pen;
    if (w->cury == newy1)
        pl_wscroll(w, SCROLL_DOWN);
    else if (w->cury > 0)
        pl_wlocate(w, w->curx, w->cury - 1);
}

static void esc_keypad(int f) {
    vt.keypad = f == '=' ? 2 : 1;
    tell_keyb();
}

static void esc_designate(int set, int f) {
    vt_trans[set] = (f == '0' || f == 'O') ? CS_GRAPHICS : CS_NORMAL;
}

struct esc_entry {
    uint16_t key; // intermediate * 256 + final
    void (*run)(int final);
};

static constexpr uint16_t ek(int inter, int final) {
    return (uint16_t)(inter * 256 + final);
}

// Sorted by key. Not listed (the G2 and G3 designators, the single shifts,
// the 7- and 8-bit control selections, double-size lines, ST) is ignored.
static constexpr esc_entry esc_table[] = {
    {ek(0, '7'), [](int) { save_cursor(); }},
    {ek(0, '8'), [](int) { restore_cursor(); }},
    {ek(0, '='), esc_keypad},
    {ek(0, '>'), esc_keypad},
    {ek(0, 'D'), [](int) { index_down(); }},
    {ek(0, 'E'),
     [](int) {
         blank_pen pen;
         pl_wputc(vt.win, '\r');
         pl_wputc(vt.win, '\n');
     }},
    {ek(0, 'H'), [](int) { tab_set(tab_col(vt.win->curx)); }},
    {ek(0, 'M'), [](int) { reverse_index(); }},
    {ek(0, 'Z'), [](int) { v_termout(vt.type == VT100 ? "\033[?1;0c" : "\033[?c", 0); }},
    {ek(0, 'c'), [](int) { reset_terminal(); }},
    {ek(0, 's'), [](int) { save_cursor(); }},
    {ek(0, 'u'), [](int) { restore_cursor(); }},
    {ek('#', '8'), [](int) { alignment_test(); }},
    {ek('(', '0'), [](int f) { esc_designate(0, f); }},
    {ek('(', 'A'), [](int f) { esc_designate(0, f); }},
    {ek('(', 'B'), [](int f) { esc_designate(0, f); }},
    {ek('(', 'O'), [](int f) { esc_designate(0, f); }},
    {ek(')', '0'), [](int f) { esc_designate(1, f); }},
    {ek(')', 'A'), [](int f) { esc_designate(1, f); }},
    {ek(')', 'B'), [](int f) { esc_designate(1, f); }},
    {ek(')', 'O'), [](int f) { esc_designate(1, f); }},
};

void vt_esc_dispatch(const vt_seq &s, int final) {
    last_char = 0;
    if (s.ninter > 1) return;
    uint16_t key = ek(s.ninter == 1 ? (unsigned char)s.inter[0] : 0, final);
    auto it = std::lower_bound(std::begin(esc_table), std::end(esc_table), key,
                               [](const esc_entry &e, uint16_t k) { return e.key < k; });
    if (it != std::end(esc_table) && it->key == key) it->run(final);
}

// ---- Control sequences: the cursor ----

static void cursor_up(const vt_seq &s) {
    WIN *w = vt.win;
    int top = (w->cury >= newy1) ? newy1 : 0;
    int y = w->cury - vt_count(s, 0);
    pl_wlocate(w, cursor_col(), y < top ? top : y);
}

static void cursor_down(const vt_seq &s) {
    WIN *w = vt.win;
    int bottom = (w->cury <= newy2) ? newy2 : w->ys - 1;
    if (bottom > w->ys - 1) bottom = w->ys - 1;
    int y = w->cury + vt_count(s, 0);
    pl_wlocate(w, cursor_col(), y > bottom ? bottom : y);
}

static void cursor_right(const vt_seq &s) {
    pl_wlocate(vt.win, cursor_col() + vt_count(s, 0), vt.win->cury);
}

static void cursor_left(const vt_seq &s) {
    int x = cursor_col() - vt_count(s, 0);
    pl_wlocate(vt.win, x < 0 ? 0 : x, vt.win->cury);
}

static void cursor_position(const vt_seq &s) {
    int y = vt_count(s, 0) - 1;
    if (vt.om) y += newy1;
    pl_wlocate(vt.win, vt_count(s, 1) - 1, y);
}

static void cursor_column(const vt_seq &s) {
    pl_wlocate(vt.win, vt_count(s, 0) - 1, vt.win->cury);
}

static void cursor_row(const vt_seq &s) {
    int y = vt_count(s, 0) - 1;
    if (vt.om) y += newy1;
    pl_wlocate(vt.win, cursor_col(), y);
}

static void next_line(const vt_seq &s) {
    cursor_down(s);
    pl_wlocate(vt.win, 0, vt.win->cury);
}

static void previous_line(const vt_seq &s) {
    cursor_up(s);
    pl_wlocate(vt.win, 0, vt.win->cury);
}

static void tab_forward(const vt_seq &s) {
    for (int i = std::min(vt_count(s, 0), (int)vt.win->xs); i > 0; i--)
        next_tab();
}

static void tab_backward(const vt_seq &s) {
    for (int i = std::min(vt_count(s, 0), (int)vt.win->xs); i > 0; i--)
        previous_tab();
}

// ---- Control sequences: editing ----

// Clear part of the window; the ANSI terminal clears to white on black.
static void erase_display(const vt_seq &s) {
    WIN *w = vt.win;
    int mode = vt_param(s, 0, 0);
    blank_pen pen;
    cell_color ocolor = w->color;
    if (vt.type == ANSI) w->color = make_color(WHITE, BLACK);
    if (mode == 0)
        pl_wclreos(w);
    else if (mode == 1)
        pl_wclrbos(w);
    else if (mode == 2)
        pl_winclr(w);
    w->color = ocolor;
}

static void erase_line(const vt_seq &s) {
    WIN *w = vt.win;
    blank_pen pen;
    int mode = vt_param(s, 0, 0);
    if (mode == 0)
        pl_wclreol(w);
    else if (mode == 1)
        pl_wclrbol(w);
    else if (mode == 2)
        pl_wclrel(w);
}

static void insert_chars(const vt_seq &s) {
    WIN *w = vt.win;
    blank_pen pen;
    for (int i = std::min(vt_count(s, 0), w->xs - w->curx); i > 0; i--)
        pl_winschar(w);
}

static void delete_chars(const vt_seq &s) {
    WIN *w = vt.win;
    blank_pen pen;
    for (int i = std::min(vt_count(s, 0), w->xs - w->curx); i > 0; i--)
        pl_wdelchar(w);
}

static void erase_chars(const vt_seq &s) {
    blank_pen pen;
    pl_wclrch(vt.win, std::min(vt_count(s, 0), (int)vt.win->xs));
}

// More lines than there are below the cursor change nothing more.
static void insert_lines(const vt_seq &s) {
    WIN *w = vt.win;
    blank_pen pen;
    for (int i = std::min(vt_count(s, 0), w->ys - w->cury); i > 0; i--)
        pl_winsline(w);
}

static void delete_lines(const vt_seq &s) {
    WIN *w = vt.win;
    blank_pen pen;
    for (int i = std::min(vt_count(s, 0), w->ys - w->cury); i > 0; i--)
        pl_wdelline(w);
}

// The scroll region moves up or down by n lines; the cursor stays.
static void scroll_region(const vt_seq &s, int dir) {
    WIN *w = vt.win;
    blank_pen pen;
    int x = w->curx, y = w->cury;
    for (int i = std::min(vt_count(s, 0), newy2 - newy1 + 1); i > 0; i--)
        pl_wscroll(w, dir);
    w->curx = (int16_t)x;
    w->cury = (int16_t)y;
    pl_wlocate(w, x, y);
}

// The last character shown, n more times (at most a window full), when it
// came just before.
static void repeat_char(const vt_seq &s) {
    if (last_char == 0) return;
    for (int i = std::min(vt_count(s, 0), vt.win->xs * vt.win->ys); i > 0; i--)
        put_char(last_char, last_flags);
}

static void set_scroll_region(const vt_seq &s) {
    WIN *w = vt.win;
    int last = w->ys - 1;
    int top = vt_count(s, 0) - 1;
    int b = vt_param(s, 1, 0);
    int bottom = b == 0 ? last : b - 1;
    if (top > last) top = last;
    if (bottom > last) bottom = last;
    if (top >= bottom) {
        top = 0;
        bottom = last;
    }
    newy1 = (int16_t)top;
    newy2 = (int16_t)bottom;
    w->sy1 = w->y1 + top;
    w->sy2 = w->y1 + bottom;
    pl_wlocate(w, 0, top);
}

static void clear_tabs(const vt_seq &s) {
    int mode = vt_param(s, 0, 0);
    if (mode == 0)
        tab_clear(tab_col(vt.win->curx));
    else if (mode == 3)
        for (uint32_t &t : vt_tabs)
            t = 0;
}

// ---- Control sequences: modes ----

static void ansi_modes(const vt_seq &s, int on) {
    for (int i = 0; i < s.nparams; i++) {
        int p = vt_param(s, i, -1);
        if (p == 4) vt.insert = on;
        if (p == 20) vt.crlf = on;
    }
}

// The alternate screen on or off; the program's screen starts blank in the
// current colours.
static void alternate_screen(int on) {
    blank_pen pen;
    pl_walternate(vt.win, on);
}

void vt_main_screen() {
    if (vt.win != nullptr) pl_walternate(vt.win, 0);
}

static void dec_modes(const vt_seq &s, int on) {
    WIN *w = vt.win;
    for (int i = 0; i < s.nparams; i++) {
        switch (vt_param(s, i, -1)) {
        case 1:
            vt.cursor = on ? 2 : 1;
            tell_keyb();
            break;
        case 3:
            // Column mode: the width stays what the user's terminal has, but
            // as on the VT102 the screen is cleared, the cursor homed and
            // the margins reset.
            {
                blank_pen pen;
                vt_margins_whole_window();
                pl_winclr(w);
                pl_wlocate(w, 0, 0);
            }
            break;
        case 5:
            scr_reverse_screen(on);
            break;
        case 6:
            vt.om = on;
            pl_wlocate(w, 0, newy1);
            break;
        case 7:
            w->wrap = (char)(on ? 1 : 0);
            break;
        case 25:
            pl_wcursor(w, on ? CURSOR_NORMAL : CURSOR_HIDDEN);
            break;
        case 1000:
        case 1002:
        case 1003:
            // One tracking mode at a time; switching another off leaves
            // this one.
            if (on)
                vt.mouse = vt_param(s, i, 0);
            else if (vt.mouse == vt_param(s, i, 0))
                vt.mouse = 0;
            break;
        case 1006:
            vt.mouse_sgr = on;
            break;
        case 2004:
            vt.paste = on;
            break;
        case 47:
        case 1047:
            alternate_screen(on);
            break;
        case 1049:
            // With the cursor saved before and restored after, as DECSC
            // and DECRC do. Programs leave this mode again after they have
            // gone back to the main screen themselves, and expect the
            // cursor back then too.
            if (on && !pl_walternate_shown(w)) {
                save_cursor();
                alt_cursor_saved = true;
            }
            alternate_screen(on);
            if (!on && alt_cursor_saved) restore_cursor();
            break;
        default:
            break;
        }
    }
}

// ---- Graphic rendition ----

static bool is_sub(const vt_seq &s, int i) {
    return i < s.nparams && (s.sub >> i) & 1u;
}

static cell_colour colour_part(const vt_seq &s, int i) {
    return (cell_colour)std::min(vt_param(s, i, 0), 255);
}

// 38, 48 and 58: "5;n" and "2;r;g;b", or their forms with ':' ("5:n",
// "2:r:g:b", "2::r:g:b"). The colour goes to *colour, exactly as given;
// every parameter the form takes is consumed (returns the index of the last
// one); *colour is left alone when the form is incomplete.
static int extended_colour(const vt_seq &s, int i, cell_colour *colour) {
    if (is_sub(s, i + 1)) {
        int j = i + 1;
        int end = j;
        while (is_sub(s, end + 1))
            end++;
        int mode = vt_param(s, j, -1);
        int n = end - j; // parts after the mode
        if (mode == 5 && n >= 1) {
            *colour = colour_part(s, j + 1) | COLOUR_256;
        } else if (mode == 2 && n >= 3) {
            int k = n >= 4 ? j + 2 : j + 1; // a colour-space part may come first
            *colour = colour_rgb((int)colour_part(s, k), (int)colour_part(s, k + 1),
                                 (int)colour_part(s, k + 2));
        }
        return end;
    }
    int mode = vt_param(s, i + 1, -1);
    if (mode == 5) {
        if (i + 2 < s.nparams) *colour = colour_part(s, i + 2) | COLOUR_256;
        return std::min(i + 2, s.nparams - 1);
    }
    if (mode == 2) {
        if (i + 4 < s.nparams)
            *colour = colour_rgb((int)colour_part(s, i + 2), (int)colour_part(s, i + 3),
                                 (int)colour_part(s, i + 4));
        return std::min(i + 4, s.nparams - 1);
    }
    return std::min(i + 1, s.nparams - 1);
}

// The attributes that one parameter of graphic rendition switches on and
// off: a row per attribute, and a parameter may clear several at once.
struct rendition_row {
    int param;
    int on;  // attributes switched on
    int off; // attributes switched off first
};
constexpr int ANY_UNDERLINE = ATTR_UNDERLINE | ATTR_DOUBLE_UNDERLINE | ATTR_CURLY_UNDERLINE;
static constexpr rendition_row renditions[] = {
    {1, ATTR_BOLD, 0},
    {2, ATTR_DIM, 0},
    {3, ATTR_ITALIC, 0},
    {4, ATTR_UNDERLINE, ANY_UNDERLINE},
    {5, ATTR_BLINK, 0},
    {6, ATTR_BLINK, 0}, // rapid blinking: blinking
    {7, ATTR_REVERSE, 0},
    {8, ATTR_CONCEAL, 0},
    {9, ATTR_STRIKE, 0},
    {21, ATTR_DOUBLE_UNDERLINE, ANY_UNDERLINE},
    {22, 0, ATTR_BOLD | ATTR_DIM},
    {23, 0, ATTR_ITALIC},
    {24, 0, ANY_UNDERLINE},
    {25, 0, ATTR_BLINK},
    {27, 0, ATTR_REVERSE},
    {28, 0, ATTR_CONCEAL},
    {29, 0, ATTR_STRIKE},
    {53, ATTR_OVERLINE, 0},
    {55, 0, ATTR_OVERLINE},
};

// "4:n": no underline, a single, double or curly one (the dotted and dashed
// styles are drawn single).
static int underline_style(int attr, int style) {
    attr &= ~ANY_UNDERLINE;
    if (style == 2) return attr | ATTR_DOUBLE_UNDERLINE;
    if (style == 3) return attr | ATTR_CURLY_UNDERLINE;
    return style == 0 ? attr : attr | ATTR_UNDERLINE;
}

// The default colours of the emulator's window (the terminal colour
// settings).
static cell_colour default_fg() {
    return color_fg(make_color(vt.fg, vt.bg));
}
static cell_colour default_bg() {
    return color_bg(make_color(vt.fg, vt.bg));
}

static void select_rendition(const vt_seq &s) {
    WIN *w = vt.win;
    int attr = win_attr();
    cell_colour fg = color_fg(win_color()), bg = color_bg(win_color());
    int n = std::max(1, s.nparams);
    for (int i = 0; i < n; i++) {
        if (is_sub(s, i)) continue; // the parts of a form not known here
        int p = vt_param(s, i, 0);
        if (p >= 30 && p <= 37) {
            fg = (cell_colour)(p - 30);
        } else if (p >= 40 && p <= 47) {
            bg = (cell_colour)(p - 40);
        } else if (p >= 90 && p <= 97) {
            fg = (cell_colour)(p - 90 + 8);
        } else if (p >= 100 && p <= 107) {
            bg = (cell_colour)(p - 100 + 8);
        } else if (p == 38) {
            i = extended_colour(s, i, &fg);
        } else if (p == 48) {
            i = extended_colour(s, i, &bg);
        } else if (p == 58) {
            cell_colour ignored; // the underline colour is not kept
            i = extended_colour(s, i, &ignored);
        } else if (p == 0) {
            fg = default_fg();
            bg = default_bg();
            attr = 0;
        } else if (p == 39) {
            fg = default_fg();
        } else if (p == 49) {
            bg = default_bg();
        } else if (p == 4 && is_sub(s, i + 1)) {
            attr = underline_style(attr, vt_param(s, i + 1, 1));
        } else {
            for (const rendition_row &r : renditions)
                if (r.param == p) attr = (attr & ~r.off) | r.on;
        }
    }
    w->attr = (uint16_t)attr;
    w->color = pack_color(fg, bg);
}

// ---- Control sequences: reports ----

static void device_attributes(const vt_seq &) {
    v_termout(vt.type == VT100 ? "\033[?1;2c" : "\033[?c", 0);
}

static void status_report(const vt_seq &s) {
    int n = vt_param(s, 0, 0);
    if (n == 5) {
        v_termout("\033[0n", 0);
    } else if (n == 6) {
        // A cursor parked after the last column (waiting to wrap) is still
        // on the last column as far as the host is concerned.
        char buf[32];
        snprintf(buf, sizeof buf, "\033[%d;%dR", vt.win->cury + 1, cursor_col() + 1);
        v_termout(buf, 0);
    }
}

static void terminal_parameters(const vt_seq &s) {
    char buf[40];
    snprintf(buf, sizeof buf, "\033[%c;1;1;120;120;1;0x", vt_param(s, 0, 0) == 1 ? '3' : '2');
    v_termout(buf, 0);
}

// ---- The control-sequence table ----

struct csi_entry {
    uint32_t key; // leader * 65536 + intermediate * 256 + final
    void (*run)(const vt_seq &s);
};

static constexpr uint32_t ck(int leader, int inter, int final) {
    return (uint32_t)(leader * 65536 + inter * 256 + final);
}

// Sorted by key. Whatever is not listed is consumed and ignored, the
// requests of later terminals (secondary attributes, key modifiers, window
// operations) among them.
static constexpr csi_entry csi_table[] = {
    {ck(0, 0, '@'), insert_chars},
    {ck(0, 0, 'A'), cursor_up},
    {ck(0, 0, 'B'), cursor_down},
    {ck(0, 0, 'C'), cursor_right},
    {ck(0, 0, 'D'), cursor_left},
    {ck(0, 0, 'E'), next_line},
    {ck(0, 0, 'F'), previous_line},
    {ck(0, 0, 'G'), cursor_column},
    {ck(0, 0, 'H'), cursor_position},
    {ck(0, 0, 'I'), tab_forward},
    {ck(0, 0, 'J'), erase_display},
    {ck(0, 0, 'K'), erase_line},
    {ck(0, 0, 'L'), insert_lines},
    {ck(0, 0, 'M'), delete_lines},
    {ck(0, 0, 'P'), delete_chars},
    {ck(0, 0, 'S'), [](const vt_seq &s) { scroll_region(s, SCROLL_UP); }},
    {ck(0, 0, 'T'), [](const vt_seq &s) { scroll_region(s, SCROLL_DOWN); }},
    {ck(0, 0, 'X'), erase_chars},
    {ck(0, 0, 'Z'), tab_backward},
    {ck(0, 0, '`'), cursor_column},
    {ck(0, 0, 'a'), cursor_right},
    {ck(0, 0, 'b'), repeat_char},
    {ck(0, 0, 'c'), device_attributes},
    {ck(0, 0, 'd'), cursor_row},
    {ck(0, 0, 'e'), cursor_down},
    {ck(0, 0, 'f'), cursor_position},
    {ck(0, 0, 'g'), clear_tabs},
    {ck(0, 0, 'h'), [](const vt_seq &s) { ansi_modes(s, 1); }},
    {ck(0, 0, 'l'), [](const vt_seq &s) { ansi_modes(s, 0); }},
    {ck(0, 0, 'm'), select_rendition},
    {ck(0, 0, 'n'), status_report},
    {ck(0, 0, 'r'), set_scroll_region},
    {ck(0, 0, 's'), [](const vt_seq &) { save_cursor(); }},
    {ck(0, 0, 'u'), [](const vt_seq &) { restore_cursor(); }},
    {ck(0, 0, 'x'), terminal_parameters},
    {ck(0, ' ', 'q'), [](const vt_seq &s) { scr_cursor_shape(vt_param(s, 0, 0)); }},
    {ck('?', 0, 'h'), [](const vt_seq &s) { dec_modes(s, 1); }},
    {ck('?', 0, 'l'), [](const vt_seq &s) { dec_modes(s, 0); }},
};

template <typename T, size_t N> static constexpr bool sorted(const T (&table)[N]) {
    for (size_t i = 1; i < N; i++)
        if (table[i - 1].key >= table[i].key) return false;
    return true;
}
static_assert(sorted(esc_table), "the escape table is searched by key");
static_assert(sorted(csi_table), "the control-sequence table is searched by key");

void vt_csi_dispatch(const vt_seq &s, int final) {
    if (s.ninter <= 1) {
        uint32_t key = ck(s.leader, s.ninter == 1 ? (unsigned char)s.inter[0] : 0, final);
        auto it = std::lower_bound(std::begin(csi_table), std::end(csi_table), key,
                                   [](const csi_entry &e, uint32_t k) { return e.key < k; });
        if (it != std::end(csi_table) && it->key == key) it->run(s);
    }
    last_char = 0;
}

// ---- Device-control strings ----

void vt_dcs_dispatch(const char *text) {
    WIN *w = vt.win;
    if (strcmp(text, "cursor.on") == 0) {
        pl_wcursor(w, CURSOR_NORMAL);
    } else if (strcmp(text, "cursor.off") == 0) {
        pl_wcursor(w, CURSOR_HIDDEN);
    } else if (strcmp(text, "linewrap.on") == 0) {
        w->wrap = 1;
        vt_opts.wrap = -1;
    } else if (strcmp(text, "linewrap.off") == 0) {
        w->wrap = 0;
        vt_opts.wrap = -1;
    }
}
