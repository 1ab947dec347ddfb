// The terminal emulator.
//
// vt_out interprets the bytes received from the line, one call per byte: a
// small state machine on esc_s recognises the control characters and escape
// sequences of a VT102 (and of the MINIX console and ANSI terminals) and
// drives the window library on the terminal window. Answers to the host and
// the user's keys leave through v_termout, which also echoes them locally
// when local echo is on.
//
// Everything received is outside input: parameters saturate, every index
// into a table is range-checked and counts are bounded by the window, so no
// sequence can make the emulator misbehave.
#include "emulator/emulator.h"

#include "base/base.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "session/session.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

// ---- Key table ----

const escseq vt_keys[] = {
    {KC_F1, "OP", "OP", "OP"},      {KC_F2, "OQ", "OQ", "OQ"},      {KC_F3, "OR", "OR", "OR"},
    {KC_F4, "OS", "OS", "OS"},      {KC_F5, "[16~", "[16~", "OT"},  {KC_F6, "[17~", "[17~", "OU"},
    {KC_F7, "[18~", "[18~", "OV"},  {KC_F8, "[19~", "[19~", "OW"},  {KC_F9, "[20~", "[20~", "OX"},
    {KC_F10, "[21~", "[21~", "OY"}, {KC_F11, "[23~", "[23~", "OY"}, {KC_F12, "[24~", "[24~", "OY"},
    {KC_HOME, "[1~", "[1~", "[H"},  {KC_PGUP, "[5~", "[5~", "[V"},  {KC_UP, "[A", "OA", "[A"},
    {KC_LEFT, "[D", "OD", "[D"},    {KC_RIGHT, "[C", "OC", "[C"},   {KC_DOWN, "[B", "OB", "[B"},
    {KC_END, "[4~", "[4~", "[Y"},   {KC_PGDN, "[6~", "[6~", "[U"},  {KC_INS, "[2~", "[2~", "[@"},
    {KC_DEL, "[3~", "[3~", "\177"}, {0, nullptr, nullptr, nullptr},
};

// ---- Translation tables ----

using transtab = std::array<unsigned char, 256>;

// ISO 8859-1 characters 160-255 in the IBM-PC character set; 0xFE where the
// PC set has no equivalent.
static constexpr unsigned char latin1_to_pc[96] = {
    0xFF, 0xAD, 0x9B, 0x9C, 0xFE, 0x9D, 0x7C, 0x15, 0xFE, 0xFE, 0xA6, 0xAE, 0xAA, 0x2D, 0xFE, 0xFE,
    0xF8, 0xF1, 0xFD, 0xFE, 0xFE, 0xE6, 0x14, 0xF9, 0xFE, 0xFE, 0xA7, 0xAF, 0xAC, 0xAB, 0xFE, 0xA8,
    0xFE, 0xFE, 0xFE, 0xFE, 0x8E, 0x8F, 0x92, 0x80, 0xFE, 0x90, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE,
    0xFE, 0xA5, 0xFE, 0xFE, 0xFE, 0xFE, 0x99, 0xFE, 0xE8, 0xFE, 0xFE, 0xFE, 0x9A, 0xFE, 0xFE, 0xE1,
    0x85, 0xA0, 0x83, 0xFE, 0x84, 0x86, 0x91, 0x87, 0x8A, 0x82, 0x88, 0x89, 0x8D, 0xA1, 0x8C, 0x8B,
    0xFE, 0xA4, 0x95, 0xA2, 0x93, 0xFE, 0x94, 0xF6, 0xED, 0x97, 0xA3, 0x96, 0x81, 0xFE, 0xFE, 0x98,
};

// The VT100 special graphics '`' to '~' in IBM-PC line-drawing codes.
static constexpr unsigned char vt_graphics[31] = {
    0x04, 0xB1, 0x07, 0x07, 0x07, 0x07, 0xF8, 0xF1, 0x07, 0x07, 0xD9, 0xBF, 0xDA, 0xC0, 0xC5, 0xC4,
    0xC4, 0xC4, 0x5F, 0x5F, 0xC3, 0xB4, 0xC1, 0xC2, 0xB3, 0xF3, 0xF2, 0xE3, 0xD8, 0x9C, 0x07,
};

// Control codes and 127 to 159 become '.', printable ASCII stands for itself, and 160 upwards goes
// through latin1_to_pc at c - 160: character 233 reads entry 73 and becomes 0x82.
static constexpr transtab make_normal() {
    transtab t{};
    for (int c = 0; c < 256; c++) {
        if (c < 32 || (c >= 127 && c < 160))
            t[c] = '.';
        else if (c < 127)
            t[c] = (unsigned char)c;
        else
            t[c] = latin1_to_pc[c - 160];
    }
    return t;
}

