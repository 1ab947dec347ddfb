// The cell primitive: how one screen cell reaches the terminal and the map.
//
// A cell holds one character as a code point (or a reference to a character
// with combining marks), its attributes, its colour and a few flags: the two
// halves of a character two columns wide, and the line-drawing characters of
// the VT100 graphics set. scr_write keeps the map and the terminal in step:
// a character that takes two columns advances the terminal's cursor by two,
// writing over half of one blanks the other half, and only printable
// characters in the terminal's own encoding are ever sent. Whatever a cell
// holds, the bytes written for it never form a control of their own: cells
// that cannot be shown are sent as a replacement character.
#include "screen/screen_internal.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

// ---- How the terminal is written to ----

// The terminal takes UTF-8 (the locale's character set at win_init).
static bool utf8_terminal = false;

// What a character that cannot be shown is written as.
static constexpr char REPLACEMENT = '?';

// The VT100 graphics characters for '_' to '~' as Unicode code points, with
// the ASCII approximation used where the terminal has neither UTF-8 nor an
// alternate character set. '_' is a blank.
struct dec_glyph {
    uint32_t code;
    char ascii;
};
static constexpr dec_glyph dec_graphics[32] = {
    {0x0020, ' '},  // _ blank
    {0x25C6, '+'},  // ` diamond
    {0x2592, ':'},  // a checkerboard
    {0x2409, '?'},  // b HT
    {0x240C, '?'},  // c FF
    {0x240D, '?'},  // d CR
    {0x240A, '?'},  // e LF
    {0x00B0, '\''}, // f degree
    {0x00B1, '#'},  // g plus-minus
    {0x2424, '?'},  // h NL
    {0x240B, '?'},  // i VT
    {0x2518, '+'},  // j lower-right corner
    {0x2510, '+'},  // k upper-right corner
    {0x250C, '+'},  // l upper-left corner
    {0x2514, '+'},  // m lower-left corner
    {0x253C, '+'},  // n crossing
    {0x23BA, '-'},  // o scan line 1
    {0x23BB, '-'},  // p scan line 3
    {0x2500, '-'},  // q horizontal line
    {0x23BC, '-'},  // r scan line 7
    {0x23BD, '_'},  // s scan line 9
    {0x251C, '+'},  // t left tee
    {0x2524, '+'},  // u right tee
    {0x2534, '+'},  // v bottom tee
    {0x252C, '+'},  // w top tee
    {0x2502, '|'},  // x vertical line
    {0x2264, '<'},  // y less or equal
    {0x2265, '>'},  // z greater or equal
    {0x03C0, '*'},  // { pi
    {0x2260, '!'},  // | not equal
    {0x00A3, 'f'},  // } pound sign
    {0x00B7, 'o'},  // ~ centred dot
};

uint32_t scr_dec_graphic(int letter) {
    if (letter < '_' || letter > '~') return 0;
    return dec_graphics[letter - '_'].code;
}

// The graphics letter of a code point, or 0.
static int dec_letter(uint32_t c) {
    if (c < 0xA0) return 0;
    for (int i = 1; i < 32; i++)
        if (dec_graphics[i].code == c) return '_' + i;
    return 0;
}

// The alternate-set byte the terminal's "ac" pairs give a letter, or 0.
static int acs_byte(int letter) {
    for (const char *p = tcap.AC; p != nullptr && p[0] != '\0' && p[1] != '\0'; p += 2)
        if (p[0] == letter) return (unsigned char)p[1];
    return 0;
}

// The columns of the characters of the basic plane in the locale of
// win_init, each looked up once as text arrives: the width plus one, 0 for
// one not looked up yet.
static uint8_t plane0_widths[0x10000];

void scr_cells_init() {
    const char *cs = nl_langinfo(CODESET);
    utf8_terminal = cs != nullptr && strcmp(cs, "UTF-8") == 0;
    memset(plane0_widths, 0, sizeof plane0_widths);
}

bool scr_utf8_terminal() {
    return utf8_terminal;
}

// ---- Characters with combining marks ----

