// Discarding pending line data.
#include "pelorin.h"
#include "port.h"

#include <termios.h>

// Throws away what is waiting in both directions of a terminal descriptor.
// A socket line has no queues to flush, and while the line is a socket this
// is skipped for every descriptor.
void m_flush(int fd) {
    if (portfd_is_socket) return;
    tcflush(fd, TCIOFLUSH);
}
