// The window library: opening, clearing, scrolling and writing windows.
#include "base/base.h"
#include "screen/screen_internal.h"
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termcap.h>
#include <unistd.h>

// ---- Windows ----

// The attribute and colour of a window as the screen layer wants them.
static inline int wattr(const WIN *w) {
    return w->attr;
}
static inline cell_color wcolor(const WIN *w) {
    return w->color;
}

// Puts the terminal cursor on the window cursor (a direct window only).
static void wmove(WIN *w) {
    if (w->direct) scr_gotoxy(w->x1 + w->curx, w->y1 + w->cury);
}

// The end of an operation on a window.
static void wdone(WIN *w) {
    if (w->direct && the_screen.dirflush) pl_wflush();
}

// The window's part of screen row y in the map, or null when any of it is
// off the screen.
static ELM *map_row(const WIN *w, int y) {
    if (mapcell(w->x1, y) == nullptr || mapcell(w->x2, y) == nullptr) return nullptr;
    return mapcell(w->x1, y);
}

// The window's cells of screen row `from` copied to row `to` (map only).
static void copy_map_row(const WIN *w, int to, int from) {
    ELM *d = map_row(w, to);
    const ELM *s = map_row(w, from);
    if (d != nullptr && s != nullptr) memcpy(d, s, (size_t)w->xs * sizeof(ELM));
}

// ---- The history ring ----
//
// Lines that scroll off the top of a window with history are kept packed:
// a history of thousands of lines mostly holds short lines of plain text,
// which would take eight bytes a cell unpacked. The ring grows as lines
// arrive, up to histlines of them, and then its oldest line is written over.
//
// A packed line starts with the state of the blank that fills it past its
// last kept cell (its trailing blanks are not kept): HP_FILL_BLANK for the
// history's own blank, else HP_FILL_STATE and the state. Then it holds its
// cells from the left. Each cell takes the state (attribute, colours and
// flags) of the cell before it (the fill's, with no flags, for the first
// one) unless a state code changes them:
//   0x00-0x7F          a cell of that character
//   HP_STATE state     attribute, colours and flags for the cells that follow
//   HP_VALUE16 lo hi   a cell of a 16-bit value
//   HP_VALUE32 b0..b3  a cell of any other value (clusters, planes above 0)
//   HP_REPEAT n        n more copies of the cell before
//   HP_WIDE16 lo hi    a character two columns wide (its cell with the flags
//   HP_WIDE32 b0..b3   and CELL_WIDE, then a blank continuation cell in its
//                      colours)
// A state is the attribute (two bytes, low first), the flags, and the
// foreground and the background: HPC_DEFAULT, HPC_PALETTE n,
// HPC_PALETTE256 n (given in the 256-colour form) or HPC_RGB r g b. Colours are kept exactly as
// they came, and a line of plain text costs one byte more than its characters.
constexpr unsigned char HP_STATE = 0x80;
constexpr unsigned char HP_VALUE16 = 0x81;
constexpr unsigned char HP_VALUE32 = 0x82;
constexpr unsigned char HP_REPEAT = 0x83;
constexpr unsigned char HP_WIDE16 = 0x84;
constexpr unsigned char HP_WIDE32 = 0x85;
constexpr unsigned char HP_FILL_BLANK = 0;
constexpr unsigned char HP_FILL_STATE = 1;
constexpr unsigned char HPC_DEFAULT = 0;
constexpr unsigned char HPC_PALETTE = 1;
constexpr unsigned char HPC_RGB = 2;
constexpr unsigned char HPC_PALETTE256 = 3; // given in the 256-colour form
// The most bytes a state takes, and one cell: a state change and a 32-bit
// value.
constexpr size_t HP_STATE_MAX = 3 + 2 * 4;
constexpr size_t HP_CELL_MAX = 1 + HP_STATE_MAX + 5;

// Lines leave the ring in the order they came, so their bytes are kept in
// blocks filled one after the other: a block is freed once its last line has
// been written over. A line never straddles two blocks.
constexpr size_t HIST_BLOCK = 16384;

struct HISTLINE {
    uint32_t block = 0; // the block's number (blocks are numbered as made)
    uint32_t off = 0;   // where the line starts in it
    uint32_t len = 0;   // bytes of the packed line
    bool text = false;  // some cell holds more than a blank
};

struct HISTORY {
    ELM blank{};                        // the cells of a line nothing has scrolled into
    std::vector<HISTLINE> lines;        // ring lines written so far, in ring order
    std::vector<unsigned char *> block; // the blocks in use, oldest first
    uint32_t first_block = 0;           // number of block[0]
    size_t block_size = HIST_BLOCK;     // bytes of a block: one packed line at least
    size_t block_used = 0;              // bytes used in the newest block
    std::vector<unsigned char> scratch; // one line being packed
    std::vector<ELM> row;               // one line of cells being copied or unpacked
    int text_lines = 0;                 // lines with text among them

    ~HISTORY() {
        for (unsigned char *b : block)
            free(b);
    }
    const unsigned char *bytes(const HISTLINE &l) const {
        return block[l.block - first_block] + l.off;
    }
};

// The window's own rows, kept while a full-screen program shows its screen.
struct ALTSCREEN {
    int xs = 0, ys = 0;
    std::vector<ELM> rows;
};

static HISTORY *hist_new(int width, int histlines, ELM blank) {
    HISTORY *h = new (std::nothrow) HISTORY;
    if (h == nullptr) return nullptr;
    h->blank = blank;
    try {
        h->scratch.resize(1 + HP_STATE_MAX + (size_t)width * HP_CELL_MAX);
        h->row.resize((size_t)width);
        h->lines.reserve((size_t)std::min(histlines, 64));
        h->block_size = std::max(HIST_BLOCK, h->scratch.size());
    } catch (const std::bad_alloc &) {
        delete h;
        return nullptr;
    }
    return h;
}

static bool same_cell(const ELM &a, const ELM &b) {
    return a.value == b.value && a.attr == b.attr && a.color == b.color && a.flags == b.flags;
}

// n cells of `blank`, for comparing rows of cells with it a row at a time
// (cells have no padding of undefined content).
static const ELM *blank_cells(int n, const ELM &blank) {
    static std::vector<ELM> blanks;
    if (blanks.size() < (size_t)n || !same_cell(blanks[0], blank))
        blanks.assign(std::max<size_t>((size_t)n, 256), blank);
    return blanks.data();
}

// True when the n cells from r are all `blank`.
static bool row_is_blank(const ELM *r, int n, const ELM &blank) {
    return memcmp(r, blank_cells(n, blank), (size_t)n * sizeof(ELM)) == 0;
}

