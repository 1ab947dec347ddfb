// Message boxes, questions and the input box, on a screen of 80 x 24 cells.
//
// Keys are typed into a pty that stands in for the keyboard; the screen is
// read back from the screen map while a dialog waits for its next key, and the
// terminal output goes to a file.
#include "screen/screen.h"
#include "settings/settings.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const terminfo_src = "pltest2|pelorin dialog test terminal,\n"
                                 "\tcols#80, lines#24,\n"
                                 "\tcup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[2J, el=\\E[K,\n"
                                 "\trev=\\E[7m, sgr0=\\E[m, bold=\\E[1m,\n"
                                 "\tkcuu1=\\EOA, kcud1=\\EOB, kcub1=\\EOD, kcuf1=\\EOC,\n"
                                 "\tkhome=\\E[1~, kend=\\E[4~, kdch1=\\E[3~,\n";

// The cells of screen row y from column x, as text.
std::string row(int x, int y, int n) {
    return map_text(x, y, n);
}

const ELM &cell(int x, int y) {
    return cell_at(x, y);
}

std::string sp(int n) {
    return std::string(n, ' ');
}

int pauses = 0;
unsigned last_pause = 0;
std::string seen_during_pause;

unsigned fake_pause(unsigned seconds) {
    pauses++;
    last_pause = seconds;
    if (stdwin) seen_during_pause = row(30, 9, 20);
    return 0;
}

class Dialogs : public ::testing::Test {
  protected:
    static PtyScreen kbd;

    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(kbd.open("pltest2", terminfo_src, 24, 80));
        ASSERT_GE(kbd.outfd, 0);

        display.screen_iso = 1; // plain ASCII frames, easy to read back
        display.useattr = 1;
        display.stdattr = 0;
        display.mfcolor = YELLOW;
        display.mbcolor = BLUE;
        werror_pause = fake_pause;
        ASSERT_EQ(kbd.start(), 0);
        ASSERT_EQ(the_screen.LINES, 24);
        ASSERT_EQ(the_screen.COLS, 80);
    }

    static void TearDownTestSuite() { kbd.close(); }

    static void to_file() { kbd.to_file(); }
    static void to_stdout() { kbd.to_stdout(); }

    void SetUp() override {
        display.useattr = 1;
        pauses = 0;
        seen_during_pause.clear();
    }

    // Runs `dialog` while a typist enters `steps` one after another; before
    // each step the typist waits for the dialog to sit in its key read and
    // calls `look` on the screen.
    using step = KeyStep;
    static void with_keys(const std::vector<step> &steps, const std::function<void()> &dialog) {
        kbd.type_while(steps, 120, dialog);
    }

    static int ask_with(const char *what, std::vector<step> steps) {
        static const char *const yesno[] = {"   Yes   ", "    No    ", nullptr};
        int r = -2;
        with_keys(steps, [&] { r = ask(what, yesno); });
        return r;
    }
};

PtyScreen Dialogs::kbd;

} // namespace

// Before the screen exists: nothing is shown, but werror still pauses.
TEST(DialogsWithoutScreen, TellGivesNoneAndWerrorStillPauses) {
    ASSERT_EQ(stdwin, nullptr);
    unsigned (*old)(unsigned) = werror_pause;
    werror_pause = fake_pause;
    pauses = 0;
    EXPECT_EQ(pl_tell("Cannot open %s!", "/dev/ttyS0"), nullptr);
    werror("Cannot open conversion table %s", "x");
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(last_pause, 2u);
    werror_pause = old;
}

