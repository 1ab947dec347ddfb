// The terminal emulator: bytes fed to vt_out on a 200 x 30 terminal window,
// read back from the screen map; what the emulator sends to the host is
// collected through the installed line callback.
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "session/session.h"

#include <gtest/gtest.h>

#include "../fuzz/vt_harness.h"
#include "testutil.h"

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

using namespace vt_harness;

namespace {

std::string sent;                            // bytes that reached the host
std::vector<std::pair<int, int>> keyb_calls; // (keypad, cursor) told to the session

int host(const char *s, int len) {
    sent.append(s, len ? (size_t)len : strlen(s));
    return 0;
}
void keyb(int keypad, int cursor) {
    keyb_calls.emplace_back(keypad, cursor);
}

class ScreenEnv : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_EQ(start_screen(200, 30), 0); }
};
[[maybe_unused]] auto *const env = ::testing::AddGlobalTestEnvironment(new ScreenEnv);

class Vt : public ::testing::Test {
  protected:
    WIN *w = nullptr;
    unsigned char inmap_saved[256], outmap_saved[256];

    void SetUp() override {
        ASSERT_NE(gmap, nullptr);
        memcpy(inmap_saved, vt_inmap, 256);
        memcpy(outmap_saved, vt_outmap, 256);
        w = open_terminal_window(100);
        ASSERT_NE(w, nullptr);
        local_echo = 0;
        vt_install(host, keyb, w);
        init(VT100);
        sent.clear();
        keyb_calls.clear();
    }
    void TearDown() override {
        if (capfp != nullptr) fclose(capfp);
        capfp = nullptr;
        memcpy(vt_inmap, inmap_saved, 256);
        memcpy(vt_outmap, outmap_saved, 256);
        close_window(w);
        vt_install(nullptr, nullptr, nullptr);
    }

    void init(int type, int wrap = 1) {
        ScreenOut out;
        w->attr = 0;
        pl_winclr(w);
        vt_init(type, WHITE, BLACK, wrap, 0, 0);
        // capture off, backspace BS, echo off, translation on, no stamps
        vt_set(-1, -1, 0, 8, 0, -1, 0, TIMESTAMP_LINE_OFF, -1);
    }
    void in(const std::string &s) { feed(s.data(), s.size()); }
    void key(int c) {
        ScreenOut out;
        vt_send(c);
    }

    const ELM &cell(int x, int y) const { return gmap[(w->y1 + y) * COLS + w->x1 + x]; }
    // Row y of the window as text; cells beyond Latin-1 show as '?'.
    std::string row(int y, int n = 20) const {
        std::string s;
        for (int x = 0; x < n && x < w->xs; x++) {
            uint32_t v = cell(x, y).value;
            s += v < 256 ? (char)v : '?';
        }
        return s;
    }
    std::pair<int, int> pos() const { return {w->curx, w->cury}; }
    int hist_used() const { return w->histline; }
    std::string hist_line(int i, int n = 10) const {
        std::string s;
        for (int x = 0; x < n; x++)
            s += (char)w->histbuf[i * w->xs + x].value;
        return s;
    }
};

const std::string ESC = "\033";
const std::string CSI = "\033[";

// ---- Text and the translation tables ----

// The two tables above 159, as a VT102 with translation shows them.
const char *const latin1_rows[6] = {
    "FF AD 9B 9C FE 9D 7C 15 FE FE A6 AE AA 2D FE FE",
    "F8 F1 FD FE FE E6 14 F9 FE FE A7 AF AC AB FE A8",
    "FE FE FE FE 8E 8F 92 80 FE 90 FE FE FE FE FE FE",
    "FE A5 FE FE FE FE 99 FE E8 FE FE FE 9A FE FE E1",
    "85 A0 83 FE 84 86 91 87 8A 82 88 89 8D A1 8C 8B",
    "FE A4 95 A2 93 FE 94 F6 ED 97 A3 96 81 FE FE 98",
};
const char *const graphics_row =
    "04 B1 07 07 07 07 F8 F1 07 07 D9 BF DA C0 C5 C4 C4 C4 5F 5F C3 B4 C1 C2 B3 F3 F2 E3 D8 9C 07";

std::vector<unsigned> hex_list(const char *s) {
    std::vector<unsigned> v;
    for (const char *p = s; *p;) {
        v.push_back((unsigned)strtoul(p, const_cast<char **>(&p), 16));
        while (*p == ' ')
            p++;
    }
    return v;
}

// Expected cell for byte c in the normal (0) or graphics (1) set.
unsigned expected_cell(int c, int graphics) {
    std::vector<unsigned> hi;
    for (const char *r : latin1_rows)
        for (unsigned v : hex_list(r))
            hi.push_back(v);
    if (graphics) {
        if (c < 16) return '.';
        if (c < 32) return c == 26 ? 0xFE : 0;
        if (c == 95) return ' ';
        if (c >= 96 && c <= 126) return hex_list(graphics_row)[c - 96];
        if (c == 127) return 0;
        if (c == 216 || c == 248) return 0xFE;
    }
    if (c < 32 || (c >= 127 && c < 160)) return '.';
    if (c < 127) return c;
    return hi[c - 160];
}

// Every byte that reaches the text state, through each set. Bytes that act
// as controls in any state are skipped.
TEST_F(Vt, TranslationTablesByteForByte) {
    const std::string controls("\x05\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x18\x1a\x1b", 13);
    for (int graphics = 0; graphics < 2; graphics++) {
        in(graphics ? ESC + "(0" : ESC + "(B");
        for (int c = 1; c < 256; c++) {
            if (controls.find((char)c) != std::string::npos || c == 155) continue;
            // The PC code 7 of a few graphics glyphs is the bell character
            // for the window, which rings instead of drawing a cell.
            if (expected_cell(c, graphics) == 7) continue;
            in(CSI + "H");
            in(std::string(1, (char)c));
            EXPECT_EQ(cell(0, 0).value, expected_cell(c, graphics))
                << "byte " << c << (graphics ? " graphics" : " normal");
        }
    }
}

