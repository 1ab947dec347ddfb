// The modes a full-screen program on the host switches: the alternate
// screen. Bytes are fed to vt_out on an 80 x 24 terminal window and the
// screen map and the history are read back.
#include "screen/screen.h"
#include "emulator/emulator.h"

#include <gtest/gtest.h>

#include "../fuzz/vt_harness.h"
#include "screenutil.h"

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

using namespace vt_harness;

namespace {

std::string sent; // what reached the host

int host(const char *s, int len) {
    sent.append(s, len ? (size_t)len : strlen(s));
    return 0;
}

class ScreenEnv : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_NE(start_emulator_screen(80, 24), nullptr); }
};
[[maybe_unused]] auto *const env = ::testing::AddGlobalTestEnvironment(new ScreenEnv);

const std::string CSI = "\033[";

// Every cell of a window, and its cursor.
struct Shot {
    std::vector<ELM> cells;
    int curx = 0, cury = 0;
};

bool same(const ELM &a, const ELM &b) {
    return a.value == b.value && a.attr == b.attr && a.color == b.color && a.flags == b.flags;
}

class Modes : public ::testing::Test {
  protected:
    WIN *w = nullptr;

    void SetUp() override {
        ASSERT_NE(the_screen.gmap, nullptr);
        open(0, 0, 79, 22);
        sent.clear();
    }
    void TearDown() override {
        ScreenOut out;
        pl_wclose(w, 1);
        vt_install(nullptr, nullptr, nullptr);
    }

    // A window with an empty history on a blank screen.
    void open(int x1, int y1, int x2, int y2) {
        ScreenOut out;
        pl_winclr(stdwin);
        w = pl_wopen(x1, y1, x2, y2, BORDER_NONE, 0, WHITE, BLACK, 1, 50, 1);
        ASSERT_NE(w, nullptr);
        w->autocr = 0;
        vt_install(host, nullptr, w);
        vt_set_host_text(1, 0);
        vt_init(VT100, WHITE, BLACK, 1, 0, 0);
    }
    // The window at another size, as the session makes it when the screen
    // size changes: its content taken and given to the new window.
    void resize(int x2, int y2) {
        WINCONTENT *c = pl_wtake(w);
        ASSERT_NE(c, nullptr);
        ScreenOut out;
        w = pl_wopen(0, 0, x2, y2, BORDER_NONE, 0, WHITE, BLACK, 1, 50, 0);
        ASSERT_NE(w, nullptr);
        w->autocr = 0;
        pl_wgive(w, c);
        vt_pinit(w, -1, -1);
    }
    void in(const std::string &s) { feed(s.data(), s.size()); }

    Shot shot() const {
        Shot s;
        for (int y = 0; y < w->ys; y++)
            for (int x = 0; x < w->xs; x++)
                s.cells.push_back(*scr_cell(w->x1 + x, w->y1 + y));
        s.curx = w->curx;
        s.cury = w->cury;
        return s;
    }
    std::pair<int, int> pos() const { return {w->curx, w->cury}; }
    std::string row(int y, int n = 20) const {
        std::string s;
        for (int x = 0; x < n && x < w->xs; x++)
            s += (char)scr_cell(w->x1 + x, w->y1 + y)->value;
        return s;
    }
    std::vector<std::string> history() const {
        std::vector<std::string> lines;
        std::vector<ELM> cells((size_t)w->xs);
        int n = w->histline; // the ring does not fill in these tests
        for (int i = 0; i < n; i++) {
            pl_whistline(w, i, cells.data());
            std::string s;
            for (int x = 0; x < 12; x++)
                s += (char)cells[(size_t)x].value;
            lines.push_back(s);
        }
        return lines;
    }
    // Cells that differ between two shots, as "x,y" texts.
    static std::vector<std::string> differences(const Shot &a, const Shot &b, int xs) {
        std::vector<std::string> d;
        for (size_t i = 0; i < a.cells.size() && i < b.cells.size(); i++)
            if (!same(a.cells[i], b.cells[i]))
                d.push_back(std::to_string(i % (size_t)xs) + "," + std::to_string(i / (size_t)xs));
        if (a.cells.size() != b.cells.size()) d.push_back("sizes");
        return d;
    }

