// Rows cleared whole and written again before the terminal is told.
//
// A full-screen program (top, a pager, an editor) redraws by clearing its
// screen and writing every field again, and most of the new frame is what
// the terminal shows already. The clear of a direct window as wide as the
// screen sets the map's rows aside as what the terminal shows and sends
// nothing; the cells written afterwards go into the map only; when the rows
// are resolved, only the cells that differ are sent: runs of unchanged cells
// are stepped over with a motion or written again, whichever is shorter,
// and a blank tail is erased with the terminal's own string. Wide
// characters, combining marks and the alternate set go through the cell
// primitive, as any cell does.
//
// Each row remembers how far it holds more than one blank (shown_len for
// what the terminal shows, written for the map's row since the clear), so
// that a clear, a comparison and the blanking of a row cost what the row
// holds and not the width of the screen.
#include "screen/screen_internal.h"

#include <algorithm>
#include <cstring>
#include <new>

deferred_rows scr_deferred;

// What the cell past a map row's last says of the row (its `spare`; every
// way to the row's cells sets it to 0): all its cells are that cell
// (scr_row_is_blank), or its cells from `value` on are that cell with a
// blank for its value.
constexpr uint8_t KNOWN_BLANK = 1;
constexpr uint8_t KNOWN_LENGTH = 2;

static inline bool same_cell(const ELM &a, const ELM &b) {
    return memcmp(&a, &b, sizeof a) == 0;
}

void scr_deferred_free() {
    delete[] scr_deferred.row;
    delete[] scr_deferred.cells;
    delete[] scr_deferred.erased;
    scr_deferred = deferred_rows{};
}

bool scr_deferred_resize(int rows, int cols) {
    scr_deferred_free();
    if (rows <= 0 || cols <= 0) return false;
    auto *row = new (std::nothrow) pending_row[(size_t)rows];
    auto *cells = new (std::nothrow) ELM[(size_t)rows * ((size_t)cols + 1)];
    auto *erased = new (std::nothrow) ELM[(size_t)cols];
    if (row == nullptr || cells == nullptr || erased == nullptr) {
        delete[] row;
        delete[] cells;
        delete[] erased;
        return false;
    }
    scr_deferred.erased = erased;
    for (int y = 0; y < rows; y++)
        row[y].shown = cells + (size_t)y * ((size_t)cols + 1); // blank, as ELM makes them
    scr_deferred.row = row;
    scr_deferred.cells = cells;
    scr_deferred.rows = rows;
    scr_deferred.cols = cols;
    return true;
}

// How many of the n cells from `cells` are left once the cells like
// `blank` at their end are taken away.
static int used_length(const ELM *cells, int n, const ELM &blank) {
    constexpr int STEP = 16;
    ELM blanks[STEP];
    std::fill(blanks, blanks + STEP, blank);
    int keep = n;
    while (keep >= STEP && memcmp(cells + keep - STEP, blanks, sizeof blanks) == 0)
        keep -= STEP;
    while (keep > 0 && same_cell(cells[keep - 1], blank))
        keep--;
    return keep;
}

// The bottom-right cell of a terminal that wraps at once is held back when
// written (see the cell primitive): blanked, it is held back as a blank.
static void blank_held_corner(int y, const ELM &blank) {
    if (tcap.has_am && !tcap.has_xn && y == the_screen.LINES - 1) {
        scr_shown.sflag = 1;
        scr_shown.oldc = blank;
    }
}

// Row y of the map, which holds `blank` past its first `len` cells, and
// `was` past them before, made all `blank`.
static void blank_row(ELM *cells, int len, const ELM &was, const ELM &blank) {
    const int n = same_cell(was, blank) ? len : the_screen.COLS;
    std::fill(cells, cells + n, blank);
}

