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
#include <clocale>
#include <cstring>
#include <regex>
#include <string>
#include <utility>
#include <vector>

// Colours of a cell as the host gave them: D is the terminal's default.
constexpr cell_colour D = COLOUR_DEFAULT;
constexpr cell_color C(cell_colour fg, cell_colour bg) {
    return pack_color(fg, bg);
}
// A palette colour given in the 256-colour form.
constexpr cell_colour P(int n) {
    return COLOUR_256 | (cell_colour)n;
}

using namespace vt_harness;

namespace {

std::string sent;                               // bytes that reached the host
std::vector<std::pair<int, int>> keyb_calls;    // (keypad, cursor) told to the session
std::string captured_received, captured_mapped; // what the capture sink was given
std::string answerback = "Pelorin2.7";
int session_echo = 0;
unsigned char inmap[256], outmap[256];

int host(const char *s, int len) {
    sent.append(s, len ? (size_t)len : strlen(s));
    return 0;
}
void keyb(int keypad, int cursor) {
    keyb_calls.emplace_back(keypad, cursor);
}
void capture(int received, int mapped) {
    captured_received += (char)received;
    captured_mapped += (char)mapped;
}
const char *answerback_text() {
    return answerback.c_str();
}
int echo_setting() {
    return session_echo;
}

TempDir *screen_dir = nullptr;

// The emulator's screen: 200 x 30 in a UTF-8 locale, its output kept in a
// file so that tests can read what reached the user's terminal.
class ScreenEnv : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
        screen_dir = new TempDir;
        ASSERT_EQ(start_screen(200, 30, screen_dir->file("screen").c_str()), 0);
    }
};
[[maybe_unused]] auto *const env = ::testing::AddGlobalTestEnvironment(new ScreenEnv);

class Vt : public ::testing::Test {
  protected:
    WIN *w = nullptr;

    void SetUp() override {
        ASSERT_NE(the_screen.gmap, nullptr);
        for (int i = 0; i < 256; i++)
            inmap[i] = outmap[i] = (unsigned char)i;
        answerback = "Pelorin2.7";
        session_echo = 0;
        w = open_terminal_window(100);
        ASSERT_NE(w, nullptr);
        vt_install(host, keyb, w);
        vt_install_hooks(vt_hooks{capture, answerback_text, echo_setting, inmap, outmap});
        vt_set_host_text(1, 0);
        init(VT100);
        sent.clear();
        keyb_calls.clear();
        captured_received.clear();
        captured_mapped.clear();
        screen_written();
    }
    void TearDown() override {
        close_window(w);
        vt_install(nullptr, nullptr, nullptr);
        vt_install_hooks(vt_hooks{});
    }

    void init(int type, int wrap = 1) {
        ScreenOut out;
        w->attr = 0;
        pl_winclr(w);
        vt_init(type, WHITE, BLACK, wrap, 0, 0);
        vt_set_capture(0);
        vt_set_bs(8);
        vt_set_echo(0);
        vt_set_asis(0);
        vt_set_timestamp(TIMESTAMP_LINE_OFF);
    }
    // A host that does not speak UTF-8: one byte per character, 8-bit
    // controls.
    void eight_bit() { vt_set_host_text(0, 1); }
    void in(const std::string &s) { feed(s.data(), s.size()); }
    void key(int c) {
        ScreenOut out;
        vt_send(c);
    }

    const ELM &cell(int x, int y) const { return *scr_cell(w->x1 + x, w->y1 + y); }
    // Row y of the window as text; cells beyond Latin-1 show as '?'.
    std::string row(int y, int n = 20) const {
        std::string s;
        for (int x = 0; x < n && x < w->xs; x++) {
            uint32_t v = cell(x, y).value;
            s += v < 256 ? (char)v : '?';
        }
        return s;
    }
    // The code points of n cells of row y.
    std::vector<uint32_t> cps(int y, int n) const {
        std::vector<uint32_t> v;
        for (int x = 0; x < n; x++)
            v.push_back(cell(x, y).value);
        return v;
    }
    std::pair<int, int> pos() const { return {w->curx, w->cury}; }
    int hist_used() const { return w->histline; }
    std::string hist_line(int i, int n = 10) const {
        std::vector<ELM> cells((size_t)w->xs);
        pl_whistline(w, i, cells.data());
        std::string s;
        for (int x = 0; x < n; x++)
            s += (char)cells[x].value;
        return s;
    }
};

const std::string ESC = "\033";
const std::string CSI = "\033[";

// ---- Text from the host ----

// Bytes of a UTF-8 host and the cells they make: decoding comes before the
// parser, so no byte of a character is ever taken for a control.
TEST_F(Vt, Utf8TextBecomesOneCellPerCharacter) {
    const uint32_t R = 0xFFFD;
    struct Case {
        const char *what;
        std::string input;
        std::vector<uint32_t> cells;
    } cases[] = {
        {"accent", "\xc3\xa9!", {0xE9, '!'}},
        {"Latin with 0x9B inside",
         "Ob\xc4\x9b"
         "d",
         {'O', 'b', 0x11B, 'd'}},
        {"8-bit CSI byte inside characters", "\xc5\x9b\xc8\x9b", {0x15B, 0x21B}},
        {"4-byte", "\xf0\x9f\x98\x80", {0x1F600, ' '}},
        {"lone lead byte",
         "\xc3"
         "a",
         {R, 'a'}},
        {"stray continuation",
         "\x9b"
         "5A",
         {R, '5', 'A'}},
        {"overlong",
         "\xc0\xaf"
         "x",
         {R, R, 'x'}},
        {"surrogate",
         "\xed\xa0\x80"
         "x",
         {R, R, R, 'x'}},
        {"beyond U+10FFFF",
         "\xf4\x90\x80\x80"
         "x",
         {R, R, R, R, 'x'}},
        {"cut short by ESC",
         "\xe4\xba"
         "\033[1mx",
         {R, 'x'}},
        {"C1 code points are dropped",
         "a\xc2\x9b"
         "5Ab\xc2\x85"
         "c",
         {'a', '5', 'A', 'b', 'c'}},
    };
    for (const Case &k : cases) {
        init(VT100);
        in(CSI + "H" + std::string(10, ' ') + CSI + "H");
        in(k.input);
        EXPECT_EQ(cps(0, (int)k.cells.size()), k.cells) << k.what;
    }
}

TEST_F(Vt, WideCharactersTakeTwoCells) {
    in("\xe4\xba\x9b\xe4\xba\x9bZ"); // 些些Z
    EXPECT_EQ(cell(0, 0).value, 0x4E9Bu);
    EXPECT_EQ(cell(0, 0).flags, CELL_WIDE);
    EXPECT_EQ(cell(1, 0).flags, CELL_CONT);
    EXPECT_EQ(cell(2, 0).flags, CELL_WIDE);
    EXPECT_EQ(cell(4, 0).value, (uint32_t)'Z');
    EXPECT_EQ(pos(), std::make_pair(5, 0));
    in(CSI + "6n");
    EXPECT_EQ(sent, "\033[1;6R");

    // Overwriting either half blanks the other.
    in(CSI + "1;2Hx" + CSI + "1;3Hy");
    EXPECT_EQ(row(0, 5), " xy Z");
    for (int x = 0; x < 5; x++)
        EXPECT_EQ(cell(x, 0).flags, 0) << x;

    // At the last column a wide character wraps first; without wrapping it
    // is not shown.
    in(CSI + "2;200H\xe4\xba\x9b");
    EXPECT_EQ(cell(199, 1).value, (uint32_t)' ');
    EXPECT_EQ(cell(0, 2).value, 0x4E9Bu);
    EXPECT_EQ(pos(), std::make_pair(2, 2));
    // In the last two columns it fits, and the next character wraps.
    in(CSI + "6;199H\xe4\xba\x9bnext");
    EXPECT_EQ(cell(198, 5).value, 0x4E9Bu);
    EXPECT_EQ(row(6, 4), "next");
    EXPECT_EQ(pos(), std::make_pair(4, 6));
    in(CSI + "?7l" + CSI + "4;200H\xe4\xba\x9b");
    EXPECT_EQ(cell(199, 3).value, (uint32_t)' ');
    EXPECT_EQ(cell(0, 4).value, (uint32_t)' ');
    EXPECT_EQ(pos(), std::make_pair(199, 3));
}

