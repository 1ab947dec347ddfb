// The scroll-back viewer on a screen of 80 x 24 cells: a terminal window of
// 23 rows with a history ring of 100 lines and a permanent status line.
//
// Keys are typed into a pty that stands in for the keyboard; the screen is
// read back from the screen map while the viewer waits for its next key, and
// what the viewer sends to the line is caught by the emulator's output hook.
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "session/session.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const terminfo_src = "plhist|pelorin viewer test terminal,\n"
                                 "\tcols#80, lines#24,\n"
                                 "\tcup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[2J, el=\\E[K,\n"
                                 "\trev=\\E[7m, sgr0=\\E[m, bold=\\E[1m,\n"
                                 "\tkcuu1=\\EOA, kcud1=\\EOB, kpp=\\E[5~, knp=\\E[6~,\n";

constexpr int HIST = 100;
const char *const BROWSE =
    "HISTORY: U=Up D=Down F=PgDn B=PgUp s=Srch S=CaseLess N=Next C=Cite ESC=Exit ";

std::string pad80(const std::string &s) {
    return s + std::string(80 - s.size(), ' ');
}

std::string row(int y, int x = 0, int n = 80) {
    return map_text(x, y, n);
}

// A row is highlighted by the viewer when its inner cells are in reverse
// video.
bool inverse(int y) {
    return (scr_cell(1, y)->attr & ATTR_REVERSE) != 0 &&
           (scr_cell(the_screen.COLS - 2, y)->attr & ATTR_REVERSE) != 0;
}

int lit_rows() {
    int n = 0;
    for (int y = 0; y < 23; y++)
        n += inverse(y);
    return n;
}

bool said(const std::vector<std::string> &messages, const char *text) {
    for (const auto &m : messages)
        if (m.find(text) != std::string::npos) return true;
    return false;
}

std::string sent;
int catch_output(const char *s, int len) {
    sent.append(s, len == 0 ? strlen(s) : (size_t)len);
    return 0;
}
void no_keypad(int, int) {}

std::vector<std::string> messages; // what werror showed, one per pause
unsigned fake_pause(unsigned) {
    // The message box is centred on row 9 (one line) or rows 9-10 (two).
    messages.push_back(row(9) + row(10));
    return 0;
}

class Viewer : public ::testing::Test {
  protected:
    static PtyScreen kbd;

    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(kbd.open("plhist", terminfo_src, 24, 80, O_RDWR));
        ASSERT_GE(kbd.outfd, 0);
        TempDir *dir = kbd.dir;
        // The bell plays a sound through a program found on the path.
        mkdir(dir->file("bin").c_str(), 0755);
        write_file(dir->file("bin/aplay"), "#!/bin/sh\nexit 0\n");
        chmod(dir->file("bin/aplay").c_str(), 0755);
        std::string path = dir->file("bin") + ":" + (getenv("PATH") ? getenv("PATH") : "/bin");
        setenv("PATH", path.c_str(), 1);

