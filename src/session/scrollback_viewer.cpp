// The scroll-back viewer: paging and searching the history of the terminal
// window, and citing lines of it back to the line.
#include "base/messages.h"
#include "base/base.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "emulator/emulator.h"
#include "session/session.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>

// ---- Scroll-back viewer ----

#include <algorithm>
#include <climits>
#include <cwctype>
#include <vector>
//
// The viewer pages through the terminal window's history ring and the screen
// as it was when the viewer opened (the cells the viewer window saved under
// itself), searches it and cites lines of it to the line. Lines are numbered
// from 0: first the history, oldest first, then the saved screen rows, then an
// endless supply of out-of-range lines marked with "~".

static constexpr int SEARCH_MAX = 30; // characters of the search text
static constexpr int SEARCH_MIN = 2;  // a shorter text is no search
static constexpr int HELP_CUT_MAX = 126;
// The edit field of the search prompt starts this far after the prompt text.
static constexpr int SEARCH_FIELD_GAP = 6;
// The fewest cells an out-of-range line has.
static constexpr size_t OUT_OF_RANGE_CELLS = 256;
// Capitals are compared over at most this many characters.
static constexpr int UPCASE_MAX = 256;

// The search text lives for the whole run: the next viewer offers it again.
static wchar_t look_for[SEARCH_MAX + 1];

// Set while any row of the viewer shows highlighted cells; a viewer that
// still shows the current screen may only skip restoring it when nothing
// on it is highlighted.
static int hist_highlighted = 0;

// The history size of the terminal window (0 without a ring).
static int hist_size() {
    return (us != nullptr && us->hist != nullptr && us->histlines > 0) ? us->histlines : 0;
}

// True when nothing has scrolled into the history yet. The write position
// alone cannot tell a fresh ring from one that has just wrapped round to
// its start, so a ring at position 0 also has to be blank.
static int hist_empty() {
    if (hist_size() == 0) return 1;
    return us->histline == 0 && pl_whistblank(us);
}

const ELM *pl_getline(WIN *w, int no) {
    // Blanks with a "~" in the first column, built once (and again only if
    // the window has become wider than the line built before).
    static std::vector<ELM> outofrange;
    // The history line asked for last, unpacked.
    static std::vector<ELM> unpacked;
    int h = hist_size();
    if (no >= 0 && no < h) {
        int i = us->histline + no;
        if (i >= h) i -= h;
        size_t width = (size_t)std::max(w->xs, us->xs);
        unpacked.resize(width);
        pl_whistline(us, i, unpacked.data());
        // A viewer wider than the terminal window sees its blanks past it.
        std::fill(unpacked.begin() + us->xs, unpacked.end(), ELM{' ', us->attr, us->color});
        return unpacked.data();
    }
    no -= h;
    if (no >= 0 && no < w->ys && w->map != nullptr) return w->map + (size_t)no * (size_t)w->xs;
    size_t width =
        std::max(OUT_OF_RANGE_CELLS, (size_t)std::max(w->xs, us != nullptr ? us->xs : 0));
    if (outofrange.size() < width) {
        int attr = us != nullptr ? us->attr : 0;
        cell_color color = us != nullptr ? us->color : PLAIN_COLOR;
        outofrange.assign(width, ELM{' ', attr, color});
        outofrange[0].value = '~';
    }
    return outofrange.data();
}

// The text of a line for searching and citing: one character per column,
// trailing blanks included. The buffer is reused from call to call.
static const wchar_t *line_text(WIN *w, int no) {
    static std::vector<wchar_t> buf;
    const ELM *cells = pl_getline(w, no);
    buf.resize((size_t)w->xs + 1);
    for (int i = 0; i < w->xs; i++) {
        wchar_t c = (wchar_t)cells[i].value;
        buf[i] = c == 0 ? L' ' : c; // a cell never ends the text early
    }
    buf[w->xs] = 0;
    return buf.data();
}

// Capitals of at most UPCASE_MAX characters of s into out (one place more).
static void upcase(wchar_t *out, const wchar_t *s) {
    int i = 0;
    for (; i < UPCASE_MAX && s[i] != 0; i++)
        out[i] = (wchar_t)towupper((wint_t)s[i]);
    out[i] = 0;
}

const wchar_t *StrStr(const wchar_t *str1, const wchar_t *str2, int case_matters) {
    if (case_matters) return wcsstr(str1, str2);
    wchar_t a[UPCASE_MAX + 1], b[UPCASE_MAX + 1];
    upcase(a, str1);
    upcase(b, str2);
    const wchar_t *p = wcsstr(a, b);
    return p == nullptr ? nullptr : str1 + (p - a);
}

