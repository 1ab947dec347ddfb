// The screen layer and the window library: what reaches the terminal (fd 1)
// and what the screen map holds after each operation.
#include "screen/screen_internal.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Small terminal descriptions for the capabilities the system entries lack
// or have in the wrong combination.
const char *const kTerminfo = R"(pl-nocs|no scroll region nor line insert; standout only; no ms,
	am, cols#20, lines#10,
	cup=\E[%i%p1%d;%p2%dH, cr=\r, ind=\n, ri=\EM, el=\E[K, clear=\E[H\E[J,
	smso=\E[7m, rmso=\E[m, bel=^G,
pl-aldl|insert and delete line and char, no scroll region,
	cols#20, lines#10, msgr,
	cup=\E[%i%p1%d;%p2%dH, cr=\r, ind=\n, ri=\EM, il1=\E[L, dl1=\E[M,
	ich1=\E[@, dch1=\E[P, el=\E[K, clear=\E[H\E[J, rev=\E[7m, sgr0=\E[0m,
pl-noattr|no attributes at all,
	cols#20, lines#10,
	cup=\E[%i%p1%d;%p2%dH, cr=\r, clear=\E[H\E[J,
pl-nocm|no cursor motion,
	cols#20, lines#10, cr=\r,
pl-nosize|no size,
	cup=\E[%i%p1%d;%p2%dH,
pl-bc|backspace string without bs,
	cols#20, lines#10, cup=\E[%i%p1%d;%p2%dH, OTbc=\E[D, OTnl=\EE,
pl-bcbs|backspace string with bs,
	cols#20, lines#10, cup=\E[%i%p1%d;%p2%dH, OTbc=\E[D, OTbs,
pl-vi|invisible cursor without normal cursor,
	cols#20, lines#10, cup=\E[%i%p1%d;%p2%dH, civis=\E[?25l,
pl-acs|partial line drawing set,
	cols#20, lines#10, cup=\E[%i%p1%d;%p2%dH,
	smacs=\E(0, rmacs=\E(B, acsc=lAqB,
pl-status|with a status line,
	cols#20, lines#10, hs, eslok, msgr,
	cup=\E[%i%p1%d;%p2%dH, cr=\r, tsl=\E_%p1%d;, fsl=^G, dsl=\E_~, rev=\E[7m, sgr0=\E[0m,
pl-nocl|no clear screen,
	cols#20, lines#10, cup=\E[%i%p1%d;%p2%dH, cr=\r, rev=\E[7m, sgr0=\E[0m,
)";

std::string terminfo_dir() {
    return compiled_terminfo(kTerminfo);
}

// Runs fn with fd `fdno` sent into a temporary file; returns what was written.
std::string capture_fd(int fdno, const std::function<void()> &fn) {
    fflush(stdout);
    fflush(stderr);
    char path[] = "/tmp/pelout.XXXXXX";
    int fd = mkstemp(path);
    unlink(path);
    int saved = dup(fdno);
    dup2(fd, fdno);
    fn();
    if (fdno == 1) pl_wflush();
    fflush(stderr);
    dup2(saved, fdno);
    close(saved);
    std::string out;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(fd);
    return out;
}

std::string capture(const std::function<void()> &fn) {
    return capture_fd(1, fn);
}

ELM at(int x, int y) {
    return cell_at(x, y);
}

// Screen row y of the map as text (cells outside ASCII shown as '?').
std::string row(int y, int x1 = 0, int x2 = -1) {
    if (x2 < 0) x2 = the_screen.COLS - 1;
    return map_text(x1, y, x2 - x1 + 1, '?');
}

std::string hist_row(const WIN *w, int line) {
    std::vector<ELM> cells((size_t)w->xs);
    pl_whistline(w, line, cells.data());
    std::string s;
    for (const ELM &e : cells)
        s += (char)e.value;
    return s;
}

class Screen : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Keep the real console out of it: the size comes from LINES and
        // COLUMNS, and console mode changes have nothing to act on.
        int fd = open("/dev/null", O_RDONLY);
        dup2(fd, 0);
        close(fd);
    }

    void SetUp() override {
        setenv("TERMINFO", terminfo_dir().c_str(), 1);
        plain_screen_options();
    }

    void TearDown() override {
        if (stdwin != nullptr) capture([] { pl_wclose(stdwin, 0); });
    }

    // Starts the screen on `term` of cols x lines; returns what was sent.
    std::string start(const char *term, int cols = 20, int lines = 10) {
        setenv("TERM", term, 1);
        setenv("LINES", std::to_string(lines).c_str(), 1);
        setenv("COLUMNS", std::to_string(cols).c_str(), 1);
        int r = -2;
        std::string out = capture([&] { r = win_init(WHITE, BLACK, 0); });
        EXPECT_EQ(r, 0);
        return out;
    }

    // Fills stdwin's map and screen with recognisable rows.
    void fill_screen() {
        capture([] {
            for (int y = 0; y < the_screen.LINES; y++)
                for (int x = 0; x < the_screen.COLS; x++)
                    scr_write((wchar_t)('a' + (x + y) % 26), 1, x, y, 0, 112);
        });
    }
};

// ---- Start-up ----

TEST_F(Screen, InitFailuresAreReportedAndLeaveNoScreen) {
    struct Case {
        const char *term; // null: TERM unset
        bool size;        // LINES and COLUMNS set
        const char *message;
    } cases[] = {
        {nullptr, true, "Environment variable TERM not set\n"},
        {"pl-no-such-terminal", true, "No termcap entry for pl-no-such-terminal\n"},
        {"pl-nocm", true, "No cursor motion capability (cm)\n"},
        // (An entry without a size cannot be shown: the terminal library
        // itself falls back to 24 lines of 80 columns.)
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        if (c.term)
            setenv("TERM", c.term, 1);
        else
            unsetenv("TERM");
        if (c.size) {
            setenv("LINES", "10", 1);
            setenv("COLUMNS", "20", 1);
        } else {
            unsetenv("LINES");
            unsetenv("COLUMNS");
        }
        int r = 0;
        std::string err;
        std::string out = capture([&] { err = capture_fd(2, [&] { r = win_init(7, 0, 0); }); });
        EXPECT_EQ(r, -1);
        EXPECT_EQ(err, c.message);
        EXPECT_EQ(out, "");
        EXPECT_EQ(stdwin, nullptr);
        EXPECT_EQ(the_screen.w_init, 0);
    }
}

TEST_F(Screen, InitResetsAttributesEnablesKeypadAndClears) {
    // The attribute reset and ae, eA, ks, then cl.
    EXPECT_EQ(start("vt100"), "\033[m\017\033(B\033)0\033[?1h\033=\033[H\033[J");
    EXPECT_EQ(the_screen.LINES, 10);
    EXPECT_EQ(the_screen.COLS, 20);
    ASSERT_NE(stdwin, nullptr);
    EXPECT_EQ(stdwin->xs, 20);
    EXPECT_EQ(stdwin->ys, 10);
    EXPECT_EQ(stdwin->color, PLAIN_COLOR);
    EXPECT_NE(tcap.tptr, nullptr);
    EXPECT_EQ(row(0), std::string(20, ' '));

    // Initialised already: nothing happens.
    int r = -2;
    EXPECT_EQ(capture([&] { r = win_init(1, 2, 0); }), "");
    EXPECT_EQ(r, 0);
}

TEST_F(Screen, InitWithColoursSendsWhiteOnBlack) {
    // The terminal's own colours are what it shows after a reset: the reset
    // says it.
    display.usecolor = 1;
    EXPECT_EQ(start("vt100"), "\033[m\017\033(B\033)0\033[?1h\033=\033[H\033[J");
}

TEST_F(Screen, EndRestoresTheTerminal) {
    start("vt100");
    // Clear (attributes already neutral), keypad off, reset string.
    EXPECT_EQ(capture([] { pl_wclose(stdwin, 0); }),
              "\033[H\033[J\033[?1l\033>\033<\033>\033[?3;4;5l\033[?7;8h\033[r");
    EXPECT_EQ(stdwin, nullptr);
    EXPECT_EQ(the_screen.gmap, nullptr);
    EXPECT_EQ(the_screen.w_init, 0);
    // A new start works after the end (the session does it on a resize).
    start("vt100", 30, 12);
    EXPECT_EQ(the_screen.COLS, 30);
    EXPECT_EQ(the_screen.LINES, 12);
}

// ---- Cursor motion ----

TEST_F(Screen, CursorMotionUsesTheCheapestSequence) {
    struct Case {
        const char *term;
        int fx, fy, tx, ty;
        const char *expect;
    } cases[] = {
        {"vt100", 5, 3, 0, 3, "\r"},        // carriage return
        {"vt100", 0, 3, 0, 4, "\n"},        // newline from column 0
        {"vt100", 5, 3, 0, 4, "\r\n"},      // start of the next line
        {"vt100", 5, 3, 0, 5, "\033[6;1H"}, // two lines down: addressed
        {"vt100", 5, 3, 4, 3, "\b"},        // one left: "bs" terminal
        {"vt100", 5, 3, 6, 3, "\033[4;7H"}, // no shortcut to the right
        {"vt100", 5, 3, 5, 3, ""},          // already there
        {"vt100", 5, 3, 20, 3, ""},         // beyond the last column
        {"vt100", 5, 3, 5, 11, ""},         // below the status line
        {"pl-bc", 5, 3, 4, 3, "\033[4;5H"}, // "bc" without "bs" is never used
        {"pl-bcbs", 5, 3, 4, 3, "\033[D"},  // "bc" with "bs"
        {"pl-bc", 0, 3, 0, 4, "\033E"},     // the terminal's own "nl"
        {"pl-nocs", 5, 3, 0, 3, "\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.term) + " to " + std::to_string(c.tx) + "," +
                     std::to_string(c.ty));
        start(c.term);
        capture([&] { scr_gotoxy(c.fx, c.fy); });
        EXPECT_EQ(capture([&] { scr_gotoxy(c.tx, c.ty); }), c.expect);
        capture([] { pl_wclose(stdwin, 0); });
    }
}

TEST_F(Screen, MovingWithAttributesOnATerminalWithoutMs) {
    start("pl-nocs");
    capture([] {
        scr_gotoxy(0, 0);
        scr_setattr(ATTR_REVERSE, 112);
    });
    // Standout off, move, standout (the reverse fallback) on again: turning
    // it back on only adds, so no second reset.
    EXPECT_EQ(capture([] { scr_gotoxy(5, 3); }), "\033[m\033[4;6H\033[7m");
}

TEST_F(Screen, TheTerminalsStatusLine) {
    display.use_status = 1;
    start("pl-status");
    EXPECT_EQ(display.use_status, 1);
    capture([] {
        scr_gotoxy(3, 2);
        scr_setattr(ATTR_REVERSE, 112);
    });
    // A cell of the status line goes to the map's extra row; the flush
    // sends the whole row as text between "ts" and "fs", then the cursor
    // and the attributes the rest of the screen had.
    EXPECT_EQ(capture([] { scr_write('s', 1, 6, 10, ATTR_REVERSE, 112); }),
              "\033_0;      s             \a\033[3;4H\033[0;7m");
    EXPECT_EQ(at(6, 10).value, (uint32_t)'s');
    // The cursor is never taken there.
    EXPECT_EQ(capture([] { scr_gotoxy(5, 10); }), "");
    EXPECT_EQ(capture([] { scr_gotoxy(0, 4); }), "\033[5;1H");
    capture([] { pl_wclose(stdwin, 0); });

    display.use_status = 1;
    start("vt100"); // no status line: the request is dropped
    EXPECT_EQ(display.use_status, 0);
}

// ---- Attributes and colours ----

TEST_F(Screen, AttributesAreSentOnlyOnChange) {
    struct Step {
        int attr;
        cell_color color;
        const char *expect;
    };
    struct Case {
        const char *term;
        int usecolor;
        std::vector<Step> steps;
    } cases[] = {
        // An ANSI terminal gets one sequence per change: just the additions
        // when nothing goes off, else a reset first and all that stays on;
        // the alternate character set goes apart, "ae" only when it was on.
        {"vt100",
         0,
         {{ATTR_REVERSE, PLAIN_COLOR, "\033[7m"},
          {ATTR_REVERSE, PLAIN_COLOR, ""},
          {ATTR_REVERSE, make_color(7, 4), ""}, // colours are not sent without usecolor
          {ATTR_REVERSE | ATTR_BOLD | ATTR_UNDERLINE, PLAIN_COLOR, "\033[1;4m"},
          {ATTR_BOLD, PLAIN_COLOR, "\033[0;1m"},
          {ATTR_ALTCHARSET, PLAIN_COLOR, "\033[m\016"},
          {0, PLAIN_COLOR, "\017"}}},
        {"vt100",
         1,
         {{0, make_color(7, 4), "\033[44m"}, // from white on black: only the background
          {0, make_color(7, 4), ""},
          {ATTR_BOLD, make_color(7, 4), "\033[1m"},
          {ATTR_BOLD | ATTR_ALTCHARSET, make_color(1, 2), "\033[31;42m\016"},
          {ATTR_BOLD, make_color(1, 2), "\017"},     // only the character set went off
          {ATTR_BOLD, make_color(3, 2), "\033[33m"}, // only the foreground changed
          {ATTR_BOLD, make_color(3, 6), "\033[46m"}, // only the background
          // After the reset the terminal shows white on black: only the
          // background differs.
          {0, make_color(7, 4), "\033[0;44m"},
          {ATTR_UNDERLINE | ATTR_REVERSE | ATTR_BOLD, make_color(1, 2), "\033[7;1;4;31;42m"},
          {0, PLAIN_COLOR, "\033[m"}}},
        // Standout and reverse video are one sequence on xterm: sent once.
        {"xterm", 0, {{ATTR_REVERSE | ATTR_STANDOUT, PLAIN_COLOR, "\033[7m"}}},
        // Not ANSI-like (no "me"): the termcap path, each attribute's own
        // string, and a reset before the colours when one goes off.
        {"pl-nocs",
         1,
         {{ATTR_REVERSE, make_color(1, 2), "\033[31;42m\033[7m"},
          {0, make_color(1, 2), "\033[m\033[31;42m"}}},
        // No "mr": reverse video falls back to standout.
        {"pl-nocs", 0, {{ATTR_REVERSE, PLAIN_COLOR, "\033[7m"}}},
        // Nothing to highlight with: neither attributes nor colours.
        {"pl-noattr", 1, {{ATTR_REVERSE, make_color(7, 4), ""}, {0, make_color(1, 2), ""}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.term);
        display.usecolor = c.usecolor;
        display.useattr = 1;
        start(c.term);
        for (const Step &s : c.steps) {
            SCOPED_TRACE(s.attr);
            EXPECT_EQ(capture([&] { scr_setattr(s.attr, s.color); }), s.expect);
        }
        capture([] { pl_wclose(stdwin, 0); });
    }
}

TEST_F(Screen, CursorKinds) {
    start("xterm");
    EXPECT_EQ(capture([] { scr_cursor(CURSOR_HIDDEN); }), "\033[?25l");
    EXPECT_EQ(capture([] { scr_cursor(CURSOR_NORMAL); }), "\033[?12l\033[?25h");
    capture([] { pl_wclose(stdwin, 0); });
    start("pl-vi"); // "vi" without "ve": the cursor is never hidden
    EXPECT_EQ(capture([] { scr_cursor(CURSOR_HIDDEN); }), "");
}

// ---- Cells ----

TEST_F(Screen, ConsecutiveCellsNeedNoPositioning) {
    start("vt100");
    EXPECT_EQ(capture([] {
                  scr_write('a', 1, 2, 1, 0, 112);
                  scr_write('b', 1, 3, 1, 0, 112);
                  scr_write('c', 1, 4, 1, 0, 112);
              }),
              "\033[2;3Habc");
    EXPECT_EQ(row(1, 0, 5), "  abc ");
    // Store only, send only.
    EXPECT_EQ(capture([] { scr_write('x', 0, 0, 2, 0, 112); }), "");
    EXPECT_EQ(at(0, 2).value, (uint32_t)'x');
    EXPECT_EQ(capture([] { scr_write('y', -1, 0, 3, 0, 112); }), "\033[4;1Hy");
    EXPECT_EQ(at(0, 3).value, (uint32_t)' ');
    // Cells off the screen are dropped.
    EXPECT_EQ(capture([] {
                  scr_write('z', 1, 20, 0, 0, 112);
                  scr_write('z', 1, 0, 11, 0, 112);
                  scr_write('z', 1, -1, 0, 0, 112);
              }),
              "");
}

TEST_F(Screen, WideCharactersAreSentInTheLocaleEncoding) {
    const char *old = setlocale(LC_CTYPE, nullptr);
    std::string saved = old ? old : "C";
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    start("vt100");
    EXPECT_EQ(capture([] { scr_write(0xe9, 1, 0, 0, 0, 112); }), "\303\251");
    EXPECT_EQ(at(0, 0).value, 0xe9u);
    // A line-drawing cell goes out as its byte.
    std::string out = capture([] { scr_write('q', 1, 1, 0, ATTR_ALTCHARSET, 112); });
    EXPECT_EQ(out, "\016q");
    setlocale(LC_CTYPE, saved.c_str());
}

TEST_F(Screen, BottomRightCellIsHeldUntilTheScreenScrolls) {
    start("pl-nocs"); // automatic margins that wrap at once (no "xn")
    EXPECT_EQ(capture([] { scr_write('Z', 1, 19, 9, 0, 112); }), "");
    EXPECT_EQ(at(19, 9).value, (uint32_t)'Z');
    // The whole screen scrolls with "sf" at the bottom; the kept cell is
    // then shown one line higher and the cursor returns to the window's.
    EXPECT_EQ(capture([] { pl_wscroll(stdwin, SCROLL_UP); }), "\033[10;1H\n\033[9;20HZ\033[10;1H");
    EXPECT_EQ(at(19, 8).value, (uint32_t)'Z');
    EXPECT_EQ(row(9), std::string(20, ' '));
    // Only once.
    EXPECT_EQ(capture([] { pl_wscroll(stdwin, SCROLL_UP); }), "\n");

    capture([] { pl_wclose(stdwin, 0); });
    start("pl-aldl"); // no automatic margins: the corner is written at once
    EXPECT_EQ(capture([] { scr_write('Z', 1, 19, 9, 0, 112); }), "\033[10;20HZ");

    // A terminal that waits for the next character to wrap ("xn") takes
    // the corner at once too; a scroll after it needs no repair.
    capture([] { pl_wclose(stdwin, 0); });
    start("vt100");
    EXPECT_EQ(capture([] { scr_write('Z', 1, 19, 9, 0, 112); }), "\033[10;20HZ");
    EXPECT_EQ(capture([] { pl_wscroll(stdwin, SCROLL_UP); }), "\r\n");
    EXPECT_EQ(at(19, 8).value, (uint32_t)'Z');
}

TEST_F(Screen, OutputLargerThanTheBufferArrivesWhole) {
    start("vt100");
    std::string expect;
    std::string out = capture([&] {
        for (int i = 0; i < 5000; i++)
            outchar('a' + i % 26);
    });
    for (int i = 0; i < 5000; i++)
        expect += (char)('a' + i % 26);
    EXPECT_EQ(out, expect);
}

// ---- Frames ----

TEST_F(Screen, FrameCharacters) {
    struct Case {
        const char *term;
        int ibmpc, iso;
        uint32_t ul, hor, ur, ver; // double frame
        uint32_t sul, shor;        // single frame
        bool alt;                  // drawn in the line-drawing set
    } cases[] = {
        {"vt100", 1, 1, '+', '-', '+', '|', '+', '-', false},
        {"vt100", 0, 1, '+', '-', '+', '|', '+', '-', true}, // ASCII always wins
        {"vt100", 0, 0, 'l', 'q', 'k', 'x', 'l', 'q', true},
        {"vt100", 1, 0, 201, 205, 187, 186, 218, 240, false},
        {"pl-acs", 0, 0, 'A', 'B', '.', '.', 'A', 'B', true},   // letters without a pair
        {"pl-nocs", 0, 0, 201, 205, 187, 186, 218, 240, false}, // no "as"
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.term) + " ibmpc " + std::to_string(c.ibmpc) + " iso " +
                     std::to_string(c.iso));
        display.screen_ibmpc = c.ibmpc;
        display.screen_iso = c.iso;
        start(c.term);
        WIN *d = nullptr, *s = nullptr;
        capture([&] {
            d = pl_wopen(2, 2, 5, 3, BORDER_DOUBLE, 0, 7, 0, 1, 0, 1);
            s = pl_wopen(10, 2, 13, 3, BORDER_SINGLE, 0, 7, 0, 1, 0, 1);
        });
        ASSERT_NE(d, nullptr);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(at(1, 1).value, c.ul);
        EXPECT_EQ(at(2, 1).value, c.hor);
        EXPECT_EQ(at(6, 1).value, c.ur);
        EXPECT_EQ(at(1, 2).value, c.ver);
        EXPECT_EQ(at(9, 1).value, c.sul);
        EXPECT_EQ(at(10, 1).value, c.shor);
        EXPECT_EQ((at(1, 1).attr & ATTR_ALTCHARSET) != 0, c.alt);
        EXPECT_EQ(at(2, 2).attr & ATTR_ALTCHARSET, 0); // the inside is plain
        capture([&] {
            pl_wclose(s, 1);
            pl_wclose(d, 1);
            pl_wclose(stdwin, 0);
        });
    }
}

// ---- Leaving and returning ----

TEST_F(Screen, LeaveAndReturnRepaintFromTheMap) {
    start("vt100");
    fill_screen();
    capture([] { scr_gotoxy(4, 2); });
    // To the bottom line, clear, keypad off, reset.
    EXPECT_EQ(capture([] { pl_wleave(); }),
              "\033[10;1H\033[H\033[J\033[?1l\033>\033<\033>\033[?3;4;5l\033[?7;8h\033[r");

    std::string expect = "\033(B\033)0\033[?1h\033=\033[1;1H\033[m\017";
    for (int y = 0; y < the_screen.LINES; y++) {
        // From past the last column of a terminal that waits to wrap, CR LF
        // reaches the next line.
        if (y > 0) expect += "\r\n";
        // The terminal waits for the next character to wrap ("xn"): the
        // bottom-right cell is repainted too.
        for (int x = 0; x <= the_screen.COLS - 1; x++)
            expect += (char)('a' + (x + y) % 26);
    }
    expect += "\033[3;5H"; // where the cursor was
    EXPECT_EQ(capture([] { pl_wreturn(); }), expect);
}

TEST_F(Screen, LeaveWithoutClearSendsANewline) {
    start("pl-nocl");
    capture([] { scr_gotoxy(0, 9); });
    EXPECT_EQ(capture([] { pl_wleave(); }), "\n");
    std::string back = capture([] { pl_wreturn(); });
    EXPECT_NE(back.find("\033[1;1H"), std::string::npos);
    EXPECT_GE(back.size(), (size_t)(the_screen.LINES * the_screen.COLS));
}

// ---- Windows: opening and closing ----

TEST_F(Screen, FramedWindowAtTheEdgeStartsItsInsideAtOne) {
    start("vt100");
    WIN *w = nullptr;
    capture([&] { w = pl_wopen(0, 0, 4, 2, BORDER_SINGLE, 0, 7, 0, 1, 0, 0); });
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->x1, 1);
    EXPECT_EQ(w->y1, 1);
    EXPECT_EQ(w->xs, 4);
    EXPECT_EQ(w->ys, 2);
    EXPECT_EQ(row(0, 0, 5), "+----+");
    EXPECT_EQ(row(1, 0, 5), "|    |");
    EXPECT_EQ(row(3, 0, 5), "+----+");
    capture([&] { pl_wclose(w, 1); });
}

TEST_F(Screen, PopupsClosedInReverseOrderRestoreTheScreen) {
    start("vt100");
    fill_screen();
    std::vector<ELM> before = map_cells();
    WIN *a = nullptr, *b = nullptr;
    capture([&] {
        a = pl_wopen(2, 2, 10, 5, BORDER_DOUBLE, 0, 7, 0, 1, 0, 1);
        pl_wputs(a, "first");
        b = pl_wopen(6, 4, 15, 7, BORDER_SINGLE, 0, 7, 0, 1, 0, 1);
        pl_wputs(b, "second");
    });
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(row(4, 6, 11), "second");
    capture([&] { pl_wclose(b, 1); });
    EXPECT_EQ(row(2, 2, 6), "first");
    EXPECT_EQ(row(4, 2, 10), "         "); // a's inside is back, b's frame gone
    capture([&] { pl_wclose(a, 1); });
    std::vector<ELM> after = map_cells();
    for (size_t i = 0; i < before.size(); i++) {
        ASSERT_EQ(after[i].value, before[i].value) << "cell " << i;
        ASSERT_EQ(after[i].attr, before[i].attr) << "cell " << i;
    }
}

TEST_F(Screen, ClosingResendsTheRowsItCovered) {
    start("vt100");
    fill_screen();
    WIN *w = nullptr;
    capture([&] {
        scr_gotoxy(0, 0);
        w = pl_wopen(3, 2, 4, 2, BORDER_DOUBLE, 0, 7, 0, 1, 0, 1);
    });
    ASSERT_NE(w, nullptr);
    // Frame rows 1..3: the cells left of the window, then the saved cells
    // of the window's own columns, then back to where the cursor was.
    std::string expect;
    for (int y = 1; y <= 3; y++) {
        expect += y == 1 ? "\033[2;1H" : "\r\n";
        for (int x = 0; x <= 5; x++)
            expect += (char)('a' + (x + y) % 26);
    }
    expect += "\033[1;1H";
    EXPECT_EQ(capture([&] { pl_wclose(w, 1); }), expect);
}

// ---- Scrolling ----

TEST_F(Screen, ScrollingUsesTheTerminalWhenTheWindowAllows) {
    struct Case {
        const char *term;
        int x1, x2; // window columns; rows 2..5
        int dir;
        const char *expect; // null: software scroll (cells rewritten)
    } cases[] = {
        // The region stays set for the next scroll.
        {"vt100", 0, 19, SCROLL_UP, "\033[3;6r\033[6;1H\n"},
        {"vt100", 0, 19, SCROLL_DOWN, "\033[3;6r\033[3;1H\033M"},
        {"pl-aldl", 0, 19, SCROLL_UP, "\033[3;1H\033[M\033[6;1H\033[L"},
        {"pl-aldl", 0, 19, SCROLL_DOWN, "\033[M\033[3;1H\033[L"}, // already on row 5
        {"pl-nocs", 0, 19, SCROLL_UP, nullptr},
        {"vt100", 2, 17, SCROLL_UP, nullptr}, // not full width
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.term) + " dir " + std::to_string(c.dir));
        start(c.term);
        fill_screen();
        WIN *w = nullptr;
        capture([&] {
            w = pl_wopen(c.x1, 2, c.x2, 5, BORDER_NONE, 0, 7, 0, 1, 0, 0);
            pl_wlocate(w, 0, 3);
        });
        ASSERT_NE(w, nullptr);
        std::vector<std::string> rows;
        for (int y = 0; y < the_screen.LINES; y++)
            rows.push_back(row(y));
        std::string out = capture([&] { pl_wscroll(w, c.dir); });
        if (c.expect != nullptr) {
            EXPECT_EQ(out, c.expect);
        } else {
            EXPECT_EQ(out.find("\n"), std::string::npos);
            EXPECT_EQ(out.find("\033[3;6r"), std::string::npos); // no scroll region
            EXPECT_GE(out.size(), (size_t)(3 * w->xs));          // the rows were rewritten
        }
        std::string blank(w->xs, ' ');
        int first = c.dir == SCROLL_UP ? 2 : 3;
        for (int y = 2; y <= 5; y++) {
            std::string want = c.dir == SCROLL_UP
                                   ? (y == 5 ? blank : rows[y + 1].substr(c.x1, w->xs))
                                   : (y == 2 ? blank : rows[y - 1].substr(c.x1, w->xs));
            EXPECT_EQ(row(y, c.x1, c.x2), want) << "row " << y << " first " << first;
        }
        EXPECT_EQ(row(1), rows[1]);
        EXPECT_EQ(row(6), rows[6]);
        EXPECT_EQ(w->cury, c.dir == SCROLL_UP ? 3 : 0);
        capture([&] {
            pl_wclose(w, 0);
            pl_wclose(stdwin, 0);
        });
    }
}

TEST_F(Screen, LineFeedAtTheRegionBottom) {
    start("vt100");
    WIN *w = nullptr;
    capture([&] { w = pl_wopen(0, 2, 19, 5, BORDER_NONE, 0, 7, 0, 1, 0, 1); });
    ASSERT_NE(w, nullptr);
    w->doscroll = 0;
    capture([&] {
        pl_wputs(w, "top");
        pl_wlocate(w, 0, 3);
        pl_wputs(w, "x\n");
    });
    EXPECT_EQ(w->cury, 0); // to the top of the region, nothing scrolled
    EXPECT_EQ(row(2, 0, 2), "top");
    EXPECT_EQ(row(5, 0, 0), "x");
    // A cursor below the scroll region moves down but never scrolls.
    w->doscroll = 1;
    w->sy2 = 3;
    capture([&] {
        pl_wlocate(w, 0, 2);
        pl_wputs(w, "\n\n\n");
    });
    EXPECT_EQ(w->cury, 3);
    EXPECT_EQ(row(2, 0, 2), "top");
    capture([&] { pl_wclose(w, 0); });
}

// ---- History ----

TEST_F(Screen, HistoryTakesScrolledClearedAndDeletedLines) {
    start("vt100");
    WIN *w = nullptr;
    capture([&] {
        w = pl_wopen(0, 0, 19, 3, BORDER_NONE, 0, 7, 0, 1, 3, 1);
        pl_wputs(w, "one\ntwo\nthree\nfour\nfive");
    });
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->hist, nullptr);
    // "five" scrolled "one" off the top.
    EXPECT_EQ(w->histline, 1);
    EXPECT_EQ(hist_row(w, 0), "one" + std::string(17, ' '));

    // A region smaller than the window adds nothing.
    w->sy1 = 1;
    capture([&] { pl_wscroll(w, SCROLL_UP); });
    EXPECT_EQ(w->histline, 1);
    w->sy1 = 0;

    // Deleting the top line of the window keeps it; a lower line does not.
    capture([&] {
        pl_wlocate(w, 0, 1);
        pl_wdelline(w);
    });
    EXPECT_EQ(w->histline, 1);
    std::string top = row(0, 0, 4);
    capture([&] {
        pl_wlocate(w, 0, 0);
        pl_wdelline(w);
    });
    EXPECT_EQ(w->histline, 2);
    EXPECT_EQ(hist_row(w, 1).substr(0, 5), top);

    capture([&] { pl_wclose(w, 0); });
}

TEST_F(Screen, ClearingAWindowKeepsItsTextInTheHistory) {
    start("vt100");
    WIN *w = nullptr;
    capture([&] { w = pl_wopen(0, 0, 19, 3, BORDER_NONE, 0, 7, 0, 1, 3, 1); });
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->histline, 0); // the blank screen under it added nothing
    // The lines down to the last one with text, oldest first; an empty
    // line in between counts, the trailing ones do not.
    capture([&] {
        pl_wputs(w, "A\n\nC");
        pl_winclr(w);
    });
    EXPECT_EQ(w->histline, 0); // three lines: the ring is full and wrapped
    EXPECT_EQ(hist_row(w, 0).substr(0, 2), "A ");
    EXPECT_EQ(hist_row(w, 1).substr(0, 2), "  ");
    EXPECT_EQ(hist_row(w, 2).substr(0, 2), "C ");
    EXPECT_EQ(row(0, 0, 1), "  ");
    EXPECT_EQ(w->curx, 0);
    EXPECT_EQ(w->cury, 0);
    // Clearing an empty window adds nothing; attributes do not count.
    capture([&] {
        w->attr = ATTR_REVERSE;
        pl_winclr(w);
    });
    EXPECT_EQ(w->histline, 0);
    capture([&] {
        pl_wputs(w, "D");
        pl_winclr(w);
    });
    EXPECT_EQ(w->histline, 1);
    EXPECT_EQ(hist_row(w, 0).substr(0, 2), "D ");
    capture([&] { pl_wclose(w, 0); });
}

// The history ring seen oldest first: histlines entries, a line nothing has
// scrolled into yet reads as blanks.
std::vector<std::string> hist_oldest_first(const WIN *w, int n) {
    std::vector<std::string> lines;
    for (int i = 0; i < w->histlines; i++)
        lines.push_back(hist_row(w, (w->histline + i) % w->histlines).substr(0, (size_t)n));
    return lines;
}

// Cells of the history ring line `slot`.
std::vector<ELM> hist_cells(const WIN *w, int slot) {
    std::vector<ELM> cells((size_t)w->xs);
    pl_whistline(w, slot, cells.data());
    return cells;
}

bool same_cells(const std::vector<ELM> &a, const std::vector<ELM> &b, std::string *why) {
    if (a.size() != b.size()) {
        *why = "sizes differ";
        return false;
    }
    for (size_t i = 0; i < a.size(); i++)
        if (a[i].value != b[i].value || a[i].attr != b[i].attr || a[i].color != b[i].color ||
            a[i].flags != b[i].flags) {
            char buf[160];
            snprintf(buf, sizeof buf, "column %zu: %x/%d/%llx/%d, want %x/%d/%llx/%d", i,
                     (unsigned)a[i].value, a[i].attr, (unsigned long long)a[i].color, a[i].flags,
                     (unsigned)b[i].value, b[i].attr, (unsigned long long)b[i].color, b[i].flags);
            *why = buf;
            return false;
        }
    return true;
}

// Switches LC_CTYPE to UTF-8 for wide and combining characters.
struct Utf8Locale {
    std::string saved;
    Utf8Locale() {
        const char *old = setlocale(LC_CTYPE, nullptr);
        saved = old ? old : "C";
        setlocale(LC_CTYPE, "C.UTF-8");
    }
    ~Utf8Locale() { setlocale(LC_CTYPE, saved.c_str()); }
};

// However many lines scroll off, the ring gives back the newest histlines of
// them in the order they came; the oldest go first. Rings of many lines and
// many lines through them cross the points where the ring's storage grows and
// where the room of lines written over is given back.
TEST_F(Screen, HistoryKeepsTheNewestLinesInOrderAcrossTheRingsWrap) {
    start("vt100");
    struct {
        int histlines, scrolled;
    } cases[] = {{1, 0},  {1, 3},   {3, 2},     {3, 3},      {3, 7},
                 {5, 11}, {64, 65}, {200, 130}, {1000, 3000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.histlines) + " lines, " + std::to_string(c.scrolled));
        WIN *w = nullptr;
        capture([&] {
            w = pl_wopen(0, 0, 19, 3, BORDER_NONE, 0, 7, 0, 1, c.histlines, 1);
            // Four rows: all lines but the last four scroll off.
            for (int i = 0; i < c.scrolled + 4; i++)
                pl_wprintf(w, "%sL%04d %.*s", i ? "\n" : "", i, i % 14, "abcdefghijklmn");
        });
        ASSERT_NE(w, nullptr);
        int kept = std::min(c.scrolled, c.histlines);
        std::vector<std::string> want((size_t)(c.histlines - kept), std::string(20, ' '));
        for (int i = c.scrolled - kept; i < c.scrolled; i++) {
            char buf[32];
            snprintf(buf, sizeof buf, "L%04d %.*s", i, i % 14, "abcdefghijklmn");
            want.push_back(buf + std::string(20 - strlen(buf), ' '));
        }
        EXPECT_EQ(hist_oldest_first(w, 20), want);
        EXPECT_EQ(w->histline, c.scrolled % c.histlines);
        capture([&] { pl_wclose(w, 1); }); // the blank screen back for the next
    }
}

// A line comes back from the history cell for cell as it was on the screen:
// characters beyond ASCII and beyond 16 bits, both halves of a wide
// character, a character with combining marks, line-drawing graphics,
// attribute and colour changes, runs, and blanks of their own colour up to
// the end of the line.
TEST_F(Screen, HistoryLinesComeBackCellForCell) {
    Utf8Locale utf8;
    start("vt100");
    using writer = std::function<void(WIN *)>;
    auto text = [](const wchar_t *s) {
        return [s](WIN *w) {
            for (const wchar_t *p = s; *p; p++)
                pl_wputc(w, *p);
        };
    };
    auto in = [](int attr, cell_color color, writer inner) {
        return [=](WIN *w) {
            w->attr = (uint16_t)attr;
            w->color = color;
            inner(w);
            w->attr = 0;
            w->color = PLAIN_COLOR;
        };
    };
    const cell_colour D = COLOUR_DEFAULT;
    struct {
        const char *what;
        std::vector<writer> parts;
    } cases[] = {
        {"plain ASCII with trailing blanks", {text(L"plain text")}},
        {"a full line", {text(L"abcdefghijklmnopqrst")}},
        {"Latin-1, 16-bit and plane-1 characters", {text(L"\u00e9t\u00e9 \u20ac \U0001F600 z")}},
        {"wide characters", {text(L"a\u65e5\u672c\u8a9e b")}},
        {"wide characters in colour between plain ones",
         {text(L"a\u65e5"), in(ATTR_BOLD, make_color(RED, BLACK), text(L"\u65e5b\u672c\u672c")),
          text(L"\u8a9e")}},
        {"a wide character in the last two columns", {text(L"x                 \u65e5")}},
        {"combining marks", {text(L"e\u0301 a\u0308\u0323 \u65e5\u0301")}},
        {"line drawing",
         {[](WIN *w) {
              for (uint32_t c : {0x250cu, 0x2500u, 0x2500u, 0x2500u, 0x2510u, 0x2502u})
                  pl_wputcell(w, (wchar_t)c, CELL_LINEDRAW);
          },
          text(L" box")}},
        {"attributes and colours",
         {text(L"a"), in(ATTR_BOLD, make_color(RED, BLACK), text(L"bold")),
          in(ATTR_REVERSE | ATTR_UNDERLINE, make_color(YELLOW, BLUE), text(L"rev")), text(L"z")}},
        {"colours exactly as given",
         {in(0, pack_color(WHITE, BLACK), text(L"wb")), in(0, pack_color(D, BLACK), text(L"k")),
          in(0, pack_color(196, COLOUR_256 | 1), text(L"256")),
          in(0, pack_color(9, 12), text(L"br")),
          in(0, pack_color(colour_rgb(255, 128, 0), colour_rgb(0, 0, 1)), text(L"rgb")),
          in(ATTR_CURLY_UNDERLINE | ATTR_OVERLINE | ATTR_DIM, pack_color(D, 255), text(L"at"))}},
        {"blanks of a 24-bit colour to the end",
         {text(L"x"),
          in(ATTR_STRIKE, pack_color(D, colour_rgb(1, 2, 3)), text(L"                   "))}},
        {"runs of one cell", {text(L"xxxxxxxx      ====.")}},
        {"blanks of a colour to the end",
         {text(L"bar"), in(ATTR_REVERSE, make_color(WHITE, BLUE), text(L"                 "))}},
        {"blanks of another colour in the middle",
         {text(L"a"), in(0, make_color(WHITE, RED), text(L"   ")), text(L"b")}},
        {"nothing", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WIN *w = nullptr;
        std::vector<ELM> shown;
        capture([&] {
            w = pl_wopen(0, 0, 19, 3, BORDER_NONE, 0, 7, 0, 1, 4, 1);
            for (const writer &part : c.parts)
                part(w);
            for (int x = 0; x < 20; x++)
                shown.push_back(at(x, 0));
            pl_wscroll(w, SCROLL_UP);
        });
        ASSERT_NE(w, nullptr);
        ASSERT_EQ(w->histline, 1);
        std::string why;
        EXPECT_TRUE(same_cells(hist_cells(w, 0), shown, &why)) << why;
        // The line's row comes back at the bottom blank in the window's
        // colours, whatever it held.
        EXPECT_TRUE(same_cells(
            std::vector<ELM>(20, ELM{' ', w->attr, w->color, 0}),
            [] {
                std::vector<ELM> r;
                for (int x = 0; x < 20; x++)
                    r.push_back(at(x, 3));
                return r;
            }(),
            &why))
            << why;
        capture([&] { pl_wclose(w, 1); }); // the blank screen back for the next
    }
}

// A change of size takes the history along: the lines in order, cut to the
// new width (a wide character cut in half becomes a blank) or padded, the
// newest kept when the new ring is smaller; back at the old size, the cells
// are those of before.
TEST_F(Screen, ResizingKeepsTheHistoryCellForCell) {
    Utf8Locale utf8;
    start("vt100");
    WIN *w = nullptr;
    std::vector<std::vector<ELM>> before;
    capture([&] {
        w = pl_wopen(0, 0, 19, 3, BORDER_NONE, 0, 7, 0, 1, 10, 1);
        for (int i = 0; i < 10; i++) {
            pl_wprintf(w, "%sH%d abcdefghi", i ? "\n" : "", i);
            pl_wputc(w, 0x65e5);
            pl_wputcell(w, 0x2500, CELL_LINEDRAW);
        }
    });
    ASSERT_NE(w, nullptr);
    for (int i = 0; i < 6; i++)
        before.push_back(hist_cells(w, i));
    ASSERT_EQ(hist_row(w, 0).substr(0, 4), "H0 a");

    struct {
        int width, histlines;
    } steps[] = {{13, 10}, {20, 10}, {40, 3}};
    // The history rows hold H0..H5; the screen rows H6..H9 follow them when
    // the window gets no taller.
    for (const auto &s : steps) {
        SCOPED_TRACE(std::to_string(s.width) + " columns, " + std::to_string(s.histlines));
        WINCONTENT *c = pl_wtake(w);
        ASSERT_NE(c, nullptr);
        capture([&] {
            w = pl_wopen(0, 0, s.width - 1, 3, BORDER_NONE, 0, 7, 0, 1, s.histlines, 0);
            pl_wgive(w, c);
        });
        ASSERT_NE(w, nullptr);
        int kept = std::min(6, s.histlines);
        for (int i = 0; i < kept; i++) {
            int line = 6 - kept + i;
            std::vector<ELM> want = before[(size_t)line];
            ELM blank{' ', 0, PLAIN_COLOR, 0};
            want.resize((size_t)s.width, blank);
            if (s.width == 13) want[12] = blank; // the wide character in 12-13
            std::string why;
            EXPECT_TRUE(same_cells(
                hist_cells(w, (w->histline + s.histlines - kept + i) % s.histlines), want, &why))
                << "H" << line << ": " << why;
        }
        if (s.width == 13) {
            // Once cut, the line stays cut.
            for (auto &line : before)
                std::fill(line.begin() + 12, line.end(), ELM{' ', 0, PLAIN_COLOR, 0});
        }
    }
    capture([&] { pl_wclose(w, 1); }); // the blank screen back for the next
}

// The history takes memory as lines arrive: a ring of 5000 lines of 80
// columns costs little when opened, and little more full of short lines.
TEST_F(Screen, HistoryMemoryGrowsWithTheLinesKept) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer keeps its own heap";
#endif
    start("vt100", 80, 24);
    size_t base = mallinfo2().uordblks;
    WIN *w = nullptr;
    capture([&] { w = pl_wopen(0, 0, 79, 23, BORDER_NONE, 0, 7, 0, 1, 5000, 1); });
    ASSERT_NE(w, nullptr);
    size_t opened = mallinfo2().uordblks - base;
    capture([&] {
        for (int i = 0; i < 5100; i++)
            pl_wprintf(w, "\nline %d of the log", i);
    });
    size_t full = mallinfo2().uordblks - base;
    EXPECT_EQ(hist_row(w, (w->histline + 4999) % 5000).substr(0, 21), "line 5075 of the log ");
    // Unpacked, the ring alone would take 5000 * 80 cells of 8 bytes.
    EXPECT_LT(opened, (size_t)64 * 1024);
    EXPECT_LT(full, (size_t)512 * 1024);
    capture([&] { pl_wclose(w, 1); }); // the blank screen back for the next
}

// ---- Writing ----

TEST_F(Screen, WrappingHappensOnTheCharacterAfterTheLastColumn) {
    start("vt100");
    WIN *w = nullptr;
    capture([&] { w = pl_wopen(2, 2, 6, 5, BORDER_NONE, 0, 7, 0, 1, 0, 1); });
    ASSERT_NE(w, nullptr);
    capture([&] { pl_wputs(w, "abcde"); });
    EXPECT_EQ(w->curx, 5);
    EXPECT_EQ(w->cury, 0);
    capture([&] { pl_wputs(w, "\r\nfg"); }); // no empty line in between
    EXPECT_EQ(row(3, 2, 6), "fg   ");
    capture([&] { pl_wputs(w, "hijkl"); }); // 'l' wraps
    EXPECT_EQ(row(3, 2, 6), "fghij");
    EXPECT_EQ(row(4, 2, 6), "kl   ");

    // Without wrapping the last column is overwritten.
    w->wrap = 0;
    capture([&] {
        pl_wlocate(w, 0, 3);
        pl_wputs(w, "vwxyz12");
    });
    EXPECT_EQ(row(5, 2, 6), "vwxy2");
    EXPECT_EQ(w->curx, 4);
    EXPECT_EQ(w->cury, 3);
    capture([&] { pl_wclose(w, 0); });
}

TEST_F(Screen, NoWrapWindowMovesTheCursorBackAfterTheLastColumn) {
    start("vt100");
    WIN *w = nullptr;
    capture([&] { w = pl_wopen(0, 9, 19, 9, BORDER_NONE, 0, 7, 0, 1, 0, 0); });
    ASSERT_NE(w, nullptr);
    w->wrap = 0;
    capture([&] { pl_wlocate(w, 18, 0); });
    // Two cells, the corner too ("xn"), then a real move back to the last
    // column.
    EXPECT_EQ(capture([&] { pl_wputs(w, "ab"); }), "ab\033[10;20H");
    EXPECT_EQ(capture([&] { pl_wputs(w, "\rX"); }), "\rX");
    capture([&] { pl_wclose(w, 0); });
    capture([] { pl_wclose(stdwin, 0); });

    // Without "xn" the corner is held back.
    start("pl-nocs");
    capture([&] { w = pl_wopen(0, 9, 19, 9, BORDER_NONE, 0, 7, 0, 1, 0, 0); });
    ASSERT_NE(w, nullptr);
    w->wrap = 0;
    capture([&] { pl_wlocate(w, 18, 0); });
    // The cursor stays on the last column after "a": no move is needed.
    EXPECT_EQ(capture([&] { pl_wputs(w, "ab"); }), "a");
    EXPECT_EQ(at(19, 9).value, (uint32_t)'b');
    capture([&] { pl_wclose(w, 0); });
}

TEST_F(Screen, TabsStopAtMultiplesOfEight) {
    start("vt100");
    struct Case {
        int wrap, from, x, y;
    } cases[] = {
        {1, 0, 8, 0},   {1, 3, 8, 0},
        {1, 8, 16, 0},  {1, 16, 8, 1}, // past the edge: on to column 8 of the next line
        {0, 17, 17, 0},                // stuck on the last column: the filling stops
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        WIN *w = nullptr;
        capture([&] {
            w = pl_wopen(0, 0, 17, 1, BORDER_NONE, 0, 7, 0, 1, 0, 1);
            w->wrap = (char)c.wrap;
            pl_wlocate(w, c.from, 0);
            pl_wputc(w, 'x');
            pl_wlocate(w, c.from, 0);
            pl_wputc(w, '\t');
        });
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->curx, c.x);
        EXPECT_EQ(w->cury, c.y);
        EXPECT_EQ(at(c.from, 0).value, (uint32_t)' ');
        capture([&] { pl_wclose(w, 0); });
    }
    // Wrapping past the edge continues on the next line up to column 8.
    WIN *w = nullptr;
    capture([&] {
        w = pl_wopen(0, 0, 9, 1, BORDER_NONE, 0, 7, 0, 1, 0, 1);
        pl_wlocate(w, 9, 0);
        pl_wputc(w, '\t');
    });
    EXPECT_EQ(w->curx, 8);
    EXPECT_EQ(w->cury, 1);
    capture([&] { pl_wclose(w, 0); });
}

TEST_F(Screen, ControlCharacters) {
    start("vt100");
    WIN *w = nullptr;
    capture([&] { w = pl_wopen(0, 0, 9, 2, BORDER_NONE, 0, 7, 0, 1, 0, 1); });
    capture([&] { pl_wputs(w, "abc\b\bX"); });
    EXPECT_EQ(row(0, 0, 2), "aXc"); // backspace erases nothing
    capture([&] { pl_wputs(w, "\b\b\b\bY"); });
    EXPECT_EQ(row(0, 0, 2), "YXc"); // not left of column 0
    w->autocr = 0;
    capture([&] { pl_wputs(w, "\nZ"); });
    EXPECT_EQ(row(1, 0, 2), " Z "); // a line feed alone keeps the column
    capture([&] { pl_wclose(w, 0); });
}

// Decoded characters written as one run (pl_wputchars) against the same
// characters written one at a time: the same cells in the map, the same
// bytes to the terminal, the same cursor; and the row the user sees.
TEST_F(Screen, ARunOfCharactersWritesWhatOneAtATimeWrites) {
    const char *old = setlocale(LC_CTYPE, nullptr);
    const std::string saved = old ? old : "C";
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    struct Case {
        const char *name;
        const char *term;
        int x1, x2; // the window's columns on the screen's last two rows
        bool wrap;
        std::u32string before; // written from column 0 one at a time first
        int x, y;              // the cursor for the run
        std::u32string run;
        const char *row0, *row1; // the window's rows afterwards, as sent (no trailing blanks)
        int curx, cury;
        const char *sent = nullptr; // the bytes of the run, where checked
        bool cleared = false;       // the window cleared before anything is written
    } cases[] = {
        {"on rows cleared and not yet sent", "vt100", 0, 19, false, U"ab\u65e5cd", 3, 0,
         U"\u00e9f\u4e2d", "ab \u00e9f\u4e2d", "", 7, 0, nullptr, true},
        {"a wide one over the left half of a wide one", "vt100", 0, 19, false, U"a\u65e5x", 0, 0,
         U"\u4e2d", "\u4e2d x", "", 2, 0},
        {"to the held-back corner", "pl-nocs", 0, 19, true, U"", 15, 1, U"ab\u65e5c", "",
         "               ab\u65e5c", 20, 1, "ab\u65e5"},
        {"one and two columns", "vt100", 0, 19, false, U"", 2, 0, U"a\u00e9\u65e5b\u4e2d",
         "  a\u00e9\u65e5b\u4e2d", "", 9, 0, "a\u00e9\u65e5b\u4e2d"},
        {"to the last column, wrap", "vt100", 0, 19, true, U"", 14, 0, U"ab\u65e5cde",
         "              ab\u65e5cd", "e", 1, 1},
        {
            "to the last column, no wrap",
            "vt100",
            0,
            19,
            false,
            U"",
            14,
            0,
            U"ab\u65e5cde",
            "              ab\u65e5ce",
            "",
            19,
            0,
        },
        {"wide at the edge, no wrap", "vt100", 0, 19, false, U"", 18, 0, U"a\u65e5b",
         "                  ab", "", 19, 0},
        {"wide at the edge, wrap", "vt100", 0, 19, true, U"", 18, 0, U"a\u65e5b",
         "                  a", "\u65e5b", 3, 1},
        {"wide at a narrow window's edge", "vt100", 2, 8, true, U"", 4, 0, U"\u00e9\u65e5\u4e2d",
         "    \u00e9\u65e5", "\u4e2d", 2, 1},
        {"over the right half of a wide one", "vt100", 0, 19, false, U"ab\u65e5cd", 3, 0,
         U"\u00e9f", "ab \u00e9fd", "", 5, 0, "\b \u00e9f"},
        {"over the left half of a wide one", "vt100", 0, 19, false, U"ab\u65e5cd", 2, 0, U"\u00fc",
         "ab\u00fc cd", "", 3, 0},
        {"a wide one over two wide ones", "vt100", 0, 19, false, U"\u65e5\u672c", 1, 0, U"\u4e2d",
         " \u4e2d", "", 3, 0},
        {"a combining mark", "vt100", 0, 19, false, U"", 0, 0, U"e\u0301x\u00e9\u0300",
         "e\u0301x\u00e9\u0300", "", 3, 0},
    };
    auto shown_row = [](int y, int x1, int x2) {
        std::string s;
        char buf[32];
        for (int x = x1; x <= x2; x++)
            s.append(buf, (size_t)scr_cell_text(at(x, y), buf));
        return s.substr(0, s.find_last_not_of(' ') + 1);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes[2];
        std::vector<ELM> cells[2];
        int curx[2], cury[2];
        for (int as_run = 0; as_run < 2; as_run++) {
            start(c.term);
            WIN *w = nullptr;
            capture([&] { w = pl_wopen(c.x1, 8, c.x2, 9, BORDER_NONE, 0, 7, 0, 1, 0, 1); });
            ASSERT_NE(w, nullptr);
            w->wrap = (char)c.wrap;
            dirflush_hold hold(0); // as while the session relays
            // What comes before the run; rows cleared and not yet sent stay
            // so up to the flush at the end of the run's capture.
            auto before = [&] {
                if (c.cleared) {
                    pl_wputs(w, "x\r\ny");
                    capture([] {});
                    pl_winclr(w);
                }
                for (char32_t ch : c.before)
                    pl_wputcell(w, (wchar_t)ch, 0);
                pl_wlocate(w, c.x, c.y);
            };
            if (!c.cleared) capture(before);
            const bool ascii = std::all_of(c.run.begin(), c.run.end(),
                                           [](char32_t ch) { return ch >= 0x20 && ch < 0x7f; });
            const std::string narrow(c.run.begin(), c.run.end());
            bytes[as_run] = capture([&] {
                if (c.cleared) before();
                if (as_run && ascii)
                    pl_wputrun(w, narrow.data(), (int)narrow.size());
                else if (as_run)
                    pl_wputchars(w, (const uint32_t *)c.run.data(), (int)c.run.size());
                else
                    for (char32_t ch : c.run)
                        pl_wputcell(w, (wchar_t)ch, 0);
            });
            for (int y = 8; y < 10; y++)
                for (int x = 0; x < the_screen.COLS; x++)
                    cells[as_run].push_back(at(x, y));
            curx[as_run] = w->curx;
            cury[as_run] = w->cury;
            EXPECT_EQ(shown_row(8, c.x1, c.x2), c.row0);
            EXPECT_EQ(shown_row(9, c.x1, c.x2), c.row1);
            EXPECT_EQ(w->curx, c.curx);
            EXPECT_EQ(w->cury, c.cury);
            capture([&] { pl_wclose(w, 0); });
            capture([] { pl_wclose(stdwin, 0); });
        }
        EXPECT_EQ(bytes[1], bytes[0]);
        ASSERT_EQ(cells[1].size(), cells[0].size());
        for (size_t i = 0; i < cells[0].size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(cells[1][i].value, cells[0][i].value);
            EXPECT_EQ(cells[1][i].flags, cells[0][i].flags);
        }
        EXPECT_EQ(curx[1], curx[0]);
        EXPECT_EQ(cury[1], cury[0]);
        if (c.sent != nullptr) {
            EXPECT_EQ(bytes[1], c.sent);
        }
    }
    setlocale(LC_CTYPE, saved.c_str());
}

// A run whose bytes do not fit in what is left of the output buffer: all of
// them arrive, after what was there.
TEST_F(Screen, ARunAtTheEndOfTheOutputBufferArrivesWhole) {
    const char *old = setlocale(LC_CTYPE, nullptr);
    const std::string saved = old ? old : "C";
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    start("vt100");
    const std::u32string run = U"\u00e9\u65e5b\u4e2d";
    const std::string filler(SCR_OBUF_SIZE - 2, '.');
    capture([] { pl_wlocate(stdwin, 2, 1); });
    const std::string out = capture([&] {
        scr_put(filler.data(), filler.size());
        pl_wputchars(stdwin, (const uint32_t *)run.data(), (int)run.size());
    });
    EXPECT_EQ(out, filler + "\u00e9\u65e5b\u4e2d");
    EXPECT_EQ(stdwin->curx, 8);
    setlocale(LC_CTYPE, saved.c_str());
}

// ---- Clearing ----

TEST_F(Screen, ClearOperations) {
    struct Case {
        const char *name;
        void (*op)(WIN *);
        const char *rows[3];
    } cases[] = {
        {"clreol", pl_wclreol, {"abcdefgh", "abc     ", "abcdefgh"}},
        {"clrbol", pl_wclrbol, {"abcdefgh", "    efgh", "abcdefgh"}},
        {"clrel", pl_wclrel, {"abcdefgh", "        ", "abcdefgh"}},
        {"clreos", pl_wclreos, {"abcdefgh", "abc     ", "        "}},
        {"clrbos", pl_wclrbos, {"        ", "    efgh", "abcdefgh"}},
        {"clrch2", [](WIN *w) { pl_wclrch(w, 2); }, {"abcdefgh", "abc  fgh", "abcdefgh"}},
        {"clrch99", [](WIN *w) { pl_wclrch(w, 99); }, {"abcdefgh", "abc     ", "abcdefgh"}},
        {"winclr", pl_winclr, {"        ", "        ", "        "}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *term : {"vt100", "pl-noattr"}) { // with and without "ce"
            SCOPED_TRACE(term);
            start(term);
            WIN *w = nullptr;
            capture([&] {
                w = pl_wopen(0, 0, 7, 2, BORDER_NONE, 0, 7, 0, 1, 0, 1);
                w->wrap = 0;
                for (int y = 0; y < 3; y++) {
                    pl_wlocate(w, 0, y);
                    pl_wputs(w, "abcdefgh");
                }
                pl_wlocate(w, 3, 1);
                c.op(w);
            });
            for (int y = 0; y < 3; y++)
                EXPECT_EQ(row(y, 0, 7), c.rows[y]) << "row " << y;
            EXPECT_EQ(row(0, 8, 19), std::string(12, ' ')); // nothing outside
            if (c.op != pl_winclr) {
                EXPECT_EQ(w->curx, 3);
                EXPECT_EQ(w->cury, 1);
            }
            capture([&] {
                pl_wclose(w, 0);
                pl_wclose(stdwin, 0);
            });
        }
    }
}

// A clear leaves rows that are blank already alone; whatever reached a row
// since the last clear (text, a row scrolled into its place, a wide
// character, an inserted one) is cleared again.
TEST_F(Screen, ClearingAgainClearsWhatCameSince) {
    struct Case {
        const char *name;
        void (*op)(WIN *);
    } cases[] = {
        {"text",
         [](WIN *w) {
             pl_wlocate(w, 3, 4);
             pl_wputs(w, "abc");
         }},
        {"scrolled",
         [](WIN *w) {
             pl_wlocate(w, 0, 9);
             pl_wputs(w, "bottom\nnext");
         }},
        {"wide",
         [](WIN *w) {
             pl_wlocate(w, 18, 2);
             pl_wputc(w, L'\u65e5');
         }},
        {"inserted",
         [](WIN *w) {
             pl_wlocate(w, 0, 7);
             pl_winschar2(w, 'x', 1);
         }},
    };
    setlocale(LC_ALL, "C.UTF-8");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *term : {"vt100", "pl-nocl"}) { // with and without "cl"
            SCOPED_TRACE(term);
            start(term);
            WIN *w = nullptr;
            capture([&] {
                w = pl_wopen(0, 0, 19, 9, BORDER_NONE, 0, 7, 0, 1, 0, 1);
                pl_winclr(w);
                c.op(w);
            });
            bool written = false;
            for (int y = 0; y < 10; y++)
                written = written || row(y) != std::string(20, ' ');
            EXPECT_TRUE(written);
            capture([&] { pl_winclr(w); });
            for (int y = 0; y < 10; y++)
                EXPECT_EQ(row(y), std::string(20, ' ')) << "row " << y;
            capture([&] {
                pl_wclose(w, 0);
                pl_wclose(stdwin, 0);
            });
        }
    }
    setlocale(LC_ALL, "C");
}

TEST_F(Screen, ClearingToTheRightEdgeUsesCe) {
    start("vt100");
    fill_screen();
    capture([] { scr_setattr(0, 112); });
    WIN *w = nullptr;
    capture([&] { w = pl_wopen(0, 3, 19, 4, BORDER_NONE, 0, 7, 0, 1, 0, 0); });
    capture([&] { pl_wlocate(w, 5, 0); });
    EXPECT_EQ(capture([&] { pl_wclreol(w); }), "\033[K");
    EXPECT_EQ(row(3, 5), std::string(15, ' '));
    capture([&] { pl_wclose(w, 0); });
}

// ---- Inserting and deleting ----

TEST_F(Screen, InsertAndDeleteLines) {
    start("vt100");
    WIN *w = nullptr;
    capture([&] {
        w = pl_wopen(0, 0, 19, 3, BORDER_NONE, 0, 7, 0, 1, 0, 1);
        pl_wputs(w, "L0\nL1\nL2\nL3");
        pl_wlocate(w, 1, 1);
        pl_winsline(w);
    });
    EXPECT_EQ(row(0, 0, 1), "L0");
    EXPECT_EQ(row(1, 0, 1), "  ");
    EXPECT_EQ(row(2, 0, 1), "L1");
    EXPECT_EQ(row(3, 0, 1), "L2");
    EXPECT_EQ(w->curx, 1);
    EXPECT_EQ(w->cury, 1);
    EXPECT_EQ(w->sy1, 0);
    EXPECT_EQ(w->sy2, 3);
    capture([&] {
        pl_wlocate(w, 1, 0);
        pl_wdelline(w);
    });
    EXPECT_EQ(row(0, 0, 1), "  ");
    EXPECT_EQ(row(1, 0, 1), "L1");
    EXPECT_EQ(row(3, 0, 1), "  ");
    EXPECT_EQ(w->curx, 0);
    EXPECT_EQ(w->cury, 0);
    capture([&] { pl_wclose(w, 0); });
}

TEST_F(Screen, InsertAndDeleteCharacters) {
    struct Case {
        const char *term;
        bool terminal_does_it; // "ic"/"dc" used: only the map is shifted
    } cases[] = {{"vt100", false}, {"pl-aldl", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.term);
        start(c.term);
        WIN *w = nullptr;
        capture([&] {
            w = pl_wopen(0, 1, 19, 1, BORDER_NONE, 0, 7, 0, 1, 0, 1);
            pl_wputs(w, "abcdefghijklmnopqrs");
            pl_wlocate(w, 2, 0);
        });
        std::string out = capture([&] { pl_winschar2(w, 'X', 1); });
        EXPECT_EQ(row(1), "abXcdefghijklmnopqrs");
        EXPECT_EQ(w->curx, 3);
        if (c.terminal_does_it) {
            EXPECT_EQ(out, "\033[@X");
        } else {
            EXPECT_EQ(out, "X" + row(1).substr(3, 17) + "\033[2;4H");
        }

        out = capture([&] { pl_winschar(w); });    // a blank, the cursor stays
        EXPECT_EQ(row(1), "abX cdefghijklmnopqr"); // the last cell fell off
        EXPECT_EQ(w->curx, 3);
        if (c.terminal_does_it) {
            EXPECT_EQ(out, "\033[@");
        }

        out = capture([&] {
            pl_wlocate(w, 0, 0);
            pl_wdelchar(w);
        });
        EXPECT_EQ(row(1), "bX cdefghijklmnopqr ");
        if (c.terminal_does_it) {
            EXPECT_EQ(out, "\r\033[P");
        } else {
            EXPECT_EQ(out, "\rbX cdefghijklmnopqr \r"); // rewritten, then back
        }
        capture([&] {
            pl_wclose(w, 0);
            pl_wclose(stdwin, 0);
        });
    }
}

TEST_F(Screen, InsertOnTheLastColumnJustWrites) {
    start("vt100");
    WIN *w = nullptr;
    capture([&] {
        w = pl_wopen(0, 0, 4, 0, BORDER_NONE, 0, 7, 0, 1, 0, 1);
        pl_wputs(w, "abcd");
        pl_wlocate(w, 4, 0);
        pl_winschar2(w, 'Z', 1);
    });
    EXPECT_EQ(row(0, 0, 4), "abcdZ");
    capture([&] { pl_wclose(w, 0); });
}

// ---- Titles, bars and cell lines ----

TEST_F(Screen, Titles) {
    // The program writes no title at the left; a position that is neither
    // the centre nor the right puts it there.
    constexpr int LEFT = 0;
    struct Case {
        int pos;
        const char *title;
        const char *top; // frame row, columns 1..12
    } cases[] = {
        {LEFT, "ab", "+[ab]------+"},
        {TITLE_CENTER, "ab", "+---[ab]---+"},
        {TITLE_RIGHT, "ab", "+------[ab]+"},
        {LEFT, "", "+[]--------+"},
        {LEFT, "abcdefghijkl", "+[abcdefghi+"}, // cut at x2: no ']'
        {TITLE_RIGHT, "abcdefghijkl", "+[abcdefghi+"},
        {7, "ab", "+[ab]------+"}, // unknown positions count as left
    };
    start("vt100");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        WIN *w = nullptr;
        capture([&] {
            w = pl_wopen(2, 2, 11, 4, BORDER_DOUBLE, 0, 7, 0, 1, 0, 1);
            pl_wtitle(w, c.pos, c.title);
        });
        EXPECT_EQ(row(1, 1, 12), c.top);
        capture([&] { pl_wclose(w, 1); });
    }
    // Frameless windows get no title.
    WIN *w = nullptr;
    capture([&] {
        w = pl_wopen(2, 2, 11, 4, BORDER_NONE, 0, 7, 0, 1, 0, 1);
        pl_wtitle(w, LEFT, "ab");
    });
    EXPECT_EQ(row(1, 1, 12), std::string(12, ' '));
    capture([&] { pl_wclose(w, 1); });
}

TEST_F(Screen, SelectionBar) {
    struct Case {
        const char *term;
        bool full; // the whole row is highlighted (attributes in use)
    } cases[] = {{"vt100", true}, {"pl-noattr", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.term);
        start(c.term);
        WIN *w = nullptr;
        capture([&] {
            w = pl_wopen(2, 2, 8, 4, BORDER_NONE, 0, 7, 0, 1, 0, 1);
            pl_wlocate(w, 0, 1);
            pl_wputs(w, " item");
            pl_wcurbar(w, 1, ATTR_REVERSE);
        });
        EXPECT_EQ(row(3, 2, 8), c.full ? " item  " : ">item  ");
        EXPECT_EQ(at(2, 3).attr, ATTR_REVERSE);
        EXPECT_EQ(at(5, 3).attr, c.full ? ATTR_REVERSE : 0);
        capture([&] { pl_wcurbar(w, 1, 0); });
        EXPECT_EQ(row(3, 2, 8), " item  ");
        EXPECT_EQ(at(5, 3).attr, 0);
        capture([&] {
            pl_wclose(w, 0);
            pl_wclose(stdwin, 0);
        });
    }
}

TEST_F(Screen, DrawingLinesOfCells) {
    start("vt100");
    WIN *w = nullptr;
    capture([&] { w = pl_wopen(0, 0, 3, 1, BORDER_NONE, 0, 7, 0, 1, 0, 1); });
    const cell_color c = make_color(GREEN, RED);
    ELM cells[4] = {{'w', 0, c}, {'x', ATTR_BOLD, c}, {'y', 0, c}, {'z', 0, c}};
    capture([&] { pl_wdrawelm(w, 1, cells); });
    EXPECT_EQ(row(1, 0, 3), "wxyz");
    EXPECT_EQ(at(1, 1).attr, ATTR_BOLD);
    EXPECT_EQ(at(1, 1).color, c);
    // Highlighted: the inner cells in reverse video over their own
    // attributes and colours (bold stays bold), the first and last plain.
    capture([&] { pl_wdrawelm_inverse(w, 0, cells); });
    EXPECT_EQ(at(0, 0).attr, 0);
    EXPECT_EQ(at(0, 0).color, c);
    EXPECT_EQ(at(1, 0).attr, ATTR_BOLD | ATTR_REVERSE);
    EXPECT_EQ(at(2, 0).attr, ATTR_REVERSE);
    EXPECT_EQ(at(2, 0).color, c);
    EXPECT_EQ(at(3, 0).attr, 0);
    // A cell already in reverse video is set off by the opposite.
    ELM reversed[4] = {{'w', 0, c}, {'x', ATTR_REVERSE, c}, {'y', 0, c}, {'z', 0, c}};
    capture([&] { pl_wdrawelm_inverse(w, 0, reversed); });
    EXPECT_EQ(at(1, 0).attr, 0);
    capture([&] { pl_wclose(w, 0); });
}

TEST_F(Screen, PrintfIsCutAt160Bytes) {
    start("vt100", 200, 10);
    WIN *w = nullptr;
    capture([&] {
        w = pl_wopen(0, 0, 199, 0, BORDER_NONE, 0, 7, 0, 1, 0, 1);
        EXPECT_EQ(pl_wprintf(w, "%s-%d", std::string(300, 'a').c_str(), 5), 0);
    });
    EXPECT_EQ(w->curx, 159);
    EXPECT_EQ(row(0, 157, 159), "aa ");
    capture([&] { pl_wclose(w, 0); });
}

// ---- The bell ----

TEST_F(Screen, BellPlaysTheSoundAndRingsTheTerminal) {
    TempDir dir;
    std::string bin = dir.file("bin");
    mkdir(bin.c_str(), 0755);
    std::string mark = dir.file("mark");
    write_file(bin + "/aplay",
               "#!/bin/sh\necho \"$@\" >> '" + mark + "'\necho noise\necho err >&2\n");
    chmod((bin + "/aplay").c_str(), 0755);
    std::string oldpath = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("PATH", (bin + ":" + oldpath).c_str(), 1);

    start("vt100");
    // The player's own output never reaches the screen.
    EXPECT_EQ(capture([] { pl_wbell(); }), "\a");
    EXPECT_EQ(read_file(mark), "Ring.wav\n");
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1); // reaped

    // Right after, a second bell only rings the terminal.
    EXPECT_EQ(capture([] { pl_wbell(); }), "\a");
    EXPECT_EQ(read_file(mark), "Ring.wav\n");

    // A player that does not finish holds the session for a moment only.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    write_file(bin + "/aplay", "#!/bin/sh\nsleep 30\n");
    auto t0 = std::chrono::steady_clock::now();
    capture([] { pl_wbell(); });
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);

    // A bell byte written into a window rings too.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    write_file(bin + "/aplay", "#!/bin/sh\necho \"$@\" >> '" + mark + "'\n");
    EXPECT_EQ(capture([] { pl_wputc(stdwin, 7); }), "\a");
    EXPECT_EQ(read_file(mark), "Ring.wav\nRing.wav\n");
    setenv("PATH", oldpath.c_str(), 1);
}

} // namespace

// A burst of positioning costs only its last move; a move something was
// written after is kept, and so is one that a flush has already sent.
TEST_F(Screen, OnlyTheLastOfConsecutiveMovesIsSent) {
    start("vt100");
    capture([] { scr_gotoxy(0, 0); });
    EXPECT_EQ(capture([] {
                  scr_gotoxy(5, 5);
                  scr_gotoxy(7, 2);
                  scr_gotoxy(0, 3);
              }),
              "\033[4;1H");
    EXPECT_EQ(capture([] {
                  scr_gotoxy(5, 5);
                  scr_write('x', 1, 5, 5, 0, 112);
                  scr_gotoxy(0, 6);
              }),
              "\033[6;6Hx\r\n");
    // Relative moves are worked out from where the terminal really is.
    capture([] { scr_gotoxy(3, 4); });
    EXPECT_EQ(capture([] {
                  scr_gotoxy(9, 9);
                  scr_gotoxy(0, 4);
              }),
              "\r");
    capture([] { pl_wclose(stdwin, 0); });
}

// A window whose frame covers the right half of a wide character takes its
// left half off the terminal too; closing the window draws the character
// whole again, and one whose left half it covers is drawn whole as well.
TEST_F(Screen, ClosingAWindowRedrawsTheWideCharactersItCutInHalf) {
    Utf8Locale utf8;
    struct {
        const char *what;
        int wide_at; // the wide character's left column
    } cases[] = {{"right half under the frame", 4}, {"left half under the frame", 9}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        start("xterm");
        capture([&] { scr_write(0x65e5, 1, c.wide_at, 3, 0, 112, CELL_WIDE); });
        WIN *w = nullptr;
        capture([&] { w = pl_wopen(6, 2, 8, 4, BORDER_SINGLE, 0, 7, 0, 1, 0, 1); });
        ASSERT_NE(w, nullptr);
        std::string out = capture([&] { pl_wclose(w, 1); });
        EXPECT_NE(out.find("\346\227\245"), std::string::npos) << out;
        EXPECT_EQ(at(c.wide_at, 3).value, 0x65e5u);
        EXPECT_TRUE(at(c.wide_at, 3).flags & CELL_WIDE);
        EXPECT_TRUE(at(c.wide_at + 1, 3).flags & CELL_CONT);
        capture([] { pl_wclose(stdwin, 0); });
    }
}