// A character with up to three combining marks. The table only grows; once
// it is full, further marks are dropped (the base character stays).
enum { CLUSTER_MARKS = 3, CLUSTER_SLOTS = 4096 };
struct cluster {
    uint32_t cp[1 + CLUSTER_MARKS]; // base, then marks; unused places are 0
};
static cluster clusters[CLUSTER_SLOTS];
static int16_t cluster_index[2 * CLUSTER_SLOTS]; // open hash: slot + 1, 0 empty
static int nclusters = 0;

static unsigned cluster_hash(const cluster &k) {
    uint32_t h = 2166136261u;
    for (uint32_t c : k.cp)
        h = (h ^ c) * 16777619u;
    return h;
}

// The index of the cluster, entered when new; -1 when the table is full.
static int cluster_find(const cluster &k) {
    unsigned mask = 2 * CLUSTER_SLOTS - 1;
    for (unsigned i = cluster_hash(k) & mask;; i = (i + 1) & mask) {
        int slot = cluster_index[i] - 1;
        if (slot < 0) break;
        if (memcmp(clusters[slot].cp, k.cp, sizeof k.cp) == 0) return slot;
    }
    if (nclusters >= CLUSTER_SLOTS) return -1;
    int slot = nclusters++;
    clusters[slot] = k;
    for (unsigned i = cluster_hash(k) & mask;; i = (i + 1) & mask)
        if (cluster_index[i] == 0) {
            cluster_index[i] = (int16_t)(slot + 1);
            break;
        }
    return slot;
}

static const cluster *cluster_of(uint32_t value) {
    if (value < CELL_CLUSTER || value - CELL_CLUSTER >= (uint32_t)nclusters) return nullptr;
    return &clusters[value - CELL_CLUSTER];
}

uint32_t scr_base(uint32_t value) {
    const cluster *k = cluster_of(value);
    return k != nullptr ? k->cp[0] : value;
}

uint32_t scr_combine(uint32_t value, uint32_t mark) {
    cluster k{};
    const cluster *old = cluster_of(value);
    if (old != nullptr)
        k = *old;
    else
        k.cp[0] = value;
    int n = 1;
    while (n <= CLUSTER_MARKS && k.cp[n] != 0)
        n++;
    if (n > CLUSTER_MARKS) return value;
    k.cp[n] = mark;
    int slot = cluster_find(k);
    return slot < 0 ? value : CELL_CLUSTER + (uint32_t)slot;
}

int scr_width(uint32_t c) {
    if (c < 0x80) return 1;
    c = scr_base(c);
    int w = wcwidth((wchar_t)c);
    if (w < 0) return 1; // not known here: one replacement character
    return w > 2 ? 2 : w;
}

// The columns of a code point of the basic plane (not a cluster).
static inline int plane0_width(uint32_t c) {
    uint8_t &known = plane0_widths[c & 0xFFFF];
    if (known == 0) known = (uint8_t)(1 + scr_width(c));
    return known - 1;
}

// ---- Encoding ----

// The bytes of one code point in the terminal's encoding; 0 when it cannot
// be shown there (controls of either set, invalid code points, characters
// outside the locale's set).
static int encode(uint32_t c, char *out) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;
    if (c < 0x7F) {
        out[0] = (char)c;
        return 1;
    }
    if ((c >= 0xD800 && c < 0xE000) || c > 0x10FFFF) return 0;
    if (utf8_terminal) {
        if (c < 0x800) {
            out[0] = (char)(0xC0 | (c >> 6));
            out[1] = (char)(0x80 | (c & 0x3F));
            return 2;
        }
        if (c < 0x10000) {
            out[0] = (char)(0xE0 | (c >> 12));
            out[1] = (char)(0x80 | ((c >> 6) & 0x3F));
            out[2] = (char)(0x80 | (c & 0x3F));
            return 3;
        }
        out[0] = (char)(0xF0 | (c >> 18));
        out[1] = (char)(0x80 | ((c >> 12) & 0x3F));
        out[2] = (char)(0x80 | ((c >> 6) & 0x3F));
        out[3] = (char)(0x80 | (c & 0x3F));
        return 4;
    }
    mbstate_t ps{};
    size_t r = wcrtomb(out, (wchar_t)c, &ps);
    if (r == (size_t)-1 || r == 0) return 0;
    // A locale whose set puts printable characters on C1 bytes would still
    // hand the terminal a control: not sent.
    for (size_t i = 0; i < r; i++) {
        unsigned char b = (unsigned char)out[i];
        if (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) return 0;
    }
    return (int)r;
}

