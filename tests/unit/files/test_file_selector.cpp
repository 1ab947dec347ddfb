// The file selection window, driven by keys on a screen of 80 x 24 cells.
//
// Keys are typed into a pty that stands in for the keyboard; the screen is
// read back from the screen map while the window waits for its next key; the
// terminal output goes to a file. Message boxes are read while they pause.
#include "base/base.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "files/files.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const terminfo_src = "pltest3|pelorin file selector test terminal,\n"
                                 "\tcols#80, lines#24,\n"
                                 "\tcup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[2J, el=\\E[K,\n"
                                 "\trev=\\E[7m, sgr0=\\E[m, bold=\\E[1m,\n"
                                 "\tkcuu1=\\EOA, kcud1=\\EOB, kcub1=\\EOD, kcuf1=\\EOC,\n"
                                 "\tknp=\\E[6~, kpp=\\E[5~,\n"
                                 "\tkhome=\\E[1~, kend=\\E[4~, kdch1=\\E[3~,\n";

const char *const DOWN = "\033OB";
const char *const UP = "\033OA";
const char *const LEFT = "\033OD";
const char *const RIGHT = "\033OC";
const char *const PGDN = "\033[6~";
const char *const PGUP = "\033[5~";
const char *const ESC = "\033";

std::string row(int x, int y, int n) {
    return map_text(x, y, n, '#');
}

