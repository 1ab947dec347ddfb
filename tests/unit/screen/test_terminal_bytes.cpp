// What reaches the user's terminal, byte for byte, where the bytes are the
// point: one rendition sequence for a run of attribute and colour changes,
// no colours repeated after a reset that already shows them, moves sent
// once and only when something needs the cursor, text that does not wrap
// running on in the last column, and the bottom-right cell on terminals
// that do and do not wrap at once.
#include "screen/screen_internal.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

// pl-oddattr: attributes that are not ANSI rendition sequences, and a
// cursor motion of another form, so the termcap strings are used as given.
const char *const kTerminfo = R"(pl-oddattr|attributes and motion not of the ANSI form,
	am, xenl, cols#20, lines#10, cr=\r, ind=\n,
	cup=\E&a%p1%dy%p2%dC, clear=\EH\EJ, rev=\EG4, bold=\EG8, sgr0=\EG0,
pl-wrapnow|automatic margins that wrap at once and a scroll region,
	am, cols#20, lines#10, cr=\r, ind=\n, ri=\EM, cup=\E[%i%p1%d;%p2%dH,
	csr=\E[%i%p1%d;%p2%dr, clear=\E[H\E[J, sgr0=\E[m, rev=\E[7m,
)";

std::string terminfo_dir() {
    return compiled_terminfo(kTerminfo);
}

// What fn sends to the terminal (fd 1), flushed.
std::string sent(const std::function<void()> &fn) {
    return terminal_output(fn);
}

class TerminalBytes : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        int fd = open("/dev/null", O_RDONLY);
        dup2(fd, 0);
        close(fd);
    }
    void SetUp() override {
        setenv("TERMINFO", terminfo_dir().c_str(), 1);
        plain_screen_options();
        ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    }
    void TearDown() override {
        if (stdwin != nullptr) sent([] { pl_wclose(stdwin, 0); });
        display.usecolor = 0;
        setlocale(LC_CTYPE, "C");
    }
    void start(const char *term, int usecolor = 0) {
        if (stdwin != nullptr) sent([] { pl_wclose(stdwin, 0); });
        display.usecolor = usecolor;
        setenv("TERM", term, 1);
        setenv("LINES", "10", 1);
        setenv("COLUMNS", "20", 1);
        int r = -2;
        sent([&] { r = win_init(WHITE, BLACK, 0); });
        ASSERT_EQ(r, 0);
    }
    // A direct window over the whole screen, wrapping or not.
    static WIN *whole(int wrap) {
        WIN *w = pl_wopen(0, 0, the_screen.COLS - 1, the_screen.LINES - 1, BORDER_NONE, 0, WHITE,
                          BLACK, 1, 0, 0);
        if (w != nullptr) w->wrap = (char)wrap;
        return w;
    }
};

// A run of cells whose renditions change: one sequence for each change,
// nothing between cells of one rendition.
TEST_F(TerminalBytes, RenditionChangesTravelAsOneSequence) {
    struct Cell {
        char c;
        int attr;
        cell_color color;
    };
    const Cell run[] = {
        {'a', 0, PLAIN_COLOR},
        {'b', ATTR_BOLD | ATTR_UNDERLINE, make_color(RED, BLUE)},
        {'c', ATTR_BOLD | ATTR_UNDERLINE, make_color(RED, BLUE)},
        {'d', ATTR_BOLD, make_color(RED, BLUE)}, // one goes off: reset, the rest again
        {'e', ATTR_BOLD | ATTR_REVERSE, make_color(GREEN, BLUE)},
        {'f', 0, PLAIN_COLOR}, // back to what a reset shows: the reset alone
        {'g', 0, make_color(WHITE, RED)},
        {'h', 0, make_color(RED, BLACK)}, // black is the terminal's own background
    };
    start("xterm", 1);
    std::string out = sent([&] {
        int x = 0;
        for (const Cell &c : run)
            scr_write(c.c, 1, x++, 2, c.attr, c.color);
    });
    EXPECT_EQ(out,
              "\033[3;1Ha\033[1;4;31;44mbc\033[0;1;31;44md\033[7;32me\033[mf\033[41mg\033[31;49mh");
    for (int x = 0; x < 8; x++) {
        EXPECT_EQ(cell_at(x, 2).attr, run[x].attr);
        EXPECT_EQ(cell_at(x, 2).color, run[x].color);
    }
}

// Colours after a reset: the terminal's own colours are not sent again;
// explicit white on black is, and always on the termcap path.
TEST_F(TerminalBytes, ColoursAfterAResetOnlyWhenTheyDiffer) {
    struct Case {
        const char *term;
        cell_color to;
        const char *expect; // from bold red on blue
    } cases[] = {
        {"xterm", PLAIN_COLOR, "\033[m"},
        {"xterm", pack_color(WHITE, BLACK), "\033[0;37;40m"},
        {"xterm", pack_color(COLOUR_DEFAULT, BLACK), "\033[0;40m"},
        {"pl-oddattr", PLAIN_COLOR, "\033G0\033[39;49m"},
        {"pl-oddattr", pack_color(WHITE, BLACK), "\033G0\033[37;40m"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.to));
        start(c.term, 1);
        sent([] { scr_setattr(ATTR_BOLD, make_color(RED, BLUE)); });
        EXPECT_EQ(sent([&] { scr_setattr(0, c.to); }), c.expect);
    }
}

// A cell's colours as the host gave them reach the terminal as exactly as
// it can show them: 24-bit where it says it takes them, else the nearest of
// its 256, 88, 16 or 8 colours; a bright colour on eight is shown bold.
TEST_F(TerminalBytes, ColoursReachTheTerminalAsItCanShowThem) {
    const cell_colour D = COLOUR_DEFAULT;
    const cell_colour orange = colour_rgb(255, 128, 0), navy = colour_rgb(10, 10, 200);
    struct Case {
        const char *term;
        const char *colorterm; // null: not set
        cell_color color;
        const char *expect; // from the terminal's own colours
    } cases[] = {
        {"xterm-256color", nullptr, pack_color(196, D), "\033[38;5;196m"},
        {"xterm-256color", nullptr, pack_color(COLOUR_256 | 1, COLOUR_256 | 12),
         "\033[38;5;1;48;5;12m"}, // given as 38;5;n: sent so again
        {"xterm-16color", nullptr, pack_color(COLOUR_256 | 1, COLOUR_256 | 196), "\033[31;101m"},
        {"xterm", nullptr, pack_color(COLOUR_256 | 9, D), "\033[1;31m"},
        {"xterm-256color", nullptr, pack_color(D, 232), "\033[48;5;232m"},
        {"xterm-256color", nullptr, pack_color(9, 12), "\033[91;104m"},
        {"xterm-256color", nullptr, pack_color(WHITE, BLACK), "\033[37;40m"},
        {"xterm-256color", nullptr, pack_color(orange, D), "\033[38;5;208m"},
        {"xterm-256color", nullptr, pack_color(colour_rgb(128, 128, 128), D), "\033[38;5;244m"},
        {"xterm-256color", "truecolor", pack_color(orange, navy),
         "\033[38;2;255;128;0;48;2;10;10;200m"},
        {"xterm-256color", "24bit", pack_color(D, orange), "\033[48;2;255;128;0m"},
        {"xterm-direct", nullptr, pack_color(orange, D), "\033[38;2;255;128;0m"},
        {"xterm-88color", nullptr, pack_color(196, D), "\033[91m"}, // exact: its bright red
        {"xterm-88color", nullptr, pack_color(colour_rgb(139, 139, 139), D), "\033[38;5;37m"},
        {"xterm-88color", nullptr, pack_color(colour_rgb(150, 0, 0), D), "\033[38;5;32m"},
        {"xterm-16color", nullptr, pack_color(196, D), "\033[91m"},
        {"xterm-16color", nullptr, pack_color(D, 12), "\033[104m"},
        {"xterm", nullptr, pack_color(196, D), "\033[31m"},
        {"xterm", nullptr, pack_color(9, D), "\033[1;31m"}, // bright: bold on eight
        {"xterm", nullptr, pack_color(D, 12), "\033[44m"},  // no bold for a background
        {"xterm", nullptr, pack_color(D, navy), "\033[44m"},
        {"xterm", "truecolor", pack_color(orange, D), "\033[38;2;255;128;0m"},
        // tmux takes them whatever its description says
        {"tmux-256color", nullptr, pack_color(orange, navy), "\033[38;2;255;128;0;48;2;10;10;200m"},
        {"tmux-256color", nullptr, pack_color(196, D), "\033[38;5;196m"},
        {"screen-256color", nullptr, pack_color(orange, D), "\033[38;5;208m"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + (c.colorterm ? c.colorterm : "-") + " " +
                     std::to_string(c.color));
        if (c.colorterm != nullptr)
            setenv("COLORTERM", c.colorterm, 1);
        else
            unsetenv("COLORTERM");
        start(c.term, 1);
        EXPECT_EQ(sent([&] { scr_setattr(0, c.color); }), c.expect);
        // the cell keeps the colour as it was given
        sent([&] { scr_write('x', 1, 0, 0, 0, c.color); });
        EXPECT_EQ(cell_at(0, 0).color, c.color);
    }
    unsetenv("COLORTERM");
}

// Each attribute as the terminal has it: its own parameter in the one
// rendition sequence, the underline styles as a plain underline where the
// terminal has no styles, and nothing where it has no way at all.
TEST_F(TerminalBytes, AttributesAsTheTerminalCanShowThem) {
    struct Case {
        const char *term;
        int attr;
        const char *expect;
    } cases[] = {
        {"xterm", ATTR_DIM, "\033[2m"},
        {"xterm", ATTR_CONCEAL, "\033[8m"},
        {"xterm", ATTR_STRIKE, "\033[9m"},
        {"xterm", ATTR_DOUBLE_UNDERLINE, "\033[4m"},
        {"xterm", ATTR_CURLY_UNDERLINE, "\033[4m"},
        {"xterm", ATTR_CURLY_UNDERLINE | ATTR_UNDERLINE, "\033[4m"},
        {"xterm", ATTR_OVERLINE, ""},
        {"xterm", ATTR_BOLD | ATTR_DIM | ATTR_STRIKE, "\033[1;2;9m"},
        {"tmux-256color", ATTR_DOUBLE_UNDERLINE, "\033[4:2m"},
        {"tmux-256color", ATTR_CURLY_UNDERLINE, "\033[4:3m"},
        {"tmux-256color", ATTR_CONCEAL | ATTR_ITALIC, "\033[3;8m"},
        {"vt100", ATTR_DIM | ATTR_STRIKE, ""},
        {"vt100", ATTR_DOUBLE_UNDERLINE, "\033[4m"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.attr));
        start(c.term, 0);
        EXPECT_EQ(sent([&] { scr_setattr(c.attr, PLAIN_COLOR); }), c.expect);
    }
    // Going from one underline style to another switches the first off.
    start("tmux-256color", 0);
    sent([] { scr_setattr(ATTR_CURLY_UNDERLINE, PLAIN_COLOR); });
    EXPECT_EQ(sent([] { scr_setattr(ATTR_DOUBLE_UNDERLINE, PLAIN_COLOR); }), "\033[0;4:2m");
}