// Marks after which a terminal may draw a character at another width than
// the host counts it (wcwidth of each code point): the zero-width joiner,
// which many terminals take to join the next character into one picture,
// and the variation selectors that ask for a picture or a text form. They
// stay in the cell but are not sent.
static bool width_changer(uint32_t mark) {
    return mark == 0x200D || mark == 0xFE0E || mark == 0xFE0F;
}

// A character outside the basic plane (pictures, mostly) may be drawn at
// another width, or joined with the next one, by the terminal: after one,
// where the terminal's cursor is, is not known.
static inline bool width_uncertain(uint32_t c) {
    return scr_base(c) >= 0x10000;
}

// What one cell sends: its bytes in `out` (the count is returned) and the
// attributes to send them with in `attr`.
// `acs`: the terminal's alternate set may be used for line drawing.
static int render(uint32_t c, int *attr, int flags, char *out, bool acs = true) {
    if (c >= 0x20 && c < 0x7F) {
        out[0] = (char)c;
        return 1;
    }
    if (*attr & ATTR_ALTCHARSET) {
        // A byte of the terminal's own alternate set (window frames).
        unsigned char b = (unsigned char)c;
        out[0] = (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0)) ? REPLACEMENT : (char)b;
        return 1;
    }
    int n = 0;
    if (!(flags & CELL_LINEDRAW) || utf8_terminal) {
        if (const cluster *k = cluster_of(c)) {
            n = encode(k->cp[0], out);
            for (int i = 1; n > 0 && i <= CLUSTER_MARKS && k->cp[i] != 0; i++)
                if (!width_changer(k->cp[i])) n += encode(k->cp[i], out + n);
        } else {
            n = encode(c, out);
        }
        if (n > 0) return n;
    }
    // Line drawing on a terminal without UTF-8: its alternate character set
    // where it has one and the letter is in its pairs, else ASCII.
    int letter = dec_letter(scr_base(c));
    if (letter != 0) {
        int b = acs && tcap.AS != nullptr ? acs_byte(letter) : 0;
        if (b >= 0x20 && b != 0x7F && !(b >= 0x80 && b < 0xA0)) {
            *attr |= ATTR_ALTCHARSET;
            out[0] = (char)b;
            return 1;
        }
        out[0] = dec_graphics[letter - '_'].ascii;
        return 1;
    }
    out[0] = REPLACEMENT;
    return 1;
}

int scr_cell_text(const ELM &e, char *out) {
    if (e.flags & CELL_CONT) return 0;
    if (e.attr & ATTR_ALTCHARSET) {
        // A byte of the alternate set: the ASCII look of its letter.
        for (int letter = '`'; letter <= '~'; letter++)
            if (acs_byte(letter) == (int)(e.value & 0xff)) {
                out[0] = dec_graphics[letter - '_'].ascii;
                return 1;
            }
        out[0] = REPLACEMENT;
        return 1;
    }
    int attr = 0;
    int n = render(e.value, &attr, e.flags, out, false);
    if ((e.flags & CELL_WIDE) && n == 1 && out[0] == REPLACEMENT) out[n++] = ' ';
    return n;
}

// ---- The cell primitive ----

// The bottom-right cell of a terminal that would scroll when it is written
// (automatic margins that wrap at once): it is held back instead.
static inline bool corner_held_back(int x, int y) {
    return tcap.has_am && !tcap.has_xn && y == the_screen.LINES - 1 && x == the_screen.COLS - 1;
}