// The length of a row of the map (cols cells, then the one that says what
// is known of them): how many of its cells are left once the cells like
// its last (*last) are taken away. A row known blank, or resolved and not
// reached since, says it without being looked at.
static int row_length(const ELM *row, ELM *last) {
    const int cols = the_screen.COLS;
    const ELM &k = row[cols];
    if (k.spare == KNOWN_BLANK || k.spare == KNOWN_LENGTH) {
        *last = ELM{k.spare == KNOWN_BLANK ? k.value : ' ', k.attr, k.color, k.flags};
        return k.spare == KNOWN_BLANK ? 0 : (int)k.value;
    }
    *last = row[cols - 1];
    return used_length(row, cols, *last);
}

bool scr_defer_clear(int y1, int y2, const ELM &blank) {
    deferred_rows &d = scr_deferred;
    if (!d.allowed || d.row == nullptr || d.rows != the_screen.LINES || d.cols != the_screen.COLS ||
        the_screen.gmap_rows == nullptr || y1 < 0 || y2 >= d.rows || y1 > y2)
        return false;
    // What is owed to the terminal changes its rows: paid first, so that
    // they show what the map shows.
    scr_pay_held_cell();
    scr_pay_scroll();
    for (int y = y1; y <= y2; y++) {
        pending_row &r = d.row[y];
        ELM *&map = the_screen.gmap_rows[y];
        if (r.pending && d.any) {
            // The terminal still shows the rows from before the last clear.
            blank_row(map, r.written, r.cleared_blank, blank);
        } else {
            // The map's row becomes what the terminal shows; the buffer
            // that held that before, blanked, becomes the map's row.
            ELM last;
            const int len = row_length(map, &last);
            std::swap(map, r.shown);
            blank_row(map, r.shown_len, r.shown_blank, blank);
            r.shown_len = len;
            r.shown_blank = last;
            r.pending = true;
        }
        r.written = 0;
        r.cleared_blank = blank;
        scr_row_is_blank(y, blank);
        blank_held_corner(y, blank);
    }
    d.any = true;
    return true;
}

void scr_pending_fill(int y, int x1, int x2, const ELM &blank) {
    pending_row &r = scr_deferred.row[y];
    ELM *map = the_screen.gmap_rows[y];
    // Past `written` the row holds the clear's blank already.
    if (!same_cell(blank, r.cleared_blank)) r.written = the_screen.COLS;
    const int end = std::min(x2 + 1, r.written);
    if (x1 < end) std::fill(map + x1, map + end, blank);
    if (x2 == the_screen.COLS - 1) blank_held_corner(y, blank);
}

// A blank the terminal's erase makes as the map has it: no attributes, and
// a background the erase fills with.
static bool erasable(const ELM &blank) {
    if (blank.value != ' ' || blank.flags != 0 || blank.attr != 0) return false;
    return !display.usecolor || color_bg(blank.color) == COLOUR_DEFAULT || tcap.has_bce;
}

// The column from which the terminal's erase to the end of the line makes
// the rest of row y as the map has it (m the map's cells, s the terminal's,
// the same from column n on), or n when it is not used. A blank tail is
// erased rather than written over: the terminal then holds no written
// blanks past the text, as it would after the host's own erase.
static int erase_from(const ELM *m, const ELM *s, int n) {
    const ELM &blank = m[the_screen.COLS - 1];
    if (scr_erase_cost() < 0 || !erasable(blank)) return n;
    int first = n;
    while (first > 0 && same_cell(m[first - 1], blank))
        first--;
    while (first < n && same_cell(m[first], s[first]))
        first++;
    return first;
}

// Before the cell at column `at` of row y is sent: the unchanged cells
// between the cursor and it are written again when that is shorter than
// moving over them (plain characters in the rendition in force only).
static void rewrite_gap(int y, const ELM *m, int at) {
    int from;
    int extra = 0;
    if (scr_shown.cury == y && scr_shown.curx >= 0 && scr_shown.curx < at) {
        from = scr_shown.curx;
    } else if (scr_shown.cury == y - 1 && scr_shown.curx >= 0 && at > 0) {
        from = 0; // a carriage return and a line feed, then the cells
        extra = 2;
    } else {
        return;
    }
    if (scr_owed.any || at - from + extra >= scr_move_cost(at, y)) return;
    for (int x = from; x < at; x++) {
        const ELM &e = m[x];
        if (e.value < 0x20 || e.value >= 0x7F || e.flags != 0 || e.attr != scr_shown.curattr ||
            e.color != scr_shown.curcolor)
            return;
    }
    for (int x = from; x < at; x++)
        scr_putcell(m[x], -1, x, y);
}