// A reset that also ends the alternate character set (the Linux console's
// "me") still merges: the character set is switched apart, only when it
// was on.
TEST_F(TerminalBytes, AResetThatAlsoEndsTheCharacterSet) {
    start("linux");
    const struct {
        int attr;
        const char *expect;
    } steps[] = {
        {ATTR_BOLD | ATTR_UNDERLINE, "\033[1;4m"},
        {0, "\033[m"},
        {ATTR_ALTCHARSET | ATTR_REVERSE, "\033[7m\016"},
        {ATTR_BOLD, "\033[0;1m\017"},
    };
    for (const auto &st : steps) {
        SCOPED_TRACE(st.attr);
        EXPECT_EQ(sent([&] { scr_setattr(st.attr, 112); }), st.expect);
    }
}

// Attributes and motion of other forms go out as the terminal describes
// them.
TEST_F(TerminalBytes, OtherTerminalsGetTheirOwnStrings) {
    start("pl-oddattr");
    EXPECT_EQ(sent([] { scr_setattr(ATTR_REVERSE | ATTR_BOLD, 112); }), "\033G4\033G8");
    EXPECT_EQ(sent([] { scr_setattr(ATTR_BOLD, 112); }), "\033G0\033G8");
    // No "ms": attributes go off for the move and on again after it.
    EXPECT_EQ(sent([] { scr_write('x', 1, 7, 3, ATTR_BOLD, 112); }), "\033G0\033&a3y7C\033G8x");
}

