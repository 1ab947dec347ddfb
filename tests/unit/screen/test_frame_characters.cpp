// The characters window frames are drawn with, as the user's terminal gets
// them: the IBM PC box-drawing set becomes the Unicode box-drawing
// characters on a UTF-8 terminal and stays the PC bytes elsewhere; the
// terminal's line-drawing set and plain ASCII frames are the same in every
// locale.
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

const char *const kTerminfo = R"(pl-frames|alternate character set,
	cols#20, lines#10, cup=\E[%i%p1%d;%p2%dH, clear=\E[H\E[J, rev=\E[7m, sgr0=\E[0m,
	smacs=\E(0, rmacs=\E(B, acsc=jjkkllmmqqxx,
pl-frames-nocs|no alternate character set,
	cols#20, lines#10, cup=\E[%i%p1%d;%p2%dH, clear=\E[H\E[J, rev=\E[7m, sgr0=\E[0m,
)";

// A temporary directory with the terminal descriptions and a Latin-1
// locale ("C.ISO-8859-1", built with localedef when the machine can).
struct Fixtures {
    TempDir dir;
    bool latin1 = false;
    Fixtures() {
        write_file(dir.file("src"), kTerminfo);
        std::string cmd = "tic -x -o '" + dir.path + "' '" + dir.file("src") + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "tic failed";
        cmd = "localedef -i C -f ISO-8859-1 '" + dir.file("C.ISO-8859-1") + "' >/dev/null 2>&1";
        latin1 = std::system(cmd.c_str()) == 0;
    }
};

Fixtures &fixtures() {
    static Fixtures *f = new Fixtures();
    return *f;
}

// What fn and the flush after it send to the terminal (fd 1).
std::string sent(const std::function<void()> &fn) {
    return terminal_output(fn);
}

class Frames : public ::testing::Test {
  protected:
    std::string saved_locale;

    static void SetUpTestSuite() {
        int fd = open("/dev/null", O_RDONLY);
        dup2(fd, 0);
        close(fd);
    }
    void SetUp() override {
        setenv("TERMINFO", fixtures().dir.path.c_str(), 1);
        setenv("LOCPATH", fixtures().dir.path.c_str(), 1);
        plain_screen_options();
        const char *l = setlocale(LC_CTYPE, nullptr);
        saved_locale = l ? l : "C";
    }
    void TearDown() override {
        if (stdwin != nullptr) sent([] { pl_wclose(stdwin, 0); });
        setlocale(LC_CTYPE, saved_locale.c_str());
        unsetenv("LOCPATH");
        plain_screen_options();
    }
};

// The six pieces of a frame in the map: corners, horizontal and vertical.
struct Pieces {
    uint32_t ul, hor, ur, ver, ll, lr;
};

Pieces pieces_at(int x1, int y1, int x2, int y2) {
    return {cell_at(x1, y1).value,     cell_at(x1 + 1, y1).value, cell_at(x2, y1).value,
            cell_at(x1, y1 + 1).value, cell_at(x1, y2).value,     cell_at(x2, y2).value};
}

void expect_pieces(const Pieces &got, const Pieces &want, const char *which) {
    SCOPED_TRACE(which);
    EXPECT_EQ(got.ul, want.ul);
    EXPECT_EQ(got.hor, want.hor);
    EXPECT_EQ(got.ur, want.ur);
    EXPECT_EQ(got.ver, want.ver);
    EXPECT_EQ(got.ll, want.ll);
    EXPECT_EQ(got.lr, want.lr);
}

const Pieces BOX_DOUBLE = {0x2554, 0x2550, 0x2557, 0x2551, 0x255A, 0x255D}; // ╔ ═ ╗ ║ ╚ ╝
const Pieces BOX_SINGLE = {0x250C, 0x2500, 0x2510, 0x2502, 0x2514, 0x2518}; // ┌ ─ ┐ │ └ ┘
const Pieces PC_DOUBLE = {201, 205, 187, 186, 200, 188};
const Pieces PC_SINGLE = {218, 240, 191, 179, 192, 217};
const Pieces LETTERS = {'l', 'q', 'k', 'x', 'm', 'j'};
const Pieces ASCII = {'+', '-', '+', '|', '+', '+'};

// A double frame over columns 1-6 and a single one over 9-14 (rows 1-4),
// and the bytes the terminal gets for the single frame's top row.
TEST_F(Frames, FramesAsTheTerminalShowsThem) {
    struct Case {
        const char *name;
        const char *locale;
        const char *term;
        int ibmpc, iso;
        Pieces dbl, sgl;
        std::string top; // the single frame's top row as sent
    } cases[] = {
        {"PC frames on a UTF-8 terminal are box drawing", "C.UTF-8", "pl-frames", 1, 0, BOX_DOUBLE,
         BOX_SINGLE, "\u250c\u2500\u2500\u2500\u2500\u2510"},
        {"also where the terminal has no line-drawing set", "C.UTF-8", "pl-frames-nocs", 0, 0,
         BOX_DOUBLE, BOX_SINGLE, "\u250c\u2500\u2500\u2500\u2500\u2510"},
        {"PC frames in a Latin-1 locale stay the PC bytes", "C.ISO-8859-1", "pl-frames", 1, 0,
         PC_DOUBLE, PC_SINGLE, "\xda\xf0\xf0\xf0\xf0\xbf"},
        {"PC frames in the C locale stay the PC bytes", "C", "pl-frames", 1, 0, PC_DOUBLE,
         PC_SINGLE, "??????"},
        {"the line-drawing set is kept on a UTF-8 terminal", "C.UTF-8", "pl-frames", 0, 0, LETTERS,
         LETTERS, "\033(0lqqqqk"},
        {"ASCII frames are kept on a UTF-8 terminal", "C.UTF-8", "pl-frames", 1, 1, ASCII, ASCII,
         "+----+"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.locale) == "C.ISO-8859-1" && !fixtures().latin1) {
            ADD_FAILURE() << "no Latin-1 locale could be built (localedef and the locales "
                             "package's ISO-8859-1 character map are needed)";
            continue;
        }
        ASSERT_NE(setlocale(LC_CTYPE, c.locale), nullptr);
        display.screen_ibmpc = c.ibmpc;
        display.screen_iso = c.iso;
        setenv("TERM", c.term, 1);
        setenv("LINES", "10", 1);
        setenv("COLUMNS", "20", 1);
        int r = -2;
        sent([&] { r = win_init(WHITE, BLACK, 0); });
        ASSERT_EQ(r, 0);
        WIN *d = nullptr, *s = nullptr;
        std::string out = sent([&] {
            d = pl_wopen(2, 2, 5, 3, BORDER_DOUBLE, 0, WHITE, BLACK, 1, 0, 1);
            s = pl_wopen(10, 2, 13, 3, BORDER_SINGLE, 0, WHITE, BLACK, 1, 0, 1);
        });
        ASSERT_NE(d, nullptr);
        ASSERT_NE(s, nullptr);
        expect_pieces(pieces_at(1, 1, 6, 4), c.dbl, "double");
        expect_pieces(pieces_at(9, 1, 14, 4), c.sgl, "single");
        EXPECT_NE(out.find("\033[2;10H" + c.top), std::string::npos) << out;
        // Closing puts back what was under the frames.
        sent([&] {
            pl_wclose(s, 1);
            pl_wclose(d, 1);
        });
        EXPECT_EQ(map_text(1, 1, 14), std::string(14, ' '));
        sent([] { pl_wclose(stdwin, 0); });
    }
}

} // namespace
