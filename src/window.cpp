// Screen output, the window library, the line editor and the pop-up menu.
//
// Everything the program shows goes through _write(): it keeps the screen
// map `gmap` in step with the terminal, so any part of the screen can be
// repainted from memory. Output is collected in one buffer and sent by
// pl_wflush(); the cursor is moved with the cheapest sequence known and
// attributes and colours are only sent when they change.
#include "pelorin.h"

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

// ---- Screen state ----

int LINES = 0, COLS = 0;
ELM *gmap = nullptr;
int w_init = 0;
char *_tptr = nullptr;
int dirflush = 1;
int _intern = 0;
WIN *stdwin = nullptr;

static WIN stdwin_rec;

// What the terminal is believed to show: cursor, attribute set and colour.
// -1 and 255 mean "unknown", so the next move or change is really sent.
static int curx = -1, cury = -1;
static int curattr = 255, curcolor = 255;
static int _curstype = CURSOR_NORMAL;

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

static int _has_am = 0;      // automatic margins
static int _mv_standout = 0; // the cursor may move with attributes on
static int sflag = 0;        // a bottom-right cell is held back in oldc
static ELM oldc = {' ', 0, 112};

// Termcap entry and the area the capability strings are copied into.
static char tbuf[2048];
static char cbuf[1024];

static char *CM, *ME, *SE, *UE, *AS, *AE, *MB, *MD, *MR, *SO, *US, *CE, *Al, *Dl, *CS, *SF, *SR,
    *VB, *BL, *VE, *VI, *IS, *RS, *KS, *KE, *CL, *IC, *DC, *CR, *NL, *AC, *EA, *TS, *FS, *DS;
// BC is the termcap library's own backspace variable (declared in termcap.h).

// Frame characters.
static wchar_t S_UL, S_HOR, S_UR, S_VER, S_LL, S_LR;
static wchar_t D_UL, D_HOR, D_UR, D_VER, D_LL, D_LR;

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
static void drop_pending_move() {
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
    if (_tptr == nullptr || (size_t)(cbuf + sizeof(cbuf) - _tptr) < n) return nullptr;
    char *p = _tptr;
    memcpy(p, s, n);
    _tptr += n;
    return p;
}

// ---- Attributes, colours and the cursor ----

// The attributes in force before the change _setattr is making (255: not
// known). Only they can have the alternate character set on, so "ae" is
// left out when they did not.
static int attroff_from = 255;

void _attroff() {
    if (ME != nullptr) {
        outstr(ME);
    } else {
        outstr(SE);
        outstr(UE);
    }
    if (attroff_from == 255 || (attroff_from & ATTR_ALTCHARSET)) outstr(AE);
}

void _attron(int attr) {
    if (attr & ATTR_REVERSE) outstr(MR);
    if (attr & ATTR_BOLD) outstr(MD);
    if (attr & ATTR_STANDOUT) outstr(SO);
    if (attr & ATTR_UNDERLINE) outstr(US);
    if (attr & ATTR_BLINK) outstr(MB);
    if (attr & ATTR_ALTCHARSET) outstr(AS);
}

void _setattr(int attr, int color) {
    if (!useattr) return;
    attr &= 0xff;
    color &= 0xff;
    // When the change only adds attributes (and perhaps a colour), nothing
    // needs switching off: sending just the additions leaves the terminal
    // in the same state as a full reset would, in far fewer bytes.
    const bool only_adds = curattr != 255 && (curattr & ~attr) == 0;
    if (!usecolor) {
        curcolor = color;
        if (attr == curattr) return;
        if (only_adds) {
            _attron(attr & ~curattr);
            curattr = attr;
            return;
        }
        attroff_from = curattr;
        curattr = attr;
        _attroff();
        attroff_from = 255;
        _attron(attr);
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
        _attron(attr & ~curattr);
        curattr = attr;
        curcolor = color;
        return;
    }
    attroff_from = curattr;
    _attroff();
    attroff_from = 255;
    char buf[32];
    snprintf(buf, sizeof(buf), "\033[%d;%dm", 30 + color / 16, 40 + color % 16);
    outstr(buf);
    _attron(attr);
    curattr = attr;
    curcolor = color;
}

// Sends the recorded attributes again (after the status line was entered or
// left, where the terminal may have reset them).
static void resend_attr() {
    int a = curattr;
    if (a == 255) return;
    curattr = 255;
    _setattr(a, curcolor);
}

void _cursor(int kind) {
    _curstype = kind;
    if (kind == CURSOR_NORMAL) outstr(VE);
    if (kind == CURSOR_HIDDEN && VE != nullptr && VI != nullptr) outstr(VI);
}

