// Telling the parent why a child program could not be started.
#include "base/base.h"
#include "base/messages.h"
#include "base/child_start.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

// Carries the error of a failed exec from a forked child to its parent over a pipe, as the raw
// bytes of an int followed by the program's name without a terminator. The parent opens the pipe
// before the fork, the child writes only after exec has failed, and the parent then reads to end
// of file. Both descriptors sit in child_start, where -1 means closed, so the later calls also
// work after a failed open.
int child_start_open(child_start *cs) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) {
        cs->rd = cs->wr = -1;
        return -1;
    }
    cs->rd = fds[0];
    cs->wr = fds[1];
    return 0;
}

void child_start_failed(child_start *cs, const char *prog, int err) {
    if (cs->wr < 0) return;
    // One write of the error number and the name: the parent reads it whole.
    char buf[512];
    size_t n = 0;
    memcpy(buf, &err, sizeof err);
    n = sizeof err;
    size_t len = prog ? strnlen(prog, sizeof buf - n) : 0;
    memcpy(buf + n, prog ? prog : "", len);
    n += len;
    ssize_t w;
    do
        w = write(cs->wr, buf, n);
    while (w < 0 && errno == EINTR);
}

int child_start_wait(child_start *cs, std::string *prog) {
    // The parent's own write end goes first: while it is open, read would not see end of file and
    // the parent would block.
    if (cs->wr >= 0) close(cs->wr);
    cs->wr = -1;
    if (cs->rd < 0) return 0;
    std::string got;
    char buf[512];
    for (;;) {
        ssize_t n = read(cs->rd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    close(cs->rd);
    cs->rd = -1;
    int err = 0;
    // Fewer bytes than an int, normally none, mean the program started.
    if (got.size() < sizeof err) return 0;
    memcpy(&err, got.data(), sizeof err);
    if (prog) prog->assign(got, sizeof err, std::string::npos);
    return err ? err : ENOEXEC;
}

void child_start_close(child_start *cs) {
    if (cs->rd >= 0) close(cs->rd);
    if (cs->wr >= 0) close(cs->wr);
    cs->rd = cs->wr = -1;
}

std::string child_start_message(const std::string &prog, int err) {
    char buf[512];
    if (prog.empty())
        snprintf(buf, sizeof buf, _("Cannot run an empty command: %s"), strerror(err));
    else
        snprintf(buf, sizeof buf, _("Cannot run %s: %s"), prog.c_str(), strerror(err));
    return buf;
}

static void report_on_error_stream(const char *msg) {
    fprintf(stderr, "%s\n", msg);
}

void (*child_start_report)(const char *msg) = report_on_error_stream;

void child_start_tell(const std::string &prog, int err) {
    std::string msg = child_start_message(prog, err);
    do_log("%s", msg.c_str());
    child_start_report(msg.c_str());
}
