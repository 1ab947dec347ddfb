// Rows cleared whole and drawn again before the terminal is told: only what
// differs from what the terminal shows reaches it, and whatever follows the
// clear (a scroll, an inserted line, a window, the alternate screen, the
// terminal handed over) leaves the terminal showing exactly the map. The
// bytes sent are played on a small model of the terminal the description
// below describes, and its screen is compared with the map.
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

const char *const kTerminfo = R"(pl-shadow|an ANSI terminal of 20 by 6 that waits to wrap,
	am, xenl, msgr, cols#20, lines#6,
	cup=\E[%i%p1%d;%p2%dH, cr=\r, ind=\n, ri=\EM, el=\E[K, clear=\E[H\E[2J,
	csr=\E[%i%p1%d;%p2%dr, il1=\E[L, dl1=\E[M, ich1=\E[@, dch1=\E[P,
	rev=\E[7m, bold=\E[1m, sgr0=\E[m,
pl-shadow-nx|the same terminal wrapping at once,
	am, msgr, cols#20, lines#6,
	cup=\E[%i%p1%d;%p2%dH, cr=\r, ind=\n, ri=\EM, el=\E[K, clear=\E[H\E[2J,
	csr=\E[%i%p1%d;%p2%dr, il1=\E[L, dl1=\E[M, ich1=\E[@, dch1=\E[P,
	rev=\E[7m, bold=\E[1m, sgr0=\E[m,
)";

// The terminal of the description: characters with the reverse and bold
// attributes, the cursor, its wait to wrap and the scroll region.
struct ModelTerminal {
    struct Cell {
        char c = ' ';
        int attr = 0;
    };
    int cols, rows;
    bool wrap_at_once;
    std::vector<std::vector<Cell>> grid;
    int x = 0, y = 0, attr = 0, top = 0, bottom;
    bool wrapnext = false;

    ModelTerminal(int c, int r, bool now)
        : cols(c), rows(r), wrap_at_once(now), grid((size_t)r, std::vector<Cell>((size_t)c)),
          bottom(r - 1) {}

    void scroll(bool up, int from) {
        if (up) {
            grid.erase(grid.begin() + from);
            grid.insert(grid.begin() + bottom, std::vector<Cell>((size_t)cols));
        } else {
            grid.erase(grid.begin() + bottom);
            grid.insert(grid.begin() + from, std::vector<Cell>((size_t)cols));
        }
    }
    void linefeed() {
        if (y == bottom)
            scroll(true, top);
        else if (y < rows - 1)
            y++;
    }
    void print(char c) {
        if (wrapnext) {
            x = 0;
            linefeed();
            wrapnext = false;
        }
        grid[(size_t)y][(size_t)x] = {c, attr};
        if (x < cols - 1)
            x++;
        else if (wrap_at_once) {
            x = 0;
            linefeed();
        } else
            wrapnext = true;
    }
    void csi(const std::vector<int> &p, char final) {
        auto arg = [&](size_t i, int d) { return i < p.size() && p[i] > 0 ? p[i] : d; };
        std::vector<Cell> &line = grid[(size_t)y];
        switch (final) {
        case 'H':
            y = arg(0, 1) - 1;
            x = arg(1, 1) - 1;
            break;
        case 'K':
            for (int i = x; i < cols; i++)
                line[(size_t)i] = Cell{};
            break;
        case 'J':
            for (auto &l : grid)
                l.assign((size_t)cols, Cell{});
            break;
        case 'r':
            top = arg(0, 1) - 1;
            bottom = arg(1, rows) - 1;
            x = y = 0;
            break;
        case 'L':
        case 'M':
            if (y >= top && y <= bottom) scroll(final == 'M', y);
            break;
        case '@':
            line.insert(line.begin() + x, Cell{});
            line.pop_back();
            break;
        case 'P':
            line.erase(line.begin() + x);
            line.push_back(Cell{});
            break;
        case 'm':
            for (size_t i = 0; i < std::max<size_t>(p.size(), 1); i++) {
                int v = i < p.size() ? p[i] : 0;
                attr = v == 0 ? 0 : v == 7 ? attr | ATTR_REVERSE : v == 1 ? attr | ATTR_BOLD : attr;
            }
            break;
        }
        if (final != 'm') wrapnext = false;
    }
    void feed(const std::string &bytes) {
        for (size_t i = 0; i < bytes.size(); i++) {
            char c = bytes[i];
            if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                std::vector<int> p{0};
                size_t j = i + 2;
                if (j < bytes.size() && bytes[j] == '?') j++;
                for (; j < bytes.size() && (isdigit((unsigned char)bytes[j]) || bytes[j] == ';');
                     j++)
                    if (bytes[j] == ';')
                        p.push_back(0);
                    else
                        p.back() = p.back() * 10 + (bytes[j] - '0');
                if (j < bytes.size()) csi(p, bytes[j]);
                i = j;
            } else if (c == '\033' && i + 1 < bytes.size() && bytes[i + 1] == 'M') {
                if (y == top)
                    scroll(false, top);
                else if (y > 0)
                    y--;
                wrapnext = false;
                i++;
            } else if (c == '\r') {
                x = 0;
                wrapnext = false;
            } else if (c == '\n') {
                linefeed();
                wrapnext = false;
            } else if (c == '\b') {
                if (x > 0) x--;
                wrapnext = false;
            } else if (((unsigned char)c & 0xC0) == 0x80) {
                // the rest of a UTF-8 character: its cell is written
            } else if ((unsigned char)c >= 0xC0) {
                print('?');
            } else if ((unsigned char)c >= 0x20 && c != 0x7f) {
                print(c);
            }
        }
    }
    // The rows that differ from the map, as "row N: terminal | map".
    std::string differences(bool skip_corner) const {
        std::string out;
        for (int r = 0; r < rows; r++) {
            std::string shown, mapped;
            for (int i = 0; i < cols; i++) {
                if (skip_corner && r == rows - 1 && i == cols - 1) continue;
                const Cell &t = grid[(size_t)r][(size_t)i];
                const ELM &e = cell_at(i, r);
                int a = e.attr & (ATTR_REVERSE | ATTR_BOLD);
                shown += t.c;
                mapped += e.value < 0x80 ? (char)e.value : '?';
                if (t.attr != a) shown += '*', mapped += '#';
            }
            if (shown != mapped)
                out += "row " + std::to_string(r) + ": " + shown + " | " + mapped + "\n";
        }
        return out;
    }
};

class PendingRows : public ::testing::Test {
  protected:
    ModelTerminal *term = nullptr;
    WIN *w = nullptr;

    static void SetUpTestSuite() {
        int fd = open("/dev/null", O_RDONLY);
        dup2(fd, 0);
        close(fd);
    }
    void SetUp() override {
        setenv("TERMINFO", compiled_terminfo(kTerminfo).c_str(), 1);
        plain_screen_options();
    }
    void TearDown() override {
        if (stdwin != nullptr) terminal_output([] { pl_wclose(stdwin, 0); });
        scr_set_dirflush(1);
        delete term;
    }
    // The screen on `name`, a direct window over it, and the model fed
    // with all that was sent; as in the session, direct windows wait for
    // pl_wflush.
    void start(const char *name = "pl-shadow") {
        setenv("TERM", name, 1);
        setenv("LINES", "6", 1);
        setenv("COLUMNS", "20", 1);
        term = new ModelTerminal(20, 6, std::string(name) == "pl-shadow-nx");
        send([&] {
            ASSERT_EQ(win_init(WHITE, BLACK, 0), 0);
            w = pl_wopen(0, 0, 19, 5, BORDER_NONE, 0, WHITE, BLACK, 1, 0, 0);
        });
        ASSERT_NE(w, nullptr);
        scr_set_dirflush(0);
    }
    // What fn sends, flushed, played on the model.
    std::string send(const std::function<void()> &fn) {
        std::string out = terminal_output(fn);
        term->feed(out);
        return out;
    }
    // A frame of a full-screen program: home, clear, one text per row.
    void frame(const std::vector<std::string> &rows) {
        pl_wlocate(w, 0, 0);
        pl_winclr(w);
        for (size_t r = 0; r < rows.size(); r++) {
            pl_wlocate(w, 0, (int)r);
            pl_wputs(w, rows[r].c_str());
        }
    }
};

const std::vector<std::string> kFrame = {"top - 12:00:01", "  PID USER   %CPU", "  101 root    3.0",
                                         "  202 root   12.5", "  303 daemon  0.1"};

// A frame drawn again unchanged sends nothing but the cursor's last move;
// one with a field changed sends that field alone.
TEST_F(PendingRows, AFrameDrawnAgainSendsOnlyWhatDiffers) {
    start();
    send([&] { frame(kFrame); });
    EXPECT_EQ(term->differences(false), "");

    std::string again = send([&] {
        frame(kFrame);
        pl_wlocate(w, 5, 5);
    });
    EXPECT_EQ(again, "\033[6;6H");

    std::vector<std::string> next = kFrame;
    next[3] = "  202 root   99.5";
    std::string changed = send([&] {
        frame(next);
        pl_wlocate(w, 5, 5);
    });
    EXPECT_EQ(changed, "\033[4;14H99\033[6;6H");
    EXPECT_EQ(term->differences(false), "");
    EXPECT_EQ(map_text(0, 3, 17), "  202 root   99.5");
}

// The cursor ends where text written to pending rows leaves it, as if the
// cells had been sent as they came.
TEST_F(PendingRows, TheCursorIsLeftAfterTheLastCellWritten) {
    start();
    send([&] { frame(kFrame); });
    send([&] {
        frame(kFrame);
        pl_wlocate(w, 3, 4);
        pl_wputs(w, "x");
        char run[] = "yz";
        pl_wputrun(w, run, 2);
    });
    EXPECT_EQ(term->differences(false), "");
    EXPECT_EQ(term->x, 6);
    EXPECT_EQ(term->y, 4);
    EXPECT_EQ(w->curx, 6);
}

// Characters decoded from UTF-8 go to a pending row through the character
// run into the map only, and are sent once, when the row is resolved.
TEST_F(PendingRows, CharacterRunsOnPendingRowsAreSentOnce) {
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    start();
    // The cursor is left where the run starts, so that nothing is owed
    // when it comes.
    send([&] {
        frame(kFrame);
        pl_wlocate(w, 10, 4);
    });
    const uint32_t word[] = {'g', 'r', 0xFC, 0xDF, 'e'};
    std::string out = send([&] {
        frame(kFrame);
        pl_wlocate(w, 10, 4);
        pl_wputchars(w, word, 5);
    });
    setlocale(LC_CTYPE, "C");
    EXPECT_EQ(term->differences(false), "");
    const std::string utf8 = "gr\xc3\xbc\xc3\x9f";
    ASSERT_NE(out.find(utf8), std::string::npos) << out;
    EXPECT_EQ(out.find(utf8, out.find(utf8) + 1), std::string::npos) << out;
    EXPECT_EQ(map_text(10, 4, 5, '?'), "gr??e");
}

// A clear followed by nothing erases what the terminal shows. A row that
// gets shorter is erased whole and written again (erased from the middle
// on, a terminal such as tmux would keep the width written before as
// written blanks, where the host's own clear leaves none).
TEST_F(PendingRows, WhatIsNoLongerWrittenIsErased) {
    start();
    send([&] { frame(kFrame); });
    std::vector<std::string> shorter = kFrame;
    shorter[2] = "  101";
    std::string out = send([&] {
        frame(shorter);
        pl_wlocate(w, 0, 0);
    });
    EXPECT_EQ(out, "\033[3;1H\033[K  101\033[1;1H");
    EXPECT_EQ(term->differences(false), "");

    out = send([&] { pl_winclr(w); });
    EXPECT_NE(out.find("\033[K"), std::string::npos);
    EXPECT_EQ(out.find("root"), std::string::npos);
    EXPECT_EQ(term->differences(false), "");
    EXPECT_EQ(screen_text().find_first_not_of(" \n"), std::string::npos);
}

// Whatever comes after a clear and a partly drawn frame, before the flush,
// the terminal ends up showing the map.
TEST_F(PendingRows, TheTerminalShowsTheMapAfterWhatFollowsAClear) {
    struct Case {
        const char *name;
        const char *term;
        std::function<void(WIN *)> after;
    };
    const Case cases[] = {
        {"scroll up", "pl-shadow", [](WIN *win) { pl_wscroll(win, SCROLL_UP); }},
        {"scroll down", "pl-shadow", [](WIN *win) { pl_wscroll(win, SCROLL_DOWN); }},
        {"scroll region", "pl-shadow",
         [](WIN *win) {
             win->sy1 = 1;
             win->sy2 = 3;
             pl_wscroll(win, SCROLL_UP);
             win->sy1 = 0;
             win->sy2 = 5;
         }},
        {"insert line", "pl-shadow",
         [](WIN *win) {
             pl_wlocate(win, 0, 2);
             pl_winsline(win);
         }},
        {"delete line", "pl-shadow",
         [](WIN *win) {
             pl_wlocate(win, 0, 1);
             pl_wdelline(win);
         }},
        {"insert and delete characters", "pl-shadow",
         [](WIN *win) {
             pl_wlocate(win, 2, 3);
             pl_winschar(win);
             pl_wlocate(win, 0, 4);
             pl_wdelchar(win);
         }},
        {"erase to the end of the line and screen", "pl-shadow",
         [](WIN *win) {
             pl_wlocate(win, 5, 1);
             pl_wclreol(win);
             pl_wlocate(win, 3, 3);
             pl_wclreos(win);
             pl_wputs(win, "X");
         }},
        {"a framed window opened and closed", "pl-shadow",
         [](WIN *) {
             WIN *box = pl_wopen(3, 1, 12, 3, BORDER_SINGLE, 0, WHITE, BLACK, 1, 0, 1);
             pl_wputs(box, "hello");
             pl_wclose(box, 1);
         }},
        {"a framed window left open", "pl-shadow",
         [](WIN *) {
             WIN *box = pl_wopen(3, 1, 12, 3, BORDER_SINGLE, ATTR_REVERSE, WHITE, BLACK, 1, 0, 1);
             pl_wputs(box, "hello");
         }},
        {"the alternate screen", "pl-shadow",
         [](WIN *win) {
             pl_walternate(win, 1);
             pl_wputs(win, "alternate");
             pl_walternate(win, 0);
         }},
        {"reverse video fields", "pl-shadow",
         [](WIN *win) {
             pl_wlocate(win, 4, 0);
             win->attr = ATTR_REVERSE;
             pl_wputs(win, "bar");
             win->attr = 0;
         }},
        {"the bottom row written to its end", "pl-shadow-nx",
         [](WIN *win) {
             pl_wlocate(win, 0, 5);
             pl_wputs(win, "0123456789012345678");
             pl_wscroll(win, SCROLL_UP);
         }},
        {"a second clear before the flush", "pl-shadow",
         [](WIN *win) {
             pl_winclr(win);
             pl_wputs(win, "  101 root");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.term);
        send([&] { frame(kFrame); });
        std::vector<std::string> next = kFrame;
        next[0] = "top - 12:00:02";
        next[3] = "  202 root    1.5";
        send([&] {
            frame(next);
            c.after(w);
        });
        EXPECT_EQ(term->differences(std::string(c.term) == "pl-shadow-nx"), "");
        terminal_output([] { pl_wclose(stdwin, 0); });
        delete term;
        term = nullptr;
    }
}

// Handed over to another program with rows pending, the terminal shows the
// map before it is cleared for the program, and again on return.
TEST_F(PendingRows, HandingTheTerminalOverSendsThePendingRowsFirst) {
    start();
    send([&] { frame(kFrame); });
    std::vector<std::string> next = kFrame;
    next[2] = "  101 root   77.0";
    std::string left = terminal_output([&] {
        frame(next);
        pl_wleave();
    });
    size_t field = left.find("77");
    ASSERT_NE(field, std::string::npos);
    EXPECT_LT(field, left.find("\033[H\033[2J"));
    ModelTerminal fresh(20, 6, false);
    *term = fresh;
    send([] { pl_wreturn(); });
    EXPECT_EQ(term->differences(false), "");
    EXPECT_EQ(map_text(0, 2, 17), "  101 root   77.0");
}

} // namespace
