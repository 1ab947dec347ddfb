// The modem lines at the user's command (DTR and RTS on, off or pulsed) and
// the line's settings read back from its driver, for the line-control
// window. Everything goes through the operations of the line's kind, so a
// line without modem lines says so instead of pretending.
#include "line/line.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

unsigned line_pulse_ms = 100;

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

int line_pulse_modem_lines(int bits) {
    if (change_modem_lines(bits, change::invert) < 0) return -1;
    usleep((useconds_t)line_pulse_ms * 1000);
    return change_modem_lines(bits, change::invert);
}

int line_read_settings(int fd, line_settings_read *out) {
    struct termios t;
    if (fd < 0 || the_line.kind->get_attr(fd, &t) < 0) return -1;
    static const struct {
        tcflag_t size;
        char digit;
    } sizes[] = {{CS5, '5'}, {CS6, '6'}, {CS7, '7'}, {CS8, '8'}};
    char bits = '8';
    for (const auto &s : sizes)
        if ((t.c_cflag & CSIZE) == s.size) bits = s.digit;
    char parity = 'N';
    if (t.c_cflag & PARENB) {
        if (t.c_cflag & CMSPAR)
            parity = (t.c_cflag & PARODD) ? 'M' : 'S';
        else
            parity = (t.c_cflag & PARODD) ? 'O' : 'E';
    }
    out->format[0] = bits;
    out->format[1] = parity;
    out->format[2] = (t.c_cflag & CSTOPB) ? '2' : '1';
    out->format[3] = '\0';
    out->rtscts = (t.c_cflag & CRTSCTS) != 0;
    out->xonxoff = (t.c_iflag & IXON) != 0;
    out->speed = line_driver_speed(fd);
    return 0;
}
