// Screen output: termcap capabilities, the screen map and the output buffer.
//
// Everything the program shows goes through scr_write(): it keeps the screen
// map `gmap` in step with the terminal, so any part of the screen can be
// repainted from memory. Output is collected in one buffer and sent by
// pl_wflush(); the cursor is moved with the cheapest sequence known and
// attributes and colours are only sent when they change.
#include "base/messages.h"
#include "base/base.h"
#include "screen/screen_internal.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

int LINES = 0, COLS = 0;
ELM *gmap = nullptr;
int w_init = 0;
char *scr_tptr = nullptr;
int dirflush = 1;
int scr_intern = 0;
WIN *stdwin = nullptr;
int screen_initialised = 0;

static WIN stdwin_rec;

// What the terminal is believed to show: cursor, attribute set and colour.
// -1 and 255 mean "unknown", so the next move or change is really sent.
int curx = -1, cury = -1;
int curattr = 255, curcolor = 255;
int scr_curstype = CURSOR_NORMAL;

// The output buffer.
static char obuf[2048];
static size_t opos = 0;

// The last plain cursor motion in the output buffer, and where the cursor
// was before it. A motion that nothing has followed yet is taken back when
// the next one comes (or a clear that homes the cursor), so a burst of
// positioning costs only its last move.
static const size_t NO_MOVE = (size_t)-1;
static size_t move_start = 0, move_end = NO_MOVE;
static int move_fromx = -1, move_fromy = -1;
static unsigned flush_count = 0; // a motion split by a flush is never taken back

int scr_has_am = 0;             // automatic margins
static int scr_mv_standout = 0; // the cursor may move with attributes on
int sflag = 0;               // a bottom-right cell is held back in oldc
ELM oldc = {' ', 0, make_color(WHITE, BLACK), 0};

// Termcap entry and the area the capability strings are copied into.
static char tbuf[2048];
static char cbuf[1024];

char *CM, *ME, *SE, *UE, *AS, *AE, *MB, *MD, *MR, *SO, *US, *CE, *Al, *Dl, *CS, *SF, *SR, *VB, *BL,
    *VE, *VI, *IS, *RS, *KS, *KE, *CL, *IC, *DC, *CR, *NL, *AC, *EA, *TS, *FS, *DS;
char *ZH, *ZR;
// BC is the termcap library's own backspace variable (declared in termcap.h).

// Frame characters.
wchar_t S_UL, S_HOR, S_UR, S_VER, S_LL, S_LR;
wchar_t D_UL, D_HOR, D_UR, D_VER, D_LL, D_LR;

// The 36-byte pair string used when the terminal gives no "ac".
static const char default_ac[] = "+\273,\253aaffggjjkkllmmnnooqqssttuuvvwwxx";

// ---- Output ----

void pl_wflush() {
    size_t done = 0;
    while (done < opos) {
        ssize_t r = write(1, obuf + done, opos - done);
        if (r > 0) {
            done += (size_t)r;
        } else if (r == 0 || errno == EINTR) {
            continue;
        } else {
            break; // the rest is dropped: nothing sensible can be done
        }
    }
    opos = 0;
    move_end = NO_MOVE;
    flush_count++;
}

// Takes back the last cursor motion when nothing has been sent after it.
void drop_pending_move() {
    if (move_end != NO_MOVE && opos == move_end) {
        opos = move_start;
        curx = move_fromx;
        cury = move_fromy;
    }
    move_end = NO_MOVE;
}

int outchar(int c) {
    obuf[opos++] = (char)c;
    if (opos >= sizeof(obuf)) pl_wflush();
    return 0;
}

void outstr(const char *s) {
    if (s != nullptr) tputs(s, 1, outchar);
}

// A capability copied into our own area; null when absent or out of room.
static char *getcap(const char *id) {
    char *s = tgetstr(id, nullptr);
    if (s == nullptr || s == (char *)-1) return nullptr;
    size_t n = strlen(s) + 1;
    if (scr_tptr == nullptr || (size_t)(cbuf + sizeof(cbuf) - scr_tptr) < n) return nullptr;
    char *p = scr_tptr;
    memcpy(p, s, n);
    scr_tptr += n;
    return p;
}

// ---- Attributes, colours and the cursor ----

// The attributes in force before the change scr_setattr is making (255: not
// known). Only they can have the alternate character set on, so "ae" is
// left out when they did not.
static int attroff_from = 255;

void scr_attroff() {
    if (ME != nullptr) {
        outstr(ME);
    } else {
        outstr(SE);
        outstr(UE);
        if (attroff_from == 255 || (attroff_from & ATTR_ITALIC)) outstr(ZR);
    }
    if (attroff_from == 255 || (attroff_from & ATTR_ALTCHARSET)) outstr(AE);
}

