// The command dispatcher: the command letters typed after the command key.
#include "base/messages.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "dialing/dialing.h"
#include "transfers/transfers.h"
#include "session/session.h"
#include "session/session_internal.h"
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

// ---- Commands of the session ----

// Saves edited macros before leaving; returns -1 when leaving must be
// abandoned.
static int save_macros_question() {
    if (strcmp(P_CHANGED, "CHANGED") != 0) return 0;
    if (ask(_("Save macros?"), yes_no_buttons) != 0) return 0;
    if (dodflsave() < 0) {
        // Not saved: the user gets the configuration menu to fix it, and
        // the session goes on.
        config(0);
        return -1;
    }
    return 0;
}

static void capture_command() {
    static const char *open_buttons[] = {N_("  Close "), N_(" Pause  "), N_("  Exit  "), nullptr};
    static const char *paused_buttons[] = {N_("  Close "), N_(" Unpause"), N_("  Exit  "), nullptr};
    capture_check(); // a capture that has failed is closed and told first
    if (capture.capfp != nullptr && vt_opts.docap) {
        int r = ask(_("Capture file"), open_buttons);
        if (r == 0) {
            capture_close();
        } else if (r == 1) {
            vt_set_capture(0);
        }
    } else if (capture.capfp != nullptr) {
        int r = ask(_("Capture file"), paused_buttons);
        if (r == 0) {
            capture_close();
        } else if (r == 1) {
            vt_set_capture(1);
        }
    } else {
        char *name = input(_("Capture to which file? "), capture.capname);
        if (name == nullptr || name[0] == '\0') return;
        if (capture_open(name) < 0) {
            werror("%s", _("Cannot open capture file"));
            return;
        }
    }
}

static const char *onoff(int v, const char *on, const char *off) {
    return v ? on : off;
}

// What a toggle did, shown as a timed message; it stays up on a screen
// without a permanent status line too.
static void tell_toggle(const char *text) {
    status_set_display(text, 0);
    status_hold_message();
}

// ---- The commands, one function each ----
// Each returns 1 when the program is to end, with *reset set to whether the
// modem and line are reset on the way out, and 0 otherwise.

static int add_linefeed_command(int *) {
    toggle_addlf();
    tell_toggle(onoff(vt_opts.addlf, _("Add linefeed ON"), _("Add linefeed OFF")));
    return 0;
}

static int scroll_back_command(int *) {
    scrollback();
    return 0;
}

static int clear_screen_command(int *) {
    close_temporary_status();
    pl_winclr(us);
    return 0;
}

static int dialing_directory_command(int *) {
    dialdir();
    return 0;
}

static int local_echo_command(int *) {
    toggle_local_echo();
    tell_toggle(onoff(vt_opts.echo, _("Local echo ON"), _("Local echo OFF")));
    return 0;
}

static int send_break_command(int *) {
    sendbreak();
    return 0;
}

static int run_script_command(int *) {
    talvo(1, "", "", "");
    return 0;
}

static int hang_up_command(int *) {
    do_hang(1);
    return 0;
}

static int cursor_key_mode_command(int *) {
    if (vt.cursor == CURSOR_KEYS_NORMAL) {
        keyboard(KBD_CURSOR_APPLICATION, 0);
    } else {
        keyboard(KBD_CURSOR_NORMAL, 0);
    }
    show_status();
    return 0;
}

static int suspend_command(int *) {
    shjump(0);
    return 0;
}

static int kermit_command(int *) {
    kermit();
    return 0;
}

static int capture_file_command(int *) {
    capture_command();
    return 0;
}

static int initialise_modem_command(int *) {
    if (is_yes(P_HASDCD) && connection.online >= 0 &&
        ask(_("You are online. Really initialize?"), yes_no_buttons) != 0)
        return 0;
    modeminit();
    return 0;
}

// The time-stamp modes in turn, TIMESTAMP_LINE_OFF after the last.
static int timestamp_mode_command(int *) {
    static const char *const msgs[] = {N_("Timestamp OFF"), N_("Timestamp every line (simple)"),
                                       N_("Timestamp every line (extended)"),
                                       N_("Timestamp lines every second")};
    constexpr int modes = TIMESTAMP_LINE_PER_SECOND + 1;
    static_assert(sizeof msgs / sizeof msgs[0] == modes);
    set_line_timestamp((vt_opts.line_timestamp + 1) % modes);
    tell_toggle(_(msgs[vt_opts.line_timestamp]));
    return 0;
}

static int configure_command(int *) {
    config(0);
    return 0;
}