// Starts from the normal table and replaces what differs, so codes not overridden here keep their
// normal translation. Both tables are built at compile time.
static constexpr transtab make_graphics() {
    transtab t = make_normal();
    for (int c = 0; c < 16; c++)
        t[c] = '.';
    for (int c = 16; c < 32; c++)
        t[c] = 0;
    t[26] = 0xFE;
    t[95] = ' ';
    // 96 to 126 is 31 codes, exactly the size of vt_graphics: 'q' (113) reads entry 17, which is
    // 0xC4. Widening the range would index past the array.
    for (int c = 96; c < 127; c++)
        t[c] = vt_graphics[c - 96];
    t[127] = 0;
    t[216] = 0xFE;
    t[248] = 0xFE;
    return t;
}

static constexpr transtab normal_table = make_normal();
static constexpr transtab graphics_table = make_graphics();

// ---- Emulator state ----

enum { NPARMS = 8, NTABS = 160, DCS_MAX = 16 };

// Null until vt_install has run; v_termout then returns -1 instead of sending.
static int (*termout)(const char *s, int len);
static void (*vt_keyb)(int keypad, int cursor);

WIN *vt_win;
int vt_type = VT100;
// 0 is plain text, 1 follows ESC, 2 is inside ESC [, 3 inside ESC [ ?, 4 and 5 wait for the set of
// G0 or G1, 6 follows ESC # and 7 collects a device-control string.
static int esc_s;            // parser state 0..7
// A parameter left out and one given as 0 look the same here: both are 0.
static int escparms[NPARMS]; // parameters of the sequence being read
// Stays within 0 to NPARMS - 1. The parameters in use are 0 to ptr inclusive, so a sequence
// without any still has one, with value 0.
static int ptr;              // index of the parameter being read
static int csi_seen;         // a digit or ';' seen since ESC [
// Both are counted from 0 and inclusive. The window's own sy1 and sy2 hold the same margins
// shifted by its y1, so the two pairs must change together.
static int16_t newy1, newy2; // scroll margins, window rows
// When nonzero, the row given to ESC [ H and ESC [ f counts from the top margin instead of the top
// of the window.
int vt_om;
int vt_insert;
int vt_crlf;
int vt_keypad = 1;
// 2 is the application mode, in which vt_send takes a key's vt100_app string; 1 is the normal
// mode.
int vt_cursor = 1;
int vt_charset;
static const transtab *vt_trans[2] = {&normal_table, &graphics_table};
// One bit per column: column 40 is bit 8 of word 1. Callers keep the column within 0 to NTABS - 1,
// through tab_col or a loop bound.
static uint32_t vt_tabs[NTABS / 32];
int vt_fg = WHITE, vt_bg = BLACK;
// -1 means no choice is in force, and ESC c then falls back to the default of the terminal type.
int vt_wrap;
int vt_addlf;
int vt_addcr;
int vt_echo;
int vt_asis;
int vt_docap;
int vt_line_timestamp;
int vt_bs = 8;
int vt_nl_delay;
int vt_ch_delay;

// What the save-cursor sequence keeps.
static int savex, savey, saveattr, savecol = 112, savecharset;
static const transtab *savetrans[2] = {&normal_table, &graphics_table};

// The byte before the current one, so that vt_out can tell when a new line begins. Zero bytes are
// dropped before they get here.
static unsigned char last_ch;
static time_t tmstmp_last;

// The device-control string being collected.
static char dcs_buf[DCS_MAX + 1];
static int dcs_len;
static int dcs_esc; // the terminator's ESC has been seen

// ---- Small helpers ----

// A cursor or margin count: the parameter modulo 65536, 0 meaning 1.
static int count_parm(int v) {
    // The result lies between 1 and 65535, so adding it to a cursor position or subtracting it
    // cannot overflow, even for a parameter that saturated at INT_MAX.
    int n = v & 0xFFFF;
    return n == 0 ? 1 : n;
}

// The cursor can stand one past the last column, and a window may be wider than the table; column
// 200 is treated as column 159.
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
    // The cast keeps a value of 128 or more from turning negative where char is signed. For the
    // colour below, a negative value would spoil the shift that extracts the foreground.
    return (unsigned char)vt_win->attr;
}
static int win_color() {
    return (unsigned char)vt_win->color;
}

static void capture_byte(int c) {
    if (vt_docap != 1 || capfp == nullptr) return;
    putc(c, capfp);
    // The capture file is made complete at every line end rather than after
    // every byte, so capturing costs no system call per byte received.
    if (c == '\n') fflush(capfp);
}

