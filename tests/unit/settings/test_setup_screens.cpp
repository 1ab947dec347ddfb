// The setup screens, on a screen of 80 x 25 cells.
//
// Keys are typed into a pty that stands in for the keyboard; the screen is
// read back from the screen map while a screen waits for its next key, the
// terminal output goes to a file, and files are saved into a temporary
// directory that also serves as the home directory.
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "session/session.h"
#include "screenutil.h"
#include "testutil.h"
#include "emulator/emulator.h"
#include "settings/setup_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <sys/wait.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const terminfo_src = "plsetup|pelorin setup test terminal,\n"
                                 "\tcols#80, lines#25,\n"
                                 "\tcup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[2J, el=\\E[K,\n"
                                 "\trev=\\E[7m, sgr0=\\E[m, bold=\\E[1m,\n"
                                 "\tkcuu1=\\EOA, kcud1=\\EOB, kcub1=\\EOD, kcuf1=\\EOC,\n"
                                 "\tkhome=\\E[1~, kend=\\E[4~, kdch1=\\E[3~, kf1=\\EOP,\n";

// The cells of screen row y from column x, as text.
std::string row(int x, int y, int n) {
    return map_text(x, y, n);
}

// The whole screen, one line per row.
std::string screen() {
    return screen_text();
}

// Where `text` first stands on the screen, searched row by row from the top;
// {-1, -1} when it is not there.
struct spot {
    int x, y;
};
// The index found in the row's string is used as the column, which relies on map_text giving one
// char for each cell. Text broken over two rows is not found, and the topmost hit wins, so a label
// passed here must be distinctive: "K: Current" rather than "Current".
spot find_text(const std::string &text) {
    for (int y = 0; y < the_screen.LINES; y++) {
        size_t x = map_text(0, y, the_screen.COLS).find(text);
        if (x != std::string::npos) return {(int)x, y};
    }
    return {-1, -1};
}

// The n cells that follow `label` on its row (a setting's value is shown one
// blank after its label); a marker when the label is not on the screen.
std::string after(const std::string &label, int n) {
    spot at = find_text(label);
    if (at.y < 0) return "<" + label + " not on the screen>";
    // Callers include the blank behind the colon in `label`, so the text starts at the value's
    // first cell. The min cuts the request at the right edge, which can make the result shorter
    // than n.
    int x = at.x + (int)label.size();
    return row(x, at.y, std::min(n, the_screen.COLS - x));
}

// The n cells from where `text` begins.
std::string from(const std::string &text, int n) {
    spot at = find_text(text);
    if (at.y < 0) return "<" + text + " not on the screen>";
    return row(at.x, at.y, std::min(n, the_screen.COLS - at.x));
}

// Messages shown by werror, read off the screen while it pauses: the rows
// of the box from row 9 on, a long message being broken at blanks.
std::vector<std::string> messages;
// Installed as werror_pause, so it runs while the message is still on the screen, and it returns
// at once so that no test has to wait. What it collects goes into `messages`, which SetUp empties
// before each test; a test that checks several stages clears it itself in between.
unsigned fake_pause(unsigned) {
    std::string text;
    for (int y = 9; y < the_screen.LINES; y++) {
        // The box is centred: its frame is the nearest '|' on either side
        // of the middle column.
        std::string r = row(0, y, the_screen.COLS);
        // rfind looks leftwards from column 40 and find looks rightwards from it, so frames of a
        // setup window that show further out beside the message box are not taken for the box's
        // own sides.
        size_t l = r.rfind('|', the_screen.COLS / 2), h = r.find('|', the_screen.COLS / 2);
        std::string m =
            l == std::string::npos || h == std::string::npos ? r : r.substr(l + 1, h - l - 1);
        size_t a = m.find_first_not_of(' '), b = m.find_last_not_of(' ');
        // A blank row between the frame sides ends the message. A row without a side on both hands
        // is added whole and then ends it too, by the test at the bottom of the loop.
        if (a == std::string::npos) break;
        // Rows are trimmed and joined with one blank, which undoes the line breaking: a long
        // "Cannot write to ..." message with a path compares equal to its unbroken text however
        // the box split it.
        text += (text.empty() ? "" : " ") + m.substr(a, b - a + 1);
        if (l == std::string::npos || h == std::string::npos) break;
    }
    messages.push_back(text);
    return 0;
}

// Each copy has one entry more than its count, and SetUpTestSuite and SetUp copy by sizeof. Value,
// flags and the other members of an entry therefore come back together, so a setting marked
// FL_CHANGED by one test does not reach the files saved by the next.
struct pars saved_pars[PARS_COUNT + 1];
struct macs saved_macs[MACS_COUNT + 1];

// Fixture that shares one pty, one started screen and one temporary directory among its tests.
// SetUp puts back the settings tables, the colours, the file names and the conversion maps, but it
// neither empties the directory nor resets term_toggles, vt, vt_opts or escape. A test that
// changes one of those restores it at its end, and a test that needs a file absent removes it
// first.
class Setup : public ::testing::Test {
  protected:
    static PtyScreen kbd;
    // Borrowed from kbd, which sets it in open; it is valid from SetUpTestSuite until
    // TearDownTestSuite and is not freed here.
    static TempDir *dir;

    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(kbd.open("plsetup", terminfo_src, 25, 80));
        dir = kbd.dir;
        ASSERT_GE(kbd.outfd, 0);

        // The tables are copied before any test has run, so the copies hold the starting values
        // that SetUp writes back each time.
        memcpy(saved_pars, mpars, sizeof saved_pars);
        memcpy(saved_macs, mmacs, sizeof saved_macs);
        // The helpers search for these characters: frame_lines looks for '+' corners and
        // fake_pause for '|' sides. With line-drawing frames neither would find its box.
        display.screen_iso = 1; // plain ASCII frames
        display.useattr = 1;
        display.stdattr = 0;
        werror_pause = fake_pause;
        ASSERT_EQ(kbd.start(), 0);
        ASSERT_EQ(the_screen.LINES, 25);
        ASSERT_EQ(the_screen.COLS, 80);
    }

    static void TearDownTestSuite() {
        kbd.close();
        dir = nullptr;
    }

    static void to_file() { kbd.to_file(); }
    static void to_stdout() { kbd.to_stdout(); }

    void SetUp() override {
        memcpy(mpars, saved_pars, sizeof saved_pars);
        memcpy(mmacs, saved_macs, sizeof saved_macs);
        // Identity maps: character i converts to i both ways. The conversion tests count on it,
        // for example when entry 96 is expected to show 96 in both columns.
        for (int i = 0; i < 256; i++)
            conv.vt_inmap[i] = conv.vt_outmap[i] = (unsigned char)i;
        messages.clear();
        // Foreground and background must differ, here and in the terminal colours below. The
        // screen and keyboard dialog refuses to be left while the terminal colours are equal, and
        // a test's last Return would then not end it.
        display.mfcolor = YELLOW;
        display.mbcolor = BLUE;
        conf.tfcolor = WHITE;
        conf.tbcolor = BLACK;
        conf.dosetup = 0;
        // No line is open and no status window exists, so the dialogs change settings without a
        // device behind them.
        the_line.portfd.reset();
        us = st = nullptr;
        setenv("HOME", dir->path.c_str(), 1);
        snprintf(homedir, sizeof homedir, "%s", dir->path.c_str());
        // The global name lies in CONFDIR and the personal one in the temporary directory. With
        // dosetup at 0 a save goes to the personal file, so CONFDIR is written only by a test that
        // sets dosetup and leaves or picks a name there.
        snprintf(conf.parfile, sizeof conf.parfile, "%s/pelconf.dfl", CONFDIR);
        snprintf(conf.pparfile, sizeof conf.pparfile, "%s/.pelconf.dfl", dir->path.c_str());
        // The size in use is made equal to the setting. If they differed, leaving the screen and
        // keyboard dialog would show the restart notice and wait for a key that most tests do not
        // type.
        conf.num_hist_lines = atoi(P_HISTLINES);
        // Names given to keep_unsaved by an earlier test would otherwise still block saving to the
        // same path in this one.
        forget_unsaved_files();
    }

    // Runs `screen_fn` while a typist enters `steps` one after another;
    // before each step the typist waits for the screen to sit in its key read
    // and calls `look` on the screen.
    using step = KeyStep;
    // Since `look` runs before its own step is typed, it sees the effect of the steps before it.
    // To read what a key did, hang the look on the following step; this is why so many final "\r"
    // steps carry one.
    static void with_keys(const std::vector<step> &steps, const std::function<void()> &screen_fn) {
        kbd.type_while(steps, 80, screen_fn);
    }
    // Every character of `keys` typed as a key of its own.
    static void typing(const std::string &keys, const std::function<void()> &screen_fn,
                       std::function<void()> look_last = nullptr) {
        std::vector<step> steps;
        for (char k : keys)
            steps.push_back({std::string(1, k), nullptr});
        // The look goes on the last key, so it sees the screen after all keys but that one. The
        // test for empty is needed because back() on an empty vector is undefined.
        if (!steps.empty()) steps.back().look = look_last;
        with_keys(steps, screen_fn);
    }

    // Runs a dialog that needs no keys, with its output kept off the
    // test's own output.
    static int quiet(const std::function<int()> &fn) {
        to_file();
        int r = fn();
        to_stdout();
        return r;
    }

    // Finds the entry by address, not by text: `value` must be the table's own buffer, as the P_
    // macros give it, and a copy with the same text yields -1. The macros table is searched too,
    // so P_MAC entries work the same way.
    static int flags_of(const char *value) {
        for (struct pars *p = mpars; p->desc; p++)
            if (p->value == value) return p->flags;
        for (struct macs *m = mmacs; m->desc; m++)
            if (m->value == value) return m->flags;
        return -1;
    }
};

