// The line-control window and the line operations under it, on a line whose
// modem-line requests go to a fake driver: DTR and RTS toggled and pulsed,
// the state shown, the counts of what passed, and a line without modem
// lines saying so.
#include "line/line.h"
#include "screen/screen.h"
#include "session/session.h"
#include "session/session_internal.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// ---- A driver whose modem lines are plain bits ----

long now_ms() {
    using namespace std::chrono;
    return (long)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct fake_driver {
    int bits = 0;
    struct change {
        int bits;
        long at_ms;
    };
    std::vector<change> sets; // every write of the bits, in order
    struct termios attr {};
} fake;

int fake_get_modem(int, int *bits) {
    *bits = fake.bits;
    return 0;
}

int fake_set_modem(int, int bits) {
    fake.bits = bits;
    fake.sets.push_back({bits, now_ms()});
    return 0;
}

int fake_get_attr(int, struct termios *t) {
    *t = fake.attr;
    return 0;
}

// A device whose modem lines are the fake's; its descriptor is a pseudo
// terminal, so that the speed is read back from a real driver.
line_ops fake_kind() {
    line_ops k = device_line;
    k.get_modem = fake_get_modem;
    k.set_modem = fake_set_modem;
    k.get_attr = fake_get_attr;
    return k;
}
const line_ops fake_device = fake_kind();

struct FakeLine : ::testing::Test {
    int master = -1;
    void SetUp() override {
        int slave;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        struct termios t;
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        cfsetospeed(&t, B230400);
        cfsetispeed(&t, B230400);
        tcsetattr(slave, TCSANOW, &t);
        the_line.kind = &fake_device;
        the_line.portfd.reset(slave);
        the_line.portfd_is_connected = 1;
        fake = fake_driver{};
        fake.bits = TIOCM_DTR | TIOCM_RTS | TIOCM_CAR | TIOCM_DSR;
        fake.attr.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
        line_traffic_clear();
    }
    void TearDown() override {
        the_line.portfd.reset();
        the_line.portfd_is_connected = 0;
        line_set_kind("/dev/ttyS0");
        close(master);
    }
};

TEST_F(FakeLine, TogglesChangeOnlyTheirOwnLine) {
    struct Case {
        int (*op)(int);
        int bit;
        int want;
    } cases[] = {
        {line_toggle_modem_lines, TIOCM_DTR, TIOCM_RTS | TIOCM_CAR | TIOCM_DSR},
        {line_toggle_modem_lines, TIOCM_DTR, TIOCM_DTR | TIOCM_RTS | TIOCM_CAR | TIOCM_DSR},
        {line_toggle_modem_lines, TIOCM_RTS, TIOCM_DTR | TIOCM_CAR | TIOCM_DSR},
        {line_toggle_modem_lines, TIOCM_RTS, TIOCM_DTR | TIOCM_RTS | TIOCM_CAR | TIOCM_DSR},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.op(c.bit), 0);
        EXPECT_EQ(fake.bits, c.want);
    }
    EXPECT_EQ(line_set_modem_lines(TIOCM_DTR | TIOCM_RTS, false), 0);
    EXPECT_EQ(fake.bits, TIOCM_CAR | TIOCM_DSR);
    EXPECT_EQ(line_set_modem_lines(TIOCM_RTS, true), 0);
    EXPECT_EQ(fake.bits, TIOCM_RTS | TIOCM_CAR | TIOCM_DSR);
}

TEST_F(FakeLine, APulseInvertsTheLineForAMomentThenPutsItBack) {
    line_tune.line_pulse_ms = 60;
    struct Case {
        int start, bit;
    } cases[] = {
        {TIOCM_DTR | TIOCM_RTS, TIOCM_DTR}, // a board's reset: DTR low, then high again
        {TIOCM_DTR | TIOCM_RTS, TIOCM_RTS},
        {TIOCM_RTS, TIOCM_DTR}, // a line that is low goes high for the pulse
    };
    for (const auto &c : cases) {
        fake.bits = c.start;
        fake.sets.clear();
        ASSERT_EQ(line_pulse_modem_lines(c.bit), 0);
        ASSERT_EQ(fake.sets.size(), 2u);
        EXPECT_EQ(fake.sets[0].bits, c.start ^ c.bit);
        EXPECT_EQ(fake.sets[1].bits, c.start);
        EXPECT_GE(fake.sets[1].at_ms - fake.sets[0].at_ms, 55);
    }
    line_tune.line_pulse_ms = 100;
}

TEST_F(FakeLine, SettingsAreReadBackFromTheDriver) {
    line_settings_read s;
    ASSERT_EQ(line_read_settings(the_line.portfd, &s), 0);
    EXPECT_EQ(s.speed, 230400);
    EXPECT_STREQ(s.format, "7O2");
    EXPECT_TRUE(s.rtscts);
    EXPECT_FALSE(s.xonxoff);
    fake.attr.c_cflag = CS8 | PARENB | CMSPAR;
    fake.attr.c_iflag = IXON;
    ASSERT_EQ(line_read_settings(the_line.portfd, &s), 0);
    EXPECT_STREQ(s.format, "8S1");
    EXPECT_FALSE(s.rtscts);
    EXPECT_TRUE(s.xonxoff);
}

