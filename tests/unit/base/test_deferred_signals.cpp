// Termination and suspension signals are only noted by their handlers and
// acted on where the program waits.
#include "base/deferred_signals.h"
#include "line/line.h"
#include "session/session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

std::vector<int> acted;
void record(int sig) {
    acted.push_back(sig);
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

} // namespace