std::string rstrip(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// Window geometry on 80 x 24: the frame at columns 2 and 78, rows 1 and 19;
// inside columns 3 to 77; the directory line on row 2, entries on rows 3 to
// 17, the hint on row 18; the command bar on row 21, cell k at 16 + 8k.
std::string dirline() {
    return rstrip(row(3, 2, 75));
}
std::string entry(int i) {
    return rstrip(row(3, 3 + i, 75));
}
std::vector<std::string> entries() {
    std::vector<std::string> v;
    for (int i = 0; i < 15; i++) {
        std::string e = entry(i);
        if (e.empty()) break;
        v.push_back(e);
    }
    return v;
}
int entry_attr(int i) {
    return scr_cell(4, 3 + i)->attr;
}
// The highlighted command word, or "" when none is.
std::string highlighted() {
    std::string s;
    for (int x = 2; x <= 78; x++)
        if (scr_cell(x, 21)->attr & ATTR_REVERSE) s += (char)scr_cell(x, 21)->value;
    return s;
}
// The visible row (0 up) of the one entry drawn in reverse, -1 when none is.
int reversed_row() {
    int found = -1;
    for (int i = 0; i < 15; i++)
        if (entry_attr(i) & ATTR_REVERSE) found = i;
    return found;
}

std::vector<std::string> messages;
unsigned fake_pause(unsigned) {
    if (stdwin) messages.push_back(rstrip(row(0, 9, 80)));
    return 0;
}
bool said(const std::string &text) {
    for (const auto &m : messages)
        if (m.find(text) != std::string::npos) return true;
    return false;
}

using Names = std::vector<std::string>;

class FileWindow : public ::testing::Test {
  protected:
    static PtyScreen kbd;
    static std::string start_cwd;

    static void SetUpTestSuite() {
        setenv("LINES", "24", 1);
        setenv("COLUMNS", "80", 1);
        ASSERT_NO_FATAL_FAILURE(kbd.open("pltest3", terminfo_src, 24, 80));
        ASSERT_GE(kbd.outfd, 0);
        char buf[PATH_MAX];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        start_cwd = buf;

        display.screen_iso = 1;
        display.useattr = 1;
        display.stdattr = 0;
        werror_pause = fake_pause;
        ASSERT_EQ(kbd.start(), 0);
        ASSERT_EQ(the_screen.LINES, 24);
        ASSERT_EQ(the_screen.COLS, 80);
    }

    static void TearDownTestSuite() { kbd.close(); }

    static void to_file() { kbd.to_file(); }
    static void to_stdout() { kbd.to_stdout(); }

    TempDir home;
    std::string up; // the upload directory, with a fixture of files

    void SetUp() override {
        display.useattr = 1;
        messages.clear();
        snprintf(homedir, sizeof homedir, "%s", home.path.c_str());
        up = home.file("up");
        ASSERT_EQ(mkdir(up.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((up + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((up + "/sub.c").c_str(), 0755), 0);
        write_file(up + "/a b", "1");
        write_file(up + "/c", "2");
        write_file(up + "/d.txt", "3");
        write_file(up + "/e.txt", "4");
        write_file(up + "/x.c", "5");
        write_file(up + "/sub/inner", "6");
        snprintf(P_UPDIR, sizeof(mpars[0].value), "%s", "up");
        snprintf(P_DOWNDIR, sizeof(mpars[0].value), "%s", up.c_str());
        init_dir('u');
        init_dir('d');
    }
    void TearDown() override { ASSERT_EQ(chdir(start_cwd.c_str()), 0); }

    using step = KeyStep;
    // Runs the selector while a typist enters the steps; before each step
    // the typist waits for the window to sit in its key read and looks.
    static std::optional<std::string> run(int howmany, int downloading,
                                          const std::vector<step> &steps) {
        char *r = nullptr;
        kbd.type_while(steps, 120, [&] { r = filedir(howmany, downloading, downloading ? P_DOWNDIR : P_UPDIR); });
        if (r == nullptr) return std::nullopt;
        return std::string(r);
    }
    static std::vector<step> keys(std::initializer_list<const char *> ks) {
        std::vector<step> v;
        for (const char *k : ks)
            v.push_back({k, nullptr});
        return v;
    }
    static std::string cwd() {
        char buf[PATH_MAX];
        return getcwd(buf, sizeof buf) ? buf : "";
    }
};

PtyScreen FileWindow::kbd;
std::string FileWindow::start_cwd;

} // namespace

TEST_F(FileWindow, LayoutAndEscape) {
    std::string before = row(0, 10, 80);
    std::string top, title_row, hint, bar, hi, dl;
    Names shown;
    auto r = run(-1, 0, {{ESC, [&] {
                              top = row(2, 1, 77);
                              dl = dirline();
                              shown = entries();
                              hint = row(3, 18, 75);
                              bar = row(2, 21, 77);
                              hi = highlighted();
                          }}});
    EXPECT_EQ(r, std::nullopt);
    EXPECT_NE(top.find("[Select one or more files for upload]"), std::string::npos) << top;
    EXPECT_EQ(dl, "Directory: " + up);
    EXPECT_EQ(shown,
              (Names{" [..]", " [sub]", " [sub.c]", " a b", " c", " d.txt", " e.txt", " x.c"}));
    EXPECT_EQ(hint, std::string(14, ' ') + "( Escape to exit, Space to tag )" +
                        std::string(75 - 14 - 32, ' '));
    EXPECT_EQ(rstrip(bar),
              std::string(14, ' ') + " [Goto]  [Prev]  [Show]   [Tag]  [Untag] [Okay]");
    EXPECT_EQ(hi, "[Okay]");
    EXPECT_EQ(cwd(), up);
    EXPECT_EQ(row(0, 10, 80), before); // both windows gone
}

TEST_F(FileWindow, Titles) {
    struct {
        int howmany, downloading;
        const char *title;
    } cases[] = {
        {1, 0, "[Select a file for upload]"},
        {0, 0, "[Select a directory for upload]"},
        {1, 1, "[Select a file for download]"},
        {-1, 1, "[Select one or more files for download]"},
        {0, 1, "[Select a directory for download]"},
    };
    for (const auto &c : cases) {
        std::string top;
        run(c.howmany, c.downloading, {{ESC, [&] { top = row(2, 1, 77); }}});
        EXPECT_NE(top.find(c.title), std::string::npos) << top;
    }
}

// Each name reaches a program as one argument when the result is put in a
// command line run without a shell.
TEST_F(FileWindow, TaggedNamesAreQuotedForTheCommandLine) {
    int attr_ab = -1;
    auto r = run(-1, 0,
                 {{DOWN, nullptr},
                  {DOWN, nullptr},
                  {DOWN, nullptr},
                  {" ", nullptr},
                  {" ", nullptr},
                  {"\r", [&] { attr_ab = entry_attr(3); }}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "'a b' c");
    EXPECT_EQ(attr_ab, ATTR_REVERSE);
    EXPECT_STREQ(filedir_file(0), "a b");
    EXPECT_STREQ(filedir_file(1), "c");
    EXPECT_EQ(filedir_file(2), nullptr);
    EXPECT_EQ(cwd(), up);

    std::string out = home.file("args");
    write_file(out, "");
    std::string cmd = "printf <%s> " + *r;
    ASSERT_EQ(fastsystem(cmd.c_str(), nullptr, out.c_str(), nullptr), 0);
    EXPECT_EQ(read_file(out), "<a b><c>");
}

TEST_F(FileWindow, OddNamesArriveWholeOrAreRefused) {
    std::string odd = home.file("odd");
    ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
    const char *names[] = {"-rf", "it's", "q\"x y", "tab\tname"};
    for (const char *n : names)
        write_file(odd + "/" + n, "");
    snprintf(P_UPDIR, sizeof(mpars[0].value), "%s", odd.c_str());
    // "..", then the four files in byte order: "-rf", "it's", "q\"x y", "tab\tname".
    auto r = run(-1, 0, keys({DOWN, " ", " ", " ", " ", "\r"}));
    ASSERT_TRUE(r.has_value());
    std::string out = home.file("args");
    write_file(out, "");
    std::string cmd = "printf <%s> " + *r;
    ASSERT_EQ(fastsystem(cmd.c_str(), nullptr, out.c_str(), nullptr), 0);
    EXPECT_EQ(read_file(out), "<./-rf><it's><q\"x y><tab\tname>");

    // A backslash is doubled inside quotes; the unquoted name is exact.
    write_file(odd + "/back\\slash", "");
    init_dir('u');
    r = run(-1, 0, keys({DOWN, DOWN, " ", "\r"}));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "'back\\\\slash'");
    EXPECT_STREQ(filedir_file(0), "back\\slash");
}

TEST_F(FileWindow, ControlCharactersInNamesAreNotSentToTheTerminal) {
    write_file(up + "/z\033[2J\007", "");
    Names shown;
    run(-1, 0, {{ESC, [&] { shown = entries(); }}});
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), " z?[2J?");
}

TEST_F(FileWindow, DoubleSpaceEntersADirectoryAndDotDotGoesUp) {
    std::string dl_sub, dl_up, cwd_sub;
    Names in_sub;
    auto r = run(-1, 0,
                 {{DOWN, nullptr},
                  {" ", nullptr},
                  {" ", nullptr},
                  {" ",
                   [&] {
                       dl_sub = dirline();
                       in_sub = entries();
                       cwd_sub = cwd();
                   }},
                  {" ", nullptr},
                  {ESC, [&] { dl_up = dirline(); }}});
    EXPECT_EQ(r, std::nullopt);
    EXPECT_EQ(dl_sub, "Directory: " + up + "/sub");
    EXPECT_EQ(in_sub, (Names{" [..]", " inner"}));
    EXPECT_EQ(cwd_sub, up + "/sub");
    EXPECT_EQ(rstrip(dl_up), "Directory: " + up);
}

TEST_F(FileWindow, SpacesWithAnotherKeyBetweenDoNotEnter) {
    std::string dl;
    run(-1, 0, {{DOWN, nullptr}, {" ", nullptr}, {"x", nullptr}, {" ", nullptr}, {ESC, [&] {
                                                                                      dl =
                                                                                          dirline();
                                                                                  }}});
    EXPECT_EQ(dl, "Directory: " + up);
}

TEST_F(FileWindow, OneFileModeRefusesASecondTag) {
    auto r = run(1, 0, keys({DOWN, DOWN, DOWN, " ", " ", "\r"}));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "'a b'");
    EXPECT_STREQ(filedir_file(0), "a b");
    EXPECT_TRUE(said("Can select only one!"));
    // [Tag] is refused too.
    messages.clear();
    r = run(1, 0, keys({"T", ESC}));
    EXPECT_TRUE(said("Can select only one!"));
}