TEST_F(Dialogs, TellCentresItsMessageAndCloseRestores) {
    std::string before = row(30, 9, 20);
    to_file();
    WIN *w = pl_tell("Hello %d", 42); // 8 characters
    to_stdout();
    ASSERT_NE(w, nullptr);
    // Inner columns 40 - 2 - 4 = 34 to 40 + 2 + 4 = 46, rows 8 to 10.
    EXPECT_EQ(w->x1, 34);
    EXPECT_EQ(w->x2, 46);
    EXPECT_EQ(w->y1, 8);
    EXPECT_EQ(w->y2, 10);
    EXPECT_EQ(row(33, 7, 15), "+-------------+");
    EXPECT_EQ(row(33, 9, 15), "|  Hello 42   |");
    EXPECT_EQ(row(33, 11, 15), "+-------------+");
    EXPECT_EQ(cell(36, 9).color, make_color(YELLOW, BLUE));
    EXPECT_EQ(cell(36, 9).attr, 0);
    to_file();
    pl_wclose(w, 1);
    to_stdout();
    EXPECT_EQ(row(30, 9, 20), before);
}

// A message longer than the screen is wide is broken into lines inside a
// box that fits the screen, frame and all; no character of it is lost.
TEST_F(Dialogs, TellWrapsALongMessageInsideTheScreen) {
    const std::string path = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KQ3ZX-if00-port0";
    const std::string lockdir = "/tmp/a-rather-long-temporary-directory-name/lock";
    struct Case {
        std::string msg;
        std::vector<std::string> rows; // the text rows, trailing blanks dropped
    } cases[] = {
        // Broken at the blank nearest to the width.
        {"Cannot create lock file for " + path + ": Permission denied",
         {"Cannot create lock file for", path + ":", "Permission denied"}},
        // A path longer than a row is broken after one of its slashes.
        {"Cannot open " + lockdir + path + path,
         {"Cannot open", lockdir + "/dev/serial/by-id/",
          "usb-FTDI_FT232R_USB_UART_A10KQ3ZX-if00-port0/dev/serial/by-id/",
          "usb-FTDI_FT232R_USB_UART_A10KQ3ZX-if00-port0"}},
        // A word with nowhere to break is broken at the width: 73 + 73 + 154.
        {std::string(300, 'm'),
         {std::string(73, 'm'), std::string(73, 'm'), std::string(73, 'm'), std::string(73, 'm'),
          std::string(8, 'm')}},
        // A line feed of the message ends a row.
        {"First line\nsecond", {"First line", "second"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.msg);
        to_file();
        WIN *w = pl_tell("%s", c.msg.c_str());
        to_stdout();
        ASSERT_NE(w, nullptr);
        EXPECT_GE(w->x1 - 1, 0);
        EXPECT_LE(w->x2 + 1, the_screen.COLS - 1);
        EXPECT_EQ(w->y2 - w->y1 + 1, (int)c.rows.size() + 2);
        // The frame is whole on both sides of every row.
        for (int y = w->y1; y <= w->y2; y++) {
            EXPECT_EQ(row(w->x1 - 1, y, 1), "|") << "row " << y;
            EXPECT_EQ(row(w->x2 + 1, y, 1), "|") << "row " << y;
        }
        std::string all;
        for (size_t i = 0; i < c.rows.size(); i++) {
            std::string text = row(w->x1 + 2, w->y1 + 1 + (int)i, w->x2 - w->x1 - 1);
            text.erase(text.find_last_not_of(' ') + 1);
            EXPECT_EQ(text, c.rows[i]);
        }
        to_file();
        pl_wclose(w, 1);
        to_stdout();
    }
    EXPECT_EQ(row(0, 9, 80), std::string(80, ' '));
}

// A one-line message keeps its place and its size.
TEST_F(Dialogs, TellOfOneRowFillsTheWidthOfTheScreen) {
    std::string msg(73, 'x');
    to_file();
    WIN *w = pl_tell("%s", msg.c_str());
    to_stdout();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->x1, 2);
    EXPECT_EQ(w->x2, 78);
    EXPECT_EQ(w->y1, 8);
    EXPECT_EQ(w->y2, 10);
    EXPECT_EQ(row(1, 9, 79), "|  " + msg + "  |");
    to_file();
    pl_wclose(w, 1);
    to_stdout();
}

