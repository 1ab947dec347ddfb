// The pop-up menu.
#include "base/messages.h"
#include "base/base.h"
#include "screen/screen_internal.h"

// ---- Pop-up menu ----

int pl_wselect(int x, int y, const char *const *choices, void (*const *funlist)(),
               const char *title, int attr, int fg, int bg) {
    int n = 0, wid = 0;
    for (; choices[n] != nullptr; n++) {
        int l = (int)mbslen(_(choices[n]));
        if (l > wid) wid = l;
    }
    // With no choices the window's bottom row would be y - 1, so nothing is opened and the result
    // is the same as for a cancelled menu.
    if (n == 0) return 0;
    if (title != nullptr && (int)mbslen(title) + 2 > wid) wid = (int)mbslen(title) + 2;

    // Opened with direct off; the rows and bar drawn below are shown together by pl_wredraw, which
    // then turns direct on for later bar moves.
    WIN *w = pl_wopen(x, y, x + wid + 2, y + n - 1, BORDER_DOUBLE, attr, fg, bg, 0, 0, 0);
    if (w == nullptr) return -1;
    pl_wcursor(w, CURSOR_HIDDEN);
    if (title != nullptr) pl_wtitle(w, TITLE_CENTER, title);
    for (int i = 0; i < n; i++) {
        pl_wlocate(w, 0, i);
        pl_wputs(w, " ");
        pl_wputs(w, _(choices[i]));
    }
    // Toggling the bit keeps the bar distinct even in a reversed menu: attr 0 gives 4, attr 4
    // gives 0.
    int battr = attr ^ ATTR_REVERSE;
    int cur = 0;
    pl_wcurbar(w, cur, battr);
    pl_wredraw(w, 1);

    for (;;) {
        int c = wxgetch();
        int nw = cur;
        switch (c) {
        case -1: // end of input: nothing more can be chosen
        case KEY_ESCAPE:
        case ' ':
            pl_wclose(w, 1);
            return 0;
        case KC_UP:
        case 'k':
            // Wraps around: with three choices, up from row 0 goes to row 2.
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
        case KEY_LINEFEED:
        case KEY_RETURN:
            if (funlist != nullptr && funlist[cur] != nullptr) {
                funlist[cur]();
                // The called function may have left the cursor visible.
                pl_wcursor(w, CURSOR_HIDDEN);
                continue;
            }
            pl_wclose(w, 1);
            // Counted from 1, since 0 means nothing was chosen.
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
