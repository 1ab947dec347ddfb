// The cell primitive and what it sends: characters in the terminal's own
// encoding, two-column characters and their halves, line drawing on every
// kind of terminal, the replacement of what cannot be shown, italics, and a
// change of the screen size that resets nothing.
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
#include <vector>

namespace {

const char *const kTerminfo = R"(pl-nocs|no alternate character set,
	am, cols#20, lines#10,
	cup=\E[%i%p1%d;%p2%dH, cr=\r, ind=\n, el=\E[K, clear=\E[H\E[J, rev=\E[7m, sgr0=\E[0m,
pl-acs|partial line drawing set,
	cols#20, lines#10, cup=\E[%i%p1%d;%p2%dH, clear=\E[H\E[J,
	smacs=\E(0, rmacs=\E(B, acsc=lAqB, rev=\E[7m, sgr0=\E[0m,
pl-italic|italics,
	cols#20, lines#10, cup=\E[%i%p1%d;%p2%dH, clear=\E[H\E[J,
	sitm=\E[3m, ritm=\E[23m, rev=\E[7m, sgr0=\E[0m, bold=\E[1m,
pl-noitalic|no italics,
	cols#20, lines#10, cup=\E[%i%p1%d;%p2%dH, clear=\E[H\E[J,
	rev=\E[7m, sgr0=\E[0m, bold=\E[1m,
pl-reset|reset strings that would switch the terminal back,
	cols#20, lines#10, cup=\E[%i%p1%d;%p2%dH, clear=\E[H\E[J, rev=\E[7m, sgr0=\E[0m,
	is2=\E[!p\E[?3;4l, rs2=\Ec\E]0;\007, smkx=\E[?1h\E=,
)";

std::string terminfo_dir() {
    return compiled_terminfo(kTerminfo);
}

// What fn sends to the terminal (fd 1).
std::string sent(const std::function<void()> &fn) {
    return terminal_output(fn);
}

class Cells : public ::testing::Test {
  protected:
    std::string saved_locale;

    static void SetUpTestSuite() {
        int fd = open("/dev/null", O_RDONLY);
        dup2(fd, 0);
        close(fd);
    }
    void SetUp() override {
        setenv("TERMINFO", terminfo_dir().c_str(), 1);
        plain_screen_options();
        const char *l = setlocale(LC_CTYPE, nullptr);
        saved_locale = l ? l : "C";
    }
    void TearDown() override {
        if (stdwin != nullptr) sent([] { pl_wclose(stdwin, 0); });
        setlocale(LC_CTYPE, saved_locale.c_str());
    }
    // Starts the screen on `term` in `locale`.
    void start(const char *term, const char *locale = "C.UTF-8", int cols = 20, int lines = 10) {
        ASSERT_NE(setlocale(LC_CTYPE, locale), nullptr);
        setenv("TERM", term, 1);
        setenv("LINES", std::to_string(lines).c_str(), 1);
        setenv("COLUMNS", std::to_string(cols).c_str(), 1);
        int r = -2;
        sent([&] { r = win_init(WHITE, BLACK, 0); });
        ASSERT_EQ(r, 0);
    }
    static void put(uint32_t c, int x, int y, int attr = 0, int flags = 0) {
        scr_write((wchar_t)c, 1, x, y, attr, 112, flags);
    }
};

const uint32_t CJK = 0x4E9B; // 些, two columns

TEST_F(Cells, TwoColumnCharactersTakeTwoCells) {
    start("xterm");
    EXPECT_EQ(sent([] {
                  put(CJK, 2, 1, 0, CELL_WIDE);
                  put('Z', 4, 1);
              }),
              "\033[2;3H\xe4\xba\x9bZ")
        << "the terminal advanced by two: no move before Z";
    EXPECT_EQ(cell_at(2, 1).flags, CELL_WIDE);
    EXPECT_EQ(cell_at(3, 1).flags, CELL_CONT);
    EXPECT_EQ(cell_at(4, 1).value, (uint32_t)'Z');

    // A repaint from the map sends the character once.
    EXPECT_EQ(sent([] {
                  scr_gotoxy(0, 0);
                  for (int x = 2; x < 5; x++)
                      scr_putcell(cell_at(x, 1), -1, x, 1);
              }),
              "\033[2;3H\xe4\xba\x9bZ");

    // Writing over the left half blanks the right one, on the screen too;
    // writing over the right half blanks the left one.
    EXPECT_EQ(sent([] { put('a', 2, 1); }), "\033[2;3Ha ");
    EXPECT_EQ(cell_at(3, 1).value, (uint32_t)' ');
    EXPECT_EQ(cell_at(3, 1).flags, 0);
    sent([] { put(CJK, 6, 1, 0, CELL_WIDE); });
    EXPECT_EQ(sent([] { put('b', 7, 1); }), "\033[2;7H b");
    EXPECT_EQ(cell_at(6, 1).value, (uint32_t)' ');
    EXPECT_EQ(cell_at(6, 1).flags, 0);

    // One wide character over the right half of another and the left half
    // of a third.
    sent([] {
        put(CJK, 10, 2, 0, CELL_WIDE);
        put(CJK, 12, 2, 0, CELL_WIDE);
    });
    EXPECT_EQ(sent([] { put(0x5B57, 11, 2, 0, CELL_WIDE); }), "\033[3;11H \xe5\xad\x97 ");
    EXPECT_EQ(map_text(10, 2, 4, '#'), " #  ");
    EXPECT_EQ(cell_at(11, 2).flags, CELL_WIDE);
    EXPECT_EQ(cell_at(12, 2).flags, CELL_CONT);
    EXPECT_EQ(cell_at(13, 2).flags, 0);

    // A right half without its left one is a blank; a wide character in the
    // last column has no room.
    sent([] { scr_write(' ', 1, 15, 3, 0, 112, CELL_CONT); });
    EXPECT_EQ(cell_at(15, 3).flags, 0);
    EXPECT_EQ(sent([] { put(CJK, 19, 4, 0, CELL_WIDE); }), "\033[5;20H ");
    EXPECT_EQ(cell_at(19, 4).flags, 0);
}

// Only printable characters in the terminal's encoding are sent; anything
// else is a replacement character.
TEST_F(Cells, WhatCannotBeShownIsReplaced) {
    struct Case {
        const char *locale;
        uint32_t value;
        int attr;
        std::string out;
    } cases[] = {
        {"C.UTF-8", 0xE9, 0, "\xc3\xa9"},
        {"C.UTF-8", 0x1F600, 0, "\xf0\x9f\x98\x80"},
        {"C.UTF-8", 0x01, 0, "?"},
        {"C.UTF-8", 0x1B, 0, "?"},
        {"C.UTF-8", 0x7F, 0, "?"},
        {"C.UTF-8", 0x9B, 0, "?"},
        {"C.UTF-8", 0x9D, 0, "?"},
        {"C.UTF-8", 0xD800, 0, "?"},
        {"C.UTF-8", 0x110000, 0, "?"},
        {"C.UTF-8", 0x9B, ATTR_ALTCHARSET, "?"}, // an alternate-set byte too
        {"C", 0xE9, 0, "?"},
        {"C", 0x4E9B, 0, "?"},
        {"C", 'a', 0, "a"},
    };
    for (const Case &k : cases) {
        start("pl-nocs", k.locale);
        std::string out = sent([&] { put(k.value, 3, 2, k.attr); });
        size_t at = out.find('H');
        ASSERT_NE(at, std::string::npos) << k.value;
        std::string ch = out.substr(at + 1);
        if (k.attr == 0) {
            EXPECT_EQ(ch, k.out) << k.locale << " " << k.value;
        } else {
            EXPECT_EQ(ch.find(k.out), 0u) << k.value;
            EXPECT_EQ(ch.find('\x9b'), std::string::npos);
        }
        EXPECT_EQ(cell_at(3, 2).value, k.value) << "the map keeps what was written";
        sent([] { pl_wclose(stdwin, 0); });
    }
}

// Line drawing: box-drawing characters on a UTF-8 terminal, the terminal's
// alternate character set where it has one (and the letter), ASCII else.
TEST_F(Cells, LineDrawingOnEveryTerminal) {
    const uint32_t HOR = 0x2500, UL = 0x250C, VER = 0x2502, DIAMOND = 0x25C6;
    struct Case {
        const char *term, *locale;
        uint32_t value;
        std::string out;
    } cases[] = {
        {"xterm", "C.UTF-8", HOR, "\xe2\x94\x80"},
        {"xterm", "C", HOR, "\033(0q"},
        {"xterm", "C", DIAMOND, "\033(0`"},
        {"pl-acs", "C", UL, "\033(0A"},
        {"pl-acs", "C", VER, "|"}, // not in its pairs
        {"pl-nocs", "C", UL, "+"},
        {"pl-nocs", "C", VER, "|"},
        {"pl-nocs", "C", DIAMOND, "+"},
    };
    for (const Case &k : cases) {
        start(k.term, k.locale);
        std::string out = sent([&] {
            put(k.value, 3, 2, 0, CELL_LINEDRAW);
            put(' ', 4, 2); // back to the normal set
        });
        size_t at = out.find('H');
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(out.substr(at + 1, k.out.size()), k.out)
            << k.term << " " << k.locale << " " << k.value;
        EXPECT_EQ(out.back(), ' ');
        if (k.out[0] == '\033') {
            EXPECT_NE(out.find("\033(B", at), std::string::npos) << "the set is left again";
        }
        EXPECT_EQ(cell_at(3, 2).value, k.value);
        EXPECT_EQ(cell_at(3, 2).flags, CELL_LINEDRAW);
        // The box-drawing characters of a UTF-8 host are line drawing too
        // where the terminal cannot show them.
        if (std::string(k.locale) == "C") {
            std::string plain = sent([&] { put(k.value, 5, 2); });
            EXPECT_NE(plain.find(k.out), std::string::npos) << k.term << " " << k.value;
        }
        sent([] { pl_wclose(stdwin, 0); });
    }
}

TEST_F(Cells, ItalicWhereTheTerminalHasIt) {
    start("pl-italic");
    EXPECT_EQ(sent([] {
                  put('a', 0, 0, ATTR_ITALIC);
                  put('b', 1, 0, ATTR_BOLD);
              }),
              "\033[3ma\033[0;1mb");
    sent([] { pl_wclose(stdwin, 0); });
    start("pl-noitalic");
    EXPECT_EQ(sent([] {
                  put('a', 0, 0, 0);
                  put('b', 1, 0, ATTR_ITALIC);
                  put('c', 2, 0, 0);
              }),
              "abc")
        << "nothing to show it with: no attribute changes at all";
    EXPECT_EQ(cell_at(1, 0).attr, ATTR_ITALIC);
}

TEST_F(Cells, CombiningMarksAreSentWithTheirCharacter) {
    start("xterm");
    uint32_t v = scr_combine('e', 0x301);
    EXPECT_NE(v, (uint32_t)'e');
    EXPECT_EQ(scr_base(v), (uint32_t)'e');
    EXPECT_EQ(scr_combine('e', 0x301), v) << "the same character, the same value";
    EXPECT_EQ(scr_width(v), 1);
    EXPECT_EQ(scr_width(0x301), 0);
    EXPECT_EQ(scr_width(CJK), 2);
    EXPECT_EQ(sent([&] { put(v, 0, 0); }), "e\xcc\x81");
    // At most three marks are kept.
    uint32_t m = v;
    for (int i = 0; i < 5; i++)
        m = scr_combine(m, 0x308);
    EXPECT_EQ(sent([&] { put(m, 1, 0); }), "e\xcc\x81\xcc\x88\xcc\x88");
}

// The window library writes wide characters two columns at a time and
// joins combining marks to the character before them.
TEST_F(Cells, WindowsKeepTheirColumnsExact) {
    start("xterm");
    WIN *w = nullptr;
    sent([&] { w = pl_wopen(0, 0, 9, 3, BORDER_NONE, 0, 7, 0, 1, 0, 1); });
    ASSERT_NE(w, nullptr);
    sent([&] {
        pl_wputs(w, "a\xe4\xba\x9b"
                    "b\xcc\x81"
                    "c");
    });
    EXPECT_EQ(map_text(0, 0, 5, '#'), "a# #c");
    EXPECT_EQ(scr_base(cell_at(3, 0).value), (uint32_t)'b');
    EXPECT_EQ(w->curx, 5);
    // A wide character that does not fit in the last column wraps.
    sent([&] { pl_wputs(w, "1234\xe4\xba\x9b"); });
    EXPECT_EQ(map_text(0, 1, 2, '#'), "# ");
    EXPECT_EQ(w->cury, 1);
    EXPECT_EQ(w->curx, 2);
    sent([&] { pl_wclose(w, 0); });

    // Titles count columns too.
    sent([&] { w = pl_wopen(2, 2, 15, 5, BORDER_SINGLE, 0, 7, 0, 1, 0, 1); });
    sent([&] { pl_wtitle(w, 0 /* left */, "\xe4\xba\x9b\xe4\xba\x9bx"); });
    EXPECT_EQ(cell_at(3, 1).value, CJK);
    EXPECT_EQ(cell_at(5, 1).value, CJK);
    EXPECT_EQ(cell_at(7, 1).value, (uint32_t)'x');
    EXPECT_EQ(cell_at(8, 1).value, (uint32_t)']');
    sent([&] { pl_wclose(w, 0); });
}

// The bottom-right cell of a terminal that wraps as soon as it is written
// is held back; when a character is deleted on that line, it has moved left
// and is shown.
TEST_F(Cells, DeletingOnTheLastLineShowsTheHeldBackCell) {
    start("ansi", "C.UTF-8", 20, 10);
    sent([] {
        for (int x = 0; x < 20; x++)
            put('a' + x, x, 9);
    });
    ASSERT_EQ(cell_at(19, 9).value, (uint32_t)'t');
    stdwin->curx = 5;
    stdwin->cury = 9;
    std::string out = sent([] { pl_wdelchar(stdwin); });
    EXPECT_EQ(map_text(0, 9, 20), "abcdeghijklmnopqrst ");
    EXPECT_NE(out.find("\033[P"), std::string::npos) << out;
    EXPECT_NE(out.find("\033[10;19Ht"), std::string::npos) << "the kept cell, one column left";
}

// A new size resets nothing on the terminal: no initialisation or reset
// string, only a clear.
TEST_F(Cells, ResizeSendsNoReset) {
    start("pl-reset", "C.UTF-8", 20, 10);
    setenv("LINES", "12", 1);
    setenv("COLUMNS", "30", 1);
    EXPECT_EQ(sent([] { EXPECT_EQ(win_resize(), 0); }), "\033[H\033[J");
    EXPECT_EQ(the_screen.LINES, 12);
    EXPECT_EQ(the_screen.COLS, 30);
    EXPECT_EQ(stdwin->xs, 30);
    EXPECT_EQ(stdwin->ys, 12);
    EXPECT_EQ(map_text(0, 11, 30), std::string(30, ' '));
}

// The terminal window's content across a size change: rows that no longer
// fit go to the history and come back from it when there is room again.
TEST_F(Cells, ContentSurvivesASizeChange) {
    start("xterm", "C.UTF-8", 20, 10);
    WIN *w = nullptr;
    sent([&] {
        w = pl_wopen(0, 0, 19, 9, BORDER_NONE, 0, 7, 0, 1, 50, 1);
        w->autocr = 1;
        for (int i = 0; i < 14; i++) {
            char buf[32];
            snprintf(buf, sizeof buf, "line %02d\n", i);
            pl_wputs(w, buf);
        }
        pl_wputs(w, "prompt \xe4\xba\x9b");
    });
    // Rows 0-8 show lines 05-13, the cursor is on row 9.
    ASSERT_EQ(map_text(0, 0, 7), "line 05");
    ASSERT_EQ(w->cury, 9);

    struct Step {
        int cols, lines;
        const char *top, *cursor_row;
        int cury;
    } steps[] = {
        {12, 6, "line 09", "prompt #", 5}, // lower and narrower
        {8, 6, "line 09", "prompt ", 5},   // the wide character cut at the edge
        {20, 10, "line 05", "prompt ", 9}, // back from the history
    };
    for (const Step &s : steps) {
        WINCONTENT *c = pl_wtake(w);
        ASSERT_NE(c, nullptr);
        setenv("LINES", std::to_string(s.lines).c_str(), 1);
        setenv("COLUMNS", std::to_string(s.cols).c_str(), 1);
        sent([&] {
            ASSERT_EQ(win_resize(), 0);
            w = pl_wopen(0, 0, the_screen.COLS - 1, the_screen.LINES - 1, BORDER_NONE, 0, 7, 0, 1,
                         50, 0);
            pl_wgive(w, c);
        });
        ASSERT_NE(w, nullptr);
        std::string want = s.cursor_row;
        EXPECT_EQ(map_text(0, 0, 7), s.top) << s.cols << "x" << s.lines;
        EXPECT_EQ(map_text(0, w->cury, (int)want.size(), '#'), want) << s.cols << "x" << s.lines;
        EXPECT_EQ(w->cury, s.cury) << s.cols << "x" << s.lines;
        EXPECT_EQ(map_text(0, the_screen.LINES, 1), " ");
    }
    // The history holds the lines above, oldest first.
    int h = w->histlines;
    std::string newest;
    std::vector<ELM> cells((size_t)w->xs);
    pl_whistline(w, (w->histline + h - 1) % h, cells.data());
    for (int x = 0; x < 7; x++)
        newest += (char)cells[x].value;
    EXPECT_EQ(newest, "line 04");
    sent([&] { pl_wclose(w, 0); });
}

} // namespace