PtyScreen Setup::kbd;
TempDir *Setup::dir = nullptr;

// The names in a directory, "." and ".." left out, sorted.
std::vector<std::string> dir_names(const std::string &path) {
    std::vector<std::string> v;
    if (DIR *d = opendir(path.c_str())) {
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) v.push_back(e->d_name);
        closedir(d);
    }
    std::sort(v.begin(), v.end());
    return v;
}

// The sizes are the longest values plus the closing NUL: "4000000" needs 8 bytes, and data bits,
// parity and stop bits are one character each. update_bbp_from_char and get_bbp write into these
// buffers in place.
struct lineset {
    char ba[8], bi[2], pa[2], st[2];
};

lineset ls(const char *ba, const char *bi, const char *pa, const char *st) {
    lineset l{};
    snprintf(l.ba, sizeof l.ba, "%s", ba);
    snprintf(l.bi, sizeof l.bi, "%s", bi);
    snprintf(l.pa, sizeof l.pa, "%s", pa);
    snprintf(l.st, sizeof l.st, "%s", st);
    return l;
}

// Puts the four fields back into the form used in the case table, such as "9600 8N1".
std::string shown(const lineset &l) {
    return std::string(l.ba) + " " + l.bi + l.pa + l.st;
}

} // namespace

// ---- Choice letters of the Comm Parameters window ----

TEST(CommLetters, ApplyOneLetter) {
    // The result says whether the letter is known, not whether something changed: K without
    // curr_ok gives 1 and leaves the values alone, while F, J, Y and z give 0. A and B step the
    // speed up and down and wrap, 4000000 to 300 and back. A speed outside the list steps as 300
    // would going down: 9601 goes to 4000000 with B, and to 1200 with A, as "Curr" does.
    struct {
        const char *from;
        char letter;
        int curr_ok;
        int result;
        const char *want;
    } cases[] = {
        {"300 8N1", 'B', 0, 1, "4000000 8N1"},   {"4000000 8N1", 'A', 0, 1, "300 8N1"},
        {"9601 8N1", 'A', 0, 1, "1200 8N1"},     {"9601 8N1", 'B', 0, 1, "4000000 8N1"},
        {"9600 8N1", 'a', 0, 1, "19200 8N1"},    {"2400 8N1", 'C', 0, 1, "9600 8N1"},
        {"2400 8N1", 'd', 0, 1, "38400 8N1"},    {"2400 8N1", 'E', 0, 1, "115200 8N1"},
        {"115200 7E2", 'Q', 0, 1, "115200 8N1"}, {"9600 8N2", 'R', 0, 1, "9600 7E1"},
        {"9600 8N1", 'X', 0, 1, "9600 8N2"},     {"9600 8N2", 'w', 0, 1, "9600 8N1"},
        {"9600 8N1", 'M', 0, 1, "9600 8E1"},     {"9600 8N1", 'o', 0, 1, "9600 8M1"},
        {"9600 8N1", 'P', 0, 1, "9600 8S1"},     {"9600 8E1", 'L', 0, 1, "9600 8N1"},
        {"9600 8N1", 'N', 0, 1, "9600 8O1"},     {"9600 8N1", 'S', 0, 1, "9600 5N1"},
        {"9600 8N1", 't', 0, 1, "9600 6N1"},     {"9600 5N1", 'V', 0, 1, "9600 8N1"},
        {"9600 8N1", 'U', 0, 1, "9600 7N1"},     {"9600 8N1", 'K', 0, 1, "9600 8N1"},
        {"9600 8N1", 'K', 1, 1, "Curr 8N1"},     {"9600 8N1", 'F', 0, 0, "9600 8N1"},
        {"9600 8N1", 'J', 0, 0, "9600 8N1"},     {"9600 8N1", 'Y', 0, 0, "9600 8N1"},
        {"9600 8N1", 'z', 0, 0, "9600 8N1"},     {"Curr 8N1", 'A', 1, 1, "1200 8N1"},
    };
    for (const auto &c : cases) {
        std::string f = c.from;
        // Splits the case's text at its blank: in "115200 7E2" the blank is at index 6, so the
        // speed is the first 6 characters, and the characters at 7, 8 and 9 are the bits, the
        // parity and the stop bits.
        lineset l = ls(f.substr(0, f.find(' ')).c_str(), f.substr(f.find(' ') + 1, 1).c_str(),
                       f.substr(f.find(' ') + 2, 1).c_str(), f.substr(f.find(' ') + 3, 1).c_str());
        int r = update_bbp_from_char(c.letter, l.ba, l.bi, l.pa, l.st, c.curr_ok);
        EXPECT_EQ(r, c.result) << c.from << " " << c.letter;
        EXPECT_EQ(shown(l), c.want) << c.from << " " << c.letter;
    }
}

// Z is no choice letter, so the result is 0, yet both strings come back cut. The cutting does not
// depend on the letter being known.
TEST(CommLetters, LongerBitsAndParityAreCutToOneCharacter) {
    char ba[8] = "9600", bi[4] = "8x", pa[4] = "Ny", stopb[2] = "1";
    EXPECT_EQ(update_bbp_from_char('Z', ba, bi, pa, stopb, 0), 0);
    EXPECT_STREQ(bi, "8");
    EXPECT_STREQ(pa, "N");
}

// Codes 0, 31, 127 and 155 would disturb the display and come back as a blank. Code 200 must come
// back as 200; a result passed through a signed char would be -56.
TEST(SetupText, SpeedLabelsAndPrintableCharacters) {
    EXPECT_STREQ(sspd("d"), "DTE speed ");
    EXPECT_STREQ(sspd("l"), "line speed");
    EXPECT_EQ(prch(0), ' ');
    EXPECT_EQ(prch(31), ' ');
    EXPECT_EQ(prch(127), ' ');
    EXPECT_EQ(prch(155), ' ');
    EXPECT_EQ(prch('A'), 'A');
    EXPECT_EQ(prch(200), 200);
}

// ---- Row tables and the screen loop ----

