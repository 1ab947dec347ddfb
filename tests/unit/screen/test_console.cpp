// Console modes and size, on a real pty standing in for the user's console.
#include "screen/screen.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The pty becomes standard input for the whole test process: the console
// modes remember the attributes of the first call, as they do in the program.
struct Console {
    int master = -1, slave = -1, saved_stdin = -1;
    struct termios original;

    Console() {
        struct winsize ws = {0, 0, 0, 0};
        if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) abort();
        tcgetattr(slave, &original);
        saved_stdin = dup(0);
        dup2(slave, 0);
    }
    ~Console() {
        dup2(saved_stdin, 0);
        close(saved_stdin);
        close(slave);
        close(master);
    }

    // Sends bytes as if typed and returns what the program reads.
    std::string type(const std::string &keys) {
        if (write(master, keys.data(), keys.size()) != (ssize_t)keys.size()) return "";
        std::string got;
        struct pollfd p = {0, POLLIN, 0};
        while (got.size() < keys.size() && poll(&p, 1, 500) > 0) {
            char buf[64];
            ssize_t n = read(0, buf, sizeof(buf));
            if (n <= 0) break;
            got.append(buf, n);
        }
        return got;
    }
};

Console &console() {
    static Console c;
    return c;
}

struct termios current() {
    struct termios t;
    tcgetattr(0, &t);
    return t;
}

TEST(ConsoleModes, SessionModePassesFlowControlAndInterruptCharacters) {
    console();
    setcbreak(CONSOLE_SESSION);
    struct termios t = current();
    EXPECT_EQ(t.c_lflag & (ISIG | ICANON | ECHO), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ISTRIP | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_NE(t.c_iflag & IGNPAR, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 5);
    // Ctrl-S, Ctrl-Q, the interrupt character, a carriage return and an
    // 8-bit byte all arrive as typed.
    std::string keys = "\x13\x11\x03\r\xe9";
    EXPECT_EQ(console().type(keys), keys);
    setcbreak(CONSOLE_AS_STARTED);
}

TEST(ConsoleModes, DialogModeKeepsFlowControlButNoEchoOrSignals) {
    console();
    setcbreak(CONSOLE_DIALOG);
    struct termios t = current();
    EXPECT_EQ(t.c_lflag & (ISIG | ICANON | ECHO | ECHONL), 0u);
    EXPECT_EQ(t.c_iflag & (INLCR | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & IXON, console().original.c_iflag & IXON);
    EXPECT_EQ(console().type("\r"), "\r");
    setcbreak(CONSOLE_AS_STARTED);
}

TEST(ConsoleModes, ModeZeroRestoresTheFirstSavedAttributesAfterManySwitches) {
    console();
    for (int i = 0; i < 10; i++)
        setcbreak(i % 2 ? CONSOLE_SESSION : CONSOLE_DIALOG);
    setcbreak(CONSOLE_AS_STARTED);
    struct termios t = current();
    const struct termios &o = console().original;
    EXPECT_EQ(t.c_lflag, o.c_lflag);
    EXPECT_EQ(t.c_iflag, o.c_iflag);
    EXPECT_EQ(t.c_oflag, o.c_oflag);
    EXPECT_EQ(t.c_cc[VMIN], o.c_cc[VMIN]);
}

TEST(ConsoleModes, EraseCharacterAndModeThreeChangesNothing) {
    console();
    setcbreak(CONSOLE_SESSION);
    struct termios before = current();
    EXPECT_EQ(setcbreak(CONSOLE_UNCHANGED), console().original.c_cc[VERASE]);
    struct termios after = current();
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    setcbreak(CONSOLE_AS_STARTED);
}

TEST(ConsoleModes, SignalsForChildPrograms) {
    console();
    setcbreak(CONSOLE_DIALOG);
    enab_sig(1, 7);
    struct termios t = current();
    EXPECT_NE(t.c_lflag & ISIG, 0u);
    EXPECT_EQ(t.c_cc[VINTR], 7);
    EXPECT_EQ(t.c_cc[VQUIT], 255);
    EXPECT_EQ(t.c_cc[VSUSP], 255);
    enab_sig(0, 0);
    EXPECT_EQ(current().c_lflag & ISIG, 0u);
    setcbreak(CONSOLE_AS_STARTED);
}

TEST(ConsoleSize, DriverSizeThenEnvironmentFallback) {
    console();
    struct winsize ws = {50, 132, 0, 0};
    ioctl(console().slave, TIOCSWINSZ, &ws);
    int rows = 0, cols = 0;
    getrowcols(&rows, &cols);
    EXPECT_EQ(rows, 50);
    EXPECT_EQ(cols, 132);

    // The driver knows no size: LINES and COLUMNS are used; nonsense is 0.
    struct winsize zero = {0, 0, 0, 0};
    ioctl(console().slave, TIOCSWINSZ, &zero);
    struct {
        const char *lines, *columns;
        int rows, cols;
    } cases[] = {{"30", "100", 30, 100}, {"-4", "abc", 0, 0}, {"99999999999", "81", 0, 81}};
    for (auto &c : cases) {
        setenv("LINES", c.lines, 1);
        setenv("COLUMNS", c.columns, 1);
        rows = cols = 0;
        getrowcols(&rows, &cols);
        EXPECT_EQ(rows, c.rows) << c.lines;
        EXPECT_EQ(cols, c.cols) << c.columns;
    }
    unsetenv("LINES");
    unsetenv("COLUMNS");
}

// Keys typed ahead are thrown away when a command starts, but the screen
// output still queued for the user's terminal is not: losing it left the
// terminal's cursor where the program did not think it was.
TEST(ConsoleModes, DiscardingTypeaheadKeepsQueuedOutput) {
    Console &c = console();
    struct termios before = current(), raw = before;
    cfmakeraw(&raw);
    tcsetattr(0, TCSANOW, &raw);
    // Losing the output depends on how far the kernel has moved it, so the
    // race is run several times.
    for (int round = 0; round < 20; round++) {
        const std::string shown = "\r\033[?25lHISTORY";
        ASSERT_EQ(write(c.master, "zz", 2), 2);
        struct pollfd p = {0, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 2000), 1);
        // The output is still on its way to the terminal when the keys go.
        ASSERT_EQ(write(c.slave, shown.data(), shown.size()), (ssize_t)shown.size());
        discard_typeahead(0);
        EXPECT_EQ(poll(&p, 1, 0), 0) << "the typed keys are gone";
        std::string got;
        struct pollfd m = {c.master, POLLIN, 0};
        while (got.size() < shown.size() && poll(&m, 1, 1000) > 0) {
            char buf[64];
            ssize_t n = read(c.master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, (size_t)n);
        }
        EXPECT_EQ(got, shown) << "round " << round;
    }
    tcsetattr(0, TCSANOW, &before);
}

} // namespace
