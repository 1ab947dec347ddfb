// The RFC 2217 line kind against a scripted server on a loopback socket: the
// telnet set-up, settings and modem lines turned into the option's commands,
// telnet commands taken out of what is received, 0xFF doubled on the way out
// and made one again on the way in, the port's modem state coming back, and
// a refused or unanswered command never holding anything up.
#include "line/line.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr unsigned char IAC = 255, SB = 250, SE = 240, WILL = 251, DO = 253, DONT = 254, WONT = 252;

std::string bytes(std::initializer_list<int> l) {
    std::string s;
    for (int c : l)
        s += (char)c;
    return s;
}

// One COM-PORT-OPTION command as it goes over the wire.
std::string com(int cmd, const std::string &value) {
    return bytes({IAC, SB, 44, cmd}) + value + bytes({IAC, SE});
}

struct Rfc2217 : ::testing::Test {
    int listener = -1, server = -1;
    int port = 0;

    void SetUp() override {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener, (sockaddr *)&a, sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(listener, (sockaddr *)&a, &len);
        port = ntohs(a.sin_port);
        listen(listener, 1);
        std::string name = "rfc2217#127.0.0.1:" + std::to_string(port);
        line_set_kind(name.c_str());
        ASSERT_EQ(the_line.kind, &rfc2217_line);
        ASSERT_EQ(line_open(name.c_str(), 0, nullptr), 0);
        ASSERT_TRUE(the_line.portfd_is_connected);
        server = accept(listener, nullptr, nullptr);
        ASSERT_GE(server, 0);
    }
    void TearDown() override {
        line_close();
        line_set_kind("/dev/ttyS0");
        if (server >= 0) close(server);
        close(listener);
    }

