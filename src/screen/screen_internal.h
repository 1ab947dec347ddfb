// What the files of the screen layer share among themselves: what the
// terminal is believed to show, its capability strings, the frame characters
// and the screen map's cells.
#pragma once

#include "screen/screen.h"

// What the terminal is believed to show: cursor, attribute set and colour.
// -1, ATTR_UNKNOWN and COLOR_UNKNOWN mean "unknown", so the next move or
// change is really sent.
struct terminal_shown {
    int curx = -1, cury = -1;
    int curattr = ATTR_UNKNOWN;
    cell_color curcolor = COLOR_UNKNOWN;
    int curstype = CURSOR_NORMAL;
    // The bottom-right cell, held back (sflag) where writing it would make
    // a terminal with automatic margins scroll: oldc, written later.
    int sflag = 0;
    ELM oldc = {' ', 0, PLAIN_COLOR, 0};
};
extern terminal_shown scr_shown;

// What the terminal's description gives: its capability strings (null when
// it has none), named as termcap names them, and its margin flags.
struct terminal_caps {
    char *CM, *ME, *SE, *UE, *AS, *AE, *MB, *MD, *MR, *SO, *US, *CE, *Al, *Dl, *CS, *SF, *SR, *VB,
        *BL, *VE, *VI, *IS, *RS, *KS, *KE, *CL, *IC, *DC, *CR, *NL, *AC, *EA, *TS, *FS, *DS;
    char *ZH, *ZR; // italic on and off
    int has_am;    // the terminal has automatic margins
    // The terminal has automatic margins and does not wrap until the next
    // character is written ("xn"): its bottom-right cell can be written.
    int has_xn;
    char *tptr; // fill pointer of the area the strings are kept in; set once loaded
};
extern terminal_caps tcap;

// Chooses how characters reach the terminal (its encoding and its way of
// drawing lines); run by win_init once the capabilities are read.
void scr_cells_init();
// The terminal takes UTF-8 (known once scr_cells_init has run).
bool scr_utf8_terminal();

// Frame characters: single (S_) and double (D_) lines.
struct frame_chars {
    wchar_t S_UL, S_HOR, S_UR, S_VER, S_LL, S_LR;
    wchar_t D_UL, D_HOR, D_UR, D_VER, D_LL, D_LR;
};
extern frame_chars scr_frame;

// Output the layer owes the terminal but has not sent yet: a cursor motion
// that was asked for (sent only when something needs the cursor there, so
// a burst of positioning costs its last move at most), and a last-column
// cell written over again and again while the cursor sits past the last
// column (sent once, with the cell's final content). Whatever is sent next
// pays what is owed first; so does pl_wflush.
struct owed_output {
    bool any = false;  // either of the two below
    bool move = false; // the cursor is wanted at (move_x, move_y)
    int move_x = -1, move_y = -1;
    bool cell = false; // the last column of row cell_y still shows an older cell
    int cell_y = -1;
    ELM cell_value{};
    // The screen (or its scroll region) has scrolled up in the map but not
    // yet on the terminal: the cursor waits past the last cell of row
    // scroll_row, the region's last, to wrap, so the next character at the
    // start of that row scrolls it by itself.
    bool scroll = false;
    int scroll_row = -1;
    // The terminal's own status line changed in the map. It is not part of
    // `any`: the row is sent whole by pl_wflush, never in the middle of
    // other output.
    bool status_row = false;
};
extern owed_output scr_owed;
void scr_pay_owed();
void scr_pay_held_cell(); // only the held cell; the motion stays owed
inline void scr_settle() {
    if (scr_owed.any) scr_pay_owed();
}
// Where the cursor will be once what is owed is sent.
inline int scr_wanted_x() {
    return scr_owed.move ? scr_owed.move_x : scr_shown.curx;
}
inline int scr_wanted_y() {
    return scr_owed.move ? scr_owed.move_y : scr_shown.cury;
}
// Forgets the cursor motion asked for (the next output homes the cursor).
void drop_pending_move();
// Sets the terminal's scroll region to rows top..bottom (nothing is sent
// when it is that already); the region stays until another is set.
void scr_set_region(int top, int bottom);
// After a scroll in a region: the whole screen again where keeping the
// region could make the terminal scroll it by itself.
void scr_region_done();
// Scrolls the terminal's scroll region (the whole screen: LINES - 1) up
// from its last row `bottom` ("sf" there, or the wrap of the next
// character when that is where the cursor waits).
void scr_scroll_forward(int bottom);
// Puts a character at the start of the owed scroll's row where that
// scrolls the region as owed; false when it cannot (it is then sent as usual).
bool scr_write_scrolling(char c, int attr, cell_color color);
// Moves the cursor now (for a cell about to be sent): any motion asked for
// before is dropped.
void scr_moveto(int x, int y);
// The output buffer, sent to the terminal when full and by pl_wflush: large
// enough for what one read of the line makes, so that a busy line costs
// one write to the terminal a read.
constexpr size_t SCR_OBUF_SIZE = 16384;
struct output_buffer {
    char obuf[SCR_OBUF_SIZE];
    size_t opos = 0;
};
extern output_buffer scr_out;
void scr_send_buffer(); // sends what the buffer holds, owing what is owed
// Appends bytes to the output buffer as they are, paying nothing owed.
inline void scr_putbyte(char c) {
    scr_out.obuf[scr_out.opos++] = c;
    if (scr_out.opos >= SCR_OBUF_SIZE) scr_send_buffer();
}
void scr_put(const char *s, size_t n);
// The bytes of a cell as plain text (no alternate character set), for the
// terminal's own status line, which takes nothing else; 0 for the right
// half of a wide character.
int scr_cell_text(const ELM &e, char *out);
// Writes a run of printable ASCII characters into row y from column x on,
// sent at once, as scr_write would write them one by one; the run stays
// inside the row.
void scr_write_run(const char *s, int n, int x, int y, int attr, cell_color color);
// Writes decoded characters into row y from column x on, sent at once, as
// scr_write would write them one by one, as long as each is simple: printable
// ASCII, or on a UTF-8 terminal a character of the basic plane one or two
// columns wide outside the alternate set, over plain cells, inside `room`
// columns and short of the screen's last column, with nothing owed. Returns
// how many characters were written (0: the first is not simple) and their
// columns in *cols.
int scr_write_chars(const uint32_t *c, int n, int x, int y, int room, int attr, cell_color color,
                    int *cols);
// Writes one character at the window's cursor and advances it.
void wputcell(WIN *w, wchar_t c, int flags = 0);

inline ELM *mapcell(int x, int y) {
    return scr_cell(x, y);
}
void free_map(); // the screen map and its rows are freed

// A cell of the map, or a blank for positions outside the screen.
inline ELM mapget(int x, int y) {
    const ELM *e = mapcell(x, y);
    if (e == nullptr) return ELM{' ', 0, PLAIN_COLOR, 0};
    return *e;
}

// Writes a cell as it is kept (in the map, a saved area or a history line).
inline void scr_putcell(const ELM &e, int doit, int x, int y) {
    scr_write((wchar_t)e.value, doit, x, y, e.attr, e.color, e.flags);
}