        display.screen_iso = 1;
        display.useattr = 1;
        term_toggles.st_attr = 0;
        conf.sfcolor = YELLOW;
        conf.sbcolor = BLUE;
        werror_pause = fake_pause;
        ASSERT_EQ(kbd.start(), 0);
    }

    static void TearDownTestSuite() { kbd.close(); }

    static void to_file() { kbd.to_file(); }
    static void to_stdout() { kbd.to_stdout(); }

    // The terminal window, with `lines` numbered lines received (a line
    // named in `tails` has that text after its number); and the status line
    // below it.
    void open_session(int lines, int histlines = HIST, const char *extra = nullptr,
                      const std::vector<std::pair<int, std::wstring>> &tails = {}) {
        to_file();
        st = pl_wopen(0, 23, 79, 23, BORDER_NONE, 0, conf.sfcolor, conf.sbcolor, 1, 0, 1);
        pl_wputs(st, "STATUS LINE");
        term_toggles.tempst = 0;
        us = pl_wopen(0, 0, 79, 22, BORDER_NONE, 0, WHITE, BLACK, 1, histlines, 1);
        for (int i = 0; i < lines; i++) {
            char buf[64];
            snprintf(buf, sizeof buf, "line %03d", i);
            pl_wputs(us, buf);
            for (const auto &t : tails)
                if (t.first == i)
                    for (wchar_t c : t.second)
                        pl_wputc(us, c);
            pl_wputs(us, "\r\n");
        }
        if (extra != nullptr) pl_wputs(us, extra);
        to_stdout();
        vt_install(catch_output, no_keypad, us);
        vt_opts.echo = 0;
        vt.crlf = 0;
        sent.clear();
        messages.clear();
    }

    void TearDown() override {
        to_file();
        // Restoring what lay under the windows leaves a blank screen, so the
        // next terminal window does not clear old lines into its history.
        pl_wclose(us, 1);
        pl_wclose(st, 1);
        us = st = nullptr;
        to_stdout();
    }

    using step = KeyStep;

    // Runs the viewer while the steps are typed; before each step the typist
    // waits for the viewer to sit in its key read and looks at the screen.
    // Returns the number of bells rung.
    static int view(const std::vector<step> &steps) {
        off_t before = lseek(kbd.outfd, 0, SEEK_END);
        // A lone ESC is a key only once the decoder has waited in vain for
        // the rest of a sequence.
        kbd.type_while(steps, 150, scrollback, 600);
        std::string out = read_file(kbd.dir->file("screen.out")).substr((size_t)before);
        int bells = 0;
        for (char c : out)
            bells += c == '\a';
        return bells;
    }
};

PtyScreen Viewer::kbd;

// 150 lines on 23 rows: lines 0..127 scrolled off, the ring of 100 keeps
// 28..127, the screen shows 128..149 and an empty last row.
constexpr int FILLED = 150;

std::string numbered(int n) {
    char buf[16];
    snprintf(buf, sizeof buf, "line %03d", n);
    return buf;
}

} // namespace

TEST(StrStr, FindsWithAndWithoutCase) {
    struct {
        const wchar_t *hay, *needle;
        int case_matters;
        int at; // -1: not found
    } cases[] = {
        {L"hello ABC world", L"abc", 0, 6}, {L"hello ABC world", L"abc", 1, -1},
        {L"hello ABC world", L"ABC", 1, 6}, {L"\u00e9t\u00e9 Caf\u00c9", L"caf\u00e9", 0, 4},
        {L"short", L"shorter", 0, -1},      {L"aaab", L"aab", 1, 1},
    };
    std::string saved = setlocale(LC_CTYPE, nullptr);
    setlocale(LC_CTYPE, "C.UTF-8"); // capitals of letters beyond ASCII
    int i = 0;
    for (const auto &c : cases) {
        const wchar_t *p = StrStr(c.hay, c.needle, c.case_matters);
        EXPECT_EQ(p == nullptr ? -1 : (int)(p - c.hay), c.at) << "case " << i++;
    }
    setlocale(LC_CTYPE, saved.c_str());
}

TEST_F(Viewer, OpensOverTheScreenAndEscapeRestores) {
    open_session(FILLED);
    std::string screen0 = row(0), status = row(23);
    std::string top, help;
    int bells = view({{"\033", [&] {
                           top = row(0);
                           help = row(23);
                       }}});
    EXPECT_EQ(bells, 0);
    EXPECT_EQ(top, screen0); // the viewer starts on the current screen
    EXPECT_EQ(help, pad80(BROWSE));
    EXPECT_EQ(scr_cell(0, 23)->color, make_color(YELLOW, BLUE));
    EXPECT_EQ(row(0), screen0);
    EXPECT_EQ(row(23), status);
}