// Moves asked for one after another cost the last one, sent when the
// output is flushed or something needs the cursor.
TEST_F(TerminalBytes, MovesAreSentOnceWhenNeeded) {
    start("xterm");
    EXPECT_EQ(sent([] {
                  scr_gotoxy(3, 3);
                  scr_gotoxy(5, 6);
                  scr_gotoxy(9, 4);
              }),
              "\033[5;10H");
    EXPECT_EQ(sent([] {
                  scr_gotoxy(0, 0);
                  scr_write('q', 1, 2, 2, 0, 112);
              }),
              "\033[3;3Hq");
    // A move back to where the cursor already is cancels the one before.
    EXPECT_EQ(sent([] {
                  scr_gotoxy(7, 7);
                  scr_gotoxy(3, 2);
              }),
              "");
    // A capability that acts at the cursor gets it there first.
    EXPECT_EQ(sent([] {
                  scr_gotoxy(0, 5);
                  outstr(tcap.CE);
              }),
              "\033[6;1H\033[K");
}

// Without wrapping, text that runs past the last column overwrites it:
// only the last character is sent, once, and the cursor is put back on the
// last column.
TEST_F(TerminalBytes, TextPastTheLastColumnIsSentOnce) {
    start("xterm");
    WIN *w = whole(0);
    ASSERT_NE(w, nullptr);
    std::string out = sent([&] {
        pl_wlocate(w, 0, 3);
        pl_wputs(w, "abcdefghijklmnopqrstuvwxyz0123456789");
    });
    EXPECT_EQ(out, "\033[4;1Habcdefghijklmnopqrst\033[4;20H9\033[4;20H");
    EXPECT_EQ(map_text(0, 3, 20), "abcdefghijklmnopqrs9");
    EXPECT_EQ(w->curx, 19);

    // Output after it starts from the right place; the last column keeps
    // its last character.
    out = sent([&] { pl_wputs(w, "\r\nnext"); });
    EXPECT_EQ(out, "\r\nnext");
    EXPECT_EQ(map_text(0, 4, 4), "next");

    // Without a flush in between, the held character goes before anything
    // else that is sent, and the move back to the last column is dropped
    // for the one the next cell needs.
    scr_set_dirflush(0);
    out = sent([&] {
        pl_wlocate(w, 18, 6);
        pl_wputs(w, "xyz");
        scr_write('!', 1, 0, 8, ATTR_BOLD, 112);
    });
    scr_set_dirflush(1);
    EXPECT_EQ(out, "\033[7;19Hxy\033[7;20Hz\033[9;1H\033[1m!");
    pl_wclose(w, 0);
}