void scr_attron(int attr) {
    if (attr & ATTR_REVERSE) outstr(MR);
    if (attr & ATTR_BOLD) outstr(MD);
    if (attr & ATTR_STANDOUT) outstr(SO);
    if (attr & ATTR_UNDERLINE) outstr(US);
    if (attr & ATTR_BLINK) outstr(MB);
    if (attr & ATTR_ALTCHARSET) outstr(AS);
    if (attr & ATTR_ITALIC) outstr(ZH);
}

void scr_setattr(int attr, int color) {
    if (!display.useattr || (attr == curattr && color == curcolor)) return;
    attr &= 0xff;
    if (ZH == nullptr) attr &= ~ATTR_ITALIC; // nothing to show it with
    color &= 0xff;
    // When the change only adds attributes (and perhaps a colour), nothing
    // needs switching off: sending just the additions leaves the terminal
    // in the same state as a full reset would, in far fewer bytes.
    const bool only_adds = curattr != 255 && (curattr & ~attr) == 0;
    if (!display.usecolor) {
        curcolor = color;
        if (attr == curattr) return;
        if (only_adds) {
            scr_attron(attr & ~curattr);
            curattr = attr;
            return;
        }
        attroff_from = curattr;
        curattr = attr;
        scr_attroff();
        attroff_from = 255;
        scr_attron(attr);
        return;
    }
    if (attr == curattr && color == curcolor) return;
    if (only_adds && curcolor != 255) {
        if (color != curcolor) {
            // Only the half of the colour that changed.
            char cbuf2[32];
            if (color / 16 != curcolor / 16 && color % 16 != curcolor % 16)
                snprintf(cbuf2, sizeof(cbuf2), "\033[%d;%dm", 30 + color / 16, 40 + color % 16);
            else if (color / 16 != curcolor / 16)
                snprintf(cbuf2, sizeof(cbuf2), "\033[%dm", 30 + color / 16);
            else
                snprintf(cbuf2, sizeof(cbuf2), "\033[%dm", 40 + color % 16);
            outstr(cbuf2);
        }
        scr_attron(attr & ~curattr);
        curattr = attr;
        curcolor = color;
        return;
    }
    attroff_from = curattr;
    scr_attroff();
    attroff_from = 255;
    char buf[32];
    snprintf(buf, sizeof(buf), "\033[%d;%dm", 30 + color / 16, 40 + color % 16);
    outstr(buf);
    scr_attron(attr);
    curattr = attr;
    curcolor = color;
}

// Sends the recorded attributes again (after the status line was entered or
// left, where the terminal may have reset them).
static void resend_attr() {
    int a = curattr;
    if (a == 255) return;
    curattr = 255;
    scr_setattr(a, curcolor);
}

void scr_cursor(int kind) {
    scr_curstype = kind;
    if (kind == CURSOR_NORMAL) outstr(VE);
    if (kind == CURSOR_HIDDEN && VE != nullptr && VI != nullptr) outstr(VI);
}

void scr_gotoxy(int x, int y) {
    if (x < 0 || y < 0 || x >= COLS || y > LINES || (x == curx && y == cury)) return;

    if (display.use_status) {
        if (cury == LINES && y < LINES) {
            outstr(FS);
            resend_attr();
            outstr(tgoto(CM, x, y));
            curx = x;
            cury = y;
            return;
        }
        if (y == LINES && cury < LINES) {
            outstr(tgoto(TS, x, x));
            curx = x;
            cury = LINES;
            resend_attr();
            return;
        }
    }

    int oldattr = curattr;
    int dance = !scr_mv_standout && display.useattr && oldattr != 0 && oldattr != 255;
    if (dance) {
        scr_setattr(0, curcolor);
    } else {
        drop_pending_move();
        if (x == curx && y == cury) return;
        move_start = opos;
        move_fromx = curx;
        move_fromy = cury;
    }
    unsigned flushes = flush_count;

    if (y == cury && x == 0)
        outstr(CR);
    else if (x == 0 && curx == 0 && y == cury + 1)
        outstr(NL);
    else if (BC != nullptr && y == cury && x == curx - 1)
        outstr(BC);
    else if (x == 0 && curx >= 0 && curx < COLS && y == cury + 1 && y < LINES) {
        // The start of the next line, as text output moves: a carriage
        // return and a line feed are far shorter than an addressed move.
        // Not from beyond the last column, where terminals differ on
        // whether the cursor has already wrapped.
        outstr(CR);
        outstr(NL);
    } else
        outstr(tgoto(CM, x, y));

    if (dance) scr_setattr(oldattr, curcolor);
    move_end = (dance || flushes != flush_count) ? NO_MOVE : opos;
    curx = x;
    cury = y;
}