namespace {

// Counts the runs of row A's action. The test sets it to 0 first, since nothing in the fixture
// does.
int changes = 0;
void count_change(setup_ctx &, const setup_row &, int) {
    changes++;
}
// Keeps the scroll-back size of the fixture below 100.
void at_most_100(setup_ctx &, const setup_row &, int) {
    if (atoi(P_HISTLINES) > 100) psets(P_HISTLINES, "100");
}

// One row of each kind. Only A and C have an action and only D has RF_TILDE, so the test can tell
// the effect of a row's kind from that of its extras.
constexpr setup_row kinds_rows[] = {
    yesno_row('A', " A - Alarm sound :", PAR_SOUND, count_change),
    choice_row('B', " B - Backspace   :", PAR_BACKSPACE, "DEL", "BS"),
    number_row('C', " C - History     :", PAR_HISTLINES, 6, 6, 0, at_most_100),
    text_row('D', " D - Downloads   :", PAR_DOWNDIR, 20, 64, 0, RF_TILDE),
};
constexpr setup_screen kinds_screen = {
    .title = "Kinds", .x1 = 10, .y1 = 4, .x2 = 60, .gap = 1, .rows = kinds_rows};

// The same screen with one more row, and with its rows in two columns.
constexpr setup_row grown_rows[] = {
    yesno_row('A', " A - Alarm sound :", PAR_SOUND),
    choice_row('B', " B - Backspace   :", PAR_BACKSPACE, "DEL", "BS"),
    number_row('C', " C - History     :", PAR_HISTLINES, 6, 6),
    text_row('D', " D - Downloads   :", PAR_DOWNDIR, 20, 64),
    yesno_row('E', " E - Local echo  :", PAR_LOCALECHO),
};
constexpr setup_screen grown_screen = {
    .title = "Kinds", .x1 = 10, .y1 = 4, .x2 = 60, .gap = 1, .rows = grown_rows};

// col2_beside names the first-column row at which the second column starts, so Q stands on the
// line of M, R on the line of N, and S on a line with nothing to its left. That last row is what
// checks that the height follows the longer column.
constexpr setup_row two_column_rows[] = {
    text_row('A', " A - Connect .....", PAR_MCONNECT, 20, 64, 10),
    blank_row(),
    number_row('M', " M - Dial time ...", PAR_MDIALTIME, 4, 4, 3),
    number_row('N', " N - Redial delay ", PAR_MRDELAY, 4, 4, 3),
    in_col2(yesno_row('Q', " Q - Auto bps ....", PAR_MAUTOBAUD)),
    in_col2(yesno_row('R', " R - Has DCD .....", PAR_HASDCD)),
    in_col2(yesno_row('S', " S - Multi-line ..", PAR_MULTILINE)),
};
constexpr setup_screen two_column_screen = {.x1 = 5,
                                            .y1 = 3,
                                            .x2 = 70,
                                            .top = 1,
                                            .gap = 1,
                                            .col2_x = 30,
                                            .col2_beside = 'M',
                                            .rows = two_column_rows};

constexpr setup_screen low_screen = {.x1 = 10, .y1 = 20, .x2 = 60, .rows = grown_rows};

// The window's frame: the lines of its top and bottom border in column x1 - 1.
std::pair<int, int> frame_lines(int x1) {
    int top = -1, bottom = -1;
    for (int y = 0; y < the_screen.LINES; y++) {
        if (row(x1 - 1, y, 1) != "+") continue;
        if (top < 0)
            top = y;
        else
            bottom = y;
    }
    return {top, bottom};
}

} // namespace

TEST_F(Setup, RowKindsChangeShowAndMarkTheirSetting) {
    changes = 0;
    // A value that is neither of the row's two choices, to see which one the first press of B
    // settles on.
    snprintf(P_BACKSPACE, 128, "X");
    std::string once, twice, bs_any, bs_del, hist, down;
    with_keys({{"A", nullptr},
               {"A", [&] { once = after("Alarm sound : ", 4); }},
               {"B", [&] { twice = after("Alarm sound : ", 4); }},
               {"B", [&] { bs_any = after("Backspace   : ", 4); }},
               {"C", [&] { bs_del = after("Backspace   : ", 4); }},
               {"\001\013250\r", nullptr},
               {"D", [&] { hist = after("History     : ", 6); }},
               {"~/in\r", nullptr},
               {"Z", [&] { down = after("Downloads   : ", 20); }},
               {"\r", nullptr}},
              [&] {
                  setup_ctx ctx;
                  run_setup_screen(kinds_screen, ctx);
              });
    EXPECT_EQ(once, "No  ");
    EXPECT_EQ(twice, "Yes ");
    EXPECT_STREQ(P_SOUND, "Yes");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(bs_any, "DEL "); // anything but DEL becomes DEL
    EXPECT_EQ(bs_del, "BS  ");
    EXPECT_STREQ(P_BACKSPACE, "BS");
    // The action kept the number in its limit, and the old "2000" is gone.
    EXPECT_EQ(hist, "100   ");
    EXPECT_STREQ(P_HISTLINES, "100");
    // The row shows 20 cells of a value that may be longer, so the expanded path is cut to 20
    // before comparing.
    EXPECT_EQ(down, (dir->path + "/in").substr(0, 20));
    // Changing a setting from a row marks it for saving, whatever the kind of the row; a setting
    // that was not touched stays at 0.
    for (const char *v : {(const char *)P_SOUND, (const char *)P_BACKSPACE,
                          (const char *)P_HISTLINES, (const char *)P_DOWNDIR})
        EXPECT_EQ(flags_of(v), FL_CHANGED);
    EXPECT_EQ(flags_of(P_LOCALECHO), 0);
}

TEST_F(Setup, RowTableWindowIsAsHighAsItsRows) {
    struct {
        const setup_screen *scr;
        int rows;
    } cases[] = {{&kinds_screen, 4}, {&grown_screen, 5}};
    for (const auto &c : cases) {
        std::pair<int, int> frame;
        spot question{}, first{};
        with_keys({{"\r",
                    [&] {
                        frame = frame_lines(10);
                        question = find_text("Change which setting?");
                        first = find_text(" A - Alarm sound");
                    }}},
                  [&] {
                      setup_ctx ctx;
                      run_setup_screen(*c.scr, ctx);
                  });
        EXPECT_EQ(setup_screen_height(*c.scr), c.rows + 2) << c.rows;
        EXPECT_EQ(frame.first, 3) << c.rows; // the border above line y1
        EXPECT_EQ(first.y, 4) << c.rows;
        EXPECT_EQ(question.y, 4 + c.rows + 1) << c.rows; // after one empty line
        EXPECT_EQ(frame.second, question.y + 1) << c.rows;
    }
}

TEST_F(Setup, RowTableNearTheBottomMovesUp) {
    std::pair<int, int> frame;
    bool last_row_shown = false;
    with_keys({{"\r",
                [&] {
                    frame = frame_lines(10);
                    last_row_shown = find_text(" E - Local echo  : No").y >= 0;
                }}},
              [&] {
                  setup_ctx ctx;
                  run_setup_screen(low_screen, ctx);
              });
    // The window is moved, not shortened: its bottom border is on the last line, and the lines
    // between the borders still equal the full height, so the last row remains readable.
    EXPECT_EQ(frame.second, the_screen.LINES - 1);
    EXPECT_EQ(frame.second - frame.first - 1, setup_screen_height(low_screen));
    EXPECT_TRUE(last_row_shown);
}

TEST_F(Setup, RowTableSecondColumnStandsBesideAndSurvivesEdits) {
    // Two digits, so that the one-digit 7 typed later must blank the old 5 without running on into
    // the second column.
    snprintf(P_MDIALTIME, 128, "45");
    spot m{}, q{}, s{}, question{};
    std::string m_line;
    with_keys({{"M",
                [&] {
                    m = find_text(" M - Dial time");
                    q = find_text(" Q - Auto bps");
                    s = find_text(" S - Multi-line");
                    question = find_text("Change which setting?");
                }},
               {"\001\0137\r", nullptr},
               {"Q", nullptr},
               {"\r", [&] { m_line = from(" M - Dial time", 52); }}},
              [&] {
                  setup_ctx ctx;
                  run_setup_screen(two_column_screen, ctx);
              });
    EXPECT_EQ(q.y, m.y);
    EXPECT_EQ(q.x - m.x, 30);
    // Three rows in the second column, two beside them in the first: the
    // window grows for the third.
    EXPECT_EQ(s.y, m.y + 2);
    EXPECT_EQ(question.y, s.y + 2);
    // The label takes 18 cells and a blank, so the 7 is at offset 19, and the second column starts
    // at offset 30. The blanks between show that the old digit is gone, and the text after them
    // that redrawing M left Q alone.
    EXPECT_EQ(m_line, " M - Dial time ... 7           Q - Auto bps .... Yes");
    EXPECT_STREQ(P_MDIALTIME, "7");
}

