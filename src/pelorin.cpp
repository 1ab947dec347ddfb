// Start-up, the command line, the command dispatcher, the line options and the
// ways out of the program.
#include "pelorin.h"
#include "port.h"
#include "vt100.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <strings.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// build_args puts this name in args[0] instead of argv[0], so getopt_long's own error messages
// begin with it however the program was started.
[[maybe_unused]] static const char *PROGNAME = "pelorin";
[[maybe_unused]] static const char *VERSION = PELORIN_VERSION;

#ifndef PELORIN_BUILD_DATE
// A build may define the date and time itself. Otherwise they are those of compiling this one
// source file, not of linking the program.
#define PELORIN_BUILD_DATE __DATE__
#endif
#ifndef PELORIN_BUILD_TIME
#define PELORIN_BUILD_TIME __TIME__
#endif

// Copy at most size - 1 bytes and always terminate.
[[maybe_unused]] static void copy_text(char *dst, size_t size, const char *src) {
    // A null src gives an empty string, and a text that is too long is cut without any report to
    // the caller.
    snprintf(dst, size, "%s", src ? src : "");
}

// ---- Line options ----

void set_local_echo(int val) {
    // The fifth place of vt_set carries the local echo. The setters below use the first place for
    // the added linefeed, the ninth for the added carriage return and the eighth for the
    // timestamp, with -1 in the places a call has nothing to say about.
    vt_set(-1, -1, -1, -1, val, -1, -1, -1, -1);
}
void set_addlf(int val) {
    vt_set(val, -1, -1, -1, -1, -1, -1, -1, -1);
}
void set_addcr(int val) {
    vt_set(-1, -1, -1, -1, -1, -1, -1, -1, val);
}
void set_line_timestamp(int val) {
    vt_set(-1, -1, -1, -1, -1, -1, -1, val, -1);
}

// Turns 0 into 1 and 1 into 0. Another value, say 5, becomes 0, so a flag that holds something odd
// is switched off first.
static int toggled(int v) {
    return (v == 0 || v == 1) ? 1 - v : 0;
}

// The global changes before the emulator is told, because dispatch reads the global afterwards to
// choose between the ON and OFF message.
void toggle_local_echo() {
    local_echo = toggled(local_echo);
    set_local_echo(local_echo);
}

void toggle_addlf() {
    addlf = toggled(addlf);
    set_addlf(addlf);
}

void toggle_addcr() {
    addcr = toggled(addcr);
    set_addcr(addcr);
}

// ---- Applying the configured line parameters ----

void port_init() {
    // The P_ settings are texts, so the two flow control flags are taken from their first letter:
    // a capital Y switches one on, anything else, an empty text included, leaves it off.
    m_setparms(portfd, P_BAUDRATE, P_PARITY, P_BITS, P_STOPBITS, P_RTSCTS[0] == 'Y',
               P_XONXOFF[0] == 'Y');
}

// ---- Ways out ----

// Runs the user's "callin" command, if any, and waits for it.
static void run_callin() {
    if (P_CALLIN[0] != '\0') fastsystem(P_CALLIN, nullptr, nullptr, nullptr);
}

// Ends the program from an error or a signal and does not return. The windows are closed first, so
// that the output of the callin command and the message land on the ordinary screen.
void leave(const char *message) {
    if (screen_initialised) pl_wclose(stdwin, 1);
    if (portfd > 0) {
        // The saved state can only be put back while the descriptor is still open, so this comes
        // before the close.
        m_restorestate(portfd);
        close(portfd);
    }
    // The lock file goes after the descriptor, so that a program waiting for the lock does not
    // find the port still open here. The callin command then runs with both released.
    lockfile_remove();
    run_callin();
    fputs(message, stderr);
    exit(1);
}

void hangsig(int sig) {
    if (screen_initialised) werror(_("Killed by signal %d !\n"), sig);
    if (capfp != nullptr) fclose(capfp);
    capfp = nullptr;
    // Hanging up and resetting the modem need the open port, so they come before leave, which
    // closes it. The capture file is closed by then and its pointer cleared.
    hangup();
    modemreset();
    leave("\n");
}

// Suspends the program, either as the handler of SIGTSTP or called with 0 by the J command. The
// screen is handed back, the process stops itself with the default action, and what follows the
// kill runs once it is continued.
void shjump(int /*sig*/) {
    sigset_t ss, oldss;
    pl_wleave();
    signal(SIGTSTP, SIG_DFL);
    // While a handler runs, its own signal is blocked. Without unblocking it here, the SIGTSTP
    // sent below would stay pending and the process would not stop at that point.
    sigemptyset(&ss);
    sigaddset(&ss, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &ss, &oldss);
    fputs(_("Suspended. Type \"fg\" to resume.\n"), stdout);
    // The notice has to be out of the stdio buffer before the process stops, or the user would see
    // it only after resuming.
    fflush(stdout);
    kill(getpid(), SIGTSTP);
    sigprocmask(SIG_SETMASK, &oldss, nullptr);
    // The default action was needed just for the stop. Putting the handler back makes the next
    // suspend pass through here again and restore the screen properly.
    signal(SIGTSTP, shjump);
    pl_wreturn();
    if (use_status) show_status();
}

void change_size(int /*sig*/) {
    // The handler just raises a flag and installs itself again. The resizing is left to code that
    // looks at the flag outside the handler.
    size_changed = 1;
    signal(SIGWINCH, change_size);
}

void do_hang(int askit) {
    // ask returns the number of the chosen button, and 0, the first, counts as yes throughout this
    // code. The X command passes askit as 0 because it has already put its own question.
    if (askit && ask(_("Hang-up line?"), yes_no_buttons) != 0) return;
    hangup();
}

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
static constexpr int HELP_CUT_MAX = 126;

// The search text lives for the whole run: the next viewer offers it again.
static wchar_t look_for[SEARCH_MAX + 1];

// Set while any row of the viewer shows highlighted cells; a viewer that
// still shows the current screen may only skip restoring it when nothing
// on it is highlighted.
static int hist_highlighted = 0;

// The history size of the terminal window (0 without a ring).
static int hist_size() {
    // With 0 as the answer, line numbers start directly at the saved screen rows, so the viewer
    // also works without a history.
    return (us != nullptr && us->histbuf != nullptr && us->histlines > 0) ? us->histlines : 0;
}