// The cells of the n from `cells` that are left once the blanks like
// `fill` at their end are taken away.
static int without_trailing(const ELM *cells, int n, const ELM &fill) {
    // Blocks of blanks from the end, twice as long each time while they
    // hold, then halved once one does not: a line of a wide screen is
    // mostly blanks, and few long comparisons cost less than many short.
    constexpr int STEP = 16;
    const ELM *blanks = blank_cells(n, fill);
    int keep = n, step = STEP;
    bool growing = true;
    while (step >= STEP) {
        const int k = std::min(step, keep);
        if (k >= STEP && memcmp(cells + keep - k, blanks, (size_t)k * sizeof(ELM)) == 0) {
            keep -= k;
            if (growing) step *= 2;
        } else {
            growing = false;
            step /= 2;
        }
    }
    while (keep > 0 && same_cell(cells[keep - 1], fill))
        keep--;
    return keep;
}

static unsigned char *put_value(unsigned char *p, uint32_t v) {
    if (v < 0x80) {
        *p++ = (unsigned char)v;
    } else if (v <= 0xffff) {
        *p++ = HP_VALUE16;
        *p++ = (unsigned char)v;
        *p++ = (unsigned char)(v >> 8);
    } else {
        *p++ = HP_VALUE32;
        for (int i = 0; i < 4; i++)
            *p++ = (unsigned char)(v >> (8 * i));
    }
    return p;
}

static unsigned char *put_wide(unsigned char *p, uint32_t v) {
    int bytes = v <= 0xffff ? 2 : 4;
    *p++ = bytes == 2 ? HP_WIDE16 : HP_WIDE32;
    for (int i = 0; i < bytes; i++)
        *p++ = (unsigned char)(v >> (8 * i));
    return p;
}

static unsigned char *put_colour(unsigned char *p, cell_colour c) {
    if (c == COLOUR_DEFAULT) {
        *p++ = HPC_DEFAULT;
    } else if (c & COLOUR_RGB) {
        *p++ = HPC_RGB;
        *p++ = (unsigned char)(c >> 16);
        *p++ = (unsigned char)(c >> 8);
        *p++ = (unsigned char)c;
    } else {
        *p++ = (c & COLOUR_256) ? HPC_PALETTE256 : HPC_PALETTE;
        *p++ = (unsigned char)c;
    }
    return p;
}

static unsigned char *put_state(unsigned char *p, const ELM &c) {
    *p++ = (unsigned char)c.attr;
    *p++ = (unsigned char)(c.attr >> 8);
    *p++ = c.flags;
    p = put_colour(p, color_fg(c.color));
    return put_colour(p, color_bg(c.color));
}

// Reads a colour; null when the bytes end first.
static const unsigned char *get_colour(const unsigned char *p, const unsigned char *end,
                                       cell_colour *c) {
    if (p >= end) return nullptr;
    unsigned char kind = *p++;
    if ((kind == HPC_PALETTE || kind == HPC_PALETTE256) && end - p >= 1) {
        *c = *p | (kind == HPC_PALETTE256 ? COLOUR_256 : 0);
        return p + 1;
    }
    if (kind == HPC_RGB && end - p >= 3) {
        *c = colour_rgb(p[0], p[1], p[2]);
        return p + 3;
    }
    *c = COLOUR_DEFAULT;
    return kind == HPC_DEFAULT ? p : nullptr;
}

// Reads a state into `st` (its value is left alone); null when the bytes
// end first.
static const unsigned char *get_state(const unsigned char *p, const unsigned char *end, ELM *st) {
    if (end - p < 3) return nullptr;
    st->attr = (uint16_t)(p[0] | p[1] << 8);
    st->flags = p[2];
    cell_colour fg, bg;
    p = get_colour(p + 3, end, &fg);
    if (p != nullptr) p = get_colour(p, end, &bg);
    if (p != nullptr) st->color = pack_color(fg, bg);
    return p;
}

static bool same_state(const ELM &a, const ELM &b) {
    return a.attr == b.attr && a.color == b.color && a.flags == b.flags;
}

// The attributes, flags and spare byte of a cell as one word.
static inline uint32_t state_word(const ELM &c) {
    uint32_t w;
    memcpy(&w, &c.attr, sizeof w);
    return w;
}

// Most cells of a line of text: characters in the state so far (with no
// flags), each unlike the next, and characters two columns wide in it with
// their right halves. Packs them from x on; returns where they end.
static inline int pack_plain_run(const ELM *cells, int x, int keep, const ELM &state,
                                 unsigned char **out) {
    static_assert(offsetof(ELM, flags) == offsetof(ELM, attr) + 2 &&
                  offsetof(ELM, spare) == offsetof(ELM, attr) + 3);
    const uint32_t word = state_word(state);
    const uint32_t wide_word = word | (uint32_t)CELL_WIDE << 16;
    const uint32_t cont_word = word | (uint32_t)CELL_CONT << 16;
    const cell_color color = state.color;
    unsigned char *p = *out;
    for (;;) {
        for (; x < keep; x++) {
            const ELM &c = cells[x];
            if (state_word(c) != word || c.color != color) break;
            if (x + 1 < keep && cells[x + 1].value == c.value) break;
            if (c.value < 0x80)
                *p++ = (unsigned char)c.value;
            else
                p = put_value(p, c.value);
        }
        // A character two columns wide with its right half, in the state.
        if (x + 1 >= keep) break;
        const ELM &c = cells[x], &r = cells[x + 1];
        if (state_word(c) != wide_word || c.color != color || r.value != ' ' ||
            state_word(r) != cont_word || r.color != color)
            break;
        p = put_wide(p, c.value);
        x += 2;
    }
    *out = p;
    return x;
}

// Where the blanks at the end of a line of cells begin, and which blank.
struct blank_tail {
    int from;
    ELM blank;
};

// Packs `n` cells into h->scratch; returns the bytes used. The blanks left
// out at the end go to *tail.
static size_t hist_pack(HISTORY *h, const ELM *cells, int n, blank_tail *tail) {
    unsigned char *out = h->scratch.data();
    // The fill is the last cell when it is a plain blank: trailing blanks
    // like it need not be kept.
    ELM fill = n > 0 ? cells[n - 1] : h->blank;
    if (fill.value != ' ' || fill.flags != 0) fill = h->blank;
    int keep = without_trailing(cells, n, ELM{' ', fill.attr, fill.color, 0});
    *tail = blank_tail{keep, ELM{' ', fill.attr, fill.color, 0}};
    unsigned char *p = out;
    if (same_cell(fill, h->blank)) {
        *p++ = HP_FILL_BLANK;
    } else {
        *p++ = HP_FILL_STATE;
        p = put_state(p, fill);
    }
    ELM state = fill;
    for (int x = 0; x < keep;) {
        if (state.flags == 0) {
            x = pack_plain_run(cells, x, keep, state, &p);
            if (x == keep) break;
        }
        const ELM &c = cells[x];
        if (!same_state(c, state)) {
            state = c;
            *p++ = HP_STATE;
            p = put_state(p, c);
        }
        if ((c.flags & CELL_WIDE) && x + 1 < keep &&
            same_cell(cells[x + 1], ELM{' ', c.attr, c.color, CELL_CONT})) {
            // Both halves in one code: text in a wide script costs about a
            // byte a column.
            p = put_wide(p, c.value);
            x += 2;
            continue;
        }
        p = put_value(p, c.value);
        int run = 0;
        while (x + 1 + run < keep && run < 255 && same_cell(cells[x + 1 + run], c))
            run++;
        // A run pays once it is longer than the two bytes that say it.
        if (run >= 2 || (run >= 1 && c.value >= 0x80)) {
            *p++ = HP_REPEAT;
            *p++ = (unsigned char)run;
            x += 1 + run;
        } else {
            x++;
        }
    }
    return (size_t)(p - out);
}