TEST_F(FileWindow, DirectoryModeReturnsTheDirectoryWithoutAsking) {
    auto r = run(0, 1, keys({DOWN, " ", " ", " ", "\r"}));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, up + "/sub");
    EXPECT_EQ(cwd(), up + "/sub");
    EXPECT_TRUE(messages.empty());
}

TEST_F(FileWindow, TagPatternTwiceThenUntagBySpaceAsksForAName) {
    std::string asked;
    int attr_d = -1;
    // Tag "*.txt": d.txt and e.txt; again: nothing new. Untag both with
    // Space (they are entries 5 and 6), then Okay asks for a name.
    auto r = run(-1, 0,
                 {{"T", nullptr},
                  {"*.txt\r", nullptr},
                  {"T", [&] { attr_d = entry_attr(5); }},
                  {"\r", nullptr},
                  {DOWN, nullptr},
                  {DOWN, nullptr},
                  {DOWN, nullptr},
                  {DOWN, nullptr},
                  {DOWN, nullptr},
                  {" ", nullptr},
                  {" ", nullptr},
                  {"O", nullptr},
                  {"c\r", [&] { asked = rstrip(row(20, 11, 41)); }}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(attr_d, ATTR_REVERSE);
    EXPECT_TRUE(said("No file(s) tagged"));
    EXPECT_EQ(asked, "No file selected - enter filename:");
    EXPECT_EQ(*r, "c");
}

TEST_F(FileWindow, UntagPatternWithNothingTagged) {
    run(-1, 0, keys({"U", "*\r", ESC}));
    EXPECT_TRUE(said("No file(s) untagged"));
}

TEST_F(FileWindow, TypedNames) {
    // Upload: the name must exist; the question repeats until it does.
    auto r = run(-1, 0, keys({"\r", "nothere\r", "c\r"}));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "c");
    EXPECT_TRUE(said("no such file!"));

    // An empty answer goes back to the window.
    r = run(-1, 0, keys({"\r", "\b\r", ESC}));
    EXPECT_EQ(r, std::nullopt);

    // Download: a new name is taken; an existing one asks first; No asks
    // the name again, Yes takes it.
    r = run(-1, 1, keys({"\r", "fresh name\r"}));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, "'fresh name'");
    EXPECT_STREQ(filedir_file(0), "fresh name");

    std::string question;
    r = run(-1, 1,
            {{"\r", nullptr},
             {"c\r", nullptr},
             {RIGHT, [&] { question = row(0, 8, 80); }},
             {"\r", nullptr},
             {"\r", nullptr},
             {"\r", nullptr}});
    ASSERT_TRUE(r.has_value());
    EXPECT_NE(question.find("File: \"c\" exists! Overwrite?"), std::string::npos) << question;
    EXPECT_EQ(*r, "c");
}