TEST_F(Vt, CharacterSetsAndShifts) {
    struct Case {
        int type, asis;
        std::string input;
        std::vector<unsigned> cells;
    } cases[] = {
        // box drawing through G0
        {VT100, 0, ESC + "(0lqqk", {0xDA, 0xC4, 0xC4, 0xBF}},
        // G1 designated graphics, selected by SO and left again by SI
        {VT100, 0, ESC + ")0q\x0eq\x0fq", {'q', 0xC4, 'q'}},
        // G1 is graphics from the start
        {VT100, 0, "\x0eqx\x0f", {0xC4, 0xB3}},
        // 'A' designates the normal set again
        {VT100, 0, ESC + "(0" + ESC + "(Aq", {'q'}},
        // an unknown designator changes nothing
        {VT100, 0, ESC + "(0" + ESC + "(Zq", {0xC4}},
        {VT100, 0, "\xe9", {0x82}},
        {VT100, 0, "\x01", {'.'}},
        // without translation the bytes stand for themselves
        {VT100, 1, "\xe9" + ESC + "(0q\x01", {0xE9, 'q', 1}},
        {ANSI, 0, ESC + "(0q\xe9\x01", {'q', 0xE9, 1}},
        {MINIX, 0, "\x0eq", {'q'}},
    };
    for (const Case &k : cases) {
        init(k.type);
        vt_set(-1, -1, -1, -1, -1, -1, k.asis, -1, -1);
        in(CSI + "H" + std::string(20, ' ') + CSI + "H");
        in(k.input);
        for (size_t i = 0; i < k.cells.size(); i++)
            EXPECT_EQ(cell(i, 0).value, k.cells[i]) << "case " << k.input << " cell " << i;
    }
}

TEST_F(Vt, InputMapAppliesBeforeTranslation) {
    vt_inmap[(unsigned char)'a'] = 'q';
    vt_inmap[0xE9] = 'e';
    in("a\xe9" + ESC + "(0a");
    EXPECT_EQ(row(0, 3), "qe\xc4");
}

TEST_F(Vt, ControlsInAnyState) {
    // A carriage return inside a sequence acts and the sequence goes on.
    in("abc" + CSI + "1\r0H");
    EXPECT_EQ(pos(), std::make_pair(0, 9));
    EXPECT_EQ(row(0, 3), "abc");
    // CAN and SUB abandon a sequence: what follows is text.
    in(CSI + "H" + CSI + "3\x18X" + ESC + "(\x1aY");
    EXPECT_EQ(row(0, 3), "XYc");
    // CSI as a single byte, even in the middle of text.
    in(CSI + "3;1H"
             "ab\x9b"
             "5GXY\x9b"
             "2;2H");
    EXPECT_EQ(row(2, 5), "abXY ");
    EXPECT_EQ(pos(), std::make_pair(1, 1));
    // Backspace moves left without erasing; VT moves up, stopping at row 0.
    in(CSI + "3;5H"
             "\b\b\x0b\x0b\x0b");
    EXPECT_EQ(pos(), std::make_pair(2, 0));
    EXPECT_EQ(row(2, 5), "abXY ");
}

// ---- Cursor movement ----

TEST_F(Vt, CursorFinals) {
    struct Case {
        std::string input;
        int x, y;
    } cases[] = {
        {CSI + "10;10H", 9, 9},
        {CSI + "H", 0, 0},
        {CSI + "0;0H", 0, 0},
        {CSI + "3;4f", 3, 2},
        {CSI + "999;999H", 199, 29},
        {CSI + "99999999999999999999;5H", 4, 29}, // saturates, then clamped
        {CSI + "10;10H" + CSI + "3A", 9, 6},
        {CSI + "10;10H" + CSI + "A", 9, 8},
        {CSI + "10;10H" + CSI + "0A", 9, 8},
        {CSI + "10;10H" + CSI + "50A", 9, 0},
        {CSI + "10;10H" + CSI + "B", 9, 10},
        {CSI + "10;10H" + CSI + "500B", 9, 29},
        {CSI + "10;10H" + CSI + "5C", 14, 9},
        {CSI + "10;10H" + CSI + "C", 10, 9},
        {CSI + "10;10H" + CSI + "999C", 199, 9},
        {CSI + "10;10H" + CSI + "4D", 5, 9},
        {CSI + "10;10H" + CSI + "D", 8, 9},
        {CSI + "10;10H" + CSI + "99D", 0, 9},
        {CSI + "10;10H" + CSI + "65537B", 9, 10}, // counts are taken modulo 65536
        // the margins stop up and down
        {CSI + "5;20r" + CSI + "25B", 0, 19},
        {CSI + "5;20r" + CSI + "8;1H" + CSI + "25A", 0, 4},
        // outside the region only the window edge stops them
        {CSI + "5;20r" + CSI + "3;1H" + CSI + "25A", 0, 0},
        {CSI + "5;20r" + CSI + "25;1H" + CSI + "25B", 0, 29},
        // index and reverse index away from the margins just move
        {CSI + "10;10H" + ESC + "D", 9, 10},
        {CSI + "10;10H" + ESC + "M", 9, 8},
        {CSI + "H" + ESC + "M", 0, 0},
        {CSI + "10;10H" + ESC + "E", 0, 10},
        // origin mode counts rows from the top margin
        {CSI + "5;20r" + CSI + "?6h", 0, 4},
        {CSI + "5;20r" + CSI + "?6h" + CSI + "H", 0, 4},
        {CSI + "5;20r" + CSI + "?6h" + CSI + "3;7H", 6, 6},
        {CSI + "5;20r" + CSI + "?6h" + CSI + "?6l" + CSI + "3;7H", 6, 2},
        // an unknown final or intermediate drops the sequence
        {CSI + "10;10H" + CSI + "5z", 9, 9},
        {CSI + "10;10H" + CSI + "5 A", 10, 9}, // ends at ' ', then "A" is text
    };
    for (const Case &k : cases) {
        init(VT100);
        in(k.input);
        EXPECT_EQ(pos(), std::make_pair(k.x, k.y)) << k.input.substr(1);
    }
}

TEST_F(Vt, ParametersSurviveOnlyUntilTheSequenceEnds) {
    // more than eight parameters: the eighth takes the rest, no overflow
    in(CSI + "1;2;3;4;5;6;7;8;9;10;11;12m");
    in(CSI + "3;4H");
    EXPECT_EQ(pos(), std::make_pair(3, 2));
    // digits of an abandoned sequence do not leak into the next one
    in(CSI + "10;10H" + CSI + "5\x18" + CSI + "A");
    EXPECT_EQ(pos(), std::make_pair(9, 8));
    in(CSI + "1;2" + CSI + "3H");
    EXPECT_EQ(pos(), std::make_pair(0, 2));
    in(CSI + "7" + ESC + "(0" +
       "\x9b"
       "B");
    EXPECT_EQ(pos(), std::make_pair(0, 3));
}

