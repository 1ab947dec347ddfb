// The session loop that relays bytes between the line and the user, the
// emulator's callbacks and the emulator's set-up.
#include "session/session.h"
#include "line/line.h"
#include "emulator/emulator.h"
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

// Emulator callbacks and the keyboard channel
// ======================================================================

int do_output(const char *s, int len) {
    if (!s) return -1;
    if (len <= 0) len = (int)strlen(s);
    const bool mark = P_PARITY[0] == 'M';
    char mbuf[256];
    while (len > 0) {
        // Mark parity sets the eighth bit of every byte sent, in pieces of
        // the local buffer's size.
        const char *p = s;
        int n = len;
        if (mark) {
            n = len < (int)sizeof mbuf ? len : (int)sizeof mbuf;
            for (int i = 0; i < n; i++)
                mbuf[i] = (char)(s[i] | 0x80);
            p = mbuf;
        }
        s += n;
        len -= n;
        if (vt_ch_delay > 0) {
            for (int i = 0; i < n; i++) {
                ssize_t w;
                do
                    w = write(portfd, p + i, 1);
                while (w < 0 && errno == EINTR);
                if (w != 1) return -1;
                usleep((useconds_t)vt_ch_delay * 1000);
            }
        } else {
            while (n > 0) {
                ssize_t w = write(portfd, p, (size_t)n);
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) return -1;
                p += w;
                n -= (int)w;
            }
        }
    }
    return 0;
}

void kb_handler(int keypad, int cursor) {
    cursormode = cursor;
    keypadmode = keypad;
    show_status();
}

int keyboard(int cmd, int arg) {
    switch (cmd) {
    case 8:
        vt_set_cursor_mode(1);
        break;
    case 9:
        vt_set_cursor_mode(2);
        break;
    case 11:
        escape = arg;
        break;
    case 12:
        vt_set_bs(arg);
        break;
    case 13:
        return wxgetch();
    default:
        break;
    }
    return 0;
}

// What the emulator is given besides the line: the capture file, the
// answerback text, the local-echo setting and the conversion tables.
static void capture_sink(int received, int mapped) {
    if (capfp == nullptr) return;
    int c = P_CONVCAP[0] == 'Y' ? mapped : received;
    putc(c, capfp);
    // The capture file is made complete at every line end rather than after
    // every byte, so capturing costs no system call per byte received.
    if (c == '\n') fflush(capfp);
}
static const char *answerback_text() {
    return P_ANSWERBACK;
}
static int local_echo_setting() {
    return local_echo;
}

void ret_csr() {
    if (us) pl_wlocate(us, us->curx, us->cury);
    pl_wflush();
}