void _gotoxy(int x, int y) {
    if (x < 0 || y < 0 || x >= COLS || y > LINES || (x == curx && y == cury)) return;

    if (use_status) {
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
    int dance = !_mv_standout && useattr && oldattr != 0 && oldattr != 255;
    if (dance) {
        _setattr(0, curcolor);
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

    if (dance) _setattr(oldattr, curcolor);
    move_end = (dance || flushes != flush_count) ? NO_MOVE : opos;
    curx = x;
    cury = y;
}

// ---- The cell primitive ----

static inline ELM *mapcell(int x, int y) {
    if (gmap == nullptr || x < 0 || y < 0 || x >= COLS || y > LINES) return nullptr;
    return gmap + (size_t)y * COLS + x;
}

// A cell of the map, or a blank for positions outside the screen.
static inline ELM mapget(int x, int y) {
    const ELM *e = mapcell(x, y);
    if (e == nullptr) return ELM{' ', 0, 112};
    return *e;
}

void _write(wchar_t c, int doit, int x, int y, int attr, int color) {
    // An automatic-margin terminal would scroll if its bottom-right cell
    // were written: keep the cell until the next upward scroll shows it
    // one line higher.
    if (_has_am && y == LINES - 1 && x == COLS - 1) {
        doit = 0;
        sflag = 1;
        oldc.value = (uint32_t)c;
        oldc.attr = (unsigned char)attr;
        oldc.color = (unsigned char)color;
    }
    ELM *e = mapcell(x, y);
    if (e == nullptr) return;

    if (doit != 0) {
        _gotoxy(x, y);
        _setattr(attr, color);
        if (c >= 0 && c < 0x80) {
            outchar((int)c);
        } else if (using_iconv() || (attr & ATTR_ALTCHARSET)) {
            outchar((int)(c & 0xff));
        } else {
            char mb[16];
            int n = one_wctomb(mb, c);
            for (int i = 0; i < n; i++)
                outchar(mb[i]);
        }
        curx++;
    }
    if (doit >= 0) {
        e->value = (uint32_t)c;
        e->attr = (unsigned char)attr;
        e->color = (unsigned char)color;
    }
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
    if (AS != nullptr && !screen_ibmpc) {
        S_UL = D_UL = acs_char('l');
        S_HOR = D_HOR = acs_char('q');
        S_UR = D_UR = acs_char('k');
        S_LL = D_LL = acs_char('m');
        S_VER = D_VER = acs_char('x');
        S_LR = D_LR = acs_char('j');
    }
    if (screen_iso) {
        S_UL = S_UR = S_LL = S_LR = D_UL = D_UR = D_LL = D_LR = '+';
        S_HOR = D_HOR = '-';
        S_VER = D_VER = '|';
    }
}

int win_init(int fg, int bg, int attr) {
    if (w_init) return 0;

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
        fprintf(stderr, _("No termcap entry for %s\n"), term);
        return -1;
    }
    _tptr = cbuf;
    CM = getcap("cm");
    if (CM == nullptr) {
        fprintf(stderr, "%s", _("No cursor motion capability (cm)\n"));
        return -1;
    }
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

    if (MR == nullptr) MR = SO;
    if (MR == nullptr) MR = US;
    if (MR == nullptr) MR = MD;
    if (SF == nullptr) SF = (char *)"\n";
    if (AC == nullptr || AC[0] == '\0') AC = (char *)default_ac;
    if (CR == nullptr) CR = (char *)"\r";
    if (NL == nullptr) NL = (char *)"\n";

    if (!(tgetflag("hs") && tgetflag("es") && TS != nullptr && FS != nullptr)) use_status = 0;

    curx = cury = -1;
    curattr = curcolor = 255;
    _curstype = CURSOR_NORMAL;
    sflag = 0;

    outstr(IS);

    int saved = useattr;
    useattr = 1;
    _setattr(0, 112);
    useattr = saved;
    if (MR == nullptr || tgetnum("ug") > 0) useattr = 0;

    _has_am = tgetflag("am");
    _mv_standout = tgetflag("ms");
    BC = tgetflag("bs") ? (bc != nullptr ? bc : (char *)"\b") : nullptr;

    choose_frames();

    size_t ncells = ((size_t)LINES + 1) * (size_t)COLS;
    gmap = new (std::nothrow) ELM[ncells];
    if (gmap == nullptr) {
        fprintf(stderr, "Not enough memory\n");
        return -1;
    }
    for (size_t i = 0; i < ncells; i++)
        gmap[i] = ELM{' ', 0, 112};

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
    w->color = (char)(fg * 16 + bg);
    w->direct = 1;
    w->wrap = 1;
    w->cursor = CURSOR_NORMAL;
    w->autocr = 1;
    w->doscroll = 1;
    w->border = BORDER_NONE;
    w->map = nullptr;
    w->histbuf = nullptr;
    w->histlines = 0;
    w->histline = 0;
    stdwin = w;

    outstr(EA);
    outstr(KS);
    setcbreak(1);
    pl_winclr(stdwin);
    w_init = 1;
    screen_initialised = 1;
    return 0;
}

void win_end() {
    if (gmap == nullptr || !w_init) return;
    setcbreak(0);
    stdwin->attr = 0;
    stdwin->color = 112;
    _setattr(0, 112);
    pl_winclr(stdwin);
    outstr(DS);
    _cursor(CURSOR_NORMAL);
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

// Where the cursor was when the terminal was handed over.
static int left_x, left_y, left_cursor;

void pl_wleave() {
    left_x = curx;
    left_y = cury;
    left_cursor = _curstype;
    setcbreak(0);
    _gotoxy(0, LINES - 1);
    _setattr(0, 112);
    _cursor(CURSOR_NORMAL);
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
    setcbreak(1);
    outstr(IS);
    outstr(EA);
    outstr(KS);
    _gotoxy(0, 0);
    _cursor(left_cursor);
    for (int y = 0; y < LINES; y++)
        for (int x = 0; x < COLS; x++) {
            const ELM *e = mapcell(x, y);
            if (e != nullptr) _write((wchar_t)e->value, -1, x, y, e->attr, e->color);
        }
    _gotoxy(left_x, left_y);
    pl_wflush();
}

// ---- Windows ----

// The attribute and colour of a window as the screen layer wants them.
static inline int wattr(const WIN *w) {
    return (unsigned char)w->attr;
}
static inline int wcolor(const WIN *w) {
    return (unsigned char)w->color;
}

// Puts the terminal cursor on the window cursor (a direct window only).
static void wmove(WIN *w) {
    if (w->direct) _gotoxy(w->x1 + w->curx, w->y1 + w->cury);
}

// The end of an operation on a window.
static void wdone(WIN *w) {
    if (w->direct && dirflush) pl_wflush();
}

// Copies window row `row` (screen row) of the map into the history ring.
static void hist_add(WIN *w, int row) {
    if (w->histbuf == nullptr || w->histlines <= 0) return;
    ELM *dst = w->histbuf + (size_t)w->histline * w->xs;
    for (int i = 0; i < w->xs; i++)
        dst[i] = mapget(w->x1 + i, row);
    w->histline++;
    if (w->histline >= w->histlines) w->histline = 0;
}

WIN *pl_wopen(int x1, int y1, int x2, int y2, int border, int attr, int fg, int bg, int direct,
              int histlines, int doclr) {
    WIN *w = new (std::nothrow) WIN{};
    if (w == nullptr) return nullptr;

    int fattr = attr;
    if (!screen_ibmpc && AS != nullptr) fattr |= ATTR_ALTCHARSET;

    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    if (border != BORDER_NONE) {
        if (x1 < 1) x1 = 1;
        if (y1 < 1) y1 = 1;
        if (x2 < x1) x2 = x1;
        if (y2 < y1) y2 = y1;
    }

    w->x1 = x1;
    w->y1 = y1;
    w->x2 = x2;
    w->y2 = y2;
    w->sy1 = y1;
    w->sy2 = y2;
    w->xs = x2 - x1 + 1;
    w->ys = y2 - y1 + 1;
    w->doscroll = 1;
    w->cursor = CURSOR_NORMAL;
    w->autocr = 1;
    w->wrap = 1;
    w->border = (char)border;
    w->attr = (char)attr;
    w->color = (char)(fg * 16 + bg);
    w->curx = 0;
    w->cury = 0;
    w->direct = (char)direct;
    w->o_curx = (int16_t)curx;
    w->o_cury = (int16_t)cury;
    w->o_attr = (char)curattr;
    w->o_color = (char)curcolor;
    w->o_cursor = (char)_curstype;

    int b = border != BORDER_NONE ? 1 : 0;
    size_t n = (size_t)(w->xs + 2 * b) * (size_t)(w->ys + 2 * b);
    w->map = new (std::nothrow) ELM[n];
    if (w->map == nullptr) {
        delete w;
        return nullptr;
    }
    ELM *e = w->map;
    for (int y = y1 - b; y <= y2 + b; y++)
        for (int x = x1 - b; x <= x2 + b; x++)
            *e++ = mapget(x, y);

    if (histlines > 0) {
        size_t hn = (size_t)w->xs * (size_t)histlines;
        w->histbuf = new (std::nothrow) ELM[hn];
        if (w->histbuf == nullptr) {
            delete[] w->map;
            delete w;
            return nullptr;
        }
        for (size_t i = 0; i < hn; i++)
            w->histbuf[i] = ELM{' ', (unsigned char)attr, (unsigned char)w->color};
        w->histlines = histlines;
        w->histline = 0;
    }

    int color = wcolor(w);
    if (b) {
        int doit = direct ? 1 : 0;
        int dbl = border != BORDER_SINGLE;
        wchar_t ul = dbl ? D_UL : S_UL, hor = dbl ? D_HOR : S_HOR, ur = dbl ? D_UR : S_UR;
        wchar_t ver = dbl ? D_VER : S_VER, ll = dbl ? D_LL : S_LL, lr = dbl ? D_LR : S_LR;
        _write(ul, doit, x1 - 1, y1 - 1, fattr, color);
        for (int x = x1; x <= x2; x++)
            _write(hor, doit, x, y1 - 1, fattr, color);
        _write(ur, doit, x2 + 1, y1 - 1, fattr, color);
        for (int y = y1; y <= y2; y++) {
            _write(ver, doit, x1 - 1, y, fattr, color);
            for (int x = x1; x <= x2; x++)
                _write(' ', doit, x, y, attr, color);
            _write(ver, doit, x2 + 1, y, fattr, color);
        }
        _write(ll, doit, x1 - 1, y2 + 1, fattr, color);
        for (int x = x1; x <= x2; x++)
            _write(hor, doit, x, y2 + 1, fattr, color);
        _write(lr, doit, x2 + 1, y2 + 1, fattr, color);
        if (direct) _gotoxy(x1, y1);
    } else if (doclr) {
        pl_winclr(w);
    }

    pl_wcursor(w, CURSOR_NORMAL);
    if (direct) pl_wflush();
    return w;
}

void pl_wclose(WIN *win, int replace) {
    if (win == nullptr) return;
    if (win == stdwin) {
        win_end();
        return;
    }
    if (win->border != BORDER_NONE) {
        win->x1--;
        win->x2++;
        win->y1--;
        win->y2++;
    }
    _cursor(win->o_cursor);
    if (replace && win->map != nullptr) {
        const ELM *e = win->map;
        for (int y = win->y1; y <= win->y2; y++) {
            for (int x = 0; x < win->x1; x++) {
                ELM g = mapget(x, y);
                _write((wchar_t)g.value, 1, x, y, g.attr, g.color);
            }
            for (int x = win->x1; x <= win->x2; x++, e++)
                _write((wchar_t)e->value, 1, x, y, e->attr, e->color);
        }
        _gotoxy(win->o_curx, win->o_cury);
        if ((unsigned char)win->o_attr != 255)
            _setattr((unsigned char)win->o_attr, (unsigned char)win->o_color);
    }
    delete[] win->map;
    delete[] win->histbuf;
    delete win;
    pl_wflush();
}

void pl_wredraw(WIN *w, int newdirect) {
    int b = w->border != BORDER_NONE ? 1 : 0;
    _gotoxy(w->x1 - b, w->y1 - b);
    _cursor(CURSOR_HIDDEN);
    for (int y = w->y1 - b; y <= w->y2 + b; y++)
        for (int x = w->x1 - b; x <= w->x2 + b; x++) {
            const ELM *e = mapcell(x, y);
            if (e != nullptr) _write((wchar_t)e->value, -1, x, y, e->attr, e->color);
        }
    _gotoxy(w->x1 + w->curx, w->y1 + w->cury);
    _cursor(w->cursor);
    pl_wflush();
    w->direct = (char)newdirect;
}

void pl_wlocate(WIN *win, int x, int y) {
    if (x >= win->xs) x = win->xs - 1;
    if (x < 0) x = 0;
    if (y >= win->ys) y = win->ys - 1;
    if (y < 0) y = 0;
    win->curx = (int16_t)x;
    win->cury = (int16_t)y;
    wmove(win);
    if (dirflush) pl_wflush();
}

void pl_wcursor(WIN *win, int kind) {
    win->cursor = (char)kind;
    if (win->direct) {
        _cursor(kind);
        if (dirflush) pl_wflush();
    }
}

// ---- Clearing ----

// Clears from the cursor to the end of its line. Returns 1 when the spaces
// were sent one by one, 0 when "ce" did the work.
static int _wclreol(WIN *w) {
    int y = w->y1 + w->cury;
    int usece = 0;
    if (w->direct && w->x2 == COLS - 1 && CE != nullptr) {
        _gotoxy(w->x1 + w->curx, y);
        _setattr(wattr(w), wcolor(w));
        outstr(CE);
        usece = 1;
    }
    int doit = w->direct && !usece ? 1 : 0;
    for (int x = w->x1 + w->curx; x <= w->x2; x++)
        _write(' ', doit, x, y, wattr(w), wcolor(w));
    return !usece;
}

void pl_wclrch(WIN *w, int n) {
    int y = w->y1 + w->cury;
    int doit = w->direct ? 1 : 0;
    for (int x = w->x1 + w->curx; n > 0 && x <= w->x2; x++, n--)
        _write(' ', doit, x, y, wattr(w), wcolor(w));
    wmove(w);
    wdone(w);
}

void pl_wclreol(WIN *w) {
    if (_wclreol(w)) wmove(w);
    wdone(w);
}

void pl_wclrel(WIN *w) {
    int ocurx = w->curx;
    w->curx = 0;
    _wclreol(w);
    w->curx = (int16_t)ocurx;
    pl_wlocate(w, ocurx, w->cury);
}

void pl_wclrbol(WIN *w) {
    int y = w->y1 + w->cury;
    int doit = w->direct ? 1 : 0;
    int last = w->x1 + w->curx;
    if (last > w->x2) last = w->x2;
    for (int x = w->x1; x <= last; x++)
        _write(' ', doit, x, y, wattr(w), wcolor(w));
    if (w->direct) _gotoxy(last, y);
    wdone(w);
}

void pl_wclreos(WIN *w) {
    int ocurx = w->curx, ocury = w->cury;
    w->curx = 0;
    for (int y = ocury + 1; y < w->ys; y++) {
        w->cury = (int16_t)y;
        _wclreol(w);
    }
    w->curx = (int16_t)ocurx;
    w->cury = (int16_t)ocury;
    _wclreol(w);
    wmove(w);
    wdone(w);
}

void pl_wclrbos(WIN *w) {
    int ocurx = w->curx, ocury = w->cury;
    w->curx = 0;
    for (int y = 0; y < ocury; y++) {
        w->cury = (int16_t)y;
        _wclreol(w);
    }
    w->curx = (int16_t)ocurx;
    w->cury = (int16_t)ocury;
    pl_wclrbol(w);
}

void pl_winclr(WIN *w) {
    if (w->histbuf != nullptr) {
        // The cleared screen goes to the scroll-back, without its trailing
        // empty lines.
        int last = -1;
        for (int y = w->y2; y >= w->y1 && last < 0; y--)
            for (int x = w->x1; x <= w->x2; x++)
                if (mapget(x, y).value != ' ') {
                    last = y;
                    break;
                }
        for (int y = w->y1; last >= 0 && y <= last; y++)
            hist_add(w, y);
    }
    _setattr(wattr(w), wcolor(w));
    w->curx = 0;
    int odirect = w->direct;
    if (CL != nullptr && w->direct && w->x1 == 0 && w->y1 == 0 && w->x2 == COLS - 1 &&
        w->y2 == LINES - 1) {
        drop_pending_move();
        outstr(CL);
        curx = cury = 0;
        w->direct = 0;
    }
    for (int y = w->ys - 1; y >= 0; y--) {
        w->cury = (int16_t)y;
        _wclreol(w);
    }
    w->direct = (char)odirect;
    w->cury = 0;
    _gotoxy(w->x1, w->y1);
    if (dirflush) pl_wflush();
}

// ---- Scrolling ----

void pl_wscroll(WIN *w, int dir) {
    int up = dir == SCROLL_UP;
    int sy1 = w->sy1, sy2 = w->sy2;
    if (sy1 > sy2 || w->xs <= 0) return;
    int attr = wattr(w), color = wcolor(w);
    int done = 0;

    if (w->direct && w->xs == COLS && SF != nullptr && (up || SR != nullptr) && sy1 == 0 &&
        sy2 == LINES - 1) {
        // The whole screen scrolls.
        _setattr(attr, color);
        if (up) {
            _gotoxy(0, LINES - 1);
            outstr(SF);
        } else {
            _gotoxy(0, 0);
            outstr(SR);
        }
        done = 1;
    } else if (w->direct && w->xs == COLS &&
               ((CS != nullptr && SF != nullptr && SR != nullptr) ||
                (Dl != nullptr && Al != nullptr))) {
        // A full-width region: a scroll region, or delete and insert line.
        _setattr(attr, color);
        if (CS != nullptr && SF != nullptr && SR != nullptr) {
            int setreg = !(sy1 == 0 && sy2 == LINES - 1);
            if (setreg) {
                outstr(tgoto(CS, sy2, sy1));
                cury = 0;
            }
            if (up) {
                _gotoxy(0, sy2);
                outstr(SF);
            } else {
                _gotoxy(0, sy1);
                outstr(SR);
            }
            if (setreg) {
                outstr(tgoto(CS, LINES - 1, 0));
                cury = 0;
            }
            _gotoxy(0, sy2);
        } else if (up) {
            _gotoxy(0, sy1);
            outstr(Dl);
            _gotoxy(0, sy2);
            outstr(Al);
        } else {
            _gotoxy(0, sy2);
            outstr(Dl);
            _gotoxy(0, sy1);
            outstr(Al);
        }
        done = 1;
    }

    // The held-back corner cell is now one line higher.
    if (sflag && sy2 == LINES - 1 && sy1 != sy2 && w->x2 >= COLS - 1) {
        if (up) _write((wchar_t)oldc.value, 1, COLS - 1, LINES - 2, oldc.attr, oldc.color);
        sflag = 0;
    }

    if (up && w->histlines > 0 && sy1 == w->y1 && sy2 == w->y2) hist_add(w, w->y1);

    if (done) {
        if (up) {
            for (int y = sy1; y < sy2; y++)
                for (int x = w->x1; x <= w->x2; x++) {
                    ELM *d = mapcell(x, y);
                    if (d != nullptr) *d = mapget(x, y + 1);
                }
        } else {
            for (int y = sy2; y > sy1; y--)
                for (int x = w->x1; x <= w->x2; x++) {
                    ELM *d = mapcell(x, y);
                    if (d != nullptr) *d = mapget(x, y - 1);
                }
        }
        int ny = up ? sy2 : sy1;
        for (int x = w->x1; x <= w->x2; x++) {
            ELM *d = mapcell(x, ny);
            if (d != nullptr) *d = ELM{' ', (unsigned char)attr, (unsigned char)color};
        }
        w->cury = (int16_t)(ny - w->y1);
    } else {
        int doit = w->direct ? 1 : 0;
        if (up) {
            for (int y = sy1; y < sy2; y++)
                for (int x = w->x1; x <= w->x2; x++) {
                    ELM e = mapget(x, y + 1);
                    _write((wchar_t)e.value, doit, x, y, e.attr, e.color);
                }
        } else {
            for (int y = sy2; y > sy1; y--)
                for (int x = w->x1; x <= w->x2; x++) {
                    ELM e = mapget(x, y - 1);
                    _write((wchar_t)e.value, doit, x, y, e.attr, e.color);
                }
        }
        w->cury = (int16_t)((up ? sy2 : sy1) - w->y1);
        int ocurx = w->curx;
        w->curx = 0;
        _wclreol(w);
        w->curx = (int16_t)ocurx;
    }

    if (!_intern && w->direct) {
        wmove(w);
        if (dirflush) pl_wflush();
    }
}

// The region from the cursor line to the bottom of the current region.
static int narrow_region(WIN *w, int *osy1, int *osy2) {
    *osy1 = w->sy1;
    *osy2 = w->sy2;
    int sy1 = w->y1 + w->cury, sy2 = w->y2;
    if (sy1 < *osy1) sy1 = *osy1;
    if (sy2 > *osy2) sy2 = *osy2;
    if (sy1 > sy2) return -1; // the cursor is below the region
    w->sy1 = sy1;
    w->sy2 = sy2;
    return 0;
}

void pl_winsline(WIN *w) {
    int osy1, osy2;
    if (narrow_region(w, &osy1, &osy2) < 0) return;
    int ocurx = w->curx, ocury = w->cury;
    pl_wscroll(w, SCROLL_DOWN);
    w->sy1 = osy1;
    w->sy2 = osy2;
    w->curx = (int16_t)ocurx;
    w->cury = (int16_t)ocury;
    wmove(w);
    wdone(w);
}

void pl_wdelline(WIN *w) {
    int osy1, osy2;
    if (narrow_region(w, &osy1, &osy2) < 0) return;
    int ocury = w->cury;
    int ointern = _intern;
    _intern = 1;
    pl_wscroll(w, SCROLL_UP);
    _intern = ointern;
    w->sy1 = osy1;
    w->sy2 = osy2;
    pl_wlocate(w, 0, ocury);
}

// ---- Writing ----

void pl_wbell();

static void wlinefeed(WIN *w) {
    w->cury++;
    if (w->cury == w->sy2 - w->y1 + 1) {
        if (w->doscroll)
            pl_wscroll(w, SCROLL_UP);
        else
            w->cury = (int16_t)(w->sy1 - w->y1);
    }
    if (w->cury > w->ys - 1) w->cury = (int16_t)(w->ys - 1);
    wmove(w);
}

// Writes a printable cell at the window cursor.
static void wputcell(WIN *w, wchar_t c) {
    int wrapped = 0;
    if (w->curx >= w->xs) {
        if (w->wrap) {
            w->curx = 0;
            wlinefeed(w);
            wrapped = 1;
        } else {
            // Wrapping was switched off after the last column was written:
            // the character overwrites the last column.
            w->curx = (int16_t)(w->xs - 1);
        }
    }
    _write(c, w->direct ? 1 : 0, w->x1 + w->curx, w->y1 + w->cury, wattr(w), wcolor(w));
    w->curx++;
    if (w->curx >= w->xs && !w->wrap) {
        w->curx = (int16_t)(w->xs - 1);
        if (w->direct) {
            curx = -1; // the terminal cursor is past the column: really move
            wmove(w);
        }
    }
    if (wrapped) wmove(w);
}

void pl_wputc(WIN *w, wchar_t c) {
    switch (c) {
    case 7:
        pl_wbell();
        break;
    case 8:
        if (w->curx > 0) w->curx--;
        wmove(w);
        break;
    case 9:
        // To the next multiple of 8; a column stuck on the last one (no
        // wrapping) ends the filling.
        do {
            int before = w->curx;
            wputcell(w, ' ');
            if (!w->wrap && w->curx == before) break;
        } while (w->curx % 8 != 0);
        break;
    case 10:
        if (w->autocr) w->curx = 0;
        wlinefeed(w);
        break;
    case 13:
        w->curx = 0;
        wmove(w);
        break;
    default:
        wputcell(w, c);
        break;
    }
    if (w->direct && dirflush && !_intern) pl_wflush();
}

void pl_wputs(WIN *w, const char *s) {
    int ointern = _intern;
    _intern = 1;
    while (*s != '\0') {
        wchar_t wc;
        s += one_mbtowc(&wc, s, strnlen(s, 16));
        pl_wputc(w, wc);
    }
    if (dirflush && w->direct) pl_wflush();
    _intern = ointern;
}

int pl_wprintf(WIN *w, const char *fmt, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    pl_wputs(w, buf);
    return 0;
}

// The bell plays a sound through an external player. The player may be
// missing or slow, so it is waited for at most BELL_WAIT_MS (then killed),
// and right after one has run another is not started: a stream of bells
// from the line must not hold up the session.
static constexpr int BELL_WAIT_MS = 1000;
static constexpr int BELL_GAP_MS = 1000;
static struct timespec last_bell = {0, 0};

static long ms_since(const struct timespec &t) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - t.tv_sec) * 1000L + (now.tv_nsec - t.tv_nsec) / 1000000L;
}