    // A shell's screen: lines of text, some coloured and underlined, a wide
    // character, the cursor after a prompt.
    void main_screen() {
        for (int i = 0; i < 30; i++)
            in("line " + std::to_string(i) + "\r\n");
        in(CSI + "1;31;44mred on blue" + CSI + "m \xe6\x97\xa5 " + CSI + "4mul" + CSI + "m\r\n");
        in("$ ");
    }
    // A full-screen program's screen: cleared, written all over, scrolled.
    void program_draws() {
        in(CSI + "H" + CSI + "2J");
        for (int i = 0; i < 40; i++)
            in("program " + std::to_string(i) + "\r\n");
        in(CSI + "7m" + CSI + "5;5Hbar" + CSI + "m");
        in(CSI + "2J");
        in(CSI + "3;1Hlast screen");
    }
};

// ---- The alternate screen ----

// Each of the three modes: the program's screen starts blank, nothing it
// scrolls or clears reaches the history, and leaving it shows the window's
// own cells again exactly; 1049 also puts the cursor back, the others leave
// it where the program had it.
TEST_F(Modes, AlternateScreenKeepsTheMainScreenAndTheHistory) {
    struct Case {
        int mode;
        bool cursor_back;
    } cases[] = {{47, false}, {1047, false}, {1049, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE("mode " + std::to_string(k.mode));
        {
            ScreenOut out;
            pl_wclose(w, 1);
        }
        open(0, 0, 79, 22);
        main_screen();
        const Shot before = shot();
        const std::vector<std::string> hist = history();
        ASSERT_EQ(hist.size(), 9u) << "the shell's own lines scrolled off";
        ASSERT_EQ(hist[0], "line 0      ");

        in(CSI + "?" + std::to_string(k.mode) + "h");
        EXPECT_TRUE(pl_walternate_shown(w));
        EXPECT_EQ(row(0), std::string(20, ' ')) << "the program's screen starts blank";
        EXPECT_EQ(row(22), std::string(20, ' '));
        EXPECT_EQ(w->curx, before.curx) << "the cursor stays where it was";
        EXPECT_EQ(w->cury, before.cury);
        program_draws();
        EXPECT_EQ(row(2, 11), "last screen");
        EXPECT_EQ(history(), hist) << "the program's lines are not the session's text";

        in(CSI + "?" + std::to_string(k.mode) + "l");
        EXPECT_FALSE(pl_walternate_shown(w));
        Shot after = shot();
        EXPECT_EQ(differences(before, after, w->xs), std::vector<std::string>{});
        if (k.cursor_back) {
            EXPECT_EQ(after.curx, before.curx);
            EXPECT_EQ(after.cury, before.cury);
        } else {
            EXPECT_EQ(after.curx, 11);
            EXPECT_EQ(after.cury, 2);
        }
        EXPECT_EQ(history(), hist);

        // Lines scrolled off afterwards go to the history again.
        in(CSI + "23;1H\r\nafter\r\n");
        EXPECT_EQ(history().size(), hist.size() + 2);
    }
}

// Asking twice keeps the first main screen; leaving when the program's
// screen is not shown changes nothing; a reset brings the main screen back.
TEST_F(Modes, AlternateScreenSwitchedTwiceOrResetKeepsTheMainScreen) {
    main_screen();
    const Shot before = shot();
    in(CSI + "?1049h" + "first" + CSI + "?1049h" + CSI + "?47h" + "second");
    in(CSI + "?1049l");
    EXPECT_EQ(differences(before, shot(), w->xs), std::vector<std::string>{});
    EXPECT_EQ(w->curx, before.curx);
    in(CSI + "?1049l" + CSI + "?47l" + CSI + "?1047l");
    EXPECT_EQ(differences(before, shot(), w->xs), std::vector<std::string>{});

    in(CSI + "?1049h" + CSI + "Hprogram");
    in("\033c");
    EXPECT_FALSE(pl_walternate_shown(w));
    EXPECT_EQ(differences(before, shot(), w->xs), std::vector<std::string>{});
}

// A program that goes back to the main screen at its start and leaves
// ?1049 again at its end (dialog does) gets the cursor back where it was
// when it started; before any ?1049 the cursor stays where it is.
TEST_F(Modes, LeavingTheAlternateScreenTwiceStillRestoresTheCursor) {
    in(CSI + "5;7H" + CSI + "?1049l");
    EXPECT_EQ(pos(), (std::pair<int, int>{6, 4})) << "nothing was saved";
    in(CSI + "2;3H" + CSI + "?1049h" + CSI + "?1049l");
    in(CSI + "H" + CSI + "J" + "the program's drawing" + CSI + "24;1H" + CSI + "?1049l");
    EXPECT_FALSE(pl_walternate_shown(w));
    EXPECT_EQ(pos(), (std::pair<int, int>{2, 1}));
    EXPECT_EQ(row(0, 9), "the progr");
}

// A change of size while the program's screen is shown: its screen is cut
// or padded and keeps nothing it loses; the main screen and the history
// come back as if the size had changed with the main screen shown.
TEST_F(Modes, ResizeWhileTheAlternateScreenIsShownKeepsBothRight) {
    struct Case {
        const char *what;
        int x2, y2;
    } cases[] = {{"smaller", 59, 14}, {"larger", 79, 22}, {"narrower, taller", 39, 22}};
    // The reference: the same main screen resized while shown.
    std::vector<Shot> want;
    std::vector<std::vector<std::string>> want_hist;
    main_screen();
    for (const Case &k : cases) {
        resize(k.x2, k.y2);
        want.push_back(shot());
        want_hist.push_back(history());
    }
    {
        ScreenOut out;
        pl_wclose(w, 1);
    }
    open(0, 0, 79, 22);
    main_screen();
    const Shot saved = shot();
    in(CSI + "?1049h");
    program_draws();
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case &k = cases[i];
        SCOPED_TRACE(k.what);
        resize(k.x2, k.y2);
        ASSERT_TRUE(pl_walternate_shown(w));
        EXPECT_EQ(row(2, 11), "last screen") << "the program's screen keeps its top rows";
        EXPECT_EQ(history(), want_hist[i]) << "nothing of the program's screen goes to history";
        in(CSI + "HX");
        EXPECT_EQ(row(0, 1), "X");
    }
    // Back to where it started: the main screen as the last resize left it.
    in(CSI + "?1049l");
    EXPECT_EQ(differences(want.back(), shot(), w->xs), std::vector<std::string>{});
    EXPECT_EQ(history(), want_hist.back());
    EXPECT_EQ(w->curx, saved.curx);
    EXPECT_EQ(w->cury, want.back().cury);
}

