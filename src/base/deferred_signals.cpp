// Deferred signal handling: a flag per signal and a self-pipe.
#include "base/deferred_signals.h"

#include <cerrno>
#include <fcntl.h>

#include <unistd.h>

namespace {

// One flag per signal: repeats that arrive before act_on_signals runs end in a single action.
volatile sig_atomic_t noted[NSIG];
volatile sig_atomic_t any_noted = 0;
int wake_pipe[2] = {-1, -1};
void (*action)(int) = nullptr;

void make_pipe() {
    if (wake_pipe[0] >= 0) return;
    if (pipe(wake_pipe) != 0) {
        wake_pipe[0] = wake_pipe[1] = -1;
        return;
    }
    for (int fd : wake_pipe) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

} // namespace

void catch_signal(int sig, void (*handler)(int)) {
    make_pipe();
    struct sigaction sa = {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: interrupted waits return
    sigaction(sig, &sa, nullptr);
}

void note_signal(int sig) {
    // write may change errno, which the interrupted code may be about to read.
    int saved = errno;
    if (sig > 0 && sig < NSIG) noted[sig] = 1;
    any_noted = 1;
    if (wake_pipe[1] >= 0) {
        char c = 0;
        ssize_t r = write(wake_pipe[1], &c, 1); // a full pipe already wakes
        (void)r;
    }
    errno = saved;
}

int signal_wakeup_fd() {
    return wake_pipe[0];
}

void on_noted_signal(void (*act)(int)) {
    action = act;
}

void act_on_signals() {
    if (!any_noted) return;
    // Cleared before the flags are scanned: a signal that lands during the scan sets it again, and
    // the next call looks once more.
    any_noted = 0;
    if (wake_pipe[0] >= 0) {
        char buf[64];
        // Ends when the pipe is empty, because make_pipe made it non-blocking; bytes left behind
        // would keep waking the wait loops.
        while (read(wake_pipe[0], buf, sizeof buf) > 0) {
        }
    }
    for (int sig = 1; sig < NSIG; sig++) {
        if (!noted[sig]) continue;
        noted[sig] = 0;
        if (action != nullptr) action(sig);
    }
}

int poll_or_signal(struct pollfd *fds, int n, int timeout_ms) {
    constexpr int MAX_FDS = 8;
    if (n < 0 || n >= MAX_FDS) {
        errno = EINVAL;
        return -1;
    }
    struct pollfd all[MAX_FDS];
    for (int i = 0; i < n; i++)
        all[i] = fds[i];
    const int wake = wake_pipe[0];
    int count = n;
    if (wake >= 0) all[count++] = {wake, POLLIN, 0};
    const int r = poll(all, (nfds_t)count, timeout_ms);
    if (r < 0 && errno != EINTR) return -1;
    const bool woken = r < 0 || (wake >= 0 && (all[n].revents & POLLIN));
    int ready = 0;
    for (int i = 0; i < n; i++) {
        fds[i].revents = r < 0 ? 0 : all[i].revents;
        if (fds[i].revents) ready++;
    }
    if (woken || any_noted) act_on_signals();
    return ready;
}
