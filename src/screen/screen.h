// Screen layer, window library, keyboard decoding, dialogs and the user's
// console.
//
// The screen layer owns the user's terminal: its modes and size, the keys it
// sends, and what it shows. It keeps a copy of every cell on the screen in
// `gmap`, batches output in one buffer and moves the cursor and switches
// attributes with the cheapest sequences it knows. How it draws (attributes,
// colours, frames, the status line) it takes from `display`, which the
// program fills in; it knows nothing of the layers above it.
// Windows are rectangles drawn through it; pop-ups save what they cover and
// give it back when closed, so they must be closed last-opened-first.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cwchar>

// The colour of one half of a cell, as the host or the program gave it: the
// terminal's own default colour, one of the 256 palette colours (0-7 the
// ANSI colours, 8-15 their bright forms), or red, green and blue of eight
// bits each. The screen layer sends the nearest the terminal can show.
// A palette colour the host gave in the 256-colour form (38;5;n) carries
// COLOUR_256 as well: the first sixteen are then sent in that form again.
using cell_colour = uint32_t;
constexpr cell_colour COLOUR_RGB = 1u << 24; // plus 0xRRGGBB
constexpr cell_colour COLOUR_DEFAULT = 2u << 24;
constexpr cell_colour COLOUR_256 = 4u << 24; // plus the palette index
constexpr cell_colour colour_rgb(int r, int g, int b) {
    return COLOUR_RGB | (cell_colour)(r & 255) << 16 | (cell_colour)(g & 255) << 8 |
           (cell_colour)(b & 255);
}

// A cell's foreground and background: the foreground in the high half.
using cell_color = uint64_t;
constexpr cell_color pack_color(cell_colour fg, cell_colour bg) {
    return (cell_color)fg << 32 | bg;
}
constexpr cell_colour color_fg(cell_color color) {
    return (cell_colour)(color >> 32);
}
constexpr cell_colour color_bg(cell_color color) {
    return (cell_colour)color;
}
// What the screen layer believes the terminal shows when it does not know.
constexpr cell_color COLOR_UNKNOWN = ~(cell_color)0;
constexpr int ATTR_UNKNOWN = -1;

// The eight ANSI colours of the colour settings.
constexpr int BLACK = 0;
constexpr int RED = 1;
constexpr int GREEN = 2;
constexpr int YELLOW = 3;
constexpr int BLUE = 4;
constexpr int MAGENTA = 5;
constexpr int CYAN = 6;
constexpr int WHITE = 7;

// The colours of a foreground and a background from the colour settings
// (0-7). A white foreground and a black background are the terminal's own
// default colours, as the settings have always meant them; the others are
// the palette colours of their numbers.
constexpr cell_color make_color(cell_colour fg, cell_colour bg) {
    return pack_color(fg == WHITE ? COLOUR_DEFAULT : fg, bg == BLACK ? COLOUR_DEFAULT : bg);
}
// The terminal's own colours: what the screen falls back to.
constexpr cell_color PLAIN_COLOR = pack_color(COLOUR_DEFAULT, COLOUR_DEFAULT);

// One screen cell: also the element of saved areas and history rings.
struct ELM {
    uint32_t value = ' '; // the character shown: a code point, or a CELL_CLUSTER reference
    uint16_t attr = 0;    // set of ATTR_ bits
    uint8_t flags = 0;    // set of CELL_ bits: how the character sits in the cell
    uint8_t spare = 0;    // always 0, so that rows of cells compare as bytes
    cell_color color = PLAIN_COLOR;
    ELM() = default;
    constexpr ELM(uint32_t v, int a, cell_color c, int f = 0)
        : value(v), attr((uint16_t)a), flags((uint8_t)f), color(c) {}
};

