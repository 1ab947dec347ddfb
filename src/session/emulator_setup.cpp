// The emulator as the session sets it up: its callbacks (the bytes it sends,
// the keyboard channel, the modes the host switches) and the terminal and
// status windows it draws in.
#include "base/messages.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "transfers/transfers.h"
#include "session/session.h"
#include "session/session_internal.h"
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// ======================================================================
// Emulator callbacks and the keyboard channel
// ======================================================================

int do_output(const char *s, int len) {
    if (!s) return -1;
    if (len <= 0) len = (int)strlen(s);
    const int mark = settings.parity() == 'M' ? LINE_SEND_MARK : 0;
    // A pause after Return asks for the bytes to go out as they are sent.
    if (vt_opts.ch_delay <= 0)
        return line_send_as(s, len, mark | (vt_opts.nl_delay > 0 ? LINE_SEND_NOW : 0));
    // A pause after every byte: each byte is a write of its own.
    for (int i = 0; i < len; i++) {
        if (line_send_as(s + i, 1, mark | LINE_SEND_NOW) < 0) return -1;
        usleep((useconds_t)vt_opts.ch_delay * 1000);
    }
    return 0;
}

static bool keys_pending() {
    return io_pending != 0;
}

static void tell_user(const char *msg) {
    werror("%s", msg);
}

void install_line_hooks() {
    line_hooks = line_io_hooks{keys_pending, tell_user};
}

// The host switched the keypad or cursor-key mode: the emulator keeps them
// (vt.keypad, vt.cursor), the status line shows them.
void kb_handler(int /*keypad*/, int /*cursor*/) {
    show_status();
}

int keyboard(int cmd, int arg) {
    switch (cmd) {
    case KBD_CURSOR_NORMAL:
        vt_set_cursor_mode(1);
        break;
    case KBD_CURSOR_APPLICATION:
        vt_set_cursor_mode(2);
        break;
    case KBD_SET_ESCAPE:
        escape = arg;
        break;
    case KBD_SET_BACKSPACE:
        vt_set_bs(arg);
        break;
    case KBD_GET_KEY:
        return wxgetch();
    default:
        break;
    }
    return 0;
}

void ret_csr() {
    if (us) pl_wlocate(us, us->curx, us->cury);
    pl_wflush();
}

const char *esc_key() {
    static char buf[16];
    const char *k = P_ESCAPE_KEY;
    if (!term_toggles.alt_override && k[0] == '^' && k[1] != '[' && k[1] != '\0')
        snprintf(buf, sizeof buf, "CTRL-%c ", k[1]);
    else
        snprintf(buf, sizeof buf, "%s", "Meta-");
    return buf;
}

// ======================================================================
// Emulator set-up
// ======================================================================

// A decimal setting read without overflow, limited to lo..hi.
static int setting_number(const char *s, int lo, int hi) {
    long v = strtol(s ? s : "", nullptr, 10);
    if (v < lo) return lo;
    if (v > hi) return hi;
    return (int)v;
}

// What the emulator is given besides the line: the capture file, the
// answerback text, the local-echo setting and the conversion tables.
static const char *answerback_text() {
    return P_ANSWERBACK;
}
static int local_echo_setting() {
    return vt_opts.echo;
}

void init_emul(int type, int do_init) {
    int attr = 0;

    if (st) {
        pl_wclose(st, 1);
        st = nullptr;
        term_toggles.tempst = 0;
    }
    // The terminal window's rows and its scroll-back go into the new
    // window (of another height when the status line comes or goes), with
    // the cursor where it was.
    WINCONTENT *content = nullptr;
    if (us) {
        vt_main_screen(); // the window's own rows are what the new one starts from
        attr = us->attr;
        content = pl_wtake(us);
        us = nullptr;
    }

    int last = the_screen.LINES - 1; // last row of the terminal window
    if ((display.use_status || the_screen.LINES > 24) && P_STATUSLINE[0] == 'e') {
        int row = display.use_status ? the_screen.LINES : the_screen.LINES - 1;
        st = pl_wopen(0, row, the_screen.COLS - 1, row, BORDER_NONE, term_toggles.st_attr,
                      conf.sfcolor, conf.sbcolor, 1, 0, 1);
        if (st && !display.use_status) last = the_screen.LINES - 2;
    }

    conf.num_hist_lines = setting_number(P_HISTLINES, 0, 5000);
    us = pl_wopen(0, 0, the_screen.COLS - 1, last, BORDER_NONE, 0, conf.tfcolor, conf.tbcolor, 1,
                  conf.num_hist_lines, 0);
    if (!us) leave(_("Could not re-initialize window system."));
    if (content) {
        pl_wgive(us, content);
        us->attr = (uint16_t)attr;
    }
    us->wrap = (char)term_toggles.wrapln;
    us->autocr = 0;
    login_script.lines = the_screen.LINES - (st ? 1 : 0);

    // Converted text is in the local set already: the input table is not
    // applied to it.
    vt_install_hooks(vt_hooks{capture_sink, answerback_text, local_echo_setting,
                              using_iconv() ? nullptr : conv.vt_inmap, conv.vt_outmap,
                              capture_run_sink});
    if (do_init) {
        vt_install(do_output, kb_handler, us);
        vt_init(type, conf.tfcolor, conf.tbcolor, us->wrap, vt_opts.addlf, vt_opts.addcr);
    } else {
        vt_pinit(us, -1, -1);
    }
    show_status();
}