TEST_F(Viewer, PagingAndScrollingStopAtBothEnds) {
    open_session(FILLED);
    std::vector<std::string> tops;
    auto top = [&] { tops.push_back(row(0, 0, 8)); };
    std::string second_row;
    view({{"b", nullptr},
          {"B", top},
          {"\033[5~", top},
          {"b", top},
          {"b", top},
          {"b", top}, // at line 0 paging up does nothing
          {"f", top},
          {" ", top},
          {"\033[6~", top},
          {"F", top},
          {"f", top}, // back on the current screen; paging down stops there
          {"d", top},
          {"u", top},
          {"\033OA",
           [&] {
               top();
               second_row = row(1, 0, 8);
           }},
          {"U", top},
          {"\033", top}});
    std::vector<std::string> want;
    for (int n : {105, 82, 59, 36, 28, 28, 51, 74, 97, 120, 128, 128, 127, 126, 125})
        want.push_back(numbered(n));
    EXPECT_EQ(tops, want);
    EXPECT_EQ(second_row, numbered(128));
}

TEST_F(Viewer, SearchWithoutHistoryOrWithAnEmptyOne) {
    struct {
        int histlines, lines;
        const char *message;
    } cases[] = {{0, FILLED, "History buffer Disabled!"}, {HIST, 5, "History buffer empty!"}};
    for (const auto &c : cases) {
        open_session(c.lines, c.histlines);
        int bells = view({{"s", nullptr}, {"\033", nullptr}});
        EXPECT_EQ(bells, 1) << c.message;
        ASSERT_EQ(messages.size(), 1u) << c.message;
        EXPECT_NE(messages[0].find(c.message), std::string::npos) << messages[0];
        TearDown();
    }
    us = st = nullptr;
}

TEST_F(Viewer, ARingThatHasJustWrappedIsNotEmpty) {
    // 200 lines scrolled off a ring of 100: twice round, the write position is
    // back at 0.
    open_session(HIST * 2 + 22);
    ASSERT_EQ(us->histline, 0);
    std::string top;
    int bells =
        view({{"S", nullptr}, {"line 150\r", nullptr}, {"\033", [&] { top = row(0, 0, 8); }}});
    EXPECT_EQ(bells, 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(top, numbered(150));
}

TEST_F(Viewer, SearchRegardsCaseOnlyWithSmallS) {
    // An upper-case word in line 3 of the history; the search runs from the
    // first page of the history toward older lines.
    struct {
        const char *key;
        int found;
    } cases[] = {{"s", 0}, {"/", 0}, {"S", 1}, {"\\", 1}};
    for (const auto &c : cases) {
        // Line 3 of the history, from column 20.
        open_session(FILLED, HIST, nullptr, {{31, L"            HELLO ABCDEF"}});
        ASSERT_EQ(pl_getline(us, 3)[20].value, (uint32_t)'H');
        std::string top;
        int hl = -1;
        int bells = view(
            {{"bbbbb", nullptr}, {c.key, nullptr}, {"abcdef\r", nullptr}, {"\033", [&] {
                                                                               top = row(0, 0, 8);
                                                                               hl = inverse(0);
                                                                           }}});
        if (c.found) {
            EXPECT_EQ(bells, 0) << c.key;
            EXPECT_EQ(top, numbered(31)) << c.key;
            EXPECT_TRUE(hl) << c.key;
        } else {
            EXPECT_EQ(bells, 1) << c.key;
            EXPECT_TRUE(said(messages, "Search text not found!")) << c.key;
            EXPECT_EQ(top, numbered(28)) << c.key;
            EXPECT_FALSE(hl) << c.key;
        }
        TearDown();
    }
    us = st = nullptr;
}

// From the starting position (the current screen) a search goes toward older
// lines: through the screen, then the history from its newest line. Every
// match in view is highlighted; N moves on to the next older one and past
// the oldest wraps round, once, to the newest.
TEST_F(Viewer, SearchFromTheBottomGoesTowardOlderLines) {
    open_session(FILLED);
    std::string prompt, top1, top2, top3;
    int lit1 = 0, lit2 = 0, unlit_row = -1;
    size_t wraps_before = 0;
    int bells = view({{"s", nullptr},
                      {"line 05", [&] { prompt = row(23, 0, 32); }},
                      {"\r", nullptr},
                      {"n",
                       [&] {
                           top1 = row(0, 0, 8);
                           lit1 = lit_rows();
                       }},
                      {"nnnnnnnn", nullptr},
                      {"n",
                       [&] {
                           top2 = row(0, 0, 8);
                           lit2 = lit_rows();
                           unlit_row = inverse(10);
                           wraps_before = messages.size();
                       }},
                      {"\033", [&] { top3 = row(0, 0, 8); }}});
    EXPECT_EQ(bells, 0);
    EXPECT_EQ(prompt.substr(0, 27), "SEARCH FOR (ESC=Exit)(30): ");
    EXPECT_EQ(top1, numbered(59)); // the newest match, on top
    EXPECT_EQ(lit1, 1);
    EXPECT_EQ(top2, numbered(50)); // nine times N: the oldest
    EXPECT_EQ(lit2, 10);           // 50..59 of the 23 rows shown
    EXPECT_FALSE(unlit_row);       // line 60
    EXPECT_EQ(wraps_before, 0u);
    EXPECT_EQ(top3, numbered(59)); // round again from the newest
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Search wrapped around: continuing at the newest line"),
              std::string::npos)
        << messages[0];
}

