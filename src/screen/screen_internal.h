// What the files of the screen layer share among themselves: what the
// terminal is believed to show, its capability strings, the frame characters
// and the screen map's cells.
#pragma once

#include "screen/screen.h"

// What the terminal is believed to show: cursor, attribute set and colour.
// -1 and 255 mean "unknown", so the next move or change is really sent.
extern int curx, cury;
extern int curattr, curcolor;
extern int scr_curstype;

extern int sflag; // a bottom-right cell is held back in oldc
extern ELM oldc;
extern int scr_has_am; // the terminal has automatic margins

// Capability strings of the terminal (null when it has none).
extern char *CM, *ME, *SE, *UE, *AS, *AE, *MB, *MD, *MR, *SO, *US, *CE, *Al, *Dl, *CS, *SF, *SR,
    *VB, *BL, *VE, *VI, *IS, *RS, *KS, *KE, *CL, *IC, *DC, *CR, *NL, *AC, *EA, *TS, *FS, *DS;
extern char *ZH, *ZR; // italic on and off

// Chooses how characters reach the terminal (its encoding and its way of
// drawing lines); run by win_init once the capabilities are read.
void scr_cells_init();

// Frame characters.
extern wchar_t S_UL, S_HOR, S_UR, S_VER, S_LL, S_LR;
extern wchar_t D_UL, D_HOR, D_UR, D_VER, D_LL, D_LR;

// Takes back the last cursor motion when nothing has been sent after it.
void drop_pending_move();
// Writes one character at the window's cursor and advances it.
void wputcell(WIN *w, wchar_t c, int flags = 0);

inline ELM *mapcell(int x, int y) {
    if (gmap == nullptr || x < 0 || y < 0 || x >= COLS || y > LINES) return nullptr;
    return gmap + (size_t)y * COLS + x;
}

// A cell of the map, or a blank for positions outside the screen.
inline ELM mapget(int x, int y) {
    const ELM *e = mapcell(x, y);
    if (e == nullptr) return ELM{' ', 0, make_color(WHITE, BLACK), 0};
    return *e;
}

// Writes a cell as it is kept (in the map, a saved area or a history line).
inline void scr_putcell(const ELM &e, int doit, int x, int y) {
    scr_write((wchar_t)e.value, doit, x, y, e.attr, e.color, e.flags);
}