// Sends the cells of row y (m) from column 0 to `end` that differ from
// what the terminal shows (s).
static void send_changes(int y, const ELM *m, const ELM *s, int end) {
    const int gap = scr_move_cost(0, y);
    for (int x = 0; x < end;) {
        if (same_cell(m[x], s[x])) {
            x++;
            continue;
        }
        // The right half of a wide character goes with its left half.
        int at = x;
        if ((m[x].flags & CELL_CONT) && x > 0 && (m[x - 1].flags & CELL_WIDE)) at = x - 1;
        rewrite_gap(y, m, at);
        // The cells up to the last that differs before a stretch of
        // unchanged ones that is longer than a motion over it, as one run
        // where they are plain.
        int last = at;
        for (int i = at + 1; i < end && i - last <= gap; i++)
            if (!same_cell(m[i], s[i])) last = i;
        const int sent = scr_send_cells(m, at, last + 1 - at, y);
        if (sent > 0) {
            x = at + sent;
            continue;
        }
        scr_putcell(m[at], -1, at, y);
        x = at + ((m[at].flags & CELL_WIDE) ? 2 : 1);
    }
}

static void erase_to_end(int x, int y, const ELM &blank) {
    scr_pay_held_cell();
    scr_moveto(x, y);
    scr_setattr(blank.attr, blank.color);
    outstr(tcap.CE);
}

// Sends what differs between the map's row y (m) and what the terminal
// shows on it (s); from column n on they are alike.
static void resolve_row(int y, const ELM *m, const ELM *s, int n) {
    const int end = erase_from(m, s, n);
    if (end == n) {
        send_changes(y, m, s, end);
        return;
    }
    if (end == 0) {
        erase_to_end(0, y, m[0]);
        return;
    }
    // The row gets shorter. Terminals keep the written width of a line
    // that is erased from the middle on (tmux shows its erased cells as
    // written blanks then, where the host's own clear leaves none): the
    // row is erased whole and its text written again.
    const ELM blank = m[the_screen.COLS - 1];
    std::fill(scr_deferred.erased, scr_deferred.erased + end, blank);
    erase_to_end(0, y, blank);
    send_changes(y, m, scr_deferred.erased, end);
}

void scr_resolve_rows() {
    deferred_rows &d = scr_deferred;
    d.any = false;
    if (d.row == nullptr) return;
    const bool fits =
        d.rows == the_screen.LINES && d.cols == the_screen.COLS && the_screen.gmap_rows != nullptr;
    // Where the cursor is wanted once the rows are sent (past the last
    // column, where it waits to wrap, it is shown on the last one).
    int wx = scr_wanted_x(), wy = scr_wanted_y();
    if (wx >= the_screen.COLS) wx = the_screen.COLS - 1;
    drop_pending_move();
    for (int y = 0; y < d.rows; y++) {
        pending_row &r = d.row[y];
        if (!r.pending) continue;
        r.pending = false;
        if (!fits) continue;
        // Past both lengths each row holds its own blank: alike when those
        // are.
        int n = std::max(r.shown_len, r.written);
        if (!same_cell(r.shown_blank, r.cleared_blank)) n = d.cols;
        resolve_row(y, the_screen.gmap_rows[y], r.shown, n);
        // Past `written` the row holds the clear's blank: so the next
        // clear need not look for its length.
        if (r.written == 0) {
            scr_row_is_blank(y, r.cleared_blank);
        } else {
            ELM &k = the_screen.gmap_rows[y][d.cols];
            k = r.cleared_blank;
            k.value = (uint32_t)r.written;
            k.spare = KNOWN_LENGTH;
        }
    }
    if (wx >= 0 && wy >= 0) scr_gotoxy(wx, wy);
}
