// Signals that end or suspend the program are only noted by their handlers:
// a handler may interrupt anything (an allocation, stdio, the window
// library), so the work is done later, at the next place the program waits
// (for the line, a key or a child program), where calling anything is safe.
#pragma once

#include <csignal>
#include <poll.h>

// Installs `handler` for sig without restarting interrupted calls, so that a
// blocking read, poll or wait returns and its caller gets to act at once.
void catch_signal(int sig, void (*handler)(int));

// The handler for the signals that are deferred: notes the signal and wakes
// any wait through a pipe. Async-signal-safe.
void note_signal(int sig);

// The descriptor that becomes readable when a signal has been noted; wait
// loops add it to their poll sets. -1 before the first note_signal setup.
int signal_wakeup_fd();

// What to do with a noted signal; installed by the program at start-up.
void on_noted_signal(void (*action)(int sig));

// Runs the installed action for every signal noted since the last call.
// Wait loops call it when their wait was interrupted or woken.
void act_on_signals();

// Waits like poll() on the n descriptors of fds (0 to 7 of them) and,
// besides, for a noted signal, which is acted on before it returns. The
// count of descriptors ready (0 when the time ran out or only a signal
// came), or -1 with errno on failure.
int poll_or_signal(struct pollfd *fds, int n, int timeout_ms);
