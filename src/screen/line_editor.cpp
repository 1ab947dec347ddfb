// The one-line editor used by the dialogs and setup screens.
#include "base/base.h"
#include "screen/screen_internal.h"
#include <cstdlib>
#include <cstring>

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

// The field moves sideways in steps of this many characters.
static constexpr int SCROLL_STEP = 4;

// One edit of a field: the private copy of the text, the cursor in it and
// the part of it the field shows.
struct line_edit {
    WIN *w;
    int x0, y0;  // where the field starts in the window
    int linelen; // its visible width
    int limit;   // characters the text may hold
    int masked;  // drawn as mask characters
    wchar_t buf[EDIT_MAX + 1] = {};
    int len = 0;        // characters in buf
    int pos = 0;        // the cursor, 0..len
    int off = 0;        // the first character shown
    char pend[16] = {}; // bytes of a multibyte character being typed
    int npend = 0;

    // Keeps the cursor inside the visible part; tells whether the field
    // moved.
    bool scroll() {
        int ooff = off;
        while (pos > off + linelen - 1)
            off += SCROLL_STEP;
        while (pos < off)
            off -= SCROLL_STEP;
        if (off < 0) off = 0;
        if (pos > off + linelen - 1) off = pos - linelen + 1; // a field narrower than a step
        return off != ooff;
    }
    void redraw_from(int i) { lredraw(w, x0 + i - off, y0, buf + i, linelen - (i - off), masked); }
    void place_cursor() {
        pl_wlocate(w, x0 + pos - off, y0);
        pl_wflush();
    }
    // Inserts one character at the cursor unless the text is full; *dirty
    // becomes the first changed character.
    void insert(wchar_t wc, int &dirty) {
        if (len >= limit) return;
        memmove(buf + pos + 1, buf + pos, sizeof(wchar_t) * (size_t)(len - pos + 1));
        buf[pos] = wc;
        len++;
        if (dirty < 0 || pos < dirty) dirty = pos;
        pos++;
    }
    // Removes the character at i.
    void remove(int i, int &dirty) {
        memmove(buf + i, buf + i + 1, sizeof(wchar_t) * (size_t)(len - i));
        len--;
        dirty = i;
    }
    // Bytes that did not make a character are taken one by one.
    void flush_pending(int &dirty) {
        for (int i = 0; i < npend; i++)
            insert((wchar_t)(unsigned char)pend[i], dirty);
        npend = 0;
    }
    // A byte of a character of a multibyte locale: collected until the
    // character is complete.
    void multibyte(int c, int &dirty) {
        pend[npend++] = (char)c;
        mbstate_t ps{};
        wchar_t wc;
        size_t r = mbrtowc(&wc, pend, (size_t)npend, &ps);
        if (r == (size_t)-2 && npend < (int)MB_CUR_MAX && npend < (int)sizeof(pend)) return;
        if (r != (size_t)-1 && r != (size_t)-2) {
            npend = 0;
            insert(wc, dirty);
        } else {
            flush_pending(dirty);
        }
    }
    // An editing key or a character typed.
    void key(int c, int &dirty) {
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
        case KEY_BACKSPACE:
            if (pos > 0) remove(--pos, dirty);
            break;
        case KC_DEL:
            if (pos < len) remove(pos, dirty);
            break;
        default:
            if (c >= 128 && c <= 255 && MB_CUR_MAX > 1)
                multibyte(c, dirty);
            else if (c >= 32 && c <= 255)
                insert((wchar_t)c, dirty);
            break;
        }
    }
};

int pl_wgetwcs(WIN *w, wchar_t *s, int linelen, int maxlen, int masked) {
    line_edit e{w, w->curx, w->cury, linelen, maxlen - 1, masked};
    if (e.linelen > w->xs - e.x0 - 1) e.linelen = w->xs - e.x0 - 1;
    if (e.linelen < 1) e.linelen = 1;
    // The limit leaves room for the terminator in s.
    if (e.limit > EDIT_MAX) e.limit = EDIT_MAX;
    if (e.limit < 0) e.limit = 0;
    while (e.len < e.limit && s[e.len] != 0) {
        e.buf[e.len] = s[e.len];
        e.len++;
    }
    e.buf[e.len] = 0;
    e.pos = e.len;

    int odirflush = the_screen.dirflush;
    scr_set_dirflush(0);
    e.scroll();
    e.redraw_from(e.off);
    e.place_cursor();

    int replace = 1;
    int result = -1;
    for (;;) {
        int c = wxgetch();
        if (c < 0) c = KEY_ESCAPE; // end of input: give up the edit
        if (replace && c < 256 && c != KEY_BACKSPACE && c != KEY_LINEFEED && c != KEY_RETURN &&
            c != KEY_ESCAPE) {
            // The first typed character replaces the suggested text.
            e.len = e.pos = e.off = 0;
            e.buf[0] = 0;
            e.redraw_from(0);
        }
        replace = 0;
        int dirty = -1; // first changed character, redrawn to the field's end
        if (e.npend > 0 && !(c >= 128 && c <= 255)) e.flush_pending(dirty);

        if (c == KEY_LINEFEED || c == KEY_RETURN) {
            for (int i = 0; i <= e.len; i++)
                s[i] = e.buf[i];
            result = 0;
            break;
        }
        if (c == KEY_ESCAPE) {
            lredraw(w, e.x0, e.y0, s, e.linelen, masked); // the text as it was
            result = -1;
            break;
        }
        e.key(c, dirty);
        if (e.scroll())
            e.redraw_from(e.off);
        else if (dirty >= 0)
            e.redraw_from(dirty);
        e.place_cursor();
    }
    scr_set_dirflush(odirflush);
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