// ---- Scroll region, index and reverse index ----

class VtRows : public Vt {
  protected:
    // Row y starts with "rowNN".
    void fill_rows() {
        for (int y = 0; y < w->ys; y++) {
            char buf[32];
            snprintf(buf, sizeof buf, "\033[%d;1Hrow%02d", y + 1, y);
            in(buf);
        }
    }
    std::string tag(int y) { return row(y, 5); }
};

TEST_F(VtRows, IndexAndReverseIndexAtTheMargins) {
    fill_rows();
    in(CSI + "5;20r");
    EXPECT_EQ(pos(), std::make_pair(0, 4));
    in(CSI + "20;3H" + ESC + "D"); // at the bottom margin: the region scrolls
    EXPECT_EQ(pos(), std::make_pair(2, 19));
    EXPECT_EQ(tag(3), "row03");
    EXPECT_EQ(tag(4), "row05");
    EXPECT_EQ(tag(18), "row19");
    EXPECT_EQ(tag(19), "     ");
    EXPECT_EQ(tag(20), "row20");
    EXPECT_EQ(hist_used(), 0) << "a partial region keeps no history";

    in(CSI + "5;1H" + ESC + "M"); // at the top margin: scrolls down
    EXPECT_EQ(pos(), std::make_pair(0, 4));
    EXPECT_EQ(tag(4), "     ");
    EXPECT_EQ(tag(5), "row05");
    EXPECT_EQ(tag(19), "row19");
    EXPECT_EQ(tag(20), "row20");

    // an inverted region is the whole window: the top line goes to history
    in(CSI + "20;5r");
    EXPECT_EQ(pos(), std::make_pair(0, 0));
    in(CSI + "30;1H" + ESC + "D");
    EXPECT_EQ(tag(0), "row01");
    EXPECT_EQ(tag(29), "     ");
    EXPECT_EQ(hist_used(), 1);
    EXPECT_EQ(hist_line(0, 5), "row00");
}

TEST_F(VtRows, LineFeedScrollsOnlyTheRegion) {
    fill_rows();
    in(CSI + "2;4r" + CSI + "4;1H\nX");
    EXPECT_EQ(tag(0), "row00");
    EXPECT_EQ(tag(1), "row02");
    EXPECT_EQ(tag(2), "row03");
    EXPECT_EQ(tag(3), "X    ");
    EXPECT_EQ(tag(4), "row04");
}

TEST_F(VtRows, InsertAndDeleteLines) {
    struct Case {
        std::string input;
        std::vector<std::string> rows; // rows 0..4
    } cases[] = {
        {CSI + "2;3H" + CSI + "L", {"row00", "     ", "row01", "row02", "row03"}},
        {CSI + "2;3H" + CSI + "2L", {"row00", "     ", "     ", "row01", "row02"}},
        {CSI + "2;3H" + CSI + "M", {"row00", "row02", "row03", "row04", "row05"}},
        {CSI + "2;3H" + CSI + "3M", {"row00", "row04", "row05", "row06", "row07"}},
        {CSI + "2;3H" + CSI + "0M", {"row00", "row02", "row03", "row04", "row05"}},
        {CSI + "2;3H" + CSI + "65535M", {"row00", "     ", "     ", "     ", "     "}},
        {CSI + "2;3H" + CSI + "65535L", {"row00", "     ", "     ", "     ", "     "}},
    };
    for (const Case &k : cases) {
        init(VT100);
        fill_rows();
        in(k.input);
        for (int y = 0; y < 5; y++)
            EXPECT_EQ(tag(y), k.rows[y]) << k.input.substr(1) << " row " << y;
        EXPECT_EQ(pos().second, 1);
    }
}

// ---- Erasing and editing within lines ----

TEST_F(VtRows, EraseAndEditFinals) {
    struct Case {
        std::string input; // applied with the cursor on column 2 of row 1
        std::string r0, r1, r2;
    } cases[] = {
        {CSI + "K", "row00", "ro   ", "row02"},
        {CSI + "0K", "row00", "ro   ", "row02"},
        {CSI + "1K", "row00", "   01", "row02"},
        {CSI + "2K", "row00", "     ", "row02"},
        {CSI + "J", "row00", "ro   ", "     "},
        {CSI + "1J", "     ", "   01", "row02"},
        {CSI + "X", "row00", "ro 01", "row02"},
        {CSI + "2X", "row00", "ro  1", "row02"},
        {CSI + "999X", "row00", "ro   ", "row02"},
        {CSI + "P", "row00", "ro01 ", "row02"},
        {CSI + "2P", "row00", "ro1  ", "row02"},
        {CSI + "99999P", "row00", "ro   ", "row02"},
        {CSI + "@", "row00", "ro w0", "row02"},
        {CSI + "2@", "row00", "ro  w", "row02"},
        {CSI + "9999@", "row00", "ro   ", "row02"},
        {CSI + "7J", "row00", "row01", "row02"}, // unknown modes do nothing
    };
    for (const Case &k : cases) {
        init(VT100);
        fill_rows();
        in(CSI + "2;3H" + k.input);
        EXPECT_EQ(tag(0), k.r0) << k.input.substr(1);
        EXPECT_EQ(tag(1), k.r1) << k.input.substr(1);
        EXPECT_EQ(tag(2), k.r2) << k.input.substr(1);
        EXPECT_EQ(pos(), std::make_pair(2, 1)) << k.input.substr(1);
    }
}

TEST_F(VtRows, ClearWholeWindowKeepsHistory) {
    for (const std::string &clear : {CSI + "2J", std::string("\x0c")}) {
        init(VT100);
        int before = hist_used();
        in(CSI + "H" + CSI + "J" + "hello\r\nworld" + CSI + "5;5H");
        in(clear);
        EXPECT_EQ(pos(), std::make_pair(0, 0));
        EXPECT_EQ(row(0, 5), "     ");
        EXPECT_EQ(row(1, 5), "     ");
        ASSERT_EQ(hist_used(), before + 2) << "only the lines down to the last non-empty one";
        EXPECT_EQ(hist_line(before, 5), "hello");
        EXPECT_EQ(hist_line(before + 1, 5), "world");
    }
}

