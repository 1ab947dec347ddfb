// The one-line editor used by the dialogs and setup screens.
#include "base/base.h"
#include "screen/screen_internal.h"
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