// ---- Modes passed on to the user's terminal ----

// What the host asks for, and what a reset clears.
TEST_F(Modes, HostModesForPasteAndMouse) {
    struct Case {
        const char *seq;
        int paste, mouse, sgr;
    } cases[] = {
        {"?2004h", 1, 0, 0},
        {"?1000h", 0, 1000, 0},
        {"?1002h"
         "\033[?1006h",
         0, 1002, 1},
        {"?1003;1006;2004h", 1, 1003, 1},
        {"?1003h"
         "\033[?1000l",
         0, 1003, 0}, // another mode switched off leaves this one
        {"?1002h"
         "\033[?1002l",
         0, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.seq);
        vt_init(VT100, WHITE, BLACK, 1, 0, 0);
        in(CSI + k.seq);
        EXPECT_EQ(vt.paste, k.paste);
        EXPECT_EQ(vt.mouse, k.mouse);
        EXPECT_EQ(vt.mouse_sgr, k.sgr);
    }
    in("\033c");
    EXPECT_EQ(vt.paste + vt.mouse + vt.mouse_sgr, 0) << "a reset switches them off";
}

// Mouse events reach the host in its form, counted from the terminal
// window, and only those it asked for.
TEST_F(Modes, MouseEventsInTheHostsForm) {
    {
        ScreenOut out;
        pl_wclose(w, 1);
    }
    open(0, 1, 79, 22); // a window below a line of something else
    struct Case {
        const char *what;
        const char *modes;
        int button, x, y, release;
        std::string want;
    } cases[] = {
        {"not asked", "", 0, 5, 5, 0, ""},
        {"SGR press", "?1000;1006h", 0, 4, 6, 0, "\033[<0;5;6M"},
        {"SGR release", "?1000;1006h", 2, 4, 6, 1, "\033[<2;5;6m"},
        {"X10 press", "?1000h", 1, 9, 3, 0, std::string("\033[M") + (char)33 + (char)42 + (char)35},
        {"X10 release says no button", "?1000h", 2, 0, 1, 1,
         std::string("\033[M") + (char)35 + (char)33 + (char)33},
        {"X10 beyond column 223", "?1000h", 0, 230, 3, 0, ""},
        {"above the window", "?1000;1006h", 0, 4, 0, 0, ""},
        {"wheel", "?1000;1006h", 65, 0, 1, 0, "\033[<65;1;1M"},
        {"motion in 1000", "?1000;1006h", 32, 3, 3, 0, ""},
        {"drag in 1002", "?1002;1006h", 32, 3, 3, 0, "\033[<32;4;3M"},
        {"motion without a button in 1002", "?1002;1006h", 35, 3, 3, 0, ""},
        {"motion without a button in 1003", "?1003;1006h", 35, 3, 3, 0, "\033[<35;4;3M"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        vt_init(VT100, WHITE, BLACK, 1, 0, 0);
        if (*k.modes) in(CSI + k.modes);
        sent.clear();
        vt_send_mouse(k.button, k.x, k.y, k.release);
        EXPECT_EQ(sent, k.want);
    }
}

// Paste markers go to the host only when it asked; pasted bytes go as
// they are, through the output map, whatever key they would be.
TEST_F(Modes, PasteMarkersOnlyWhenAsked) {
    sent.clear();
    vt_send_paste_mark(1);
    vt_send_pasted(8);
    vt_send_pasted('\r');
    vt_send_paste_mark(0);
    EXPECT_EQ(sent, "\b\r");
    in(CSI + "?2004h");
    vt_set_bs(127);
    sent.clear();
    vt_send_paste_mark(1);
    vt_send_pasted(8);
    vt_send_pasted(1);
    vt_send_paste_mark(0);
    EXPECT_EQ(sent, "\033[200~\b\001\033[201~");
}

// The user's terminal is asked for what the session passes on once, when
// it changes; leaving full-screen mode switches it off and coming back asks
// again.
TEST_F(Modes, TheTerminalIsAskedOnlyForChanges) {
    screen_written();
    struct Step {
        int paste, mouse;
        std::string want;
    } steps[] = {
        {1, 0, "\033[?2004h"},
        {1, 0, ""},
        {1, 1002, "\033[?1002h\033[?1006h"},
        {1, 1003, "\033[?1002l\033[?1006l\033[?1003h\033[?1006h"},
        {0, 0, "\033[?2004l\033[?1003l\033[?1006l"},
        {0, 0, ""},
        {1, 1000, "\033[?2004h\033[?1000h\033[?1006h"},
    };
    for (const Step &k : steps) {
        {
            ScreenOut out;
            scr_term_modes(k.paste, k.mouse);
        }
        EXPECT_EQ(screen_written(), k.want) << k.paste << " " << k.mouse;
    }
    {
        ScreenOut out;
        pl_wleave();
    }
    std::string left = screen_written();
    EXPECT_NE(left.find("\033[?2004l"), std::string::npos);
    EXPECT_NE(left.find("\033[?1000l"), std::string::npos);
    {
        ScreenOut out;
        pl_wreturn();
    }
    std::string back = screen_written();
    EXPECT_NE(back.find("\033[?2004h"), std::string::npos);
    EXPECT_NE(back.find("\033[?1000h\033[?1006h"), std::string::npos);
    {
        ScreenOut out;
        scr_term_modes(0, 0);
    }
    screen_written();
}

} // namespace