// Attribute bits of a cell. The terminal shows those it has a way to; the
// next one costs a bit here and a row in the screen layer's table.
constexpr int ATTR_BLINK = 1;
constexpr int ATTR_BOLD = 2;
constexpr int ATTR_REVERSE = 4;
constexpr int ATTR_STANDOUT = 8;
constexpr int ATTR_UNDERLINE = 16;
constexpr int ATTR_ALTCHARSET = 32; // the value is a byte of the terminal's alternate set
constexpr int ATTR_ITALIC = 64;     // shown where the terminal has "ZH"
constexpr int ATTR_DIM = 128;
constexpr int ATTR_CONCEAL = 256;
constexpr int ATTR_STRIKE = 512;
constexpr int ATTR_DOUBLE_UNDERLINE = 1024; // shown as underline where there is nothing better
constexpr int ATTR_CURLY_UNDERLINE = 2048;  // likewise
constexpr int ATTR_OVERLINE = 4096;
constexpr int ATTR_ALL = 8191;

// Cell flags. A character two columns wide takes two cells: the left one
// holds it, the right one is its continuation and draws nothing of its own.
// Writing over either half blanks the other.
constexpr int CELL_WIDE = 1;
constexpr int CELL_CONT = 2;
// The character is one of the VT100 line-drawing graphics (held as its
// Unicode code point): drawn as box-drawing characters on a UTF-8 terminal,
// with the terminal's alternate character set or in ASCII elsewhere.
constexpr int CELL_LINEDRAW = 4;
// Values from CELL_CLUSTER up stand for a character with combining marks
// kept by the screen layer (scr_combine).
constexpr uint32_t CELL_CLUSTER = 0x40000000u;

// Window constants.
constexpr int CURSOR_HIDDEN = 0;
constexpr int CURSOR_NORMAL = 1;
constexpr int BORDER_NONE = 0;
constexpr int BORDER_SINGLE = 1;
constexpr int BORDER_DOUBLE = 2;
constexpr int SCROLL_UP = 1;
constexpr int SCROLL_DOWN = 2;
constexpr int TITLE_CENTER = 1; // any other position puts a title at the left
constexpr int TITLE_RIGHT = 2;

// Key codes returned by wxgetch(): bytes are 0-255, -1 is end of input.
// The bytes the program acts on by name:
constexpr int KEY_BACKSPACE = 8; // also what the console's erase character comes back as
constexpr int KEY_LINEFEED = 10;
constexpr int KEY_RETURN = 13;
constexpr int KEY_ESCAPE = 27;
// The byte a control key sends: ctrl_key('B') is Ctrl-B.
constexpr int ctrl_key(char letter) {
    return letter & 0x1f;
}
constexpr int KC_F1 = 257;
constexpr int KC_F2 = 258;
constexpr int KC_F3 = 259;
constexpr int KC_F4 = 260;
constexpr int KC_F5 = 261;
constexpr int KC_F6 = 262;
constexpr int KC_F7 = 263;
constexpr int KC_F8 = 264;
constexpr int KC_F9 = 265;
constexpr int KC_F10 = 266;
constexpr int KC_HOME = 267;
constexpr int KC_PGUP = 268;
constexpr int KC_UP = 269;
constexpr int KC_LEFT = 270;
constexpr int KC_RIGHT = 271;
constexpr int KC_DOWN = 272;
constexpr int KC_END = 273;
constexpr int KC_PGDN = 274;
constexpr int KC_INS = 275;
constexpr int KC_DEL = 276;
constexpr int KC_F11 = 277;
constexpr int KC_F12 = 278;
// What the user's terminal sends while the host's modes are passed on to
// it: the two ends of a paste, and a mouse event (described in scr_mouse).
constexpr int KC_PASTE_BEGIN = 279;
constexpr int KC_PASTE_END = 280;
constexpr int KC_MOUSE = 281;
constexpr int KC_META = 512; // plus the byte typed with the meta prefix
// A byte inside a paste, plus the byte: text, never a key or a command.
constexpr int KC_PASTED = 1024;