const char *esc_key() {
    static char buf[16];
    const char *k = P_ESCAPE_KEY;
    if (!alt_override && k[0] == '^' && k[1] != '[' && k[1] != '\0')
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

void init_emul(int type, int do_init) {
    int x = -1, y = -1;
    char attr = 0;

    if (st) {
        pl_wclose(st, 1);
        st = nullptr;
        tempst = 0;
    }
    if (us) {
        x = us->curx;
        y = us->cury;
        attr = us->attr;
        pl_wclose(us, 0);
        us = nullptr;
    }

    int last = LINES - 1; // last row of the terminal window
    if ((use_status || LINES > 24) && P_STATUSLINE[0] == 'e') {
        int row = use_status ? LINES : LINES - 1;
        st = pl_wopen(0, row, COLS - 1, row, BORDER_NONE, st_attr, sfcolor, sbcolor, 1, 0, 1);
        if (st && !use_status) last = LINES - 2;
    }

    num_hist_lines = setting_number(P_HISTLINES, 0, 5000);
    us = pl_wopen(0, 0, COLS - 1, last, BORDER_NONE, 0, tfcolor, tbcolor, 1, num_hist_lines, 0);
    if (!us) leave(_("Could not re-initialize window system."));
    if (x >= 0) {
        pl_wlocate(us, x, y);
        us->attr = attr;
    }
    us->wrap = (char)wrapln;
    us->autocr = 0;
    terminal = type;
    lines = LINES - (st ? 1 : 0);
    cols = COLS;

    // Converted text is in the local set already: the input table is not
    // applied to it.
    vt_install_hooks(vt_hooks{capture_sink, answerback_text, local_echo_setting,
                              using_iconv() ? nullptr : vt_inmap, vt_outmap});
    if (do_init) {
        vt_install(do_output, kb_handler, us);
        vt_init(type, tfcolor, tbcolor, us->wrap, addlf, addcr);
    } else {
        vt_pinit(us, -1, -1);
    }
    show_status();
}

// ======================================================================
// The session loop
// ======================================================================

void (*session_rx_sink)(const unsigned char *s, int len) = nullptr;

// The start of a zmodem hexadecimal header: "**", CAN, "B00".
static const unsigned char zmodem_sig[6] = {'*', '*', 0x18, 'B', '0', '0'};

// Hands processed bytes to the emulator.
static void emul_out(const unsigned char *s, int n) {
    if (n <= 0) return;
    if (session_rx_sink) {
        session_rx_sink(s, n);
        return;
    }
    for (int i = 0; i < n; i++)
        vt_out(s[i]);
}

// What the session shows while the line cannot be reopened.
enum { LINE_OK, LINE_CANNOT_OPEN, LINE_LOCKED };

int do_terminal() {
    static const char hexdigits[] = "0123456789abcdef";
    char buf[128];              // received bytes, after the carried-over ones
    char cbuf[128];             // converted bytes
    unsigned char out[128 * 3]; // bytes for the emulator (hex takes three)
    int carry = 0;
    int zpos = 0;
    int zletter = 0;
    WIN *errwin = nullptr;
    int errkind = LINE_OK;
    // A device whose reads fail or report hang-up (a serial adapter pulled
    // out, a pseudo terminal whose far side closed) is reopened like one whose
    // attributes can no longer be read.
    bool read_failed = false;

    dirflush = 0;

outer:
    update_status_time();
    if (tempst && st) {
        pl_wclose(st, 1);
        st = nullptr;
        tempst = 0;
    }
    zletter = (P_ZAUTO[0] >= 'A' && P_ZAUTO[0] <= 'Z') ? P_ZAUTO[0] : 0;
    setcbreak(2);
    keyboard(6, 0);

    for (;;) {
        // Rebuild the screen after a window-size change.
        if (size_changed) {
            if (errwin) {
                pl_wclose(errwin, 0);
                errwin = nullptr;
                errkind = LINE_OK;
            }
            if (us) wrapln = us->wrap;
            size_changed = 0;
            // The terminal keeps its state; the terminal window's content
            // is drawn again at the new size.
            if (st) pl_wclose(st, 0);
            st = nullptr;
            tempst = 0;
            WINCONTENT *content = pl_wtake(us);
            us = nullptr;
            if (win_resize() < 0) leave(_("Could not re-initialize window system."));
            setcbreak(2);
            init_emul(terminal, 0);
            pl_wgive(us, content);
        }

        timer_update();

        // Line health: reopen a line that has gone away.
        struct termios tio;
        bool dead = (portfd_is_socket && !portfd_is_connected) || portfd < 0 || read_failed ||
                    (!portfd_is_socket && tcgetattr(portfd, &tio) < 0);
        read_failed = false;
        if (dead) {
            int first = portfd == -1 ? 1 : 0;
            if (portfd >= 0) close(portfd);
            lockfile_remove();
            portfd = -1;
            portfd_is_connected = 0;
            open_term_in_session = 1;
            int r = open_term(first, first, 1);
            open_term_in_session = 0;
            int kind = LINE_OK;
            if (r < 0)
                kind = open_term_locked ? LINE_LOCKED : LINE_CANNOT_OPEN;
            else if (portfd_is_socket && !portfd_is_connected)
                kind = LINE_CANNOT_OPEN;
            if (errwin && kind != errkind) {
                pl_wclose(errwin, 1);
                errwin = nullptr;
                ret_csr();
            }
            if (kind != LINE_OK && !errwin) {
                const char *dev = dial_tty ? dial_tty : "";
                errwin = kind == LINE_LOCKED ? pl_tell(_("Device %s is locked."), dev)
                                             : pl_tell(_("Cannot open %s!"), dev);
                ret_csr();
            }
            errkind = errwin ? kind : LINE_OK;
        } else if (errwin) {
            // The line came back by itself (a socket reconnected while its
            // carrier was sampled).
            pl_wclose(errwin, 1);
            errwin = nullptr;
            errkind = LINE_OK;
            ret_csr();
        }

        int fd = (portfd_is_socket && !portfd_is_connected) ? -1 : portfd;
        int n = 0;
        int ready = check_io(fd, 0, 1000, buf + carry, (int)sizeof buf - carry, &n);
        if ((ready & 1) && !portfd_is_socket && fd >= 0 &&
            (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))) {
            read_failed = true;
            // Do not spin on a line that keeps reporting an error: the next
            // turn reopens it, and a failing reopen waits for the keyboard.
            if (!(ready & 2)) continue;
        }

        if ((ready & 1) && n > 0) {
            n += carry;
            const char *src = buf;
            int len = n;
            carry = 0;
            if (using_iconv()) {
                char *ip = buf, *op = cbuf;
                size_t il = (size_t)n, ol = sizeof cbuf;
                do_iconv(&ip, &il, &op, &ol);
                int produced = (int)(sizeof cbuf - ol);
                if (produced > 0) {
                    memmove(buf, ip, il);
                    carry = (int)il;
                    src = cbuf;
                    len = produced;
                }
            }

            const bool strip = P_PARITY[0] == 'M' || P_PARITY[0] == 'S';
            int o = 0;
            for (int i = 0; i < len; i++) {
                unsigned char c = (unsigned char)src[i];
                if (zletter) zpos = c == zmodem_sig[zpos] ? zpos + 1 : 0;
                if (strip) c &= 0x7f;
                if (display_hex) {
                    out[o++] = (unsigned char)hexdigits[c >> 4];
                    out[o++] = (unsigned char)hexdigits[c & 15];
                    out[o++] = ' ';
                } else {
                    out[o++] = c;
                }
                if (zletter && zpos == 6) {
                    emul_out(out, o);
                    pl_wflush();
                    dirflush = 1;
                    keyboard(1, 0);
                    updown('D', zletter - 'A');
                    dirflush = 0;
                    carry = 0;
                    zpos = 0;
                    update_status_time();
                    goto outer;
                }
            }
            emul_out(out, o);
            pl_wflush();
        }
        // Without new data, bytes waiting for conversion stay for the next
        // read, so that a key press cannot lose them.

        if (!(ready & 2)) continue;

        int c = keyboard(13, 0);
        if (c == -1) {
            if (errwin) pl_wclose(errwin, 1);
            dirflush = 1;
            return -1;
        }
        if (c < 0) c += 256;
        bool command = (escape == 128 && c > 224 && c <= 251) ||
                       (escape != 27 && escape != 128 && c == escape) || c > KC_META;
        if (!command) {
            const char *mac = nullptr;
            if (c >= KC_F1 && c <= KC_F10 && P_MACENAB[0] == 'Y' && P_MAC(c - KC_F1)[0])
                mac = P_MAC(c - KC_F1);
            if (mac)
                mputs(mac, 1);
            else
                vt_send(c);
            continue;
        }

        keyboard(1, 0);
        if (!st) {
            st = pl_wopen(0, LINES - 1, COLS - 1, LINES - 1, BORDER_NONE, st_attr, sfcolor, sbcolor,
                          1, 0, 1);
            show_status();
            tempst = st ? 1 : 0;
        }
        if (c == escape) {
            c = keyboard(13, 0);
            if (c == -1) {
                if (errwin) pl_wclose(errwin, 1);
                dirflush = 1;
                return -1;
            }
        }
        setcbreak(1);
        if (c > KC_META) c -= KC_META;
        if (c > 128) c -= 128;
        if (c > 32) {
            if (errwin) {
                pl_wclose(errwin, 1);
                errwin = nullptr;
            }
            dirflush = 1;
            discard_typeahead(0);
            return c;
        }
        vt_send(c);
        goto outer;
    }
}