// Does line no contain look? Out-of-range lines never do.
static int line_matches(WIN *w, int no, const wchar_t *look, int case_matters) {
    if (no < 0 || no >= hist_size() + w->ys) return 0;
    return StrStr(line_text(w, no), look, case_matters) != nullptr;
}

static int search_set(const wchar_t *look) {
    return wcslen(look) >= SEARCH_MIN;
}

static void draw_row(WIN *w, int row, int no, int inverse) {
    const ELM *cells = pl_getline(w, no);
    if (inverse) {
        pl_wdrawelm_inverse(w, row, cells);
        hist_highlighted = 1;
    } else {
        pl_wdrawelm(w, row, cells);
    }
}

// Draws all rows from line y into the map, then shows the window when r is
// set.
static void draw_rows(WIN *w, int y, int r, const wchar_t *look, int case_matters) {
    int odirect = w->direct;
    w->direct = 0;
    hist_highlighted = 0; // every row is drawn again
    for (int row = 0; row < w->ys; row++)
        draw_row(w, row, y + row, look != nullptr && line_matches(w, y + row, look, case_matters));
    if (r)
        pl_wredraw(w, 1);
    else
        w->direct = (char)odirect;
}

void drawhist(WIN *w, int y, int r) {
    draw_rows(w, y, r, nullptr, 0);
}

void drawhist_look(WIN *w, int y, int r, const wchar_t *look, int case_matters) {
    draw_rows(w, y, r, look, case_matters);
}

void drawcite(WIN *w, int row, int y, int start, int end) {
    int no = y + row;
    draw_row(w, row, no, start >= 0 && start <= no && no <= end);
}

int find_next(WIN *w, WIN * /*w_hist*/, int from, const wchar_t *look, int case_matters) {
    int newest = hist_size() + w->ys - 1;
    if (from > newest) from = newest;
    for (int n = from; n >= 0; n--)
        if (line_matches(w, n, look, case_matters)) return n;
    // Past the oldest line the search goes on once from the newest one, down
    // to where it started.
    for (int n = newest; n > from; n--) {
        if (!line_matches(w, n, look, case_matters)) continue;
        werror("%s", _("Search wrapped around: continuing at the newest line"));
        return n;
    }
    return -1;
}

// The viewer's help line: the text, cut to the width when asked to and the
// line is not wider than the longest text kept for it.
static void help_text(WIN *h, const char *text, int cut) {
    pl_wlocate(h, 0, 0);
    if (!cut || h->xs > HELP_CUT_MAX) {
        pl_wputs(h, text);
    } else {
        int col = 0;
        while (*text != '\0' && col < h->xs) {
            wchar_t wc;
            text += one_mbtowc(&wc, text, strnlen(text, 16));
            pl_wputc(h, wc);
            col++;
        }
    }
    pl_wflush();
}

static const char *browse_help() {
    return _("HISTORY: U=Up D=Down F=PgDn B=PgUp s=Srch S=CaseLess N=Next C=Cite ESC=Exit ");
}
static const char *cite_start_help() {
    return _("  CITATION: ENTER=select start line ESC=exit                               ");
}
static const char *cite_end_help() {
    return _("  CITATION: ENTER=select end line ESC=exit                                 ");
}

// No permanent status window: none at all, or only the temporary one of a
// command.
static int no_status_window() {
    return st == nullptr || term_toggles.tempst;
}

void searchhist(WIN *w_hist, wchar_t *str) {
    int y = no_status_window() ? w_hist->y2 : w_hist->y2 + 1;
    WIN *p = pl_wopen(w_hist->x1, y, w_hist->x2, y, BORDER_NONE, term_toggles.st_attr, conf.sfcolor,
                      conf.sbcolor, 1, 0, 1);
    if (p == nullptr) return;
    p->doscroll = 0;
    p->wrap = 0;
    const char *prompt = _("SEARCH FOR (ESC=Exit)");
    pl_wprintf(p, "%s(%d):", prompt, SEARCH_MAX);
    pl_wlocate(p, (int)mbslen(prompt) + SEARCH_FIELD_GAP, 0);
    pl_wflush();
    pl_wgetwcs(p, str, SEARCH_MAX, SEARCH_MAX + 1);
    pl_wredraw(w_hist, 1);
    pl_wclose(p, 1);
    pl_wflush();
}

// Everything one run of the viewer keeps.
struct viewer {
    WIN *w = nullptr;           // the viewer window
    WIN *h = nullptr;           // its help line
    int y = 0;                  // line shown in the top row
    int cite = 0;               // citation mode
    int row = 0;                // cursor row in citation mode
    int start = -1;             // first cited line, -1 until marked
    int end = -1;               // last cited line
    int case_matters = 0;       // the last search regarded letter case
    int hit = -1;               // the line of the last match, -1 none
    int hit_y = -1;             // the view's top line when it was shown
    const char *help = nullptr; // the text on the help line
};

