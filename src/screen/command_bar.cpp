// The command bar of the dialing directory and the file selector: a row of
// command words, each centred in a cell of its own, one of them chosen.
#include "base/base.h"
#include "screen/screen.h"

#include <cctype>
#include <cstring>
#include <string>

// Byte length of the first `chars` characters of s.
static int prefix_bytes(const char *s, int chars) {
    const char *p = s;
    size_t left = strlen(s);
    for (int i = 0; i < chars && left > 0; i++) {
        wchar_t wc;
        int k = one_mbtowc(&wc, p, left);
        if (k <= 0) k = 1;
        p += k;
        left -= (size_t)k;
    }
    return (int)(p - s);
}

void cmdbar_init(command_bar *bar, WIN *win, int x, const char *const *words, int count,
                 cmdbar_look look) {
    bar->win = win;
    bar->x = x;
    bar->count = count < CMDBAR_MAX_WORDS ? count : CMDBAR_MAX_WORDS;
    bar->look = look;
    bar->shown = -1;
    for (int k = 0; k < bar->count; k++) {
        const char *w = words[k];
        bar->words[k] = w;
        int n = (int)mbslen(w);
        if (n >= CMDBAR_WORD_MAX) {
            bar->lens[k] = prefix_bytes(w, CMDBAR_WORD_MAX);
            bar->padding[k][0] = 1;
            bar->padding[k][1] = 0;
        } else {
            bar->lens[k] = (int)strlen(w);
            bar->padding[k][0] = (CMDBAR_CELL - n + 1) / 2;
            bar->padding[k][1] = (CMDBAR_CELL - n) / 2;
        }
    }
}

// Draws cell k, chosen or not. A chosen cell has its own attribute (where
// the terminal shows attributes): the whole cell in the plain attribute on
// a bar in reverse, or only its word in reverse on a plain bar.
static void draw_cell(command_bar *bar, int k, bool chosen) {
    WIN *w = bar->win;
    const uint16_t bar_attr = w->attr;
    uint16_t word_attr = bar_attr, pad_attr = bar_attr;
    if (chosen && display.useattr) {
        if (bar->look == CMDBAR_CHOSEN_PLAIN)
            word_attr = pad_attr = (uint16_t)display.stdattr;
        else
            word_attr = (uint16_t)(display.stdattr | ATTR_REVERSE);
    }
    pl_wlocate(w, bar->x + CMDBAR_CELL * k, 0);
    w->attr = pad_attr;
    pl_wputs(w, std::string((size_t)bar->padding[k][0], ' ').c_str());
    w->attr = word_attr;
    pl_wputs(w, std::string(bar->words[k], (size_t)bar->lens[k]).c_str());
    w->attr = pad_attr;
    pl_wputs(w, std::string((size_t)bar->padding[k][1], ' ').c_str());
    w->attr = bar_attr;
}

void cmdbar_draw(command_bar *bar) {
    for (int k = 0; k < bar->count; k++)
        draw_cell(bar, k, false);
    bar->shown = -1;
}

void cmdbar_choose(command_bar *bar, int k) {
    if (k == bar->shown || bar->win == nullptr || k < 0 || k >= bar->count) return;
    WIN *w = bar->win;
    if (display.useattr) {
        if (bar->shown >= 0) draw_cell(bar, bar->shown, false);
        draw_cell(bar, k, true);
    } else {
        // Without attributes the chosen cell is marked by a '>' before it.
        if (bar->shown >= 0) {
            pl_wlocate(w, bar->x + CMDBAR_CELL * bar->shown, 0);
            pl_wputc(w, ' ');
        }
        pl_wlocate(w, bar->x + CMDBAR_CELL * k, 0);
        pl_wputc(w, '>');
    }
    bar->shown = k;
}

int cmdbar_key(command_bar *bar, int c, int *cmd) {
    switch (c) {
    case KC_LEFT:
    case 'h':
        *cmd = *cmd == 0 ? bar->count - 1 : *cmd - 1;
        cmdbar_choose(bar, *cmd);
        return -1;
    case KC_RIGHT:
    case 'l':
        *cmd = *cmd == bar->count - 1 ? 0 : *cmd + 1;
        cmdbar_choose(bar, *cmd);
        return -1;
    case KEY_RETURN:
    case KEY_LINEFEED:
        return *cmd;
    default:
        if (c <= 0 || c > 255) return -1;
        // The letter as it is shown: the capitals of the words mark them.
        const int up = toupper(c);
        for (int k = 0; k < bar->count; k++) {
            if (memchr(bar->words[k], up, (size_t)bar->lens[k]) != nullptr) {
                *cmd = k;
                cmdbar_choose(bar, k);
                return k;
            }
        }
        return -1;
    }
}
