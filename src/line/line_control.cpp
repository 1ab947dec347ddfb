// The modem lines at the user's command (DTR and RTS on, off or pulsed) and
// the line's settings read back from its driver, for the line-control
// window. Everything goes through the operations of the line's kind, so a
// line without modem lines says so instead of pretending.
#include "line/line.h"

#include <cstdio>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

int line_modem_bits(int *bits) {
    if (the_line.portfd < 0) return -1;
    return the_line.kind->get_modem(the_line.portfd, bits) < 0 ? -1 : 0;
}

// Sets the modem-line bits `bits` to on, off or their opposite.
enum class change { on, off, invert };
static int change_modem_lines(int bits, change how) {
    int now;
    if (line_modem_bits(&now) < 0) return -1;
    int next = how == change::on ? now | bits : how == change::off ? now & ~bits : now ^ bits;
    return the_line.kind->set_modem(the_line.portfd, next) < 0 ? -1 : 0;
}

int line_set_modem_lines(int bits, bool on) {
    return change_modem_lines(bits, on ? change::on : change::off);
}

int line_toggle_modem_lines(int bits) {
    return change_modem_lines(bits, change::invert);
}

bool line_can_break() {
    // A line with settings is a serial port, here or far away; a plain
    // socket has none and no line condition to hold either.
    struct termios t;
    return the_line.portfd >= 0 && the_line.kind->get_attr(the_line.portfd, &t) == 0;
}

int line_pulse_modem_lines(int bits) {
    if (change_modem_lines(bits, change::invert) < 0) return -1;
    usleep((useconds_t)line_tune.line_pulse_ms * 1000);
    return change_modem_lines(bits, change::invert);
}

int line_read_settings(int fd, line_settings_read *out) {
    line_format f;
    if (line_read_back(fd, &f) < 0) return -1;
    snprintf(out->format, sizeof out->format, "%s", line_format_text(f, false).c_str());
    out->speed = f.speed;
    out->rtscts = f.rtscts;
    out->xonxoff = f.xonxoff;
    return 0;
}