// A window. Coordinates are screen coordinates of the inner area; the cursor
// is relative to the inner area.
struct WIN {
    int x1, y1, x2, y2;     // inner area, top-left and bottom-right cells
    int sy1, sy2;           // first and last screen row of the scroll region
    int xs, ys;             // inner width and height
    char border;            // BORDER_NONE, BORDER_SINGLE, BORDER_DOUBLE
    char cursor;            // cursor kind shown while the window is in use
    uint16_t attr;          // attribute for new output
    cell_color color;       // colours for new output
    char autocr;            // a line feed also returns to column 0
    char doscroll;          // a line feed at the region's bottom scrolls
    char wrap;              // output past the last column continues below
    char direct;            // changes reach the terminal at once
    int16_t curx, cury;     // cursor inside the window
    char o_cursor;          // cursor kind when the window was opened
    int16_t o_curx, o_cury; // terminal cursor when the window was opened
    int o_attr;             // terminal attribute then (ATTR_UNKNOWN: not known)
    cell_color o_color;     // and colours
    ELM *map;               // cells covered (frame included), saved at opening
    struct HISTORY *hist;   // history ring of histlines lines of xs cells, packed
    int histlines;          // lines in the ring (0: no history)
    int histline;           // ring line written next (the oldest once full)
    struct ALTSCREEN *alt;  // the window's own rows while the alternate screen is shown
};

// ---- Display options ----
// How the screen layer draws. The program sets them from its settings and
// command line before win_init, which turns off what the terminal cannot do;
// the setup screens change them while the program runs.
struct display_options {
    int useattr = 1;      // attributes are sent (off: every cell plain)
    int usecolor = 0;     // colours are sent
    int use_status = 0;   // the terminal's own status line is used
    int screen_ibmpc = 1; // frames of IBM PC line-drawing characters, not the terminal's
    int screen_iso = 1;   // frames of + - | only
    char stdattr = 0;     // attribute of menus and dialogs
    int mfcolor = YELLOW; // foreground of menus and dialogs
    int mbcolor = BLUE;   // background of menus and dialogs
};
extern display_options display;

// Older spellings of the options still used by the setup screens.
inline int &use_status = display.use_status;
inline char &stdattr = display.stdattr;
inline int &mfcolor = display.mfcolor;
inline int &mbcolor = display.mbcolor;

// ---- Screen layer (screen_output.cpp) ----

// The screen: its size and map, and the layer's state others read.
struct screen_state {
    int LINES = 0, COLS = 0; // screen size, fixed by win_init
    ELM *gmap = nullptr;     // (LINES + 1) rows of COLS + 1 cells, the status row last
    // The rows of the map: a row is COLS cells. A scroll moves rows by their
    // place in this table, so a row of the map is not always where its cells
    // are stored: cells are reached through scr_cell.
    ELM **gmap_rows = nullptr;
    int w_init = 0;      // the screen is initialised
    int initialised = 0; // the whole-screen display exists
    // Direct windows flush after every operation. Read it here; change it
    // through scr_set_dirflush or a dirflush_hold.
    int dirflush = 1;
    int intern = 0; // inside pl_wputs / pl_wdelline: no flush per cell
};
extern screen_state the_screen;

// Past its COLS cells, each row has one more that is not on the screen: the
// blank that the whole row is known to hold, while its `spare` is 1. It
// moves with the row; every way to the row's cells (scr_cell) forgets it,
// so that only a row cleared whole and not reached since is known blank.

// The cell at column x of screen row y (LINES: the status row); null
// outside the screen or without one.
inline ELM *scr_cell(int x, int y) {
    if (the_screen.gmap_rows == nullptr || x < 0 || y < 0 || x >= the_screen.COLS ||
        y > the_screen.LINES)
        return nullptr;
    the_screen.gmap_rows[y][the_screen.COLS].spare = 0;
    return the_screen.gmap_rows[y] + x;
}
// Row y (LINES: the status row) is known to be all `blank`.
inline bool scr_row_known_blank(int y, const ELM &blank) {
    if (the_screen.gmap_rows == nullptr || y < 0 || y > the_screen.LINES) return false;
    const ELM &k = the_screen.gmap_rows[y][the_screen.COLS];
    return k.spare == 1 && k.value == blank.value && k.attr == blank.attr &&
           k.color == blank.color && k.flags == blank.flags;
}
// Row y has just been found or made all `blank`, every one of its cells.
inline void scr_row_is_blank(int y, const ELM &blank) {
    if (the_screen.gmap_rows == nullptr || y < 0 || y > the_screen.LINES) return;
    ELM &k = the_screen.gmap_rows[y][the_screen.COLS];
    k = blank;
    k.spare = 1;
}

