// Time stamps at the start of received lines: bytes fed to vt_out on an
// 80 x 24 terminal window, the stamps read back from the screen map and from
// what the capture sink was given.
#include "screen/screen.h"
#include "emulator/emulator.h"

#include <gtest/gtest.h>

#include "../fuzz/vt_harness.h"

#include <clocale>
#include <ctime>
#include <regex>
#include <string>

using namespace vt_harness;

namespace {

std::string captured; // bytes given to the capture sink
unsigned char inmap[256], outmap[256];

int host(const char *, int) {
    return 0;
}
void keyb(int, int) {}
void capture(int received, int) {
    captured += (char)received;
}

class ScreenEnv : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
        ASSERT_EQ(start_screen(80, 24), 0);
    }
};
[[maybe_unused]] auto *const env = ::testing::AddGlobalTestEnvironment(new ScreenEnv);

const std::string STAMP = R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
// What bash 5.2 sends before the first output line of every command: the
// line feed that ends the command line, then the end of bracketed paste
// mode and a carriage return.
const std::string BASH_LINE_START = "\r\n\033[?2004l\r";

class Stamps : public ::testing::Test {
  protected:
    WIN *w = nullptr;

    void SetUp() override {
        for (int i = 0; i < 256; i++)
            inmap[i] = outmap[i] = (unsigned char)i;
        w = open_terminal_window(0);
        ASSERT_NE(w, nullptr);
        vt_install(host, keyb, w);
        vt_install_hooks(vt_hooks{capture, nullptr, nullptr, inmap, outmap});
        vt_set_host_text(1, 0);
        reset();
    }
    // A clear window, the cursor at the top left, no capture, no stamps.
    void reset() {
        ScreenOut out;
        pl_winclr(w);
        vt_init(VT100, WHITE, BLACK, 1, 0, 0);
        vt_set_capture(0);
        vt_set_timestamp(TIMESTAMP_LINE_OFF);
        captured.clear();
    }
    void TearDown() override {
        vt_set_timestamp(TIMESTAMP_LINE_OFF);
        vt_set_capture(0);
        {
            ScreenOut out;
            pl_wclose(w, 0);
        }
        vt_install(nullptr, nullptr, nullptr);
        vt_install_hooks(vt_hooks{});
    }
    void in(const std::string &s) { feed(s.data(), s.size()); }
    std::string row(int y) const {
        std::string s;
        for (int x = 0; x < w->xs; x++) {
            uint32_t v = scr_cell(w->x1 + x, w->y1 + y)->value;
            s += v < 128 ? (char)v : '?';
        }
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        return s;
    }
    // Waits (bounded) for the start of a new second, so that a burst of
    // lines falls inside one second.
    static void start_of_second() {
        time_t s0 = time(nullptr);
        for (int i = 0; i < 400 && time(nullptr) == s0; i++) {
            struct timespec ts = {0, 5000000};
            nanosleep(&ts, nullptr);
        }
    }
};

// The line's own text, sent after a carriage return that follows the line
// feed, comes after the stamp instead of overwriting it.
TEST_F(Stamps, StampSurvivesCarriageReturnAfterLineFeed) {
    const struct {
        int mode;
        std::string row1, row2; // patterns of rows 1 and 2
    } cases[] = {
        {TIMESTAMP_LINE_OFF, "aaa", ""},
        {TIMESTAMP_LINE_SIMPLE, STAMP + R"(\] aaa)", ""},
        {TIMESTAMP_LINE_EXTENDED, STAMP + R"(\.\d{3}\] aaa)", ""},
        {TIMESTAMP_LINE_PER_SECOND, STAMP, "aaa"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        reset();
        if (c.mode == TIMESTAMP_LINE_PER_SECOND) start_of_second();
        vt_set_timestamp(c.mode);
        in("$ ls" + BASH_LINE_START + "aaa");
        EXPECT_EQ(row(0), "$ ls");
        EXPECT_TRUE(std::regex_match(row(1), std::regex(c.row1))) << row(1);
        EXPECT_TRUE(std::regex_match(row(2), std::regex(c.row2))) << row(2);
    }
}

TEST_F(Stamps, EveryLineGetsItsStampBeforeItsFirstCharacter) {
    vt_set_timestamp(TIMESTAMP_LINE_SIMPLE);
    // a plain CR LF, a UTF-8 character first, an empty line, and a cursor
    // movement between the line feed and the text
    in("one\r\ntwo\r\n\xc3\xa8t\xc3\xa9\r\n\r\nfive\r\n\033[5Csix");
    const std::regex simple(STAMP + R"(\] (.*))");
    std::smatch m;
    EXPECT_EQ(row(0), "one") << "nothing before the first line feed";
    std::string r = row(1);
    ASSERT_TRUE(std::regex_match(r, m, simple)) << r;
    EXPECT_EQ(m[1], "two");
    r = row(2);
    ASSERT_TRUE(std::regex_match(r, m, simple)) << r;
    EXPECT_EQ(m[1], "?t?");
    EXPECT_EQ(row(3), "") << "an empty line shows no stamp";
    r = row(4);
    ASSERT_TRUE(std::regex_match(r, m, simple)) << r;
    EXPECT_EQ(m[1], "five");
    r = row(5);
    EXPECT_TRUE(std::regex_match(r, std::regex("     " + STAMP + R"(\] six)"))) << r;
}

TEST_F(Stamps, OncePerSecondGivesOneStampLineForABurst) {
    start_of_second();
    vt_set_timestamp(TIMESTAMP_LINE_PER_SECOND);
    in("p" + BASH_LINE_START + "x" + BASH_LINE_START + "y\r\nz");
    EXPECT_EQ(row(0), "p");
    EXPECT_TRUE(std::regex_match(row(1), std::regex(STAMP))) << row(1);
    EXPECT_EQ(row(2), "x");
    EXPECT_EQ(row(3), "y");
    EXPECT_EQ(row(4), "z");
}

// The date and time are made once per second and kept for the lines of that
// second: a line of the next second shows the next second.
TEST_F(Stamps, StampsFollowTheClockFromSecondToSecond) {
    auto stamp_of = [](time_t t) {
        struct tm tm;
        localtime_r(&t, &tm);
        char buf[32];
        strftime(buf, sizeof buf, "[%F %T] ", &tm);
        return std::string(buf);
    };
    vt_set_timestamp(TIMESTAMP_LINE_SIMPLE);
    start_of_second();
    const time_t t1 = time(nullptr);
    in("start\r\none\r\ntwo");
    start_of_second();
    const time_t t2 = time(nullptr);
    in("\r\nthree");
    ASSERT_NE(t1, t2);
    EXPECT_EQ(row(1), stamp_of(t1) + "one");
    EXPECT_EQ(row(2), stamp_of(t1) + "two");
    EXPECT_EQ(row(3), stamp_of(t2) + "three");
}

// The capture file gets the stamp in front of the line's text too; the
// carriage return and the sequence are not captured.
TEST_F(Stamps, CaptureHasTheStampBeforeTheText) {
    vt_set_capture(1);
    vt_set_timestamp(TIMESTAMP_LINE_SIMPLE);
    in("$ ls" + BASH_LINE_START + "aaa\r\n");
    EXPECT_TRUE(std::regex_match(captured, std::regex(R"(\$ ls\n)" + STAMP + R"(\] aaa\n)")))
        << captured;
}

} // namespace