TEST_F(Vt, CombiningMarksJoinThePreviousCell) {
    in("e\xcc\x81x\xe4\xba\x9b\xcc\x88y"); // e + acute, x, 些 + diaeresis, y
    EXPECT_EQ(scr_base(cell(0, 0).value), (uint32_t)'e');
    EXPECT_NE(cell(0, 0).value, (uint32_t)'e') << "the mark is kept with it";
    EXPECT_EQ(cell(1, 0).value, (uint32_t)'x');
    EXPECT_EQ(scr_base(cell(2, 0).value), 0x4E9Bu);
    EXPECT_EQ(cell(2, 0).flags, CELL_WIDE);
    EXPECT_EQ(cell(4, 0).value, (uint32_t)'y');
    EXPECT_EQ(pos(), std::make_pair(5, 0));
    // The same character with the same mark is the same cell value.
    in(CSI + "2;1He\xcc\x81");
    EXPECT_EQ(cell(0, 1).value, cell(0, 0).value);
    // A mark with nothing before it on the line is dropped.
    in(CSI + "3;1H\xcc\x81z");
    EXPECT_EQ(cell(0, 2).value, (uint32_t)'z');
}

// A host that does not speak UTF-8 sends one byte per character; the 8-bit
// controls are controls for it.
TEST_F(Vt, EightBitHost) {
    struct Case {
        const char *what;
        int type, asis;
        std::string input;
        std::vector<uint32_t> cells;
        int x, y;
    } cases[] = {
        {"ISO 8859-1", VT100, 0, "\xe9\xff\xa0", {0xE9, 0xFF, 0xA0}, 3, 0},
        {"CSI",
         VT100,
         0,
         "ab\x9b"
         "5GXY",
         {'a', 'b', ' ', ' ', 'X', 'Y'},
         6,
         0},
        {"IND and NEL",
         VT100,
         0,
         "a\x84"
         "b\x85"
         "c",
         {'a'},
         1,
         2},
        {"OSC to ST",
         VT100,
         0,
         "\x9d"
         "0;T2\x9cZ",
         {'Z', ' '},
         1,
         0},
        {"OSC 52 to BEL",
         VT100,
         0,
         "\x9d"
         "52;c;QUJD\x07Z",
         {'Z', ' '},
         1,
         0},
        {"APC and PM",
         VT100,
         0,
         "\x9f"
         "x\x9c\x9e"
         "y\x9cZ",
         {'Z', ' '},
         1,
         0},
        {"other C1 do nothing", VT100, 0, "a\x80\x81\x8e\x99z", {'a', 'z', ' '}, 2, 0},
        {"own set for ANSI", ANSI, 0, "\xe9", {0xE9}, 1, 0},
    };
    for (const Case &k : cases) {
        init(k.type);
        eight_bit();
        vt_set_asis(k.asis);
        in(CSI + "H" + std::string(10, ' ') + CSI + "3;1H" + std::string(10, ' ') + CSI + "H");
        in(k.input);
        EXPECT_EQ(cps(0, (int)k.cells.size()), k.cells) << k.what;
        EXPECT_EQ(pos(), std::make_pair(k.x, k.y)) << k.what;
    }
    EXPECT_EQ(w->cursor, CURSOR_NORMAL);
    init(VT100);
    eight_bit();
    in("\x90"
       "cursor.off\x9c");
    EXPECT_EQ(w->cursor, CURSOR_HIDDEN);
}

// The VT102 graphics set draws lines: every one of its 31 characters is a
// glyph of its own, none is a control (the bell least of all).
TEST_F(Vt, GraphicsSetDrawsLines) {
    const uint32_t glyphs[31] = {0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1,
                                 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA,
                                 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534, 0x252C,
                                 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7};
    std::string letters;
    for (int c = '`'; c <= '~'; c++)
        letters += (char)c;
    in(ESC + "(0" + letters + "_A" + ESC + "(B" + "q");
    for (int i = 0; i < 31; i++) {
        EXPECT_EQ(cell(i, 0).value, glyphs[i]) << (char)('`' + i);
        EXPECT_EQ(cell(i, 0).flags, CELL_LINEDRAW) << (char)('`' + i);
    }
    EXPECT_EQ(cell(31, 0).value, (uint32_t)' ') << "'_' is a blank";
    EXPECT_EQ(cell(31, 0).flags, 0);
    EXPECT_EQ(cell(32, 0).value, (uint32_t)'A') << "capitals are not graphics";
    EXPECT_EQ(cell(33, 0).value, (uint32_t)'q') << "back to the normal set";
    EXPECT_EQ(cell(33, 0).flags, 0);
    EXPECT_EQ(screen_written().find('\a'), std::string::npos) << "no bell rang";
}

TEST_F(Vt, CharacterSetsAndShifts) {
    const uint32_t HOR = 0x2500, VER = 0x2502, UL = 0x250C, UR = 0x2510;
    struct Case {
        int type;
        std::string input;
        std::vector<uint32_t> cells;
    } cases[] = {
        // box drawing through G0
        {VT100, ESC + "(0lqqk", {UL, HOR, HOR, UR}},
        // G1 designated graphics, selected by SO and left again by SI
        {VT100, ESC + ")0q\x0eq\x0fq", {'q', HOR, 'q'}},
        // G1 is graphics from the start
        {VT100, "\x0eqx\x0f", {HOR, VER}},
        // 'A' designates the normal set again
        {VT100, ESC + "(0" + ESC + "(Aq", {'q'}},
        // an unknown designator changes nothing
        {VT100, ESC + "(0" + ESC + "(Zq", {HOR}},
        // G2 and G3 designations are consumed and change nothing
        {VT100, ESC + "*0" + ESC + "+0q", {'q'}},
        // other controls take no cell of their own
        {VT100,
         "a\x01\x02\x03\x04\x06\x10\x11\x13\x16\x19\x1c\x1f\x7f"
         "b",
         {'a', 'b', ' '}},
        // the other terminals have no graphics set
        {ANSI, ESC + "(0q\x01", {'q', ' '}},
        {MINIX, "\x0eq", {'q'}},
    };
    for (const Case &k : cases) {
        init(k.type);
        in(CSI + "H" + std::string(20, ' ') + CSI + "H");
        in(k.input);
        for (size_t i = 0; i < k.cells.size(); i++)
            EXPECT_EQ(cell(i, 0).value, k.cells[i]) << "case " << k.input << " cell " << i;
    }
}

