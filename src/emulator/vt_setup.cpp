// Setting the emulator up: what the session installs, the initialisation
// for a terminal type, re-targeting to another window, and the options the
// session switches one by one.
#include "emulator/emulator_internal.h"

#include <array>

// ---- Emulator state ----

WIN *vt_win;
int vt_type = VT100;
int vt_om;
int vt_insert;
int vt_crlf;
int vt_keypad = 1;
int vt_cursor = 1;
int vt_charset;
int vt_fg = WHITE, vt_bg = BLACK;
int vt_wrap;
int vt_addlf;
int vt_addcr;
int vt_echo;
int vt_asis;
int vt_docap;
int vt_line_timestamp;
int vt_bs = 8;
int vt_nl_delay;
int vt_ch_delay;
int vt_paste;
int vt_mouse;
int vt_mouse_sgr;

int (*vt_termout)(const char *s, int len);
void (*vt_keyb_callback)(int keypad, int cursor);
vt_hooks vt_session;
// Until the session says otherwise the host is taken as the VT102 had it:
// one byte per character, with the 8-bit controls.
int vt_host_utf8 = 0;
int vt_host_c1 = 1;

static constexpr std::array<unsigned char, 256> identity_map = [] {
    std::array<unsigned char, 256> m{};
    for (int i = 0; i < 256; i++)
        m[i] = (unsigned char)i;
    return m;
}();

const unsigned char *vt_inmap_used = identity_map.data();
const unsigned char *vt_outmap_used = identity_map.data();

// ---- Set-up ----

void vt_install(int (*fun1)(const char *, int), void (*fun2)(int, int), WIN *win) {
    vt_termout = fun1;
    vt_keyb_callback = fun2;
    vt_win = win;
}

void vt_install_hooks(const vt_hooks &hooks) {
    vt_session = hooks;
    vt_inmap_used = hooks.inmap != nullptr ? hooks.inmap : identity_map.data();
    vt_outmap_used = hooks.outmap != nullptr ? hooks.outmap : identity_map.data();
}

void vt_init(int type, int fg, int bg, int wrap, int add_lf, int add_cr) {
    if (type == ANSI) {
        vt_fg = WHITE;
        vt_bg = BLACK;
    } else {
        vt_fg = fg & 7;
        vt_bg = bg & 7;
    }
    vt_type = type;
    vt_main_screen();
    vt_margins_whole_window();
    vt_addlf = add_lf;
    vt_addcr = add_cr;
    if (wrap >= 0) {
        if (vt_win != nullptr) vt_win->wrap = (char)wrap;
        vt_wrap = wrap;
    }
    vt_echo = vt_session.local_echo != nullptr ? vt_session.local_echo() : 0;

    vt_controls_reset();
    vt_parser_reset();
    scr_cursor_shape(0);
    scr_reverse_screen(0);
    vt_insert = 0;
    vt_crlf = 0;
    vt_om = 0;
    vt_keypad = 1;
    vt_cursor = 1;
    vt_paste = 0;
    vt_mouse = 0;
    vt_mouse_sgr = 0;

    if (vt_keyb_callback != nullptr) vt_keyb_callback(vt_keypad, vt_cursor);
    if (vt_win != nullptr) vt_win->color = make_color(vt_fg, vt_bg);
}

void vt_pinit(WIN *win, int fg, int bg) {
    if (fg >= 0 && fg <= 7) vt_fg = fg;
    if (bg >= 0 && bg <= 7) vt_bg = bg;
    vt_win = win;
    vt_margins_whole_window();
    if (vt_win != nullptr) vt_win->color = make_color(vt_fg, vt_bg);
}

// ---- Options ----

void vt_set_addlf(int on) {
    vt_addlf = on;
}

void vt_set_addcr(int on) {
    vt_addcr = on;
}

void vt_set_wrap(int on) {
    if (vt_win != nullptr) vt_win->wrap = (char)on;
    vt_wrap = on;
}

void vt_set_capture(int on) {
    vt_docap = on;
}

void vt_set_bs(int code) {
    vt_bs = code;
}

void vt_set_echo(int on) {
    vt_echo = on;
}

void vt_set_cursor_mode(int mode) {
    vt_cursor = mode;
}

void vt_set_asis(int on) {
    vt_asis = on;
}

void vt_set_timestamp(int mode) {
    vt_line_timestamp = mode;
}