TEST_F(Vt, ClearColoursDependOnTheTerminalType) {
    struct Case {
        int type;
        int attr, color;
    } cases[] = {
        {VT100, ATTR_BOLD, 0x14},
        {MINIX, ATTR_BOLD, 0x14},
        {ANSI, 0, 112},
    };
    for (const Case &k : cases) {
        for (const std::string &clear : {CSI + "2J", CSI + "J", CSI + "1J"}) {
            init(k.type);
            in("xxxx" + CSI + "1;31;44m" + CSI + "1;3H" + clear);
            const ELM &c = cell(2, 0);
            EXPECT_EQ(c.value, (uint32_t)' ');
            EXPECT_EQ(c.attr, k.attr) << "type " << k.type << clear.substr(1);
            EXPECT_EQ(c.color, k.color) << "type " << k.type << clear.substr(1);
            // the pen itself is kept
            EXPECT_EQ((unsigned char)w->color, 0x14);
        }
    }
    // erasing within a line uses the pen for every type
    init(ANSI);
    in("xxxx" + CSI + "44m" + CSI + "1;2H" + CSI + "K");
    EXPECT_EQ(cell(2, 0).color, 0x74);
}

TEST_F(Vt, InsertMode) {
    in("abcdef\r" + CSI + "4h" + "XY");
    EXPECT_EQ(row(0, 8), "XYabcdef");
    EXPECT_EQ(pos(), std::make_pair(2, 0));
    in(CSI + "4l" + "Z");
    EXPECT_EQ(row(0, 8), "XYZbcdef");
    // several modes in one sequence, unknown ones ignored
    in(CSI + "1;4;20h");
    EXPECT_EQ(vt_insert, 1);
    EXPECT_EQ(vt_crlf, 1);
    in(CSI + "20;4l");
    EXPECT_EQ(vt_insert, 0);
    EXPECT_EQ(vt_crlf, 0);
}

// ---- Tab stops ----

TEST_F(Vt, TabStops) {
    struct Case {
        std::string input;
        int x;
    } cases[] = {
        {"\t", 8},
        {"abc\t", 8},
        {"\t\t\t", 24},
        {CSI + "1;9H\t", 16},
        {CSI + "1;4H" + ESC + "H\r\t", 3},
        {CSI + "1;9H" + CSI + "g\r\t", 16},
        {CSI + "1;9H" + CSI + "0g\r\t", 16},
        {CSI + "3g\t", 199},
        {CSI + "1;9H" + CSI + "5g\r\t", 8}, // unknown mode: nothing cleared
        // screens wider than the table: beyond column 159 no stop is known
        {CSI + "1;150H\t", 152},
        {CSI + "1;153H\t", 199},
        {CSI + "1;170H\t", 199},
        // a stop set beyond the table goes to column 159, and is cleared there
        {CSI + "1;181H" + ESC + "H" + CSI + "1;154H\t", 159},
        {CSI + "1;181H" + ESC + "H" + CSI + "g" + CSI + "1;154H\t", 199},
    };
    for (const Case &k : cases) {
        init(VT100);
        in(k.input);
        EXPECT_EQ(pos(), std::make_pair(k.x, 0)) << k.input;
    }
}

// ---- DEC private modes ----

TEST_F(Vt, DecPrivateModes) {
    in(CSI + "?25l");
    EXPECT_EQ(w->cursor, CURSOR_HIDDEN);
    in(CSI + "?25h");
    EXPECT_EQ(w->cursor, CURSOR_NORMAL);

    in(CSI + "?7l" + std::string(205, 'a') + "Z");
    EXPECT_EQ(cell(199, 0).value, (uint32_t)'Z');
    EXPECT_EQ(row(1, 3), "   ") << "no wrap to the next line";
    EXPECT_EQ(vt_wrap, 1) << "the configured wrap is kept";

    in(CSI + "?7h" + CSI + "2;1H" + std::string(200, 'b') + "Z");
    EXPECT_EQ(row(2, 1), "Z");

    keyb_calls.clear();
    in(CSI + "?1h");
    EXPECT_EQ(vt_cursor, 2);
    in(CSI + "?1l");
    EXPECT_EQ(vt_cursor, 1);
    EXPECT_EQ(keyb_calls, (std::vector<std::pair<int, int>>{{1, 2}, {1, 1}}));

    // two modes in one sequence
    in(CSI + "?1;7l" + CSI + "?1;25l");
    EXPECT_EQ(w->wrap, 0);
    EXPECT_EQ(w->cursor, CURSOR_HIDDEN);
    in(CSI + "?1;7h");
    EXPECT_EQ(w->wrap, 1);
    EXPECT_EQ(vt_cursor, 2);

    // keypad mode
    keyb_calls.clear();
    in(ESC + "=");
    EXPECT_EQ(vt_keypad, 2);
    in(ESC + ">");
    EXPECT_EQ(vt_keypad, 1);
    EXPECT_EQ(keyb_calls, (std::vector<std::pair<int, int>>{{2, 2}, {1, 2}}));

    // '?' not first, and unknown modes, do nothing
    in(CSI + "1?25l" + CSI + "?999l" + CSI + "?25x");
    EXPECT_EQ(w->cursor, CURSOR_HIDDEN);
    in(CSI + "?25;1000h");
    EXPECT_EQ(w->cursor, CURSOR_NORMAL);
}

// ---- Graphic rendition ----

