// The line-control window (the command key and V): the line's state live
// (the modem lines, the bytes received and sent since it was opened, the
// speed and format its driver reports) and one key each to drive DTR and
// RTS, pulse them, send a BREAK and clear the counts. What the line
// delivers meanwhile is read and counted, and shown in the terminal window
// once this window closes.
#include "base/messages.h"
#include "line/line.h"
#include "screen/screen.h"
#include "session/session.h"
#include "session/session_internal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/ioctl.h>

namespace {

constexpr int INNER_WIDTH = 50;
// The rows of the window, and how often the state is looked at again.
enum {
    ROW_LINE,
    ROW_SETTINGS,
    ROW_RECEIVED,
    ROW_SENT,
    ROW_SHARED,
    ROW_INPUTS,
    ROW_OUTPUTS,
    ROW_KEYS = ROW_OUTPUTS + 2,
    ROW_MESSAGE = ROW_KEYS + 4,
    ROWS
};
constexpr int REFRESH_MS = 250;

struct control_window {
    WIN *w = nullptr;
    std::string shown[ROWS]; // what each row shows now
    std::string message;     // what the last key did
};

void put_row(control_window &cw, int row, const std::string &text) {
    if (cw.shown[row] == text) return;
    cw.shown[row] = text;
    pl_wlocate(cw.w, 0, row);
    pl_wputs(cw.w, text.c_str());
    pl_wclreol(cw.w);
}

std::string printed(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string printed(const char *fmt, ...) {
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

const char *on_off(int bits, int bit) {
    return (bits & bit) ? _("on ") : _("off");
}

std::string settings_text() {
    if (the_line.kind->status_label)
        return printed(_(" Settings  none: a %s line"), the_line.kind->status_label);
    line_settings_read s;
    if (line_read_settings(the_line.portfd, &s) < 0) return _(" Settings  cannot be read");
    const char *flow = s.rtscts ? _("RTS/CTS") : s.xonxoff ? _("XON/XOFF") : _("none");
    return printed(_(" Settings  %ld %s, flow control %s"), s.speed, s.format, flow);
}

void show_state(control_window &cw) {
    const char *dev = the_line.dial_tty ? the_line.dial_tty : "";
    put_row(cw, ROW_LINE, printed(_(" Line      %.*s"), INNER_WIDTH - 11, dev));
    put_row(cw, ROW_SETTINGS, settings_text());
    put_row(cw, ROW_RECEIVED, printed(_(" Received  %llu bytes"), the_line.bytes_received));
    put_row(cw, ROW_SENT, printed(_(" Sent      %llu bytes"), the_line.bytes_sent));
    const char *shared = line_share_where();
    put_row(cw, ROW_SHARED,
            shared ? printed(_(" Shared    %.*s, %d connected"), INNER_WIDTH - 26, shared,
                             line_share_clients())
                   : std::string());
    int bits;
    if (the_line.portfd < 0) {
        put_row(cw, ROW_INPUTS, _(" The line is not open."));
        put_row(cw, ROW_OUTPUTS, "");
    } else if (line_modem_bits(&bits) < 0) {
        put_row(cw, ROW_INPUTS, _(" This line has no modem lines."));
        put_row(cw, ROW_OUTPUTS, "");
    } else {
        put_row(cw, ROW_INPUTS,
                printed(_(" In:  CD %s  CTS %s  DSR %s  RI %s"), on_off(bits, TIOCM_CAR),
                        on_off(bits, TIOCM_CTS), on_off(bits, TIOCM_DSR), on_off(bits, TIOCM_RNG)));
        put_row(
            cw, ROW_OUTPUTS,
            printed(_(" Out: DTR %s RTS %s"), on_off(bits, TIOCM_DTR), on_off(bits, TIOCM_RTS)));
    }
    put_row(cw, ROW_MESSAGE, " " + cw.message);
}

void show_keys(control_window &cw) {
    static const char *const keys[] = {
        N_(" D  DTR on/off          R  RTS on/off"),
        N_(" P  pulse DTR (reset)   U  pulse RTS"),
        N_(" B  send BREAK          C  clear the counts"),
        N_(" Esc  close"),
    };
    for (int i = 0; i < 4; i++)
        put_row(cw, ROW_KEYS + i, _(keys[i]));
}

// What a key for the modem lines did.
const char *modem_result(int r, const char *done) {
    return r < 0 ? _("This line has no modem lines.") : done;
}

// Acts on one key; false when the window is to close.
bool take_key(control_window &cw, int c) {
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    switch (c) {
    case 'D':
        cw.message = modem_result(line_toggle_modem_lines(TIOCM_DTR), _("DTR changed."));
        break;
    case 'R':
        cw.message = modem_result(line_toggle_modem_lines(TIOCM_RTS), _("RTS changed."));
        break;
    case 'P':
        cw.message = modem_result(line_pulse_modem_lines(TIOCM_DTR), _("DTR pulsed."));
        break;
    case 'U':
        cw.message = modem_result(line_pulse_modem_lines(TIOCM_RTS), _("RTS pulsed."));
        break;
    case 'B':
        if (!line_can_break()) {
            cw.message = _("This line cannot send a BREAK.");
        } else {
            m_break(the_line.portfd);
            cw.message = _("BREAK sent.");
        }
        break;
    case 'C':
        line_traffic_clear();
        cw.message = _("Counts cleared.");
        break;
    case 27:
    case 13:
    case 10:
    case 'Q':
    case -1:
        return false;
    default:
        pl_wbell();
        break;
    }
    return true;
}

} // namespace

void line_control() {
    control_window cw;
    const int left = the_screen.COLS / 2 - INNER_WIDTH / 2;
    cw.w = pl_wopen(left, 3, left + INNER_WIDTH - 1, 3 + ROWS - 1, BORDER_SINGLE, display.stdattr,
                    display.mfcolor, display.mbcolor, 0, 0, 1);
    if (cw.w == nullptr) return;
    pl_wtitle(cw.w, TITLE_CENTER, _("Line control"));
    pl_wcursor(cw.w, CURSOR_HIDDEN);
    show_keys(cw);
    show_state(cw);
    pl_wredraw(cw.w, 1);
    // The line is watched until it fails or the hold is full; then what it
    // delivers waits in the line itself.
    bool watch = true;
    for (;;) {
        int fd = watch && !line_hold_full() ? line_wait_fd() : -1;
        int ready = check_io(fd, 0, REFRESH_MS, nullptr, 0, nullptr);
        if (ready & 1) {
            int got = line_hold_read(fd);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) watch = false;
        }
        if ((ready & 2) && !take_key(cw, wxgetch())) break;
        show_state(cw);
        pl_wflush();
    }
    pl_wclose(cw.w, 1);
}