// True when nothing has scrolled into the history yet. The write position
// alone cannot tell a fresh ring from one that has just wrapped round to
// its start, so a ring at position 0 also has to be blank.
static int hist_empty() {
    int h = hist_size();
    if (h == 0) return 1;
    if (us->histline != 0) return 0;
    // The scan is reached just when the write position is 0, and it stops at the first cell that
    // is not a blank. A blank ring of 1000 lines by 80 columns costs 80000 comparisons.
    size_t n = (size_t)h * (size_t)us->xs;
    for (size_t i = 0; i < n; i++)
        if (us->histbuf[i].value != ' ') return 0;
    return 1;
}

// Turns a line number into a pointer to its cells, which stay the property of the ring, the window
// or the static filler line. Callers read them and do not free them. A pointer to the filler does
// not survive a call that has to widen it, because the vector may move.
ELM *pl_getline(WIN *w, int no) {
    // Blanks with a "~" in the first column, built once (and again only if
    // the window has become wider than the line built before).
    static std::vector<ELM> outofrange;
    int h = hist_size();
    if (no >= 0 && no < h) {
        int i = us->histline + no;
        if (i >= h) i -= h;
        return us->histbuf + (size_t)i * (size_t)us->xs;
    }
    no -= h;
    if (no >= 0 && no < w->ys && w->map != nullptr) return w->map + (size_t)no * (size_t)w->xs;
    // The filler must cover the wider of the two windows, since callers read as many cells as
    // their window has columns.
    size_t width = std::max<size_t>(256, (size_t)std::max(w->xs, us != nullptr ? us->xs : 0));
    if (outofrange.size() < width) {
        unsigned char attr = us != nullptr ? (unsigned char)us->attr : 0;
        unsigned char color = us != nullptr ? (unsigned char)us->color : 0;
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
        // An empty cell becomes a blank, because a zero would cut off the rest of the line for the
        // search and for cite_lines.
        buf[i] = c == 0 ? L' ' : c; // a cell never ends the text early
    }
    buf[w->xs] = 0;
    return buf.data();
}

// Capitals of at most 256 characters of s into out (257 places).
static void upcase(wchar_t *out, const wchar_t *s) {
    int i = 0;
    for (; i < 256 && s[i] != 0; i++)
        out[i] = (wchar_t)towupper((wint_t)s[i]);
    // After 256 characters i is 256, the last of the 257 places, so the terminator still fits.
    out[i] = 0;
}

// Finds str2 in str1 and returns a pointer into str1, or null. Without regard to case, it compares
// capital copies of the first 256 characters of each. Capitals replace characters one for one, so
// the offset in the copy holds in the original: "root" in "Login: Root" is found at offset 7, and
// str1 + 7 is returned.
const wchar_t *StrStr(const wchar_t *str1, const wchar_t *str2, int case_matters) {
    if (case_matters) return wcsstr(str1, str2);
    wchar_t a[257], b[257];
    upcase(a, str1);
    upcase(b, str2);
    const wchar_t *p = wcsstr(a, b);
    return p == nullptr ? nullptr : str1 + (p - a);
}

// Does line no contain look? Out-of-range lines never do.
static int line_matches(WIN *w, int no, const wchar_t *look, int case_matters) {
    // The valid lines run from 0 to hist_size() + ys - 1. The test keeps a search for text such as
    // "~ " from matching the filler lines.
    if (no < 0 || no >= hist_size() + w->ys) return 0;
    return StrStr(line_text(w, no), look, case_matters) != nullptr;
}

// A search text needs at least two characters. A shorter one counts as none: it starts no search
// and highlights nothing.
static int search_set(const wchar_t *look) {
    return wcslen(look) >= 2;
}

// Drawing an inverse row raises hist_highlighted, but drawing a plain one does not lower it, since
// other rows may still be inverse. Only a full redraw clears it. A flag left up too long costs
// just an unneeded restore when the viewer closes.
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

// The null search text makes the rows plain, so this is also how the viewer wipes the marks of a
// citation.
void drawhist(WIN *w, int y, int r) {
    draw_rows(w, y, r, nullptr, 0);
}

void drawhist_look(WIN *w, int y, int r, const wchar_t *look, int case_matters) {
    draw_rows(w, y, r, look, case_matters);
}

// Draws one row, inverse when its line lies in the cited range. With y 100, row 5, start 103 and
// end 105 the line is 105 and is shown inverse. A start of -1, or an end before the start, leaves
// it plain.
void drawcite(WIN *w, int row, int y, int start, int end) {
    int no = y + row;
    draw_row(w, row, no, start >= 0 && start <= no && no <= end);
}