TEST_F(FileWindow, ShowFiltersOnceThenEverythingAgain) {
    Names filtered, later;
    run(-1, 0,
        {{"S", nullptr},
         {"*.c\r", [&] {}},
         {DOWN, [&] { filtered = entries(); }},
         {" ", nullptr},
         {" ", nullptr}, // into sub.c
         {" ", nullptr},
         {" ", nullptr}, // and back up
         {ESC, [&] { later = entries(); }}});
    EXPECT_EQ(filtered, (Names{" [..]", " [sub.c]", " x.c"}));
    EXPECT_EQ(later,
              (Names{" [..]", " [sub]", " [sub.c]", " a b", " c", " d.txt", " e.txt", " x.c"}));
}

TEST_F(FileWindow, GotoIsRelativeToHomeAndPrevToggles) {
    ASSERT_EQ(mkdir(home.file("tmp").c_str(), 0755), 0);
    std::string dl_goto, dl_prev, dl_prev2, dl_home;
    run(-1, 0,
        {{"G", nullptr},
         {"tmp\r", nullptr},
         {"P", [&] { dl_goto = dirline(); }},
         {"P", [&] { dl_prev = dirline(); }},
         {"[", [&] { dl_prev2 = dirline(); }},
         {"\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\b\r", nullptr},
         {ESC, [&] { dl_home = dirline(); }}});
    EXPECT_EQ(dl_goto, "Directory: " + home.file("tmp"));
    EXPECT_EQ(rstrip(dl_prev), "Directory: " + up);
    EXPECT_EQ(rstrip(dl_prev2), "Directory: " + home.file("tmp"));
    EXPECT_EQ(rstrip(dl_home), "Directory: " + home.path);
}

TEST_F(FileWindow, AFailedChangeKeepsTheDirectoryShown) {
    std::string dl;
    run(-1, 0, {{"G", nullptr}, {"/no/such/dir\r", nullptr}, {ESC, [&] { dl = dirline(); }}});
    EXPECT_TRUE(said("Could not change to directory /no/such/dir (No such file or directory)"))
        << (messages.empty() ? "" : messages[0]);
    EXPECT_EQ(rstrip(dl), "Directory: " + up);
    EXPECT_EQ(cwd(), up);
}

TEST_F(FileWindow, BackingUpAtTheRoot) {
    std::string dl;
    run(-1, 0,
        {{"G", nullptr}, {"/\r", nullptr}, {" ", nullptr}, {" ", nullptr}, {ESC, [&] {
                                                                                dl = dirline();
                                                                            }}});
    EXPECT_TRUE(said("Can't back up!"));
    EXPECT_EQ(rstrip(dl), "Directory: /");
}

