// Modem commands: the modem-string sender with its escape language, the
// modem actions (initialise, reset, hang up) and the connect tune.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "dialing/dialing.h"
#include "transfers/transfers.h"
#include "session/session.h"
#include "dialing/dialing_internal.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

dialent *dialents = nullptr;
int nrents = 1; // entries in the list
dialent *d_man = nullptr;
WIN *dialwin = nullptr;
int dialtime = 0;
unsigned (*dial_sleep)(unsigned seconds) = sleep;

// ======================================================================
// Modem strings
// ======================================================================

// Sends one byte to the line (with the keys of the same keyboard read when
// a macro is sent); 0 when it was written, -1 otherwise.
static int send_byte(char c) {
    if (the_line.portfd < 0) return -1;
    return line_send(&c, 1);
}

const char *change_baud(const char *s) {
    while (*s != '\0' && update_bbp_from_char(*s, P_BAUDRATE, P_BITS, P_PARITY, P_STOPBITS, 0))
        s++;
    if (the_line.portfd >= 0) port_init();
    show_status();
    return s;
}

// Sends a modem string (how 0) or a function-key macro (how 1), byte by
// byte, acting on the escapes. Returns -1 once a write failed, so that the
// rest of the string, and of any string that embedded this one, is dropped.
static int send_string(const char *s, int how) {
    while (*s != '\0') {
        char c = *s++;
        if (c == '~') {
            if (how == 0) {
                dial_sleep(1);
                continue;
            }
            if (send_byte('~') < 0) return -1;
            continue;
        }
        if (c == '^') {
            char n = *s;
            if (n == '\0') {
                if (send_byte('^') < 0) return -1;
                continue;
            }
            s++;
            if (n == '^') {
                if (send_byte('^') < 0) return -1;
            } else if (n == '~') {
                if (how == 0) {
                    if (send_byte(ctrl_key('^')) < 0) return -1;
                } else {
                    line_batch_flush(); // what comes before the pause goes first
                    dial_sleep(1);
                }
            } else {
                if (send_byte((char)ctrl_key(n)) < 0) return -1;
            }
            continue;
        }
        if (c == '\\') {
            char n = *s;
            if (n == '\0') {
                if (send_byte('\\') < 0) return -1;
                continue;
            }
            s++;
            switch (tolower((unsigned char)n)) {
            case '\\':
                if (send_byte('\\') < 0) return -1;
                break;
            case 'e':
                toggle_local_echo();
                break;
            case 'l':
                toggle_addlf();
                break;
            case 'u':
                if (dial_user != nullptr && dial_user[0] != '\0' && send_string(dial_user, how) < 0)
                    return -1;
                break;
            case 'p':
                if (dial_pass != nullptr && dial_pass[0] != '\0' && send_string(dial_pass, how) < 0)
                    return -1;
                break;
            case 'b':
                s = change_baud(s);
                break;
            case 'g':
                // The rest of the string names the script and its arguments.
                talvo(0, s, "", "");
                return 0;
            default:
                break; // unknown escape: both characters dropped
            }
            continue;
        }
        if (send_byte(c) < 0) return -1;
    }
    return 0;
}

void mputs(const char *s, int how) {
    if (s != nullptr) send_string(s, how);
}

// ======================================================================
// Modem actions
// ======================================================================

void modeminit() {
    if (P_MINIT[0] == '\0') return;
    WIN *w = pl_tell("%s", _("Initializing Modem"));
    m_dtrtoggle(the_line.portfd, 1);
    mputs(P_MINIT, 0);
    if (w != nullptr) pl_wclose(w, 1);
}

void modemreset() {
    if (P_MRESET[0] == '\0') return;
    WIN *w = pl_tell("%s", _("Resetting Modem"));
    mputs(P_MRESET, 0);
    dial_sleep(1);
    if (w != nullptr) pl_wclose(w, 1);
}

void sendbreak() {
    // A socket has no line condition to hold: say so instead of claiming to
    // send one.
    if (the_line.kind != &device_line) {
        werror("%s", _("This line cannot send a BREAK"));
        return;
    }
    WIN *w = pl_tell("%s", _("Sending BREAK"));
    if (w != nullptr) pl_wcursor(w, CURSOR_HIDDEN);
    m_break(the_line.portfd);
    if (w != nullptr) pl_wclose(w, 1);
}

void hangup() {
    WIN *w = pl_tell("%s", _("Hanging up"));
    timer_update();
    if (is_yes(P_LOGCONN)) {
        long t = online > 0 ? (long)online : 0;
        do_log(_("Hangup (%ld:%02ld:%02ld)"), t / 3600, t / 60 % 60, t % 60);
    }
    online = -1;
    old_online = -1;

    const char *m = P_MDROPDTR;
    int n = 1;
    if (isdigit((unsigned char)m[0])) {
        n = m[0] - '0';
        if (isdigit((unsigned char)m[1])) n = n * 10 + (m[1] - '0');
    }
    if (m[0] == 'Y') {
        m_dtrtoggle(the_line.portfd, 1);
    } else if (isdigit((unsigned char)m[0]) && n > 0) {
        m_dtrtoggle(the_line.portfd, n);
    } else {
        mputs(P_MHANGUP, 0);
        dial_sleep(1);
    }
    bogus_dcd = 0;
    if (w != nullptr) pl_wclose(w, 1);
    show_status();
}

// ======================================================================
// Connect tune
// ======================================================================

// The connect tune: three falling notes, three times over, each note a
// console timer divisor held for NOTE_MS.
static constexpr int NOTES = 9, FIRST_DIVISOR = 2000, DIVISOR_STEP = 200, NOTE_MS = 160;
// Afterwards the tune waits for a key in slices of this many milliseconds,
// keeping the online time current.
static constexpr int KEY_WAIT_SLICE_MS = 10000;

int music() {
    int fd = 0, console = -1;
    const char *term = getenv("TERM");
    const char *disp = getenv("DISPLAY");
    if (term != nullptr && strncmp(term, "xterm", 5) == 0 && disp != nullptr &&
        (strcmp(disp, ":0.0") == 0 || strcmp(disp, ":0") == 0)) {
        console = open("/dev/console", O_WRONLY | O_NOCTTY);
        if (console >= 0) fd = console;
    }

    bool key = false;
    for (int i = 0; i < NOTES && !key; i++) {
        // Not every descriptor is a console that can sound; silence is fine.
        if (ioctl(fd, KIOCSOUND, FIRST_DIVISOR - DIVISOR_STEP * (i % 3)) < 0) {
        }
        key = key_waiting(NOTE_MS);
    }
    if (ioctl(fd, KIOCSOUND, 0) < 0) {
    }
    if (console >= 0) close(console);

    while (!key) {
        key = key_waiting(KEY_WAIT_SLICE_MS);
        timer_update();
    }
    return wxgetch();
}
