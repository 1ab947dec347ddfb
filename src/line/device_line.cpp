// A serial device or pseudo terminal: the only kind of line with terminal
// attributes and modem lines, and the one claimed with a lock file.
#include "line/line.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

int device_open(const char *name) {
    // Non-blocking, so that the open does not wait for carrier; blocking
    // again once it is open.
    int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    the_line.portfd.reset(fd);
    the_line.portfd_is_connected = 1;
    // A pseudo terminal has no modem lines: asked once here, so that the
    // session never asks again.
    int bits;
    the_line.has_modem_lines = ioctl(fd, TIOCMGET, &bits) == 0;
    return 0;
}

void device_close() {
    the_line.portfd.reset();
    the_line.portfd_is_connected = 0;
    the_line.has_modem_lines = 0;
}

bool device_alive(int fd) {
    struct termios t;
    return tcgetattr(fd, &t) == 0;
}

int device_get_attr(int fd, struct termios *t) {
    return tcgetattr(fd, t);
}

int device_set_attr(int fd, const struct termios *t) {
    return tcsetattr(fd, TCSANOW, t);
}

// The open line is known to have no modem lines; other descriptors are asked.
bool lacks_modem_lines(int fd) {
    return fd >= 0 && fd == the_line.portfd && !the_line.has_modem_lines;
}

int device_get_modem(int fd, int *bits) {
    if (lacks_modem_lines(fd)) return -1;
    return ioctl(fd, TIOCMGET, bits);
}

int device_set_modem(int fd, int bits) {
    if (lacks_modem_lines(fd)) return -1;
    return ioctl(fd, TIOCMSET, &bits);
}

int device_carrier(int fd) {
    int bits;
    if (device_get_modem(fd, &bits) < 0) return -1;
    return (bits & TIOCM_CAR) ? 1 : 0;
}

void device_break(int fd) {
    tcsendbreak(fd, 0);
}

void device_flush(int fd) {
    tcflush(fd, TCIOFLUSH);
}

} // namespace

const line_ops device_line = {
    .prefix = "",
    .status_label = nullptr,
    .uses_lock = true,
    .type = line_type::device,
    .open = device_open,
    .close = device_close,
    .reconnect = nullptr,
    .read = line_plain_read,
    .write = line_plain_write,
    .alive = device_alive,
    .get_attr = device_get_attr,
    .set_attr = device_set_attr,
    .get_speed = line_driver_speed,
    .set_speed = line_set_driver_speed,
    .carrier = device_carrier,
    .get_modem = device_get_modem,
    .set_modem = device_set_modem,
    .send_break = device_break,
    .flush = device_flush,
    .child_fd = nullptr,
    .child_done = nullptr,
};