// What the user changes here is a setting like one changed in the setup
// screens, and a save keeps it; a value only looked at stays as it came
// (from a file, or for this run from the command line or a dialed entry).
static int comm_parameters_command(int *) {
    char *const rows[] = {P_BAUDRATE, P_BITS, P_PARITY, P_STOPBITS};
    std::string before[std::size(rows)];
    for (size_t i = 0; i < std::size(rows); i++)
        before[i] = rows[i];
    get_bbp(P_BAUDRATE, P_BITS, P_PARITY, P_STOPBITS, 0);
    for (size_t i = 0; i < std::size(rows); i++)
        if (before[i] != rows[i]) mark_changed(rows[i]);
    port_init();
    show_status();
    return 0;
}

// Macros not yet saved are asked about whatever the answer to the question.
static int quit_without_reset_command(int *reset) {
    int r = ask(_("Leave without reset?"), yes_no_buttons);
    if (save_macros_question() < 0 || r != 0) return 0;
    *reset = 0;
    return 1;
}

static int receive_files_command(int *) {
    updown('D', 0);
    return 0;
}

static int send_files_command(int *) {
    updown('U', 0);
    return 0;
}

static int terminal_settings_command(int *) {
    int r = dotermmenu();
    if (r > 0) init_emul(r, 1);
    return 0;
}

static int add_carriage_return_command(int *) {
    toggle_addcr();
    tell_toggle(onoff(vt_opts.addcr, _("Add carriage return ON"), _("Add carriage return OFF")));
    return 0;
}

static int line_control_command(int *) {
    line_control();
    return 0;
}

static int line_wrap_command(int *) {
    int wrap = !us->wrap;
    term_toggles.wrapln = wrap;
    vt_set_wrap(wrap);
    tell_toggle(onoff(wrap, _("Linewrap ON"), _("Linewrap OFF")));
    return 0;
}

// "Yes" hangs up and resets the modem before the macro question.
static int exit_and_reset_command(int *reset) {
    int r = ask(_("Leave Pelorin?"), yes_no_buttons);
    if (r == 0) {
        if (connection.online >= 0) do_hang(0);
        modemreset();
    }
    if (save_macros_question() < 0 || r != 0) return 0;
    *reset = 1;
    return 1;
}

static int paste_file_command(int *) {
    paste_file();
    return 0;
}

// The summary hands back the key chosen there, taken as if it had followed
// the command key; Z shows the summary again.
static int help_command(int *reset) {
    int k;
    do {
        k = help();
        if (k > KC_META) k -= KC_META;
        if (k > ESCAPE_META_8BIT) k -= ESCAPE_META_8BIT;
    } while (k == 'Z');
    if (k == 'z') return 0;
    return dispatch(k, reset);
}

// The command keys, in the order the command summary lists them (down each
// of its columns in turn), each with the words the summary shows for it; a
// key not in the table does nothing.
static const struct {
    char key;
    const char *label;
    int (*run)(int *reset);
} command_table[] = {
    {'d', N_("Dialing directory"), dialing_directory_command},
    {'s', N_("Send files"), send_files_command},
    {'p', N_("comm Parameters"), comm_parameters_command},
    {'l', N_("Capture on/off"), capture_file_command},
    {'f', N_("send break"), send_break_command},
    {'t', N_("Terminal settings"), terminal_settings_command},
    {'w', N_("lineWrap on/off"), line_wrap_command},
    {'y', N_("Paste file"), paste_file_command},
    {'u', N_("Add Carriage Ret"), add_carriage_return_command},

    {'g', N_("run script (Go)"), run_script_command},
    {'r', N_("Receive files"), receive_files_command},
    {'a', N_("Add linefeed"), add_linefeed_command},
    {'h', N_("Hangup"), hang_up_command},
    {'m', N_("initialize Modem"), initialise_modem_command},
    {'k', N_("run Kermit"), kermit_command},
    {'e', N_("local Echo on/off"), local_echo_command},
    {'n', N_("Timestamp toggle"), timestamp_mode_command},
    {'v', N_("Line control"), line_control_command},

    {'c', N_("Clear Screen"), clear_screen_command},
    {'o', N_("cOnfigure Pelorin"), configure_command},
    {'j', N_("Suspend pelorin"), suspend_command},
    {'x', N_("eXit and reset"), exit_and_reset_command},
    {'q', N_("Quit with no reset"), quit_without_reset_command},
    {'i', N_("Cursor key mode"), cursor_key_mode_command},
    {'z', N_("Help screen"), help_command},
    {'b', N_("scroll Back"), scroll_back_command},
};
static_assert(std::size(command_table) <= COMMAND_SUMMARY_ROWS * COMMAND_SUMMARY_COLUMNS,
              "every command key has a place in the command summary");

const char *command_label(int i, char *key) {
    if (i < 0 || (size_t)i >= std::size(command_table)) return nullptr;
    *key = command_table[i].key;
    return command_table[i].label;
}

int dispatch(int c, int *reset) {
    if (c == -1) {
        // The keyboard is gone: the orderly way out, without reset.
        *reset = 0;
        return 1;
    }
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    for (const auto &command : command_table)
        if (command.key == c) return command.run(reset);
    return 0;
}