TEST_F(Viewer, TheSearchTextOfTheLastViewerIsOfferedAgain) {
    open_session(FILLED);
    view({{"S", nullptr}, {"line 077\r", nullptr}, {"\033", nullptr}});
    std::string prompt, top;
    view({{"S", [] {}}, {"\r", [&] { prompt = row(23, 0, 40); }}, {"\033", [&] {
                                                                       top = row(0, 0, 8);
                                                                   }}});
    EXPECT_EQ(prompt, "SEARCH FOR (ESC=Exit)(30): line 077     ");
    EXPECT_EQ(top, numbered(77));
}

TEST_F(Viewer, ShortSearchTextIsNoSearch) {
    open_session(FILLED);
    int lit = 0;
    int bells = view({{"s", nullptr},
                      {"l\r", nullptr},
                      {"bbb", nullptr}, // paging shows no matches of it
                      {"\033", [&] {
                           for (int y = 0; y < 23; y++)
                               lit += inverse(y);
                       }}});
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(lit, 0);
    // N now has no previous search.
    bells = view({{"N", nullptr}, {"\033", nullptr}});
    EXPECT_EQ(bells, 1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("No previous search!"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("Please 's' or 'S' first!"), std::string::npos) << messages[0];
}

TEST_F(Viewer, AMatchOnTheScreenAndOneInTheHistoryAndNoMatch) {
    // The last screen row shows "marker" and so does line 40 of the history.
    // Line 40 of the history has it from column 30.
    open_session(FILLED, HIST, "marker", {{68, std::wstring(22, L' ') + L"marker"}});
    ASSERT_EQ(pl_getline(us, 40)[30].value, (uint32_t)'m');
    std::string top1, top2, top3, below1;
    int last_lit1 = 0, last_lit3 = 0;
    int bells = view({{"s", nullptr},
                      {"marker\r", nullptr},
                      {"n",
                       [&] {
                           top1 = row(0, 0, 8);
                           below1 = row(1, 0, 8);
                           last_lit1 = inverse(22);
                       }},
                      {"n", [&] { top2 = row(0, 0, 8); }},
                      {"\033", [&] {
                           top3 = row(0, 0, 8);
                           last_lit3 = inverse(22);
                       }}});
    // The newest match is on the current screen: the viewer stays on it,
    // with the row highlighted and nothing beyond the screen in view.
    EXPECT_EQ(bells, 0);
    EXPECT_EQ(top1, numbered(128));
    EXPECT_EQ(below1, numbered(129));
    EXPECT_TRUE(last_lit1);
    EXPECT_EQ(top2, numbered(68));  // line 40 of the ring is line 68
    EXPECT_EQ(top3, numbered(128)); // wrapped round to the screen again
    EXPECT_TRUE(last_lit3);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Search wrapped around"), std::string::npos) << messages[0];

    // A text found nowhere: the bell, "not found", and the view stays.
    messages.clear();
    std::string top4;
    bells = view({{"b", nullptr},
                  {"S", nullptr},
                  {"nowhere to be seen\r", nullptr},
                  {"\033", [&] { top4 = row(0, 0, 8); }}});
    EXPECT_EQ(bells, 1);
    EXPECT_EQ(top4, numbered(105));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("Search text not found!"), std::string::npos) << messages[0];
}