// Whether direct windows flush after every operation (1) or wait for
// pl_wflush (0): a series of drawing sent as one write.
inline void scr_set_dirflush(int on) {
    the_screen.dirflush = on;
}
// Sets dirflush for a scope and puts the earlier value back at its end.
struct dirflush_hold {
    explicit dirflush_hold(int on) : saved(the_screen.dirflush) { the_screen.dirflush = on; }
    ~dirflush_hold() { the_screen.dirflush = saved; }
    dirflush_hold(const dirflush_hold &) = delete;
    dirflush_hold &operator=(const dirflush_hold &) = delete;
    int saved;
};

extern WIN *stdwin; // the whole-screen window, null without a screen

int win_init(int fg, int bg, int attr);
// The number of colours the terminal's description gives (0 for none);
// known once win_init has read it.
int scr_colors();
void win_end();
void pl_wleave();
void pl_wreturn();
void pl_wflush();
void outstr(const char *s);
int outchar(int c);
void scr_attroff();
void scr_attron(int attr);
void scr_setattr(int attr, cell_color color);
void scr_cursor(int kind);
// The cursor's shape as a host asks for it (0 the terminal's own, 1-6 the
// blinking and steady block, underline and bar), and the whole screen in
// reverse video; shown where the terminal has them, and taken back while
// the terminal is handed over and at the end.
void scr_cursor_shape(int shape);
void scr_reverse_screen(int on);
void scr_gotoxy(int x, int y);
void scr_write(wchar_t c, int doit, int x, int y, int attr, cell_color color, int flags = 0);
// Columns a character takes on the terminal: 0 for a combining mark, 1, or 2.
int scr_width(uint32_t c);
// A cell value with `mark` added to the character `value` (a code point or
// a cluster); `value` itself when no more marks can be kept.
uint32_t scr_combine(uint32_t value, uint32_t mark);
// The base character of a cell value (the code point without its marks).
uint32_t scr_base(uint32_t value);
// The code point of the VT100 graphics character for `letter` (0x5F-0x7E),
// or 0 when the letter is not one of them.
uint32_t scr_dec_graphic(int letter);
// Takes the new console size without resetting the terminal: the screen map
// is rebuilt blank at the new size and the screen cleared. 0, or -1 when the
// size cannot be known or the map not allocated (the old screen is kept).
int win_resize();

// ---- Windows (windows.cpp) ----
WIN *pl_wopen(int x1, int y1, int x2, int y2, int border, int attr, int fg, int bg, int direct,
              int histlines, int doclr);