int find_next(WIN *w, WIN * /*w_hist*/, int hit_line, const wchar_t *look, int case_matters) {
    int last = hist_size() + w->ys;
    int n = hit_line + 1;
    if (n >= last) {
        werror("%s", _("Search Wrapping Around to Start!"));
        n = 0;
    }
    if (n < 0) n = 0;
    for (; n < last; n++)
        if (line_matches(w, n, look, case_matters)) return n;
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
        // Characters are counted as columns, and text moves on by the bytes each one took, so a
        // translated text is not cut in the middle of a multibyte character. At most 16 bytes are
        // offered to each conversion.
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
// The trailing blanks matter: help_text writes over the line without clearing it, so they wipe out
// the rest of the longer browse text. A translation needs them as well.
static const char *cite_start_help() {
    return _("  CITATION: ENTER=select start line ESC=exit                               ");
}
static const char *cite_end_help() {
    return _("  CITATION: ENTER=select end line ESC=exit                                 ");
}

// No permanent status window: none at all, or only the temporary one of a
// command.
static int no_status_window() {
    return st == nullptr || tempst;
}

// Asks for the search text in a one-line window. Without a permanent status window it covers the
// viewer's bottom row, otherwise the row below, where the help line is. That is why the viewer is
// redrawn here and the help line again by search.
void searchhist(WIN *w_hist, wchar_t *str) {
    int y = no_status_window() ? w_hist->y2 : w_hist->y2 + 1;
    WIN *p =
        pl_wopen(w_hist->x1, y, w_hist->x2, y, BORDER_NONE, st_attr, sfcolor, sbcolor, 1, 0, 1);
    if (p == nullptr) return;
    p->doscroll = 0;
    p->wrap = 0;
    const char *prompt = _("SEARCH FOR (ESC=Exit)");
    pl_wprintf(p, "%s(%d):", prompt, SEARCH_MAX);
    // The added "(30):" takes five columns, and the sixth leaves a blank before the input. For the
    // untranslated prompt of 21 characters the cursor goes to column 27. The 6 holds as long as
    // SEARCH_MAX has two digits.
    pl_wlocate(p, (int)mbslen(prompt) + 6, 0);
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
    // Scrolling and paging keep this between 0 and hist_size(), where the saved screen fills the
    // window. A search hit may put it further down.
    int y = 0;                  // line shown in the top row
    int cite = 0;               // citation mode
    int row = 0;                // cursor row in citation mode
    int start = -1;             // first cited line, -1 until marked
    int end = -1;               // last cited line
    int case_matters = 0;       // the last search regarded letter case
    const char *help = nullptr; // the text on the help line
};

// The text is remembered because the search prompt can cover the help line, and search then has to
// write the same text again.
static void set_help(viewer &v, const char *text, int cut) {
    v.help = text;
    help_text(v.h, text, cut);
}

// The end of a marked range follows every movement.
static void follow(viewer &v) {
    // Until a start is marked there is nothing to extend. Afterwards the end is the cursor's line,
    // even above the start: with start 103 and the cursor on 101 the range is empty, no row is
    // inverse and ENTER does nothing.
    if (v.start >= 0) v.end = v.y + v.row;
}

// Is line no, drawn in a scrolled-in row, highlighted?
static int scrolled_inverse(const viewer &v, int no) {
    // In citation mode the view scrolls by one line only when the cursor is on the edge row, so
    // the cursor's line y + row is the same line as no.
    if (v.cite) return v.start >= 0 && v.start <= v.y + v.row && v.y + v.row <= v.end;
    // A text left from an earlier viewer highlights scrolled-in rows too, compared without regard
    // to case until this viewer has made a search of its own.
    return search_set(look_for) && line_matches(v.w, no, look_for, v.case_matters);
}

static void place_cursor(viewer &v) {
    if (v.cite) pl_wlocate(v.w, 0, v.row);
}

// In citation mode the cursor moves first, and the view scrolls only once it is on the top row.
// The range is updated before drawing, because drawcite needs the new end.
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
    // The window moves its contents down by one row, so just the top row, now showing the new line
    // y, has to be drawn.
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
    // At hist_size() the rows show exactly the saved screen, the lowest place reached by
    // scrolling. A view that a search has put further down does not move either.
    if (v.y >= hist_size()) return;
    v.y++;
    follow(v);
    pl_wscroll(v.w, SCROLL_UP);
    draw_row(v.w, last, v.y + last, scrolled_inverse(v, v.y + last));
    place_cursor(v);
}

// Redraws the whole window after a page movement, with the lines that contain the search text
// highlighted if there is one and the history is not empty.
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
    // This also covers a view that a search put below hist_size(). Without the test, the minimum
    // below would move such a view up instead of down.
    if (v.y >= h) return;
    v.y = std::min(v.y + v.w->ys, h);
    repage(v);
}

// The checks every search key makes first; 0 when there is something to
// search.
static int history_checks() {
    // The size is tested first because hist_empty also answers yes when there is no ring, and the
    // user would be told the wrong reason.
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

static void next_match(viewer &v) {
    // A hit is put in the top row, so searching on from the line after v.y finds the next one each
    // time. Without a hit the view stays where it is.
    int n = find_next(v.w, us, v.y, look_for, v.case_matters);
    if (n < 0) {
        pl_wbell();
        return;
    }
    drawhist_look(v.w, n, 1, look_for, v.case_matters);
    v.y = n;
}

static void search(viewer &v, int case_matters) {
    if (history_checks() < 0 || v.cite) return;
    // Remembered in the viewer so that N, the paging and the scrolled-in rows compare in the same
    // way as this search.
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
        // Trailing blanks and control characters are dropped: "abc" on an 80-column row goes out
        // as "> abc" and a carriage return, and a blank row as "> " and the return.
        while (len > 0 && (unsigned long)text[len - 1] <= 32)
            len--;
        vt_send('>');
        vt_send(' ');
        for (int i = 0; i < len; i++) {
            // The cells hold wide characters, while vt_send takes single bytes, so each character
            // goes out as the n bytes of its multibyte form.
            int n = one_wctomb(mb, text[i]);
            for (int k = 0; k < n; k++)
                vt_send((unsigned char)mb[k]);
        }
        vt_send('\r');
    }
}

// Closes both windows and redraws the terminal window. The pointers in v are dead afterwards, so
// the viewer returns right after calling this.
static void leave_viewer(viewer &v) {
    // A viewer still showing the current screen could leave it as it is,
    // but not with highlighted rows on it.
    int restore = v.y != hist_size() || hist_highlighted;
    pl_wclose(v.h, 1);
    pl_wclose(v.w, restore);
    ret_csr();
    pl_wredraw(us, 1);
}