static void set_help(viewer &v, const char *text, int cut) {
    v.help = text;
    help_text(v.h, text, cut);
}

// The end of a marked range follows every movement.
static void follow(viewer &v) {
    if (v.start >= 0) v.end = v.y + v.row;
}

// Is line no, drawn in a scrolled-in row, highlighted?
static int scrolled_inverse(const viewer &v, int no) {
    if (v.cite) return v.start >= 0 && v.start <= v.y + v.row && v.y + v.row <= v.end;
    return search_set(look_for) && line_matches(v.w, no, look_for, v.case_matters);
}

static void place_cursor(viewer &v) {
    if (v.cite) pl_wlocate(v.w, 0, v.row);
}

static void scroll_up(viewer &v) {
    if (v.cite && v.row > 0) {
        int old = v.row--;
        follow(v);
        drawcite(v.w, old, v.y, v.start, v.end);
        drawcite(v.w, v.row, v.y, v.start, v.end);
        place_cursor(v);
        return;
    }
    if (v.y <= 0) return;
    v.y--;
    follow(v);
    pl_wscroll(v.w, SCROLL_DOWN);
    draw_row(v.w, 0, v.y, scrolled_inverse(v, v.y));
    place_cursor(v);
}

static void scroll_down(viewer &v) {
    int last = v.w->ys - 1;
    if (v.cite && v.row < last) {
        int old = v.row++;
        follow(v);
        drawcite(v.w, old, v.y, v.start, v.end);
        drawcite(v.w, v.row, v.y, v.start, v.end);
        place_cursor(v);
        return;
    }
    if (v.y >= hist_size()) return;
    v.y++;
    follow(v);
    pl_wscroll(v.w, SCROLL_UP);
    draw_row(v.w, last, v.y + last, scrolled_inverse(v, v.y + last));
    place_cursor(v);
}

static void repage(viewer &v) {
    follow(v);
    if (search_set(look_for) && !hist_empty())
        drawhist_look(v.w, v.y, 1, look_for, v.case_matters);
    else
        drawhist(v.w, v.y, 1);
    place_cursor(v);
}

static void page_up(viewer &v) {
    if (v.y <= 0) return;
    v.y = std::max(v.y - v.w->ys, 0);
    repage(v);
}

static void page_down(viewer &v) {
    int h = hist_size();
    if (v.y >= h) return;
    v.y = std::min(v.y + v.w->ys, h);
    repage(v);
}

// The checks every search key makes first; 0 when there is something to
// search.
static int history_checks() {
    if (hist_size() == 0) {
        pl_wbell();
        werror("%s", _("History buffer Disabled!"));
        return -1;
    }
    if (hist_empty()) {
        pl_wbell();
        werror("%s", _("History buffer empty!"));
        return -1;
    }
    return 0;
}

// Where the next search starts: above the last match while the view still
// shows it where the search put it; otherwise at the view's bottom row, so
// that a search from the current screen goes through it and then through
// the history.
static int search_start(const viewer &v) {
    if (v.hit >= 0 && v.y == v.hit_y) return v.hit - 1;
    return v.y + v.w->ys - 1;
}

// Finds the nearest match toward older lines. It becomes the top line,
// unless it is on the screen as it was when the viewer opened: then that
// screen is shown, with nothing beyond it.
static void next_match(viewer &v) {
    int n = find_next(v.w, us, search_start(v), look_for, v.case_matters);
    if (n < 0) {
        pl_wbell();
        werror("%s", _("Search text not found!"));
        return;
    }
    v.y = std::min(n, hist_size());
    v.hit = n;
    v.hit_y = v.y;
    drawhist_look(v.w, v.y, 1, look_for, v.case_matters);
}

static void search(viewer &v, int case_matters) {
    if (history_checks() < 0 || v.cite) return;
    v.case_matters = case_matters;
    searchhist(v.w, look_for);
    set_help(v, v.help, 1);
    if (!search_set(look_for)) {
        pl_wbell();
        return;
    }
    next_match(v);
}

// Sends lines start..end to the line as a quotation, as if typed.
static void cite_lines(viewer &v) {
    char mb[MB_LEN_MAX + 1];
    for (int no = v.start; no <= v.end; no++) {
        const wchar_t *text = line_text(v.w, no);
        int len = (int)wcslen(text);
        while (len > 0 && (unsigned long)text[len - 1] <= 32)
            len--;
        vt_send('>');
        vt_send(' ');
        for (int i = 0; i < len; i++) {
            int n = one_wctomb(mb, text[i]);
            for (int k = 0; k < n; k++)
                vt_send((unsigned char)mb[k]);
        }
        vt_send('\r');
    }
}

