// What the emulated terminal sends: the user's keys and the answers to the
// host, both through v_termout, which also echoes them locally when local
// echo is on.
#include "emulator/emulator_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

// ---- Key table ----

const escseq vt_keys[] = {
    {KC_F1, "OP", "OP", "OP"},      {KC_F2, "OQ", "OQ", "OQ"},      {KC_F3, "OR", "OR", "OR"},
    {KC_F4, "OS", "OS", "OS"},      {KC_F5, "[15~", "[15~", "OT"},  {KC_F6, "[17~", "[17~", "OU"},
    {KC_F7, "[18~", "[18~", "OV"},  {KC_F8, "[19~", "[19~", "OW"},  {KC_F9, "[20~", "[20~", "OX"},
    {KC_F10, "[21~", "[21~", "OY"}, {KC_F11, "[23~", "[23~", "OY"}, {KC_F12, "[24~", "[24~", "OY"},
    {KC_HOME, "[1~", "[1~", "[H"},  {KC_PGUP, "[5~", "[5~", "[V"},  {KC_UP, "[A", "OA", "[A"},
    {KC_LEFT, "[D", "OD", "[D"},    {KC_RIGHT, "[C", "OC", "[C"},   {KC_DOWN, "[B", "OB", "[B"},
    {KC_END, "[4~", "[4~", "[Y"},   {KC_PGDN, "[6~", "[6~", "[U"},  {KC_INS, "[2~", "[2~", "[@"},
    {KC_DEL, "[3~", "[3~", "\177"}, {0, nullptr, nullptr, nullptr},
};

// ---- Sending ----

// Set while sent bytes are echoed. The echo is interpreted like received
// text, and an echoed request (the answer to ESC [ x is itself such a request)
// must not make the emulator answer itself: that would never end. Answers
// raised by the echo are therefore dropped.
static int echoing;

int v_termout(const char *s, int len) {
    if (echoing) return 0;
    int n = (len == 0) ? (int)strlen(s) : len;
    if (vt_opts.echo) {
        echoing = 1;
        for (int i = 0; i < n && s[i] != '\0'; i++) {
            vt_out((unsigned char)s[i]);
            if (s[i] == '\r' && !vt_opts.addlf) vt_out('\n');
        }
        echoing = 0;
        if (!vt_opts.echo_flush_later) pl_wflush();
    }
    if (vt_env.termout == nullptr) return -1;
    return vt_env.termout(s, len);
}

void vt_out_shown(const char *s, int len) {
    // Answers are dropped as they are for the echo.
    const int was = echoing;
    echoing = 1;
    for (int i = 0; i < len; i++)
        vt_out((unsigned char)s[i]);
    echoing = was;
}

static void pause_ms(int ms) {
    struct timespec ts = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void vt_send(int c) {
    if (c < 0) return;
    if (c < 256) {
        int b = (c == 8) ? vt_opts.bs : c;
        char buf[2];
        buf[0] = (char)vt_out_map()[b & 0xFF];
        int n = 1;
        if (c == 13 && vt.crlf) buf[n++] = '\n';
        v_termout(buf, n);
        if (c == 13 && vt_opts.nl_delay > 0) pause_ms(vt_opts.nl_delay);
        return;
    }
    for (const escseq *k = vt_keys; k->code != 0; k++) {
        if (k->code != c) continue;
        const char *s =
            (vt.type == VT100) ? (vt.cursor == 2 ? k->vt100_app : k->vt100_st) : k->ansi;
        char buf[16];
        int n = snprintf(buf, sizeof buf, "\033%s", s);
        v_termout(buf, n);
        return;
    }
}

void vt_send_pasted(int byte) {
    char b = (char)vt_out_map()[byte & 0xFF];
    v_termout(&b, 1);
}

void vt_send_paste_mark(int begin) {
    if (vt.paste) v_termout(begin ? "\033[200~" : "\033[201~", 6);
}

void vt_send_mouse(int button, int x, int y, int release) {
    if (vt.mouse == 0 || vt.win == nullptr || button < 0) return;
    x -= vt.win->x1;
    y -= vt.win->y1;
    if (x < 0 || y < 0 || x >= vt.win->xs || y >= vt.win->ys) return;
    // Motion is reported only in the modes that ask for it: with a button
    // held in 1002, always in 1003.
    const bool motion = button & 32;
    if (motion && vt.mouse == 1000) return;
    if (motion && vt.mouse == 1002 && (button & 3) == 3) return;
    char buf[32];
    int n;
    if (vt.mouse_sgr) {
        n = snprintf(buf, sizeof buf, "\033[<%d;%d;%d%c", button, x + 1, y + 1,
                     release ? 'm' : 'M');
    } else {
        // One byte each, 32 up: nothing beyond column or row 223 can be told,
        // and a release does not say which button.
        if (x + 33 > 255 || y + 33 > 255) return;
        int b = release ? ((button & ~3) | 3) : button;
        n = snprintf(buf, sizeof buf, "\033[M%c%c%c", (char)(32 + b), (char)(33 + x),
                     (char)(33 + y));
    }
    v_termout(buf, n);
}