void output_c(int c) {
    pl_wputc(vt_win, (wchar_t)c);
    capture_byte(c);
}

void output_s(const char *s) {
    pl_wputs(vt_win, s);
    for (; *s != '\0'; s++)
        capture_byte((unsigned char)*s);
}

static void clear_parms() {
    for (int &p : escparms)
        p = 0;
    ptr = 0;
}

// A sequence is complete (or abandoned for an unknown byte).
static void end_sequence() {
    esc_s = 0;
    clear_parms();
}

// A control sequence starts with no parameters, whatever an abandoned
// sequence before it had collected.
static void begin_csi() {
    esc_s = 2;
    csi_seen = 0;
    clear_parms();
}

static void tell_keyb() {
    if (vt_keyb != nullptr) vt_keyb(vt_keypad, vt_cursor);
}

// ---- Time stamps ----

static void time_stamp() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    // In the once-per-second mode a line that begins in the same second as the last stamp gets
    // none.
    if (vt_line_timestamp == TIMESTAMP_LINE_PER_SECOND && now.tv_sec == tmstmp_last) return;
    struct tm tm;
    localtime_r(&now.tv_sec, &tm);
    char buf[64];
    // The bracket is left open here, and the mode below decides how it is closed. If strftime
    // fails, buf has no defined contents, so it is made an empty string.
    if (strftime(buf, sizeof buf, "[%F %T", &tm) == 0) buf[0] = '\0';
    output_s(buf);
    switch (vt_line_timestamp) {
    case TIMESTAMP_LINE_SIMPLE:
        output_s("] ");
        break;
    case TIMESTAMP_LINE_EXTENDED:
        // Nanoseconds are cut down to milliseconds: 123456789 is printed as .123.
        snprintf(buf, sizeof buf, ".%03ld] ", (long)(now.tv_nsec / 1000000));
        output_s(buf);
        break;
    default:
        // The once-per-second stamp stands on a line of its own. It goes straight to the window
        // and not through vt_out, so last_ch is unchanged and this line end does not call for
        // another stamp.
        output_s("\r\n");
        break;
    }
    tmstmp_last = now.tv_sec;
}

// ---- Cursor save and restore ----

static void save_cursor() {
    // curx is stored as it is, including the position after the last column.
    savex = vt_win->curx;
    savey = vt_win->cury;
    saveattr = win_attr();
    savecol = win_color();
    savecharset = vt_charset;
    savetrans[0] = vt_trans[0];
    savetrans[1] = vt_trans[1];
}

// Without an earlier save this gives the starting values: the top left corner, no attributes and
// colour 112. vt_init resets the saved character sets but leaves the saved position, attribute and
// colour alone.
static void restore_cursor() {
    vt_win->attr = (char)saveattr;
    vt_win->color = (char)savecol;
    vt_charset = savecharset;
    vt_trans[0] = savetrans[0];
    vt_trans[1] = savetrans[1];
    pl_wlocate(vt_win, savex, savey);
}

// ---- Text ----

static void put_text(int c) {
    // Capture comes before any translation, so the file gets the byte as received, or mapped by
    // vt_inmap if P_CONVCAP asks for it, but not the line-drawing substitution made below. Testing
    // vt_docap first spares the settings look-up for each character when capture is off.
    if (vt_docap == 1 && capfp != nullptr) capture_byte(is_yes(P_CONVCAP) ? vt_inmap[c] : c);
    if (using_iconv()) {
        // The converter already produced the local character set.
        pl_wputc(vt_win, (wchar_t)c);
        return;
    }
    c = vt_inmap[c];
    // The tables are indexed by the already mapped byte, so vt_inmap has to be applied first.
    // vt_asis skips this step and shows the mapped byte itself.
    if (vt_type == VT100 && !vt_asis) c = (*vt_trans[vt_charset & 1])[c];
    wchar_t wc;
    // ASCII needs no conversion; a higher byte is converted as a one-byte character of the local
    // character set.
    if (c < 0x80) {
        wc = (wchar_t)c;
    } else {
        char b = (char)c;
        one_mbtowc(&wc, &b, 1);
    }
    if (vt_insert)
        pl_winschar2(vt_win, wc, 1);
    else
        pl_wputc(vt_win, wc);
}

// ---- ESC c ----