TEST_F(Vt, InputMapAppliesBeforeDecoding) {
    inmap[(unsigned char)'a'] = 'q';
    inmap[0xE9] = 'e';
    inmap[(unsigned char)'b'] = 7; // mapped onto a control: not shown, no bell
    in("a\xe9" + ESC + "(0a" + "b" + ESC + "(B" + "\xc3\xa9");
    EXPECT_EQ(cps(0, 5), (std::vector<uint32_t>{'q', 'e', 0x2500, 0xE9, ' '}));
    EXPECT_EQ(screen_written().find('\a'), std::string::npos);
}

TEST_F(Vt, ControlsInAnyState) {
    // A carriage return inside a sequence acts and the sequence goes on.
    in("abc" + CSI + "1\r0H");
    EXPECT_EQ(pos(), std::make_pair(0, 9));
    EXPECT_EQ(row(0, 3), "abc");
    // CAN and SUB abandon a sequence: what follows is text.
    in(CSI + "H" + CSI + "3\x18X" + ESC + "(\x1aY");
    EXPECT_EQ(row(0, 3), "XYc");
    // Backspace from after the last column lands left of the last column.
    in(CSI + "4;199Hxy\bZ");
    EXPECT_EQ(row(3, 1), " ");
    EXPECT_EQ(cell(198, 3).value, (uint32_t)'Z');
    EXPECT_EQ(cell(199, 3).value, (uint32_t)'y');
    // Backspace moves left without erasing; VT and FF feed lines.
    in(CSI + "3;5H"
             "\b\b\x0b\x0c");
    EXPECT_EQ(pos(), std::make_pair(2, 4));
    in(CSI + "30;1Hbottom\x0c");
    EXPECT_EQ(pos(), std::make_pair(6, 29));
    EXPECT_EQ(row(28, 6), "bottom") << "a form feed at the bottom scrolls";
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
        {CSI + "10;10H" + CSI + "65537B", 9, 29}, // counts saturate
        {CSI + "10;10H" + CSI + "4294967297A", 9, 0},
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
        // an unknown final or intermediate drops the whole sequence
        {CSI + "10;10H" + CSI + "5z", 9, 9},
        {CSI + "10;10H" + CSI + "5 A", 9, 9},
        {CSI + "10;10H" + CSI + "5!A", 9, 9},
        {CSI + "10;10H" + CSI + ">5A", 9, 9},
    };
    for (const Case &k : cases) {
        init(VT100);
        in(k.input);
        EXPECT_EQ(pos(), std::make_pair(k.x, k.y)) << k.input.substr(1);
    }
}

TEST_F(Vt, ParametersSurviveOnlyUntilTheSequenceEnds) {
    // more parameters than are kept: the rest are ignored, no overflow
    std::string many;
    for (int i = 0; i < 100; i++)
        many += "1;";
    in(CSI + many + "m" + CSI + "3;4H");
    EXPECT_EQ(pos(), std::make_pair(3, 2));
    EXPECT_EQ(w->attr, ATTR_BOLD);
    // digits of an abandoned sequence do not leak into the next one
    in(CSI + "10;10H" + CSI + "5\x18" + CSI + "A");
    EXPECT_EQ(pos(), std::make_pair(9, 8));
    in(CSI + "1;2" + CSI + "3H");
    EXPECT_EQ(pos(), std::make_pair(0, 2));
    eight_bit();
    in(CSI + "7" + ESC + "(0" +
       "\x9b"
       "B");
    EXPECT_EQ(pos(), std::make_pair(0, 3));
}