// Unpacks a line into `out` of `width` cells.
static void hist_unpack(const HISTORY *h, const HISTLINE &l, ELM *out, int width) {
    const unsigned char *p = h->bytes(l), *end = p + l.len;
    ELM fill = h->blank;
    if (p < end && *p++ == HP_FILL_STATE) {
        p = get_state(p, end, &fill);
        if (p == nullptr) p = end;
        fill.value = ' ';
        fill.flags = 0;
    }
    ELM st = fill;
    int x = 0;
    while (p < end && x < width) {
        unsigned char b = *p++;
        uint32_t v;
        if (b < 0x80) {
            v = b;
        } else if (b == HP_STATE) {
            p = get_state(p, end, &st);
            if (p == nullptr) break;
            continue;
        } else if (b == HP_VALUE16 && end - p >= 2) {
            v = (uint32_t)p[0] | (uint32_t)p[1] << 8;
            p += 2;
        } else if (b == HP_VALUE32 && end - p >= 4) {
            v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
            p += 4;
        } else if ((b == HP_WIDE16 && end - p >= 2) || (b == HP_WIDE32 && end - p >= 4)) {
            int bytes = b == HP_WIDE16 ? 2 : 4;
            v = 0;
            for (int i = 0; i < bytes; i++)
                v |= (uint32_t)p[i] << (8 * i);
            p += bytes;
            out[x++] = ELM{v, st.attr, st.color, st.flags | CELL_WIDE};
            if (x < width) out[x++] = ELM{' ', st.attr, st.color, CELL_CONT};
            continue;
        } else if (b == HP_REPEAT && end - p >= 1 && x > 0) {
            for (int n = *p++; n > 0 && x < width; n--, x++)
                out[x] = out[x - 1];
            continue;
        } else {
            break; // a line packed by this file never gets here
        }
        out[x++] = ELM{v, st.attr, st.color, st.flags};
    }
    for (; x < width; x++)
        out[x] = fill;
}

// Adds a line of cells (the window's width) to the ring: the next ring line
// is written, over the oldest once the ring holds histlines lines. A line
// that finds no memory is not kept, and the ring stays as it was. Where
// the line's blanks at the end begin goes to *tail when it is found.
static void hist_add_cells(WIN *w, const ELM *cells, blank_tail *tail = nullptr) {
    HISTORY *h = w->hist;
    if (h == nullptr || w->histlines <= 0 || w->alt != nullptr) return;
    blank_tail found{};
    size_t len = hist_pack(h, cells, w->xs, &found);
    if (tail != nullptr) *tail = found;
    size_t slot = (size_t)w->histline;
    try {
        if (slot >= h->lines.size() && h->lines.size() == h->lines.capacity())
            h->lines.reserve(
                std::min((size_t)w->histlines, std::max<size_t>(64, 2 * h->lines.size())));
        if (h->block.empty() || h->block_used + len > h->block_size) {
            auto *b = static_cast<unsigned char *>(malloc(h->block_size));
            if (b == nullptr) return;
            h->block.push_back(b);
            h->block_used = 0;
        }
        if (slot >= h->lines.size()) h->lines.emplace_back();
    } catch (const std::bad_alloc &) {
        return;
    }
    memcpy(h->block.back() + h->block_used, h->scratch.data(), len);
    HISTLINE &l = h->lines[slot];
    bool text = false;
    for (int i = 0; i < w->xs && !text; i++)
        text = cells[i].value != ' ';
    h->text_lines += (int)text - (int)l.text;
    l = HISTLINE{h->first_block + (uint32_t)(h->block.size() - 1), (uint32_t)h->block_used,
                 (uint32_t)len, text};
    h->block_used += len;
    w->histline++;
    if (w->histline >= w->histlines) w->histline = 0;
    // Blocks that hold nothing older than the oldest line left are done.
    size_t oldest = h->lines.size() < (size_t)w->histlines ? 0 : (size_t)w->histline;
    uint32_t keep_from = h->lines[oldest].block;
    size_t done = 0;
    while (done + 1 < h->block.size() && h->first_block + done < keep_from)
        free(h->block[done++]);
    if (done > 0) {
        h->block.erase(h->block.begin(), h->block.begin() + (long)done);
        h->first_block += (uint32_t)done;
    }
}

// Copies window row `row` (screen row) of the map into the history ring;
// where the row's blanks at the end begin goes to *tail when it is found.
static void hist_add(WIN *w, int row, blank_tail *tail = nullptr) {
    if (w->hist == nullptr || w->histlines <= 0) return;
    if (const ELM *src = map_row(w, row)) {
        hist_add_cells(w, src, tail);
    } else {
        ELM *row_cells = w->hist->row.data();
        for (int i = 0; i < w->xs; i++)
            row_cells[i] = mapget(w->x1 + i, row);
        hist_add_cells(w, row_cells);
    }
}

// The first column of the cells a window saves when its frame starts at
// column x: the one left of it as well, where there is one.
static int saved_left_column(int x) {
    return x > 0 ? x - 1 : 0;
}

// A new window's corners, in order; a framed window keeps its frame on the
// screen.
static void order_corners(int &x1, int &y1, int &x2, int &y2, int border) {
    if (x1 > x2) std::swap(x1, x2);
    if (y1 > y2) std::swap(y1, y2);
    if (border != BORDER_NONE) {
        if (x1 < 1) x1 = 1;
        if (y1 < 1) y1 = 1;
        if (x2 < x1) x2 = x1;
        if (y2 < y1) y2 = y1;
    }
}

// A new window's place, looks and modes, and what the terminal showed
// before it (put back when it closes).
static void set_up_window(WIN *w, int x1, int y1, int x2, int y2, int border, int attr, int fg,
                          int bg, int direct) {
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
    w->attr = (uint16_t)attr;
    w->color = make_color(fg, bg);
    w->curx = 0;
    w->cury = 0;
    w->direct = (char)direct;
    w->o_curx = (int16_t)scr_wanted_x();
    w->o_cury = (int16_t)scr_wanted_y();
    w->o_attr = scr_shown.curattr;
    w->o_color = scr_shown.curcolor;
    w->o_cursor = (char)scr_shown.curstype;
}

