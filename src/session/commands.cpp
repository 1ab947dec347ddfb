// The command dispatcher: the command letters typed after the command key.
#include "session/session.h"
#include "line/line.h"
#include "emulator/emulator.h"
#include "session/session_internal.h"
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <strings.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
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
    if (capfp != nullptr && docap) {
        int r = ask(_("Capture file"), open_buttons);
        if (r == 0) {
            fclose(capfp);
            capfp = nullptr;
            docap = 0;
        } else if (r == 1) {
            docap = 0;
        }
    } else if (capfp != nullptr) {
        int r = ask(_("Capture file"), paused_buttons);
        if (r == 0) {
            fclose(capfp);
            capfp = nullptr;
            docap = 0;
        } else if (r == 1) {
            docap = 1;
        }
    } else {
        char *name = input(_("Capture to which file? "), capname);
        if (name == nullptr || name[0] == '\0') return;
        capfp = fopen(name, "a");
        if (capfp == nullptr) {
            werror("%s", _("Cannot open capture file"));
            return;
        }
        docap = 1;
    }
    vt_set_addlf(addlf);
    vt_set_capture(docap);
    vt_set_addcr(addcr);
}

static const char *onoff(int v, const char *on, const char *off) {
    return v ? on : off;
}

// Runs one command; returns 1 when the program is to end, with *reset set
// to whether the modem and line are reset on the way out.
int dispatch(int c, int *reset) {
    if (c == -1) {
        *reset = 0;
        return 1;
    }
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    switch (c) {
    case 'a':
        toggle_addlf();
        status_set_display(onoff(addlf, _("Add linefeed ON"), _("Add linefeed OFF")), 0);
        break;
    case 'c':
        pl_winclr(us);
        break;
    case 'e':
        toggle_local_echo();
        status_set_display(onoff(local_echo, _("Local echo ON"), _("Local echo OFF")), 0);
        break;
    case 'h':
        do_hang(1);
        break;
    case 'i':
        if (cursormode == 1) {
            cursormode = 2;
            keyboard(9, 0);
        } else {
            cursormode = 1;
            keyboard(8, 0);
        }
        show_status();
        break;
    case 'j':
        shjump(0);
        break;
    case 'l':
        capture_command();
        break;
    case 'n': {
        static const char *const msgs[] = {N_("Timestamp OFF"), N_("Timestamp every line (simple)"),
                                           N_("Timestamp every line (extended)"),
                                           N_("Timestamp lines every second")};
        line_timestamp = (line_timestamp + 1) % 4;
        set_line_timestamp(line_timestamp);
        status_set_display(_(msgs[line_timestamp]), 0);
        break;
    }
    case 'q': {
        int r = ask(_("Leave without reset?"), yes_no_buttons);
        if (save_macros_question() < 0) break;
        if (r == 0) {
            *reset = 0;
            return 1;
        }
        break;
    }
    case 'u':
        toggle_addcr();
        status_set_display(onoff(addcr, _("Add carriage return ON"), _("Add carriage return OFF")),
                           0);
        break;
    case 'w': {
        int wrap = !us->wrap;
        wrapln = wrap;
        vt_set_addlf(addlf);
        vt_set_wrap(wrap);
        vt_set_capture(docap);
        vt_set_addcr(addcr);
        status_set_display(onoff(wrap, _("Linewrap ON"), _("Linewrap OFF")), 0);
        break;
    }
    case 'x': {
        int r = ask(_("Leave Pelorin?"), yes_no_buttons);
        if (r == 0) {
            if (online >= 0) do_hang(0);
            modemreset();
        }
        if (save_macros_question() < 0) break;
        if (r == 0) {
            *reset = 1;
            return 1;
        }
        break;
    }
    case 'f':
        sendbreak();
        break;
    case 'm':
        if (P_HASDCD[0] == 'Y' && online >= 0 &&
            ask(_("You are online. Really initialize?"), yes_no_buttons) != 0)
            break;
        modeminit();
        break;
    case 'b':
        scrollback();
        break;
    case 'z': {
        // The summary hands back the key chosen there, taken as if it had
        // followed the command key; Z shows the summary again.
        int k;
        do {
            k = help();
            if (k > 512) k -= 512;
            if (k > 128) k -= 128;
        } while (k == 'Z');
        if (k == 'z') break;
        return dispatch(k, reset);
    }
    case 'g':
        talvo(1, "", "", "");
        break;
    case 'k':
        kermit();
        break;
    case 'r':
        updown('D', 0);
        break;
    case 's':
        updown('U', 0);
        break;
    case 'y':
        paste_file();
        break;
    case 'o':
        config(0);
        break;
    case 'p':
        get_bbp(P_BAUDRATE, P_BITS, P_PARITY, P_STOPBITS, 0);
        port_init();
        show_status();
        break;
    case 't': {
        int r = dotermmenu();
        if (r > 0) init_emul(r, 1);
        break;
    }
    case 'd':
        dialdir();
        break;
    default:
        break;
    }
    return 0;
}