static void reset_terminal() {
    // Wrapping is off by default on the VT100 and on for the other types, but a choice held in
    // vt_wrap wins. vt_init stores the result in vt_wrap, so afterwards it is no longer -1.
    int wrap = (vt_type == VT100) ? 0 : 1;
    if (vt_wrap != -1) wrap = vt_wrap;
    // vt_init sets the colour but neither the attribute nor the cursor position, so both are reset
    // here, the cursor after the call.
    vt_win->attr = 0;
    vt_insert = 0;
    vt_crlf = 0;
    vt_init(vt_type, vt_fg, vt_bg, wrap, 0, 0);
    pl_wlocate(vt_win, 0, 0);
}

// ---- ESC # 8: fill the window with 'E' ----

static void alignment_test() {
    WIN *w = vt_win;
    // Scrolling is held off while the bottom right cell is written, so that filling it cannot push
    // the finished rows up.
    w->doscroll = 0;
    w->direct = 0;
    for (int y = 0; y < w->ys; y++) {
        pl_wlocate(w, 0, y);
        for (int x = 0; x < w->xs; x++)
            pl_wputc(w, 'E');
    }
    pl_wlocate(w, 0, 0);
    w->doscroll = 1;
    pl_wredraw(w, 1);
}

// ---- After ESC ----

static void state_escape(int c) {
    WIN *w = vt_win;
    // Cases that return have chosen a state that needs more bytes. Those that break are complete,
    // and the line after the switch goes back to text; an unknown byte ends there too, without
    // effect.
    switch (c) {
    case '[':
        begin_csi();
        return;
    case '(':
        esc_s = 4;
        return;
    case ')':
        esc_s = 5;
        return;
    case '#':
        esc_s = 6;
        return;
    case 'P':
        esc_s = 7;
        dcs_len = 0;
        dcs_esc = 0;
        dcs_buf[0] = '\0';
        return;
    case '7':
    case 's':
        save_cursor();
        break;
    case '8':
    case 'u':
        restore_cursor();
        break;
    case '=':
        vt_keypad = 2;
        tell_keyb();
        break;
    case '>':
        vt_keypad = 1;
        tell_keyb();
        break;
    case 'D':
        // Scrolling happens only on the bottom margin itself. Below the margin the cursor moves
        // down until the last window row and then stays; ESC M mirrors this at the top.
        if (w->cury == newy2)
            pl_wscroll(w, SCROLL_UP);
        else if (w->cury < w->ys - 1)
            pl_wlocate(w, w->curx, w->cury + 1);
        break;
    case 'M':
        if (w->cury == newy1)
            pl_wscroll(w, SCROLL_DOWN);
        else if (w->cury > 0)
            pl_wlocate(w, w->curx, w->cury - 1);
        break;
    case 'E':
        pl_wputc(w, '\r');
        pl_wputc(w, '\n');
        break;
    case 'H':
        tab_set(tab_col(w->curx));
        break;
    case 'Z':
        v_termout(vt_type == VT100 ? "\033[?1;0c" : "\033[?c", 0);
        break;
    case 'c':
        reset_terminal();
        break;
    default:
        break;
    }
    esc_s = 0;
}

// ---- Control sequences ----

static void add_digit(int c) {
    int &p = escparms[ptr];
    int d = c - '0';
    // The test comes before the multiplication because signed overflow is undefined. With
    // 214748364 collected, a 7 still gives 2147483647, while an 8 would not fit and saturates.
    p = (p > (INT_MAX - d) / 10) ? INT_MAX : p * 10 + d;
}

