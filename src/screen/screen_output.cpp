// Screen output: termcap capabilities, the screen map and the output buffer.
//
// Everything the program shows goes through scr_write(): it keeps the screen
// map `gmap` in step with the terminal, so any part of the screen can be
// repainted from memory. Output is collected in one buffer and sent by
// pl_wflush(); the cursor is moved with the cheapest sequence known, and
// only once something needs it where it was asked to be; attributes and
// colours are only sent when they change, on ANSI terminals as one
// rendition sequence per change. The strings sent for every line, move and
// change are worked out once, so the text path never goes through the
// termcap library.
#include "base/messages.h"
#include "base/base.h"
#include "screen/screen_internal.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <string_view>
#include <new>
#include <utility>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termcap.h>
#include <unistd.h>

// ---- Display options ----

display_options display;

// ---- Screen state ----

screen_state the_screen;
WIN *stdwin = nullptr;

static WIN stdwin_rec;

// What the terminal is believed to show.
terminal_shown scr_shown;

// The output buffer.
output_buffer scr_out;

owed_output scr_owed;

static int scr_mv_standout = 0; // the cursor may move with attributes on

// Termcap entry and the area the capability strings are copied into.
static char tbuf[2048];
// Bracketed paste where the description names it ("BE", "BD"), else as
// xterm has it; mouse reports where it describes a mouse ("Km").
static char *BE, *BD;
static bool has_mouse;
static char cbuf[1024];

terminal_caps tcap;
// BC is the termcap library's own backspace variable (declared in termcap.h).

// Frame characters.
frame_chars scr_frame;

// The 36-byte pair string used when the terminal gives no "ac".
static const char default_ac[] = "+\273,\253aaffggjjkkllmmnnooqqssttuuvvwwxx";

// ---- Output ----

void scr_send_buffer() {
    size_t done = 0;
    while (done < scr_out.opos) {
        ssize_t r = write(1, scr_out.obuf + done, scr_out.opos - done);
        if (r > 0) {
            done += (size_t)r;
        } else if (r == 0 || errno == EINTR) {
            continue;
        } else {
            break; // the rest is dropped: nothing sensible can be done
        }
    }
    scr_out.opos = 0;
}

void scr_put(const char *s, size_t n) {
    while (n > 0) {
        size_t room = SCR_OBUF_SIZE - scr_out.opos;
        size_t k = n < room ? n : room;
        memcpy(scr_out.obuf + scr_out.opos, s, k);
        scr_out.opos += k;
        s += k;
        n -= k;
        if (scr_out.opos >= SCR_OBUF_SIZE) scr_send_buffer();
    }
}

static void send_status_row();

void pl_wflush() {
    scr_settle();
    if (scr_owed.status_row) send_status_row();
    scr_send_buffer();
}

static void owed_update() {
    scr_owed.any = scr_owed.move || scr_owed.cell || scr_owed.scroll;
}

void drop_pending_move() {
    scr_owed.move = false;
    owed_update();
}

static int put_for_tputs(int c) {
    scr_putbyte((char)c);
    return 0;
}

int outchar(int c) {
    scr_settle();
    scr_putbyte((char)c);
    return 0;
}

// A capability string copied into our own area; null when absent or out of
// room.
static char *keep_cap(const char *s) {
    if (s == nullptr || s == (const char *)-1) return nullptr;
    size_t n = strlen(s) + 1;
    if (tcap.tptr == nullptr || (size_t)(cbuf + sizeof(cbuf) - tcap.tptr) < n) return nullptr;
    char *p = tcap.tptr;
    memcpy(p, s, n);
    tcap.tptr += n;
    return p;
}

static char *getcap(const char *id) {
    return keep_cap(tgetstr(id, nullptr));
}

// ---- Capability strings as bytes ----

// The bytes tputs sends for a capability, worked out once at start-up, so
// that the strings sent for every line, move and attribute change are
// copied rather than interpreted again. `n` < 0: the string is not kept
// (too long, or absent) and goes through tputs.
struct cap_bytes {
    const char *cap = nullptr; // the capability these bytes stand for
    int n = -1;
    char b[24];
};

static char capture_buf[64];
static size_t capture_len;
static bool capture_overflow;

static int capture_byte(int c) {
    if (capture_len < sizeof(capture_buf))
        capture_buf[capture_len++] = (char)c;
    else
        capture_overflow = true;
    return 0;
}

// What tputs makes of `s` (padding included, as it would send it).
static std::string_view expand(const char *s) {
    capture_len = 0;
    capture_overflow = false;
    if (s != nullptr) tputs(s, 1, capture_byte);
    if (capture_overflow) return {};
    return {capture_buf, capture_len};
}

static cap_bytes cache_cap(const char *s) {
    cap_bytes c;
    c.cap = s;
    if (s == nullptr) return c;
    std::string_view v = expand(s);
    if (v.empty() || v.size() > sizeof(c.b)) return c;
    memcpy(c.b, v.data(), v.size());
    c.n = (int)v.size();
    return c;
}

// The strings sent on every line, move or attribute change.
enum cached_cap { C_CR, C_NL, C_BC, C_SF, C_CE, C_ME, C_AS, C_AE, C_COUNT };
static cap_bytes caps[C_COUNT];

static void send_cached(cached_cap which) {
    const cap_bytes &c = caps[which];
    if (c.n >= 0)
        scr_put(c.b, (size_t)c.n);
    else if (c.cap != nullptr)
        tputs(c.cap, 1, put_for_tputs);
}

void outstr(const char *s) {
    if (s == nullptr) return;
    scr_settle();
    for (const cap_bytes &c : caps)
        if (c.cap == s && c.n >= 0) {
            scr_put(c.b, (size_t)c.n);
            return;
        }
    tputs(s, 1, put_for_tputs);
}

// "cm" of the ANSI form ESC [ row ; col H (1-based), so a move is formatted
// here without the termcap library.
static bool cm_is_ansi = false;

static void append_number(char *buf, size_t &n, int v) {
    char digits[12];
    int k = 0;
    do {
        digits[k++] = (char)('0' + v % 10);
        v /= 10;
    } while (v > 0 && k < (int)sizeof(digits));
    while (k > 0)
        buf[n++] = digits[--k];
}