TEST_F(Dialogs, WerrorShowsForTwoSecondsThenRestores) {
    to_file();
    werror("Oops"); // L = 4: inner columns 36 to 44
    to_stdout();
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(last_pause, 2u);
    EXPECT_EQ(seen_during_pause, "     |  Oops   |    ");
    EXPECT_EQ(row(30, 9, 20), std::string(20, ' '));
}

TEST_F(Dialogs, AskAnswers) {
    struct {
        const char *keys;
        int want;
    } cases[] = {
        {"\r", 0},  {"\n", 0},   {" ", -1},       {"\003", -1},    {"x\r", 1},   {"xx\r", 0},
        {"h\r", 1}, {"hh\r", 0}, {"\033OD\r", 1}, {"\033OC\r", 1}, {"\033", -1},
    };
    for (const auto &c : cases) {
        std::vector<step> steps;
        for (const char *k = c.keys; *k;) {
            // A key sequence is typed in one piece, plain keys one at a time.
            size_t n = (*k == 27 && k[1]) ? 3 : 1;
            steps.push_back({std::string(k, n), nullptr});
            k += n;
        }
        EXPECT_EQ(ask_with("Quit?", steps), c.want)
            << "keys " << (c.keys[0] == 27 ? "ESC..." : c.keys);
    }
}

TEST_F(Dialogs, AskLayoutAndHighlight) {
    // Two buttons, short question: h = 10, inner columns 30 to 51, rows 8-9;
    // the question starts at 30 + 11 - 2, the buttons at 32 and 42.
    std::string q0, b0, q1;
    int attr_yes0 = -1, attr_no0 = -1, attr_yes1 = -1, attr_no1 = -1;
    int r = ask_with("Quit?", {{"x",
                                [&] {
                                    q0 = row(29, 8, 24);
                                    b0 = row(29, 9, 24);
                                    attr_yes0 = cell(32, 9).attr;
                                    attr_no0 = cell(42, 9).attr;
                                }},
                               {"\r", [&] {
                                    q1 = row(29, 9, 24);
                                    attr_yes1 = cell(32, 9).attr;
                                    attr_no1 = cell(42, 9).attr;
                                }}});
    EXPECT_EQ(r, 1);
    EXPECT_EQ(q0, "|" + sp(9) + "Quit?" + sp(8) + "|");
    EXPECT_EQ(b0, "|" + sp(2) + "   Yes   " + sp(1) + "    No    " + sp(0) + "|");
    EXPECT_EQ(attr_yes0, ATTR_REVERSE);
    EXPECT_EQ(attr_no0, 0);
    EXPECT_EQ(attr_yes1, 0);
    EXPECT_EQ(attr_no1, ATTR_REVERSE);
    EXPECT_EQ(row(29, 9, 24), std::string(24, ' ')); // closed and restored
}

TEST_F(Dialogs, AskWithoutAttributesMarksTheButton) {
    display.useattr = 0;
    std::string b0, b1;
    int attr = -1;
    int r = ask_with("Quit?", {{"x", [&] { b0 = row(32, 9, 20); }}, {"\r", [&] {
                                                                         b1 = row(32, 9, 20);
                                                                         attr = cell(42, 9).attr;
                                                                     }}});
    EXPECT_EQ(r, 1);
    EXPECT_EQ(b0, std::string(">  Yes   ") + " " + "    No    ");
    EXPECT_EQ(b1, std::string("   Yes   ") + " " + ">   No    ");
    EXPECT_EQ(attr, 0);
}

TEST_F(Dialogs, AskCentresButtonsUnderAWideQuestion) {
    // 40 characters: h = 22, inner columns 18 to 63; question at 18 + 3,
    // first button at inner column 20 - 10 + 4 = 14, i.e. screen 32.
    const char *what = "Do you really want to leave the program?";
    ASSERT_EQ(strlen(what), 40u);
    std::string q, b;
    int r = ask_with(what, {{"\r", [&] {
                                 q = row(17, 8, 48);
                                 b = row(17, 9, 48);
                             }}});
    EXPECT_EQ(r, 0);
    EXPECT_EQ(q, "|" + sp(3) + what + sp(3) + "|");
    EXPECT_EQ(b, "|" + sp(14) + "   Yes   " + " " + "    No    " + sp(12) + "|");
}