static void play_ring() {
    if ((last_bell.tv_sec != 0 || last_bell.tv_nsec != 0) && ms_since(last_bell) < BELL_GAP_MS)
        return;
    pid_t pid = fork();
    if (pid < 0) return;
    if (pid == 0) {
        setpgid(0, 0);
        int fd = open("/dev/null", O_RDWR);
        if (fd >= 0) {
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            if (fd > 2) close(fd);
        }
        execl("/bin/sh", "sh", "-c", "aplay Ring.wav", (char *)nullptr);
        _exit(127);
    }
    setpgid(pid, pid);
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int status;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) break;
        if (ms_since(start) >= BELL_WAIT_MS) {
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        struct timespec nap = {0, 5 * 1000000L};
        nanosleep(&nap, nullptr);
    }
    clock_gettime(CLOCK_MONOTONIC, &last_bell);
}

void pl_wbell() {
    play_ring();
    if (BL != nullptr)
        outstr(BL);
    else if (VB != nullptr)
        outstr(VB);
    else
        outchar(7);
    pl_wflush();
}

// ---- Titles, bars and lines of cells ----

void pl_wtitle(WIN *w, int pos, const char *s) {
    if (w->border == BORDER_NONE) return;
    int n = (int)mbslen(s);
    int x = w->x1;
    if (pos == TITLE_CENTER) x = w->x1 - 1 + (w->xs - n) / 2;
    if (pos == TITLE_RIGHT) x = w->x2 - 1 - n;
    if (x < w->x1) x = w->x1;
    int y = w->y1 - 1;
    int doit = w->direct ? 1 : 0;
    if (x < w->x2) _write('[', doit, x++, y, wattr(w), wcolor(w));
    while (*s != '\0' && x <= w->x2) {
        wchar_t wc;
        s += one_mbtowc(&wc, s, strnlen(s, 16));
        _write(wc, doit, x++, y, wattr(w), wcolor(w));
    }
    if (x <= w->x2) _write(']', doit, x, y, wattr(w), wcolor(w));
    if (w->direct) {
        wmove(w);
        if (dirflush) pl_wflush();
    }
}

