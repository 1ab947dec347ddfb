// The line in use and its opening: the kind a name is of, the open within a
// time limit, closing, and what the rest of the program asks of the line
// whatever its kind. Which line, its lock file and the messages of a failure
// are the caller's business.
#include "line/line.h"
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// ---- The line in use ----

line_state the_line;

void line_fd::reset(int fd) {
    if (fd_ >= 0 && fd_ != fd) ::close(fd_);
    fd_ = fd;
}

// ---- Kinds ----

#define PELORIN_LINE_KIND_ADDRESS(k) &k,
static const line_ops *const line_kinds[] = {PELORIN_LINE_KINDS(PELORIN_LINE_KIND_ADDRESS)};
#undef PELORIN_LINE_KIND_ADDRESS

const line_ops *line_kind_of(const char *name) {
    if (!name) name = "";
    for (const line_ops *k : line_kinds)
        if (strncmp(name, k->prefix, strlen(k->prefix)) == 0) return k;
    return &device_line;
}

ssize_t line_plain_read(int fd, void *buf, size_t n) {
    return ::read(fd, buf, n);
}

ssize_t line_plain_write(int fd, const void *buf, size_t n) {
    return ::write(fd, buf, n);
}

static bool is_socket_line() {
    return the_line.kind->type == line_type::socket;
}

void line_set_kind(const char *tty) {
    the_line.portfd_is_connected = 0;
    the_line.kind = line_kind_of(tty);
    if (!the_line.kind->uses_lock) the_line.lockfile.clear();
}

// ---- Opening ----

static sigjmp_buf open_alarm_jmp;

void get_alrm(int) {
    errno = ETIMEDOUT;
    siglongjmp(open_alarm_jmp, 1);
}

// Sets a line that has terminal attributes (a socket has none) to `want`.
static void apply_format(const line_format &want, line_format *got, line_open_result *res) {
    const int fd = the_line.portfd;
    if (line_read_back(fd, nullptr) < 0) return;
    line_format back = want;
    const int rc = line_set_format(fd, want, &back);
    const int err = errno;
    if (got) *got = back;
    if (res) *res = line_open_result{true, rc, err};
}

int line_open(const char *tty, int flags, const line_format *want, line_format *got,
              line_open_result *res) {
    const line_ops *kind = the_line.kind;
    const bool full = (flags & LINE_OPEN_FULL) != 0;
    // Set between sigsetjmp and a jump back, so kept in memory.
    volatile bool busy = false;
    volatile int opened = -1;
    kind->close();
    line_traffic_clear(); // counted from this open on
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = get_alrm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    const bool timed_out = sigsetjmp(open_alarm_jmp, 1) != 0;
    if (!timed_out) {
        alarm(line_tune.open_term_timeout);
        opened = kind->open(tty);
        if (opened == 0 && the_line.portfd >= 0) {
            // Another program that claims the device this way has it.
            if ((flags & LINE_OPEN_EXCLUSIVE) && flock(the_line.portfd, LOCK_EX | LOCK_NB) < 0 &&
                errno == EWOULDBLOCK) {
                busy = true;
            } else {
                if (full) m_savestate(the_line.portfd);
                if (want) apply_format(*want, got, res);
            }
        }
    }
    int err = errno;
    alarm(0);
    signal(SIGALRM, SIG_IGN);

    if (busy) {
        kind->close();
        return LINE_OPEN_BUSY;
    }
    // A connection cut short by the alarm never connected; the socket line
    // is open all the same and connects later.
    if (timed_out && kind->type == line_type::socket) {
        if (!the_line.portfd_is_connected) term_socket_close();
        opened = 0;
    }

    if (opened == 0 && (the_line.portfd >= 0 || kind->type == line_type::socket)) {
        m_nohang(the_line.portfd);
        m_hupcl(the_line.portfd, 1);
        if (full) m_flush(the_line.portfd);
        return 0;
    }
    kind->close();
    errno = err;
    return -1;
}

void line_close() {
    the_line.kind->close();
}

// ---- Using the line ----

bool line_usable() {
    return the_line.portfd >= 0 && the_line.portfd_is_connected &&
           the_line.kind->alive(the_line.portfd);
}

int line_wait_fd() {
    return the_line.portfd_is_connected ? (int)the_line.portfd : -1;
}

void line_peer_closed() {
    if (is_socket_line()) term_socket_close();
}

int line_child_fd() {
    if (the_line.portfd < 0) return -1;
    if (the_line.kind->child_fd) return the_line.kind->child_fd(the_line.portfd);
    return the_line.portfd;
}

void line_child_done() {
    if (the_line.kind->child_done) the_line.kind->child_done();
}

void term_socket_connect() {
    if (is_socket_line() && !the_line.portfd_is_connected) the_line.kind->reconnect();
}

void term_socket_close() {
    if (!is_socket_line()) return;
    the_line.portfd.reset();
    the_line.portfd_is_connected = 0;
}
