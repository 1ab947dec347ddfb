// Opening the line: a device without waiting for carrier, or a Unix-domain
// socket, within a time limit. Which line, its lock and the messages of a
// failure are the caller's business.
#include "line/line.h"
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

// ---- The line in use ----

line_state the_line;

// ---- Opening ----

unsigned open_term_timeout = 20;

static sigjmp_buf open_alarm_jmp;

void get_alrm(int) {
    errno = ETIMEDOUT;
    siglongjmp(open_alarm_jmp, 1);
}

void line_set_kind(const char *tty) {
    the_line.portfd_is_connected = 0;
    the_line.portfd_is_socket = strncmp(tty, "unix#", 5) == 0;
    if (the_line.portfd_is_socket) the_line.lockfile[0] = '\0';
}

int line_open(const char *tty, int full, void (*configure)()) {
    the_line.portfd = -1;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = get_alrm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    if (sigsetjmp(open_alarm_jmp, 1) == 0) {
        alarm(open_term_timeout);
        if (the_line.portfd_is_socket) {
            memset(&the_line.portfd_sock_addr, 0, sizeof the_line.portfd_sock_addr);
            the_line.portfd_sock_addr.sun_family = AF_UNIX;
            snprintf(the_line.portfd_sock_addr.sun_path, sizeof the_line.portfd_sock_addr.sun_path,
                     "%s", tty + 5);
            term_socket_connect();
        } else {
            // Non-blocking, so that the open does not wait for carrier.
            the_line.portfd = (short)open(tty, O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (the_line.portfd >= 0)
                fcntl(the_line.portfd, F_SETFL, fcntl(the_line.portfd, F_GETFL) & ~O_NONBLOCK);
        }
        if (the_line.portfd >= 0) {
            if (full) m_savestate(the_line.portfd);
            if (configure) configure();
        }
    }
    int err = errno;
    alarm(0);
    signal(SIGALRM, SIG_IGN);

    // A connect cut short by the alarm leaves a socket that never connected.
    if (the_line.portfd_is_socket && !the_line.portfd_is_connected && the_line.portfd >= 0)
        term_socket_close();

    if (the_line.portfd >= 0 || the_line.portfd_is_socket) {
        m_nohang(the_line.portfd);
        m_hupcl(the_line.portfd, 1);
        if (full) m_flush(the_line.portfd);
        return 0;
    }
    errno = err;
    return -1;
}