// A parameter left out takes the default of its control.
TEST_F(Vt, MissingParametersTakeTheirDefaults) {
    struct Case {
        std::string input;
        int attr;
        cell_color color;
    } cases[] = {
        {CSI + "38:2::255:0:0m", 0, C(colour_rgb(255, 0, 0), D)},    // colour space left out
        {CSI + "38:2:0:0:255:0m", 0, C(colour_rgb(0, 255, 0), D)},   // colour space 0 given
        {CSI + "38:2:255:0:255m", 0, C(colour_rgb(255, 0, 255), D)}, // no colour space at all
        {CSI + "1;m", 0, C(D, D)},                                   // a missing one is 0 here
        {CSI + "1m" + CSI + ";4m", ATTR_UNDERLINE, C(D, D)},
    };
    for (const Case &k : cases) {
        init(VT100);
        in(k.input + "Q");
        EXPECT_EQ(cell(0, 0).attr, k.attr) << k.input.substr(1);
        EXPECT_EQ(cell(0, 0).color, k.color) << k.input.substr(1);
    }
    // the top margin missing is 1, the bottom missing the last row
    init(VT100);
    in(CSI + ";5r" + CSI + "20;1H" + CSI + "30A");
    EXPECT_EQ(pos(), std::make_pair(0, 0));
    in(CSI + "3r" + CSI + "40B");
    EXPECT_EQ(pos(), std::make_pair(0, 29));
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

// ---- The grammar of escape and control sequences ----

// Whatever the grammar allows is consumed whole, known or not: nothing of a
// sequence shows as text, and the text after it is drawn where the cursor
// was.
TEST_F(Vt, SequencesAreConsumedWhole) {
    const std::string BEL = "\a", ST = ESC + "\\";
    const std::string cases[] = {
        CSI + ">c",                               // secondary device attributes
        CSI + ">4;1m",                            // key modifier options
        CSI + "2 q",                              // cursor style
        CSI + "?1049h" + CSI + "?2004h",          // later private modes
        CSI + "=5c",                              // tertiary attributes
        CSI + "<0;1;2M",                          // a mouse report
        CSI + "1;2;3$p",                          // an intermediate before the final
        CSI + "!p",                               // soft reset
        CSI + "12;1\"p",                          // conformance level
        CSI + "1;2?5h",                           // a marker out of place
        CSI + "1;2 !h",                           // two intermediates
        CSI + "8;24;80t",                         // window operations
        CSI + "38:2::10:20:30m",                  // sub-parameters
        ESC + "]0;a title" + BEL,                 // a title, ended by BEL
        ESC + "]2;a title" + ST,                  // ... and by ST
        ESC + "]52;c;aGVsbG8=" + BEL,             // a clipboard write
        ESC + "]" + std::string(5000, 'x') + BEL, // longer than any buffer
        ESC + "_an application string" + ST,
        ESC + "^a privacy message" + ST,
        ESC + "Xa start of string" + ST,
        ESC + "Pq#0;2;0;0;0~-" + ST,                       // sixel data
        ESC + "P$q\"p" + ST,                               // a status request
        ESC + "*B" + ESC + "+B" + ESC + "-A" + ESC + "/A", // G1 to G3 designations
        ESC + "(%5" + ESC + ")\"?",                        // sets with intermediates
        ESC + "%G" + ESC + " F" + ESC + "#3" + ESC + "#6", // coding, controls, line size
        ESC + "N" + ESC + "O" + ESC + "n",                 // single and locking shifts
        ESC + "]0;cut" + "\x18",                           // CAN ends any string
        ESC + "_cut" + "\x1a",                             // and so does SUB
    };
    for (const std::string &seq : cases) {
        init(VT100);
        in(CSI + "3;5H" + seq + "Z");
        EXPECT_EQ(row(2, 8), "    Z   ") << seq.substr(1, 40);
        EXPECT_EQ(pos(), std::make_pair(5, 2)) << seq.substr(1, 40);
        EXPECT_EQ(w->attr, 0) << seq.substr(1, 40);
        EXPECT_EQ(sent, "") << seq.substr(1, 40);
    }
    // An ESC inside a string that is not its terminator starts a sequence
    // of its own; the string is dropped.
    init(VT100);
    in(ESC + "]0;title" + CSI + "1mZ");
    EXPECT_EQ(row(0, 2), "Z ");
    EXPECT_EQ(cell(0, 0).attr, ATTR_BOLD);
}

// The controls that ncurses and vttest use beyond the VT102's own.
TEST_F(VtRows, CursorAndEditingControls) {
    struct Case {
        std::string input; // after the cursor is put on column 10 of row 6
        int x, y;
        std::string r5, r6; // rows 5 and 6, 12 cells
    } cases[] = {
        {CSI + "3G", 2, 5, "row05       ", "row06       "}, // CHA
        {CSI + "G", 0, 5, "row05       ", "row06       "},
        {CSI + "999G", 199, 5, "row05       ", "row06       "},
        {CSI + "4`", 3, 5, "row05       ", "row06       "}, // HPA
        {CSI + "2d", 9, 1, "row05       ", "row06       "}, // VPA
        {CSI + "99d", 9, 29, "row05       ", "row06       "},
        {CSI + "2E", 0, 7, "row05       ", "row06       "}, // CNL
        {CSI + "E", 0, 6, "row05       ", "row06       "},
        {CSI + "3F", 0, 2, "row05       ", "row06       "}, // CPL
        {CSI + "Z", 8, 5, "row05       ", "row06       "},  // CBT
        {CSI + "2Z", 0, 5, "row05       ", "row06       "},
        {CSI + "I", 16, 5, "row05       ", "row06       "}, // CHT
        {CSI + "3I", 32, 5, "row05       ", "row06       "},
        {CSI + "2a", 11, 5, "row05       ", "row06       "}, // HPR
        {CSI + "2e", 9, 7, "row05       ", "row06       "},  // VPR
        {CSI + "S", 9, 5, "row06       ", "row07       "},   // SU
        {CSI + "2S", 9, 5, "row07       ", "row08       "},
        {CSI + "T", 9, 5, "row04       ", "row05       "},            // SD
        {CSI + "2X", 9, 5, "row05       ", "row06       "},           // ECH
        {"ab" + CSI + "3b", 14, 5, "row05    abbbb", "row06       "}, // REP
        {CSI + "2 q", 9, 5, "row05       ", "row06       "},          // DECSCUSR: nothing
    };
    for (const Case &k : cases) {
        init(VT100);
        fill_rows();
        in(CSI + "6;10H" + k.input);
        EXPECT_EQ(pos(), std::make_pair(k.x, k.y)) << k.input.substr(1);
        EXPECT_EQ(row(5, (int)k.r5.size()), k.r5) << k.input.substr(1);
        EXPECT_EQ(row(6, 12), k.r6) << k.input.substr(1);
    }
    // Scrolling a region moves only its rows, the cursor stays.
    init(VT100);
    fill_rows();
    in(CSI + "3;6r" + CSI + "4;7H" + CSI + "2S");
    EXPECT_EQ(tag(1), "row01");
    EXPECT_EQ(tag(2), "row04");
    EXPECT_EQ(tag(3), "row05");
    EXPECT_EQ(tag(4), "     ");
    EXPECT_EQ(tag(6), "row06");
    EXPECT_EQ(pos(), std::make_pair(6, 3));
    in(CSI + "99T");
    EXPECT_EQ(tag(2), "     ");
    EXPECT_EQ(tag(5), "     ");
    EXPECT_EQ(tag(6), "row06");
    // Repeat without a character just before it does nothing, and is
    // bounded.
    init(VT100);
    in(CSI + "5b" + "x" + CSI + "C" + CSI + "3b" + "\r" + CSI + "B" + CSI + "2b");
    EXPECT_EQ(row(0, 4), "x   ");
    EXPECT_EQ(row(1, 2), "  ");
    in(CSI + "H" + "x" + CSI + "65535b");
    EXPECT_EQ(row(0, 2), "xx");
    EXPECT_EQ(cell(0, 29).value, (uint32_t)'x');
    // Column mode clears, homes and resets the margins.
    init(VT100);
    fill_rows();
    in(CSI + "5;10r" + CSI + "7;7H" + CSI + "?3h" + CSI + "30;1H\n");
    EXPECT_EQ(tag(0), "     ");
    EXPECT_EQ(pos(), std::make_pair(0, 29));
    EXPECT_EQ(w->sy1, w->y1);
    EXPECT_EQ(w->sy2, w->y2);
}

// ---- What reaches the user's terminal ----

// The bytes the screen layer wrote hold nothing of the host's own: no
// control of either set but the few the screen layer itself uses, no
// operating-system command or string, only its own escape sequences.
void expect_clean_output(const std::string &out, const std::string &what) {
    size_t i = 0;
    while (i < out.size()) {
        unsigned char c = (unsigned char)out[i];
        if (c == 0x1b) {
            ASSERT_LT(i + 1, out.size()) << what;
            unsigned char n = (unsigned char)out[i + 1];
            if (n == '[') {
                size_t j = i + 2;
                while (j < out.size() &&
                       ((out[j] >= '0' && out[j] <= '9') || out[j] == ';' || out[j] == '?'))
                    j++;
                ASSERT_LT(j, out.size()) << what;
                ASSERT_TRUE(out[j] >= 0x40 && out[j] <= 0x7e) << what << " at " << i;
                i = j + 1;
            } else {
                ASSERT_NE(std::string("()=>78M").find((char)n), std::string::npos)
                    << what << ": ESC " << (char)n << " at " << i;
                i += (n == '(' || n == ')') ? 3 : 2;
            }
            continue;
        }
        if (c < 0x20) {
            ASSERT_NE(std::string("\a\b\r\n").find((char)c), std::string::npos)
                << what << ": control " << (int)c << " at " << i;
        }
        ASSERT_NE(c, 0x7f) << what;
        if (c >= 0x80) {
            // UTF-8, and no C1 code point.
            wchar_t wc;
            mbstate_t ps{};
            size_t r = mbrtowc(&wc, out.data() + i, out.size() - i, &ps);
            ASSERT_TRUE(r != (size_t)-1 && r != (size_t)-2) << what << " at " << i;
            ASSERT_FALSE(wc >= 0x80 && wc < 0xa0) << what << " at " << i;
            i += r;
            continue;
        }
        i++;
    }
}

TEST_F(Vt, NothingFromTheHostReachesTheTerminalRaw) {
    struct Case {
        const char *what;
        int utf8;
        std::string input, payload, shown;
    } cases[] = {
        {"C1 OSC title", 0,
         "x\x9d"
         "0;EVIL\x9cy",
         "EVIL", "xy"},
        {"C1 OSC clipboard", 0,
         "x\x9d"
         "52;c;RVZJTA==\x07y",
         "RVZJTA", "xy"},
        {"C1 in UTF-8 is dropped", 1,
         "x\xc2\x9d"
         "0;T\xc2\x9cy",
         "\xc2\x9d", "x0;Ty"},
        {"raw C1 bytes in UTF-8", 1, "x\x9d\x9b\x90\x9f\x85y", "\x9d", "x?????y"},
        {"OSC", 1, "x" + ESC + "]0;EVIL\ay", "EVIL", "xy"},
        {"DCS", 1, "x" + ESC + "P+q544e" + ESC + "\\y", "544e", "xy"},
        {"APC", 1, "x" + ESC + "_EVIL" + ESC + "\\y", "EVIL", "xy"},
        {"C0 controls", 1, "x\x01\x02\x03\x04\x06\x0e\x0f\x10\x11\x13\x16\x19\x1c\x1d\x1e\x1fy", "",
         "xy"},
        {"DEL", 1, "x\x7fy", "\x7f", "xy"},
        {"invalid UTF-8", 1, "x\xff\xfe\xc3y", "\xff", "x???y"},
        {"mapped onto a control", 1, "xay", "", "xy"},
    };
    for (const Case &k : cases) {
        init(VT100);
        vt_set_host_text(k.utf8, !k.utf8);
        inmap[(unsigned char)'a'] = 0x1b;
        in(CSI + "2;1H" + k.input);
        inmap[(unsigned char)'a'] = 'a';
        std::string out = screen_written();
        expect_clean_output(out, k.what);
        if (!k.payload.empty()) {
            EXPECT_EQ(out.find(k.payload), std::string::npos) << k.what;
        }
        EXPECT_EQ(row(1, (int)k.shown.size() + 1), k.shown + " ") << k.what;
        // Every cell holds a printable character.
        for (int x = 0; x < 20; x++) {
            uint32_t v = cell(x, 1).value;
            EXPECT_TRUE(v >= 0x20 && v != 0x7f && !(v >= 0x80 && v < 0xa0)) << k.what << x;
        }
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
    for (const std::string &clear : {CSI + "2J", CSI + "?3h", CSI + "?3l"}) {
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
        int attr;
        cell_color color;
    } cases[] = {
        {VT100, 0, C(1, 4)},
        {MINIX, 0, C(1, 4)},
        {ANSI, 0, C(D, D)},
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
            EXPECT_EQ(w->color, C(1, 4));
        }
    }
    // erasing within a line uses the pen's colours for every type
    init(ANSI);
    in("xxxx" + CSI + "44m" + CSI + "1;2H" + CSI + "K");
    EXPECT_EQ(cell(2, 0).color, C(D, 4));
}

// Positions that are erased, inserted or scrolled in are blanks in the
// current colours without attributes, as on DEC's terminals; the text
// written afterwards has the attributes again.
TEST_F(VtRows, BlanksTakeTheColoursButNoAttributes) {
    const std::string cases[] = {
        CSI + "K",
        CSI + "1K",
        CSI + "2K",
        CSI + "J",
        CSI + "1J",
        CSI + "2J",
        CSI + "3X",
        CSI + "3@",
        CSI + "3P",
        CSI + "L",
        CSI + "M",
        CSI + "S",
        CSI + "T",
        CSI + "30;5H\n",
        CSI + "30;5H" + ESC + "D",
        CSI + "H" + ESC + "M",
        CSI + "30;5H" + ESC + "E",
        CSI + "30;5H\x0b",
        CSI + "?3h",
    };
    for (const std::string &k : cases) {
        init(VT100);
        fill_rows();
        in(CSI + "1;4;5;7;31;44m" + CSI + "10;5H" + k);
        bool found = false;
        for (int y = 0; y < w->ys; y++)
            for (int x = 0; x < w->xs; x++)
                if (cell(x, y).value == ' ' && cell(x, y).color == C(1, 4)) {
                    found = true;
                    ASSERT_EQ(cell(x, y).attr, 0) << k.substr(1) << " at " << x << "," << y;
                }
        EXPECT_TRUE(found) << k.substr(1);
        in("Q");
        int x = w->curx - 1;
        EXPECT_EQ(cell(x, w->cury).attr, ATTR_BOLD | ATTR_UNDERLINE | ATTR_BLINK | ATTR_REVERSE)
            << k.substr(1);
    }
}

TEST_F(Vt, InsertMode) {
    in("abcdef\r" + CSI + "4h" + "XY");
    EXPECT_EQ(row(0, 8), "XYabcdef");
    EXPECT_EQ(pos(), std::make_pair(2, 0));
    in(CSI + "4l" + "Z");
    EXPECT_EQ(row(0, 8), "XYZbcdef");
    // several modes in one sequence, unknown ones ignored
    in(CSI + "1;4;20h");
    EXPECT_EQ(vt.insert, 1);
    EXPECT_EQ(vt.crlf, 1);
    in(CSI + "20;4l");
    EXPECT_EQ(vt.insert, 0);
    EXPECT_EQ(vt.crlf, 0);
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
    EXPECT_EQ(vt_opts.wrap, 1) << "the configured wrap is kept";

    in(CSI + "?7h" + CSI + "2;1H" + std::string(200, 'b') + "Z");
    EXPECT_EQ(row(2, 1), "Z");

    keyb_calls.clear();
    in(CSI + "?1h");
    EXPECT_EQ(vt.cursor, 2);
    in(CSI + "?1l");
    EXPECT_EQ(vt.cursor, 1);
    EXPECT_EQ(keyb_calls, (std::vector<std::pair<int, int>>{{1, 2}, {1, 1}}));

    // two modes in one sequence
    in(CSI + "?1;7l" + CSI + "?1;25l");
    EXPECT_EQ(w->wrap, 0);
    EXPECT_EQ(w->cursor, CURSOR_HIDDEN);
    in(CSI + "?1;7h");
    EXPECT_EQ(w->wrap, 1);
    EXPECT_EQ(vt.cursor, 2);

    // keypad mode
    keyb_calls.clear();
    in(ESC + "=");
    EXPECT_EQ(vt.keypad, 2);
    in(ESC + ">");
    EXPECT_EQ(vt.keypad, 1);
    EXPECT_EQ(keyb_calls, (std::vector<std::pair<int, int>>{{2, 2}, {1, 2}}));

    // '?' not first, and unknown modes, do nothing
    in(CSI + "1?25l" + CSI + "?999l" + CSI + "?25x");
    EXPECT_EQ(w->cursor, CURSOR_HIDDEN);
    in(CSI + "?25;1000h");
    EXPECT_EQ(w->cursor, CURSOR_NORMAL);
}

// ---- Graphic rendition ----

TEST_F(Vt, SelectGraphicRendition) {
    const int anyul = ATTR_UNDERLINE | ATTR_DOUBLE_UNDERLINE | ATTR_CURLY_UNDERLINE;
    struct Case {
        std::string input;
        int attr;
        cell_color color;
    } cases[] = {
        {CSI + "1m", ATTR_BOLD, C(D, D)},
        {CSI + "4m", ATTR_UNDERLINE, C(D, D)},
        {CSI + "5m", ATTR_BLINK, C(D, D)},
        {CSI + "7m", ATTR_REVERSE, C(D, D)},
        {CSI + "1;4;5;7m", ATTR_BOLD | ATTR_UNDERLINE | ATTR_BLINK | ATTR_REVERSE, C(D, D)},
        {CSI + "1;4;5;7m" + CSI + "22;24m", ATTR_BLINK | ATTR_REVERSE, C(D, D)},
        {CSI + "1;4;5;7m" + CSI + "25;27m", ATTR_BOLD | ATTR_UNDERLINE, C(D, D)},
        // explicit white and black stay apart from the default colours
        {CSI + "31m", 0, C(1, D)},
        {CSI + "37;46m", 0, C(WHITE, 6)},
        {CSI + "30;47m", 0, C(BLACK, WHITE)},
        {CSI + "37;40m", 0, C(WHITE, BLACK)},
        {CSI + "31;42m", 0, C(1, 2)},
        {CSI + "31;42m" + CSI + "39m", 0, C(D, 2)},
        {CSI + "31;42m" + CSI + "49m", 0, C(1, D)},
        {CSI + "1;31;42m" + CSI + "0m", 0, C(D, D)},
        {CSI + "1;31;42m" + CSI + "m", 0, C(D, D)},
        {CSI + "1;31m" + CSI + "0;4m", ATTR_UNDERLINE, C(D, D)},
        {CSI + "4294967296m", 0, C(D, D)}, // saturated: ignored
        {CSI + "3m", ATTR_ITALIC, C(D, D)},
        {CSI + "1;3;4m" + CSI + "23m", ATTR_BOLD | ATTR_UNDERLINE, C(D, D)},
        // the bright colours are colours of their own, not bold
        {CSI + "91m", 0, C(9, D)},
        {CSI + "97;104m", 0, C(15, 12)},
        {CSI + "1;91m" + CSI + "22;39m", 0, C(D, D)},
        {CSI + "91m" + CSI + "31m", 0, C(1, D)},
        {CSI + "1;91m" + CSI + "31m", ATTR_BOLD, C(1, D)},
        {CSI + "38;5;9m" + CSI + "38;5;1m", 0, C(P(1), D)},
        {CSI + "91m" + CSI + "38;5m", 0, C(9, D)},
        // 256 colours and direct colour are kept exactly
        {CSI + "38;5;1m", 0, C(P(1), D)},
        {CSI + "38;5;9;48;5;4m", 0, C(P(9), P(4))},
        {CSI + "38;5;196m", 0, C(P(196), D)},
        {CSI + "38;5;21;48;5;46m", 0, C(P(21), P(46))},
        {CSI + "38;5;231;48;5;16m", 0, C(P(231), P(16))},
        {CSI + "38;5;99999m", 0, C(P(255), D)},
        {CSI + "38;2;255;128;0m", 0, C(colour_rgb(255, 128, 0), D)},
        {CSI + "48;2;10;10;200;4m", ATTR_UNDERLINE, C(D, colour_rgb(10, 10, 200))},
        {CSI + "38;2;999;0;0m", 0, C(colour_rgb(255, 0, 0), D)},
        {CSI + "38:5:3m", 0, C(P(3), D)},
        {CSI + "38:5:3;4m", ATTR_UNDERLINE, C(P(3), D)},
        {CSI + "38;5m" + CSI + "31;38;2;1;2m", 0, C(1, D)}, // cut short: nothing else taken
        {CSI + "58;5;3;1m", ATTR_BOLD, C(D, D)},            // underline colour: taken, not kept
        // the later attributes, each switched on and off again
        {CSI + "2m", ATTR_DIM, C(D, D)},
        {CSI + "1;2m" + CSI + "22m", 0, C(D, D)},
        {CSI + "8m", ATTR_CONCEAL, C(D, D)},
        {CSI + "8m" + CSI + "28m", 0, C(D, D)},
        {CSI + "9m", ATTR_STRIKE, C(D, D)},
        {CSI + "9m" + CSI + "29m", 0, C(D, D)},
        {CSI + "21m", ATTR_DOUBLE_UNDERLINE, C(D, D)},
        {CSI + "4:2m", ATTR_DOUBLE_UNDERLINE, C(D, D)},
        {CSI + "4:3m", ATTR_CURLY_UNDERLINE, C(D, D)},
        {CSI + "4:3m" + CSI + "4m", ATTR_UNDERLINE, C(D, D)},
        {CSI + "21m" + CSI + "24m", 0, C(D, D)},
        {CSI + "4:3m" + CSI + "4:0m", 0, C(D, D)},
        {CSI + "53m", ATTR_OVERLINE, C(D, D)},
        {CSI + "53m" + CSI + "55m", 0, C(D, D)},
        {CSI + "2;8;9;21;53m",
         ATTR_DIM | ATTR_CONCEAL | ATTR_STRIKE | ATTR_DOUBLE_UNDERLINE | ATTR_OVERLINE, C(D, D)},
        {CSI + "2;8;9;21;53m" + CSI + "0m", 0, C(D, D)},
    };
    for (const Case &k : cases) {
        init(VT100);
        in(k.input + "Q");
        EXPECT_EQ(cell(0, 0).attr, k.attr) << k.input.substr(1);
        EXPECT_EQ(cell(0, 0).color, k.color) << k.input.substr(1);
        EXPECT_LE(__builtin_popcount(cell(0, 0).attr & anyul), 1) << k.input.substr(1);
    }
}

TEST_F(Vt, DefaultColours) {
    // set-up colours become the reset colours
    {
        ScreenOut out;
        vt_init(VT100, YELLOW, BLUE, -1, 0, 0);
    }
    EXPECT_EQ(w->color, C(YELLOW, BLUE));
    in(CSI + "31;42m" + CSI + "0mQ");
    EXPECT_EQ(cell(0, 0).color, C(YELLOW, BLUE));
    // ANSI is always the terminal's own colours
    {
        ScreenOut out;
        vt_init(ANSI, YELLOW, BLUE, -1, 0, 0);
    }
    EXPECT_EQ(w->color, C(D, D));
    // re-targeting changes one colour, -1 keeps the other
    {
        ScreenOut out;
        vt_pinit(w, -1, BLUE);
    }
    EXPECT_EQ(w->color, C(D, BLUE));
    in(CSI + "1;1H" + CSI + "31m" + CSI + "0mQ");
    EXPECT_EQ(cell(0, 0).color, C(D, BLUE));
    {
        ScreenOut out;
        vt_pinit(w, BLACK, BLACK);
    }
    EXPECT_EQ(w->color, C(BLACK, D));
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
        EXPECT_EQ(cell(6, 4).color, C(GREEN, D));
    }
}