// After the last column of a line, a terminal that waits for the next
// character to wrap ("xn") keeps the cursor on that line; one that wraps
// at once has moved it to the next, so the position is not trusted there.
TEST_F(TerminalBytes, AfterTheLastColumnTheCursorIsWhereTheTerminalPutIt) {
    struct Case {
        const char *term;
        const char *expect_cr; // a move to the start of the same line
        const char *expect_nl; // a move to the start of the next line
    } cases[] = {
        {"xterm", "\rx", "\r\nx"},
        {"ansi", "\033[3;1Hx", "\033[4;1Hx"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.term);
        start(c.term);
        auto fill = [] {
            for (int x = 0; x < the_screen.COLS; x++)
                scr_write('a' + x, 1, x, 2, 0, 112);
        };
        sent(fill);
        EXPECT_EQ(sent([] { scr_write('x', 1, 0, 2, 0, 112); }), c.expect_cr);
        sent(fill);
        EXPECT_EQ(sent([] { scr_write('x', 1, 0, 3, 0, 112); }), c.expect_nl);
    }
}

// The bottom-right cell: written at once where the terminal waits for the
// next character to wrap, held back (and shown after the next scroll one
// line higher) where writing it would scroll.
TEST_F(TerminalBytes, TheBottomRightCell) {
    struct Case {
        const char *term;
        const char *corner;
        const char *scroll;
    } cases[] = {
        {"xterm", "\033[10;20HZ", "\r\n"},
        {"ansi", "", "\033[10;1H\n\033[9;20HZ\033[10;1H"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.term);
        start(c.term);
        EXPECT_EQ(sent([] { scr_write('Z', 1, 19, 9, 0, 112); }), c.corner);
        EXPECT_EQ(cell_at(19, 9).value, (uint32_t)'Z');
        EXPECT_EQ(sent([] { pl_wscroll(stdwin, SCROLL_UP); }), c.scroll);
        EXPECT_EQ(cell_at(19, 8).value, (uint32_t)'Z');
    }
}