// A number typed in a setup screen is checked as a file's would be: one
// that is none of the setting's is said and the value before it stays.
TEST_F(Setup, ANumberOutOfItsRangeIsSaidAndUndone) {
    snprintf(P_MDIALTIME, 128, "45");
    std::string m_line;
    messages.clear();
    with_keys({{"M", nullptr},
               {"\001\013abc\r", nullptr},
               {"M", [&] { m_line = from(" M - Dial time", 22); }},
               {"\001\01330\r", nullptr},
               {"\r", nullptr}},
              [&] {
                  setup_ctx ctx;
                  run_setup_screen(two_column_screen, ctx);
              });
    // The 22 cells are the label, a blank and three cells of the field. The trailing blank shows
    // that the third letter of the refused "abc" was wiped when 45 was put back.
    EXPECT_EQ(m_line, " M - Dial time ... 45 ");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_STREQ(P_MDIALTIME, "30") << "a good value is taken";
}

TEST_F(Setup, LongValueStaysOnItsRow) {
    // Far longer than the room on the row. A value that wrapped would run into the row below, so
    // the test checks that P and M stand directly under O and L, and that 16 cells of the value
    // are followed by a blank.
    std::string name(100, 'c');
    snprintf(P_CONVF, 128, "%s", name.c_str());
    snprintf(P_MACROS, 128, "%s", std::string(64, 'm').c_str());
    spot o{}, p{}, l{}, m{};
    std::string shown_o;
    with_keys({{"\r",
                [&] {
                    o = find_text(" O - Character conversion");
                    p = find_text(" P - Add linefeed");
                    l = find_text(" L - Macros file");
                    m = find_text(" M - Edit Macros");
                    shown_o = after("Character conversion   : ", 17);
                }}},
              [&] { doscrkeyb(); });
    EXPECT_EQ(p.y, o.y + 1);
    EXPECT_EQ(m.y, l.y + 1);
    EXPECT_EQ(shown_o, std::string(16, 'c') + " ");
}

// ---- Input helpers ----

TEST_F(Setup, RwxgetchFoldsCaseAndEndKeys) {
    struct {
        std::string keys;
        int want;
    } cases[] = {{"a", 'A'},   {"Z", 'Z'}, {"\r", 10}, {"\n", 10},
                 {"\033", 10}, {"1", '1'}, {" ", ' '}, {"\033OP", KC_F1}};
    for (const auto &c : cases) {
        int got = -2;
        with_keys({{c.keys, nullptr}}, [&] { got = rwxgetch(); });
        EXPECT_EQ(got, c.want) << c.keys;
    }
}

TEST_F(Setup, PgetsExpandsTildeFromHome) {
    WIN *w = nullptr;
    to_file();
    w = pl_wopen(5, 5, 75, 8, BORDER_DOUBLE, 0, WHITE, BLACK, 1, 0, 1);
    to_stdout();
    struct {
        const char *home; // null: unset
        const char *typed;
        int maxl;
        const char *want;
    } cases[] = {
        {"/home/u", "~/ttyfake", 64, "/home/u/ttyfake"},
        {"/home/u", "~", 64, "/home/u"},
        {nullptr, "~/ttyfake", 64, "~/ttyfake"},
        {"/home/u", "x~/y", 64, "x~/y"},
        {"/home/u", "~user/x", 64, "~user/x"},
        // Expanded, "~/abcd" needs 13 bytes.
        {"/home/u", "~/abcd", 13, "/home/u/abcd"},
        {"/home/u", "~/abcd", 12, "~/abcd"},
    };
    for (const auto &c : cases) {
        if (c.home)
            setenv("HOME", c.home, 1);
        else
            unsetenv("HOME");
        P_PORT[0] = '\0';
        // Cleared so that the FL_CHANGED check below proves something for each case. The index
        // must be that of the entry behind P_PORT, so it has to follow when the order of the table
        // changes.
        mpars[24].flags = 0;
        std::string shown_after;
        typing(std::string(c.typed) + "\r", [&] { pgets(w, 1, 1, P_PORT, 20, c.maxl, 1); });
        EXPECT_STREQ(P_PORT, c.want) << c.typed;
        EXPECT_EQ(flags_of(P_PORT), FL_CHANGED);
        // Position 1,1 in a window opened at 5,5 is cell 6,6 of the screen. The expanded path has
        // to be shown as well as stored.
        EXPECT_EQ(row(6, 6, (int)strlen(c.want)), c.want);
    }
    setenv("HOME", dir->path.c_str(), 1);
    to_file();
    pl_wclose(w, 1);
    to_stdout();
}

// ---- Comm Parameters window ----

TEST_F(Setup, CommParametersWindowShowsAndChanges) {
    lineset l = ls("9600", "8", "N", "1");
    std::string before = screen(), current;
    // Starts as true so that the test fails if the look never ran. The look itself runs before "a"
    // is typed, which is why the current setting still reads 9600.
    bool offers_k = true;
    with_keys({{"a",
                [&] {
                    current = from("Current:", 26);
                    offers_k = find_text("K: Current").y >= 0;
                }},
               {"r", nullptr},
               {"G", nullptr},
               {"\r", nullptr}},
              [&] { get_bbp(l.ba, l.bi, l.pa, l.st, 0); });
    EXPECT_EQ(current, "Current:  9600 8N1        ");
    EXPECT_FALSE(offers_k);
    // "a" steps 9600 up to 19200 and "r" sets 7E1 without touching the speed; G leaves both as
    // they are.
    EXPECT_EQ(shown(l), "19200 7E1");
    // Closing the window must give back the cells it covered, and direct output must be on again
    // afterwards.
    EXPECT_EQ(screen(), before);
    EXPECT_EQ(the_screen.dirflush, 1);
}

TEST_F(Setup, CommParametersOffersCurrentOnlyWhenAllowed) {
    lineset l = ls("9600", "8", "N", "1");
    std::string k_line;
    with_keys({{"k", [&] { k_line = from("K:", 10); }}, {"\033", nullptr}},
              [&] { get_bbp(l.ba, l.bi, l.pa, l.st, 1); });
    EXPECT_EQ(k_line, "K: Current");
    // Escape ends the window but does not undo the choice: "Curr" from K is kept.
    EXPECT_EQ(shown(l), "Curr 8N1");
}

// ---- Saving ----