TEST_F(Vt, SelectGraphicRendition) {
    struct Case {
        std::string input;
        int attr, color;
    } cases[] = {
        {CSI + "1m", ATTR_BOLD, 0x70},
        {CSI + "4m", ATTR_UNDERLINE, 0x70},
        {CSI + "5m", ATTR_BLINK, 0x70},
        {CSI + "7m", ATTR_REVERSE, 0x70},
        {CSI + "1;4;5;7m", ATTR_BOLD | ATTR_UNDERLINE | ATTR_BLINK | ATTR_REVERSE, 0x70},
        {CSI + "1;4;5;7m" + CSI + "22;24m", ATTR_BLINK | ATTR_REVERSE, 0x70},
        {CSI + "1;4;5;7m" + CSI + "25;27m", ATTR_BOLD | ATTR_UNDERLINE, 0x70},
        {CSI + "31m", 0, 0x10},
        {CSI + "37;46m", 0, 0x76},
        {CSI + "31;42m", 0, 0x12},
        {CSI + "31;42m" + CSI + "39m", 0, 0x72},
        {CSI + "31;42m" + CSI + "49m", 0, 0x10},
        {CSI + "1;31;42m" + CSI + "0m", 0, 0x70},
        {CSI + "1;31;42m" + CSI + "m", 0, 0x70},
        {CSI + "1;31m" + CSI + "0;4m", ATTR_UNDERLINE, 0x70},
        {CSI + "38;5;1m", ATTR_BOLD | ATTR_BLINK, 0x70}, // not grouped
        {CSI + "2;3;8;9;38;48;90;100m", 0, 0x70},
        {CSI + "4294967296m", 0, 0x70}, // saturated: ignored
    };
    for (const Case &k : cases) {
        init(VT100);
        in(k.input + "Q");
        EXPECT_EQ(cell(0, 0).attr, k.attr) << k.input.substr(1);
        EXPECT_EQ(cell(0, 0).color, k.color) << k.input.substr(1);
    }
}

TEST_F(Vt, DefaultColours) {
    // set-up colours become the reset colours
    {
        ScreenOut out;
        vt_init(VT100, YELLOW, BLUE, -1, 0, 0);
    }
    EXPECT_EQ((unsigned char)w->color, 0x34);
    in(CSI + "31;42m" + CSI + "0mQ");
    EXPECT_EQ(cell(0, 0).color, 0x34);
    // ANSI is always white on black
    {
        ScreenOut out;
        vt_init(ANSI, YELLOW, BLUE, -1, 0, 0);
    }
    EXPECT_EQ((unsigned char)w->color, 0x70);
    // re-targeting changes one colour, -1 keeps the other
    {
        ScreenOut out;
        vt_pinit(w, -1, BLUE);
    }
    EXPECT_EQ((unsigned char)w->color, 0x74);
    in(CSI + "1;1H" + CSI + "31m" + CSI + "0mQ");
    EXPECT_EQ(cell(0, 0).color, 0x74);
    {
        ScreenOut out;
        vt_pinit(w, BLACK, BLACK);
    }
    EXPECT_EQ((unsigned char)w->color, 0x00);
}

// ---- Saved cursor ----

TEST_F(Vt, SaveAndRestoreCursor) {
    for (const auto &[save, restore] :
         {std::make_pair(ESC + "7", ESC + "8"), std::make_pair(CSI + "s", CSI + "u"),
          std::make_pair(ESC + "s", ESC + "u")}) {
        init(VT100);
        in(CSI + "5;7H" + CSI + "1;32m" + ESC + ")B\x0e" + save);
        in(CSI + "H" + CSI + "0m" + ESC + ")0\x0f" + CSI + "20;20H");
        in(restore + "q");
        EXPECT_EQ(pos(), std::make_pair(7, 4));
        EXPECT_EQ(cell(6, 4).value, (uint32_t)'q') << "G1, normal set, was saved";
        EXPECT_EQ(cell(6, 4).attr, ATTR_BOLD);
        EXPECT_EQ(cell(6, 4).color, 0x20);
    }
}

// ---- ESC # 8 ----

TEST_F(Vt, ScreenAlignmentFillsWithE) {
    in(CSI + "10;10H" + CSI + "1m" + ESC + "#8");
    EXPECT_EQ(pos(), std::make_pair(0, 0));
    for (int y = 0; y < w->ys; y++)
        for (int x = 0; x < w->xs; x++) {
            ASSERT_EQ(cell(x, y).value, (uint32_t)'E') << x << "," << y;
            ASSERT_EQ(cell(x, y).attr, ATTR_BOLD);
        }
    EXPECT_EQ(w->doscroll, 1);
    EXPECT_EQ(w->direct, 1);
    // other bytes after ESC # do nothing and end the sequence
    in(ESC + "#3" + "Q");
    EXPECT_EQ(cell(0, 0).value, (uint32_t)'Q');
    EXPECT_EQ(cell(1, 0).value, (uint32_t)'E');
}

// ---- Device-control strings ----

TEST_F(Vt, DeviceControlStrings) {
    const std::string ST = ESC + "\\";
    in(ESC + "P" + ST);
    EXPECT_EQ(w->cursor, CURSOR_NORMAL);
    EXPECT_EQ(w->wrap, 1);
    in(ESC + "Pcursor.off" + ST);
    EXPECT_EQ(w->cursor, CURSOR_HIDDEN);
    in(ESC + "Pcursor.on" + ST);
    EXPECT_EQ(w->cursor, CURSOR_NORMAL);
    in(ESC + "Pcursor.off" + ESC + "x"); // not the string terminator
    EXPECT_EQ(w->cursor, CURSOR_NORMAL);
    in(ESC + "Pcursor.offcursor.offcursor.off" + ST); // longer than the buffer
    EXPECT_EQ(w->cursor, CURSOR_NORMAL);
    in(ESC + "Pcursor" + CSI + "H" + ESC + "P.off" + ST); // abandoned first string
    EXPECT_EQ(w->cursor, CURSOR_NORMAL);
    in(ESC + "Pcursor" + std::string("\x18") + ESC + "Pcursor.off" + ST);
    EXPECT_EQ(w->cursor, CURSOR_HIDDEN);

    in(ESC + "Plinewrap.off" + ST);
    EXPECT_EQ(w->wrap, 0);
    EXPECT_EQ(vt_wrap, -1);
    in(ESC + "Plinewrap.on" + ST);
    EXPECT_EQ(w->wrap, 1);

    // controls inside the string still act and are not collected
    in(ESC + "Pcursor.on" + ST);
    ASSERT_EQ(w->cursor, CURSOR_NORMAL);
    in(CSI + "1;5H" + ESC + "Pcursor.\roff" + ST + "Q");
    EXPECT_EQ(w->cursor, CURSOR_HIDDEN);
    EXPECT_EQ(pos(), std::make_pair(1, 0));
    EXPECT_EQ(cell(0, 0).value, (uint32_t)'Q');
}

// ---- Reset ----

