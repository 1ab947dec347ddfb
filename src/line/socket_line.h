// What every kind of socket line shares: no terminal attributes, no modem
// lines, nothing to flush or break, and the connection as its carrier. A
// socket kind's table names these for the operations that mean nothing to
// it.
#pragma once

#include "line/line.h"

namespace socket_line {

// Drops the connection; the line stays a socket line and reconnects later.
void close();
// Connected.
bool alive(int fd);
// 1 when connected; otherwise tries to connect and says whether that worked.
int carrier(int fd);
int no_attr(int fd, struct termios *t);
int no_set_attr(int fd, const struct termios *t);
long no_speed(int fd);
int no_set_speed(int fd, long bps);
int no_modem(int fd, int *bits);
int no_set_modem(int fd, int bits);
void nothing(int fd);

// The table of a socket kind: its names, how it opens, closes and connects
// again, and the shared operations for all the rest (bytes passed as they
// are). A kind that transforms its bytes, or has more, sets those fields of
// what this gives.
constexpr line_ops kind(const char *prefix, const char *status_label, int (*open)(const char *),
                        void (*close)(), void (*reconnect)()) {
    return line_ops{
        .prefix = prefix,
        .status_label = status_label,
        .uses_lock = false,
        .type = line_type::socket,
        .open = open,
        .close = close,
        .reconnect = reconnect,
        .read = line_plain_read,
        .write = line_plain_write,
        .alive = alive,
        .get_attr = no_attr,
        .set_attr = no_set_attr,
        .get_speed = no_speed,
        .set_speed = no_set_speed,
        .carrier = carrier,
        .get_modem = no_modem,
        .set_modem = no_set_modem,
        .send_break = nothing,
        .flush = nothing,
        .child_fd = nullptr,
        .child_done = nullptr,
    };
}

} // namespace socket_line
