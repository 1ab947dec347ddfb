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

} // namespace socket_line
