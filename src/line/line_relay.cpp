// The relay a kind that transforms its bytes hands a child program (a file
// transfer, a script): a socket pair whose one end the child gets, and a
// process that copies between the other end and the line through the kind's
// read and write, so that the child sees the bytes as the user would.
#include "line/line.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Copies between the child's end and the line until the child's end closes
// or the parent ends the relay.
[[noreturn]] void run_relay(int line, int child, line_read_fn line_read_bytes,
                            line_write_fn line_write_bytes) {
    // Nothing else of the program's stays open here: a pipe the program
    // waits to see closed (a transfer's progress) must not be held by the
    // relay.
    const long top = std::min(sysconf(_SC_OPEN_MAX), 65536L);
    for (int fd = 3; fd < top; fd++)
        if (fd != line && fd != child) close(fd);
    signal(SIGINT, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, SIG_DFL);
    char buf[4096];
    std::string to_line, to_child;
    for (;;) {
        // Each way takes more only once what it holds has been passed on.
        const short line_ev =
            (short)((to_child.empty() ? POLLIN : 0) | (to_line.empty() ? 0 : POLLOUT));
        const short child_ev =
            (short)((to_line.empty() ? POLLIN : 0) | (to_child.empty() ? 0 : POLLOUT));
        struct pollfd p[2] = {{line, line_ev, 0}, {child, child_ev, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if ((p[0].revents & POLLIN) || (p[0].revents & (POLLHUP | POLLERR) && to_child.empty())) {
            ssize_t n = line_read_bytes(line, buf, sizeof buf);
            if (n > 0)
                to_child.assign(buf, (size_t)n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                break;
        }
        if ((p[1].revents & POLLIN) || (p[1].revents & (POLLHUP | POLLERR) && to_line.empty())) {
            ssize_t n = read(child, buf, sizeof buf);
            if (n > 0)
                to_line.assign(buf, (size_t)n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                break;
        }
        if ((p[0].revents & POLLOUT) && !to_line.empty()) {
            ssize_t w = line_write_bytes(line, to_line.data(), to_line.size());
            if (w > 0)
                to_line.erase(0, (size_t)w);
            else if (errno != EAGAIN && errno != EINTR)
                break;
        }
        if ((p[1].revents & POLLOUT) && !to_child.empty()) {
            ssize_t w = write(child, to_child.data(), to_child.size());
            if (w > 0)
                to_child.erase(0, (size_t)w);
            else if (errno != EAGAIN && errno != EINTR)
                break;
        }
    }
    // What the relay still holds for the line goes out before it ends.
    while (!to_line.empty()) {
        ssize_t w = line_write_bytes(line, to_line.data(), to_line.size());
        if (w <= 0) break;
        to_line.erase(0, (size_t)w);
    }
    _exit(0);
}

} // namespace

int line_relay_start(line_relay *r, int fd, line_read_fn read_bytes, line_write_fn write_bytes) {
    if (r->child_end >= 0) return r->child_end;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) < 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(sv[0]);
        close(sv[1]);
        return -1;
    }
    if (pid == 0) {
        close(sv[0]);
        run_relay(fd, sv[1], read_bytes, write_bytes);
    }
    close(sv[1]);
    r->pid = pid;
    r->child_end = sv[0];
    return sv[0];
}

void line_relay_stop(line_relay *r) {
    if (r->child_end >= 0) close(r->child_end);
    r->child_end = -1;
    if (r->pid > 0) {
        // The relay sees its end close and stops; it is waited for, so that
        // it never reads what is the session's again.
        int st;
        while (waitpid(r->pid, &st, 0) < 0 && errno == EINTR) {
        }
    }
    r->pid = -1;
}