void pl_wclose(WIN *win, int replace);
void pl_wredraw(WIN *win, int newdirect);
void pl_wscroll(WIN *win, int dir);
void pl_wlocate(WIN *win, int x, int y);
void pl_wputc(WIN *win, wchar_t c);
// Writes one printable character with cell flags (CELL_LINEDRAW) at the
// cursor, as pl_wputc does for a character that is not a control.
void pl_wputcell(WIN *win, wchar_t c, int flags);
// Writes printable ASCII characters (0x20-0x7E) at the cursor, as pl_wputc
// would write them one by one.
void pl_wputrun(WIN *win, const char *s, int n);
// Writes decoded printable characters (no controls) at the cursor, as
// pl_wputcell would write them one by one with no flags.
void pl_wputchars(WIN *win, const uint32_t *c, int n);
void pl_wputs(WIN *win, const char *s);
int pl_wprintf(WIN *win, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void pl_wbell();
void pl_wcursor(WIN *win, int kind);
void pl_wtitle(WIN *win, int pos, const char *s);
void pl_wcurbar(WIN *win, int y, int attr);
void pl_wdrawelm(WIN *win, int y, const ELM *cells);
void pl_wdrawelm_inverse(WIN *win, int y, const ELM *cells); // highlighted: reverse video
void pl_wclrch(WIN *win, int n);
void pl_wclrel(WIN *win);
void pl_wclreol(WIN *win);
void pl_wclrbol(WIN *win);
void pl_wclreos(WIN *win);
void pl_wclrbos(WIN *win);
void pl_winclr(WIN *win);
void pl_winsline(WIN *win);
void pl_wdelline(WIN *win);
void pl_winschar2(WIN *win, wchar_t c, int move);
void pl_winschar(WIN *win);
void pl_wdelchar(WIN *win);

// The alternate screen of a full-screen program on the host: switched on,
// the window's rows are kept aside and the window is cleared, and nothing
// goes into its history until it is switched off, which shows the kept rows
// again. The cursor stays where it is either way. 0, or -1 when the rows
// cannot be kept (the window then stays as it is).
int pl_walternate(WIN *win, int on);
// True while the alternate screen is shown in `win`.
inline bool pl_walternate_shown(const WIN *win) {
    return win != nullptr && win->alt != nullptr;
}

// Line `slot` of the history ring (numbered as histline counts) unpacked
// into `out`, which has room for xs cells; a line nothing has scrolled into
// yet is blank. Returns `out`.
ELM *pl_whistline(const WIN *win, int slot, ELM *out);
// True when no line of the history holds more than blanks.
int pl_whistblank(const WIN *win);

// A change of the screen size: the content of a window (its rows, history
// and cursor) is taken off the screen before the screen map is rebuilt, and
// given to the window that replaces it afterwards.
struct WINCONTENT;
// Takes the content of `win` and frees the window without touching the
// screen; null when memory runs out (the content is then lost).
WINCONTENT *pl_wtake(WIN *win);
// Puts the content into `win` at its size: rows that no longer fit go to its
// history (the cursor row stays in view), rows that are new come from the
// history, columns are cut or padded. Then redraws `win` and frees `c`.
void pl_wgive(WIN *win, WINCONTENT *c);

// ---- Keyboard decoding (keyboard.cpp) ----
// The command key (Ctrl-A by default). When it is ESCAPE_META, ESC and a key
// that begins no sequence are read as one meta key (KC_META plus the key);
// when it is ESCAPE_META_8BIT, a byte with the eighth bit set is a command.
extern int escape;
constexpr int ESCAPE_META = KEY_ESCAPE;
constexpr int ESCAPE_META_8BIT = 128;
int wxgetch();
extern int io_pending;  // keystrokes are buffered inside the decoder
extern int keys_in_buf; // bytes of the last read not yet handed out
// Called before the keyboard decoder waits for the user (may be null): the
// session sends what the keys typed so far produced before it waits.
extern void (*before_key_wait)();
extern int isconsole; // standard input is a Linux virtual console
// The mouse event of the last KC_MOUSE: the button number with its
// modifier and motion bits as xterm counts them (0-2 the buttons, 64 and
// up the wheel, +4 Shift, +8 Meta, +16 Control, +32 motion), the screen
// cell (0-based) and whether the button was released.
struct mouse_event {
    int button = 0;
    int x = 0, y = 0;
    bool release = false;
};
extern mouse_event scr_mouse;

// ---- Terminal modes passed on from the host (screen_output.cpp) ----
// Bracketed paste and mouse reporting are asked of the user's terminal
// only while the host wants them and the terminal window is shown: the
// session calls this with what the host asked for in the terminal window
// and with both off before anything else is shown. The sequences are sent
// when the modes change; pl_wleave switches both off until pl_wreturn,
// win_end for good.
// `mouse` is 0 or the host's tracking mode (1000, 1002 or 1003); events
// always come from the terminal in its SGR form.
void scr_term_modes(int paste, int mouse);

// ---- The user's console: modes and size (console.cpp) ----
// Console modes, always derived from the attributes the console had at the
// first call. Any other mode gives the console back as it was.
enum console_mode {
    CONSOLE_AS_STARTED = 0, // as it was: full-screen mode has ended, a shell runs
    CONSOLE_DIALOG = 1,     // keys one at a time, no echo, no signals
    CONSOLE_SESSION = 2,    // also every byte unchanged, flow-control keys included
    CONSOLE_UNCHANGED = 3,  // nothing changes: only the erase character is asked for
};
// Each call returns the console's erase character.
int setcbreak(int mode);
// Terminal-generated signals on or off; intchar, when given, becomes the
// interrupt key (quit and suspend are disabled then).
void enab_sig(int onoff, int intchar);
// Sets *rows and *cols to the console's size; a dimension still 0 after that
// is taken from LINES or COLUMNS in the environment (nonsense there gives 0).
void getrowcols(int *rows, int *cols);
// Throws away the keys typed ahead on fd; output still queued is kept.
void discard_typeahead(int fd);

// ---- Line editor and pop-up menu (line_editor.cpp, menu.cpp) ----
// `masked` draws every character of the text as one mask character
// (password fields); the text itself is edited as usual.
int pl_wgetwcs(WIN *win, wchar_t *s, int linelen, int maxlen, int masked = 0);
int pl_wgets(WIN *win, char *s, int linelen, int maxlen, int masked = 0);
// `choices` ends with a null entry; `funlist`, when given, has one entry per
// choice: an entry that is set is called and the menu stays up.
int pl_wselect(int x, int y, const char *const *choices, void (*const *funlist)(),
               const char *title, int attr, int fg, int bg);

// ---- Command bar (command_bar.cpp) ----
// A row of command words in a window of its own (its row 0), each centred in
// a cell of CMDBAR_CELL columns from column x; a word of CMDBAR_WORD_MAX
// characters or more is cut to that many behind one blank. One word is the
// chosen one: Left and Right (h, l) move the choice round, Enter runs it,
// and a letter of a word as shown runs that word's command.
constexpr int CMDBAR_MAX_WORDS = 8, CMDBAR_CELL = 8, CMDBAR_WORD_MAX = 7;
enum cmdbar_look {
    CMDBAR_CHOSEN_PLAIN,   // a bar in reverse; the chosen cell plain
    CMDBAR_CHOSEN_REVERSE, // a plain bar; the chosen word in reverse
};
struct command_bar {
    WIN *win = nullptr;
    int x = 0; // column of the first cell
    int count = 0;
    cmdbar_look look = CMDBAR_CHOSEN_PLAIN;
    const char *words[CMDBAR_MAX_WORDS] = {}; // as shown (translated)
    int lens[CMDBAR_MAX_WORDS] = {};          // bytes of each word shown
    int padding[CMDBAR_MAX_WORDS][2] = {};    // blanks before and after it
    int shown = -1;                           // the cell shown chosen, -1 none
};
// Measures the words (kept by pointer) for a bar in win; nothing is drawn.
void cmdbar_init(command_bar *bar, WIN *win, int x, const char *const *words, int count,
                 cmdbar_look look);
// Draws every cell unchosen.
void cmdbar_draw(command_bar *bar);
// Shows cell k as the chosen one.
void cmdbar_choose(command_bar *bar, int k);
// Acts on a key of the bar, *cmd being the chosen command: the command to
// run, or -1 (also for a key that is not the bar's).
int cmdbar_key(command_bar *bar, int c, int *cmd);

// ---- Dialogs (dialogs.cpp) ----
WIN *pl_tell(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
WIN *vpl_tell(const char *fmt, va_list args);
void werror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int ask(const char *what, const char *const *s);
// The buttons of every yes-or-no question, "Yes" first.
extern const char *const yes_no_buttons[];
char *input(const char *prompt, char *buf);
// The pause of werror; sleep() unless replaced.
extern unsigned (*werror_pause)(unsigned seconds);