// Saves the cells the window and its frame (b: 1 with a frame) cover, for
// pl_wclose to put back: false when there is no memory for them.
static bool save_cells_under(WIN *w, int b) {
    // The column left of the window is saved too: a wide character whose
    // right half the window covers loses its left half on the terminal, and
    // closing the window draws it whole again.
    const int left = saved_left_column(w->x1 - b);
    size_t n = (size_t)(w->x2 + b - left + 1) * (size_t)(w->ys + 2 * b);
    w->map = new (std::nothrow) ELM[n];
    if (w->map == nullptr) return false;
    ELM *e = w->map;
    for (int y = w->y1 - b; y <= w->y2 + b; y++)
        for (int x = left; x <= w->x2 + b; x++)
            *e++ = mapget(x, y);
    return true;
}

// Draws the window's frame (single or double lines, in frame attribute
// fattr) round its blank inside; sent at once for a direct window.
static void draw_frame(WIN *w, int fattr, int attr, cell_color color) {
    const int x1 = w->x1, y1 = w->y1, x2 = w->x2, y2 = w->y2;
    int doit = w->direct ? 1 : 0;
    int dbl = w->border != BORDER_SINGLE;
    const frame_chars &f = scr_frame;
    wchar_t ul = dbl ? f.D_UL : f.S_UL, hor = dbl ? f.D_HOR : f.S_HOR, ur = dbl ? f.D_UR : f.S_UR;
    wchar_t ver = dbl ? f.D_VER : f.S_VER, ll = dbl ? f.D_LL : f.S_LL, lr = dbl ? f.D_LR : f.S_LR;
    scr_write(ul, doit, x1 - 1, y1 - 1, fattr, color);
    for (int x = x1; x <= x2; x++)
        scr_write(hor, doit, x, y1 - 1, fattr, color);
    scr_write(ur, doit, x2 + 1, y1 - 1, fattr, color);
    for (int y = y1; y <= y2; y++) {
        scr_write(ver, doit, x1 - 1, y, fattr, color);
        for (int x = x1; x <= x2; x++)
            scr_write(' ', doit, x, y, attr, color);
        scr_write(ver, doit, x2 + 1, y, fattr, color);
    }
    scr_write(ll, doit, x1 - 1, y2 + 1, fattr, color);
    for (int x = x1; x <= x2; x++)
        scr_write(hor, doit, x, y2 + 1, fattr, color);
    scr_write(lr, doit, x2 + 1, y2 + 1, fattr, color);
    if (w->direct) scr_gotoxy(x1, y1);
}

WIN *pl_wopen(int x1, int y1, int x2, int y2, int border, int attr, int fg, int bg, int direct,
              int histlines, int doclr) {
    WIN *w = new (std::nothrow) WIN{};
    if (w == nullptr) return nullptr;

    int fattr = attr;
    if (!display.screen_ibmpc && tcap.AS != nullptr) fattr |= ATTR_ALTCHARSET;

    order_corners(x1, y1, x2, y2, border);
    set_up_window(w, x1, y1, x2, y2, border, attr, fg, bg, direct);
    int b = border != BORDER_NONE ? 1 : 0;
    if (!save_cells_under(w, b)) {
        delete w;
        return nullptr;
    }

    if (histlines > 0) {
        w->hist = hist_new(w->xs, histlines, ELM{' ', attr, w->color, 0});
        if (w->hist == nullptr) {
            delete[] w->map;
            delete w;
            return nullptr;
        }
        w->histlines = histlines;
        w->histline = 0;
    }

    cell_color color = wcolor(w);
    if (b)
        draw_frame(w, fattr, attr, color);
    else if (doclr)
        pl_winclr(w);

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
    scr_cursor(win->o_cursor);
    if (replace && win->map != nullptr) {
        const ELM *e = win->map;
        const int left = saved_left_column(win->x1);
        for (int y = win->y1; y <= win->y2; y++) {
            for (int x = 0; x < left; x++) {
                ELM g = mapget(x, y);
                scr_putcell(g, 1, x, y);
            }
            if (left < win->x1) {
                ELM g = mapget(left, y);
                if ((e[0].flags & CELL_WIDE) && (e[1].flags & CELL_CONT) && !(g.flags & CELL_WIDE))
                    g = e[0];
                scr_putcell(g, 1, left, y);
                e++;
            }
            for (int x = win->x1; x <= win->x2; x++, e++)
                scr_putcell(*e, 1, x, y);
        }
        scr_gotoxy(win->o_curx, win->o_cury);
        if (win->o_attr != ATTR_UNKNOWN) scr_setattr(win->o_attr, win->o_color);
    }
    delete[] win->map;
    delete win->hist;
    delete win->alt;
    delete win;
    pl_wflush();
}

void pl_wredraw(WIN *w, int newdirect) {
    int b = w->border != BORDER_NONE ? 1 : 0;
    scr_gotoxy(w->x1 - b, w->y1 - b);
    scr_cursor(CURSOR_HIDDEN);
    for (int y = w->y1 - b; y <= w->y2 + b; y++)
        for (int x = w->x1 - b; x <= w->x2 + b; x++) {
            const ELM *e = mapcell(x, y);
            if (e != nullptr) scr_putcell(*e, -1, x, y);
        }
    scr_gotoxy(w->x1 + w->curx, w->y1 + w->cury);
    scr_cursor(w->cursor);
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
    if (the_screen.dirflush) pl_wflush();
}

void pl_wcursor(WIN *win, int kind) {
    win->cursor = (char)kind;
    if (win->direct) {
        scr_cursor(kind);
        if (the_screen.dirflush) pl_wflush();
    }
}

// ---- Clearing ----

// Clears from the cursor to the end of its line. Returns 1 when the spaces
// were sent one by one, 0 when "ce" did the work.
static int scr_wclreol(WIN *w) {
    int y = w->y1 + w->cury;
    int usece = 0;
    // The terminal's own status line takes text only: blanks clear it.
    if (w->direct && w->x2 == the_screen.COLS - 1 && tcap.CE != nullptr &&
        !(display.use_status && y == the_screen.LINES)) {
        scr_gotoxy(w->x1 + w->curx, y);
        scr_setattr(wattr(w), wcolor(w));
        outstr(tcap.CE);
        usece = 1;
    }
    int doit = w->direct && !usece ? 1 : 0;
    int x = w->x1 + w->curx;
    if (doit == 0 && x < w->x2 && mapcell(x, y) != nullptr && mapcell(w->x2, y) != nullptr) {
        // Nothing to send: the map's cells are blanked in one go. The first
        // and the last go through scr_write, for the other half of a wide
        // character before the range and for a held-back corner cell.
        scr_write(' ', 0, x, y, wattr(w), wcolor(w));
        const ELM blank = {' ', wattr(w), wcolor(w), 0};
        ELM *e = mapcell(x + 1, y);
        for (int i = x + 1; i < w->x2; i++)
            *e++ = blank;
        scr_write(' ', 0, w->x2, y, wattr(w), wcolor(w));
        return !usece;
    }
    for (; x <= w->x2; x++)
        scr_write(' ', doit, x, y, wattr(w), wcolor(w));
    return !usece;
}