void pl_wcurbar(WIN *w, int y, int attr) {
    if (y < 0 || y >= w->ys) return;
    int sy = w->y1 + y;
    int doit = w->direct ? 1 : 0;
    if (useattr && MR != nullptr) {
        for (int x = w->x1; x <= w->x2; x++) {
            ELM e = mapget(x, sy);
            _write((wchar_t)e.value, doit, x, sy, attr, e.color);
        }
    } else {
        ELM e = mapget(w->x1, sy);
        _write((attr & ATTR_REVERSE) ? '>' : ' ', doit, w->x1, sy, attr, e.color);
    }
    if (VI == nullptr || _curstype != CURSOR_HIDDEN) _gotoxy(w->x1, sy);
    if (w->direct) pl_wflush();
}

void pl_wdrawelm(WIN *w, int y, const ELM *cells) {
    if (y < 0 || y >= w->ys) return;
    int doit = w->direct ? 1 : 0;
    for (int i = 0; i < w->xs; i++)
        _write((wchar_t)cells[i].value, doit, w->x1 + i, w->y1 + y, cells[i].attr, cells[i].color);
}

void pl_wdrawelm_var(WIN *w, const ELM *cells, wchar_t *buf) {
    for (int i = 0; i < w->xs; i++)
        buf[i] = (wchar_t)cells[i].value;
}

