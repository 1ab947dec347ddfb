// A Unix-domain stream socket, "unix#" followed by its path: a console of a
// virtual machine, or any program that listens there. What all socket lines
// share is here too.
#include "line/socket_line.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// ---- Every socket line ----

namespace socket_line {

void close() {
    term_socket_close();
}

bool alive(int) {
    return the_line.portfd_is_connected != 0;
}

int carrier(int) {
    if (!the_line.portfd_is_connected) term_socket_connect();
    return the_line.portfd_is_connected ? 1 : 0;
}

int no_attr(int, struct termios *) {
    return -1;
}

int no_set_attr(int, const struct termios *) {
    return -1;
}

long no_speed(int) {
    errno = ENOTTY;
    return -1;
}

int no_set_speed(int, long) {
    errno = ENOTTY;
    return -1;
}

int no_modem(int, int *) {
    return -1;
}

int no_set_modem(int, int) {
    return -1;
}

void nothing(int) {}

} // namespace socket_line

// ---- Unix-domain sockets ----

namespace {

const char unix_prefix[] = "unix#";
sockaddr_un unix_addr{};

void unix_reconnect() {
    the_line.portfd.reset();
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return;
    the_line.portfd.reset(fd);
    if (connect(fd, (struct sockaddr *)&unix_addr, sizeof unix_addr) < 0) {
        term_socket_close();
        return;
    }
    the_line.portfd_is_connected = 1;
}

int unix_open(const char *name) {
    const char *path = name + strlen(unix_prefix);
    memset(&unix_addr, 0, sizeof unix_addr);
    unix_addr.sun_family = AF_UNIX;
    // A path cut to fit would name another socket.
    if (strlen(path) >= sizeof unix_addr.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(unix_addr.sun_path, path, strlen(path) + 1);
    unix_reconnect();
    return 0;
}

} // namespace

constinit const line_ops unix_socket_line =
    socket_line::kind(unix_prefix, "unix-socket", unix_open, socket_line::close, unix_reconnect);