void scrollback() {
    if (us == nullptr) return;
    viewer v;
    int last = us->y2;
    // The help line needs a row of its own. Without a permanent status window the viewer gives up
    // its last row for it, otherwise the help line lies over the status window just below.
    if (no_status_window()) last--;
    if (last < us->y1) last = us->y1;
    // The colour byte holds the foreground in its upper four bits and the background in its lower
    // four: 0x74 gives 7 and 4.
    v.w = pl_wopen(us->x1, us->y1, us->x2, last, BORDER_NONE, (unsigned char)us->attr,
                   ((unsigned char)us->color) >> 4, ((unsigned char)us->color) & 15, 0, 0, 0);
    if (v.w == nullptr) return;
    pl_wcursor(v.w, CURSOR_HIDDEN);
    v.h = pl_wopen(us->x1, last + 1, us->x2, last + 1, BORDER_NONE, st_attr, sfcolor, sbcolor, 0, 0,
                   1);
    if (v.h == nullptr) {
        pl_wclose(v.w, 1);
        return;
    }
    // With scrolling and wrapping off, a text that reaches the last column cannot push the single
    // row out of its window.
    v.h->doscroll = 0;
    v.h->wrap = 0;
    v.help = browse_help();
    help_text(v.h, v.help, 1);
    pl_wredraw(v.h, 1);
    pl_wflush();

    // The viewer opens on the saved screen, so at first the picture stays the same and the history
    // lies above it.
    v.y = hist_size();
    hist_highlighted = 0;
    drawhist(v.w, v.y, 1);

    for (;;) {
        int c = wxgetch();
        if (c < 0) break; // end of input: nothing more can be asked for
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
        // Unlike the other letters, S is told apart by its case: small s regards letter case in
        // the search, capital S does not.
        case '/':
            search(v, 1);
            break;
        case 'S':
        case '\\':
            search(v, 0);
            break;
        case 'N':
        case 'n':
            if (v.cite) break;
            if (!search_set(look_for)) {
                pl_wbell();
                werror("%s", _("No previous search!\n  Please 's' or 'S' first!"));
                break;
            }
            next_match(v);
            break;
        case 'C':
        case 'c':
            if (v.cite) {
                v.cite = 0;
                set_help(v, browse_help(), 1);
            } else {
                v.cite = 1;
                v.row = 0;
                // Entering citation mode forgets an earlier range, so nothing is marked until
                // ENTER is pressed.
                v.start = v.end = -1;
                set_help(v, cite_start_help(), 1);
            }
            break;
        case '\r':
        case '\n':
            if (!v.cite) break;
            // The first ENTER marks the cursor's line as both start and end. Moving then shifts
            // the end, and the second ENTER sends the range and closes the viewer.
            if (v.start < 0) {
                v.start = v.end = v.y + v.row;
                set_help(v, cite_end_help(), 1);
                drawcite(v.w, v.row, v.y, v.start, v.end);
                place_cursor(v);
                pl_wflush();
                break;
            }
            if (v.end < v.start) break;
            // Takes the inverse rows off and clears hist_highlighted with them, so that
            // leave_viewer can skip the restore when the view has not moved.
            drawhist(v.w, v.y, 1);
            cite_lines(v);
            leave_viewer(v);
            return;
        // Escape goes back one step at a time: from a marked range to choosing a start, from there
        // to browsing, and from browsing out of the viewer.
        case 27:
            if (!v.cite) {
                leave_viewer(v);
                return;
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
            break;
        default:
            break;
        }
        pl_wflush();
    }
    leave_viewer(v);
}

#ifndef PELORIN_NO_MAIN
// Everything from here on serves only the program's entry point.

// ---- Command line ----

[[noreturn]] static void usage(int env_args, int optind_, const char *value) {
    // The words of PELORIN come before those of the command line, so the position tells where the
    // bad option stood. With PELORIN set to "-c maybe" env_args is 3 and optind after the option
    // is 3. The caller passes 2, and the environment is named.
    if (value != nullptr && env_args >= optind_)
        fprintf(stderr, _("Wrong option in environment PELORIN=\"%s\"\n"), value);
    fprintf(stderr, _("Type \"pelorin %s\" for help.\n"), "--help");
    exit(1);
}

[[noreturn]] static void print_help() {
    // The table is static, so N_ just marks the texts for translation. The lookup happens when
    // each row is printed, after main has set the locale.
    static const char *const rows[][2] = {
        {"-b, --baudrate", N_("set baudrate (ignore the value from config)")},
        {"-D, --device", N_("set device name (ignore the value from config)")},
        {"-s, --setup", N_("enter setup mode")},
        {"-o, --noinit", N_("do not initialize modem & lockfiles at startup")},
        {"-m, --metakey", N_("use meta or alt key for commands")},
        {"-M, --metakey8", N_("use 8bit meta key for commands")},
        {"-l, --ansi", N_("literal; assume screen uses non IBM-PC character set")},
        {"-L, --iso", N_("don't assume screen uses ISO8859")},
        {"-w, --wrap", N_("Linewrap on")},
        {"-H, --displayhex", N_("display output in hex")},
        {"-z, --statline", N_("try to use terminal's status line")},
        {"-7, --7bit", N_("force 7bit mode")},
        {"-8, --8bit", N_("force 8bit mode")},
        {"-c, --color=on/off", N_("ANSI style color usage on or off")},
        {"-a, --attrib=on/off", N_("use reverse or highlight attributes on or off")},
        {"-t, --term=TERM", N_("override TERM environment variable")},
        {"-S, --script=SCRIPT", N_("run SCRIPT at startup")},
        {"-d, --dial=ENTRY", N_("dial ENTRY from the dialing directory")},
        {"-p, --ptty=TTYP", N_("connect to pseudo terminal")},
        {"-C, --capturefile=FILE", N_("start capturing to FILE")},
        {"-F, --statlinefmt", N_("format of status line")},
        {"-R, --remotecharset", N_("character set of communication partner")},
        {"-v, --version", N_("output version information and exit")},
        {"-h, --help", N_("show help")},
        {"configuration", N_("configuration file to use")},
    };
    printf(_("Usage: %s [OPTION]... [configuration]\n"), PROGNAME);
    printf("%s\n\n", _("A terminal program for Linux and other unix-like systems."));
    for (const auto &row : rows)
        printf("  %-23s: %s\n", row[0], _(row[1]));
    printf("\n%s\n", _("These options can also be specified in the PELORIN environment variable."));
    const char *env = getenv("PELORIN");
    if (env != nullptr)
        printf(_("This variable is currently set to \"%s\".\n"), env);
    else
        printf("%s", _("This variable is currently unset.\n"));
    printf(_("The configuration directory for the access file and the configurations\n"
             "is compiled to %s.\n"),
           CONFDIR);
    printf("\n%s\n", _("Report bugs to the pelorin developers at <bugs@pelorin.invalid>."));
    exit(1);
}

[[noreturn]] static void print_version() {
    printf(_("%s version %s"), PROGNAME, VERSION);
    printf(_(" (compiled %s)"), PELORIN_BUILD_DATE);
    printf("\n");
    printf("%s\n", _("Copyright (C) 2026 the pelorin developers."));
    printf("%s\n", _("This program is free software; you can redistribute it and/or modify it\n"
                     "under the terms of the GNU General Public License, version 2 or later."));
    printf("%s\n", _("This build plays a sound file for the terminal bell."));
    exit(1);
}

