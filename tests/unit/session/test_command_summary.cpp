// The command summary on a screen of 80 x 24 cells: its layout, the line about
// the command key, and the key it hands back.
#include "screen/screen.h"
#include "session/session.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

// kcuu1 is the same ESC O A that the key test types and expects back as KC_UP. No colour
// capability is declared; the layout test checks colours in the cell map, not in the output.
const char *const terminfo_src = "plhelp|pelorin summary test terminal,\n"
                                 "\tcols#80, lines#24,\n"
                                 "\tcup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[2J, el=\\E[K,\n"
                                 "\trev=\\E[7m, sgr0=\\E[m, bold=\\E[1m,\n"
                                 "\tkcuu1=\\EOA, kcud1=\\EOB,\n";

std::string row(int y, int x = 0, int n = 80) {
    return map_text(x, y, n);
}

// One screen serves the whole suite, and the fixture resets nothing between tests: a test that
// changes a global must put it back itself.
class Summary : public ::testing::Test {
  protected:
    static PtyScreen kbd;

    static void SetUpTestSuite() {
        // A failed ASSERT inside open() only leaves open(), so the wrapper is what stops the setup
        // here.
        ASSERT_NO_FATAL_FAILURE(kbd.open("plhelp", terminfo_src, 24, 80));
        ASSERT_GE(kbd.outfd, 0);
        display.screen_iso = 1;
        // The layout test expects these three values, bold and yellow on blue, in a cell inside
        // the window.
        display.stdattr = ATTR_BOLD;
        display.mfcolor = YELLOW;
        display.mbcolor = BLUE;
        ASSERT_EQ(kbd.start(), 0);
    }

    static void TearDownTestSuite() { kbd.close(); }

    static void to_file() { kbd.to_file(); }
    static void to_stdout() { kbd.to_stdout(); }

    // Shows the summary, looks at the screen while it waits, then types keys.
    static int show(const std::string &keys, const std::function<void()> &look = nullptr) {
        int k = -1;
        // help() blocks on this thread until the typist's key arrives; the 150 ms give it time to
        // draw before `look` reads the map. The keys go out in one write, so ESC O A arrives
        // whole.
        kbd.type_while({{keys, look}}, 150, [&] { k = help(); });
        return k;
    }
};

PtyScreen Summary::kbd;

} // namespace

TEST_F(Summary, LayoutOfTheWindow) {
    // Something under the window, to see it come back.
    for (int x = 0; x < 80; x++)
        scr_cell(x, 10)->value = 'u';
    // Row 10 lies within the window's rows 2..18, so the window has to cover it and then restore
    // it.
    std::string under = row(10);
    std::vector<std::string> rows(24);
    // Start values that the checks below would reject if `look` never stored anything.
    cell_color color = COLOR_UNKNOWN;
    int attr = -1;
    // The rows are copied while the window is up, since it is closed by the time show() returns.
    show("\r", [&] {
        for (int y = 0; y < 24; y++)
            rows[y] = row(y);
        color = scr_cell(10, 8)->color;
        attr = scr_cell(10, 8)->attr;
    });
    // Inner columns 6..72, rows 2..18; the frame one cell further out.
    EXPECT_NE(rows[1][5], ' ');
    EXPECT_NE(rows[19][73], ' ');
    // Rows 0 and 20 lie just beyond the frame and must stay blank.
    EXPECT_EQ(rows[0], std::string(80, ' '));
    EXPECT_EQ(rows[20], std::string(80, ' '));
    // Inner columns 6..72 make 67 cells: 22 blanks, 23 characters of title, 22 blanks.
    EXPECT_EQ(rows[2].substr(6, 67),
              std::string(22, ' ') + "Pelorin Command Summary" + std::string(22, ' '));
    // The 38 characters are centred with the odd blank on the right: (67 - 38) / 2 gives 14, and 6
    // + 14 = 20.
    EXPECT_EQ(rows[4].substr(20, 38), "Commands can be called by CTRL-A <key>");
    EXPECT_EQ(rows[6].substr(6, 67), std::string(15, ' ') + "Main Functions" +
                                         std::string(18, ' ') + "Other Functions" +
                                         std::string(5, ' '));
    const char *const body[] = {
        " Dialing directory..D  run script (Go)....G | Clear Screen.......C",
        " Send files.........S  Receive files......R | cOnfigure Pelorin..O",
        " comm Parameters....P  Add linefeed.......A | Suspend pelorin....J",
        " Capture on/off.....L  Hangup.............H | eXit and reset.....X",
        " send break.........F  initialize Modem...M | Quit with no reset.Q",
        " Terminal settings..T  run Kermit.........K | Cursor key mode....I",
        " lineWrap on/off....W  local Echo on/off..E | Help screen........Z",
        " Paste file.........Y  Timestamp toggle...N | scroll Back........B",
        " Add Carriage Ret...U  Line control.......V",
    };
    for (int i = 0; i < 9; i++) {
        std::string want = body[i];
        // Pads each text to the inner width: the first has 66 characters and gains one blank, the
        // last has 43 and gains 24.
        want.resize(67, ' ');
        EXPECT_EQ(rows[8 + i].substr(6, 67), want) << "row " << 8 + i;
    }
    EXPECT_EQ(rows[18].substr(6, 67), std::string(13, ' ') +
                                          "Select function or press Enter for none." +
                                          std::string(14, ' '));
    EXPECT_EQ(color, make_color(YELLOW, BLUE));
    EXPECT_EQ(attr, ATTR_BOLD);
    // Closed again, with what was under it back.
    EXPECT_EQ(row(10), under);
    EXPECT_EQ(row(2), std::string(80, ' '));
}

TEST_F(Summary, HandsBackTheKeyPressed) {
    struct {
        const char *keys;
        // Letters come back in the case typed, so z and Z differ, while the three bytes of the
        // arrow key come back as a single code.
        int want;
    } cases[] = {{"\r", 13}, {"d", 'd'}, {"z", 'z'}, {"Z", 'Z'}, {"\033OA", KC_UP}};
    for (const auto &c : cases)
        EXPECT_EQ(show(c.keys), c.want) << c.want;
}

TEST_F(Summary, NamesTheMetaKeyWhenCommandsUseIt) {
    term_toggles.alt_override = 1; // -m
    std::string line;
    show("\r", [&] { line = row(4, 6, 67); });
    // The flag is global, and the layout test expects the CTRL-A wording whichever test runs
    // first.
    term_toggles.alt_override = 0;
    EXPECT_EQ(line,
              std::string(15, ' ') + "Commands can be called by Meta-<key>" + std::string(16, ' '));
}