// Where the terminal's cursor is once a cell has been written up to column
// x - 1: past the last column, a terminal with automatic margins that wraps
// at once is already on the next line, so the position is not known.
static inline void advance_cursor(int width) {
    scr_shown.curx += width;
    if (scr_shown.curx >= the_screen.COLS && tcap.has_am && !tcap.has_xn)
        scr_shown.curx = scr_shown.cury = -1;
}

// Makes a cell blank (the other half of a wide character that has been
// written over); sent too when `doit` says so.
static void blank_cell(int x, int y, int doit) {
    ELM *e = mapcell(x, y);
    if (e == nullptr) return;
    e->value = ' ';
    e->flags = 0;
    if (doit <= 0 || corner_held_back(x, y)) return;
    scr_moveto(x, y);
    scr_setattr(e->attr & ~ATTR_ALTCHARSET, e->color);
    scr_putbyte(' ');
    advance_cursor(1);
}

// A printable ASCII character v over cell e at (x, y), a cell that is not
// half of a wide one, away from a held-back corner: the common case, kept
// short and inline.
[[gnu::always_inline]] static inline void write_plain_ascii(ELM *e, uint32_t v, int doit, int x,
                                                            int y, int attr, cell_color color) {
    const ELM cell{v, attr, color, 0};
    if (doit > 0 && x == the_screen.COLS - 1 && scr_shown.curx == the_screen.COLS &&
        scr_shown.cury == y && !scr_owed.scroll) {
        // The last column again, with the cursor past it (text that
        // does not wrap runs on there): only the last of these
        // cells is sent, once something else needs the terminal.
        scr_owed.cell = true;
        scr_owed.cell_y = y;
        scr_owed.cell_value = cell;
        scr_owed.move = false;
        scr_owed.any = true;
        *e = cell;
        return;
    }
    if (doit > 0 && x == 0 && scr_owed.scroll && y == scr_owed.scroll_row &&
        scr_write_scrolling((char)v, attr, color)) {
        *e = cell;
        return;
    }
    if (doit != 0) {
        if (scr_owed.cell) scr_pay_held_cell();
        // Consecutive cells of one rendition need neither.
        if (x != scr_shown.curx || y != scr_shown.cury || scr_owed.move) scr_moveto(x, y);
        if (attr != scr_shown.curattr || color != scr_shown.curcolor) scr_setattr(attr, color);
        scr_putbyte((char)v);
        advance_cursor(1);
    }
    if (doit >= 0) *e = cell;
}

// Sends character v (not the right half of a wide one) to cell (x, y) in
// its rendition.
static void send_cell(uint32_t v, int x, int y, int attr, cell_color color, int flags) {
    char buf[32];
    int a = attr;
    int n = render(v, &a, flags, buf);
    scr_pay_held_cell();
    scr_moveto(x, y);
    scr_setattr(a, color);
    scr_put(buf, (size_t)n);
    // The terminal advances by two for a wide character; one that could
    // not show it got a single replacement, which is padded.
    if ((flags & CELL_WIDE) && n == 1 && buf[0] == REPLACEMENT) scr_putbyte(' ');
    advance_cursor((flags & CELL_WIDE) ? 2 : 1);
    if (width_uncertain(v)) scr_shown.curx = scr_shown.cury = -1;
}

// Keeps the cell in the map: a wide character takes the cell on its right
// too (blanking the other half of a wide one it cuts), and a cell that was
// the left half of a wide character leaves its right half blank
// (blank_right). Blanked cells are sent when `asked` says so.
static void store_cell(ELM *e, uint32_t v, int x, int y, int attr, cell_color color, int flags,
                       bool blank_right, int asked) {
    *e = ELM{v, attr, color, flags};
    if (flags & CELL_WIDE) {
        ELM *r = mapcell(x + 1, y);
        bool orphan = r->flags & CELL_WIDE;
        *r = ELM{' ', attr, color, CELL_CONT};
        if (orphan) blank_cell(x + 2, y, asked);
    }
    if (blank_right) blank_cell(x + 1, y, asked);
}