static void set_scroll_region() {
    WIN *w = vt_win;
    int last = w->ys - 1;
    // In a 24-row window "5;20" gives rows 4 to 19, and no parameters give 0 to 23. A region needs
    // at least two rows, so "5;5" selects the whole window.
    int top = count_parm(escparms[0]) - 1;
    int bottom = (escparms[1] & 0xFFFF) == 0 ? last : (escparms[1] & 0xFFFF) - 1;
    if (top < 0) top = 0;
    if (top > last) top = last;
    if (bottom < 0) bottom = 0;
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

static void select_rendition() {
    WIN *w = vt_win;
    int attr = win_attr();
    int fg = win_color() >> 4;
    int bg = win_color() & 15;
    // The loop includes index ptr, so ESC [ m without parameters runs once with 0 and resets
    // everything. Parameters act from left to right: "0;1" ends up bold, "1;0" does not.
    for (int i = 0; i <= ptr && i < NPARMS; i++) {
        int p = escparms[i];
        if (p >= 30 && p <= 37) {
            fg = p - 30;
        } else if (p >= 40 && p <= 47) {
            bg = p - 40;
        } else {
            switch (p) {
            case 0:
                fg = vt_fg;
                bg = vt_bg;
                attr = 0;
                break;
            case 1:
                attr |= ATTR_BOLD;
                break;
            case 4:
                attr |= ATTR_UNDERLINE;
                break;
            case 5:
                attr |= ATTR_BLINK;
                break;
            case 7:
                attr |= ATTR_REVERSE;
                break;
            case 22:
                attr &= ~ATTR_BOLD;
                break;
            case 24:
                attr &= ~ATTR_UNDERLINE;
                break;
            case 25:
                attr &= ~ATTR_BLINK;
                break;
            case 27:
                attr &= ~ATTR_REVERSE;
                break;
            case 39:
                fg = vt_fg;
                break;
            case 49:
                bg = vt_bg;
                break;
            default:
                break;
            }
        }
    }
    w->attr = (char)attr;
    // Foreground in the high four bits, background in the low four: foreground 1 on background 0
    // is stored as 16.
    w->color = (char)((fg & 15) * 16 + (bg & 15));
}

// Clear part of the window; the ANSI terminal clears to white on black.
static void erase_display(int mode) {
    WIN *w = vt_win;
    char oattr = w->attr, ocolor = w->color;
    if (vt_type == ANSI) {
        w->attr = 0;
        w->color = 112;
    }
    if (mode == 0)
        pl_wclreos(w);
    else if (mode == 1)
        pl_wclrbos(w);
    else if (mode == 2)
        pl_winclr(w);
    // The change was for the erased cells alone; text that follows keeps the colours the host had
    // selected.
    if (vt_type == ANSI) {
        w->attr = oattr;
        w->color = ocolor;
    }
}

static void report_position() {
    WIN *w = vt_win;
    // A cursor parked after the last column (waiting to wrap) is still on
    // the last column as far as the host is concerned.
    int x = w->curx < w->xs ? w->curx : w->xs - 1;
    char buf[32];
    // The host counts from 1: row index 4 with the cursor parked at column 80 of an 80-column
    // window is reported as 5;80.
    snprintf(buf, sizeof buf, "\033[%d;%dR", w->cury + 1, x + 1);
    v_termout(buf, 0);
}

static void csi_final(int c) {
    WIN *w = vt_win;
    int n = escparms[0];
    int x, y, top, bottom;
    switch (c) {
    case '@':
        // With the cursor parked after the last column the bound is 0 and nothing is inserted. ESC
        // [ P below is bounded the same way.
        for (int i = std::min(count_parm(n), w->xs - w->curx); i > 0; i--)
            pl_winschar(w);
        break;
    case 'A':
        // The top margin stops the cursor only if it starts on or below it. With margins 4 to 19,
        // going up 20 from row 10 ends on row 4, while from row 2 it ends on row 0.
        top = (w->cury >= newy1) ? newy1 : 0;
        y = w->cury - count_parm(n);
        pl_wlocate(w, w->curx, y < top ? top : y);
        break;
    case 'B':
        bottom = (w->cury <= newy2) ? newy2 : w->ys - 1;
        // newy2 dates from when the margins were set, so the window's present last row is applied
        // as a limit too.
        if (bottom > w->ys - 1) bottom = w->ys - 1;
        y = w->cury + count_parm(n);
        pl_wlocate(w, w->curx, y > bottom ? bottom : y);
        break;
    case 'C':
        pl_wlocate(w, w->curx + count_parm(n), w->cury);
        break;
    case 'D':
        x = w->curx - count_parm(n);
        pl_wlocate(w, x < 0 ? 0 : x, w->cury);
        break;
    case 'H':
    case 'f':
        y = count_parm(n) - 1;
        if (vt_om) y += newy1;
        pl_wlocate(w, count_parm(escparms[1]) - 1, y);
        break;
    case 'J':
        erase_display(n);
        break;
    case 'K':
        if (n == 0)
            pl_wclreol(w);
        else if (n == 1)
            pl_wclrbol(w);
        else if (n == 2)
            pl_wclrel(w);
        break;
    case 'L':
        // More lines than there are below the cursor change nothing more.
        for (int i = std::min(count_parm(n), w->ys - w->cury); i > 0; i--)
            pl_winsline(w);
        break;
    case 'M':
        for (int i = std::min(count_parm(n), w->ys - w->cury); i > 0; i--)
            pl_wdelline(w);
        break;
    case 'P':
        for (int i = std::min(count_parm(n), w->xs - w->curx); i > 0; i--)
            pl_wdelchar(w);
        break;
    case 'X':
        // Unlike the counts for inserting and deleting, this one is bounded by the full window
        // width, not by the columns left after the cursor.
        pl_wclrch(w, std::min(count_parm(n), (int)w->xs));
        break;
    case 'c':
        v_termout(vt_type == VT100 ? "\033[?1;2c" : "\033[?c", 0);
        break;
    case 'g':
        if (n == 0)
            tab_clear(tab_col(w->curx));
        else if (n == 3)
            for (uint32_t &t : vt_tabs)
                t = 0;
        break;
    case 'h':
    case 'l':
        // A single sequence may carry several modes, and unknown ones are passed over. 4 is insert
        // mode; 20 makes vt_send add a line feed to a carriage return.
        for (int i = 0; i <= ptr && i < NPARMS; i++) {
            if (escparms[i] == 4) vt_insert = (c == 'h');
            if (escparms[i] == 20) vt_crlf = (c == 'h');
        }
        break;
    case 'm':
        select_rendition();
        break;
    case 'n':
        if (n == 5)
            v_termout("\033[0n", 0);
        else if (n == 6)
            report_position();
        break;
    case 'r':
        set_scroll_region();
        break;
    case 's':
        save_cursor();
        break;
    case 'u':
        restore_cursor();
        break;
    case 'x': {
        char buf[40];
        // The first digit tells which request is answered: 3 for a parameter of 1, otherwise 2.
        snprintf(buf, sizeof buf, "\033[%c;1;1;120;120;1;0x", n == 1 ? '3' : '2');
        v_termout(buf, 0);
        break;
    }
    default:
        break;
    }
}

// Works on the parameters state_dec has collected, so it must run before end_sequence clears them.
void dec_mode(int on_off) {
    WIN *w = vt_win;
    for (int i = 0; i <= ptr && i < NPARMS; i++) {
        switch (escparms[i]) {
        case 1:
            vt_cursor = on_off ? 2 : 1;
            tell_keyb();
            break;
        case 6:
            vt_om = on_off;
            // Changing the origin mode moves the cursor to column 0 of the top margin, whether the
            // mode goes on or off.
            pl_wlocate(w, 0, newy1);
            break;
        case 7:
            w->wrap = (char)(on_off ? 1 : 0);
            break;
        case 25:
            pl_wcursor(w, on_off ? CURSOR_NORMAL : CURSOR_HIDDEN);
            break;
        default:
            break;
        }
    }
}

// Digits and ';' of a control sequence; true when the byte was one of them.
static bool collect_parm(int c) {
    if (c >= '0' && c <= '9') {
        add_digit(c);
        csi_seen = 1;
        return true;
    }
    if (c == ';') {
        // The limit keeps add_digit inside escparms however many separators arrive.
        if (ptr < NPARMS - 1) ptr++;
        csi_seen = 1;
        return true;
    }
    return false;
}

static void state_csi(int c) {
    if (collect_parm(c)) return;
    // The marker counts only directly after the bracket. Once a digit or ';' has come, '?' is an
    // unknown final byte and ends the sequence.
    if (c == '?' && !csi_seen) {
        esc_s = 3;
        return;
    }
    // strchr also finds the terminating zero of the list, hence the separate test for 0. A byte
    // not listed has no effect, but it still ends the sequence.
    if (strchr("@ABCDHfJKLMPXcghlmnrsux", c) != nullptr && c != 0) csi_final(c);
    end_sequence();
}

static void state_dec(int c) {
    if (collect_parm(c)) return;
    if (c == 'h') dec_mode(1);
    if (c == 'l') dec_mode(0);
    end_sequence();
}

static void state_dcs(int c) {
    // The string ends with two bytes, ESC and a backslash. After an ESC the next byte closes the
    // string whatever it is, but only a backslash runs the command.
    if (!dcs_esc) {
        if (c == 27)
            dcs_esc = 1;
        else if (dcs_len < DCS_MAX)
            dcs_buf[dcs_len++] = (char)c;
        return;
    }
    // dcs_len is at most DCS_MAX, and the buffer has one byte more for this zero. Excess bytes are
    // dropped, yet a cut-off string cannot match by accident: it keeps 16 characters, and the
    // longest command has 12.
    dcs_buf[dcs_len] = '\0';
    if (c == '\\') {
        WIN *w = vt_win;
        if (strcmp(dcs_buf, "cursor.on") == 0) {
            pl_wcursor(w, CURSOR_NORMAL);
        } else if (strcmp(dcs_buf, "cursor.off") == 0) {
            pl_wcursor(w, CURSOR_HIDDEN);
        } else if (strcmp(dcs_buf, "linewrap.on") == 0) {
            w->wrap = 1;
            vt_wrap = -1;
        } else if (strcmp(dcs_buf, "linewrap.off") == 0) {
            w->wrap = 0;
            vt_wrap = -1;
        }
    }
    dcs_len = 0;
    dcs_esc = 0;
    dcs_buf[0] = '\0';
    esc_s = 0;
}

static void parse(int c) {
    switch (esc_s) {
    case 0:
        put_text(c);
        break;
    case 1:
        state_escape(c);
        break;
    case 2:
        state_csi(c);
        break;
    case 3:
        state_dec(c);
        break;
    case 4:
    case 5: {
        const transtab *t = nullptr;
        if (c == '0' || c == 'O') t = &graphics_table;
        if (c == 'A' || c == 'B') t = &normal_table;
        // State 4 sets G0 and state 5 sets G1. An unknown designator leaves the set as it was.
        if (t != nullptr) vt_trans[esc_s - 4] = t;
        esc_s = 0;
        break;
    }
    case 6:
        if (c == '8') alignment_test();
        esc_s = 0;
        break;
    case 7:
        state_dcs(c);
        break;
    default:
        esc_s = 0;
        break;
    }
}

// Horizontal tab: to the next stop right of the cursor, else the last column.
static void do_tab() {
    WIN *w = vt_win;
    int x = w->xs - 1;
    // Starting one column further on makes a tab pressed on a stop go to the following one: from
    // column 8 it reaches 16 with the default stops.
    for (int col = w->curx + 1; col < NTABS; col++) {
        if (col >= 0 && tab_is_set(col)) {
            x = col;
            break;
        }
    }
    pl_wlocate(w, x, w->cury);
    // The capture file gets the tab itself, not the cursor movement.
    capture_byte('\t');
}

void vt_out(int ch) {
    int c = ch & 0xFF;
    if (c == 0 || vt_win == nullptr) return;
    WIN *w = vt_win;

    // The stamp waits for the first byte after a line feed instead of following the line feed at
    // once, so it shows when the new line began to arrive.
    if (last_ch == '\n' && vt_line_timestamp != TIMESTAMP_LINE_OFF) time_stamp();
    last_ch = (unsigned char)c;

    // These controls act even in the middle of a sequence. Those that leave esc_s alone let it
    // continue: a carriage return inside ESC [ 1 m is carried out and the m still ends the
    // sequence.
    switch (c) {
    case 5:
        if (vt_type != VT100) break;
        v_termout(P_ANSWERBACK, 0);
        return;
    case 7:
    case 8:
        output_c(c);
        return;
    case 9:
        do_tab();
        return;
    case 10:
        // The added return goes to the window alone, and so does a received one below; the capture
        // file gets just the line feed.
        if (vt_addcr) pl_wputc(w, '\r');
        output_c('\n');
        return;
    case 11:
        pl_wlocate(w, w->curx, w->cury > 0 ? w->cury - 1 : 0);
        return;
    case 12:
        pl_winclr(w);
        pl_wlocate(w, 0, 0);
        return;
    case 13:
        pl_wputc(w, '\r');
        if (vt_addlf) output_c('\n');
        return;
    case 14:
        vt_charset = 1;
        return;
    case 15:
        vt_charset = 0;
        return;
    case 24:
    case 26:
        // Cancels whatever sequence was being read. Its parameters may stay behind, which does no
        // harm because begin_csi clears them.
        esc_s = 0;
        return;
    case 27:
        // Inside a device-control string ESC may be the first byte of the terminator, so state_dcs
        // has to see it.
        if (esc_s == 7) break;
        esc_s = 1;
        return;
    // 155 is the one-byte form of ESC [.
    case 155:
        begin_csi();
        return;
    default:
        break;
    }
    parse(c);
}

// ---- Set-up ----

void vt_install(int (*fun1)(const char *, int), void (*fun2)(int, int), WIN *win) {
    // Call this before vt_init, which sets the margins and colour of the installed window and
    // reports the keyboard modes through fun2.
    termout = fun1;
    vt_keyb = fun2;
    vt_win = win;
}

static void margins_whole_window() {
    if (vt_win == nullptr) return;
    newy1 = 0;
    newy2 = (int16_t)(vt_win->ys - 1);
    vt_win->sy1 = vt_win->y1;
    vt_win->sy2 = vt_win->y2;
}

void vt_init(int type, int fg, int bg, int wrap, int add_lf, int add_cr) {
    if (type == ANSI) {
        vt_fg = WHITE;
        vt_bg = BLACK;
    } else {
        vt_fg = fg & 7;
        vt_bg = bg & 7;
    }
    vt_type = type;
    margins_whole_window();
    vt_addlf = add_lf;
    vt_addcr = add_cr;
    if (wrap >= 0) {
        // A negative wrap leaves both the window's setting and vt_wrap as they were.
        if (vt_win != nullptr) vt_win->wrap = (char)wrap;
        vt_wrap = wrap;
    }
    // This replaces an echo setting made earlier through vt_set.
    vt_echo = local_echo;

    for (uint32_t &t : vt_tabs)
        t = 0;
    for (int x = 8; x < NTABS; x += 8)
        tab_set(x);

    clear_parms();
    esc_s = 0;
    vt_insert = 0;
    vt_crlf = 0;
    vt_om = 0;
    vt_keypad = 1;
    vt_cursor = 1;
    vt_charset = 0;
    vt_trans[0] = savetrans[0] = &normal_table;
    vt_trans[1] = savetrans[1] = &graphics_table;
    savecharset = 0;

    // Reported after the modes have been reset, so the callback gets the new values.
    tell_keyb();
    if (vt_win != nullptr) vt_win->color = (char)(vt_fg * 16 + vt_bg);
}

void vt_pinit(WIN *win, int fg, int bg) {
    // Moves the emulator to another window while modes, tab stops and parser state carry on. A
    // colour outside 0 to 7 keeps the current one.
    if (fg >= 0 && fg <= 7) vt_fg = fg;
    if (bg >= 0 && bg <= 7) vt_bg = bg;
    vt_win = win;
    margins_whole_window();
    if (vt_win != nullptr) vt_win->color = (char)(vt_fg * 16 + vt_bg);
}

void vt_set(int addlf, int wrap, int docap, int bscode, int echo, int cursor, int asis,
            int timestamp, int addcr) {
    // A negative argument means leave this setting alone, so a caller can change one without
    // knowing the others.
    if (addlf >= 0) vt_addlf = addlf;
    if (wrap >= 0) {
        if (vt_win != nullptr) vt_win->wrap = (char)wrap;
        vt_wrap = wrap;
    }
    if (docap >= 0) vt_docap = docap;
    if (bscode >= 0) vt_bs = bscode;
    if (echo >= 0) vt_echo = echo;
    if (cursor >= 0) vt_cursor = cursor;
    if (asis >= 0) vt_asis = asis;
    if (timestamp >= 0) vt_line_timestamp = timestamp;
    if (addcr >= 0) vt_addcr = addcr;
}

// ---- Sending ----

// Set while sent bytes are echoed. The echo is interpreted like received
// text, and an echoed request (the answer to ESC [ x is itself such a request)
// must not make the emulator answer itself: that would never end. Answers
// raised by the echo are therefore dropped.
static int echoing;

int v_termout(const char *s, int len) {
    if (echoing) return 0;
    int n = (len == 0) ? (int)strlen(s) : len;
    if (vt_echo) {
        echoing = 1;
        for (int i = 0; i < n && s[i] != '\0'; i++) {
            vt_out((unsigned char)s[i]);
            // A sent return is shown as a full line end. With vt_addlf on, vt_out has already
            // added the line feed, and a second would leave an empty line.
            if (s[i] == '\r' && !vt_addlf) vt_out('\n');
        }
        echoing = 0;
        pl_wflush();
    }
    if (termout == nullptr) return -1;
    // len is passed on as given, so termout receives 0 when the text is a zero-terminated string.
    return termout(s, len);
}

static void pause_ms(int ms) {
    // 1500 ms becomes 1 s and 500000000 ns. nanosleep writes the time left back into ts, so after
    // a signal the loop waits just for the remainder.
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void vt_send(int c) {
    if (c < 0) return;
    if (c < 256) {
        int b = (c == 8) ? vt_bs : c;
        char buf[2];
        // n is at least 1, so v_termout does not take the length for 0 and measure the string; a
        // zero byte can therefore be sent.
        buf[0] = (char)vt_outmap[b & 0xFF];
        int n = 1;
        if (c == 13 && vt_crlf) buf[n++] = '\n';
        v_termout(buf, n);
        // The pause blocks the caller, giving the other side time after each line.
        if (c == 13 && vt_nl_delay > 0) pause_ms(vt_nl_delay);
        return;
    }
    // The entry with code 0 ends the table. A code found nowhere in it sends nothing.
    for (const escseq *k = vt_keys; k->code != 0; k++) {
        if (k->code != c) continue;
        const char *s =
            (vt_type == VT100) ? (vt_cursor == 2 ? k->vt100_app : k->vt100_st) : k->ansi;
        char buf[16];
        // The table strings lack the leading ESC, which is added here. The longest has 4
        // characters, so with ESC and the final zero 6 bytes of buf are used.
        int n = snprintf(buf, sizeof buf, "\033%s", s);
        v_termout(buf, n);
        return;
    }
}