TEST(NoModemLines, APseudoTerminalAndASocketSaySo) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    line_set_kind("/dev/pts/x");
    the_line.portfd.reset(slave);
    the_line.has_modem_lines = 0;
    int bits = 12345;
    EXPECT_EQ(line_modem_bits(&bits), -1);
    EXPECT_EQ(line_toggle_modem_lines(TIOCM_DTR), -1);
    EXPECT_EQ(line_pulse_modem_lines(TIOCM_RTS), -1);
    line_set_kind("unix#/nowhere");
    EXPECT_EQ(line_modem_bits(&bits), -1);
    line_settings_read s;
    EXPECT_EQ(line_read_settings(the_line.portfd, &s), -1);
    the_line.portfd.reset();
    line_set_kind("/dev/ttyS0");
    close(master);
}

// ---- What passes over the line ----

TEST_F(FakeLine, ReadsAreCountedAndHeldBytesComeFirstAndOnce) {
    ASSERT_EQ(write(master, "held", 4), 4);
    usleep(20000);
    EXPECT_EQ(line_hold_read(the_line.portfd), 4);
    EXPECT_EQ(line_held(), 4u);
    EXPECT_EQ(the_line.bytes_received, 4u);
    ASSERT_EQ(write(master, "later", 5), 5);
    usleep(20000);
    // The held bytes first, counted once only; then the line itself.
    char buf[16];
    int got = line_read(the_line.portfd, buf, 3);
    EXPECT_EQ(std::string(buf, (size_t)got), "hel");
    got = line_read(the_line.portfd, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, (size_t)got), "d");
    EXPECT_EQ(the_line.bytes_received, 4u);
    got = line_read(the_line.portfd, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, (size_t)got), "later");
    EXPECT_EQ(the_line.bytes_received, 9u);
    EXPECT_EQ(line_held(), 0u);
    // check_io hands held bytes out at once, without waiting.
    ASSERT_EQ(write(master, "x", 1), 1);
    usleep(20000);
    line_hold_read(the_line.portfd);
    int n = 0;
    EXPECT_EQ(check_io(the_line.portfd, -1, 0, buf, sizeof buf, &n), 1);
    EXPECT_EQ(std::string(buf, (size_t)n), "x");
    EXPECT_EQ(the_line.bytes_received, 10u);
}

// ---- The window ----

const char *const terminfo_src = "plctl|pelorin line control test terminal,\n"
                                 "\tcols#80, lines#24,\n"
                                 "\tcup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[2J, el=\\E[K,\n"
                                 "\trev=\\E[7m, sgr0=\\E[m, bold=\\E[1m,\n";

struct Window : FakeLine {
    static PtyScreen kbd;
    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(kbd.open("plctl", terminfo_src, 24, 80));
        display.screen_iso = 1;
        ASSERT_EQ(kbd.start(), 0);
    }
    static void TearDownTestSuite() { kbd.close(); }
};
PtyScreen Window::kbd;

// The window's text: the rows of the screen between its frame.
std::string window_text() {
    std::string t;
    for (int y = 4; y < 20; y++)
        t += map_text(15, y, 50) + "\n";
    return t;
}

TEST_F(Window, ShowsTheStateAndItsKeysDriveTheLines) {
    fake.bits = TIOCM_DTR | TIOCM_RTS | TIOCM_CAR;
    the_line.bytes_sent = 42;
    std::vector<std::string> seen;
    auto look = [&] { seen.push_back(window_text()); };
    kbd.type_while(
        {{"d", look}, {"R", look}, {"p", look}, {"c", look}, {"\033", look}}, 300,
        [] { line_control(); }, 300);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_NE(seen[0].find("Settings  230400 7O2, flow control RTS/CTS"), std::string::npos)
        << seen[0];
    EXPECT_NE(seen[0].find("In:  CD on   CTS off  DSR off  RI off"), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find("Out: DTR on  RTS on "), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find("Sent      42 bytes"), std::string::npos) << seen[0];
    // D dropped DTR, R then dropped RTS.
    EXPECT_NE(seen[1].find("Out: DTR off RTS on "), std::string::npos) << seen[1];
    EXPECT_NE(seen[2].find("Out: DTR off RTS off"), std::string::npos) << seen[2];
    // P pulsed DTR: up for a moment, and low again.
    EXPECT_NE(seen[3].find("DTR pulsed."), std::string::npos) << seen[3];
    EXPECT_NE(seen[3].find("Out: DTR off RTS off"), std::string::npos) << seen[3];
    ASSERT_GE(fake.sets.size(), 4u);
    EXPECT_EQ(fake.sets[2].bits, TIOCM_DTR | TIOCM_CAR);
    EXPECT_EQ(fake.sets[3].bits, TIOCM_CAR);
    // C cleared the counts.
    EXPECT_NE(seen[4].find("Sent      0 bytes"), std::string::npos) << seen[4];
    EXPECT_EQ(the_line.bytes_sent, 0u);
}

} // namespace