// Any other cell: a character that is not printable ASCII, half of a wide
// character, a cell written over one, or the held-back corner. Kept out of
// line so that scr_write stays small around the common case.
[[gnu::noinline]] static void write_any_cell(uint32_t v, int doit, int x, int y, int attr,
                                             cell_color color, int flags) {
    const int asked = doit; // the other halves are sent even when this cell is held back
    if (doit != 0) scr_pay_held_cell();
    // A character two columns wide needs both on the screen.
    if ((flags & CELL_WIDE) && x + 1 >= the_screen.COLS) {
        v = ' ';
        flags &= ~CELL_WIDE;
    }
    // An automatic-margin terminal would scroll if its bottom-right cell
    // were written: keep the cell until the next upward scroll shows it
    // one line higher.
    if (corner_held_back(x, y) || ((flags & CELL_WIDE) && corner_held_back(x + 1, y))) {
        if (!(flags & CELL_CONT)) {
            scr_shown.sflag = 1;
            scr_shown.oldc = ELM{v, attr, color, flags};
        }
        doit = 0;
    }
    ELM *e = mapcell(x, y);
    if (e == nullptr) return;

    bool blank_right = false;
    if (((e->flags | flags) & (CELL_WIDE | CELL_CONT)) && asked >= 0) {
        if (flags & CELL_CONT) {
            const ELM *l = mapcell(x - 1, y);
            if (l == nullptr || !(l->flags & CELL_WIDE)) {
                v = ' '; // a right half without its left one
                flags = 0;
            }
        }
        if ((e->flags & CELL_CONT) && !(flags & CELL_CONT)) blank_cell(x - 1, y, asked);
        blank_right = (e->flags & CELL_WIDE) && !(flags & CELL_WIDE);
    }

    if (doit != 0 && !(flags & CELL_CONT)) send_cell(v, x, y, attr, color, flags);
    if (asked >= 0) store_cell(e, v, x, y, attr, color, flags, blank_right, asked);
}

// A character of the basic plane past Latin-1's controls (one or two
// columns wide, no marks) sent to a UTF-8 terminal over plain cells, with
// nothing owed: what write_any_cell does for it, without the cases it
// cannot meet. False when it is not such a cell.
[[gnu::always_inline]] static inline bool write_plain_char(uint32_t v, int x, int y, int attr,
                                                           cell_color color, int flags) {
    if (v < 0xA0 || v >= 0x10000 || (v >= 0xD800 && v < 0xE000) || !utf8_terminal ||
        (flags & ~CELL_WIDE) != 0 || (attr & ATTR_ALTCHARSET) || scr_owed.any || scr_owed.scroll)
        return false;
    const int width = (flags & CELL_WIDE) ? 2 : 1;
    if (x + width > the_screen.COLS || corner_held_back(x + width - 1, y)) return false;
    ELM *e = mapcell(x, y);
    if (e == nullptr || e->flags != 0 || (width == 2 && e[1].flags != 0)) return false;
    char buf[3];
    const int n = encode(v, buf);
    scr_moveto(x, y);
    scr_setattr(attr, color);
    scr_put(buf, (size_t)n);
    advance_cursor(width);
    *e = ELM{v, attr, color, flags};
    if (width == 2) e[1] = ELM{' ', attr, color, CELL_CONT};
    return true;
}

void scr_write(wchar_t c, int doit, int x, int y, int attr, cell_color color, int flags) {
    uint32_t v = (uint32_t)c;
    if (y == the_screen.LINES && doit != 0 && display.use_status) {
        // The terminal's own status line takes text only, so its cells are
        // kept in the map and the whole row goes out with the next flush.
        scr_owed.status_row = true;
        if (doit < 0) return;
        doit = 0;
    }
    if (v - 0x20u < 0x5Fu && flags == 0 && !corner_held_back(x, y)) {
        ELM *e = mapcell(x, y);
        if (e == nullptr) return;
        if (e->flags == 0) {
            write_plain_ascii(e, v, doit, x, y, attr, color);
            return;
        }
    } else if (doit > 0 && write_plain_char(v, x, y, attr, color, flags)) {
        return;
    }
    write_any_cell(v, doit, x, y, attr, color, flags);
}

