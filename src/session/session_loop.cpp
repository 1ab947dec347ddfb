// The session loop that relays bytes between the line and the user.
#include "base/messages.h"
#include "base/deferred_signals.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "dialing/dialing.h"
#include "transfers/transfers.h"
#include "session/session.h"
#include "session/session_internal.h"
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

// Tells the user once that bytes for the line were dropped.
static void report_dropped_output() {
    const long dropped = line_take_dropped();
    if (dropped == 0) return;
    char msg[80];
    snprintf(msg, sizeof msg, _("The line takes no data: %ld bytes not sent"), dropped);
    status_set_display(msg, 0);
}

// ======================================================================
// The session loop
// ======================================================================

// The start of a zmodem hexadecimal header: "**", CAN, "B00".
static const unsigned char zmodem_sig[6] = {'*', '*', 0x18, 'B', '0', '0'};

// Hands processed bytes to the emulator.
static void emul_out(const unsigned char *s, int n) {
    if (n <= 0) return;
    if (session.session_rx_sink) {
        session.session_rx_sink(s, n);
        return;
    }
    vt_out_buf(s, n);
}

// ---- One call of do_terminal ----

// What the session shows while the line cannot be used.
enum line_trouble_kind { LINE_OK, LINE_CANNOT_OPEN, LINE_LOCKED, LINE_LOCK_FAILED };

// How often the line's health and the carrier are looked at while all is
// well, and how soon after a read that failed.
constexpr long health_interval_ms = 1000;
constexpr long trouble_recheck_ms = 100;

// What take_key found.
enum { KEY_SENT = -100, KEY_NEW_TURN = -101 };

// How much one read of the line takes at most.
constexpr int READ_CHUNK = 4096;
// The longest incomplete character the converter may hold back for the next
// read; a longer unconvertible tail is shown as it is.
constexpr int MAX_CARRY = 16;

struct relay_state {
    char buf[READ_CHUNK + 1];    // received bytes, after the carried-over ones
    char cbuf[2 * READ_CHUNK];   // converted bytes
    unsigned char out[3 * 1024]; // bytes for the emulator (hex takes three)
    int carry = 0;               // bytes kept at the start of buf for the converter
    int zpos = 0;                // zmodem signature bytes matched so far
    int zletter = 0;             // protocol letter of the automatic download, 0: none
    WIN *errwin = nullptr;       // shown while the line cannot be used
    int errkind = LINE_OK;
    // A read failed or reported hang-up (a serial adapter pulled out, the far
    // side of a pseudo terminal or socket closed): the line is looked at
    // again without waiting for the next health check.
    bool trouble = false;
    long next_check_ms = 0; // when the line's health is looked at next
};

static long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The start of an outer turn: the status line's clock, the temporary status
// window of the last command, the zmodem letter and the console mode.
// Before the keyboard decoder waits: what the keys so far send goes out, and
// their echo is shown.
static void send_before_key_wait() {
    line_batch_flush();
    pl_wflush();
}

static void begin_turn(relay_state &r) {
    before_key_wait = send_before_key_wait;
    report_dropped_output();
    update_status_time();
    close_temporary_status();
    r.zletter = (P_ZAUTO[0] >= 'A' && P_ZAUTO[0] <= 'Z') ? P_ZAUTO[0] : 0;
    setcbreak(CONSOLE_SESSION);
    keyboard(KBD_START, 0);
}

static void close_error_window(relay_state &r, bool restore) {
    if (!r.errwin) return;
    pl_wclose(r.errwin, restore);
    r.errwin = nullptr;
    r.errkind = LINE_OK;
    if (restore) ret_csr();
}

// Rebuilds the screen after a window-size change.
static void rebuild_screen(relay_state &r) {
    close_error_window(r, false);
    if (us) term_toggles.wrapln = us->wrap;
    session.size_changed = 0;
    // The terminal keeps its state; the terminal window's content is drawn
    // again at the new size.
    if (st) pl_wclose(st, 0);
    st = nullptr;
    term_toggles.tempst = 0;
    WINCONTENT *content = pl_wtake(us);
    us = nullptr;
    if (win_resize() < 0) leave(_("Could not re-initialize window system."));
    setcbreak(CONSOLE_SESSION);
    init_emul(vt.type, 0);
    pl_wgive(us, content);
}