// Each long name returns the letter of its short form, so one case in parse_options serves both. A
// new option needs a row here, its letter in the getopt_long string, a case and a help row. The
// row of nulls ends the table.
static const struct option long_options[] = {
    {"setup", no_argument, nullptr, 's'},
    {"help", no_argument, nullptr, 'h'},
    {"ptty", required_argument, nullptr, 'p'},
    {"metakey", no_argument, nullptr, 'm'},
    {"metakey8", no_argument, nullptr, 'M'},
    {"ansi", no_argument, nullptr, 'l'},
    {"iso", no_argument, nullptr, 'L'},
    {"term", required_argument, nullptr, 't'},
    {"noinit", no_argument, nullptr, 'o'},
    {"color", required_argument, nullptr, 'c'},
    {"attrib", required_argument, nullptr, 'a'},
    {"dial", required_argument, nullptr, 'd'},
    {"statline", no_argument, nullptr, 'z'},
    {"capturefile", required_argument, nullptr, 'C'},
    {"script", required_argument, nullptr, 'S'},
    {"7bit", no_argument, nullptr, '7'},
    {"8bit", no_argument, nullptr, '8'},
    {"version", no_argument, nullptr, 'v'},
    {"wrap", no_argument, nullptr, 'w'},
    {"displayhex", no_argument, nullptr, 'H'},
    {"disabletime", no_argument, nullptr, 'T'},
    {"baudrate", required_argument, nullptr, 'b'},
    {"device", required_argument, nullptr, 'D'},
    {"remotecharset", required_argument, nullptr, 'R'},
    {"statlinefmt", required_argument, nullptr, 'F'},
    {nullptr, 0, nullptr, 0},
};

// What the options ask for that is only needed during start-up.
struct startup_opts {
    std::string dial_entry;
    std::string speed;
    std::string device;
    std::string remote_charset;
    // The configuration is read after the options. These flags keep its values from replacing what
    // was asked for on the command line.
    bool wrap_given = false, hex_given = false;
    // These tell an option given with an empty text from one that was not given.
    bool have_dial = false, have_speed = false, have_device = false, have_charset = false;
    int initialise = 1;
    int meta_code = 0;
    std::string confname = "dfl";
};

// dial_tty points in here after parse_options has returned, so the buffer has to be static.
static char dial_tty_buf[64];

static int is_c_locale(const char *v) {
    return v == nullptr || strcmp(v, "C") == 0 || strcmp(v, "POSIX") == 0;
}

// The argument vector: words of PELORIN first, then the command line, at
// most 18 words together.
static int build_args(int argc, char **argv, char **args, std::string &envcopy, int *env_args) {
    // The array has 20 places: the program name in 0, at most 18 words in 1 to 18, and the closing
    // null in 19 at the latest. Further words are dropped.
    int n = 0;
    args[n++] = const_cast<char *>(PROGNAME);
    const char *env = getenv("PELORIN");
    if (env != nullptr) {
        // The words are split by writing zeros between them, so this works on a copy, cut to 79
        // bytes, and leaves the environment as it is. args points into the copy, which must live
        // as long as args is used.
        envcopy.assign(env, strnlen(env, 79));
        char *p = envcopy.data();
        while (*p != '\0' && n <= 18) {
            while (isspace((unsigned char)*p))
                p++;
            if (*p == '\0') break;
            args[n++] = p;
            while (*p != '\0' && !isspace((unsigned char)*p))
                p++;
            if (*p != '\0') *p++ = '\0';
        }
    }
    *env_args = n;
    // The command line comes last, so it wins over the environment: PELORIN with "-c on" and "-c
    // off" typed by the user ends with colour off.
    for (int i = 1; i < argc && n <= 18; i++)
        args[n++] = argv[i];
    args[n] = nullptr;
    return n;
}

static void parse_options(int argc, char **argv, startup_opts &o) {
    // Both are static, so a pointer into an argument, such as the one given to
    // set_status_line_format, stays valid after the return.
    static char *args[20];
    static std::string envcopy;
    int env_args;
    int nargs = build_args(argc, argv, args, envcopy, &env_args);
    const char *envval = getenv("PELORIN");

    opterr = 1;
    optind = 1;
    for (;;) {
        int c =
            getopt_long(nargs, args, "v78zhlLsomMHb:wTc:a:t:d:p:C:S:D:R:F:", long_options, nullptr);
        if (c == -1) {
            // Words that are not options name the configuration; the last wins.
            while (optind < nargs && args[optind][0] != '-')
                o.confname = args[optind++];
            if (optind < nargs) {
                // A lone "-" is no option and no name: skip it instead of
                // handing it back to the parser forever.
                if (strcmp(args[optind], "-") == 0) {
                    optind++;
                    continue;
                }
                continue;
            }
            break;
        }
        switch (c) {
        case 's':
            dosetup = 1;
            break;
        case 'h':
            print_help();
        case 'v':
            print_version();
        case 'p': {
            const char *name = optarg;
            if (strncmp(name, "/dev/", 5) == 0) name += 5;
            // Accepts tty, pts or pty, followed by nothing, a letter from p to z or a slash.
            // "/dev/pts/3" and "ttyp0" pass, while "ttyS0" is refused because of its capital S.
            bool ok = (strncmp(name, "tty", 3) == 0 || strncmp(name, "pts", 3) == 0 ||
                       strncmp(name, "pty", 3) == 0) &&
                      (name[3] == '\0' || strchr("pqrstuvwxyz/", name[3]) != nullptr);
            if (!ok) {
                fprintf(stderr, "%s", _("pelorin: argument to -p must be a pty\n"));
                exit(1);
            }
            snprintf(dial_tty_buf, sizeof(dial_tty_buf), "/dev/%s", name);
            dial_tty = dial_tty_buf;
            break;
        }
        case 'm':
            o.meta_code = 27;
            // A count above 0 makes keyboard_setup use meta_code and disregard the command key of
            // the configuration.
            alt_override++;
            break;
        case 'M':
            o.meta_code = 128;
            alt_override++;
            break;
        case 'l':
            screen_ibmpc = 0;
            break;
        case 'L':
            screen_iso = 0;
            break;
        case 't': {
            copy_text(termtype, sizeof(termtype), optarg);
            const char *tc = getenv("TERMCAP");
            // A TERMCAP that does not begin with a slash holds a terminal description itself,
            // which would belong to the old terminal type. One that names a file may stay.
            if (tc != nullptr && tc[0] != '/') unsetenv("TERMCAP");
            break;
        }
        case 'o':
            o.initialise = 0;
            break;
        case 'c':
            if (strcmp(optarg, "on") == 0) {
                usecolor = 1;
                stdattr = ATTR_BOLD;
            } else if (strcmp(optarg, "off") == 0) {
                usecolor = 0;
                stdattr = 0;
            } else {
                usage(env_args, optind - 1, envval);
            }
            break;
        case 'a':
            if (strcmp(optarg, "on") == 0)
                useattr = 1;
            else if (strcmp(optarg, "off") == 0)
                useattr = 0;
            else
                usage(env_args, optind - 1, envval);
            break;
        case 'd':
            o.dial_entry = optarg;
            o.have_dial = true;
            break;
        case 'z':
            use_status = 1;
            break;
        case 'C':
            // With -C given twice, the first file is closed before the second is opened. Files are
            // opened for appending, so earlier captures are kept.
            if (capfp != nullptr) fclose(capfp);
            capfp = fopen(optarg, "a");
            if (capfp == nullptr) {
                fprintf(stderr, "%s\n", _("Cannot open capture file"));
                exit(1);
            }
            docap = 1;
            vt_set(addlf, -1, docap, -1, -1, -1, -1, -1, addcr);
            break;
        case 'S':
            copy_text(scr_name, sizeof(scr_name), optarg);
            break;
        case '7':
            screen_iso = 0;
            screen_ibmpc = 0;
            break;
        case '8':
            screen_iso = 1;
            screen_ibmpc = 1;
            break;
        case 'w':
            wrapln = 1;
            o.wrap_given = true;
            break;
        case 'H':
            display_hex = 1;
            o.hex_given = true;
            break;
        case 'T':
            // There is no window yet for the warning, so main prints it once the terminal window
            // exists.
            option_T_used = 1;
            break;
        case 'b':
            o.speed = optarg;
            o.have_speed = true;
            break;
        case 'D':
            o.device = optarg;
            o.have_device = true;
            break;
        case 'R':
            o.remote_charset = optarg;
            o.have_charset = true;
            break;
        case 'F':
            set_status_line_format(optarg);
            break;
        default:
            usage(env_args, optind, envval);
        }
    }
}