void pl_wdrawelm_inverse(WIN *w, int y, const ELM *cells) {
    if (y < 0 || y >= w->ys) return;
    int doit = w->direct ? 1 : 0;
    for (int i = 0; i < w->xs; i++) {
        int edge = i == 0 || i == w->xs - 1;
        _write((wchar_t)cells[i].value, doit, w->x1 + i, w->y1 + y, edge ? 0 : ATTR_BOLD,
               edge ? cells[i].color : 7);
    }
}

// ---- Inserting and deleting characters ----

void pl_winschar2(WIN *w, wchar_t c, int move) {
    if (c == 0 || (c < 128 && strchr("\r\n\t\b\a", (int)c) != nullptr) || w->curx >= w->xs - 1) {
        pl_wputc(w, c);
        return;
    }
    int odirect = w->direct;
    int useic = 0;
    if (w->xs == COLS && IC != nullptr) {
        if (w->direct) {
            wmove(w);
            outstr(IC);
        }
        useic = 1;
        if (c == ' ') w->direct = 0; // the inserted blank is on the screen already
    }
    int y = w->y1 + w->cury;
    int ox = w->curx;
    int n = w->xs - ox;
    ELM *save = new (std::nothrow) ELM[n];
    if (save == nullptr) {
        w->direct = (char)odirect;
        return;
    }
    for (int i = 0; i < n; i++)
        save[i] = mapget(w->x1 + ox + i, y);

    pl_wputc(w, c);
    if (!move) w->curx = (int16_t)ox;

    int doit = w->direct && !useic ? 1 : 0;
    for (int i = 0, x = w->x1 + ox + 1; x <= w->x2; i++, x++)
        _write((wchar_t)save[i].value, doit, x, y, save[i].attr, save[i].color);
    delete[] save;

    w->direct = (char)odirect;
    pl_wlocate(w, w->curx, w->cury);
}