TEST_F(Viewer, CitationSendsTheChosenLinesAndCloses) {
    open_session(FILLED);
    std::string help1, help2, help3, status_after;
    int start_lit = -1, cursor_lit_before = -1;
    view({{"bbbbb", nullptr}, // line 0 (line 028) on top
          {"c", nullptr},
          {"dd", [&] { help1 = row(23); }},
          {"\r", [&] { cursor_lit_before = inverse(2); }},
          {"d",
           [&] {
               help2 = row(23);
               start_lit = inverse(2);
           }},
          {"d", nullptr},
          {"\r", [&] { help3 = row(23); }}});
    EXPECT_EQ(cursor_lit_before, 0); // before the start is marked nothing shows
    EXPECT_EQ(start_lit, 1);
    EXPECT_EQ(help1.substr(0, 45), "  CITATION: ENTER=select start line ESC=exit ");
    EXPECT_EQ(help2.substr(0, 43), "  CITATION: ENTER=select end line ESC=exit ");
    EXPECT_EQ(help3.substr(0, 43), "  CITATION: ENTER=select end line ESC=exit ");
    EXPECT_EQ(sent, "> line 030\r> line 031\r> line 032\r");
    // The viewer has closed and the status line is back.
    EXPECT_EQ(row(23, 0, 11), "STATUS LINE");
    for (int y = 0; y < 23; y++)
        EXPECT_FALSE(inverse(y)) << y;
}

// Wide characters, a character with a combining mark and line-drawing
// graphics come back from the history into the viewer as they were shown.
TEST_F(Viewer, WideCombinedAndLineDrawingCellsComeBackFromTheHistory) {
    std::string saved = setlocale(LC_CTYPE, nullptr);
    setlocale(LC_CTYPE, "C.UTF-8");
    open_session(0);
    to_file();
    pl_wputs(us, "wide ");
    pl_wputc(us, 0x65e5);
    pl_wputc(us, 0x672c);
    pl_wputs(us, " mark e");
    pl_wputc(us, 0x0301);
    pl_wputs(us, " box ");
    for (wchar_t c : {0x250c, 0x2500, 0x2510})
        pl_wputcell(us, c, CELL_LINEDRAW);
    std::vector<ELM> shown(scr_cell(0, 0), scr_cell(0, 0) + the_screen.COLS);
    for (int i = 0; i < 23; i++) // the row scrolls off the top
        pl_wputs(us, "\r\n");
    to_stdout();
    std::vector<ELM> viewed;
    view({{"u", nullptr},
          {"\033", [&] { viewed.assign(scr_cell(0, 0), scr_cell(0, 0) + the_screen.COLS); }}});
    setlocale(LC_CTYPE, saved.c_str());
    ASSERT_EQ(viewed.size(), shown.size());
    ASSERT_EQ(shown[5].flags, CELL_WIDE);
    ASSERT_EQ(shown[6].flags, CELL_CONT);
    ASSERT_GE(shown[15].value, CELL_CLUSTER);
    ASSERT_EQ(shown[21].flags, CELL_LINEDRAW);
    for (size_t x = 0; x < shown.size(); x++) {
        EXPECT_EQ(viewed[x].value, shown[x].value) << x;
        EXPECT_EQ(viewed[x].flags, shown[x].flags) << x;
        EXPECT_EQ(viewed[x].attr, shown[x].attr) << x;
        EXPECT_EQ(viewed[x].color, shown[x].color) << x;
    }
}