// Opens a lost device again. The first attempt after losing an open line is
// a partial open (no dial-out program, the saved line state kept), later
// ones a full open; each takes the lock.
static int reopen_device() {
    int first = the_line.portfd == -1 ? 1 : 0;
    line_close();
    lockfile_remove();
    open_result.open_term_in_session = 1;
    int r = open_term(first, first, 1);
    open_result.open_term_in_session = 0;
    if (r == 0) return LINE_OK;
    if (open_result.open_term_failure == OPEN_LOCKED) return LINE_LOCKED;
    if (open_result.open_term_failure == OPEN_LOCK_FAILED) return LINE_LOCK_FAILED;
    return LINE_CANNOT_OPEN;
}

// Line health: a line that cannot be used is reconnected (a socket, which
// stays open while its connection comes and goes) or opened again (a
// device); the error window shows while that fails.
static void check_line(relay_state &r) {
    int kind = LINE_OK;
    if (r.trouble || !line_usable()) {
        if (the_line.kind->type == line_type::socket) {
            if (the_line.portfd_is_connected) term_socket_close();
            term_socket_connect();
            if (!the_line.portfd_is_connected) kind = LINE_CANNOT_OPEN;
        } else {
            kind = reopen_device();
        }
    }
    r.trouble = false;
    if (r.errwin && kind != r.errkind) close_error_window(r, true);
    if (kind != LINE_OK && !r.errwin) {
        const char *dev = the_line.dial_tty ? the_line.dial_tty : "";
        if (kind == LINE_LOCKED)
            r.errwin = pl_tell(_("Device %s is locked."), dev);
        else if (kind == LINE_LOCK_FAILED)
            r.errwin = pl_tell(_("Cannot create lock file for %s: %s"), dev,
                               strerror(open_result.open_term_errno));
        else
            r.errwin = pl_tell(_("Cannot open %s!"), dev);
        r.errkind = r.errwin ? kind : LINE_OK;
        ret_csr();
    }
}

// The line's health and the online clock, once a second or soon after a
// read that failed; never for every chunk of a burst.
static void check_line_when_due(relay_state &r) {
    long now = now_ms();
    if (now < r.next_check_ms) return;
    timer_update();
    check_line(r);
    r.next_check_ms = now + health_interval_ms;
}

// Waits for the line and the keyboard until the next health check (at most
// a second) and reads what the line has; the ready bits of check_io. *n is
// the number of bytes read (carried-over bytes not included).
static int read_line(relay_state &r, int *n) {
    long wait = r.next_check_ms - now_ms();
    if (wait < 0) wait = 0;
    if (wait > health_interval_ms) wait = health_interval_ms;
    int fd = line_wait_fd();
    *n = 0;
    int ready = check_io(fd, 0, (int)wait, r.buf + r.carry, (int)sizeof r.buf - r.carry, n);
    if ((ready & 1) && (*n == 0 || (*n < 0 && errno != EAGAIN && errno != EINTR))) {
        // Looked at again soon, not at once: a line that keeps failing must
        // not keep the loop spinning.
        r.trouble = true;
        long soon = now_ms() + trouble_recheck_ms;
        if (r.next_check_ms > soon) r.next_check_ms = soon;
    }
    return ready;
}