void pl_winschar(WIN *w) {
    pl_winschar2(w, ' ', 0);
}

void pl_wdelchar(WIN *w) {
    int y = w->y1 + w->cury;
    int x0 = w->x1 + w->curx;
    if (x0 > w->x2) x0 = w->x2;
    int usedc = 0;
    if (w->direct && w->xs == COLS && DC != nullptr) {
        _gotoxy(x0, y);
        outstr(DC);
        usedc = 1;
    }
    int doit = w->direct && !usedc ? 1 : 0;
    for (int x = x0; x < w->x2; x++) {
        ELM e = mapget(x + 1, y);
        _write((wchar_t)e.value, doit, x, y, e.attr, e.color);
    }
    _write(' ', doit, w->x2, y, wattr(w), wcolor(w));
    pl_wlocate(w, w->curx, w->cury);
}

// ---- Line editor ----

static constexpr int EDIT_MAX = 256; // characters of the private copy
static constexpr wchar_t MASK_CHAR = '*';

// What the field shows for one character of the text.
static wchar_t shown(wchar_t c, int masked) {
    if (masked) return MASK_CHAR;
    if ((c >= 0 && c < 32) || c == 127) return '?'; // never a raw control on the screen
    return c;
}

// Writes exactly len cells of the field from s, spaces from its terminator on.
static void lredraw(WIN *w, int x, int y, const wchar_t *s, int len, int masked) {
    pl_wlocate(w, x, y);
    int ended = 0;
    for (int i = 0; i < len; i++) {
        if (!ended && s[i] == 0) ended = 1;
        wputcell(w, ended ? ' ' : shown(s[i], masked));
    }
}