// Text that wraps on the last line: where the terminal waits to wrap, the
// next character scrolls the screen by itself, so nothing is sent for the
// scroll unless something else comes first.
TEST_F(TerminalBytes, WrappingOnTheLastLineScrollsWithTheNextCharacter) {
    struct Case {
        const char *term;
        const char *text;
        int second_attr; // of the characters after the first 20
        const char *expect;
    } cases[] = {
        {"xterm", "abcdefghijklmnopqrstUVW", 0, "abcdefghijklmnopqrstUVW"},
        // Another rendition from the wrap on: the scroll is made in it, so
        // it is sent before the character that scrolls.
        {"xterm", "abcdefghijklmnopqrstUVW", ATTR_BOLD, "abcdefghijklmnopqrst\033[1mUVW"},
        // A terminal that wraps at once: the corner waits for the scroll,
        // which is sent, and is then shown one line higher.
        {"ansi", "abcdefghijklmnopqrstUVW", 0, "abcdefghijklmnopqrs\r\n\033[9;20Ht\033[10;1HUVW"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.term) + " " + std::to_string(c.second_attr));
        start(c.term);
        WIN *w = whole(1);
        ASSERT_NE(w, nullptr);
        sent([&] { pl_wlocate(w, 0, 9); });
        scr_set_dirflush(0);
        std::string out = sent([&] {
            for (int i = 0; c.text[i] != '\0'; i++) {
                w->attr = (char)(i < 20 ? 0 : c.second_attr);
                pl_wputc(w, (unsigned char)c.text[i]);
            }
        });
        scr_set_dirflush(1);
        EXPECT_EQ(out, c.expect);
        EXPECT_EQ(map_text(0, 8, 20), "abcdefghijklmnopqrst");
        EXPECT_EQ(map_text(0, 9, 4), "UVW ");
        EXPECT_EQ(cell_at(0, 9).attr, c.second_attr);
        pl_wclose(w, 0);
    }
    // A character of another rendition than the scroll's: the scroll is
    // sent, then the character.
    start("xterm");
    sent([] {
        for (int x = 0; x < the_screen.COLS; x++)
            scr_write('a' + x, 1, x, 9, 0, 112);
    });
    scr_set_dirflush(0);
    EXPECT_EQ(sent([] {
                  pl_wscroll(stdwin, SCROLL_UP);
                  scr_write('U', 1, 0, 9, ATTR_BOLD, 112);
              }),
              "\r\n\033[1mU");
    scr_set_dirflush(1);

    // Nothing after the wrap: the flush sends the scroll.
    start("xterm");
    WIN *w = whole(1);
    ASSERT_NE(w, nullptr);
    sent([&] { pl_wlocate(w, 0, 9); });
    EXPECT_EQ(sent([&] { pl_wputs(w, "abcdefghijklmnopqrst\n"); }), "abcdefghijklmnopqrst\r\n");
    EXPECT_EQ(sent([&] { pl_wputs(w, "X"); }), "X");
    EXPECT_EQ(map_text(0, 9, 2), "X ");
    pl_wclose(w, 0);
}

} // namespace