void pl_wclrch(WIN *w, int n) {
    int y = w->y1 + w->cury;
    int doit = w->direct ? 1 : 0;
    for (int x = w->x1 + w->curx; n > 0 && x <= w->x2; x++, n--)
        scr_write(' ', doit, x, y, wattr(w), wcolor(w));
    wmove(w);
    wdone(w);
}

void pl_wclreol(WIN *w) {
    if (scr_wclreol(w)) wmove(w);
    wdone(w);
}

void pl_wclrel(WIN *w) {
    int ocurx = w->curx;
    w->curx = 0;
    scr_wclreol(w);
    w->curx = (int16_t)ocurx;
    pl_wlocate(w, ocurx, w->cury);
}

void pl_wclrbol(WIN *w) {
    int y = w->y1 + w->cury;
    int doit = w->direct ? 1 : 0;
    int last = w->x1 + w->curx;
    if (last > w->x2) last = w->x2;
    for (int x = w->x1; x <= last; x++)
        scr_write(' ', doit, x, y, wattr(w), wcolor(w));
    if (w->direct) scr_gotoxy(last, y);
    wdone(w);
}

void pl_wclreos(WIN *w) {
    int ocurx = w->curx, ocury = w->cury;
    w->curx = 0;
    for (int y = ocury + 1; y < w->ys; y++) {
        w->cury = (int16_t)y;
        scr_wclreol(w);
    }
    w->curx = (int16_t)ocurx;
    w->cury = (int16_t)ocury;
    scr_wclreol(w);
    wmove(w);
    wdone(w);
}

void pl_wclrbos(WIN *w) {
    int ocurx = w->curx, ocury = w->cury;
    w->curx = 0;
    for (int y = 0; y < ocury; y++) {
        w->cury = (int16_t)y;
        scr_wclreol(w);
    }
    w->curx = (int16_t)ocurx;
    w->cury = (int16_t)ocury;
    pl_wclrbol(w);
}

// True when the window, as wide as the screen, holds screen row y known to
// be all `blank` (the row is not looked at).
static bool known_blank(const WIN *w, int y, const ELM &blank) {
    return w->x1 == 0 && w->xs == the_screen.COLS && scr_row_known_blank(y, blank);
}

// True when the window's part of screen row y shows no character.
static bool row_is_empty(const WIN *w, int y) {
    if (known_blank(w, y, ELM{' ', wattr(w), wcolor(w), 0})) return true;
    const ELM *r = map_row(w, y);
    if (r == nullptr) return true;
    if (row_is_blank(r, w->xs, ELM{' ', wattr(w), wcolor(w), 0})) return true;
    return std::all_of(r, r + w->xs, [](const ELM &e) { return e.value == ' '; });
}

void pl_winclr(WIN *w) {
    // The cleared screen goes to the scroll-back, without its trailing
    // empty lines.
    if (w->hist != nullptr) {
        int last = w->y2;
        while (last >= w->y1 && row_is_empty(w, last))
            last--;
        for (int y = w->y1; y <= last; y++)
            hist_add(w, y);
    }
    scr_setattr(wattr(w), wcolor(w));
    w->curx = 0;
    int odirect = w->direct;
    if (tcap.CL != nullptr && w->direct && w->x1 == 0 && w->y1 == 0 &&
        w->x2 == the_screen.COLS - 1 && w->y2 == the_screen.LINES - 1) {
        drop_pending_move();
        outstr(tcap.CL);
        scr_shown.curx = scr_shown.cury = 0;
        w->direct = 0;
    }
    // From the top, so that the motion to the next row is a line feed;
    // rows that are blank in the window's colours already are left alone.
    const ELM blank{' ', wattr(w), wcolor(w), 0};
    for (int y = 0; y < w->ys; y++) {
        if (known_blank(w, w->y1 + y, blank)) continue;
        const ELM *r = map_row(w, w->y1 + y);
        if (r == nullptr || !row_is_blank(r, w->xs, blank)) {
            w->cury = (int16_t)y;
            scr_wclreol(w);
        }
        if (w->x1 == 0 && w->xs == the_screen.COLS) scr_row_is_blank(w->y1 + y, blank);
    }
    w->direct = (char)odirect;
    w->cury = 0;
    scr_gotoxy(w->x1, w->y1);
    if (the_screen.dirflush) pl_wflush();
}

// ---- Scrolling ----

// Scrolls the terminal itself for a direct window as wide as the screen:
// the whole screen, a scroll region (which stays set for the next scroll),
// or delete and insert line. False when it cannot.
static bool scroll_terminal(WIN *w, bool up, int sy1, int sy2) {
    if (!w->direct || w->xs != the_screen.COLS) return false;
    const bool region = tcap.CS != nullptr && tcap.SF != nullptr && tcap.SR != nullptr;
    if (sy1 == 0 && sy2 == the_screen.LINES - 1 && tcap.SF != nullptr &&
        (up || tcap.SR != nullptr)) {
        scr_setattr(wattr(w), wcolor(w));
        scr_set_region(0, the_screen.LINES - 1);
        if (up) {
            scr_scroll_forward(the_screen.LINES - 1);
        } else {
            scr_gotoxy(0, 0);
            outstr(tcap.SR);
        }
        return true;
    }
    if (!region && (tcap.Dl == nullptr || tcap.Al == nullptr)) return false;
    scr_setattr(wattr(w), wcolor(w));
    if (region) {
        scr_set_region(sy1, sy2);
        if (up) {
            scr_scroll_forward(sy2);
        } else {
            scr_gotoxy(0, sy1);
            outstr(tcap.SR);
        }
        scr_region_done();
        return true;
    }
    scr_gotoxy(0, up ? sy1 : sy2);
    outstr(tcap.Dl);
    scr_gotoxy(0, up ? sy2 : sy1);
    outstr(tcap.Al);
    return true;
}

// The map follows a scroll of the terminal: rows as wide as the screen
// change places in the row table, narrower ones are copied; the row that
// comes in is `blank`. `top_tail` says where the top row's blanks at the
// end begin (the row leaving upwards, which comes in at the bottom when
// rows change places): those that are `blank` already need no writing.
static void scroll_map(const WIN *w, bool up, int sy1, int sy2, const ELM &blank,
                       const blank_tail &top_tail) {
    int dirty = w->xs;
    if (w->x1 == 0 && w->xs == the_screen.COLS && mapcell(0, sy1) != nullptr &&
        mapcell(0, sy2) != nullptr) {
        if (up && same_cell(top_tail.blank, blank)) dirty = std::min(top_tail.from, w->xs);
        if (up)
            std::rotate(the_screen.gmap_rows + sy1, the_screen.gmap_rows + sy1 + 1,
                        the_screen.gmap_rows + sy2 + 1);
        else
            std::rotate(the_screen.gmap_rows + sy1, the_screen.gmap_rows + sy2,
                        the_screen.gmap_rows + sy2 + 1);
    } else if (up) {
        for (int y = sy1; y < sy2; y++)
            copy_map_row(w, y, y + 1);
    } else {
        for (int y = sy2; y > sy1; y--)
            copy_map_row(w, y, y - 1);
    }
    if (ELM *r = map_row(w, up ? sy2 : sy1)) {
        // Copied from a row of blanks: far quicker than storing cell by cell
        // on a wide screen.
        memcpy(r, blank_cells(w->xs, blank), (size_t)dirty * sizeof(ELM));
        if (w->x1 == 0 && w->xs == the_screen.COLS) scr_row_is_blank(up ? sy2 : sy1, blank);
    }
}