int pl_wgetwcs(WIN *w, wchar_t *s, int linelen, int maxlen, int masked) {
    int x0 = w->curx, y0 = w->cury;
    if (linelen > w->xs - x0 - 1) linelen = w->xs - x0 - 1;
    if (linelen < 1) linelen = 1;
    int limit = maxlen - 1; // room for the text and its terminator in s
    if (limit > EDIT_MAX) limit = EDIT_MAX;
    if (limit < 0) limit = 0;

    wchar_t buf[EDIT_MAX + 1];
    int len = 0;
    while (len < limit && s[len] != 0) {
        buf[len] = s[len];
        len++;
    }
    buf[len] = 0;

    int odirflush = dirflush;
    dirflush = 0;

    int pos = len, off = 0;
    // Keeps the cursor inside the visible part, moving the field in steps
    // of 4; tells whether the field moved.
    auto scroll = [&]() {
        int ooff = off;
        while (pos > off + linelen - 1)
            off += 4;
        while (pos < off)
            off -= 4;
        if (off < 0) off = 0;
        if (pos > off + linelen - 1) off = pos - linelen + 1; // a field narrower than a step
        return off != ooff;
    };
    auto redraw_from = [&](int i) {
        lredraw(w, x0 + i - off, y0, buf + i, linelen - (i - off), masked);
    };
    // Inserts one character at the cursor unless the text is full.
    auto insert = [&](wchar_t wc, int &dirty) {
        if (len >= limit) return;
        memmove(buf + pos + 1, buf + pos, sizeof(wchar_t) * (size_t)(len - pos + 1));
        buf[pos] = wc;
        len++;
        if (dirty < 0 || pos < dirty) dirty = pos;
        pos++;
    };
    char pend[16]; // bytes of a multibyte character being typed
    int npend = 0;
    // Bytes that did not make a character are taken one by one.
    auto flush_pending = [&](int &dirty) {
        for (int i = 0; i < npend; i++)
            insert((wchar_t)(unsigned char)pend[i], dirty);
        npend = 0;
    };

    scroll();
    redraw_from(off);
    pl_wlocate(w, x0 + pos - off, y0);
    pl_wflush();

    int replace = 1;
    int result = -1;
    for (;;) {
        int c = wxgetch();
        if (c < 0) c = 27; // end of input: give up the edit
        if (replace && c < 256 && c != 8 && c != 10 && c != 13 && c != 27) {
            // The first typed character replaces the suggested text.
            len = pos = off = 0;
            buf[0] = 0;
            redraw_from(0);
        }
        replace = 0;
        int pdirty = -1;
        if (npend > 0 && !(c >= 128 && c <= 255)) flush_pending(pdirty);

        if (c == 10 || c == 13) {
            for (int i = 0; i <= len; i++)
                s[i] = buf[i];
            result = 0;
            break;
        }
        if (c == 27) {
            lredraw(w, x0, y0, s, linelen, masked); // the text as it was
            result = -1;
            break;
        }
        int dirty = pdirty; // first changed character, redrawn to the field's end
        switch (c) {
        case KC_HOME:
            pos = 0;
            break;
        case KC_END:
            pos = len;
            break;
        case KC_LEFT:
            if (pos > 0) pos--;
            break;
        case KC_RIGHT:
            if (pos < len) pos++;
            break;
        case 8:
            if (pos > 0) {
                pos--;
                memmove(buf + pos, buf + pos + 1, sizeof(wchar_t) * (size_t)(len - pos));
                len--;
                dirty = pos;
            }
            break;
        case KC_DEL:
            if (pos < len) {
                memmove(buf + pos, buf + pos + 1, sizeof(wchar_t) * (size_t)(len - pos));
                len--;
                dirty = pos;
            }
            break;
        default:
            if (c >= 128 && c <= 255 && MB_CUR_MAX > 1) {
                // A character of a multibyte locale arrives as several key
                // bytes: collect them into one character.
                pend[npend++] = (char)c;
                mbstate_t ps{};
                wchar_t wc;
                size_t r = mbrtowc(&wc, pend, (size_t)npend, &ps);
                if (r == (size_t)-2 && npend < (int)MB_CUR_MAX && npend < (int)sizeof(pend)) break;
                if (r != (size_t)-1 && r != (size_t)-2) {
                    npend = 0;
                    insert(wc, dirty);
                } else {
                    flush_pending(dirty);
                }
                break;
            }
            if (c >= 32 && c <= 255) insert((wchar_t)c, dirty);
            break;
        }
        if (scroll())
            redraw_from(off);
        else if (dirty >= 0)
            redraw_from(dirty);
        pl_wlocate(w, x0 + pos - off, y0);
        pl_wflush();
    }
    dirflush = odirflush;
    pl_wflush();
    return result;
}