// ---- ESC # 8 ----

// The E's are in the default colours with no attributes, whatever the pen
// (as xterm and tmux draw them); the pen is kept for what follows.
TEST_F(Vt, ScreenAlignmentFillsWithE) {
    in(CSI + "10;10H" + CSI + "1;33;44m" + ESC + "#8");
    EXPECT_EQ(pos(), std::make_pair(0, 0));
    for (int y = 0; y < w->ys; y++)
        for (int x = 0; x < w->xs; x++) {
            ASSERT_EQ(cell(x, y).value, (uint32_t)'E') << x << "," << y;
            ASSERT_EQ(cell(x, y).attr, 0);
            ASSERT_EQ(cell(x, y).color, C(D, D)) << x << "," << y;
        }
    EXPECT_EQ(w->doscroll, 1);
    EXPECT_EQ(w->direct, 1);
    // other bytes after ESC # do nothing and end the sequence
    in(ESC + "#3" + "Q");
    EXPECT_EQ(cell(0, 0).value, (uint32_t)'Q');
    EXPECT_EQ(cell(0, 0).attr, ATTR_BOLD);
    EXPECT_EQ(cell(0, 0).color, C(YELLOW, BLUE));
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
    EXPECT_EQ(vt_opts.wrap, -1);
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
        vt_set_addlf(1); // the user's add-LF and add-CR
        vt_set_addcr(1);
        in("hello" + k.before);
        in(CSI + "5;10r" + CSI + "1;31m" + CSI + "4;20h" + CSI + "?1h" + ESC + "=" + ESC + "(0");
        in(CSI + "3g" + CSI + "7;7H");
        keyb_calls.clear();
        in(ESC + "c");
        EXPECT_EQ(pos(), std::make_pair(0, 0));
        EXPECT_EQ(row(0, 5), "hello") << "the screen is not cleared";
        EXPECT_EQ(w->wrap, k.wrap) << "type " << k.type;
        EXPECT_EQ(w->attr, 0);
        EXPECT_EQ(w->color, C(D, D));
        EXPECT_EQ(w->sy1, w->y1);
        EXPECT_EQ(w->sy2, w->y2);
        EXPECT_EQ(vt.insert, 0);
        EXPECT_EQ(vt.crlf, 0);
        EXPECT_EQ(vt_opts.addlf, 0);
        EXPECT_EQ(vt_opts.addcr, 0);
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
        // the requests of later terminals get no answer
        {VT100, CSI + ">c" + CSI + ">0c" + CSI + "=c", ""},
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
    // ENQ shows nothing where it is not answered
    init(ANSI);
    in(CSI + "H\x05");
    EXPECT_EQ(cell(0, 0).value, (uint32_t)' ');
}