TEST_F(FileWindow, ReopensWhereItWasLeftUntilInitDir) {
    std::string dl1, dl2, dl3;
    run(-1, 0, keys({DOWN, " ", " ", ESC}));
    run(-1, 0, {{ESC, [&] { dl1 = dirline(); }}});
    run(-1, 1, {{ESC, [&] { dl2 = dirline(); }}}); // the other direction has its own
    init_dir('u');
    run(-1, 0, {{ESC, [&] { dl3 = dirline(); }}});
    EXPECT_EQ(rstrip(dl1), "Directory: " + up + "/sub");
    EXPECT_EQ(rstrip(dl2), "Directory: " + up);
    EXPECT_EQ(rstrip(dl3), "Directory: " + up);
}

TEST_F(FileWindow, LongDirectoryIsShownWithLeadingDots) {
    std::string deep = home.path;
    while (deep.size() < 120) {
        deep += "/abcdefghijklmnop";
        ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    }
    snprintf(P_UPDIR, sizeof(mpars[0].value), "%s", deep.c_str());
    std::string dl;
    run(-1, 0, {{ESC, [&] { dl = dirline(); }}});
    // The field is as wide as this, the longest name shown so far; with F
    // the length of the format text, the name loses its first L + F - 73
    // characters.
    int f = (int)strlen("Directory: %-s") + (int)std::to_string(deep.size()).size();
    EXPECT_EQ(dl, "Directory: ..." + deep.substr(deep.size() + f - 73));
}

TEST_F(FileWindow, CursorKeysPagingAndScrolling) {
    std::string many = home.file("many");
    ASSERT_EQ(mkdir(many.c_str(), 0755), 0);
    for (int i = 0; i < 40; i++) {
        char n[16];
        snprintf(n, sizeof n, "f%02d", i);
        write_file(many + "/" + n, "");
    }
    snprintf(P_UPDIR, sizeof(mpars[0].value), "%s", many.c_str());
    // 41 entries ("..", f00 ... f39), 15 visible rows, ys = 17. After the
    // keys a Space tags the current entry (nothing on ".."), which shows
    // where the cursor was.
    struct {
        std::vector<const char *> keys;
        const char *first_row;
        int cursor_row;
    } cases[] = {
        {{}, " [..]", -1},
        {{"k"}, " [..]", -1},
        {{"j", "j"}, " [..]", 2},
        {{PGDN}, " f14", 0},
        {{PGDN, PGDN, PGDN}, " f25", 14}, // the end is visible: to the last entry
        {{PGDN, PGUP}, " [..]", -1},
        {{"\006", "\002"}, " [..]", -1},
        {{PGDN, UP}, " f13", 0}, // one row back scrolls by one
    };
    for (const auto &c : cases) {
        init_dir('u');
        std::string top;
        int cy = -2;
        std::vector<step> steps;
        for (const char *k : c.keys)
            steps.push_back({k, nullptr});
        steps.push_back({" ", [&] { top = entry(0); }});
        steps.push_back({ESC, [&] { cy = reversed_row(); }});
        run(-1, 0, steps);
        EXPECT_EQ(top, c.first_row) << "after " << c.keys.size() << " keys";
        EXPECT_EQ(cy, c.cursor_row) << "after " << c.keys.size() << " keys";
    }
    // 15 downs from the top scroll the list one row.
    init_dir('u');
    std::vector<step> steps;
    for (int i = 0; i < 15; i++)
        steps.push_back({"j", nullptr});
    std::string top;
    steps.push_back({ESC, [&] { top = entry(0); }});
    run(-1, 0, steps);
    EXPECT_EQ(top, " f00");
}

TEST_F(FileWindow, CommandBarMovesAndWraps) {
    std::string h1, h2, h3;
    run(-1, 0,
        {{"l", nullptr},
         {LEFT, [&] { h1 = highlighted(); }},
         {"h", [&] { h2 = highlighted(); }},
         {ESC, [&] { h3 = highlighted(); }}});
    EXPECT_EQ(h1, "[Goto]"); // Okay wraps to Goto
    EXPECT_EQ(h2, "[Okay]");
    EXPECT_EQ(h3, "[Untag]");
}

TEST_F(FileWindow, WithoutAttributesAMarkShowsTheCommand) {
    display.useattr = 0;
    std::string bar1, bar2;
    run(-1, 0, {{"h", [&] { bar1 = row(16, 21, 48); }}, {ESC, [&] { bar2 = row(16, 21, 48); }}});
    EXPECT_EQ(bar1, " [Goto]  [Prev]  [Show]   [Tag]  [Untag]>[Okay] ");
    EXPECT_EQ(bar2, " [Goto]  [Prev]  [Show]   [Tag] >[Untag] [Okay] ");
}
