// Modem commands: the modem-string sender with its escape language, the
// modem actions (initialise, reset, hang up) and the connect tune.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "dialing/dialing.h"
#include "transfers/transfers.h"
#include "dialing/dialing_internal.h"
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <unistd.h>

dialdir_list dialdir_entries;
connection_state connection;
dial_state current_dial;

// ======================================================================
// Modem strings
// ======================================================================

// The bytes of a modem string between two of its pauses (and its other
// escapes that act on the line) go to the line in one write. A macro's bytes
// join the keys of the same keyboard read, which the session sends together.
static struct {
    char buf[256];
    int len = 0;
} piece;

// Sends the bytes collected so far; 0, or -1 when the line did not take them.
static int send_piece() {
    int n = piece.len;
    piece.len = 0;
    if (n == 0) return 0;
    if (the_line.portfd < 0) return -1;
    return line_send(piece.buf, n);
}

// Before a pause, a change of the line's settings or a script: everything
// meant to go first, the keys typed before a macro included, leaves now.
static int send_all_before() {
    if (send_piece() < 0) return -1;
    return line_batch_flush();
}

static int send_byte(char c) {
    if (the_line.portfd < 0) return -1;
    if (piece.len == (int)sizeof piece.buf && send_piece() < 0) return -1;
    piece.buf[piece.len++] = c;
    return 0;
}

static int pause_second() {
    if (send_all_before() < 0) return -1;
    current_dial.dial_sleep(1);
    return 0;
}

// What \b changes is for this run, as a speed given on the command line or
// by a dialing entry: the string asks for it on every use, and a save keeps
// writing the configured settings (or what the user chose in the setup
// screens) rather than whatever the last string left.
const char *change_baud(const char *s) {
    const int pars[] = {PAR_BAUDRATE, PAR_BITS, PAR_PARITY, PAR_STOPBITS};
    char v[4][sizeof mpars[0].value];
    for (int i = 0; i < 4; i++)
        snprintf(v[i], sizeof v[i], "%s", mpars[pars[i]].value);
    while (*s != '\0' && update_bbp_from_char(*s, v[0], v[1], v[2], v[3], 0))
        s++;
    for (int i = 0; i < 4; i++)
        if (strcmp(v[i], mpars[pars[i]].value) != 0) set_for_this_run(pars[i], v[i]);
    if (the_line.portfd >= 0) port_init();
    dialing_session.show_status();
    return s;
}

// Acts on a modem string (how 0) or a function-key macro (how 1), collecting
// the bytes it sends. Returns -1 once a write failed, so that the rest of
// the string, and of any string that embedded this one, is dropped.
static int send_string(const char *s, int how) {
    while (*s != '\0') {
        char c = *s++;
        if (c == '~') {
            if (how == 0) {
                if (pause_second() < 0) return -1;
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
                } else if (pause_second() < 0) {
                    return -1;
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
                dialing_session.toggle_local_echo();
                break;
            case 'l':
                dialing_session.toggle_addlf();
                break;
            case 'u':
                if (current_dial.dial_user != nullptr && current_dial.dial_user[0] != '\0' &&
                    send_string(current_dial.dial_user, how) < 0)
                    return -1;
                break;
            case 'p':
                if (current_dial.dial_pass != nullptr && current_dial.dial_pass[0] != '\0' &&
                    send_string(current_dial.dial_pass, how) < 0)
                    return -1;
                break;
            case 'b':
                // What comes before goes at the old settings.
                if (send_all_before() < 0) return -1;
                s = change_baud(s);
                break;
            case 'g':
                // The rest of the string names the script and its arguments;
                // the script gets the line in its usual (blocking) mode.
                if (send_all_before() < 0) return -1;
                line_nonblocking_end();
                talvo(0, s, "", "");
                line_nonblocking_begin();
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
    if (s == nullptr) return;
    piece.len = 0;
    line_nonblocking_begin();
    if (send_string(s, how) == 0) send_piece();
    piece.len = 0;
    line_nonblocking_end();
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
    current_dial.dial_sleep(1);
    if (w != nullptr) pl_wclose(w, 1);
}

void sendbreak() {
    // A socket has no line condition to hold: say so instead of claiming to
    // send one.
    if (!line_can_break()) {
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
    dialing_session.timer_update();
    if (is_yes(P_LOGCONN)) {
        long t = connection.online > 0 ? (long)connection.online : 0;
        do_log(_("Hangup (%ld:%02ld:%02ld)"), t / 3600, t / 60 % 60, t % 60);
    }
    connection.online = -1;
    connection.old_online = -1;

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
        current_dial.dial_sleep(1);
    }
    connection.bogus_dcd = 0;
    if (w != nullptr) pl_wclose(w, 1);
    dialing_session.show_status();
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
        dialing_session.timer_update();
    }
    return wxgetch();
}