void scr_write_run(const char *s, int n, int x, int y, int attr, cell_color color) {
    while (n > 0) {
        ELM *e = mapcell(x, y);
        // What the cell primitive does with care: something owed, the last
        // column (held cells and the corner), half of a wide character, the
        // terminal's own status line.
        if (e == nullptr || scr_owed.any || x >= the_screen.COLS - 1 || e->flags != 0 ||
            y >= the_screen.LINES) {
            scr_write((unsigned char)*s++, 1, x++, y, attr, color);
            n--;
            continue;
        }
        if (x != scr_shown.curx || y != scr_shown.cury) scr_moveto(x, y);
        if (attr != scr_shown.curattr || color != scr_shown.curcolor) scr_setattr(attr, color);
        int k = 0;
        const int limit = std::min(n, the_screen.COLS - 1 - x);
        while (k < limit && e[k].flags == 0) {
            e[k] = ELM{(unsigned char)s[k], attr, color, 0};
            k++;
        }
        scr_put(s, (size_t)k);
        scr_shown.curx += k;
        x += k;
        s += k;
        n -= k;
    }
}

// The bytes of a character of the basic plane past ASCII in UTF-8.
static inline char *put_utf8(char *p, uint32_t v) {
    if (v < 0x800) {
        *p++ = (char)(0xC0 | (v >> 6));
    } else {
        *p++ = (char)(0xE0 | (v >> 12));
        *p++ = (char)(0x80 | ((v >> 6) & 0x3F));
    }
    *p++ = (char)(0x80 | (v & 0x3F));
    return p;
}

// At most this many characters a call, so that their bytes (three at most
// each) fit in the output buffer at once.
static constexpr int CHARS_RUN_MAX = 256;

int scr_write_chars(const uint32_t *c, int n, int x, int y, int room, int attr, cell_color color,
                    int *cols) {
    *cols = 0;
    if (y >= the_screen.LINES || scr_owed.any || scr_owed.scroll) return 0;
    ELM *e = mapcell(x, y);
    if (e == nullptr) return 0;
    const bool others = utf8_terminal && !(attr & ATTR_ALTCHARSET);
    room = std::min(room, the_screen.COLS - 1 - x);
    n = std::min(n, CHARS_RUN_MAX);
    char *p = nullptr;
    int i = 0, col = 0;
    for (; i < n; i++) {
        const uint32_t v = c[i];
        int width = 1;
        if (v - 0x20u >= 0x5Fu) {
            if (!others || v < 0xA0 || v >= 0x10000 || (v >= 0xD800 && v < 0xE000)) break;
            width = plane0_width(v);
            if (width == 0) break; // a mark joins the cell before it
        }
        if (col + width > room || e[col].flags != 0 || (width == 2 && e[col + 1].flags != 0)) break;
        if (i == 0) {
            // Moved to and in the rendition before the first byte (cursor
            // motion may write cells of the map on its way).
            if (x != scr_shown.curx || y != scr_shown.cury) scr_moveto(x, y);
            if (attr != scr_shown.curattr || color != scr_shown.curcolor) scr_setattr(attr, color);
            // The characters' bytes go straight into the output buffer.
            if (SCR_OBUF_SIZE - scr_out.opos < 3 * (size_t)n) scr_send_buffer();
            p = scr_out.obuf + scr_out.opos;
        }
        if (width == 1 && v < 0x80) {
            *p++ = (char)v;
            e[col] = ELM{v, attr, color, 0};
        } else {
            p = put_utf8(p, v);
            if (width == 2) {
                e[col] = ELM{v, attr, color, CELL_WIDE};
                e[col + 1] = ELM{' ', attr, color, CELL_CONT};
            } else {
                e[col] = ELM{v, attr, color, 0};
            }
        }
        col += width;
    }
    if (i > 0) {
        scr_out.opos = (size_t)(p - scr_out.obuf);
        scr_shown.curx += col;
    }
    *cols = col;
    return i;
}