// Scrolls a window the terminal cannot scroll for it: every cell is written
// again one row further, and the row that comes in is cleared.
static void redraw_scrolled(WIN *w, bool up, int sy1, int sy2) {
    int doit = w->direct ? 1 : 0;
    if (up) {
        for (int y = sy1; y < sy2; y++)
            for (int x = w->x1; x <= w->x2; x++)
                scr_putcell(mapget(x, y + 1), doit, x, y);
    } else {
        for (int y = sy2; y > sy1; y--)
            for (int x = w->x1; x <= w->x2; x++)
                scr_putcell(mapget(x, y - 1), doit, x, y);
    }
    w->cury = (int16_t)((up ? sy2 : sy1) - w->y1);
    int ocurx = w->curx;
    w->curx = 0;
    scr_wclreol(w);
    w->curx = (int16_t)ocurx;
}

void pl_wscroll(WIN *w, int dir) {
    const bool up = dir == SCROLL_UP;
    const int sy1 = w->sy1, sy2 = w->sy2;
    if (sy1 > sy2 || w->xs <= 0) return;
    const bool done = scroll_terminal(w, up, sy1, sy2);

    // The held-back corner cell is now one line higher.
    if (scr_shown.sflag && sy2 == the_screen.LINES - 1 && sy1 != sy2 &&
        w->x2 >= the_screen.COLS - 1) {
        if (up)
            scr_putcell(scr_shown.oldc, 1,
                        (scr_shown.oldc.flags & CELL_WIDE) ? the_screen.COLS - 2
                                                           : the_screen.COLS - 1,
                        the_screen.LINES - 2);
        scr_shown.sflag = 0;
    }

    blank_tail top_tail{w->xs, ELM{}};
    if (up && w->histlines > 0 && sy1 == w->y1 && sy2 == w->y2) hist_add(w, w->y1, &top_tail);

    if (done) {
        scroll_map(w, up, sy1, sy2, ELM{' ', wattr(w), wcolor(w), 0}, top_tail);
        w->cury = (int16_t)((up ? sy2 : sy1) - w->y1);
    } else {
        redraw_scrolled(w, up, sy1, sy2);
    }

    if (!the_screen.intern && w->direct) {
        wmove(w);
        if (the_screen.dirflush) pl_wflush();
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
    int ointern = the_screen.intern;
    the_screen.intern = 1;
    pl_wscroll(w, SCROLL_UP);
    the_screen.intern = ointern;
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

// A combining mark joins the character left of the cursor; with nothing
// there it is dropped.
static void join_mark(WIN *w, wchar_t mark) {
    int x = w->curx < w->xs ? w->curx - 1 : w->xs - 1;
    int y = w->y1 + w->cury;
    ELM *e = mapcell(w->x1 + x, y);
    if (e != nullptr && (e->flags & CELL_CONT) && x > 0) e = mapcell(w->x1 + --x, y);
    if (x < 0 || e == nullptr || (e->flags & CELL_CONT)) return;
    uint32_t v = scr_combine(e->value, (uint32_t)mark);
    if (v == e->value) return;
    ELM cell = *e;
    cell.value = v;
    scr_putcell(cell, w->direct ? 1 : 0, w->x1 + x, y);
    wmove(w);
}

// Writes a printable character at the window cursor; one two columns wide
// takes two cells.
void wputcell(WIN *w, wchar_t c, int flags) {
    int width = 1;
    if ((uint32_t)c >= 0x80) {
        width = scr_width((uint32_t)c);
        if (width == 0) {
            join_mark(w, c);
            return;
        }
        if (width > w->xs) {
            c = '?'; // no room for it at all
            width = 1;
        }
    }
    int wrapped = 0;
    if (w->curx >= w->xs || w->curx + width > w->xs) {
        if (w->wrap) {
            w->curx = 0;
            wlinefeed(w);
            wrapped = 1;
        } else if (w->curx >= w->xs) {
            // Wrapping was switched off after the last column was written:
            // the character overwrites the last column.
            w->curx = (int16_t)(w->xs - width);
        } else {
            return; // a wide character that does not fit is not shown
        }
    }
    if (width == 2) flags |= CELL_WIDE;
    scr_write(c, w->direct ? 1 : 0, w->x1 + w->curx, w->y1 + w->cury, wattr(w), wcolor(w), flags);
    w->curx = (int16_t)(w->curx + width);
    if (w->curx >= w->xs && !w->wrap) {
        w->curx = (int16_t)(w->xs - 1);
        if (w->direct) wmove(w); // the terminal cursor is past the column
    }
    if (wrapped) wmove(w);
}

void pl_wputcell(WIN *w, wchar_t c, int flags) {
    wputcell(w, c, flags);
    if (w->direct && the_screen.dirflush && !the_screen.intern) pl_wflush();
}

void pl_wputrun(WIN *w, const char *s, int n) {
    while (n > 0) {
        // Up to the column before the last without wrapping: the last one,
        // and what follows it, go the way of one character.
        int k = std::min(n, w->xs - w->curx - (w->wrap ? 0 : 1));
        if (k <= 0 || !w->direct) {
            wputcell(w, (unsigned char)*s++);
            n--;
            continue;
        }
        scr_write_run(s, k, w->x1 + w->curx, w->y1 + w->cury, wattr(w), wcolor(w));
        w->curx = (int16_t)(w->curx + k);
        s += k;
        n -= k;
    }
    if (w->direct && the_screen.dirflush && !the_screen.intern) pl_wflush();
}

void pl_wputchars(WIN *w, const uint32_t *c, int n) {
    while (n > 0) {
        // Up to the last column with wrapping, the column before it without:
        // what is past it (a line to wrap, the last column, a character that
        // does not fit) goes the way of one character, as do the characters
        // the screen layer does not take in a run.
        const int room = w->xs - w->curx - (w->wrap ? 0 : 1);
        int taken = 0, cols = 0;
        if (room > 0 && w->direct)
            taken = scr_write_chars(c, n, w->x1 + w->curx, w->y1 + w->cury, room, wattr(w),
                                    wcolor(w), &cols);
        if (taken == 0) {
            wputcell(w, (wchar_t)*c);
            taken = 1;
        } else {
            w->curx = (int16_t)(w->curx + cols);
        }
        c += taken;
        n -= taken;
    }
    if (w->direct && the_screen.dirflush && !the_screen.intern) pl_wflush();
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
    if (w->direct && the_screen.dirflush && !the_screen.intern) pl_wflush();
}

void pl_wputs(WIN *w, const char *s) {
    int ointern = the_screen.intern;
    the_screen.intern = 1;
    while (*s != '\0') {
        wchar_t wc;
        s += one_mbtowc(&wc, s, strnlen(s, 16));
        pl_wputc(w, wc);
    }
    if (the_screen.dirflush && w->direct) pl_wflush();
    the_screen.intern = ointern;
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
    if (tcap.BL != nullptr)
        outstr(tcap.BL);
    else if (tcap.VB != nullptr)
        outstr(tcap.VB);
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
    if (x < w->x2) scr_write('[', doit, x++, y, wattr(w), wcolor(w));
    while (*s != '\0' && x <= w->x2) {
        wchar_t wc;
        s += one_mbtowc(&wc, s, strnlen(s, 16));
        int width = scr_width((uint32_t)wc);
        if (width == 0) continue;
        if (x + width - 1 > w->x2) break;
        scr_write(wc, doit, x, y, wattr(w), wcolor(w), width == 2 ? CELL_WIDE : 0);
        x += width;
    }
    if (x <= w->x2) scr_write(']', doit, x, y, wattr(w), wcolor(w));
    if (w->direct) {
        wmove(w);
        if (the_screen.dirflush) pl_wflush();
    }
}

void pl_wcurbar(WIN *w, int y, int attr) {
    if (y < 0 || y >= w->ys) return;
    int sy = w->y1 + y;
    int doit = w->direct ? 1 : 0;
    if (display.useattr && tcap.MR != nullptr) {
        for (int x = w->x1; x <= w->x2; x++) {
            ELM e = mapget(x, sy);
            scr_write((wchar_t)e.value, doit, x, sy, attr, e.color, e.flags);
        }
    } else {
        ELM e = mapget(w->x1, sy);
        scr_write((attr & ATTR_REVERSE) ? '>' : ' ', doit, w->x1, sy, attr, e.color);
    }
    if (tcap.VI == nullptr || scr_shown.curstype != CURSOR_HIDDEN) scr_gotoxy(w->x1, sy);
    if (w->direct) pl_wflush();
}

void pl_wdrawelm(WIN *w, int y, const ELM *cells) {
    if (y < 0 || y >= w->ys) return;
    int doit = w->direct ? 1 : 0;
    for (int i = 0; i < w->xs; i++)
        scr_putcell(cells[i], doit, w->x1 + i, w->y1 + y);
}

// The cells between the first and the last are shown in reverse video over
// their own attributes and colours, so that the line stands out whether or
// not colours are in use; the first and the last cell are plain.
void pl_wdrawelm_inverse(WIN *w, int y, const ELM *cells) {
    if (y < 0 || y >= w->ys) return;
    int doit = w->direct ? 1 : 0;
    for (int i = 0; i < w->xs; i++) {
        int edge = i == 0 || i == w->xs - 1;
        scr_write((wchar_t)cells[i].value, doit, w->x1 + i, w->y1 + y,
                  edge ? 0 : cells[i].attr ^ ATTR_REVERSE, cells[i].color, cells[i].flags);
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
    if (w->xs == the_screen.COLS && tcap.IC != nullptr) {
        if (w->direct) {
            wmove(w);
            outstr(tcap.IC);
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
        scr_putcell(save[i], doit, x, y);
    delete[] save;
    // The terminal pushed the held-back corner cell out and shifted the
    // cell before it into the corner, as the map has it now.
    if (useic && scr_shown.sflag && y == the_screen.LINES - 1 && w->x2 == the_screen.COLS - 1)
        scr_shown.sflag = 0;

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
    if (w->direct && w->xs == the_screen.COLS && tcap.DC != nullptr) {
        scr_gotoxy(x0, y);
        outstr(tcap.DC);
        usedc = 1;
    }
    int doit = w->direct && !usedc ? 1 : 0;
    for (int x = x0; x < w->x2; x++) {
        ELM e = mapget(x + 1, y);
        scr_putcell(e, doit, x, y);
    }
    scr_write(' ', doit, w->x2, y, wattr(w), wcolor(w));
    if (usedc && scr_shown.sflag && y == the_screen.LINES - 1 && w->x2 == the_screen.COLS - 1) {
        // The held-back corner cell has moved left, where it can be shown;
        // the terminal shifted a blank into the corner, as the map has it.
        ELM e = mapget(the_screen.COLS - 2, y);
        scr_putcell(e, 1, the_screen.COLS - 2, y);
        scr_shown.sflag = 0;
    }
    pl_wlocate(w, w->curx, w->cury);
}

// ---- The alternate screen ----

int pl_walternate(WIN *w, int on) {
    if (w == nullptr) return -1;
    if (on) {
        if (w->alt != nullptr) return 0;
        auto *a = new (std::nothrow) ALTSCREEN;
        if (a == nullptr) return -1;
        try {
            a->rows.resize((size_t)w->xs * (size_t)w->ys);
        } catch (const std::bad_alloc &) {
            delete a;
            return -1;
        }
        a->xs = w->xs;
        a->ys = w->ys;
        for (int y = 0; y < w->ys; y++)
            for (int x = 0; x < w->xs; x++)
                a->rows[(size_t)y * w->xs + x] = mapget(w->x1 + x, w->y1 + y);
        w->alt = a; // from here on nothing goes into the history
        int x = w->curx, y = w->cury;
        pl_winclr(w);
        pl_wlocate(w, x, y);
        return 0;
    }
    ALTSCREEN *a = w->alt;
    if (a == nullptr) return 0;
    w->alt = nullptr;
    // Only what differs from the program's screen is sent again.
    const int doit = w->direct ? 1 : 0;
    for (int y = 0; y < w->ys && y < a->ys; y++)
        for (int x = 0; x < w->xs && x < a->xs; x++) {
            const ELM &e = a->rows[(size_t)y * a->xs + x];
            if (!same_cell(mapget(w->x1 + x, w->y1 + y), e))
                scr_putcell(e, doit, w->x1 + x, w->y1 + y);
        }
    delete a;
    pl_wlocate(w, w->curx, w->cury);
    wdone(w);
    return 0;
}

// ---- Keeping a window's content across a change of the screen size ----

struct WINCONTENT {
    int xs = 0, ys = 0;       // width and height of the rows
    int curx = 0, cury = 0;   // the cursor in the rows
    HISTORY *hist = nullptr;  // the window's history ring
    std::vector<int> hist_at; // its lines with text and after, oldest first
    std::vector<ELM> rows;    // the rows that were shown
    ALTSCREEN *alt = nullptr; // the window's own rows, when those were a program's screen
    ~WINCONTENT() {
        delete hist;
        delete alt;
    }
};

static bool blank_line(const ELM *cells, int n) {
    for (int i = 0; i < n; i++)
        if (cells[i].value != ' ') return false;
    return true;
}

WINCONTENT *pl_wtake(WIN *w) {
    if (w == nullptr) return nullptr;
    WINCONTENT *c = new (std::nothrow) WINCONTENT;
    if (c != nullptr) {
        c->xs = w->xs;
        c->ys = w->ys;
        c->curx = w->curx;
        c->cury = w->cury;
        try {
            c->rows.resize((size_t)w->xs * (size_t)w->ys);
            for (int y = 0; y < w->ys; y++)
                for (int x = 0; x < w->xs; x++)
                    c->rows[(size_t)y * w->xs + x] = mapget(w->x1 + x, w->y1 + y);
            // The ring from its oldest line, without the blank lines it
            // starts with. The packed lines go along as they are.
            if (HISTORY *h = w->hist) {
                int n = (int)h->lines.size();
                int oldest = n < w->histlines ? 0 : w->histline;
                bool started = false;
                for (int i = 0; i < n; i++) {
                    int slot = (oldest + i) % n;
                    if (!started && !h->lines[(size_t)slot].text) continue;
                    started = true;
                    c->hist_at.push_back(slot);
                }
                c->hist = h;
                w->hist = nullptr;
            }
            c->alt = w->alt;
            w->alt = nullptr;
        } catch (const std::bad_alloc &) {
            delete c;
            c = nullptr;
        }
    }
    delete[] w->map;
    delete w->hist;
    delete w->alt;
    delete w;
    return c;
}

// One kept line into `dst` of `width` cells: cut or padded with blanks of
// the window's colours; a wide character cut in half becomes a blank.
static void fit_line(ELM *dst, int width, const ELM *src, int srcw, const WIN *w) {
    const ELM blank = {' ', w->attr, w->color, 0};
    for (int x = 0; x < width; x++)
        dst[x] = (src != nullptr && x < srcw) ? src[x] : blank;
    if (width > 0 && (dst[width - 1].flags & CELL_WIDE)) dst[width - 1] = blank;
}

// The kept rows `rows` (c->xs by c->ys, the cursor on row `cury`) at the
// window's size into `out`: when the window is lower, blank rows below the
// cursor go first, then rows from the top; when it is higher, rows come
// back from the history. With `with_hist` the history goes along and rows
// that no longer fit go into the window's history; without it they are
// dropped. `row_y` is the cursor's row; returns its new row.
static int fit_rows(WIN *w, const WINCONTENT *c, const ELM *rows, int row_y, bool with_hist,
                    ELM *out) {
    // All lines, history first; the cursor line is nhist + cury. A history
    // line is unpacked when it is wanted, into one line of cells.
    int nhist = with_hist ? (int)c->hist_at.size() : 0;
    std::vector<ELM> unpacked;
    if (nhist > 0) unpacked.resize((size_t)c->xs);
    auto line = [&](int i) -> const ELM * {
        if (i < nhist) {
            hist_unpack(c->hist, c->hist->lines[(size_t)c->hist_at[(size_t)i]], unpacked.data(),
                        c->xs);
            return unpacked.data();
        }
        return rows + (size_t)(i - nhist) * c->xs;
    };
    int nrows = c->ys;
    while (nrows > w->ys && nrows - 1 > row_y && blank_line(line(nhist + nrows - 1), c->xs))
        nrows--;
    int total = nhist + nrows;
    int top = total > w->ys ? total - w->ys : 0;

    if (with_hist && w->hist != nullptr && w->histlines > 0) {
        std::vector<ELM> fitted((size_t)w->xs);
        for (int i = std::max(0, top - w->histlines); i < top; i++) {
            fit_line(fitted.data(), w->xs, line(i), c->xs, w);
            hist_add_cells(w, fitted.data());
        }
    }
    for (int y = 0; y < w->ys; y++)
        fit_line(out + (size_t)y * w->xs, w->xs, top + y < total ? line(top + y) : nullptr, c->xs,
                 w);
    return std::min(std::max(nhist + row_y - top, 0), w->ys - 1);
}

// The last row of `rows` (xs by ys) with more than blanks, or 0.
static int last_text_row(const ELM *rows, int xs, int ys) {
    for (int y = ys - 1; y > 0; y--)
        if (!blank_line(rows + (size_t)y * xs, xs)) return y;
    return 0;
}

void pl_wgive(WIN *w, WINCONTENT *c) {
    if (w == nullptr || c == nullptr) {
        delete c;
        return;
    }
    std::vector<ELM> shown((size_t)w->xs * (size_t)w->ys);
    int new_y;
    if (c->alt != nullptr && c->alt->xs == c->xs && c->alt->ys == c->ys) {
        // A program's screen was shown: the window's own rows and its
        // history are fitted as they would have been, and kept aside again;
        // the program's screen keeps nothing of what no longer fits.
        auto *a = new (std::nothrow) ALTSCREEN;
        if (a != nullptr) {
            a->xs = w->xs;
            a->ys = w->ys;
            try {
                a->rows.resize((size_t)w->xs * (size_t)w->ys);
            } catch (const std::bad_alloc &) {
                delete a;
                a = nullptr;
            }
        }
        if (a != nullptr) {
            const ELM *own = c->alt->rows.data();
            fit_rows(w, c, own, last_text_row(own, c->xs, c->ys), true, a->rows.data());
        }
        new_y = fit_rows(w, c, c->rows.data(), c->cury, false, shown.data());
        w->alt = a;
    } else {
        new_y = fit_rows(w, c, c->rows.data(), c->cury, true, shown.data());
    }
    for (int y = 0; y < w->ys; y++)
        for (int x = 0; x < w->xs; x++)
            scr_putcell(shown[(size_t)y * w->xs + x], 0, w->x1 + x, w->y1 + y);
    int cx = c->curx;
    if (cx >= c->xs)
        cx = w->xs == c->xs ? w->xs : w->xs - 1; // waiting to wrap stays so
    else if (cx > w->xs - 1)
        cx = w->xs - 1;
    w->curx = (int16_t)cx;
    w->cury = (int16_t)new_y;
    delete c;
    pl_wredraw(w, w->direct);
}

// ---- Reading the history ----

ELM *pl_whistline(const WIN *w, int slot, ELM *out) {
    const HISTORY *h = w->hist;
    if (h == nullptr || slot < 0 || slot >= w->histlines) return out;
    if ((size_t)slot < h->lines.size())
        hist_unpack(h, h->lines[(size_t)slot], out, w->xs);
    else
        std::fill(out, out + w->xs, h->blank);
    return out;
}

int pl_whistblank(const WIN *w) {
    return w->hist == nullptr || w->hist->text_lines == 0;
}