TEST_F(Dialogs, AskThreeButtonsWrapBothWays) {
    static const char *const three[] = {" One ", " Two ", " Three ", nullptr};
    struct {
        const char *keys;
        int want;
    } cases[] = {{"h\r", 2}, {"xxx\r", 0}, {"xx\r", 2}, {"hh\r", 1}};
    for (const auto &c : cases) {
        std::vector<step> steps;
        for (const char *k = c.keys; *k; k++)
            steps.push_back({std::string(1, *k), nullptr});
        int r = -2;
        with_keys(steps, [&] { r = ask("Pick", three); });
        EXPECT_EQ(r, c.want) << "keys " << c.keys;
    }
}

TEST_F(Dialogs, AskTakesEndOfKeyboardAsCancel) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[1]);
    dup2(p[0], 0);
    close(p[0]);
    static const char *const yesno[] = {"   Yes   ", "    No    ", nullptr};
    // A dialog that kept reading a closed keyboard would never return.
    signal(SIGALRM, [](int) {
        const char msg[] = "dialog spins on a closed keyboard\n";
        if (write(2, msg, sizeof msg - 1)) {
        }
        _exit(1);
    });
    alarm(5);
    to_file();
    int r = ask("Quit?", yesno);
    char buf[128] = "keep";
    char *got = input("Name?", buf);
    to_stdout();
    alarm(0);
    signal(SIGALRM, SIG_DFL);
    dup2(kbd.slave, 0);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(got, nullptr);
    EXPECT_STREQ(buf, "keep");
}

TEST_F(Dialogs, InputBox) {
    struct {
        const char *start;
        std::vector<std::string> keys;
        const char *want; // nullptr: cancelled
        const char *buf_after;
    } cases[] = {
        {"old", {"\r"}, "old", "old"},
        {"old", {"n", "e", "w", "\r"}, "new", "new"},
        {"old", {"\033[4~", "!", "\r"}, "old!", "old!"},
        {"old", {"x", "\033"}, nullptr, "old"},
        {"", {"\r"}, "", ""},
    };
    for (const auto &c : cases) {
        char buf[128];
        snprintf(buf, sizeof buf, "%s", c.start);
        std::vector<step> steps;
        for (const auto &k : c.keys)
            steps.push_back({k, nullptr});
        char *got = reinterpret_cast<char *>(1);
        with_keys(steps, [&] { got = input("File name?", buf); });
        if (c.want == nullptr)
            EXPECT_EQ(got, nullptr) << "start " << c.start;
        else {
            EXPECT_EQ(got, buf);
            EXPECT_STREQ(buf, c.want);
        }
        EXPECT_STREQ(buf, c.buf_after);
    }
}

TEST_F(Dialogs, InputBoxLayout) {
    // Inner columns 20 to 60, rows 11 and 12.
    char buf[128] = "pelorin.cap";
    std::string top, prompt, field, below;
    with_keys({{"\r",
                [&] {
                    top = row(19, 10, 43);
                    prompt = row(19, 11, 43);
                    field = row(19, 12, 43);
                    below = row(19, 13, 43);
                }}},
              [&] { input("Capture to which file? ", buf); });
    EXPECT_EQ(top, "+" + std::string(41, '-') + "+");
    EXPECT_EQ(prompt, "|Capture to which file? " + sp(18) + "|");
    EXPECT_EQ(field, "|> pelorin.cap" + sp(41 - 13) + "|");
    EXPECT_EQ(below, "+" + std::string(41, '-') + "+");
    EXPECT_EQ(row(19, 12, 43), std::string(43, ' '));
}