int pl_wgets(WIN *w, char *s, int linelen, int maxlen, int masked) {
    if (maxlen < 1) return -1;
    wchar_t ws[EDIT_MAX + 1];
    int n = 0;
    const char *p = s;
    const char *end = s + strnlen(s, (size_t)maxlen);
    while (p < end && n < EDIT_MAX) {
        size_t avail = (size_t)(end - p);
        p += one_mbtowc(&ws[n++], p, avail < 16 ? avail : 16);
    }
    ws[n] = 0;
    int r = pl_wgetwcs(w, ws, linelen, maxlen, masked);
    if (r < 0) return r;
    size_t used = 0;
    for (int i = 0; ws[i] != 0; i++) {
        char mb[16];
        int k = one_wctomb(mb, ws[i]);
        if (used + (size_t)k + 1 > (size_t)maxlen) break;
        memcpy(s + used, mb, (size_t)k);
        used += (size_t)k;
    }
    s[used] = '\0';
    return 0;
}

// ---- Pop-up menu ----

int pl_wselect(int x, int y, const char *const *choices, void (*const *funlist)(),
               const char *title, int attr, int fg, int bg) {
    int n = 0, wid = 0;
    for (; choices[n] != nullptr; n++) {
        int l = (int)mbslen(_(choices[n]));
        if (l > wid) wid = l;
    }
    if (n == 0) return 0;
    if (title != nullptr && (int)mbslen(title) + 2 > wid) wid = (int)mbslen(title) + 2;

    WIN *w = pl_wopen(x, y, x + wid + 2, y + n - 1, BORDER_DOUBLE, attr, fg, bg, 0, 0, 0);
    if (w == nullptr) return -1;
    pl_wcursor(w, CURSOR_HIDDEN);
    if (title != nullptr) pl_wtitle(w, TITLE_CENTER, title);
    for (int i = 0; i < n; i++) {
        pl_wlocate(w, 0, i);
        pl_wputs(w, " ");
        pl_wputs(w, _(choices[i]));
    }
    int battr = attr ^ ATTR_REVERSE;
    int cur = 0;
    pl_wcurbar(w, cur, battr);
    pl_wredraw(w, 1);

    for (;;) {
        int c = wxgetch();
        int nw = cur;
        switch (c) {
        case -1: // end of input: nothing more can be chosen
        case 27:
        case ' ':
            pl_wclose(w, 1);
            return 0;
        case KC_UP:
        case 'k':
            nw = cur == 0 ? n - 1 : cur - 1;
            break;
        case KC_DOWN:
        case 'j':
            nw = cur == n - 1 ? 0 : cur + 1;
            break;
        case KC_HOME:
            nw = 0;
            break;
        case KC_END:
            nw = n - 1;
            break;
        case 10:
        case 13:
            if (funlist != nullptr && funlist[cur] != nullptr) {
                funlist[cur]();
                pl_wcursor(w, CURSOR_HIDDEN);
                continue;
            }
            pl_wclose(w, 1);
            return cur + 1;
        default:
            break;
        }
        if (nw != cur) {
            pl_wcurbar(w, cur, attr);
            pl_wcurbar(w, nw, battr);
            cur = nw;
        }
    }
}