// Hands the emulator the bytes to show: the 7-bit stripping of mark and
// space parity and the hexadecimal display.
static void show_bytes(relay_state &r, const char *src, int len) {
    static const char hexdigits[] = "0123456789abcdef";
    const bool strip = settings.mark_or_space();
    if (!strip && !term_toggles.display_hex) {
        // The bytes as they came: handed over where they are.
        emul_out(reinterpret_cast<const unsigned char *>(src), len);
        return;
    }
    int o = 0;
    for (int i = 0; i < len; i++) {
        if (o > (int)sizeof r.out - 3) {
            emul_out(r.out, o);
            o = 0;
        }
        unsigned char c = (unsigned char)src[i];
        if (strip) c &= 0x7f;
        if (term_toggles.display_hex) {
            r.out[o++] = (unsigned char)hexdigits[c >> 4];
            r.out[o++] = (unsigned char)hexdigits[c & 15];
            r.out[o++] = ' ';
        } else {
            r.out[o++] = c;
        }
    }
    emul_out(r.out, o);
}

// Shows the n bytes at the start of buf (carried-over ones included), through
// the character-set conversion when it is on. An incomplete character at the
// end stays at the start of buf for the next read, unless `last` says no
// more bytes follow these.
static void convert_and_show(relay_state &r, int n, bool last) {
    r.carry = 0;
    if (!using_iconv()) {
        show_bytes(r, r.buf, n);
        return;
    }
    char *ip = r.buf;
    size_t il = (size_t)n;
    while (il > 0) {
        char *op = r.cbuf;
        size_t ol = sizeof r.cbuf;
        do_iconv(&ip, &il, &op, &ol);
        int produced = (int)(sizeof r.cbuf - ol);
        if (produced > 0) {
            show_bytes(r, r.cbuf, produced);
            continue;
        }
        // Nothing converted: what is left is the start of a character.
        if (!last && il <= (size_t)MAX_CARRY) {
            memmove(r.buf, ip, il);
            r.carry = (int)il;
        } else {
            show_bytes(r, ip, (int)il);
        }
        break;
    }
}

// Looks for the zmodem signature in the n bytes at s, continuing the match of
// earlier reads: the count of bytes up to and including its last byte, or -1.
// The signature is plain ASCII and is looked for in the bytes as the line
// delivers them, so that the receiver can be handed the rest unchanged.
static int find_signature(relay_state &r, const char *s, int n) {
    if (!r.zletter) return -1;
    for (int i = 0; i < n; i++) {
        r.zpos = (unsigned char)s[i] == zmodem_sig[r.zpos] ? r.zpos + 1 : 0;
        if (r.zpos == (int)sizeof zmodem_sig) {
            r.zpos = 0;
            return i + 1;
        }
    }
    return -1;
}

// Shows n received bytes at data (which may be where the read put them, in
// buf after the carried-over bytes), a read's worth at a time.
static void show_received(relay_state &r, const char *data, int n, bool last) {
    while (n > 0) {
        int m = std::min(n, (int)sizeof r.buf - 1 - r.carry);
        if (data != r.buf + r.carry) memmove(r.buf + r.carry, data, (size_t)m);
        data += m;
        n -= m;
        convert_and_show(r, r.carry + m, last && n == 0);
    }
}

// Relays n received bytes at data. When they complete the zmodem signature,
// what came before it is shown and the download starts on the rest: the
// receiver is handed the signature and the bytes after it, and what the
// line delivered that the receiver did not take comes back and is relayed
// in turn. True when a download ran.
static bool relay(relay_state &r, const char *data, int n) {
    bool ran = false;
    std::string back;
    for (;;) {
        int k = find_signature(r, data, n);
        if (k < 0) {
            show_received(r, data, n, false);
            pl_wflush();
            return ran;
        }
        std::string held((const char *)zmodem_sig, sizeof zmodem_sig);
        held.append(data + k, (size_t)(n - k));
        show_received(r, data, k, true);
        pl_wflush();
        scr_set_dirflush(1);
        keyboard(KBD_STOP, 0);
        // The signature is on the screen already: it never comes back.
        std::string next;
        updown_held(r.zletter - 'A', held.data(), (int)held.size(), (int)sizeof zmodem_sig, &next);
        scr_set_dirflush(0);
        r.carry = 0;
        r.zpos = 0;
        update_status_time();
        ran = true;
        back.swap(next);
        data = back.data();
        n = (int)back.size();
    }
}