// A script's own messages are drawn like received text, but the requests
// in them are not the host's: nothing is answered onto the line.
TEST_F(Vt, TextShownForAScriptIsNeverAnswered) {
    init(VT100);
    const std::string text = "ok " + CSI + "c" + CSI + "6n" + "\x05" + ESC + "Z" + CSI + "5n";
    sent.clear();
    vt_out_shown(text.data(), (int)text.size());
    EXPECT_EQ(sent, "");
    EXPECT_EQ(cell(0, 0).value, (uint32_t)'o') << "the text itself is shown";
    EXPECT_EQ(cell(1, 0).value, (uint32_t)'k');
    // The host's own requests are answered again afterwards.
    in(CSI + "6n");
    EXPECT_EQ(sent, "\033[1;4R");
}

TEST_F(Vt, AnswerbackComesFromTheSession) {
    answerback = "my-term";
    in("\x05");
    EXPECT_EQ(sent, "my-term");
    vt_install_hooks(vt_hooks{});
    sent.clear();
    in("\x05");
    EXPECT_EQ(sent, "") << "no answerback installed";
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
        vt_set_addlf(k.addlf);
        vt_set_addcr(k.addcr);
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
    vt_set_timestamp(TIMESTAMP_LINE_SIMPLE);
    in("a\r\nb");
    EXPECT_EQ(row(0, 3), "a  ");
    EXPECT_TRUE(std::regex_match(row(1, 40), stamp_simple)) << row(1, 40);

    init(VT100);
    in(CSI + "H");
    vt_set_timestamp(TIMESTAMP_LINE_EXTENDED);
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
    vt_set_timestamp(TIMESTAMP_LINE_PER_SECOND);
    in("\r\nx\r\ny\r\nz");
    EXPECT_TRUE(std::regex_match(row(1, 40), stamp_line)) << row(1, 40);
    EXPECT_EQ(row(2, 2), "x ");
    EXPECT_EQ(row(3, 2), "y ");
    EXPECT_EQ(row(4, 2), "z ");
}