// A window above a status line scrolls in a region of the terminal. The
// region is set once and kept, so every further line feed costs a carriage
// return and a line feed; the status row below it is still reached with a
// motion that does not scroll, and the region is the whole screen again
// before the terminal is handed over. A terminal that wraps at once gets
// the whole screen back after each scroll.
TEST_F(TerminalBytes, AScrollRegionIsSetOnceAndKept) {
    // The bytes of three line feeds, each followed by a letter.
    struct Case {
        const char *term;
        const char *lines[3];
        const char *leave;
    } cases[] = {
        {"xterm", {"\033[1;9r\033[9;1H\na", "\r\nb", "\r\nc"}, "\033[1;10r"},
        {"pl-wrapnow",
         {"\033[1;9r\033[9;1H\n\033[1;10r\033[9;1Ha", "\033[1;9r\033[9;1H\n\033[1;10r\033[9;1Hb",
          "\033[1;9r\033[9;1H\n\033[1;10r\033[9;1Hc"},
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.term);
        start(c.term);
        WIN *w = nullptr, *st = nullptr;
        sent([&] {
            st = pl_wopen(0, 9, 19, 9, BORDER_NONE, 0, WHITE, BLACK, 1, 0, 1);
            w = pl_wopen(0, 0, 19, 8, BORDER_NONE, 0, WHITE, BLACK, 1, 0, 1);
            pl_wlocate(w, 0, 8);
        });
        ASSERT_NE(w, nullptr);
        ASSERT_NE(st, nullptr);
        const char letters[] = "abc";
        for (int i = 0; i < 3; i++) {
            std::string text = std::string("\n") + letters[i];
            EXPECT_EQ(sent([&] { pl_wputs(w, text.c_str()); }), c.lines[i]);
        }
        EXPECT_EQ(map_text(0, 6, 1), "a");
        EXPECT_EQ(map_text(0, 7, 1), "b");
        EXPECT_EQ(map_text(0, 8, 1), "c");
        // From the region's last row to the status row: not a line feed
        // while the region is kept.
        std::string status = sent([&] { pl_wputs(st, "S"); });
        if (*c.leave != '\0') {
            EXPECT_EQ(status.find('\n'), std::string::npos) << status;
        }
        EXPECT_EQ(map_text(0, 9, 1), "S");
        EXPECT_EQ(map_text(0, 8, 1), "c");
        std::string left = sent([] { pl_wleave(); });
        EXPECT_EQ(left.rfind(c.leave, 0), 0u) << left;
        sent([] { pl_wreturn(); });
        sent([&] {
            pl_wclose(w, 0);
            pl_wclose(st, 0);
        });
    }
}

// Scrolling moves rows of the map, not their cells: the rows of a window
// as wide as the screen change places, a narrower window's rows are
// copied, and every other cell stays where it was.
TEST_F(TerminalBytes, ScrollingMovesTheMapsRows) {
    start("xterm");
    WIN *w = nullptr, *narrow = nullptr;
    sent([&] {
        w = pl_wopen(0, 0, 19, 8, BORDER_NONE, 0, WHITE, BLACK, 1, 0, 1);
        for (int i = 0; i < 9; i++)
            pl_wprintf(w, "%sline%d-abcdefghijkl", i ? "\n" : "", i);
    });
    ASSERT_NE(w, nullptr);
    const ELM *row1 = scr_cell(0, 1);
    sent([&] { pl_wputs(w, "\nline9-abcdefghijkl"); });
    EXPECT_EQ(scr_cell(0, 0), row1) << "the row itself moved up";
    for (int y = 0; y < 9; y++)
        EXPECT_EQ(map_text(0, y, 5), "line" + std::to_string(y + 1));
    sent([&] {
        narrow = pl_wopen(2, 2, 9, 4, BORDER_NONE, 0, WHITE, BLACK, 1, 0, 1);
        pl_wputs(narrow, "n0\nn1\nn2\nn3");
    });
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(map_text(0, 2, 2), "li"); // left of it untouched
    EXPECT_EQ(map_text(2, 2, 8), "n1      ");
    EXPECT_EQ(map_text(2, 4, 8), "n3      ");
    EXPECT_EQ(map_text(10, 4, 3), "efg"); // and right of it
    EXPECT_EQ(map_text(0, 5, 6), "line6-");
    sent([&] {
        pl_wclose(narrow, 1);
        pl_wclose(w, 0);
    });
}