// ---- Start and end of the full-screen display ----

// The byte that the "ac" pairs give for a VT100 graphics letter.
static wchar_t acs_char(int letter) {
    for (const char *p = AC; p != nullptr && p[0] != '\0' && p[1] != '\0'; p += 2)
        if (p[0] == letter) return (unsigned char)p[1];
    return '.';
}

static void choose_frames() {
    D_UL = 201, D_HOR = 205, D_UR = 187, D_LL = 200, D_VER = 186, D_LR = 188;
    S_UL = 218, S_HOR = 240, S_UR = 191, S_LL = 192, S_VER = 179, S_LR = 217;
    if (AS != nullptr && !display.screen_ibmpc) {
        S_UL = D_UL = acs_char('l');
        S_HOR = D_HOR = acs_char('q');
        S_UR = D_UR = acs_char('k');
        S_LL = D_LL = acs_char('m');
        S_VER = D_VER = acs_char('x');
        S_LR = D_LR = acs_char('j');
    }
    if (display.screen_iso) {
        S_UL = S_UR = S_LL = S_LR = D_UL = D_UR = D_LL = D_LR = '+';
        S_HOR = D_HOR = '-';
        S_VER = D_VER = '|';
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
    scr_tptr = cbuf;
    CM = getcap("cm");
    if (CM == nullptr) {
        fprintf(stderr, "%s", _("No cursor motion capability (cm)\n"));
        return -1;
    }
    return 0;
}

// LINES and COLS: the console's size, else the description's; -1 after a
// message.
static int find_screen_size() {
    LINES = 0;
    COLS = 0;
    getrowcols(&LINES, &COLS);
    if (LINES <= 0) {
        LINES = tgetnum("li");
        if (LINES <= 0) {
            fprintf(stderr, "%s", _("Number of terminal lines unknown\n"));
            return -1;
        }
    }
    if (COLS <= 0) {
        COLS = tgetnum("co");
        if (COLS <= 0) {
            fprintf(stderr, "%s", _("Number of terminal columns unknown\n"));
            return -1;
        }
    }
    return 0;
}

// The capability strings, with what stands in for the missing ones.
// Returns the backspace string "bc".
static char *read_capabilities() {
    ME = getcap("me");
    SE = getcap("se");
    UE = getcap("ue");
    AS = getcap("as");
    AE = getcap("ae");
    MB = getcap("mb");
    MD = getcap("md");
    MR = getcap("mr");
    SO = getcap("so");
    US = getcap("us");
    CE = getcap("ce");
    Al = getcap("al");
    Dl = getcap("dl");
    CS = getcap("cs");
    SF = getcap("sf");
    SR = getcap("sr");
    VB = getcap("vb");
    BL = getcap("bl");
    VE = getcap("ve");
    VI = getcap("vi");
    IS = getcap("is");
    RS = getcap("rs");
    KS = getcap("ks");
    KE = getcap("ke");
    CL = getcap("cl");
    IC = getcap("ic");
    DC = getcap("dc");
    char *bc = getcap("bc");
    CR = getcap("cr");
    NL = getcap("nl");
    AC = getcap("ac");
    EA = getcap("eA");
    TS = getcap("ts");
    FS = getcap("fs");
    DS = getcap("ds");
    ZH = getcap("ZH");
    ZR = getcap("ZR");

    if (MR == nullptr) MR = SO;
    if (MR == nullptr) MR = US;
    if (MR == nullptr) MR = MD;
    if (SF == nullptr) SF = (char *)"\n";
    if (AC == nullptr || AC[0] == '\0') AC = (char *)default_ac;
    if (CR == nullptr) CR = (char *)"\r";
    if (NL == nullptr) NL = (char *)"\n";
    return bc;
}

// Initialises the terminal and decides what of it the layer uses: its
// status line, attributes, automatic margins, backspace and frames.
static void set_up_terminal(char *bc) {
    if (!(tgetflag("hs") && tgetflag("es") && TS != nullptr && FS != nullptr))
        display.use_status = 0;

    curx = cury = -1;
    curattr = curcolor = 255;
    scr_curstype = CURSOR_NORMAL;
    sflag = 0;

    outstr(IS);

    int saved = display.useattr;
    display.useattr = 1;
    scr_setattr(0, make_color(WHITE, BLACK));
    display.useattr = saved;
    if (MR == nullptr || tgetnum("ug") > 0) display.useattr = 0;

    scr_has_am = tgetflag("am");
    scr_mv_standout = tgetflag("ms");
    BC = tgetflag("bs") ? (bc != nullptr ? bc : (char *)"\b") : nullptr;

    choose_frames();
    scr_cells_init();
}

// The screen map, blank, and the whole-screen window over it; -1 when
// there is no memory for the map.
static int set_up_map(int fg, int bg, int attr) {
    size_t ncells = ((size_t)LINES + 1) * (size_t)COLS;
    gmap = new (std::nothrow) ELM[ncells];
    if (gmap == nullptr) {
        fprintf(stderr, "Not enough memory\n");
        return -1;
    }
    for (size_t i = 0; i < ncells; i++)
        gmap[i] = ELM{' ', 0, make_color(WHITE, BLACK), 0};

    WIN *w = &stdwin_rec;
    *w = WIN{};
    w->x1 = 0;
    w->y1 = 0;
    w->x2 = COLS - 1;
    w->y2 = LINES - 1;
    w->sy1 = 0;
    w->sy2 = LINES - 1;
    w->xs = COLS;
    w->ys = LINES;
    w->attr = (char)attr;
    w->color = (char)make_color(fg, bg);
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

int win_init(int fg, int bg, int attr) {
    if (w_init) return 0;
    if (load_terminal_description() < 0 || find_screen_size() < 0) return -1;
    set_up_terminal(read_capabilities());
    if (set_up_map(fg, bg, attr) < 0) return -1;

    outstr(EA);
    outstr(KS);
    setcbreak(CONSOLE_DIALOG);
    pl_winclr(stdwin);
    w_init = 1;
    screen_initialised = 1;
    return 0;
}

void win_end() {
    if (gmap == nullptr || !w_init) return;
    setcbreak(CONSOLE_AS_STARTED);
    stdwin->attr = 0;
    stdwin->color = (char)make_color(WHITE, BLACK);
    scr_setattr(0, make_color(WHITE, BLACK));
    pl_winclr(stdwin);
    outstr(DS);
    scr_cursor(CURSOR_NORMAL);
    outstr(KE);
    if (RS != nullptr)
        outstr(RS);
    else
        outstr(IS);
    pl_wflush();
    delete[] gmap;
    gmap = nullptr;
    stdwin = nullptr;
    w_init = 0;
    screen_initialised = 0;
}

int win_resize() {
    if (!w_init || stdwin == nullptr) return -1;
    int nrows = 0, ncols = 0;
    getrowcols(&nrows, &ncols);
    if (nrows <= 0 || ncols <= 0) {
        nrows = LINES; // not known: the screen stays as it was
        ncols = COLS;
    }
    size_t ncells = ((size_t)nrows + 1) * (size_t)ncols;
    ELM *m = new (std::nothrow) ELM[ncells];
    if (m == nullptr) return -1;
    for (size_t i = 0; i < ncells; i++)
        m[i] = ELM{' ', 0, make_color(WHITE, BLACK), 0};
    delete[] gmap;
    gmap = m;
    LINES = nrows;
    COLS = ncols;
    WIN *w = stdwin;
    w->x2 = COLS - 1;
    w->y2 = LINES - 1;
    w->sy1 = 0;
    w->sy2 = LINES - 1;
    w->xs = COLS;
    w->ys = LINES;
    w->curx = w->cury = 0;
    // The terminal keeps its modes, its title and its attributes: only the
    // cursor may have moved with the change, and the screen is cleared.
    curx = cury = -1;
    sflag = 0;
    pl_winclr(stdwin);
    return 0;
}

// Where the cursor was when the terminal was handed over.
static int left_x, left_y, left_cursor;

void pl_wleave() {
    left_x = curx;
    left_y = cury;
    left_cursor = scr_curstype;
    setcbreak(CONSOLE_AS_STARTED);
    scr_gotoxy(0, LINES - 1);
    scr_setattr(0, make_color(WHITE, BLACK));
    scr_cursor(CURSOR_NORMAL);
    if (CL != nullptr)
        outstr(CL);
    else
        outstr("\n");
    outstr(DS);
    outstr(KE);
    outstr(RS);
    pl_wflush();
}

void pl_wreturn() {
    curattr = curcolor = 255;
    // The child left the terminal cursor wherever it liked.
    curx = cury = -1;
    setcbreak(CONSOLE_DIALOG);
    outstr(IS);
    outstr(EA);
    outstr(KS);
    scr_gotoxy(0, 0);
    scr_cursor(left_cursor);
    for (int y = 0; y < LINES; y++)
        for (int x = 0; x < COLS; x++) {
            const ELM *e = mapcell(x, y);
            if (e != nullptr) scr_putcell(*e, -1, x, y);
        }
    scr_gotoxy(left_x, left_y);
    pl_wflush();
}