// Leaves do_terminal with result c.
static int finish(relay_state &r, int c) {
    close_error_window(r, true);
    scr_set_dirflush(1);
    return c;
}

// One key: sent to the line (or its macro), or the command key and the
// command that follows it. KEY_SENT, KEY_NEW_TURN after a control key sent
// with the command key, or what do_terminal returns.
static int take_key(relay_state &r) {
    int c = keyboard(KBD_GET_KEY, 0);
    if (c == -1) return finish(r, -1);
    if (c < 0) c += 256;
    // A paste and the mouse belong to the host: nothing in them is a
    // command.
    if (c >= KC_PASTED && c < KC_PASTED + 256) {
        vt_send_pasted(c - KC_PASTED);
        return KEY_SENT;
    }
    if (c == KC_PASTE_BEGIN || c == KC_PASTE_END) {
        vt_send_paste_mark(c == KC_PASTE_BEGIN);
        return KEY_SENT;
    }
    if (c == KC_MOUSE) {
        vt_send_mouse(scr_mouse.button, scr_mouse.x, scr_mouse.y, scr_mouse.release);
        return KEY_SENT;
    }
    bool command = (escape == 128 && c > 224 && c <= 251) ||
                   (escape != 27 && escape != 128 && c == escape) || c > KC_META;
    if (!command) {
        const char *mac = nullptr;
        if (c >= KC_F1 && c <= KC_F10 && is_yes(P_MACENAB) && P_MAC(c - KC_F1)[0])
            mac = P_MAC(c - KC_F1);
        if (mac)
            mputs(mac, 1);
        else
            vt_send(c);
        return KEY_SENT;
    }

    keyboard(KBD_STOP, 0);
    scr_term_modes(0, 0); // the command's own keys and windows follow
    if (!st) {
        st = pl_wopen(0, the_screen.LINES - 1, the_screen.COLS - 1, the_screen.LINES - 1,
                      BORDER_NONE, term_toggles.st_attr, conf.sfcolor, conf.sbcolor, 1, 0, 1);
        show_status();
        term_toggles.tempst = st ? 1 : 0;
    }
    if (c == escape) {
        c = keyboard(KBD_GET_KEY, 0);
        if (c == -1) return finish(r, -1);
    }
    setcbreak(CONSOLE_DIALOG);
    if (c > KC_META) c -= KC_META;
    if (c > 128) c -= 128;
    if (c > 32) {
        close_error_window(r, true);
        scr_set_dirflush(1);
        discard_typeahead(0);
        return c;
    }
    vt_send(c);
    return KEY_NEW_TURN;
}

int do_terminal() {
    relay_state r;
    scr_set_dirflush(0);
    begin_turn(r);
    for (;;) {
        // The user's terminal pastes and reports the mouse as the host asked
        // while the terminal window is shown.
        scr_term_modes(vt.paste, vt.mouse);
        if (session.size_changed) rebuild_screen(r);
        capture_check();
        check_line_when_due(r);

        int n = 0;
        int ready = read_line(r, &n);
        if ((ready & 1) && n > 0 && relay(r, r.buf + r.carry, n)) {
            begin_turn(r);
            continue;
        }
        // Without new data, bytes waiting for conversion stay for the next
        // read, so that a key press cannot lose them.

        if (!(ready & 2)) continue;
        // Every key of one read of the keyboard is taken in this turn, and
        // what they send goes to the line in one write.
        line_batch_begin();
        vt_opts.echo_flush_later = 1;
        int c;
        for (;;) {
            c = take_key(r);
            if (c == KEY_NEW_TURN) {
                begin_turn(r);
                c = KEY_SENT;
            }
            if (c != KEY_SENT || !io_pending) break;
        }
        line_batch_end();
        vt_opts.echo_flush_later = 0;
        pl_wflush();
        report_dropped_output();
        if (c == KEY_SENT) continue;
        scr_term_modes(0, 0);
        return c;
    }
}