// ---- Capture ----

// What is captured: text as received and as the input map made it (the
// session writes one of the two), BEL, tab and line feeds; not the carriage
// return, not escape sequences. UTF-8 characters go as their bytes.
TEST_F(Vt, Capture) {
    inmap[(unsigned char)'a'] = 'A';
    inmap[0xE8] = 0xE9;
    vt_set_capture(1);
    in("a" + CSI + "1mX" + ESC + "]0;title\a" + ESC + "(0b\a\t\r\nc\xc3\xa8" + "d" + CSI +
       "2J\r\n");
    EXPECT_EQ(captured_received, "aXb\a\t\nc\xc3\xa8"
                                 "d\n");
    EXPECT_EQ(captured_mapped, "AXb\a\t\nc\xc3\xa8"
                               "d\n");
    // from a host of one byte per character the map applies to every byte
    eight_bit();
    captured_received.clear();
    captured_mapped.clear();
    in("\xe8\x9b"
       "1m\n");
    EXPECT_EQ(captured_received, "\xe8\n");
    EXPECT_EQ(captured_mapped, "\xe9\n");
    vt_set_capture(0);
    captured_received.clear();
    in("more\r\n");
    EXPECT_EQ(captured_received, "");
}

TEST_F(Vt, CaptureGetsTimeStamps) {
    in(CSI + "H");
    vt_set_capture(1);
    vt_set_timestamp(TIMESTAMP_LINE_SIMPLE);
    in("one\r\ntwo\r\n");
    EXPECT_TRUE(std::regex_match(captured_received, std::regex(R"(one\n\[[-0-9: ]+\] two\n)")))
        << captured_received;
}

// ---- Keys ----

TEST_F(Vt, KeysForEveryTerminalAndCursorMode) {
    struct Row {
        int code;
        const char *st, *app, *ansi;
    } rows[] = {
        {KC_F1, "OP", "OP", "OP"},      {KC_F2, "OQ", "OQ", "OQ"},
        {KC_F3, "OR", "OR", "OR"},      {KC_F4, "OS", "OS", "OS"},
        {KC_F5, "[15~", "[15~", "OT"},  {KC_F6, "[17~", "[17~", "OU"},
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
    vt_set_cursor_mode(2);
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
        vt_set_bs(k.bs);
        in(k.host);
        sent.clear();
        key(k.key);
        EXPECT_EQ(sent, k.want) << "key " << k.key;
    }
    // the output map applies to the byte actually sent, after the
    // backspace code, and the added line feed is not mapped
    init(VT100);
    outmap[127] = '?';
    outmap[(unsigned char)'a'] = 'b';
    outmap[13] = '!';
    outmap[10] = '*';
    vt_set_bs(127);
    in(CSI + "20h");
    sent.clear();
    key(8);
    key('a');
    key(13);
    EXPECT_EQ(sent, "?b!\n");
}

TEST_F(Vt, NewlineDelayPausesAfterReturnOnly) {
    vt_opts.nl_delay = 60;
    auto t0 = std::chrono::steady_clock::now();
    key(13);
    auto t1 = std::chrono::steady_clock::now();
    key('a');
    vt_opts.nl_delay = 0;
    EXPECT_GE(t1 - t0, std::chrono::milliseconds(60));
    EXPECT_EQ(sent, "\ra");
}

TEST_F(Vt, LocalEcho) {
    vt_set_echo(1);
    key('h');
    key('i');
    key(13);
    key('x');
    EXPECT_EQ(sent, "hi\rx");
    EXPECT_EQ(row(0, 3), "hi ");
    EXPECT_EQ(row(1, 3), "x  ") << "a Return shows a new line without a host echo";

    // with add-line-feed on the echo feeds only one line
    vt_set_addlf(1);
    key(13);
    key('y');
    EXPECT_EQ(row(2, 3), "y  ");

    // answers are echoed too
    in(CSI + "5;1H\x05");
    EXPECT_EQ(row(4, 10), "Pelorin2.7");
    EXPECT_EQ(sent, "hi\rx\ryPelorin2.7");

    // echo comes from the session's setting at initialisation
    session_echo = 0;
    init(VT100);
    key('z');
    EXPECT_EQ(cell(0, 0).value, (uint32_t)' ') << "nothing echoed";
    session_echo = 1;
    {
        ScreenOut out;
        vt_init(VT100, WHITE, BLACK, 1, 0, 0);
    }
    in(CSI + "H");
    key('z');
    EXPECT_EQ(cell(0, 0).value, (uint32_t)'z');
}

// An echoed answer is interpreted like received text; when it is itself a
// request (the terminal-parameters report ends in 'x', an answerback may hold
// anything) the emulator must not answer its own echo.
TEST_F(Vt, EchoedAnswersRaiseNoFurtherAnswers) {
    vt_set_echo(1);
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
        answerback = k.answerback;
        sent.clear();
        in(k.input);
        EXPECT_EQ(sent, k.want);
    }
    // the echo itself still shows, and sending works normally afterwards
    in(CSI + "H" + CSI + "2J\x05");
    sent.clear();
    key('k');
    EXPECT_EQ(sent, "k");
}

