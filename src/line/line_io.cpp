// The line's input and output: waiting for received bytes (and keys), and the
// write queue that collects what is sent and never lets a line that takes
// nothing hang the program. Reading and writing go through the kind of the
// line in use.
#include "line/line.h"
#include "base/deferred_signals.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

line_io_hooks line_hooks = {nullptr, nullptr};

static long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// ---- Waiting ----

int check_io(int fd1, int fd2, int tmout, char *buf, int bufsize, int *bytes_read) {
    // Keys already decoded but not yet taken count as readable at once.
    if (fd2 <= 0 && line_hooks.keys_pending && line_hooks.keys_pending()) return 2;
    // So do bytes of the line held while a window watched it.
    const bool is_line = fd1 >= 0 && fd1 == the_line.portfd;
    if (is_line && buf && bufsize > 1 && line_held() > 0) {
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
    const long t0 = now_ms();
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
        wait = tmout - (int)(now_ms() - t0);
        if (wait <= 0) break;
    }

    if (buf && (x & 1)) {
        int got = 0;
        if (bufsize > 1) {
            got = is_line ? line_read(fd1, buf, bufsize - 1)
                          : (int)read(fd1, buf, (size_t)(bufsize - 1));
            buf[got > 0 ? got : 0] = '\0';
            // The far side has closed the line: a socket line reconnects
            // on a later turn.
            if (got == 0 && is_line) line_peer_closed();
        } else if (bufsize == 1) {
            buf[0] = '\0';
        }
        if (bytes_read) *bytes_read = got;
    }
    return x;
}

// ---- Sending ----

// What one read of the keyboard produces (and one line of a pasted file) is
// collected while a batch is open and goes out in one write when the batch
// ends, rather than one write per key. The line may be a slow serial port or
// a far side that has stopped reading: writes never block; a write the line
// cannot take yet is waited for, and when the line has taken nothing for
// send_stall_ms the rest is dropped (and counted for the user), so that the
// program never hangs on it. While the line keeps refusing, later writes are
// dropped at once until it takes bytes again.

static struct {
    char buf[16384];
    int len = 0;
    int depth = 0;        // batches open
    bool stalled = false; // the last write was dropped: the line takes nothing
    long dropped = 0;     // bytes dropped since the user was last told
} sendq;

long line_take_dropped() {
    long n = sendq.dropped;
    sendq.dropped = 0;
    return n;
}

// Waits until the line can take bytes, at most ms: true when it can.
static bool wait_writable(int fd, long ms) {
    struct pollfd p[2] = {{fd, POLLOUT, 0}, {signal_wakeup_fd(), POLLIN, 0}};
    int r = poll(p, p[1].fd >= 0 ? 2 : 1, (int)(ms < 0 ? 0 : ms));
    if ((r < 0 && errno == EINTR) || (r > 0 && (p[1].revents & POLLIN))) act_on_signals();
    return r > 0 && (p[0].revents & (POLLOUT | POLLERR | POLLHUP));
}

// A string that goes out in several writes (a modem string cut by its
// pauses) keeps the line non-blocking from its first write to its end,
// instead of switching the descriptor's mode around every write.
static struct {
    int depth = 0;
    int fd = -1;    // the descriptor held non-blocking
    int flags = -1; // its mode before
} nbhold;

void line_nonblocking_begin() {
    if (nbhold.depth++ > 0) return;
    nbhold.fd = the_line.portfd;
    nbhold.flags = nbhold.fd >= 0 ? fcntl(nbhold.fd, F_GETFL) : -1;
    if (nbhold.flags >= 0 && !(nbhold.flags & O_NONBLOCK))
        fcntl(nbhold.fd, F_SETFL, nbhold.flags | O_NONBLOCK);
}

void line_nonblocking_end() {
    if (nbhold.depth == 0 || --nbhold.depth > 0) return;
    if (nbhold.flags >= 0 && !(nbhold.flags & O_NONBLOCK)) fcntl(nbhold.fd, F_SETFL, nbhold.flags);
    nbhold.fd = -1;
    nbhold.flags = -1;
}

// Writes n bytes to the line, completing short writes; -1 when the line
// failed or refused them for too long (the rest is dropped).
static int write_line(const char *p, int n) {
    const int fd = the_line.portfd;
    if (fd < 0) return -1;
    const line_ops *kind = the_line.kind;
    const bool held = nbhold.depth > 0 && nbhold.fd == fd;
    const int flags = held ? O_NONBLOCK : fcntl(fd, F_GETFL);
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    long deadline = now_ms() + (sendq.stalled ? 0 : line_tune.send_stall_ms);
    int result = 0;
    while (n > 0) {
        ssize_t w = kind->write(fd, p, (size_t)n);
        if (w > 0) {
            line_count_sent(w);
            p += w;
            n -= (int)w;
            sendq.stalled = false;
            deadline = now_ms() + line_tune.send_stall_ms;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            long left = deadline - now_ms();
            if (left > 0) {
                wait_writable(fd, left);
                continue;
            }
            sendq.stalled = true;
            sendq.dropped += n;
        }
        result = -1;
        break;
    }
    if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags);
    return result;
}

int line_batch_flush() {
    int n = sendq.len;
    sendq.len = 0;
    return n > 0 ? write_line(sendq.buf, n) : 0;
}

void line_batch_begin() {
    sendq.depth++;
}

int line_batch_end() {
    if (sendq.depth == 0) return 0;
    if (--sendq.depth > 0) return 0;
    return line_batch_flush();
}

int line_send_as(const char *s, int n, int how) {
    const bool mark = (how & LINE_SEND_MARK) != 0;
    const bool collect = sendq.depth > 0 && !(how & LINE_SEND_NOW);
    if (!collect && sendq.len > 0 && line_batch_flush() < 0) return -1;
    if (!collect && !mark) return write_line(s, n);
    char tmp[256];
    while (n > 0) {
        char *dst = tmp;
        int room = (int)sizeof tmp;
        if (collect) {
            if (sendq.len == (int)sizeof sendq.buf && line_batch_flush() < 0) return -1;
            dst = sendq.buf + sendq.len;
            room = (int)sizeof sendq.buf - sendq.len;
        }
        int k = n < room ? n : room;
        for (int i = 0; i < k; i++)
            dst[i] = mark ? (char)(s[i] | 0x80) : s[i];
        s += k;
        n -= k;
        if (collect)
            sendq.len += k;
        else if (write_line(tmp, k) < 0)
            return -1;
    }
    return 0;
}

int line_send(const char *s, int n) {
    return line_send_as(s, n, 0);
}