// ---- Start-up helpers ----

static int yes_word(const char *v) {
    // Upper and lower case are equal here: "Yes" and "YES" give 1, and any other text, an empty
    // one included, gives 0.
    return strcasecmp(v, "yes") == 0;
}

// Opens the line from the port list, trying each entry in turn.
static void open_from_port_list(int initialise) {
    for (;;) {
        // get_port keeps its place between calls: for "/dev/ttyUSB0;/dev/ttyACM0" it returns the
        // first, then the second, then null. The name lies in its static buffer, so dial_tty holds
        // until the next call, which overwrites it.
        char *p = get_port(P_PORT);
        if (p == nullptr) exit(1);
        dial_tty = p;
        if (open_term(initialise, 1, 0) >= 0) return;
    }
}

// The command key and the code the Backspace key sends.
static void keyboard_setup(int meta_code) {
    // "BS" needs no call. Otherwise a text that begins with B gives code 8, and others, such as
    // "DEL", give 127.
    if (strcmp(P_BACKSPACE, "BS") != 0) keyboard(12, P_BACKSPACE[0] == 'B' ? 8 : 127);
    if (alt_override) {
        keyboard(11, meta_code);
    } else if (P_ESCAPE_KEY[0] == 'E') {
        keyboard(11, 27);
    } else if (P_ESCAPE_KEY[0] == '^') {
        // Masking with 31 turns a letter into its control code: "^B" has B, which is 66, and 66 &
        // 31 is 2. For "^A" no call is made.
        if (strcmp(P_ESCAPE_KEY, "^A") != 0) keyboard(11, P_ESCAPE_KEY[1] & 31);
    } else {
        keyboard(11, 128);
    }
}

static void welcome_banner() {
    pl_wprintf(us, "\n%s %s\r\n", _("Welcome to pelorin"), VERSION);
    pl_wprintf(us, "\n%s\r\n", _("This build plays a sound file for the terminal bell."));
    pl_wprintf(us, "\n%s: %s\r\n", _("OPTIONS"), "I18n ");
    pl_wprintf(us, "%s %s, %s.\r\n", _("Compiled on"), PELORIN_BUILD_DATE, PELORIN_BUILD_TIME);
    char when[32] = "";
    struct stat sb;
    if (stat(P_PORT, &sb) == 0) {
        time_t now = time(nullptr);
        // The time is printed without a date, so it appears just for a change less than 20 hours
        // old: 71999 seconds are 19 hours, 59 minutes and 59 seconds. If stat finds no file of
        // that name, as with a list of ports, when stays empty.
        if (now - sb.st_mtime <= 71999) {
            struct tm tmv;
            localtime_r(&sb.st_mtime, &tmv);
            strftime(when, sizeof(when), ", %T", &tmv);
        }
    }
    pl_wprintf(us, "%s %s%s\r\n", _("Port"), P_PORT, when);
    if (using_iconv()) pl_wprintf(us, "%s\r\n", _("Using character set conversion"));
    pl_wprintf(us, _("\nPress %sZ for help on special keys%c\n\n"), esc_key(), '\r');
}

// ---- Orderly shutdown ----