TEST_F(Viewer, CitationDropsTrailingBlanksAndSendsMultibyteText) {
    // An e acute after "line 028 ", the history line shown first.
    open_session(FILLED, HIST, nullptr, {{28, L" \u00e9"}});
    ASSERT_EQ(pl_getline(us, 0)[9].value, 0x00e9u);
    const char *old = setlocale(LC_CTYPE, nullptr);
    std::string saved = old ? old : "C";
    setlocale(LC_CTYPE, "C.UTF-8");
    view({{"bbbbb", nullptr}, {"c", nullptr}, {"\r", nullptr}, {"\r", nullptr}});
    setlocale(LC_CTYPE, saved.c_str());
    EXPECT_EQ(sent, "> line 028 \xc3\xa9\r");
}

TEST_F(Viewer, CitationEndAboveTheStartDoesNothingAndEscapeSteps) {
    open_session(FILLED);
    std::string help_after_esc, help_after_second_esc;
    int still_open = 0;
    view({{"bbbbb", nullptr},
          {"c", nullptr},
          {"ddd", nullptr},
          {"\r", nullptr},
          {"uu", nullptr},
          {"\r", [] {}}, // end above the start: nothing
          {"\033", [&] { still_open = row(23, 0, 12) == "  CITATION: "; }},
          {"\033", [&] { help_after_esc = row(23); }},
          {"\033", [&] { help_after_second_esc = row(23); }}});
    EXPECT_TRUE(still_open);
    EXPECT_EQ(sent, "");
    EXPECT_EQ(help_after_esc.substr(0, 45), "  CITATION: ENTER=select start line ESC=exit ");
    EXPECT_EQ(help_after_second_esc, pad80(BROWSE));
    EXPECT_EQ(row(23, 0, 11), "STATUS LINE");
}

TEST_F(Viewer, HighlightOnTheCurrentScreenIsNotLeftBehind) {
    open_session(FILLED);
    // From a page up no older line matches; the search wraps round to the
    // screen's top line: the viewer ends up on the current screen with that
    // row highlighted.
    int lit = -1;
    view({{"b", nullptr}, {"S", nullptr}, {"line 128\r", nullptr}, {"\033", [&] {
                                                                        lit = inverse(0);
                                                                    }}});
    EXPECT_EQ(lit, 1);
    EXPECT_FALSE(inverse(0));
    EXPECT_EQ(row(0, 0, 8), numbered(128));
}

TEST_F(Viewer, WithoutAPermanentStatusLineTheHelpLineTakesTheLastTerminalRow) {
    open_session(FILLED);
    term_toggles.tempst = 1; // the status line is the temporary one of a command
    std::string help, bottom, status;
    view({{"\033", [&] {
               help = row(22);
               bottom = row(21, 0, 8);
               status = row(23, 0, 11);
           }}});
    term_toggles.tempst = 0;
    EXPECT_EQ(help, pad80(BROWSE));
    EXPECT_EQ(bottom, numbered(149)); // the viewer has one row less
    EXPECT_EQ(status, "STATUS LINE");
    EXPECT_EQ(row(22), std::string(80, ' '));
}

// A terminal wider than 256 columns still gets a whole out-of-range line.
TEST(OutOfRangeLine, CoversAWideWindow) {
    WIN *saved = us;
    us = nullptr;
    WIN wide{};
    wide.xs = 300;
    wide.ys = 2;
    const ELM *cells = pl_getline(&wide, 2);
    EXPECT_EQ(cells[0].value, (uint32_t)'~');
    EXPECT_EQ(cells[299].value, (uint32_t)' ');
    us = saved;
}