static bool cm_looks_ansi() {
    static const int probes[][2] = {{0, 0}, {4, 9}, {131, 57}, {9, 99}};
    for (const auto &p : probes) {
        char want[32];
        size_t n = 0;
        want[n++] = '\033';
        want[n++] = '[';
        append_number(want, n, p[1] + 1);
        want[n++] = ';';
        append_number(want, n, p[0] + 1);
        want[n++] = 'H';
        if (expand(tgoto(tcap.CM, p[0], p[1])) != std::string_view(want, n)) return false;
    }
    return true;
}

static void send_cm(int x, int y) {
    if (!cm_is_ansi) {
        tputs(tgoto(tcap.CM, x, y), 1, put_for_tputs);
        return;
    }
    char buf[32];
    size_t n = 0;
    buf[n++] = '\033';
    buf[n++] = '[';
    append_number(buf, n, y + 1);
    buf[n++] = ';';
    append_number(buf, n, x + 1);
    buf[n++] = 'H';
    scr_put(buf, n);
}

// ---- Attributes, colours and the cursor ----

// Capabilities termcap has no name for, from the terminal's terminfo entry:
// dim and conceal have termcap names, strike-through, the underline styles
// and overline only extended terminfo ones.
static char *MH, *MK, *XX, *U2, *U3, *OL;

// How the terminal shows each attribute, in the order they are switched on.
// An attribute it has no capability for is shown as `instead` (the underline
// styles as a plain underline), or not at all.
struct attr_cap {
    int bit;
    char **cap;
    int instead = 0;
};
static const attr_cap attr_caps[] = {
    {ATTR_REVERSE, &tcap.MR},
    {ATTR_BOLD, &tcap.MD},
    {ATTR_STANDOUT, &tcap.SO},
    {ATTR_UNDERLINE, &tcap.US},
    {ATTR_BLINK, &tcap.MB},
    {ATTR_ITALIC, &tcap.ZH},
    {ATTR_DIM, &MH},
    {ATTR_CONCEAL, &MK},
    {ATTR_STRIKE, &XX},
    {ATTR_DOUBLE_UNDERLINE, &U2, ATTR_UNDERLINE},
    {ATTR_CURLY_UNDERLINE, &U3, ATTR_UNDERLINE},
    {ATTR_OVERLINE, &OL},
};
// The attributes the terminal shows as they are; the rest become their
// `instead` or nothing. Those of the first terminals are always kept, as
// what the program's own windows ask for.
static int attr_shown = ATTR_ALL;
constexpr int ATTR_ALWAYS_KEPT =
    ATTR_BLINK | ATTR_BOLD | ATTR_REVERSE | ATTR_STANDOUT | ATTR_UNDERLINE | ATTR_ALTCHARSET;

static void choose_shown_attributes() {
    attr_shown = ATTR_ALWAYS_KEPT;
    for (const attr_cap &a : attr_caps)
        if (*a.cap != nullptr) attr_shown |= a.bit;
}

// The attributes as the terminal will show them.
static int shown_attributes(int attr) {
    if ((attr & ~attr_shown) == 0) return attr;
    for (const attr_cap &a : attr_caps)
        if ((attr & a.bit) && !(attr_shown & a.bit)) attr |= a.instead;
    return attr & attr_shown;
}

// Where every attribute capability is a plain ANSI select-graphic-rendition
// sequence (ESC [ params m) and "me" is ESC [ m, a change of any number of
// attributes and both colours is sent as one sequence. A description that
// asks for padding after them keeps its own strings. sgr_of[] holds the
// parameters of each attribute (empty: the terminal has none for it).
static bool sgr_merge = false;
static std::string sgr_of[std::size(attr_caps)];

// The parameters of a capability of the form ESC [ params m ("0" for
// ESC [ m); false when it has another form. `rest`, when given, receives
// what follows.
static bool sgr_params(const char *cap, std::string *params, std::string *rest = nullptr) {
    std::string_view v = expand(cap);
    if (v.size() < 3 || v[0] != '\033' || v[1] != '[') return false;
    size_t i = 2;
    while (i < v.size() && i < 12 && ((v[i] >= '0' && v[i] <= '9') || v[i] == ':'))
        i++;
    if (i >= v.size() || v[i] != 'm') return false;
    *params = i == 2 ? std::string("0") : std::string(v.substr(2, i - 2));
    if (rest != nullptr)
        *rest = std::string(v.substr(i + 1));
    else if (i + 1 != v.size())
        return false;
    return true;
}

static void choose_sgr_merge() {
    sgr_merge = false;
    if (tcap.ME == nullptr) return;
    std::string me, rest;
    if (!sgr_params(tcap.ME, &me, &rest) || (me != "0" && me != "00")) return;
    // "me" may also end the alternate character set; that is sent apart.
    if (!rest.empty() && (tcap.AE == nullptr || rest != expand(tcap.AE))) return;
    for (size_t i = 0; i < std::size(attr_caps); i++) {
        sgr_of[i].clear();
        const char *cap = *attr_caps[i].cap;
        if (cap != nullptr && (!sgr_params(cap, &sgr_of[i]) || sgr_of[i] == "0")) return;
    }
    sgr_merge = true;
}

// ---- Colours as the terminal can show them ----

// The palette the terminal has (8, 16, 88 or 256 colours), and whether it
// takes red, green and blue as they are.
static int term_palette = 8;
static bool term_rgb = false;

extern "C" int tigetflag(const char *name);
extern "C" int tigetnum(const char *name);
extern "C" char *tigetstr(const char *name);
extern "C" char *tiparm(const char *str, ...);

// tmux takes red, green and blue from every program in its panes and shows
// them as well as the terminal it runs on can, while its own descriptions
// (tmux, tmux-256color) do not say so and it sets no COLORTERM: a terminal
// named tmux is taken for one that takes them.
static bool term_is_tmux() {
    const char *term = getenv("TERM");
    return term != nullptr && strncmp(term, "tmux", 4) == 0;
}

static void choose_colour_depth() {
    int n = tgetnum("Co");
    term_palette = n >= 256 ? 256 : n >= 88 ? 88 : n >= 16 ? 16 : 8;
    const char *ct = getenv("COLORTERM");
    term_rgb = tigetflag("RGB") > 0 || tigetflag("Tc") > 0 || n >= 0x1000000 ||
               (ct != nullptr && (strcmp(ct, "truecolor") == 0 || strcmp(ct, "24bit") == 0)) ||
               (term_palette == 256 && term_is_tmux());
}

struct rgb {
    int r, g, b;
};