TEST_F(Vt, ResetRestoresTheDefaults) {
    struct Case {
        int type, configured_wrap;
        std::string before;
        int wrap;
    } cases[] = {
        {VT100, 1, "", 1},
        {VT100, 0, "", 0},
        {VT100, 1, ESC + "Plinewrap.on" + ESC + "\\", 0}, // host-set wrap: type default
        {ANSI, 0, ESC + "Plinewrap.off" + ESC + "\\", 1},
        {MINIX, 0, ESC + "Plinewrap.off" + ESC + "\\", 1},
    };
    for (const Case &k : cases) {
        init(k.type, k.configured_wrap);
        vt_set(1, -1, -1, -1, -1, -1, -1, -1, 1); // the user's add-LF and add-CR
        in("hello" + k.before);
        in(CSI + "5;10r" + CSI + "1;31m" + CSI + "4;20h" + CSI + "?1h" + ESC + "=" + ESC + "(0");
        in(CSI + "3g" + CSI + "7;7H");
        keyb_calls.clear();
        in(ESC + "c");
        EXPECT_EQ(pos(), std::make_pair(0, 0));
        EXPECT_EQ(row(0, 5), "hello") << "the screen is not cleared";
        EXPECT_EQ(w->wrap, k.wrap) << "type " << k.type;
        EXPECT_EQ(w->attr, 0);
        EXPECT_EQ((unsigned char)w->color, 112);
        EXPECT_EQ(w->sy1, w->y1);
        EXPECT_EQ(w->sy2, w->y2);
        EXPECT_EQ(vt_insert, 0);
        EXPECT_EQ(vt_crlf, 0);
        EXPECT_EQ(vt_addlf, 0);
        EXPECT_EQ(vt_addcr, 0);
        EXPECT_EQ(keyb_calls, (std::vector<std::pair<int, int>>{{1, 1}}));
        in("\tq");
        EXPECT_EQ(pos(), std::make_pair(9, 0)) << "tab stops every eighth column again";
        EXPECT_EQ(cell(8, 0).value, (uint32_t)'q') << "G0 normal again";
    }
}

// ---- Answers to the host ----

TEST_F(Vt, AnswersToTheHost) {
    struct Case {
        int type;
        std::string input, answer;
    } cases[] = {
        {VT100, ESC + "Z", "\033[?1;0c"},
        {ANSI, ESC + "Z", "\033[?c"},
        {MINIX, ESC + "Z", "\033[?c"},
        {VT100, CSI + "c", "\033[?1;2c"},
        {VT100, CSI + "0c", "\033[?1;2c"},
        {ANSI, CSI + "c", "\033[?c"},
        {VT100, CSI + "5n", "\033[0n"},
        {VT100, CSI + "6n", "\033[1;1R"},
        {VT100, CSI + "7;12H" + CSI + "6n", "\033[7;12R"},
        {VT100, CSI + "5;20r" + CSI + "?6h" + CSI + "2;3H" + CSI + "6n", "\033[6;3R"},
        {VT100, CSI + "1;195H" + "abcdefgh" + CSI + "6n", "\033[2;3R"},
        // waiting to wrap after the last column still reports the last column
        {VT100, CSI + "1;195H" + "abcdef" + CSI + "6n", "\033[1;200R"},
        {VT100, CSI + "?7l" + CSI + "1;195H" + "abcdefgh" + CSI + "6n", "\033[1;200R"},
        {VT100, CSI + "3n" + CSI + "?6n", ""},
        {VT100, CSI + "x", "\033[2;1;1;120;120;1;0x"},
        {VT100, CSI + "1x", "\033[3;1;1;120;120;1;0x"},
        {ANSI, CSI + "0x", "\033[2;1;1;120;120;1;0x"},
        {VT100, "\x05", "Pelorin2.7"},
        {VT100, CSI + "1\x05H", "Pelorin2.7"},
        {ANSI, "\x05", ""},
        {MINIX, "\x05", ""},
    };
    for (const Case &k : cases) {
        init(k.type);
        sent.clear();
        in(k.input);
        EXPECT_EQ(sent, k.answer) << "type " << k.type << " " << k.input.substr(1);
    }
    // ENQ is text where it is not answered
    init(ANSI);
    in(CSI + "H\x05");
    EXPECT_EQ(cell(0, 0).value, 5u);
}

TEST_F(Vt, AnswerbackComesFromTheSettings) {
    char saved[128];
    memcpy(saved, P_ANSWERBACK, sizeof saved);
    snprintf(P_ANSWERBACK, 128, "%s", "my-term");
    in("\x05");
    memcpy(P_ANSWERBACK, saved, sizeof saved);
    EXPECT_EQ(sent, "my-term");
}

// ---- Line endings and time stamps ----

TEST_F(Vt, AddLineFeedAndCarriageReturn) {
    struct Case {
        int addlf, addcr;
        std::string input;
        std::string r0, r1;
    } cases[] = {
        {0, 0, "ab\ncd", "ab    ", "  cd  "},   {0, 1, "ab\ncd", "ab    ", "cd    "},
        {0, 0, "ab\rcd", "cd    ", "      "},   {1, 0, "ab\rcd", "ab    ", "cd    "},
        {1, 1, "ab\r\ncd", "ab    ", "      "},
    };
    for (const Case &k : cases) {
        init(VT100);
        vt_set(k.addlf, -1, -1, -1, -1, -1, -1, -1, k.addcr);
        in(k.input);
        EXPECT_EQ(row(0, 6), k.r0) << k.addlf << k.addcr;
        EXPECT_EQ(row(1, 6), k.r1) << k.addlf << k.addcr;
    }
    // both on: CR LF gives two line feeds
    EXPECT_EQ(row(2, 6), "cd    ");
}

