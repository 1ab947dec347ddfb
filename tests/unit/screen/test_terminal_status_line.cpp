// The terminal's own status line: its row is kept in the map and sent whole
// between "ts" and "fs" as text only (a terminal whose status line is its
// window title ends the title at the first control sequence), after which
// the cursor and the attributes are where the rest of the screen wants them.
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

// A terminal whose status line is its title, with automatic margins, clear
// to end of line and an alternate character set: everything that must not
// reach the status line.
const char *const kTerminfo = R"(pl-title|status line in the window title,
	am, xenl, hs, eslok, msgr, cols#20, lines#10,
	cup=\E[%i%p1%d;%p2%dH, cr=\r, ind=\n, el=\E[K, clear=\E[H\E[J,
	rev=\E[7m, bold=\E[1m, sgr0=\E[0m, smacs=\E(0, rmacs=\E(B, acsc=qqxx,
	civis=\E[?25l, cnorm=\E[?25h,
	tsl=\E]2;, fsl=^G, dsl=\E]2;\007,
)";

const std::string TS = "\033]2;", FS = "\a";
// After "fs": the cursor back at (4, 3), the attributes (and the alternate
// set) reset, as the terminal window had them.
const std::string RESTORED = "\033[4;5H\033[m\033(B";
// The same where the status window's reverse video was the last rendition.
const std::string RESTORED_REVERSE = "\033[4;5H\033[0;7m\033(B";

std::string terminfo_dir() {
    return compiled_terminfo(kTerminfo);
}

// What fn and the flush after it send to the terminal (fd 1).
std::string sent(const std::function<void()> &fn) {
    return terminal_output(fn);
}

size_t count(const std::string &s, const std::string &what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1))
        n++;
    return n;
}

class TerminalStatusLine : public ::testing::Test {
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
        display.use_status = 0;
        display.usecolor = 0;
        setlocale(LC_CTYPE, saved_locale.c_str());
    }
    // The screen on the title terminal with its status line in use, the
    // cursor at (4, 3) with no attributes on.
    void start(const char *locale = "C.UTF-8") {
        ASSERT_NE(setlocale(LC_CTYPE, locale), nullptr);
        setenv("TERM", "pl-title", 1);
        setenv("LINES", "10", 1);
        setenv("COLUMNS", "20", 1);
        display.use_status = 1;
        int r = -2;
        sent([&] { r = win_init(WHITE, BLACK, 0); });
        ASSERT_EQ(r, 0);
        ASSERT_EQ(display.use_status, 1);
        sent([] {
            scr_gotoxy(4, 3);
            scr_setattr(0, make_color(WHITE, BLACK));
        });
    }
};

// Whatever the cells hold and however they were written, the status line
// gets their text and nothing else; then the cursor goes back to (4, 3)
// with the terminal window's rendition.
TEST_F(TerminalStatusLine, TheRowIsSentAsTextOnly) {
    struct Case {
        const char *name;
        const char *locale;
        int usecolor;
        bool window; // a status window over the row is opened first
        std::function<void(WIN *)> draw;
        std::string text;  // what the status line gets
        std::string after; // what follows "fs"
    } cases[] = {
        {"attributes and colours up to the last column", "C.UTF-8", 1, false,
         [](WIN *) {
             const char *s = "38400 8N1 | Offline!";
             for (int x = 0; x < 20; x++)
                 scr_write(s[x], 1, x, 10, ATTR_REVERSE | ATTR_BOLD, make_color(YELLOW, BLUE));
         },
         "38400 8N1 | Offline!", RESTORED},
        {"a status window drawn in the map, then shown", "C.UTF-8", 0, true,
         [](WIN *st) {
             st->direct = 0;
             pl_wlocate(st, 0, 0);
             pl_wputs(st, "Online 0:05");
             pl_wclreol(st);
             pl_wredraw(st, 1);
             scr_gotoxy(4, 3);
         },
         "Online 0:05         ", RESTORED_REVERSE},
        {"a status window cleared to the end of its line", "C.UTF-8", 0, true,
         [](WIN *st) {
             scr_set_dirflush(0);
             pl_wputs(st, "Offline");
             pl_wclreol(st);
             scr_gotoxy(4, 3);
             scr_set_dirflush(1);
         },
         "Offline             ", RESTORED_REVERSE},
        {"UTF-8 text and a character two columns wide", "C.UTF-8", 0, false,
         [](WIN *) {
             scr_write(0xE9, 1, 0, 10, 0, 112);
             scr_write(0x4E9B, 1, 1, 10, 0, 112, CELL_WIDE);
             scr_write(' ', 1, 2, 10, 0, 112, CELL_CONT);
         },
         "\xc3\xa9\xe4\xba\x9b" + std::string(17, ' '), RESTORED},
        {"line drawing where there is no UTF-8 is ASCII, not the alternate set", "C", 0, false,
         [](WIN *) {
             scr_write(0x2500, 1, 0, 10, 0, 112, CELL_LINEDRAW);
             scr_write(0x2502, 1, 1, 10, 0, 112, CELL_LINEDRAW);
         },
         "-|" + std::string(18, ' '), RESTORED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        display.usecolor = c.usecolor;
        start(c.locale);
        WIN *st = nullptr;
        if (c.window)
            sent([&] {
                st = pl_wopen(0, 10, 19, 10, BORDER_NONE, ATTR_REVERSE, WHITE, BLUE, 1, 0, 1);
                scr_gotoxy(4, 3);
            });
        std::string out = sent([&] { c.draw(st); });
        ASSERT_EQ(count(out, TS), 1u) << out;
        size_t from = out.find(TS) + TS.size();
        size_t to = out.find(FS, from);
        ASSERT_NE(to, std::string::npos) << out;
        EXPECT_EQ(out.substr(from, to - from), c.text);
        EXPECT_EQ(out.substr(to + FS.size()), c.after);
        EXPECT_EQ(out.find("\033[K"), std::string::npos) << "no clear to end of line";
        sent([&] {
            if (st != nullptr) pl_wclose(st, 0);
            pl_wclose(stdwin, 0);
        });
    }
}

// The row is sent when it changed on the screen or is repainted, once per
// flush however many cells changed; the cursor never goes there.
TEST_F(TerminalStatusLine, OnlyAChangeOrARepaintSendsTheRow) {
    start();
    EXPECT_EQ(sent([] {
                  for (int x = 0; x < 4; x++)
                      scr_write("kept"[x], 0, x, 10, 0, 112);
              }),
              "")
        << "cells kept in the map only";
    EXPECT_EQ(sent([] { scr_gotoxy(2, 10); }), "") << "no motion to the status line";
    EXPECT_EQ(sent([] {
                  for (int x = 0; x < 4; x++)
                      scr_putcell(cell_at(x, 10), -1, x, 10);
              }),
              TS + "kept" + std::string(16, ' ') + FS + RESTORED)
        << "a repaint from the map";
    std::string out = sent([] {
        scr_write('A', 1, 0, 10, 0, 112);
        scr_write('B', 1, 1, 10, 0, 112);
    });
    EXPECT_EQ(out, TS + "ABpt" + std::string(16, ' ') + FS + RESTORED);
    EXPECT_EQ(sent([] {}), "") << "nothing is owed after the flush";
}

// Text in the terminal window that follows the status line is placed by an
// addressed move: after "fs" the layer does not guess where the cursor is.
TEST_F(TerminalStatusLine, TheWindowCarriesOnWhereItWas) {
    start();
    std::string out = sent([] {
        scr_write('s', 1, 0, 10, ATTR_REVERSE, 112);
        pl_wflush();
        scr_write('x', 1, 5, 3, 0, 112);
    });
    EXPECT_EQ(out, TS + "s" + std::string(19, ' ') + FS + RESTORED + "\033[4;6Hx");
    EXPECT_EQ(map_text(5, 3, 1), "x");
}

// Handing the terminal to a child switches its status line off: a change
// still waiting for the flush is not sent after that.
TEST_F(TerminalStatusLine, LeavingDropsAPendingRow) {
    start();
    std::string out = sent([] {
        scr_write('z', 1, 0, 10, 0, 112);
        pl_wleave();
    });
    EXPECT_EQ(out.find(TS + "z"), std::string::npos) << out;
    EXPECT_NE(out.find("\033]2;\007"), std::string::npos) << "switched off with \"ds\"";
    EXPECT_EQ(map_text(0, 10, 1), "z") << "the map keeps it for the next redraw";
    // Given back (after a transfer or a script), the terminal shows the
    // status line again from the map.
    out = sent([] { pl_wreturn(); });
    EXPECT_NE(out.find(TS + "z" + std::string(19, ' ') + FS), std::string::npos) << out;
}

} // namespace