// The colours of the 256-colour palette (xterm's), and of the 88-colour one.
static rgb palette_rgb(int i, int palette) {
    static const rgb ansi[16] = {{0, 0, 0},       {205, 0, 0},   {0, 205, 0},   {205, 205, 0},
                                 {0, 0, 238},     {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
                                 {127, 127, 127}, {255, 0, 0},   {0, 255, 0},   {255, 255, 0},
                                 {92, 92, 255},   {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    if (i < 16) return ansi[i];
    if (palette == 88) {
        static const int level88[4] = {0, 139, 205, 255};
        static const int grey88[8] = {46, 92, 113, 139, 162, 185, 208, 231};
        if (i < 80)
            return {level88[(i - 16) / 16], level88[(i - 16) / 4 % 4], level88[(i - 16) % 4]};
        int g = grey88[std::min(i - 80, 7)];
        return {g, g, g};
    }
    static const int level[6] = {0, 95, 135, 175, 215, 255};
    if (i < 232) return {level[(i - 16) / 36], level[(i - 16) / 6 % 6], level[(i - 16) % 6]};
    int g = 8 + 10 * (i - 232);
    return {g, g, g};
}

static int distance(rgb a, rgb b) {
    return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
}

// The nearest colour of the terminal's palette. On 256 colours the cube and
// the grey ramp are searched by arithmetic (the sixteen first colours vary
// from terminal to terminal and are left out); smaller palettes are searched
// whole.
static int nearest_in_palette(rgb c) {
    if (term_palette == 256) {
        auto cube = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
        int ci = 16 + 36 * cube(c.r) + 6 * cube(c.g) + cube(c.b);
        int avg = (c.r + c.g + c.b) / 3;
        int gi = avg > 238 ? 255 : avg < 8 ? 232 : 232 + (avg - 3) / 10;
        if (gi > 255) gi = 255;
        return distance(c, palette_rgb(gi, 256)) < distance(c, palette_rgb(ci, 256)) ? gi : ci;
    }
    int best = 0, best_d = -1;
    for (int i = 0; i < term_palette; i++) {
        int d = distance(c, palette_rgb(i, term_palette));
        if (best_d < 0 || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best;
}

// A colour as the terminal will show it: the default, a palette index the
// terminal has, or red, green and blue where it takes them.
static cell_colour shown_colour(cell_colour c) {
    if (c == COLOUR_DEFAULT) return c;
    if (c & COLOUR_RGB) {
        if (term_rgb) return c;
        return (cell_colour)nearest_in_palette(
            {(int)(c >> 16 & 255), (int)(c >> 8 & 255), (int)(c & 255)});
    }
    const bool form256 = (c & COLOUR_256) && term_palette >= 256;
    c &= 255;
    if ((int)c < term_palette) return form256 ? c | COLOUR_256 : c;
    if (c < 16) return c - 8; // a bright colour on eight: the colour itself
    return (cell_colour)nearest_in_palette(palette_rgb((int)c, 256));
}

// On a terminal of eight colours a bright foreground is shown bold.
static int bright_as_bold(cell_color color) {
    cell_colour fg = color_fg(color) & ~COLOUR_256;
    return term_palette < 16 && fg >= 8 && fg < 16 ? ATTR_BOLD : 0;
}

// Appends the parameters that select colour `c` (already as shown) for the
// foreground or the background.
static void append_colour(char *buf, size_t &n, cell_colour c, bool bg) {
    if (c == COLOUR_DEFAULT) {
        append_number(buf, n, bg ? 49 : 39);
    } else if (c & COLOUR_RGB) {
        append_number(buf, n, bg ? 48 : 38);
        buf[n++] = ';';
        buf[n++] = '2';
        for (int shift = 16; shift >= 0; shift -= 8) {
            buf[n++] = ';';
            append_number(buf, n, (int)(c >> shift & 255));
        }
    } else if (c & COLOUR_256) {
        append_number(buf, n, bg ? 48 : 38);
        buf[n++] = ';';
        buf[n++] = '5';
        buf[n++] = ';';
        append_number(buf, n, (int)(c & 255));
    } else if (c < 8) {
        append_number(buf, n, (bg ? 40 : 30) + (int)c);
    } else if (c < 16) {
        append_number(buf, n, (bg ? 100 : 90) + (int)c - 8);
    } else {
        append_number(buf, n, bg ? 48 : 38);
        buf[n++] = ';';
        buf[n++] = '5';
        buf[n++] = ';';
        append_number(buf, n, (int)c);
    }
}

// The attributes in force before the change scr_setattr is making
// (ATTR_UNKNOWN: not known). Only they can have the alternate character set
// on, so "ae" is left out when they did not.
static int attroff_from = ATTR_UNKNOWN;

void scr_attroff() {
    if (tcap.ME != nullptr) {
        outstr(tcap.ME);
    } else {
        outstr(tcap.SE);
        outstr(tcap.UE);
        if (attroff_from == ATTR_UNKNOWN || (attroff_from & ATTR_ITALIC)) outstr(tcap.ZR);
    }
    if (attroff_from == ATTR_UNKNOWN || (attroff_from & ATTR_ALTCHARSET)) outstr(tcap.AE);
}

void scr_attron(int attr) {
    for (const attr_cap &a : attr_caps)
        if (attr & a.bit) outstr(*a.cap);
    if (attr & ATTR_ALTCHARSET) outstr(tcap.AS);
}

// Sends a colour sequence for what changes between `from` (COLOR_UNKNOWN:
// not known) and `to`: both halves, or only the one that differs.
static void send_color_change(cell_color from, cell_color to) {
    char buf[48];
    size_t n = 0;
    buf[n++] = '\033';
    buf[n++] = '[';
    const cell_colour fg = shown_colour(color_fg(to)), bg = shown_colour(color_bg(to));
    bool sfg = from == COLOR_UNKNOWN || shown_colour(color_fg(from)) != fg;
    bool sbg = from == COLOR_UNKNOWN || shown_colour(color_bg(from)) != bg;
    if (!sfg && !sbg) return;
    if (sfg) append_colour(buf, n, fg, false);
    if (sfg && sbg) buf[n++] = ';';
    if (sbg) append_colour(buf, n, bg, true);
    buf[n++] = 'm';
    scr_put(buf, n);
}

// One select-graphic-rendition sequence from the attributes and colour the
// terminal has to the ones wanted: a reset first only when an attribute
// goes off, then what is switched on and the colour halves that differ
// from what the terminal then shows. After a reset the terminal shows its
// own colours.
static void send_merged(int attr, cell_color color) {
    const int from = scr_shown.curattr;
    const bool reset = from == ATTR_UNKNOWN || (from & ~attr & ~ATTR_ALTCHARSET) != 0;
    const int have = reset ? 0 : from;
    const cell_color havec = reset ? PLAIN_COLOR : scr_shown.curcolor;

    char buf[160];
    size_t n = 2;
    buf[0] = '\033';
    buf[1] = '[';
    int params = 0;
    auto sep = [&]() {
        if (params++ > 0) buf[n++] = ';';
    };
    if (reset) {
        sep();
        buf[n++] = '0';
    }
    for (size_t i = 0; i < std::size(attr_caps); i++) {
        int bit = attr_caps[i].bit;
        if (!(attr & bit) || (have & bit) || sgr_of[i].empty()) continue;
        bool dup = false; // reverse and standout are often one parameter
        for (size_t j = 0; j < i && !dup; j++)
            dup = (attr & attr_caps[j].bit) && sgr_of[j] == sgr_of[i];
        if (dup) continue;
        sep();
        memcpy(buf + n, sgr_of[i].data(), sgr_of[i].size());
        n += sgr_of[i].size();
    }
    if (display.usecolor) {
        // A half that is the terminal's own colour is asked for as its
        // default (39, 49), as a reset would leave it.
        const cell_colour fg = shown_colour(color_fg(color)), bg = shown_colour(color_bg(color));
        if (havec == COLOR_UNKNOWN || shown_colour(color_fg(havec)) != fg) {
            sep();
            append_colour(buf, n, fg, false);
        }
        if (havec == COLOR_UNKNOWN || shown_colour(color_bg(havec)) != bg) {
            sep();
            append_colour(buf, n, bg, true);
        }
    }
    if (params == 1 && reset) n = 2; // ESC [ m alone
    if (params > 0) {
        buf[n++] = 'm';
        scr_put(buf, n);
    }
    const bool acs_was = from == ATTR_UNKNOWN || (from & ATTR_ALTCHARSET);
    if (acs_was && !(attr & ATTR_ALTCHARSET)) send_cached(C_AE);
    if ((attr & ATTR_ALTCHARSET) && !(from != ATTR_UNKNOWN && (from & ATTR_ALTCHARSET)))
        send_cached(C_AS);
}

void scr_setattr(int attr, cell_color color) {
    if (!display.useattr) return;
    scr_settle();
    if (attr == scr_shown.curattr && color == scr_shown.curcolor) return;
    attr &= ATTR_ALL;
    if (display.usecolor) attr |= bright_as_bold(color);
    attr = shown_attributes(attr);
    if (attr == scr_shown.curattr && color == scr_shown.curcolor) return;
    if (sgr_merge) {
        if (!display.usecolor && attr == scr_shown.curattr) {
            scr_shown.curcolor = color;
            return;
        }
        send_merged(attr, color);
        scr_shown.curattr = attr;
        scr_shown.curcolor = color;
        return;
    }
    // When the change only adds attributes (and perhaps a colour), nothing
    // needs switching off: sending just the additions leaves the terminal
    // in the same state as a full reset would, in far fewer bytes.
    const bool only_adds = scr_shown.curattr != ATTR_UNKNOWN && (scr_shown.curattr & ~attr) == 0;
    if (!display.usecolor) {
        scr_shown.curcolor = color;
        if (attr == scr_shown.curattr) return;
        if (only_adds) {
            scr_attron(attr & ~scr_shown.curattr);
            scr_shown.curattr = attr;
            return;
        }
        attroff_from = scr_shown.curattr;
        scr_shown.curattr = attr;
        scr_attroff();
        attroff_from = ATTR_UNKNOWN;
        scr_attron(attr);
        return;
    }
    if (only_adds && scr_shown.curcolor != COLOR_UNKNOWN) {
        send_color_change(scr_shown.curcolor, color);
        scr_attron(attr & ~scr_shown.curattr);
        scr_shown.curattr = attr;
        scr_shown.curcolor = color;
        return;
    }
    attroff_from = scr_shown.curattr;
    scr_attroff();
    attroff_from = ATTR_UNKNOWN;
    send_color_change(COLOR_UNKNOWN, color);
    scr_attron(attr);
    scr_shown.curattr = attr;
    scr_shown.curcolor = color;
}

void scr_cursor(int kind) {
    scr_shown.curstype = kind;
    if (kind == CURSOR_NORMAL) outstr(tcap.VE);
    if (kind == CURSOR_HIDDEN && tcap.VE != nullptr && tcap.VI != nullptr) outstr(tcap.VI);
}

// ---- Cursor shape and reverse screen, as the host asks for them ----

// "Ss" and "Se" (terminfo): a cursor shape by its number, and the
// terminal's own shape back. A terminal whose visual bell is the reverse
// screen mode of DEC's terminals switched on and off has that mode.
static char *SS, *SE_SHAPE;
static bool has_reverse_screen = false;
static int cursor_shape = 0; // 0: the terminal's own
static bool reverse_screen = false;

static void read_shape_capabilities() {
    SS = keep_cap(tigetstr("Ss"));
    SE_SHAPE = keep_cap(tigetstr("Se"));
    has_reverse_screen = tcap.VB != nullptr && strncmp(tcap.VB, "\033[?5h", 5) == 0 &&
                         strstr(tcap.VB, "\033[?5l") != nullptr;
    cursor_shape = 0;
    reverse_screen = false;
}

static void send_cursor_shape(int shape) {
    if (SS == nullptr) return;
    if (shape == 0 && SE_SHAPE != nullptr)
        outstr(SE_SHAPE);
    else
        outstr(tiparm(SS, shape));
}

void scr_cursor_shape(int shape) {
    if (shape < 0 || shape > 6 || shape == cursor_shape) return;
    cursor_shape = shape;
    send_cursor_shape(shape);
}

void scr_reverse_screen(int on) {
    if ((on != 0) == reverse_screen) return;
    reverse_screen = on != 0;
    if (has_reverse_screen) outstr(reverse_screen ? "\033[?5h" : "\033[?5l");
}

// The terminal's own cursor and screen while another program has it (or
// for good), and the host's again when it comes back.
static void host_looks(bool on) {
    if (cursor_shape != 0) send_cursor_shape(on ? cursor_shape : 0);
    if (reverse_screen && has_reverse_screen) outstr(on ? "\033[?5h" : "\033[?5l");
}

// ---- The terminal's scroll region ----

// The rows the terminal scrolls, as last set: the whole screen until a
// window scrolls a part of it. A region is kept once set (the emulator's
// window above a status line scrolls every line in the same one), so a
// line feed costs a line feed; the cursor motions know that a line feed on
// its last row scrolls.
static int region_top = 0, region_bottom = -1; // -1: the whole screen

static bool region_is_whole() {
    return region_bottom < 0 || (region_top == 0 && region_bottom == the_screen.LINES - 1);
}

void scr_set_region(int top, int bottom) {
    if (tcap.CS == nullptr) return;
    if (top == 0 && bottom == the_screen.LINES - 1 ? region_is_whole()
                                                   : top == region_top && bottom == region_bottom)
        return;
    outstr(tgoto(tcap.CS, bottom, top));
    region_top = top;
    region_bottom = bottom;
    scr_shown.curx = scr_shown.cury = -1; // terminals home the cursor
}

void scr_region_done() {
    // On a terminal that wraps at once, a character written in the last
    // column of the region's last row would scroll the region.
    if (tcap.has_am && !tcap.has_xn) scr_set_region(0, the_screen.LINES - 1);
}

// Where the terminal is known to scroll the whole screen again (after a
// program that was handed the terminal, or its reset).
static void region_forget() {
    region_top = 0;
    region_bottom = -1;
}

// Sends the cheapest motion from where the cursor is to (x, y).
static void send_move(int x, int y) {
    if (x < 0 || y < 0 || x >= the_screen.COLS || y > the_screen.LINES ||
        (x == scr_shown.curx && y == scr_shown.cury))
        return;

    // The terminal's own status line is only ever written whole, by
    // send_status_row: the cursor is not taken there.
    if (y == the_screen.LINES && display.use_status) return;

    int oldattr = scr_shown.curattr;
    int dance = !scr_mv_standout && display.useattr && oldattr != 0 && oldattr != ATTR_UNKNOWN;
    if (dance) scr_setattr(0, scr_shown.curcolor);

    // The cursor may be past the last column, where the terminal waits for
    // the next character to wrap (a terminal that wraps at once has left
    // the position unknown): a carriage return is still exact there, a
    // backspace is not on every terminal.
    // A line feed on the last row of a scroll region scrolls it.
    const bool lf_moves = region_bottom < 0 || scr_shown.cury != region_bottom;
    if (y == scr_shown.cury && x == 0)
        send_cached(C_CR);
    else if (x == 0 && scr_shown.curx == 0 && y == scr_shown.cury + 1 && lf_moves)
        send_cached(C_NL);
    else if (BC != nullptr && y == scr_shown.cury && x == scr_shown.curx - 1 &&
             scr_shown.curx < the_screen.COLS)
        send_cached(C_BC);
    else if (x == 0 && scr_shown.curx >= 0 && y == scr_shown.cury + 1 && y < the_screen.LINES &&
             lf_moves) {
        // The start of the next line, as text output moves: a carriage
        // return and a line feed are far shorter than an addressed move.
        send_cached(C_CR);
        send_cached(C_NL);
    } else
        send_cm(x, y);

    if (dance) scr_setattr(oldattr, scr_shown.curcolor);
    scr_shown.curx = x;
    scr_shown.cury = y;
}

// The terminal's own status line, sent whole from the map. Many terminals
// take nothing but text between "ts" and "fs" (one whose status line is its
// window title ends the title at the first control sequence and shows the
// rest in the window), so neither attributes, colours, cursor motions nor
// the wrap at the last column are sent there. Afterwards the cursor and the
// attributes are put back where the rest of the screen expects them; what
// "ts" and "fs" did to either is not known.
static void send_status_row() {
    scr_owed.status_row = false;
    if (!display.use_status || the_screen.gmap == nullptr || tcap.TS == nullptr ||
        tcap.FS == nullptr)
        return;
    const int x = scr_shown.curx, y = scr_shown.cury, attr = scr_shown.curattr;
    const cell_color color = scr_shown.curcolor;
    tputs(tgoto(tcap.TS, 0, 0), 1, put_for_tputs);
    char text[32];
    for (int i = 0; i < the_screen.COLS; i++)
        scr_put(text, (size_t)scr_cell_text(*mapcell(i, the_screen.LINES), text));
    tputs(tcap.FS, 1, put_for_tputs);
    scr_shown.curx = scr_shown.cury = -1;
    scr_shown.curattr = ATTR_UNKNOWN;
    scr_shown.curcolor = COLOR_UNKNOWN;
    send_move(x, y);
    if (attr != ATTR_UNKNOWN) scr_setattr(attr, color);
}

static void pay_scroll() {
    if (!scr_owed.scroll) return;
    scr_owed.scroll = false;
    owed_update();
    send_move(0, scr_owed.scroll_row);
    send_cached(C_SF);
}

void scr_moveto(int x, int y) {
    if (scr_owed.scroll) pay_scroll();
    if (scr_owed.move) drop_pending_move();
    send_move(x, y);
}

void scr_scroll_forward(int bottom) {
    scr_pay_held_cell();
    if (scr_owed.scroll) pay_scroll();
    // Past the last cell of the region's last row on a terminal that waits
    // to wrap, the next character wraps and scrolls: the line feed is saved
    // when that character comes next, in the rendition the scroll is made
    // with.
    if (tcap.has_am && tcap.has_xn && scr_shown.curx == the_screen.COLS &&
        scr_shown.cury == bottom && caps[C_SF].n == 1 && caps[C_SF].b[0] == '\n' &&
        !display.use_status) {
        scr_owed.scroll = true;
        scr_owed.scroll_row = bottom;
        drop_pending_move();
        return;
    }
    scr_gotoxy(0, bottom);
    outstr(tcap.SF);
}

bool scr_write_scrolling(char c, int attr, cell_color color) {
    if (!scr_owed.scroll || scr_owed.cell || attr != scr_shown.curattr ||
        color != scr_shown.curcolor)
        return false;
    scr_owed.scroll = false;
    scr_owed.move = false;
    owed_update();
    scr_putbyte(c);
    scr_shown.curx = 1;
    scr_shown.cury = scr_owed.scroll_row;
    return true;
}

void scr_gotoxy(int x, int y) {
    if (x < 0 || y < 0 || x >= the_screen.COLS || y > the_screen.LINES) return;
    if (!scr_owed.cell && x == scr_shown.curx && y == scr_shown.cury) {
        drop_pending_move();
        return;
    }
    scr_owed.move = true;
    scr_owed.move_x = x;
    scr_owed.move_y = y;
    scr_owed.any = true;
}

void scr_pay_held_cell() {
    if (!scr_owed.cell) return;
    // Sent as the cell primitive would have sent it, leaving the motion
    // asked for after it in place.
    const bool move = scr_owed.move;
    scr_owed.cell = false;
    scr_owed.move = false;
    owed_update();
    const ELM e = scr_owed.cell_value;
    scr_write((wchar_t)e.value, -1, the_screen.COLS - 1, scr_owed.cell_y, e.attr, e.color, e.flags);
    scr_owed.move = move;
    owed_update();
}

void scr_pay_owed() {
    scr_pay_held_cell(); // it was written before the motion was asked for
    pay_scroll();
    scr_owed.any = false;
    if (scr_owed.move) {
        scr_owed.move = false;
        send_move(scr_owed.move_x, scr_owed.move_y);
    }
}

static void forget_owed() {
    scr_owed = owed_output{};
}

// ---- Start and end of the full-screen display ----

// The byte that the "ac" pairs give for a VT100 graphics letter.
static wchar_t acs_char(int letter) {
    for (const char *p = tcap.AC; p != nullptr && p[0] != '\0' && p[1] != '\0'; p += 2)
        if (p[0] == letter) return (unsigned char)p[1];
    return '.';
}

static void choose_frames() {
    if (scr_utf8_terminal()) {
        // A UTF-8 terminal would show the IBM PC bytes as Latin-1 letters:
        // it gets the box-drawing characters they stand for. The single
        // frame's horizontal (byte 240 in the PC set) is the single line.
        scr_frame.D_UL = 0x2554, scr_frame.D_HOR = 0x2550, scr_frame.D_UR = 0x2557,
        scr_frame.D_LL = 0x255A, scr_frame.D_VER = 0x2551, scr_frame.D_LR = 0x255D;
        scr_frame.S_UL = 0x250C, scr_frame.S_HOR = 0x2500, scr_frame.S_UR = 0x2510,
        scr_frame.S_LL = 0x2514, scr_frame.S_VER = 0x2502, scr_frame.S_LR = 0x2518;
    } else {
        scr_frame.D_UL = 201, scr_frame.D_HOR = 205, scr_frame.D_UR = 187, scr_frame.D_LL = 200,
        scr_frame.D_VER = 186, scr_frame.D_LR = 188;
        scr_frame.S_UL = 218, scr_frame.S_HOR = 240, scr_frame.S_UR = 191, scr_frame.S_LL = 192,
        scr_frame.S_VER = 179, scr_frame.S_LR = 217;
    }
    if (tcap.AS != nullptr && !display.screen_ibmpc) {
        scr_frame.S_UL = scr_frame.D_UL = acs_char('l');
        scr_frame.S_HOR = scr_frame.D_HOR = acs_char('q');
        scr_frame.S_UR = scr_frame.D_UR = acs_char('k');
        scr_frame.S_LL = scr_frame.D_LL = acs_char('m');
        scr_frame.S_VER = scr_frame.D_VER = acs_char('x');
        scr_frame.S_LR = scr_frame.D_LR = acs_char('j');
    }
    if (display.screen_iso) {
        scr_frame.S_UL = scr_frame.S_UR = scr_frame.S_LL = scr_frame.S_LR = scr_frame.D_UL =
            scr_frame.D_UR = scr_frame.D_LL = scr_frame.D_LR = '+';
        scr_frame.S_HOR = scr_frame.D_HOR = '-';
        scr_frame.S_VER = scr_frame.D_VER = '|';
    }
}

// The terminal's description from termcap, with cursor motion; -1 after a
// message on the error stream.
static int load_terminal_description() {
    const char *term = getenv("TERM");
    if (term == nullptr) {
        fprintf(stderr, "%s", _("Environment variable TERM not set\n"));
        return -1;
    }
    int r = tgetent(tbuf, term);
    if (r < 0) {
        fprintf(stderr, "%s", _("No termcap database present!\n"));
        return -1;
    }
    if (r == 0) {
        // The description may exist but not be readable, for want of a
        // free descriptor, say: then that is the reason to give.
        int probe = open("/dev/null", O_RDONLY);
        if (probe < 0) {
            fprintf(stderr, _("Cannot read the terminal description for %s: %s\n"), term,
                    strerror(errno));
            return -1;
        }
        close(probe);
        fprintf(stderr, _("No termcap entry for %s\n"), term);
        return -1;
    }
    tcap.tptr = cbuf;
    tcap.CM = getcap("cm");
    if (tcap.CM == nullptr) {
        fprintf(stderr, "%s", _("No cursor motion capability (cm)\n"));
        return -1;
    }
    return 0;
}

// LINES and COLS: the console's size, else the description's; -1 after a
// message.
static int find_screen_size() {
    the_screen.LINES = 0;
    the_screen.COLS = 0;
    getrowcols(&the_screen.LINES, &the_screen.COLS);
    if (the_screen.LINES <= 0) {
        the_screen.LINES = tgetnum("li");
        if (the_screen.LINES <= 0) {
            fprintf(stderr, "%s", _("Number of terminal lines unknown\n"));
            return -1;
        }
    }
    if (the_screen.COLS <= 0) {
        the_screen.COLS = tgetnum("co");
        if (the_screen.COLS <= 0) {
            fprintf(stderr, "%s", _("Number of terminal columns unknown\n"));
            return -1;
        }
    }
    return 0;
}

// The capability strings read by name, into the members of tcap.
static const struct {
    const char *name;
    char *terminal_caps::*cap;
} capability_names[] = {
    {"me", &terminal_caps::ME}, {"se", &terminal_caps::SE}, {"ue", &terminal_caps::UE},
    {"as", &terminal_caps::AS}, {"ae", &terminal_caps::AE}, {"mb", &terminal_caps::MB},
    {"md", &terminal_caps::MD}, {"mr", &terminal_caps::MR}, {"so", &terminal_caps::SO},
    {"us", &terminal_caps::US}, {"ce", &terminal_caps::CE}, {"al", &terminal_caps::Al},
    {"dl", &terminal_caps::Dl}, {"cs", &terminal_caps::CS}, {"sf", &terminal_caps::SF},
    {"sr", &terminal_caps::SR}, {"vb", &terminal_caps::VB}, {"bl", &terminal_caps::BL},
    {"ve", &terminal_caps::VE}, {"vi", &terminal_caps::VI}, {"is", &terminal_caps::IS},
    {"rs", &terminal_caps::RS}, {"ks", &terminal_caps::KS}, {"ke", &terminal_caps::KE},
    {"cl", &terminal_caps::CL}, {"ic", &terminal_caps::IC}, {"dc", &terminal_caps::DC},
    {"cr", &terminal_caps::CR}, {"nl", &terminal_caps::NL}, {"ac", &terminal_caps::AC},
    {"eA", &terminal_caps::EA}, {"ts", &terminal_caps::TS}, {"fs", &terminal_caps::FS},
    {"ds", &terminal_caps::DS}, {"ZH", &terminal_caps::ZH}, {"ZR", &terminal_caps::ZR},
};

// The capability strings, with what stands in for the missing ones.
// Returns the backspace string "bc".
static char *read_capabilities() {
    for (const auto &row : capability_names)
        tcap.*row.cap = getcap(row.name);
    char *bc = getcap("bc");
    MH = getcap("mh");
    MK = getcap("mk");
    XX = keep_cap(tigetstr("smxx"));
    U2 = U3 = nullptr;
    if (char *ul = tigetstr("Smulx"); ul != nullptr && ul != (char *)-1) {
        U2 = keep_cap(tiparm(ul, 2));
        U3 = keep_cap(tiparm(ul, 3));
    }
    OL = keep_cap(tigetstr("Smol"));
    BE = keep_cap(tigetstr("BE"));
    BD = keep_cap(tigetstr("BD"));
    const char *km = tigetstr("kmous");
    has_mouse = km != nullptr && km != (char *)-1;

    if (tcap.MR == nullptr) tcap.MR = tcap.SO;
    if (tcap.MR == nullptr) tcap.MR = tcap.US;
    if (tcap.MR == nullptr) tcap.MR = tcap.MD;
    if (tcap.SF == nullptr) tcap.SF = (char *)"\n";
    if (tcap.AC == nullptr || tcap.AC[0] == '\0') tcap.AC = (char *)default_ac;
    if (tcap.CR == nullptr) tcap.CR = (char *)"\r";
    if (tcap.NL == nullptr) tcap.NL = (char *)"\n";
    return bc;
}

// Initialises the terminal and decides what of it the layer uses: its
// status line, attributes, automatic margins, backspace and frames.
static void set_up_terminal(char *bc) {
    if (!(tgetflag("hs") && tgetflag("es") && tcap.TS != nullptr && tcap.FS != nullptr))
        display.use_status = 0;

    scr_shown.curx = scr_shown.cury = -1;
    scr_shown.curattr = ATTR_UNKNOWN;
    scr_shown.curcolor = COLOR_UNKNOWN;
    scr_shown.curstype = CURSOR_NORMAL;
    region_forget();
    scr_shown.sflag = 0;
    forget_owed();

    tcap.has_am = tgetflag("am");
    tcap.has_xn = tgetflag("xn");
    scr_mv_standout = tgetflag("ms");
    BC = tgetflag("bs") ? (bc != nullptr ? bc : (char *)"\b") : nullptr;
    const char *cached[C_COUNT] = {};
    cached[C_CR] = tcap.CR;
    cached[C_NL] = tcap.NL;
    cached[C_BC] = BC;
    cached[C_SF] = tcap.SF;
    cached[C_CE] = tcap.CE;
    cached[C_ME] = tcap.ME;
    cached[C_AS] = tcap.AS;
    cached[C_AE] = tcap.AE;
    for (int i = 0; i < C_COUNT; i++)
        caps[i] = cache_cap(cached[i]);
    cm_is_ansi = cm_looks_ansi();
    choose_shown_attributes();
    choose_sgr_merge();
    choose_colour_depth();
    read_shape_capabilities();

    outstr(tcap.IS);

    int saved = display.useattr;
    display.useattr = 1;
    scr_setattr(0, PLAIN_COLOR);
    display.useattr = saved;
    if (tcap.MR == nullptr || tgetnum("ug") > 0) display.useattr = 0;

    scr_cells_init();
    choose_frames();
}

// A blank screen map of rows + 1 rows (the status row last) and its row
// table; false when there is no memory for it (nothing is changed then).
// A row is cols cells and the one that tells whether it is known blank.
static bool new_map(int rows, int cols) {
    size_t ncells = ((size_t)rows + 1) * ((size_t)cols + 1);
    ELM *cells = new (std::nothrow) ELM[ncells];
    ELM **table = new (std::nothrow) ELM *[(size_t)rows + 1];
    if (cells == nullptr || table == nullptr) {
        delete[] cells;
        delete[] table;
        return false;
    }
    for (int y = 0; y <= rows; y++)
        table[y] = cells + (size_t)y * ((size_t)cols + 1);
    free_map();
    the_screen.gmap = cells;
    the_screen.gmap_rows = table;
    return true;
}

void free_map() {
    delete[] the_screen.gmap;
    delete[] the_screen.gmap_rows;
    the_screen.gmap = nullptr;
    the_screen.gmap_rows = nullptr;
}

// The screen map, blank, and the whole-screen window over it; -1 when
// there is no memory for the map.
static int set_up_map(int fg, int bg, int attr) {
    if (!new_map(the_screen.LINES, the_screen.COLS)) {
        fprintf(stderr, "Not enough memory\n");
        return -1;
    }

    WIN *w = &stdwin_rec;
    *w = WIN{};
    w->x1 = 0;
    w->y1 = 0;
    w->x2 = the_screen.COLS - 1;
    w->y2 = the_screen.LINES - 1;
    w->sy1 = 0;
    w->sy2 = the_screen.LINES - 1;
    w->xs = the_screen.COLS;
    w->ys = the_screen.LINES;
    w->attr = (uint16_t)attr;
    w->color = make_color(fg, bg);
    w->direct = 1;
    w->wrap = 1;
    w->cursor = CURSOR_NORMAL;
    w->autocr = 1;
    w->doscroll = 1;
    w->border = BORDER_NONE;
    w->map = nullptr;
    w->hist = nullptr;
    w->histlines = 0;
    w->histline = 0;
    stdwin = w;
    return 0;
}

// ---- Terminal modes passed on from the host ----

static int paste_sent, mouse_sent; // what the terminal was last asked for
static int paste_want, mouse_want; // what the session asked for

static void send_term_modes(int paste, int mouse) {
    if (!the_screen.w_init) return;
    paste = paste ? 1 : 0;
    if (!has_mouse) mouse = 0;
    if (paste == paste_sent && mouse == mouse_sent) return;
    scr_settle();
    if (paste != paste_sent) {
        const char *s = paste ? BE : BD;
        if (s != nullptr)
            outstr(s);
        else
            outstr(paste ? "\033[?2004h" : "\033[?2004l");
    }
    if (mouse != mouse_sent) {
        char buf[48];
        int n = 0;
        if (mouse_sent != 0) n = snprintf(buf, sizeof buf, "\033[?%dl\033[?1006l", mouse_sent);
        if (mouse != 0)
            n += snprintf(buf + n, sizeof buf - (size_t)n, "\033[?%dh\033[?1006h", mouse);
        scr_put(buf, (size_t)n);
    }
    paste_sent = paste;
    mouse_sent = mouse;
    pl_wflush(); // before the keys that depend on it
}

void scr_term_modes(int paste, int mouse) {
    paste_want = paste;
    mouse_want = mouse;
    send_term_modes(paste, mouse);
}

int scr_colors() {
    int n = the_screen.w_init ? tgetnum("Co") : 0;
    return n > 0 ? n : 0;
}

int win_init(int fg, int bg, int attr) {
    if (the_screen.w_init) return 0;
    if (load_terminal_description() < 0 || find_screen_size() < 0) return -1;
    set_up_terminal(read_capabilities());
    if (set_up_map(fg, bg, attr) < 0) return -1;

    outstr(tcap.EA);
    outstr(tcap.KS);
    setcbreak(CONSOLE_DIALOG);
    pl_winclr(stdwin);
    the_screen.w_init = 1;
    the_screen.initialised = 1;
    return 0;
}

void win_end() {
    if (the_screen.gmap == nullptr || !the_screen.w_init) return;
    scr_term_modes(0, 0);
    setcbreak(CONSOLE_AS_STARTED);
    stdwin->attr = 0;
    stdwin->color = PLAIN_COLOR;
    scr_setattr(0, PLAIN_COLOR);
    scr_set_region(0, the_screen.LINES - 1);
    pl_winclr(stdwin);
    scr_owed.status_row = false; // switched off below
    outstr(tcap.DS);
    scr_cursor(CURSOR_NORMAL);
    host_looks(false);
    cursor_shape = 0;
    reverse_screen = false;
    outstr(tcap.KE);
    if (tcap.RS != nullptr)
        outstr(tcap.RS);
    else
        outstr(tcap.IS);
    pl_wflush();
    free_map();
    stdwin = nullptr;
    the_screen.w_init = 0;
    the_screen.initialised = 0;
}

int win_resize() {
    if (!the_screen.w_init || stdwin == nullptr) return -1;
    int nrows = 0, ncols = 0;
    getrowcols(&nrows, &ncols);
    if (nrows <= 0 || ncols <= 0) {
        nrows = the_screen.LINES; // not known: the screen stays as it was
        ncols = the_screen.COLS;
    }
    if (!new_map(nrows, ncols)) return -1;
    const bool had_region = !region_is_whole();
    the_screen.LINES = nrows;
    the_screen.COLS = ncols;
    region_forget();
    if (had_region && tcap.CS != nullptr) outstr(tgoto(tcap.CS, the_screen.LINES - 1, 0));
    WIN *w = stdwin;
    w->x2 = the_screen.COLS - 1;
    w->y2 = the_screen.LINES - 1;
    w->sy1 = 0;
    w->sy2 = the_screen.LINES - 1;
    w->xs = the_screen.COLS;
    w->ys = the_screen.LINES;
    w->curx = w->cury = 0;
    // The terminal keeps its modes, its title and its attributes: only the
    // cursor may have moved with the change, and the screen is cleared.
    scr_shown.curx = scr_shown.cury = -1;
    scr_shown.sflag = 0;
    forget_owed();
    pl_winclr(stdwin);
    return 0;
}

// Where the cursor was when the terminal was handed over.
static int left_x, left_y, left_cursor;

void pl_wleave() {
    send_term_modes(0, 0); // asked for again on return
    left_x = scr_wanted_x();
    left_y = scr_wanted_y();
    left_cursor = scr_shown.curstype;
    setcbreak(CONSOLE_AS_STARTED);
    scr_set_region(0, the_screen.LINES - 1);
    scr_gotoxy(0, the_screen.LINES - 1);
    scr_setattr(0, PLAIN_COLOR);
    scr_cursor(CURSOR_NORMAL);
    if (tcap.CL != nullptr)
        outstr(tcap.CL);
    else
        outstr("\n");
    // The status line is switched off; what changed in it is shown when
    // the session draws it again.
    scr_owed.status_row = false;
    outstr(tcap.DS);
    host_looks(false);
    outstr(tcap.KE);
    outstr(tcap.RS);
    pl_wflush();
}

void pl_wreturn() {
    scr_shown.curattr = ATTR_UNKNOWN;
    scr_shown.curcolor = COLOR_UNKNOWN;
    // The child left the terminal cursor wherever it liked.
    scr_shown.curx = scr_shown.cury = -1;
    forget_owed();
    region_forget();
    setcbreak(CONSOLE_DIALOG);
    outstr(tcap.IS);
    outstr(tcap.EA);
    outstr(tcap.KS);
    host_looks(true);
    scr_gotoxy(0, 0);
    scr_cursor(left_cursor);
    for (int y = 0; y < the_screen.LINES; y++)
        for (int x = 0; x < the_screen.COLS; x++) {
            const ELM *e = mapcell(x, y);
            if (e != nullptr) scr_putcell(*e, -1, x, y);
        }
    // The terminal's own status line was switched off when the terminal was
    // handed over; the map's row goes out again.
    if (display.use_status) scr_owed.status_row = true;
    scr_gotoxy(left_x, left_y);
    send_term_modes(paste_want, mouse_want);
    pl_wflush();
}