TEST_F(Vt, TimeStamps) {
    const std::regex stamp_simple(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] b.*)");
    const std::regex stamp_ext(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] b.*)");
    const std::regex stamp_line(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d *)");

    in(CSI + "H");
    vt_set(-1, -1, -1, -1, -1, -1, -1, TIMESTAMP_LINE_SIMPLE, -1);
    in("a\r\nb");
    EXPECT_EQ(row(0, 3), "a  ");
    EXPECT_TRUE(std::regex_match(row(1, 40), stamp_simple)) << row(1, 40);

    init(VT100);
    in(CSI + "H");
    vt_set(-1, -1, -1, -1, -1, -1, -1, TIMESTAMP_LINE_EXTENDED, -1);
    in("a\r\nb");
    EXPECT_TRUE(std::regex_match(row(1, 40), stamp_ext)) << row(1, 40);

    // off: nothing
    init(VT100);
    in(CSI + "H" + "a\r\nb");
    EXPECT_EQ(row(1, 3), "b  ");

    // once per second, on a line of its own: start at the beginning of a
    // new second so that the whole burst falls inside it
    init(VT100);
    in(CSI + "H");
    time_t s0 = time(nullptr);
    while (time(nullptr) == s0) {
        struct timespec ts = {0, 5000000};
        nanosleep(&ts, nullptr);
    }
    vt_set(-1, -1, -1, -1, -1, -1, -1, TIMESTAMP_LINE_PER_SECOND, -1);
    in("\r\nx\r\ny\r\nz");
    EXPECT_TRUE(std::regex_match(row(1, 40), stamp_line)) << row(1, 40);
    EXPECT_EQ(row(2, 2), "x ");
    EXPECT_EQ(row(3, 2), "y ");
    EXPECT_EQ(row(4, 2), "z ");
}

// ---- Capture ----

TEST_F(Vt, CaptureFile) {
    TempDir dir;
    struct Case {
        const char *convcap;
        int docap;
        std::string expected;
    } cases[] = {
        {"Yes", 1,
         "AXb\a\t\nc\xe9"
         "d\n"},
        {"No ", 1,
         "aXb\a\t\nc\xe8"
         "d\n"},
        {"Yes", 0, ""},
    };
    char saved[128];
    memcpy(saved, P_CONVCAP, sizeof saved);
    vt_inmap[(unsigned char)'a'] = 'A';
    vt_inmap[0xE8] = 0xE9;
    for (const Case &k : cases) {
        init(VT100);
        snprintf(P_CONVCAP, 128, "%s", k.convcap);
        std::string path = dir.file("cap");
        capfp = fopen(path.c_str(), "w");
        ASSERT_NE(capfp, nullptr);
        vt_set(-1, -1, k.docap, -1, -1, -1, -1, -1, -1);
        // CR is not captured; escape sequences are not; BEL and tab are
        in("a" + CSI + "1mX" + ESC +
           "(0b\a\t\r\nc\xe8"
           "d" +
           CSI + "2J\r\n");
        fclose(capfp);
        capfp = nullptr;
        EXPECT_EQ(read_file(path), k.expected) << k.convcap << k.docap;
    }
    memcpy(P_CONVCAP, saved, sizeof saved);
}

TEST_F(Vt, CaptureGetsTimeStampsAndIsCompleteAtEachLineEnd) {
    TempDir dir;
    std::string path = dir.file("cap");
    capfp = fopen(path.c_str(), "w");
    ASSERT_NE(capfp, nullptr);
    in(CSI + "H");
    vt_set(-1, -1, 1, -1, -1, -1, -1, TIMESTAMP_LINE_SIMPLE, -1);
    in("one\r\ntwo\r\n");
    std::string got = read_file(path); // not closed yet
    EXPECT_TRUE(std::regex_match(got, std::regex(R"(one\n\[[-0-9: ]+\] two\n)"))) << got;
}

// ---- Keys ----

TEST_F(Vt, KeysForEveryTerminalAndCursorMode) {
    struct Row {
        int code;
        const char *st, *app, *ansi;
    } rows[] = {
        {KC_F1, "OP", "OP", "OP"},      {KC_F2, "OQ", "OQ", "OQ"},
        {KC_F3, "OR", "OR", "OR"},      {KC_F4, "OS", "OS", "OS"},
        {KC_F5, "[16~", "[16~", "OT"},  {KC_F6, "[17~", "[17~", "OU"},
        {KC_F7, "[18~", "[18~", "OV"},  {KC_F8, "[19~", "[19~", "OW"},
        {KC_F9, "[20~", "[20~", "OX"},  {KC_F10, "[21~", "[21~", "OY"},
        {KC_F11, "[23~", "[23~", "OY"}, {KC_F12, "[24~", "[24~", "OY"},
        {KC_HOME, "[1~", "[1~", "[H"},  {KC_PGUP, "[5~", "[5~", "[V"},
        {KC_UP, "[A", "OA", "[A"},      {KC_LEFT, "[D", "OD", "[D"},
        {KC_RIGHT, "[C", "OC", "[C"},   {KC_DOWN, "[B", "OB", "[B"},
        {KC_END, "[4~", "[4~", "[Y"},   {KC_PGDN, "[6~", "[6~", "[U"},
        {KC_INS, "[2~", "[2~", "[@"},   {KC_DEL, "[3~", "[3~", "\177"},
    };
    struct Mode {
        int type;
        std::string setup; // what the host sends first
        int column;        // 0 st, 1 app, 2 ansi
    } modes[] = {
        {VT100, "", 0},        {VT100, CSI + "?1h", 1}, {VT100, CSI + "?1h" + CSI + "?1l", 0},
        {VT100, ESC + "=", 0}, // the keypad mode changes nothing
        {ANSI, "", 2},         {ANSI, CSI + "?1h", 2},  {MINIX, "", 2},
    };
    for (const Mode &m : modes) {
        init(m.type);
        in(m.setup);
        for (const Row &r : rows) {
            sent.clear();
            key(r.code);
            const char *want = m.column == 0 ? r.st : m.column == 1 ? r.app : r.ansi;
            EXPECT_EQ(sent, ESC + want)
                << "type " << m.type << " mode " << m.column << " key " << r.code;
        }
    }
    // the session's cursor-mode commands reach the encoder without a callback
    init(VT100);
    keyb_calls.clear();
    vt_set(-1, -1, -1, -1, -1, 2, -1, -1, -1);
    sent.clear();
    key(KC_UP);
    EXPECT_EQ(sent, "\033OA");
    EXPECT_TRUE(keyb_calls.empty());
}

TEST_F(Vt, KeysWithoutAnEncodingSendNothing) {
    for (int c : {256, 279, 300, KC_META + 'x', 100000, -1})
        key(c);
    EXPECT_EQ(sent, "");
}