static int shutdown_session(int with_reset) {
    if (!with_reset) {
        if (P_LOGCONN[0] == 'Y' && online > 0) do_log("%s", _("Quit without reset while online."));
        m_hupcl(portfd, 0);
    } else {
        m_restorestate(portfd);
    }
    // From here on a hang-up or terminate signal must not start hangsig, which would close the
    // windows and the port a second time in the middle of this.
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    signal(SIGTSTP, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    if (capfp != nullptr) fclose(capfp);
    capfp = nullptr;
    if (us != nullptr) pl_wclose(us, 0);
    if (st != nullptr) pl_wclose(st, 0);
    // The windows are gone, so the pointers are cleared before the rest of the shutdown runs.
    us = st = nullptr;
    pl_wclose(stdwin, 1);
    lockfile_remove();
    if (portfd >= 0) close(portfd);
    portfd = -1;
    if (with_reset) run_callin();
    close_iconv();
    return 0;
}

// ---- Commands of the session ----

// Saves edited macros before leaving; returns -1 when leaving must be
// abandoned.
static int save_macros_question() {
    // Returns 0 without a question when no macro was edited, and also when the user declines to
    // save, in which case the edits are lost.
    if (strcmp(P_CHANGED, "CHANGED") != 0) return 0;
    if (ask(_("Save macros?"), yes_no_buttons) != 0) return 0;
    if (dodflsave() < 0) {
        // Not saved: the user gets the configuration menu to fix it, and
        // the session goes on.
        config(0);
        return -1;
    }
    return 0;
}

static void capture_command() {
    static const char *open_buttons[] = {N_("  Close "), N_(" Pause  "), N_("  Exit  "), nullptr};
    static const char *paused_buttons[] = {N_("  Close "), N_(" Unpause"), N_("  Exit  "), nullptr};
    // The two variables make three states: a file with docap set is capturing, a file without it
    // is paused, and no file means no capture. Pausing keeps the file open, so resuming goes on at
    // its end.
    if (capfp != nullptr && docap) {
        int r = ask(_("Capture file"), open_buttons);
        if (r == 0) {
            fclose(capfp);
            capfp = nullptr;
            docap = 0;
        } else if (r == 1) {
            docap = 0;
        }
    } else if (capfp != nullptr) {
        int r = ask(_("Capture file"), paused_buttons);
        if (r == 0) {
            fclose(capfp);
            capfp = nullptr;
            docap = 0;
        } else if (r == 1) {
            docap = 1;
        }
    } else {
        char *name = input(_("Capture to which file? "), capname);
        // A cancelled or empty input leaves everything as it was, so the emulator need not be told
        // anything.
        if (name == nullptr || name[0] == '\0') return;
        capfp = fopen(name, "a");
        if (capfp == nullptr) {
            werror("%s", _("Cannot open capture file"));
            return;
        }
        docap = 1;
    }
    vt_set(addlf, -1, docap, -1, -1, -1, -1, -1, addcr);
}

static const char *onoff(int v, const char *on, const char *off) {
    return v ? on : off;
}

// Runs one command; returns 1 when the program is to end, with *reset set
// to whether the modem and line are reset on the way out.
static int dispatch(int c, int *reset) {
    if (c == -1) {
        *reset = 0;
        return 1;
    }
    // Capital letters are folded into small ones, so that Q and q are the same command. Codes
    // outside A to Z pass unchanged.
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    switch (c) {
    case 'a':
        toggle_addlf();
        status_set_display(onoff(addlf, _("Add linefeed ON"), _("Add linefeed OFF")), 0);
        break;
    case 'c':
        pl_winclr(us);
        break;
    case 'e':
        toggle_local_echo();
        status_set_display(onoff(local_echo, _("Local echo ON"), _("Local echo OFF")), 0);
        break;
    case 'h':
        do_hang(1);
        break;
    case 'i':
        if (cursormode == 1) {
            cursormode = 2;
            keyboard(9, 0);
        } else {
            cursormode = 1;
            keyboard(8, 0);
        }
        show_status();
        break;
    case 'j':
        shjump(0);
        break;
    case 'l':
        capture_command();
        break;
    case 'n': {
        static const char *const msgs[] = {N_("Timestamp OFF"), N_("Timestamp every line (simple)"),
                                           N_("Timestamp every line (extended)"),
                                           N_("Timestamp lines every second")};
        // Steps through 0, 1, 2, 3 and back to 0. The value is also the index into msgs, so a new
        // mode needs a text there and a larger modulus.
        line_timestamp = (line_timestamp + 1) % 4;
        set_line_timestamp(line_timestamp);
        status_set_display(_(msgs[line_timestamp]), 0);
        break;
    }
    case 'q': {
        int r = ask(_("Leave without reset?"), yes_no_buttons);
        // Asked before the answer to the first question is acted on, because a failed save has to
        // keep the session going even after a yes.
        if (save_macros_question() < 0) break;
        if (r == 0) {
            *reset = 0;
            return 1;
        }
        break;
    }
    case 'u':
        toggle_addcr();
        status_set_display(onoff(addcr, _("Add carriage return ON"), _("Add carriage return OFF")),
                           0);
        break;
    case 'w': {
        // The wrap flag of the window is the state in force, so the new value is taken from there
        // and wrapln follows it.
        int wrap = !us->wrap;
        wrapln = wrap;
        vt_set(addlf, wrap, docap, -1, -1, -1, -1, -1, addcr);
        status_set_display(onoff(wrap, _("Linewrap ON"), _("Linewrap OFF")), 0);
        break;
    }
    case 'x': {
        int r = ask(_("Leave Pelorin?"), yes_no_buttons);
        if (r == 0) {
            // The user has just agreed to leave, so the line is hung up without a second question.
            // If the save below fails, the session goes on with the modem already reset.
            if (online >= 0) do_hang(0);
            modemreset();
        }
        if (save_macros_question() < 0) break;
        if (r == 0) {
            *reset = 1;
            return 1;
        }
        break;
    }
    case 'f':
        sendbreak();
        break;
    case 'm':
        if (P_HASDCD[0] == 'Y' && online >= 0 &&
            ask(_("You are online. Really initialize?"), yes_no_buttons) != 0)
            break;
        modeminit();
        break;
    case 'b':
        scrollback();
        break;
    case 'z': {
        // The summary hands back the key chosen there, taken as if it had
        // followed the command key; Z shows the summary again.
        int k;
        // Offsets are taken off the returned code to get at the key: 609 less 512 is 97, and so is
        // 225 less 128, which is the letter a.
        do {
            k = help();
            if (k > 512) k -= 512;
            if (k > 128) k -= 128;
        } while (k == 'Z');
        // A small z closes the summary without a command. Passed on to dispatch, it would open the
        // summary again.
        if (k == 'z') break;
        // The result and *reset go straight through, so quitting works from the summary as it does
        // from the keyboard.
        return dispatch(k, reset);
    }
    case 'g':
        talvo(1, "", "", "");
        break;
    case 'k':
        kermit();
        break;
    case 'r':
        updown('D', 0);
        break;
    case 's':
        updown('U', 0);
        break;
    case 'y':
        paste_file();
        break;
    case 'o':
        config(0);
        break;
    case 'p':
        get_bbp(P_BAUDRATE, P_BITS, P_PARITY, P_STOPBITS, 0);
        // get_bbp works on the setting texts, and port_init then applies them to the open port.
        port_init();
        show_status();
        break;
    case 't': {
        int r = dotermmenu();
        if (r > 0) init_emul(r, 1);
        break;
    }
    case 'd':
        dialdir();
        break;
    default:
        break;
    }
    return 0;
}

// ---- The program ----

int main(int argc, char **argv) {
    // The locale must be set before anything is printed or converted, since the translations and
    // the multibyte functions depend on it.
    setlocale(LC_ALL, "");
    bindtextdomain("pelorin", LOCALEDIR);
    textdomain("pelorin");

    const char *term = getenv("TERM");
    copy_text(termtype, sizeof(termtype), term ? term : "dumb");
    // An unset variable counts as the C locale, and both must be so for the 8-bit sets to be
    // switched off. The options are parsed afterwards, so -8 can switch them on again.
    if (is_c_locale(getenv("LANG")) && is_c_locale(getenv("LC_ALL"))) {
        screen_iso = 0;
        screen_ibmpc = 0;
    }

    startup_opts o;
    parse_options(argc, argv, o);

    // Step 1: conversion from the partner's character set.
    if (o.have_charset) open_iconv(o.remote_charset.c_str());
    if (screen_iso && screen_ibmpc) vt_set(-1, -1, -1, -1, -1, -1, 1, -1, -1);

    // The configuration files.
    for (auto &ch : o.confname)
        if (ch == '/') ch = '_';
    // The slashes in the name have become underscores, so "a/b" reads pelconf.a_b in the
    // configuration directory and not a file in some other one. The same name is used for the
    // personal file in the home directory.
    copy_text(parfile, sizeof(parfile), (std::string(CONFDIR) + "/pelconf." + o.confname).c_str());
    struct passwd *pw = getpwuid(getuid());
    if (pw == nullptr) {
        fprintf(stderr, "%s", _("You don't exist. Go away.\n"));
        exit(1);
    }
    const char *home = getenv("HOME");
    copy_text(homedir, sizeof(homedir), home ? home : pw->pw_dir);
    copy_text(username, sizeof(username), pw->pw_name);
    copy_text(pparfile, sizeof(pparfile),
              (std::string(homedir) + "/.pelconf." + o.confname).c_str());
    // Needs the two file names set above and fills the P_ settings, so what is taken from them,
    // and the options that override them, has to come after it.
    read_parms();

    // Settings the start-up takes from the configuration.
    {
        // A number out of range in the file must not overflow.
        errno = 0;
        long h = strtol(P_HISTLINES, nullptr, 10);
        // "12000" is cut to 5000, while "-5", a text without a number and a number too large for a
        // long give 0, which means no history.
        num_hist_lines = (errno != 0 || h < 0) ? 0 : (h > 5000 ? 5000 : (int)h);
    }
    copy_text(logfname, sizeof(logfname), P_LOGFNAME);
    addlf = yes_word(P_ADDLINEFEED);
    local_echo = yes_word(P_LOCALECHO);
    addcr = yes_word(P_ADDCARRETURN);
    if (!o.wrap_given) wrapln = yes_word(P_LINEWRAP);
    if (!o.hex_given) display_hex = yes_word(P_DISPLAYHEX);

    if (o.have_speed) {
        errno = 0;
        char *end;
        long v = strtol(o.speed.c_str(), &end, 0);
        // The range is checked before the cast, so a large number cannot turn into a different
        // valid speed. A value that fails a test is dropped and the configured speed stays. Base 0
        // also takes hexadecimal: 0x2580 is 9600.
        if (errno == 0 && end != o.speed.c_str() && v > 0 && v <= 0x7fffffff && speed_valid((int)v))
            snprintf(P_BAUDRATE, sizeof(mpars[0].value), "%ld", v);
    }
    if (o.have_device) copy_text(P_PORT, sizeof(mpars[0].value), o.device.c_str());

    if (!usecolor) {
        mfcolor = tfcolor = sfcolor = WHITE;
        mbcolor = tbcolor = sbcolor = BLACK;
        st_attr = ATTR_REVERSE;
    }

    // The line.
    if (!dosetup) {
        // A device from -p is the only one tried, and the port list is not a fallback for it.
        if (dial_tty != nullptr) {
            if (open_term(o.initialise, 1, 0) < 0) exit(1);
        } else {
            open_from_port_list(o.initialise);
        }
    }

    // Set before the display starts, so that it and the programs run later see the type chosen
    // with -t.
    pl_setenv("TERM", termtype);

    // The full-screen display.
    if (win_init(tfcolor, tbcolor, 0) < 0) leave("");
    // From now on leave and hangsig know that there are windows to close.
    screen_initialised = 1;
    // The port may already be open and locked here, so this goes through leave, which restores the
    // port and removes the lock file.
    if (COLS < 40 || LINES < 10) leave(_("Sorry. Your screen is too small.\n"));

    if (dosetup) {
        if (config(1)) {
            pl_wclose(stdwin, 1);
            exit(0);
        }
        // In setup mode the port is opened only now, because the user may just have changed the
        // port list.
        open_from_port_list(o.initialise);
    }

    signal(SIGTERM, hangsig);
    signal(SIGHUP, hangsig);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    // Writing to a socket whose far side has gone then fails with an error instead of ending the
    // program.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    signal(SIGTSTP, shjump);
    signal(SIGWINCH, change_size);

    keyboard_setup(o.meta_code);

    st = us = nullptr;
    // This has to leave us pointing to a window, since the warning and the banner below write into
    // it.
    init_emul(VT100, 1);

    if (o.initialise) modeminit();
    if (option_T_used) pl_wprintf(us, "%s", _("WARNING: Option -T ignored, use -F now\n\n"));
    welcome_banner();
    readdialdir();
    if (scr_name[0] != '\0') talvo(0, scr_name, "", "");
    if (o.have_dial) dialone(o.dial_entry.c_str());

    // The start-up above stored these settings in globals. Here they reach the emulator, which
    // exists since init_emul.
    set_local_echo(local_echo);
    set_addlf(addlf);
    set_line_timestamp(line_timestamp);

    // The command loop.
    int reset = 0;
    for (;;) {
        // do_terminal runs the session until a command key comes or input ends. dispatch answers 0
        // for going on, and reset is looked at only after it has answered 1.
        int c = do_terminal();
        if (dispatch(c, &reset)) break;
    }
    return shutdown_session(reset);
}
#endif
