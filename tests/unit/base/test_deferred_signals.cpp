// Termination and suspension signals are only noted by their handlers and
// acted on where the program waits.
#include "base/deferred_signals.h"
#include "base/base.h"
#include "line/line.h"
#include "session/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<int> acted;
std::chrono::steady_clock::time_point acted_at;
void record(int sig) {
    acted.push_back(sig);
    acted_at = std::chrono::steady_clock::now();
}

struct DeferredSignals : ::testing::Test {
    void SetUp() override {
        acted.clear();
        on_noted_signal(record);
        catch_signal(SIGUSR1, note_signal);
        catch_signal(SIGUSR2, note_signal);
        act_on_signals(); // nothing left over from an earlier test
        acted.clear();
    }
    void TearDown() override {
        signal(SIGUSR1, SIG_DFL);
        signal(SIGUSR2, SIG_DFL);
        on_noted_signal(nullptr);
    }
};

TEST_F(DeferredSignals, TheHandlerOnlyNotesAndTheWaitActsOncePerSignal) {
    raise(SIGUSR1);
    raise(SIGUSR2);
    EXPECT_TRUE(acted.empty()) << "nothing is done inside the handler";
    struct pollfd p = {signal_wakeup_fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 1) << "a wait is woken";
    act_on_signals();
    EXPECT_EQ(acted, (std::vector<int>{SIGUSR1, SIGUSR2}));
    act_on_signals();
    EXPECT_EQ(acted.size(), 2u) << "each noted signal is acted on once";
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the wake-up is used up";
}

// A signal arriving while the session waits on the line and the keyboard
// ends the wait at once and is acted on there, not after the time-out.
TEST_F(DeferredSignals, ASignalDuringTheLineWaitIsActedOnAtOnce) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pthread_t self = pthread_self();
    std::thread later([self] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        pthread_kill(self, SIGUSR1);
    });
    auto t0 = std::chrono::steady_clock::now();
    int x = check_io(fds[0], -1, 5000, nullptr, 0, nullptr);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    later.join();
    EXPECT_EQ(x, 0);
    EXPECT_LT(secs, 2.0);
    EXPECT_EQ(acted, (std::vector<int>{SIGUSR1}));
    close(fds[0]);
    close(fds[1]);
}

// The wait for a child program (a command the program runs): a signal noted
// before it began (its handler's interruption long over) is acted on at
// once, not when the child ends; the child's end is then still waited for
// and reported.
TEST_F(DeferredSignals, TheWaitForAChildActsOnANotedSignalAtOnce) {
    raise(SIGUSR1);
    const auto t0 = std::chrono::steady_clock::now();
    const int status = fastsystem("sh -c 'sleep 0.6; exit 7'", nullptr, nullptr, nullptr);
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(status, 7);
    ASSERT_EQ(acted, (std::vector<int>{SIGUSR1}));
    EXPECT_LT(std::chrono::duration<double>(acted_at - t0).count(), 0.3);
    EXPECT_GE(waited, 0.5) << "the child's end is still waited for";
}

// A child ended by a signal reports it in the second byte, as m_wait does.
TEST_F(DeferredSignals, AChildEndedByASignalReportsIt) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        pause();
        _exit(0);
    }
    kill(pid, SIGKILL);
    EXPECT_EQ(m_wait_pid(pid), SIGKILL << 8);
}

} // namespace
