// Setting the emulator up: what the session installs, the initialisation
// for a terminal type, re-targeting to another window, and the options the
// session switches one by one.
#include "emulator/emulator_internal.h"

#include <array>

// ---- Emulator state ----

vt_terminal vt;
vt_options vt_opts;

// Built at compile time, so the map pointers below have a full table to refer to before any
// start-up code runs.
static constexpr std::array<unsigned char, 256> identity_map = [] {
    std::array<unsigned char, 256> m{};
    for (int i = 0; i < 256; i++)
        m[i] = (unsigned char)i;
    return m;
}();

// Until the session says otherwise the host is taken as the VT102 had it:
// one byte per character, with the 8-bit controls, and no byte maps.
vt_environment vt_env = {
    .host_utf8 = 0, .host_c1 = 1, .inmap = identity_map.data(), .outmap = identity_map.data()};

// ---- Set-up ----

void vt_install(int (*fun1)(const char *, int), void (*fun2)(int, int), WIN *win) {
    vt_env.termout = fun1;
    vt_env.keyb = fun2;
    vt.win = win;
}

void vt_install_hooks(const vt_hooks &hooks) {
    vt_env.hooks = hooks;
    vt_env.inmap = hooks.inmap != nullptr ? hooks.inmap : identity_map.data();
    vt_env.outmap = hooks.outmap != nullptr ? hooks.outmap : identity_map.data();
}

void vt_init(int type, int fg, int bg, int wrap, int add_lf, int add_cr) {
    if (type == ANSI) {
        vt.fg = WHITE;
        vt.bg = BLACK;
    } else {
        vt.fg = fg & 7;
        vt.bg = bg & 7;
    }
    vt.type = type;
    vt_main_screen();
    vt_margins_whole_window();
    vt_opts.addlf = add_lf;
    vt_opts.addcr = add_cr;
    if (wrap >= 0) {
        if (vt.win != nullptr) vt.win->wrap = (char)wrap;
        vt_opts.wrap = wrap;
    }
    vt_opts.echo = vt_env.hooks.local_echo != nullptr ? vt_env.hooks.local_echo() : 0;

    vt_controls_reset();
    vt_parser_reset();
    scr_cursor_shape(0);
    scr_reverse_screen(0);
    vt.insert = 0;
    vt.crlf = 0;
    vt.om = 0;
    vt.keypad = 1;
    vt.cursor = 1;
    vt.paste = 0;
    vt.mouse = 0;
    vt.mouse_sgr = 0;

    if (vt_env.keyb != nullptr) vt_env.keyb(vt.keypad, vt.cursor);
    if (vt.win != nullptr) vt.win->color = make_color(vt.fg, vt.bg);
}

void vt_pinit(WIN *win, int fg, int bg) {
    if (fg >= 0 && fg <= 7) vt.fg = fg;
    if (bg >= 0 && bg <= 7) vt.bg = bg;
    vt.win = win;
    vt_margins_whole_window();
    if (vt.win != nullptr) vt.win->color = make_color(vt.fg, vt.bg);
}

// ---- Options ----

void vt_set_addlf(int on) {
    vt_opts.addlf = on;
}

void vt_set_addcr(int on) {
    vt_opts.addcr = on;
}

void vt_set_wrap(int on) {
    if (vt.win != nullptr) vt.win->wrap = (char)on;
    vt_opts.wrap = on;
}

void vt_set_capture(int on) {
    vt_opts.docap = on;
}

void vt_set_bs(int code) {
    vt_opts.bs = code;
}

void vt_set_echo(int on) {
    vt_opts.echo = on;
}

void vt_set_cursor_mode(int mode) {
    vt.cursor = mode;
}

void vt_set_asis(int on) {
    vt_opts.asis = on;
}

void vt_set_timestamp(int mode) {
    vt_opts.line_timestamp = mode;
}