// Each setter changes its own option and no other.
TEST_F(Vt, SettersChangeOneOptionEach) {
    struct Option {
        const char *name;
        void (*set)(int);
        int on;
        const int *value;
    } options[] = {
        {"addlf", vt_set_addlf, 1, &vt_opts.addlf},
        {"addcr", vt_set_addcr, 1, &vt_opts.addcr},
        {"wrap", vt_set_wrap, 0, &vt_opts.wrap},
        {"capture", vt_set_capture, 1, &vt_opts.docap},
        {"bs", vt_set_bs, 127, &vt_opts.bs},
        {"echo", vt_set_echo, 1, &vt_opts.echo},
        {"cursor", vt_set_cursor_mode, 2, &vt.cursor},
        {"asis", vt_set_asis, 1, &vt_opts.asis},
        {"timestamp", vt_set_timestamp, TIMESTAMP_LINE_EXTENDED, &vt_opts.line_timestamp},
    };
    for (const Option &o : options) {
        init(VT100);
        std::vector<int> before;
        for (const Option &p : options)
            before.push_back(*p.value);
        o.set(o.on);
        for (size_t i = 0; i < std::size(options); i++) {
            if (&options[i] == &o)
                EXPECT_EQ(*o.value, o.on) << o.name;
            else
                EXPECT_EQ(*options[i].value, before[i]) << o.name << " changed " << options[i].name;
        }
    }
    init(VT100);
    vt_set_wrap(0);
    EXPECT_EQ(w->wrap, 0) << "the window's wrap follows";
    vt_set_wrap(1);
    EXPECT_EQ(w->wrap, 1);
}

// The result of sending reaches the caller: a line that refuses the bytes
// is reported, not taken as sent.
int refusing_line(const char *, int) {
    return -1;
}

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

// ---- Runs of text ----

// The bytes of a read handed over at once make the same screen, the same
// bytes to the terminal, the same capture and the same history as when they
// are handed over one by one: runs of plain text take a shorter way, and
// whatever breaks a run (controls, wrapping, the last column without wrap,
// insert mode, the graphics set, a mapped byte, time stamps, a repeat
// after a run) is taken as before.
TEST_F(Vt, RunsOfTextMakeWhatSingleBytesMake) {
    const std::string long_line(250, 'x');
    struct Case {
        const char *what;
        std::string bytes;
        int wrap;
        int stamps;
    } cases[] = {
        {"lines", "first line\r\nsecond line\r\n" + CSI + "1;31mred" + CSI + "m plain\r\n", 1, 0},
        {"wrapping", long_line + "tail\r\nnext", 1, 0},
        {"no wrap", long_line + "TAIL\r\n" + long_line.substr(0, 99) + "ab", 0, 0},
        {"scrolling",
         [] {
             std::string s;
             for (int i = 0; i < 40; i++)
                 s += "line " + std::to_string(i) + " of text\r\n";
             return s;
         }(),
         1, 0},
        {"insert mode", "abcdef" + CSI + "1;3H" + CSI + "4hXYZ" + CSI + "4lqq", 1, 0},
        {"graphics", ESC + "(0lqqk" + ESC + "(Babc", 1, 0},
        {"repeat", "abc" + CSI + "3b", 1, 0},
        {"utf-8 between",
         "ab\xc3\xa9"
         "cd\xe6\x97\xa5"
         "ef",
         1, 0},
        {"time stamps", "one\r\ntwo\r\nthree", 1, TIMESTAMP_LINE_SIMPLE},
        {"a wide character overwritten",
         "\xe6\x97\xa5\xe6\x97\xa5\r"
         "abc",
         1, 0},
        {"mapped", "a~b~c", 1, 0},
        {"utf-8 text",
         "gr\xc3\xbc\xc3\x9f"
         "e \xe6\x97\xa5\xe6\x9c\xac x\xe2\x82\xac"
         "42 \xf0\x9f\x98\x80!",
         1, 0},
        {"utf-8 faults",
         "a\xc3(b\xe0\x80\x80"
         "c\xed\xa0\x80"
         "d\xf4\x90\x80\x80"
         "e\xff\xc2\x85"
         "f\xc3\xa9\xe6\x97",
         1, 0},
        {"utf-8 marks and joiners",
         "e\xcc\x81 \xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb \xe2\x9d\xa4\xef\xb8\x8f"
         "a",
         1, 0},
        {"utf-8 at the last column",
         long_line.substr(0, 79) + "\xe6\x97\xa5\xc3\xa9" + long_line.substr(0, 78) +
             "\xc3\xa9\xc3\xa9\xc3\xa9",
         1, 0},
        {"utf-8 without wrapping", long_line.substr(0, 78) + "\xe6\x97\xa5\xc3\xa9\xc3\xa9", 0, 0},
        {"utf-8 in insert mode",
         "abcdef" + CSI + "1;3H" + CSI + "4h\xe6\x97\xa5\xc3\xa9" + CSI + "4l\xc3\xa9", 1, 0},
        {"utf-8 in the graphics set", ESC + "(0q\xc3\xa9q" + ESC + "(B\xc3\xa9", 1, 0},
        {"utf-8 after a time stamp", "one\r\n\xc3\xa9t\xc3\xa9\r\n\xe6\x97\xa5", 1,
         TIMESTAMP_LINE_SIMPLE},
    };
    struct Result {
        std::vector<std::vector<uint32_t>> rows;
        std::pair<int, int> cursor;
        std::string terminal, capture, history;
    };
    auto run = [&](const Case &c, bool whole) {
        init(VT100, c.wrap);
        inmap[(unsigned char)'~'] = '#';
        vt_set_capture(1);
        vt_set_timestamp(c.stamps);
        int hist0 = hist_used();
        screen_written();
        captured_received.clear();
        {
            // As the session does: the terminal is written once per read.
            ScreenOut out;
            scr_set_dirflush(0);
            if (whole)
                vt_out_buf(reinterpret_cast<const unsigned char *>(c.bytes.data()),
                           (int)c.bytes.size());
            else
                for (char b : c.bytes)
                    vt_out((unsigned char)b);
            scr_set_dirflush(1);
        }
        Result r;
        for (int y = 0; y < 5; y++)
            r.rows.push_back(cps(y, w->xs));
        r.cursor = pos();
        r.terminal = screen_written();
        r.capture = captured_received;
        for (int i = hist0; i < hist_used(); i++)
            r.history += hist_line(i, 30) + "|";
        inmap[(unsigned char)'~'] = '~';
        vt_set_timestamp(TIMESTAMP_LINE_OFF);
        return r;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Result one = run(c, false), all = run(c, true);
        // Time stamps differ from run to run only in their digits.
        const bool exact = c.stamps == 0;
        EXPECT_EQ(all.rows.size(), one.rows.size());
        if (exact) {
            EXPECT_EQ(all.rows, one.rows);
            EXPECT_EQ(all.terminal, one.terminal);
            EXPECT_EQ(all.capture, one.capture);
        }
        EXPECT_EQ(all.cursor, one.cursor);
        EXPECT_EQ(all.capture.size(), one.capture.size());
        EXPECT_EQ(all.terminal.size(), one.terminal.size());
        EXPECT_EQ(all.history.size(), one.history.size());
    }
}