TEST_F(Setup, SaveInSetupModeWritesTheGlobalFileWithMode0644) {
    conf.dosetup = 1;
    snprintf(conf.parfile, sizeof conf.parfile, "%s", dir->file("pelconf.dfl").c_str());
    write_file(conf.parfile, "old\n");
    // A mode other than the expected one, so that 0644 afterwards must come from the save and not
    // from the old file.
    chmod(conf.parfile, 0600);
    psets(P_BAUDRATE, "9600");
    EXPECT_EQ(quiet(dodflsave), 0);
    // The file is replaced as a whole and holds just the changed setting, not the full table. The
    // name is padded to 16 characters and followed by a blank, then the value.
    EXPECT_EQ(read_file(conf.parfile),
              "# Machine-generated file - use \"pelorin -s\" to change parameters.\n"
              "pu baudrate         9600\n");
    struct stat sb;
    ASSERT_EQ(stat(conf.parfile, &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0644u);
    EXPECT_EQ(messages, std::vector<std::string>{"Configuration saved"});
}

TEST_F(Setup, SaveFromSessionWritesThePersonalFile) {
    // Switch values are three characters wide, so "No " has a trailing blank, and that blank goes
    // into the file too.
    psets(P_RTSCTS, "No ");
    EXPECT_EQ(quiet(dodflsave), 0);
    EXPECT_EQ(read_file(conf.pparfile),
              "# Machine-generated file - use setup menu in pelorin to change parameters.\n"
              "pu rtscts           No \n");
}

TEST_F(Setup, SaveIntoAMissingDirectoryFails) {
    snprintf(conf.pparfile, sizeof conf.pparfile, "%s/nodir/.pelconf.dfl", dir->path.c_str());
    // Marks the macros as waiting to be saved. The failing configuration save must stop before
    // them and leave the mark, so that a later save still writes them.
    snprintf(P_CHANGED, sizeof(mpars[0].value), "%s", "CHANGED");
    snprintf(P_MACROS, sizeof(mpars[0].value), "%s", ".macros");
    EXPECT_EQ(quiet(dodflsave), -1);
    // Nothing else is written, the macros neither.
    EXPECT_EQ(messages, std::vector<std::string>{std::string("Cannot write to ") + conf.pparfile +
                                                 ": No such file or directory"});
    EXPECT_NE(access(dir->file(".macros").c_str(), F_OK), 0);
    EXPECT_STREQ(P_CHANGED, "CHANGED");
}

// Runs `fn` in a child process as an ordinary user: the tests' own user, or
// nobody when they run as root, who may write every file whatever its mode.
// Gives the messages the child showed, or a marker when it failed.
std::vector<std::string> messages_as_ordinary_user(const std::function<void()> &fn) {
    int fds[2];
    if (pipe(fds) != 0) return {"<no pipe>"};
    // fork copies stdio's buffers; text still waiting in them could otherwise be written by both
    // processes.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) return {"<no child>"};
    if (pid == 0) {
        close(fds[0]);
        const uid_t nobody = 65534;
        if (geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(99);
        fn();
        std::string all;
        for (const auto &m : messages)
            all += m + "\n";
        // `messages` filled in the child is the child's copy, so the texts go back through the
        // pipe. _exit skips the exit handlers and the rest of the test program, which belong to
        // the parent. Status 98 means a short write and 99 that the user could not be changed.
        _exit(write(fds[1], all.data(), all.size()) == (ssize_t)all.size() ? 0 : 98);
    }
    // The parent must close its write end, or read would never see the end of the data. Reading to
    // the end before waitpid also keeps the child from blocking on a full pipe while the parent
    // waits for it.
    close(fds[1]);
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        got.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {"<child failed>"};
    std::vector<std::string> v;
    for (size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1)
        v.push_back(got.substr(at, nl - at));
    return v;
}

// The personal file is the user's, in a directory the user cannot write: the
// save cannot replace it, says so, and the old file is kept.
TEST_F(Setup, FailedSaveKeepsTheOldFileAndSaysSo) {
    std::string sub = dir->file("ro");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    snprintf(conf.pparfile, sizeof conf.pparfile, "%s/.pelconf.dfl", sub.c_str());
    write_file(conf.pparfile, "pu baudrate 1200\n");
    ASSERT_EQ(chmod(sub.c_str(), 0555), 0);
    // The way down to it must stay open to the ordinary user.
    struct stat home_mode;
    ASSERT_EQ(stat(dir->path.c_str(), &home_mode), 0);
    ASSERT_EQ(chmod(dir->path.c_str(), 0755), 0);
    if (geteuid() == 0) {
        // The file then belongs to the user id the child switches to, so it is the directory's
        // mode 0555 that stops the save and not the ownership of the file.
        ASSERT_EQ(chown(conf.pparfile, 65534, 65534), 0);
    }
    psets(P_BAUDRATE, "9600");
    std::vector<std::string> shown =
        messages_as_ordinary_user([] { EXPECT_EQ(quiet(dodflsave), -1); });
    // Both modes are put back before the checks, so that a failed check does not leave a directory
    // that cannot be cleaned up. The mask 07777 drops the file type bits from st_mode.
    chmod(sub.c_str(), 0755);
    chmod(dir->path.c_str(), home_mode.st_mode & 07777);
    EXPECT_EQ(read_file(conf.pparfile), "pu baudrate 1200\n");
    EXPECT_EQ(shown, std::vector<std::string>{std::string("Cannot write to ") + conf.pparfile +
                                              ": Permission denied"});
    // The failed save must not leave a half-written or temporary file beside the old one.
    EXPECT_EQ(dir_names(sub), std::vector<std::string>{".pelconf.dfl"});
}

// A file that could not be read at start-up is never saved over: the user
// is told, and the file is left as it is; the macros file likewise.
TEST_F(Setup, FilesThatCouldNotBeReadAreNotSavedOver) {
    write_file(conf.pparfile, "kept\n");
    keep_unsaved(conf.pparfile);
    psets(P_BAUDRATE, "9600");
    snprintf(P_CHANGED, sizeof(mpars[0].value), "%s", "CHANGED");
    EXPECT_EQ(quiet(dodflsave), -1);
    EXPECT_EQ(read_file(conf.pparfile), "kept\n");
    EXPECT_EQ(messages, std::vector<std::string>{std::string("Not saved (it could not be read): ") +
                                                 conf.pparfile});
    EXPECT_STREQ(P_CHANGED, "CHANGED");

    messages.clear();
    // Lifts the block on the personal file, so that in this second half the configuration is saved
    // and the macros file alone is refused. The result is still -1, and the mark CHANGED stays for
    // another try.
    forget_unsaved_files();
    std::string macros = dir->file(".macros");
    write_file(macros, "pu pmac1 kept\n");
    keep_unsaved(macros.c_str());
    snprintf(P_MACROS, sizeof(mpars[0].value), "%s", ".macros");
    psets(P_MAC(0), "new");
    EXPECT_EQ(quiet(dodflsave), -1);
    EXPECT_EQ(read_file(macros), "pu pmac1 kept\n");
    EXPECT_EQ((std::vector<std::string>{"Configuration saved",
                                        "Not saved (it could not be read): " + macros}),
              messages);
    EXPECT_STREQ(P_CHANGED, "CHANGED");
}

TEST_F(Setup, ChangedMacrosAreSavedOnce) {
    snprintf(P_MACROS, sizeof(mpars[0].value), "%s", ".macros");
    snprintf(P_MAC(0), sizeof(mmacs[0].value), "%s", "hello^M");
    // The value was written straight into the buffer, which does not set its flag; unmarked, the
    // macro would not be among the changed entries that are saved.
    mark_changed(P_MAC(0));
    snprintf(P_CHANGED, sizeof(mpars[0].value), "%s", "CHANGED");
    EXPECT_EQ(quiet(dodflsave), 0);
    EXPECT_EQ(read_file(dir->file(".macros")), "pu pmac1            hello^M\n");
    EXPECT_STREQ(P_CHANGED, "SAVED");
    EXPECT_EQ((std::vector<std::string>{"Configuration saved", "Macros saved"}), messages);

    messages.clear();
    // Different contents show whether the second save writes the file again. With the mark at
    // SAVED it must leave the file alone and give just one message.
    write_file(dir->file(".macros"), "untouched");
    EXPECT_EQ(quiet(dodflsave), 0);
    EXPECT_EQ(read_file(dir->file(".macros")), "untouched");
    EXPECT_EQ(messages, std::vector<std::string>{"Configuration saved"});
}

TEST_F(Setup, ChangedMacrosWithoutAFileNameFail) {
    P_MACROS[0] = '\0';
    snprintf(P_CHANGED, sizeof(mpars[0].value), "%s", "CHANGED");
    // The configuration is written all the same, as its message shows; -1 reports that the macros
    // were not.
    EXPECT_EQ(quiet(dodflsave), -1);
    EXPECT_EQ((std::vector<std::string>{"Configuration saved",
                                        "ERROR: Macros have changed but no filename is set!"}),
              messages);
    EXPECT_STREQ(P_CHANGED, "CHANGED");
}

// ---- The setup menu ----

TEST_F(Setup, MenuInSetupModeEndsWithExitFromPelorin) {
    conf.dosetup = 1;
    std::string entry6, entry9;
    int r = -1;
    // Eight times j goes from the first entry to the ninth, which exists in setup mode. The result
    // 1 tells the caller to end the program, while 0 in the next test means going back to the
    // session.
    with_keys({{"jjjjjjjj",
                [&] {
                    entry6 = from("Save setup as ", 20);
                    entry9 = from("Exit from", 20);
                }},
               {"\r", nullptr}},
              [&] { r = config(1); });
    EXPECT_EQ(r, 1);
    // The name shown is the ending of the configuration file's name: pelconf.dfl gives "dfl".
    EXPECT_EQ(entry6, "Save setup as dfl   ");
    EXPECT_EQ(entry9, "Exit from Pelorin   ");
}

// "Save setup as.." writes the configuration under the new name and leaves
// the file of the old name alone; the menu's save entry then names it and
// saves under it too.
TEST_F(Setup, MenuFromSessionHasEightEntriesAndSavesUnderANewName) {
    write_file(conf.pparfile, "pu baudrate 1200\n");
    const std::string lab = dir->file(".pelconf.lab");
    // The directory is shared by the suite, so a file of this name could be left from an earlier
    // test and hide a save that wrote nothing.
    unlink(lab.c_str());
    psets(P_BAUDRATE, "9600");
    bool has_entry9 = true;
    std::string entry6;
    int r = -1;
    // Down to "Save setup as..", give the name "lab", then "Exit".
    with_keys({{"jjjjjj", [&] { has_entry9 = find_text("Exit from").y >= 0; }},
               {"\r", nullptr},
               {"lab\r", nullptr},
               {"j", nullptr},
               {"\r", nullptr}},
              [&] { r = config(0); });
    EXPECT_EQ(r, 0);
    EXPECT_FALSE(has_entry9);
    // Both names take the new ending, although from a session just the personal file is written. A
    // later start in setup mode and one as a user would then mean the same configuration.
    EXPECT_EQ(std::string(conf.parfile), std::string(CONFDIR) + "/pelconf.lab");
    EXPECT_EQ(std::string(conf.pparfile), lab);
    EXPECT_EQ(read_file(lab),
              "# Machine-generated file - use setup menu in pelorin to change parameters.\n"
              "pu baudrate         9600\n");
    EXPECT_EQ(read_file(dir->file(".pelconf.dfl")), "pu baudrate 1200\n");
    EXPECT_EQ(messages, std::vector<std::string>{"Configuration saved"});

    // The save entry now names "lab" and writes that file.
    psets(P_BAUDRATE, "4800");
    // Five times j reaches the sixth entry. The menu starts at the top again each time it is
    // called, but the name it shows has been kept in conf since the first call.
    with_keys({{"jjjjj", [&] { entry6 = from("Save setup as ", 20); }},
               {"\r", nullptr},
               {"\033", nullptr}},
              [&] { r = config(0); });
    EXPECT_EQ(entry6, "Save setup as lab   ");
    EXPECT_EQ(r, 0);
    EXPECT_NE(read_file(lab).find("pu baudrate         4800\n"), std::string::npos);
    EXPECT_EQ(read_file(dir->file(".pelconf.dfl")), "pu baudrate 1200\n");
}

// In setup mode the global file gets the new name. A "/" in the name becomes
// "_", as in a name on the command line, which is how the file is found
// again; a save that fails keeps the old name.
TEST_F(Setup, SaveUnderANewNameInSetupModeAndAfterAFailure) {
    conf.dosetup = 1;
    // The result is not checked, since the directory may already exist.
    mkdir(CONFDIR, 0755); // the build tree's configuration directory
    TempDir etc;
    // The old global file lies outside CONFDIR, while the new one is expected inside it: the new
    // path is built from CONFDIR and not from the directory of the old name.
    snprintf(conf.parfile, sizeof conf.parfile, "%s/pelconf.dfl", etc.path.c_str());
    with_keys({{"lab/2\r", nullptr}}, [&] { donamsave(); });
    EXPECT_EQ(std::string(conf.parfile), std::string(CONFDIR) + "/pelconf.lab_2");
    EXPECT_EQ(std::string(conf.pparfile), dir->file(".pelconf.lab_2"));
    std::string global = std::string(CONFDIR) + "/pelconf.lab_2";
    EXPECT_EQ(read_file(global).substr(0, 32), "# Machine-generated file - use \"");
    // CONFDIR is not the temporary directory and outlives the test, so the file is removed by
    // hand.
    unlink(global.c_str());
    EXPECT_EQ(messages, std::vector<std::string>{"Configuration saved"});

    // A name that cannot be saved under leaves the names as they were.
    conf.dosetup = 0;
    messages.clear();
    std::string before_par = conf.parfile, before_ppar = conf.pparfile;
    // Makes the save under "bad" fail without touching permissions, so it works for root as well.
    keep_unsaved(dir->file(".pelconf.bad").c_str());
    with_keys({{"bad\r", nullptr}}, [&] { donamsave(); });
    EXPECT_EQ(std::string(conf.parfile), before_par);
    EXPECT_EQ(std::string(conf.pparfile), before_ppar);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Not saved (it could not be read): " + dir->file(".pelconf.bad"));
}

// ---- Protocols ----

TEST_F(Setup, ProtocolEditorNewSlotDeleteAndSwitches) {
    std::string newline, deleted;
    snprintf(P_FSELW, 128, "Yes");
    snprintf(P_ASKDNDIR, 128, "Yes");
    // J: a new protocol "foo" run as "bar"; flags: keep Y, D, keep N, keep Y,
    // Y; then delete C; N; M and Return.
    with_keys({{"J", nullptr},
               {"foo\r", nullptr},
               {"bar\r", nullptr},
               {"\r", nullptr},
               {"d\r", nullptr},
               {"\r", nullptr},
               {"\r", nullptr},
               {"y\r", nullptr},
               {" ", [&] { newline = from("J  foo", 75); }},
               {"C", [&] {}},
               {"N", [&] { deleted = from("C  ", 10); }},
               {"M", nullptr},
               {"\r", nullptr},
               {"\r", nullptr}},
              [&] { doproto(); });
    EXPECT_STREQ(P_PNAME(9), "YDNYYfoo");
    EXPECT_STREQ(P_PPROG(9), "bar");
    EXPECT_EQ(flags_of(P_PNAME(9)), FL_CHANGED);
    EXPECT_EQ(newline.substr(0, 18), "J  foo        bar ");
    // The flag letters under their column heads.
    EXPECT_EQ(newline.substr(46, 28), "Y    D    N       Y       Y ");
    EXPECT_STREQ(P_PNAME(2) + 5, "");
    EXPECT_NE(P_PPROG(2)[0], '\0'); // the program text stays
    EXPECT_EQ(deleted, "C    -    ");
    EXPECT_EQ(find_text("xmodem").y, find_text("F  xmodem").y); // only slot F left
    EXPECT_STREQ(P_FSELW, "No ");
    // Switching off the file selector with N takes the question for a directory with it, since
    // that one needs the selector. The test of O below checks the other direction.
    EXPECT_STREQ(P_ASKDNDIR, "No ");
    EXPECT_EQ(P_ZAUTO[0], ' ');
    EXPECT_EQ(flags_of(P_ZAUTO), FL_CHANGED);
}

TEST_F(Setup, ProtocolNewSlotStartsAsYUNY) {
    std::string letters;
    with_keys({{"J", nullptr},
               {"x\r", nullptr},
               {"\r", nullptr},
               {"\r\r\r\r\r", nullptr},
               {"\r",
                [&] {
                    // Under the heads "Name U/D FullScr IO-Red. Multi".
                    spot head = find_text("Name U/D");
                    spot slot = find_text("J  x");
                    // Offsets of the flag letters from the first one. They are the same distances
                    // that the test above sees in its 28 cells, so a change of the columns affects
                    // both.
                    for (int col : {0, 5, 10, 18, 26})
                        letters += row(head.x + 1 + col, slot.y, 1);
                }}},
              [&] { doproto(); });
    EXPECT_EQ(letters, "YUNYN");
    EXPECT_EQ(std::string(P_PNAME(9), 5), "YUNYN");
    EXPECT_STREQ(P_PPROG(9), "");
}

TEST_F(Setup, ProtocolAskForDirectoryBringsTheSelectorWindow) {
    snprintf(P_FSELW, 128, "No ");
    snprintf(P_ASKDNDIR, 128, "No ");
    typing("O\r", [&] { doproto(); });
    EXPECT_STREQ(P_FSELW, "Yes");
    EXPECT_STREQ(P_ASKDNDIR, "Yes");
}

// ---- Paths and logging ----

TEST_F(Setup, LoggingFileNameTakesEffectAtOnce) {
    // F opens the logging window inside the paths screen, so two Returns are needed at the end,
    // one for each window.
    with_keys({{"F", nullptr},
               {"A", nullptr},
               {"\001\013~/x.log\r", nullptr},
               {"B", nullptr},
               {"\r", nullptr},
               {"\r", nullptr}},
              [&] { dopath(); });
    std::string want = dir->path + "/x.log";
    EXPECT_EQ(std::string(P_LOGFNAME), want);
    // The name in use has to follow the setting at once; comparing the setting alone would miss a
    // log that still goes to the old file.
    EXPECT_EQ(std::string(logfname), want);
    EXPECT_STREQ(P_LOGCONN, "No ");
    EXPECT_EQ(flags_of(P_LOGCONN), FL_CHANGED);
}

// ---- Serial port and modem ----

TEST_F(Setup, SerialPortSpeedWithoutALine) {
    snprintf(P_BAUDRATE, 128, "115200");
    std::string line_e;
    with_keys({{"E", nullptr},
               {"b", nullptr},
               {"\r", nullptr},
               {"F", [&] { line_e = from(" E -    Bps/Par/Bits", 40); }},
               {"\r", nullptr}},
              [&] { doserial(); });
    // One step down from 115200. Accepting the window marks the parity as changed too, although it
    // is still N: the line settings are stored together.
    EXPECT_STREQ(P_BAUDRATE, "57600");
    EXPECT_EQ(line_e.substr(0, 40), " E -    Bps/Par/Bits       : 57600 8N1  ");
    EXPECT_EQ(flags_of(P_BAUDRATE), FL_CHANGED);
    EXPECT_EQ(flags_of(P_PARITY), FL_CHANGED);
    EXPECT_STREQ(P_RTSCTS, "No ");
}

TEST_F(Setup, ModemInitStartsFromItsDefault) {
    P_MINIT[0] = '\0';
    P_MDIALPRE[0] = '\0';
    std::string shown_a;
    // An empty init string is offered its default text, and Return takes it over. The dial prefix
    // opened with C gets no such default and stays empty.
    with_keys({{"A", nullptr},
               {"\r", [&] { shown_a = after("Init string ......... ", 40); }},
               {"C", nullptr},
               {"\r", nullptr},
               {"M", nullptr},
               {"\001\0131234\r", nullptr},
               {"R", nullptr},
               {"\r", nullptr}},
              [&] { domodem(); });
    EXPECT_STREQ(P_MINIT, "~^M~AT S7=45 S0=0 L1 V1 X4 &c1 E1 Q0^M");
    EXPECT_EQ(shown_a, "~^M~AT S7=45 S0=0 L1 V1 X4 &c1 E1 Q0^M  ");
    EXPECT_STREQ(P_MDIALPRE, "");
    // The field takes three digits, so the fourth of "1234" is dropped and not refused.
    EXPECT_STREQ(P_MDIALTIME, "123");
    EXPECT_STREQ(P_HASDCD, "No ");
    EXPECT_EQ(the_screen.dirflush, 1);
}

// ---- Screen and keyboard ----

TEST_F(Setup, CommandKeyDialog) {
    struct {
        std::string key;
        const char *value;
        int code;
    } cases[] = {{"\002", "^B           ", 2},
                 {"a", "^A           ", 1},
                 {" ", "Meta-8th bit ", 128},
                 {"\033", "Escape (Meta)", 27}};
    for (const auto &c : cases) {
        // Set before each case because choosing a command key must clear it, for a control key as
        // well as for Meta or Escape.
        term_toggles.alt_override = 1;
        with_keys({{"A", nullptr}, {c.key, nullptr}, {"\r", nullptr}}, [&] { doscrkeyb(); });
        EXPECT_STREQ(P_ESCAPE_KEY, c.value);
        EXPECT_EQ(escape, c.code);
        EXPECT_EQ(term_toggles.alt_override, 0);
    }
    // The last case leaves 27 here, and SetUp does not restore it.
    escape = 1;
}

TEST_F(Setup, ColoursHistoryAndSwitches) {
    // The size in use stays 2000 while each answer stores another one, and this difference brings
    // up the notice. The "x" step dismisses it after the look.
    conf.num_hist_lines = 2000;
    snprintf(P_HISTLINES, 128, "2000");
    display.mfcolor = WHITE;
    snprintf(P_MFCOLOR, 128, "WHITE");
    std::string colour_once;
    struct {
        const char *typed;
        const char *want;
    } hist[] = {{"9999", "5000"}, {"-3", "0"}, {"abc", "0"}, {"1500", "1500"}};
    // Each answer; leaving then tells that a restart is needed.
    for (const auto &h : hist) {
        bool asked = false;
        with_keys({{"K", nullptr},
                   {std::string("\001\013") + h.typed + "\r", nullptr},
                   {"\r", nullptr},
                   {"x",
                    [&] {
                        std::string s = screen();
                        // The notice, each of its lines whole on a row of the box.
                        asked = s.find("History Buffer Size") != std::string::npos &&
                                s.find("You will need to save the configuration file and") !=
                                    std::string::npos &&
                                s.find("restart pelorin for the change to take effect.") !=
                                    std::string::npos;
                    }}},
                  [&] { doscrkeyb(); });
        EXPECT_STREQ(P_HISTLINES, h.want) << h.typed;
        EXPECT_TRUE(asked) << h.typed;
    }
    // Equal to the size in use again, so the following calls end without the notice, for which
    // they have no key.
    snprintf(P_HISTLINES, 128, "2000");
    // E once: WHITE becomes BLACK; seven more times back to WHITE.
    with_keys({{"E", nullptr}, {"S", [&] {}}, {"\r", [&] { colour_once = P_MFCOLOR; }}},
              [&] { doscrkeyb(); });
    EXPECT_EQ(colour_once, "BLACK");
    EXPECT_EQ(display.mfcolor, BLACK);
    EXPECT_EQ(term_toggles.display_hex, 1);
    // There are eight colours: one press went from WHITE round to BLACK, and seven more come back
    // to WHITE.
    typing("EEEEEEE\r", [&] { doscrkeyb(); });
    EXPECT_EQ(display.mfcolor, WHITE);
    EXPECT_STREQ(P_MFCOLOR, "WHITE");
    term_toggles.display_hex = 0;
}

TEST_F(Setup, BackspaceAndStatusLineSwitches) {
    snprintf(P_BACKSPACE, 128, "DEL");
    snprintf(P_STATUSLINE, 128, "enabled");
    std::string shown_b;
    with_keys({{"B", nullptr},
               {"C", [&] { shown_b = after("Backspace key sends    : ", 4); }},
               {"\r", nullptr}},
              [&] { doscrkeyb(); });
    EXPECT_STREQ(P_BACKSPACE, "BS");
    EXPECT_EQ(shown_b, "BS  ");
    EXPECT_STREQ(P_STATUSLINE, "disabled");
    EXPECT_EQ(term_toggles.tempst, 1);
    EXPECT_EQ(flags_of(P_STATUSLINE), FL_CHANGED);
}

TEST_F(Setup, EqualTerminalColoursKeepTheUserInTheScreen) {
    conf.tfcolor = conf.tbcolor = BLACK;
    int oldf = display.mfcolor, oldb = display.mbcolor;
    // Return is refused; G moves the foreground on; then Return leaves.
    typing("\rG\r", [&] { doscrkeyb(); });
    ASSERT_GE(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Terminal foreground == background color, change!");
    EXPECT_EQ(display.mfcolor, oldf);
    EXPECT_EQ(display.mbcolor, oldb);
    EXPECT_EQ(conf.tfcolor, RED);
}

TEST_F(Setup, MacrosFileIsReadWhenNamed) {
    write_file(dir->file("m.mac"), "pu pmac2 dial^M\n");
    with_keys({{"L", nullptr}, {"\001\013~/m.mac\r", nullptr}, {"\r", nullptr}},
              [&] { doscrkeyb(); });
    EXPECT_EQ(std::string(P_MACROS), dir->path + "/m.mac");
    // Macros are numbered from 1 in the file and from 0 in the table, so pmac2 is P_MAC(1). The
    // file is loaded as soon as its name is entered, without leaving the screen first.
    EXPECT_STREQ(P_MAC(1), "dial^M");
    EXPECT_EQ(messages, std::vector<std::string>{"Reading macros"});
}

// ---- Terminal settings ----

TEST_F(Setup, TerminalSettingsEmulationAndDelays) {
    vt.type = VT100;
    snprintf(P_BACKSPACE, 128, "DEL");
    int r = 0;
    typing("A\r", [&] { r = dotermmenu(); });
    EXPECT_EQ(r, ANSI);
    // The backspace setting follows the emulation: ANSI brings BS and VT100 brings DEL, whatever
    // was chosen before.
    EXPECT_STREQ(P_BACKSPACE, "BS");
    typing("AA\r", [&] { r = dotermmenu(); });
    EXPECT_EQ(r, VT100);
    EXPECT_STREQ(P_BACKSPACE, "DEL");

    vt_opts.nl_delay = 0;
    vt_opts.ch_delay = 0;
    std::string shown_d;
    with_keys({{"D", nullptr},
               {"\001\01312x\r", nullptr},
               {"F", nullptr},
               {"\001\01312345\r", [&] {}},
               {"\r", [&] { shown_d = after("Newline tx delay (ms) : ", 4); }}},
              [&] { r = dotermmenu(); });
    // The result is a terminal type when the emulation was changed and -1 when it was not. Here
    // only delays were edited.
    EXPECT_EQ(r, -1);
    EXPECT_EQ(vt_opts.nl_delay, 12);
    // The field holds four digits, so 12345 becomes 1234. In the other field the number ends at
    // the x of "12x".
    EXPECT_EQ(vt_opts.ch_delay, 1234);
    EXPECT_EQ(shown_d, "12  ");
    vt_opts.nl_delay = vt_opts.ch_delay = 0;
}

// ---- Macros and conversion ----

TEST_F(Setup, MacroEditorMarksChanges) {
    snprintf(P_CHANGED, 128, "%s", "");
    // A key that is no macro's letter must not mark the macros as changed.
    typing("x\r", [&] { domacros(); });
    EXPECT_STREQ(P_CHANGED, "");
    std::string longmac(100, 'm'), line1;
    with_keys({{"1", nullptr},
               {"hi\r", nullptr},
               {"A", nullptr},
               {std::string("\001\013") + longmac + "\r", nullptr},
               {"\r", [&] { line1 = from(" A : ", 72); }}},
              [&] { domacros(); });
    EXPECT_STREQ(P_CHANGED, "CHANGED");
    // A run-time marker: no save writes it into the configuration file.
    EXPECT_EQ(flags_of(P_CHANGED), 0);
    // The macros are now marked as changed, and saving them without a file name would fail with
    // -1, so a name is needed for the save below to succeed.
    snprintf(P_MACROS, sizeof(mpars[0].value), "%s", ".macros");
    EXPECT_EQ(quiet(dodflsave), 0);
    EXPECT_EQ(read_file(conf.pparfile).find("changed"), std::string::npos)
        << read_file(conf.pparfile);
    EXPECT_EQ(std::string(P_MAC(9)), longmac);
    EXPECT_EQ(flags_of(P_MAC(9)), FL_CHANGED);
    // The screen shows 67 cells of the macro, which with the label of 5 make the 72 read here,
    // while the whole 100 characters are stored.
    EXPECT_EQ(line1, " A : " + std::string(67, 'm'));
    EXPECT_EQ(std::string(P_MAC(0)).substr(0, 2), "hi");
}

TEST_F(Setup, ConversionPagesAndEdits) {
    std::string first, second, fourth, blanks;
    // The first character of a page stands under the heading's first "char".
    auto first_entry = [] {
        spot head = find_text(" char    in out");
        return head.y < 0 ? std::string("<no heading>") : row(head.x, head.y + 1, 16);
    };
    // The first page starts at 32. One D leads to 96, and three more wrap round to the page that
    // starts at 0.
    with_keys({{"D", [&] { first = first_entry(); }},
               {"DDD", [&] { second = first_entry(); }},
               {"e", [&] { fourth = first_entry(); }},
               {"C", nullptr},
               {"300\r", nullptr},
               {"C", nullptr},
               {"65\r", nullptr},
               {"\001\01366\r", nullptr},
               {"\001\013\r", nullptr},
               {"\r", [&] { blanks = first_entry().substr(0, 8); }}},
              [&] { doconv(); });
    EXPECT_EQ(first, " 32 ( )  32  32 ");
    EXPECT_EQ(second, " 96 (`)  96  96 ");
    EXPECT_EQ(fourth, "  0 ( )   0   0 ");
    EXPECT_EQ(blanks, "  0 ( ) ");
    // Two refusals: 300 is out of range as the character to edit, and the emptied answer is no
    // value for the output side. The input side, answered in between with 66, keeps its change, so
    // only vt_inmap[65] differs.
    EXPECT_EQ((std::vector<std::string>{"Input character ascii value 0-255",
                                        "Input character ascii value 0-255"}),
              messages);
    EXPECT_EQ(conv.vt_inmap[65], 66);
    EXPECT_EQ(conv.vt_outmap[65], 65);
}

TEST_F(Setup, ConversionTableSaveAndLoad) {
    conv.vt_inmap[200] = 1;
    std::string name = dir->file("t.conv");
    with_keys({{"B", nullptr}, {"\001\013" + name + "\r", nullptr}, {"\r", nullptr}},
              [&] { doconv(); });
    // Two maps of 256 bytes each.
    EXPECT_EQ(read_file(name).size(), 512u);
    EXPECT_EQ(std::string(P_CONVF), name);
    EXPECT_EQ(flags_of(P_CONVF), FL_CHANGED);
    // Undone in memory, so that the 1 expected below can only have come from the file.
    conv.vt_inmap[200] = 200;
    with_keys({{"A", nullptr},
               {"\r", nullptr},
               {"A", nullptr},
               {"\001\013" + dir->file("none") + "\r", nullptr},
               {"\r", nullptr}},
              [&] { doconv(); });
    EXPECT_EQ(conv.vt_inmap[200], 1);
    EXPECT_EQ(std::string(P_CONVF), name); // put back after the failed load
    ASSERT_EQ(messages.size(), 1u);
}

// Loading a table marks `convf` only when the table was loaded and the name
// is new: a failed load, or the same name again, leaves the setting unmarked.
TEST_F(Setup, ConversionLoadMarksTheFileNameOnlyWhenItLoaded) {
    std::string name = dir->file("u.conv"), missing = dir->file("missing.conv");
    write_file(name, std::string(512, 'u'));
    snprintf(P_CONVF, sizeof(mpars[0].value), "%s", name.c_str());
    // Written straight into the buffer, the name is not marked. The checks below need that
    // starting point to tell a mark set by the dialog from one that was there before.
    ASSERT_EQ(flags_of(P_CONVF), 0);
    std::string other = dir->file("v.conv");
    write_file(other, std::string(512, 'v'));
    int after_failed = -1, after_same = -1;
    with_keys({{"A", nullptr},
               {"\001\013" + missing + "\r", nullptr},
               {"A", [&] { after_failed = flags_of(P_CONVF); }},
               {"\r", nullptr},
               {"A", [&] { after_same = flags_of(P_CONVF); }},
               {"\001\013" + other + "\r", nullptr},
               {"\r", nullptr}},
              [&] { doconv(); });
    EXPECT_EQ(after_failed, 0);
    EXPECT_EQ(after_same, 0);
    EXPECT_EQ(std::string(P_CONVF), other);
    EXPECT_EQ(flags_of(P_CONVF), FL_CHANGED);
    EXPECT_EQ(conv.vt_inmap[0], 'v');
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Cannot open conversion table " + missing);
}