TEST_F(Vt, BytesBackspaceReturnAndOutputMap) {
    struct Case {
        int bs;
        std::string host; // sent by the host before the key
        int key;
        std::string want;
    } cases[] = {
        {8, "", 'a', "a"},
        {8, "", 8, "\b"},
        {127, "", 8, "\177"},
        {127, "", 127, "\177"},
        {8, "", 13, "\r"},
        {8, CSI + "20h", 13, "\r\n"},
        {8, CSI + "20h" + CSI + "20l", 13, "\r"},
        {8, CSI + "20h", 10, "\n"},
        {8, "", 0, std::string(1, '\0')},
        {8, "", 0xE9, "\xe9"},
    };
    for (const Case &k : cases) {
        init(VT100);
        vt_set(-1, -1, -1, k.bs, -1, -1, -1, -1, -1);
        in(k.host);
        sent.clear();
        key(k.key);
        EXPECT_EQ(sent, k.want) << "key " << k.key;
    }
    // the output map applies to the byte actually sent, after the
    // backspace code, and the added line feed is not mapped
    init(VT100);
    vt_outmap[127] = '?';
    vt_outmap[(unsigned char)'a'] = 'b';
    vt_outmap[13] = '!';
    vt_outmap[10] = '*';
    vt_set(-1, -1, -1, 127, -1, -1, -1, -1, -1);
    in(CSI + "20h");
    sent.clear();
    key(8);
    key('a');
    key(13);
    EXPECT_EQ(sent, "?b!\n");
}

TEST_F(Vt, NewlineDelayPausesAfterReturnOnly) {
    vt_nl_delay = 60;
    auto t0 = std::chrono::steady_clock::now();
    key(13);
    auto t1 = std::chrono::steady_clock::now();
    key('a');
    vt_nl_delay = 0;
    EXPECT_GE(t1 - t0, std::chrono::milliseconds(60));
    EXPECT_EQ(sent, "\ra");
}

TEST_F(Vt, LocalEcho) {
    vt_set(-1, -1, -1, -1, 1, -1, -1, -1, -1);
    key('h');
    key('i');
    key(13);
    key('x');
    EXPECT_EQ(sent, "hi\rx");
    EXPECT_EQ(row(0, 3), "hi ");
    EXPECT_EQ(row(1, 3), "x  ") << "a Return shows a new line without a host echo";

    // with add-line-feed on the echo feeds only one line
    vt_set(1, -1, -1, -1, -1, -1, -1, -1, -1);
    key(13);
    key('y');
    EXPECT_EQ(row(2, 3), "y  ");

    // answers are echoed too
    in(CSI + "5;1H\x05");
    EXPECT_EQ(row(4, 10), "Pelorin2.7");
    EXPECT_EQ(sent, "hi\rx\ryPelorin2.7");

    // echo comes from the session's setting at initialisation
    local_echo = 0;
    init(VT100);
    key('z');
    EXPECT_EQ(cell(0, 0).value, (uint32_t)' ') << "nothing echoed";
    local_echo = 1;
    {
        ScreenOut out;
        vt_init(VT100, WHITE, BLACK, 1, 0, 0);
    }
    local_echo = 0;
    in(CSI + "H");
    key('z');
    EXPECT_EQ(cell(0, 0).value, (uint32_t)'z');
}

// An echoed answer is interpreted like received text; when it is itself a
// request (the terminal-parameters report ends in 'x', an answerback may hold
// anything) the emulator must not answer its own echo.
TEST_F(Vt, EchoedAnswersRaiseNoFurtherAnswers) {
    char saved[128];
    memcpy(saved, P_ANSWERBACK, sizeof saved);
    vt_set(-1, -1, -1, -1, 1, -1, -1, -1, -1);
    struct Case {
        std::string answerback, input, want;
    } cases[] = {
        {"Pelorin2.7", CSI + "x", "\033[2;1;1;120;120;1;0x"},
        {"Pelorin2.7", CSI + "1x", "\033[3;1;1;120;120;1;0x"},
        {"ab\x05"
         "cd",
         "\x05",
         "ab\x05"
         "cd"},
        {"\033[c\033[6n", "\x05", "\033[c\033[6n"},
    };
    for (const Case &k : cases) {
        snprintf(P_ANSWERBACK, 128, "%s", k.answerback.c_str());
        sent.clear();
        in(k.input);
        EXPECT_EQ(sent, k.want);
    }
    memcpy(P_ANSWERBACK, saved, sizeof saved);
    // the echo itself still shows, and sending works normally afterwards
    in(CSI + "H" + CSI + "2J\x05");
    sent.clear();
    key('k');
    EXPECT_EQ(sent, "k");
}

TEST_F(Vt, SetLeavesNegativeOptionsAlone) {
    vt_set(1, 0, 1, 127, 1, 2, 1, 2, 1);
    vt_set(-1, -1, -1, -1, -1, -1, -1, -1, -1);
    EXPECT_EQ(vt_addlf, 1);
    EXPECT_EQ(w->wrap, 0);
    EXPECT_EQ(vt_wrap, 0);
    EXPECT_EQ(vt_docap, 1);
    EXPECT_EQ(vt_bs, 127);
    EXPECT_EQ(vt_echo, 1);
    EXPECT_EQ(vt_cursor, 2);
    EXPECT_EQ(vt_asis, 1);
    EXPECT_EQ(vt_line_timestamp, 2);
    EXPECT_EQ(vt_addcr, 1);
    vt_set(0, 1, 0, 8, 0, 1, 0, 0, 0);
    EXPECT_EQ(vt_line_timestamp, 0);
    EXPECT_EQ(w->wrap, 1);
}

// The result of sending reaches the caller: a line that refuses the bytes
// is reported, not taken as sent.
int refusing_line(const char *, int) { return -1; }

TEST_F(Vt, SendResultIsPassedBack) {
    EXPECT_EQ(v_termout("ok", 0), 0);
    EXPECT_EQ(sent, "ok");
    vt_install(refusing_line, keyb, w);
    EXPECT_EQ(v_termout("lost", 0), -1);
    vt_install(host, keyb, w);
}

TEST_F(Vt, NoWindowNoCallbacks) {
    vt_install(nullptr, nullptr, nullptr);
    EXPECT_EQ(v_termout("x", 0), -1);
    vt_out('a');
    vt_out(27);
    vt_send(KC_UP);
    vt_install(host, keyb, w);
    EXPECT_EQ(sent, "");
}

} // namespace
