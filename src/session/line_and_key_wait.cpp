// Waiting on the line and the keyboard.
#include "line/line.h"
#include "base/deferred_signals.h"
#include "screen/screen.h"
#include "session/session.h"

#include <cerrno>
#include <poll.h>
#include <ctime>
#include <unistd.h>

int check_io(int fd1, int fd2, int tmout, char *buf, int bufsize, int *bytes_read) {
    // Keys already decoded but not yet taken count as readable at once.
    if (fd2 <= 0 && io_pending) return 2;
    // So do bytes of the line held while a window watched it.
    const bool line = fd1 >= 0 && fd1 == the_line.portfd;
    if (line && buf && bufsize > 1 && line_held() > 0) {
        int got = line_read(fd1, buf, bufsize - 1);
        buf[got] = '\0';
        if (bytes_read) *bytes_read = got;
        return 1;
    }

    struct pollfd pfd[3 + 1 + LINE_SHARE_CLIENTS];
    int n = 0, i1 = -1, i2 = -1;
    if (fd1 >= 0) {
        pfd[n] = {fd1, POLLIN, 0};
        i1 = n++;
    }
    if (fd2 >= 0) {
        pfd[n] = {fd2, POLLIN, 0};
        i2 = n++;
    }
    // A termination or suspension signal noted meanwhile ends the wait.
    int iw = -1;
    if (signal_wakeup_fd() >= 0) {
        pfd[n] = {signal_wakeup_fd(), POLLIN, 0};
        iw = n++;
    }
    // The programs sharing the line are served while the wait lasts; what
    // they do never ends it early.
    struct timespec t0;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    int x = 0;
    for (int wait = tmout < 0 ? 0 : tmout;;) {
        const int ns = line_share_poll_fds(pfd + n, 1 + LINE_SHARE_CLIENTS);
        int r = poll(pfd, (nfds_t)(n + ns), wait);
        const bool woke =
            (r < 0 && errno == EINTR) || (r > 0 && iw >= 0 && (pfd[iw].revents & POLLIN));
        if (woke) act_on_signals();
        if (r > 0) {
            // A hang-up or error also makes a descriptor "readable": the read
            // then reports it.
            const short ready = POLLIN | POLLHUP | POLLERR;
            if (i1 >= 0 && (pfd[i1].revents & ready)) x |= 1;
            if (i2 >= 0 && (pfd[i2].revents & ready)) x |= 2;
            line_share_serve(pfd + n, ns);
        }
        if (x || woke || r <= 0) break;
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        long spent = (t.tv_sec - t0.tv_sec) * 1000 + (t.tv_nsec - t0.tv_nsec) / 1000000;
        wait = tmout - (int)spent;
        if (wait <= 0) break;
    }

    if (buf && (x & 1)) {
        int got = 0;
        if (bufsize > 1) {
            got = line ? line_read(fd1, buf, bufsize - 1)
                       : (int)read(fd1, buf, (size_t)(bufsize - 1));
            buf[got > 0 ? got : 0] = '\0';
            // The far side has closed the line: a socket line reconnects
            // on a later turn.
            if (got == 0 && line) line_peer_closed();
        } else if (bufsize == 1) {
            buf[0] = '\0';
        }
        if (bytes_read) *bytes_read = got;
    }
    return x;
}
