// What the session hands to the features below it: the status line, the
// online time and the other services they ask for through the interface
// their own folder declares.
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "dialing/dialing.h"
#include "transfers/transfers.h"
#include "session/session.h"

const transfer_hooks transfer_session = {
    .show_status = show_status,
    .timer_update = timer_update,
    .close_temporary_status = close_temporary_status,
    .status_set_display = status_set_display,
    .scriptname = scriptname,
    .music = music,
};

// ---- For the setup screens ----

static void rebuild_windows() {
    init_emul(vt.type, 0);
}
static void set_status_temporary(int on) {
    term_toggles.tempst = on;
}
static void set_hex_display(int on) {
    term_toggles.display_hex = on;
}
static void command_key_changed() {
    term_toggles.alt_override = 0;
    show_status();
}
// The terminal window takes new colours at once; the status line is made
// again in its new ones.
static void colours_changed(bool terminal, bool status) {
    if (terminal && us) vt_pinit(us, conf.tfcolor, conf.tbcolor);
    if (status && st) {
        pl_wclose(st, 0);
        st = pl_wopen(0, the_screen.LINES - 1, the_screen.COLS - 1, the_screen.LINES - 1,
                      BORDER_NONE, 0, conf.sfcolor, conf.sbcolor, 1, 0, 1);
        show_status();
    }
}

const settings_hooks settings_session = {
    .show_status = show_status,
    .rebuild_windows = rebuild_windows,
    .set_status_temporary = set_status_temporary,
    .set_hex_display = set_hex_display,
    .command_key_changed = command_key_changed,
    .colours_changed = colours_changed,
};

// ---- For the dialing ----

// The emulation is switched first: that rebuilds the terminal window and
// the emulator with the session's own wrap and echo, which the entry's
// settings then override. The session keeps the entry's wrap, so that a
// later rebuild of the window (a new size, the status line) keeps it too.
static void entry_terminal(int type, int wrap, int echo) {
    term_toggles.wrapln = wrap;
    if (vt.type != type) init_emul(type, 1);
    vt_set_wrap(wrap);
    vt_set_echo(echo);
}
static WIN *terminal_window() {
    return us;
}

const dialing_hooks dialing_session = {
    .show_status = show_status,
    .timer_update = timer_update,
    .close_temporary_status = close_temporary_status,
    .entry_terminal = entry_terminal,
    .toggle_local_echo = toggle_local_echo,
    .toggle_addlf = toggle_addlf,
    .terminal_window = terminal_window,
};