// The cursor shape and the reverse screen a host asks for reach a terminal
// that has them ("Ss", "Se"; a visual bell made of the reverse screen
// mode), in no other; they are taken back while the terminal is handed
// over and given again when it comes back.
TEST_F(TerminalBytes, CursorShapeAndReverseScreen) {
    struct Case {
        const char *term;
        const char *bar, *own, *reverse, *normal;
    } cases[] = {
        {"xterm", "\033[6 q", "\033[2 q", "\033[?5h", "\033[?5l"},
        {"linux", "", "", "\033[?5h", "\033[?5l"},
        {"pl-oddattr", "", "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.term);
        start(c.term);
        EXPECT_EQ(sent([] { scr_cursor_shape(6); }), c.bar);
        EXPECT_EQ(sent([] { scr_cursor_shape(6); }), ""); // already so
        EXPECT_EQ(sent([] { scr_cursor_shape(9); }), ""); // not a shape
        EXPECT_EQ(sent([] { scr_cursor_shape(0); }), c.own);
        EXPECT_EQ(sent([] { scr_reverse_screen(1); }), c.reverse);
        EXPECT_EQ(sent([] { scr_reverse_screen(0); }), c.normal);
        sent([] {
            scr_cursor_shape(4);
            scr_reverse_screen(1);
        });
        std::string left = sent([] { pl_wleave(); });
        std::string back = sent([] { pl_wreturn(); });
        if (*c.own != '\0') {
            EXPECT_NE(left.find(c.own), std::string::npos) << left;
            EXPECT_NE(back.find("\033[4 q"), std::string::npos) << back;
        }
        if (*c.normal != '\0') {
            EXPECT_NE(left.find(c.normal), std::string::npos) << left;
            EXPECT_NE(back.find(c.reverse), std::string::npos) << back;
        }
        std::string end = sent([] { pl_wclose(stdwin, 0); });
        if (*c.normal != '\0') {
            EXPECT_NE(end.find(c.normal), std::string::npos) << end;
        }
    }
}

// A joined picture (a family: man, ZWJ, woman, ZWJ, girl) takes the columns
// the host counts for its characters one by one (six), as the map does; the
// joiners are not sent, so the terminal draws the pictures apart in those
// columns, and after a character it may draw at another width the next
// cell is placed with a motion. A redraw sends the same.
TEST_F(TerminalBytes, JoinedCharactersTakeTheColumnsTheHostCounts) {
    start("xterm");
    WIN *w = whole(1);
    ASSERT_NE(w, nullptr);
    const wchar_t family[] = {0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467, 'X', 0x2764, 0xFE0F, 'Y'};
    std::string out = sent([&] {
        for (wchar_t c : family)
            pl_wputc(w, c);
    });
    EXPECT_EQ(out.find("\xE2\x80\x8D"), std::string::npos) << "no joiner is sent";
    EXPECT_EQ(out.find("\xEF\xB8\x8F"), std::string::npos) << "no variation selector either";
    EXPECT_NE(out.find("\033[1;7HX"), std::string::npos) << out;
    EXPECT_EQ(w->curx, 9);
    EXPECT_EQ(scr_base(cell_at(0, 0).value), 0x1F468u);
    EXPECT_EQ(scr_base(cell_at(2, 0).value), 0x1F469u);
    EXPECT_EQ(cell_at(4, 0).value, 0x1F467u);
    EXPECT_EQ(cell_at(6, 0).value, (uint32_t)'X');
    EXPECT_EQ(scr_base(cell_at(7, 0).value), 0x2764u);
    EXPECT_NE(cell_at(7, 0).value, 0x2764u) << "the selector stays in the cell";
    EXPECT_EQ(cell_at(8, 0).value, (uint32_t)'Y');
    std::string again = sent([&] { pl_wredraw(w, 1); });
    EXPECT_EQ(again.find("\xE2\x80\x8D"), std::string::npos);
    EXPECT_NE(again.find("\033[1;7HX"), std::string::npos) << again;
    pl_wclose(w, 0);
}