static void leave_viewer(viewer &v) {
    // A viewer still showing the current screen could leave it as it is,
    // but not with highlighted rows on it.
    int restore = v.y != hist_size() || hist_highlighted;
    pl_wclose(v.h, 1);
    pl_wclose(v.w, restore);
    ret_csr();
    pl_wredraw(us, 1);
}

// Opens the viewer window over the terminal window and its help line
// below it, showing the current screen; false when they cannot be opened.
static bool open_viewer(viewer &v) {
    int last = us->y2;
    if (no_status_window()) last--;
    if (last < us->y1) last = us->y1;
    v.w = pl_wopen(us->x1, us->y1, us->x2, last, BORDER_NONE, us->attr, (int)color_fg(us->color),
                   (int)color_bg(us->color), 0, 0, 0);
    if (v.w == nullptr) return false;
    pl_wcursor(v.w, CURSOR_HIDDEN);
    v.h = pl_wopen(us->x1, last + 1, us->x2, last + 1, BORDER_NONE, term_toggles.st_attr,
                   conf.sfcolor, conf.sbcolor, 0, 0, 1);
    if (v.h == nullptr) {
        pl_wclose(v.w, 1);
        return false;
    }
    v.h->doscroll = 0;
    v.h->wrap = 0;
    v.help = browse_help();
    help_text(v.h, v.help, 1);
    pl_wredraw(v.h, 1);
    pl_wflush();

    v.y = hist_size();
    hist_highlighted = 0;
    drawhist(v.w, v.y, 1);
    return true;
}

static void next_key(viewer &v) {
    if (v.cite) return;
    if (!search_set(look_for)) {
        pl_wbell();
        werror("%s", _("No previous search!\n  Please 's' or 'S' first!"));
        return;
    }
    next_match(v);
}

// C enters citation mode, or leaves it.
static void citation_key(viewer &v) {
    if (v.cite) {
        v.cite = 0;
        set_help(v, browse_help(), 1);
    } else {
        v.cite = 1;
        v.row = 0;
        v.start = v.end = -1;
        set_help(v, cite_start_help(), 1);
    }
}

// Enter in citation mode marks the first line, then sends the marked ones
// and closes the viewer. True when the viewer has closed.
static bool mark_key(viewer &v) {
    if (!v.cite) return false;
    if (v.start < 0) {
        v.start = v.end = v.y + v.row;
        set_help(v, cite_end_help(), 1);
        drawcite(v.w, v.row, v.y, v.start, v.end);
        place_cursor(v);
        pl_wflush();
        return false;
    }
    if (v.end < v.start) return false;
    drawhist(v.w, v.y, 1);
    cite_lines(v);
    leave_viewer(v);
    return true;
}

// Escape steps back: out of a marked range, out of citation mode, out of
// the viewer. True when the viewer has closed.
static bool escape_key(viewer &v) {
    if (!v.cite) {
        leave_viewer(v);
        return true;
    }
    if (v.start >= 0) {
        v.start = v.end = -1;
        drawhist(v.w, v.y, 1);
        set_help(v, cite_start_help(), 0);
    } else {
        v.cite = 0;
        drawhist(v.w, v.y, 1);
        set_help(v, browse_help(), 1);
    }
    place_cursor(v);
    return false;
}

// Carries out one key; true when the viewer has closed.
static bool viewer_key(viewer &v, int c) {
    switch (c) {
    case 'U':
    case 'u':
    case KC_UP:
        scroll_up(v);
        break;
    case 'D':
    case 'd':
    case KC_DOWN:
        scroll_down(v);
        break;
    case 'B':
    case 'b':
    case KC_PGUP:
        page_up(v);
        break;
    case 'F':
    case 'f':
    case ' ':
    case KC_PGDN:
        page_down(v);
        break;
    case 's':
    case '/':
        search(v, 1);
        break;
    case 'S':
    case '\\':
        search(v, 0);
        break;
    case 'N':
    case 'n':
        next_key(v);
        break;
    case 'C':
    case 'c':
        citation_key(v);
        break;
    case '\r':
    case '\n':
        return mark_key(v);
    case KEY_ESCAPE:
        return escape_key(v);
    default:
        break;
    }
    return false;
}

void scrollback() {
    if (us == nullptr) return;
    viewer v;
    if (!open_viewer(v)) return;
    for (;;) {
        int c = wxgetch();
        if (c < 0) break; // end of input: nothing more can be asked for
        if (viewer_key(v, c)) return;
        pl_wflush();
    }
    leave_viewer(v);
}