    // What the server has received within ms.
    std::string heard(int ms = 200) {
        std::string got;
        char buf[4096];
        for (;;) {
            pollfd p = {server, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return got;
            ssize_t n = read(server, buf, sizeof buf);
            if (n <= 0) return got;
            got.append(buf, (size_t)n);
            ms = 50;
        }
    }

    void say(const std::string &s) {
        ASSERT_EQ(write(server, s.data(), s.size()), (ssize_t)s.size());
    }

    // What the line's read gives for what the server says.
    std::string received(const std::string &s) {
        say(s);
        std::string got;
        char buf[256];
        for (int i = 0; i < 20; i++) {
            pollfd p = {the_line.portfd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) break;
            ssize_t n = rfc2217_line.read(the_line.portfd, buf, sizeof buf);
            if (n > 0) got.append(buf, (size_t)n);
            if (n < 0) {
                EXPECT_EQ(errno, EAGAIN);
            }
            if (n == 0) break;
        }
        return got;
    }
};

TEST_F(Rfc2217, SetUpAsksForTheOptionAndBinaryBothWays) {
    std::string hello = heard();
    EXPECT_NE(hello.find(bytes({IAC, WILL, 44})), std::string::npos);
    EXPECT_NE(hello.find(bytes({IAC, WILL, 0})), std::string::npos);
    EXPECT_NE(hello.find(bytes({IAC, DO, 0})), std::string::npos);
    EXPECT_NE(hello.find(com(11, bytes({255, 255}))), std::string::npos); // every modem change
}

TEST_F(Rfc2217, SettingsGoToTheRemotePort) {
    heard();
    m_setparms(the_line.portfd, "9600", "E", "7", "2", 1, 0);
    std::string got = heard();
    EXPECT_NE(got.find(com(1, bytes({0, 0, 0x25, 0x80}))), std::string::npos); // 9600
    EXPECT_NE(got.find(com(2, bytes({7}))), std::string::npos);
    EXPECT_NE(got.find(com(3, bytes({3}))), std::string::npos); // even
    EXPECT_NE(got.find(com(4, bytes({2}))), std::string::npos);
    EXPECT_NE(got.find(com(5, bytes({3}))), std::string::npos); // hardware flow control
    // Read back as set; only what changes is sent again.
    line_settings_read s;
    ASSERT_EQ(line_read_settings(the_line.portfd, &s), 0);
    EXPECT_EQ(s.speed, 9600);
    EXPECT_STREQ(s.format, "7E2");
    m_setparms(the_line.portfd, "115200", "E", "7", "2", 1, 0);
    got = heard();
    EXPECT_NE(got.find(com(1, bytes({0, 1, 0xc2, 0}))), std::string::npos);
    EXPECT_EQ(got.find(com(2, bytes({7}))), std::string::npos);
}

TEST_F(Rfc2217, AnySpeedGoesToThePortInBitPerSecond) {
    heard();
    // The first settings of a port opened anew, at a speed without a code:
    // the format and flow control go with it.
    m_setparms(the_line.portfd, "74880", "E", "7", "1", 0, 0);
    std::string got = heard();
    EXPECT_NE(got.find(com(1, bytes({0, 1, 0x24, 0x80}))), std::string::npos) << "74880";
    EXPECT_NE(got.find(com(2, bytes({7}))), std::string::npos);
    EXPECT_NE(got.find(com(3, bytes({3}))), std::string::npos);
    EXPECT_NE(got.find(com(5, bytes({1}))), std::string::npos); // no flow control
    line_settings_read s;
    ASSERT_EQ(line_read_settings(the_line.portfd, &s), 0);
    EXPECT_EQ(s.speed, 74880);
    struct Case {
        const char *speed;
        std::string wire; // empty: nothing sent
    } cases[] = {
        {"9600", bytes({0, 0, 0x25, 0x80})},
        {"250000", bytes({0, 3, 0xd0, 0x90})},
        {"250000", ""},
        {"9600", bytes({0, 0, 0x25, 0x80})}, // the code it had before the other speed
        {"3000000", bytes({0, 0x2d, 0xc6, 0xc0})},
    };
    for (const auto &c : cases) {
        m_setparms(the_line.portfd, c.speed, "E", "7", "1", 0, 0);
        got = heard();
        if (c.wire.empty())
            EXPECT_EQ(got.find(bytes({IAC, SB, 44, 1})), std::string::npos) << c.speed << " again";
        else
            EXPECT_NE(got.find(com(1, c.wire)), std::string::npos) << c.speed;
        ASSERT_EQ(line_read_settings(the_line.portfd, &s), 0);
        EXPECT_EQ(s.speed, atol(c.speed));
    }
    // A hang-up at such a speed gives it back afterwards.
    m_setparms(the_line.portfd, "74880", "E", "7", "1", 0, 0);
    heard();
    m_dtrtoggle(the_line.portfd, 0);
    got = heard();
    EXPECT_EQ(got.find(com(5, bytes({9}))), 0u) << "DTR dropped first";
    EXPECT_NE(got.find(com(1, bytes({0, 1, 0x24, 0x80}))), std::string::npos);
}

TEST_F(Rfc2217, TheStateBeforeIsUnknownAndNeverWrittenBack) {
    heard();
    m_savestate(the_line.portfd); // at the open: nothing set yet
    m_setparms(the_line.portfd, "9600", "N", "8", "1", 0, 0);
    EXPECT_NE(heard(), "");
    m_restorestate(the_line.portfd); // at the end, with reset
    EXPECT_EQ(heard(), "") << "no speed 0, no DTR drop, no settings sent";
}

TEST_F(Rfc2217, ModemLinesHangUpAndBreak) {
    heard();
    ASSERT_EQ(line_toggle_modem_lines(TIOCM_DTR), 0);
    EXPECT_EQ(heard(), com(5, bytes({9}))); // DTR off
    ASSERT_EQ(line_set_modem_lines(TIOCM_DTR | TIOCM_RTS, true), 0);
    EXPECT_EQ(heard(), com(5, bytes({8}))); // DTR on; RTS was on already
    ASSERT_EQ(line_toggle_modem_lines(TIOCM_RTS), 0);
    EXPECT_EQ(heard(), com(5, bytes({12})));
    m_break(the_line.portfd);
    EXPECT_EQ(heard(), com(5, bytes({5})) + com(5, bytes({6})));
    // A hang-up by the speed: DTR down for the pause, then back with the
    // port's settings.
    m_setparms(the_line.portfd, "9600", "N", "8", "1", 0, 0);
    heard();
    m_dtrtoggle(the_line.portfd, 1);
    std::string got = heard();
    EXPECT_EQ(got.find(com(5, bytes({9}))), 0u) << "DTR dropped first";
    EXPECT_NE(got.find(com(5, bytes({8}))), std::string::npos);
    EXPECT_NE(got.find(com(1, bytes({0, 0, 0x25, 0x80}))), std::string::npos);
}

TEST_F(Rfc2217, TelnetIsTakenOutOfWhatIsReceived) {
    heard();
    struct Case {
        std::string in, out, answer;
    } cases[] = {
        {"plain", "plain", ""},
        {bytes({'a', IAC, IAC, 'b'}), bytes({'a', 0xff, 'b'}), ""},
        {bytes({'x', IAC, WILL, 1, 'y'}), "xy", bytes({IAC, DO, 1})}, // the server echoes
        {bytes({IAC, WILL, 5, 'z'}), "z", bytes({IAC, DONT, 5})},     // an option refused
        {bytes({IAC, DO, 24, 'q'}), "q", bytes({IAC, WONT, 24})},
        {bytes({IAC, DO, 44}), "", ""},            // agreed: nothing to answer
        {bytes({IAC, 241, 'n'}), "n", ""},         // a NOP
        {com(105, bytes({9})) + "ack", "ack", ""}, // an acknowledgement carries nothing
    };
    for (const auto &c : cases) {
        EXPECT_EQ(received(c.in), c.out) << c.out;
        EXPECT_EQ(heard(100), c.answer) << c.out;
    }
    // A command cut across two reads.
    say(bytes({'1', IAC}));
    EXPECT_EQ(received(bytes({IAC, '2'})), bytes({'1', 0xff, '2'}));
}

TEST_F(Rfc2217, ModemStateComesBack) {
    heard();
    received(com(107, bytes({0x80 | 0x20 | 0x10})) + "x");
    int bits = 0;
    ASSERT_EQ(line_modem_bits(&bits), 0);
    EXPECT_EQ(bits & (TIOCM_CAR | TIOCM_DSR | TIOCM_CTS | TIOCM_RNG),
              TIOCM_CAR | TIOCM_DSR | TIOCM_CTS);
    EXPECT_TRUE(bits & TIOCM_DTR);
    received(com(107, bytes({0x40})) + "y");
    ASSERT_EQ(line_modem_bits(&bits), 0);
    EXPECT_EQ(bits & (TIOCM_CAR | TIOCM_DSR | TIOCM_CTS | TIOCM_RNG), TIOCM_RNG);
}

TEST_F(Rfc2217, FFIsDoubledOnTheWayOut) {
    heard();
    const std::string data = bytes({'a', 0xff, 0xff, 'b', 0xff});
    EXPECT_EQ(rfc2217_line.write(the_line.portfd, data.data(), data.size()), 5);
    EXPECT_EQ(heard(), bytes({'a', 0xff, 0xff, 0xff, 0xff, 'b', 0xff, 0xff}));
}

TEST_F(Rfc2217, AChildProgramGetsTheBytesAsTheyAre) {
    heard();
    int fd = line_child_fd();
    ASSERT_GE(fd, 0);
    EXPECT_NE(fd, (int)the_line.portfd);
    EXPECT_EQ(line_child_fd(), fd) << "the same end until the child is done";
    const std::string out = bytes({'z', 0xff, 'm'});
    ASSERT_EQ(write(fd, out.data(), out.size()), 3);
    EXPECT_EQ(heard(), bytes({'z', 0xff, 0xff, 'm'}));
    say(bytes({'i', IAC, IAC, IAC, WILL, 1, 'n'}));
    std::string got;
    char buf[64];
    for (int i = 0; i < 20 && got.size() < 3; i++) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) break;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, (size_t)n);
    }
    EXPECT_EQ(got, bytes({'i', 0xff, 'n'}));
    EXPECT_EQ(heard(), bytes({IAC, DO, 1}));
    line_child_done();
    // The session reads the line itself again.
    EXPECT_EQ(received("back"), "back");
}

} // namespace
