// The line editor and the pop-up menu, driven by keystrokes on fd 0 as an
// xterm sends them; results are read from the edited text, the return
// value and the screen map.
#include "screen/screen.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::string UP = "\033OA", DOWN = "\033OB", LEFT = "\033OD", RIGHT = "\033OC",
                  HOME = "\033OH", END = "\033OF", DEL = "\033[3~", F1 = "\033OP";

// What the user types next: the keys, then the end of input.
void type(const std::string &k) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], k.data(), k.size()), (ssize_t)k.size());
    close(p[1]);
    dup2(p[0], 0);
    close(p[0]);
}

// Runs fn with the screen output going nowhere visible.
void quiet(const std::function<void()> &fn) {
    fflush(stdout);
    int saved = dup(1);
    int fd = open("/dev/null", O_WRONLY);
    dup2(fd, 1);
    close(fd);
    fn();
    pl_wflush();
    dup2(saved, 1);
    close(saved);
}

ELM at(int x, int y) {
    return cell_at(x, y);
}

std::string row(int y, int x1, int x2) {
    return map_text(x1, y, x2 - x1 + 1, '?');
}

class Edit : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("TERM", "xterm", 1);
        setenv("LINES", "12", 1);
        setenv("COLUMNS", "40", 1);
        type(""); // fd 0 is no terminal: the size comes from the environment
        plain_screen_options();
        int r = -2;
        quiet([&] { r = win_init(WHITE, BLACK, 0); });
        ASSERT_EQ(r, 0);
        quiet([&] { w = pl_wopen(5, 5, 34, 5, BORDER_NONE, 0, 7, 0, 1, 0, 1); });
        ASSERT_NE(w, nullptr);
    }
    void TearDown() override {
        quiet([&] {
            pl_wclose(w, 1);
            pl_wclose(stdwin, 0);
        });
    }

    // Edits `text` at column 2 of the window; returns the editor's result.
    int edit(std::string &text, const std::string &keys, int linelen = 20, int maxlen = 64,
             int masked = 0) {
        std::vector<char> buf(text.begin(), text.end());
        buf.resize(std::max<size_t>(text.size() + 1, (size_t)maxlen), '\0');
        type(keys);
        int r = -2;
        quiet([&] {
            pl_wlocate(w, 2, 0);
            r = pl_wgets(w, buf.data(), linelen, maxlen, masked);
        });
        text = buf.data();
        return r;
    }
    // The field as shown, linelen cells from column 2.
    std::string field(int linelen = 20) { return row(5, 7, 7 + linelen - 1); }

    WIN *w = nullptr;
};

TEST_F(Edit, Keys) {
    struct Case {
        const char *initial;
        std::string keys;
        int result;
        const char *text;
    } cases[] = {
        {"hello", "\r", 0, "hello"}, // accepted as suggested
        {"hello", "\n", 0, "hello"},
        {"hello", "x\r", 0, "x"},            // the first letter replaces
        {"hello", "\001\r", 0, ""},          // any byte does, even ignored ones
        {"hello", END + "!\r", 0, "hello!"}, // End keeps it for editing
        {"hello", LEFT + "X\r", 0, "hellXo"},
        {"hello", HOME + "X\r", 0, "Xhello"},
        {"hello", HOME + DEL + "\r", 0, "ello"},
        {"hello", END + DEL + "\r", 0, "hello"}, // nothing under the cursor
        {"hello", "\b\b\r", 0, "hel"},           // Backspace also keeps it
        {"hello", HOME + "\b\r", 0, "hello"},    // nothing left of the start
        {"hello", HOME + RIGHT + RIGHT + "\b\r", 0, "hllo"},
        {"hello", RIGHT + RIGHT + "Z\r", 0, "helloZ"}, // not past the end
        {"hello", F1 + "\r", 0, "hello"},              // other keys are ignored
        {"hello", "ab\033", -1, "hello"},              // cancelled: unchanged
        {"hello", "", -1, "hello"},                    // end of input cancels
        {"", "a\tb\r", 0, "ab"},                       // control bytes are not inserted
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.initial) + " + " + c.keys);
        std::string text = c.initial;
        EXPECT_EQ(edit(text, c.keys), c.result);
        EXPECT_EQ(text, c.text);
        if (c.result < 0) {
            EXPECT_EQ(field().substr(0, 6), "hello "); // drawn again as it was
        }
    }
}

TEST_F(Edit, AFullBufferIgnoresFurtherCharacters) {
    std::string text;
    EXPECT_EQ(edit(text, "abcdefg\r", 20, 5), 0);
    EXPECT_EQ(text, "abcd"); // four characters and the terminator fill 5 bytes
    text = "ab";
    EXPECT_EQ(edit(text, END + "cdef" + HOME + "X\r", 20, 5), 0);
    EXPECT_EQ(text, "abcd");
}

TEST_F(Edit, TheFieldShowsTheTextAsEdited) {
    std::string text = "one";
    EXPECT_EQ(edit(text, END + "\b" + "ly" + HOME + "l" + "\r"), 0);
    EXPECT_EQ(text, "lonly");
    EXPECT_EQ(field(), "lonly" + std::string(15, ' '));
    // Deleting in the middle closes the gap on the screen too.
    EXPECT_EQ(edit(text, HOME + DEL + DEL + "\r"), 0);
    EXPECT_EQ(field(), "nly" + std::string(17, ' '));
    // Replacing blanks the suggested text.
    EXPECT_EQ(edit(text, "z\r"), 0);
    EXPECT_EQ(field(), "z" + std::string(19, ' '));
}

TEST_F(Edit, LongTextScrollsInStepsOfFour) {
    std::string text = "abcdefghijklmnopqrst"; // 20 characters in a field of 10
    EXPECT_EQ(edit(text, END + "\r", 10), 0);
    // The cursor after the end: the field moved by 12.
    EXPECT_EQ(field(10), "mnopqrst  ");
    EXPECT_EQ(edit(text, END + HOME + "\r", 10), 0);
    EXPECT_EQ(field(10), "abcdefghij");
    std::string keys = HOME;
    for (int i = 0; i < 10; i++)
        keys += RIGHT;
    EXPECT_EQ(edit(text, keys + "\r", 10), 0);
    EXPECT_EQ(field(10), "efghijklmn");
    // Going left again moves back by four.
    keys = END;
    for (int i = 0; i < 9; i++)
        keys += LEFT;
    EXPECT_EQ(edit(text, keys + "\r", 10), 0);
    EXPECT_EQ(field(10), "ijklmnopqr");
    EXPECT_EQ(text, "abcdefghijklmnopqrst");
}

TEST_F(Edit, TheFieldStaysInsideTheWindow) {
    std::string text = "abc";
    type(END + "defghijklmnopqrstuvwxyz\r");
    char buf[64] = "abc";
    int r = -2;
    quiet([&] {
        pl_wlocate(w, 20, 0); // ten columns left: a field of nine
        r = pl_wgets(w, buf, 30, sizeof buf);
    });
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(buf, "abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(at(34, 5).value, (uint32_t)' '); // the last column is never used
    EXPECT_EQ(at(35, 5).value, (uint32_t)' ');
    EXPECT_EQ(w->cury, 0);
}

TEST_F(Edit, MaskedFieldsNeverShowTheText) {
    std::string text = "secret";
    EXPECT_EQ(edit(text, END + "\r", 20, 33, 1), 0);
    EXPECT_EQ(text, "secret");
    EXPECT_EQ(field().substr(0, 7), "****** ");

    EXPECT_EQ(edit(text, "ab" + LEFT + "X" + HOME + DEL + "\r", 20, 33, 1), 0);
    EXPECT_EQ(text, "Xb");
    EXPECT_EQ(field().substr(0, 3), "** ");

    EXPECT_EQ(edit(text, "zzzzz\033", 20, 33, 1), -1);
    EXPECT_EQ(text, "Xb");
    EXPECT_EQ(field().substr(0, 3), "** ");
    for (int x = 7; x < 27; x++) {
        uint32_t v = at(x, 5).value;
        EXPECT_TRUE(v == '*' || v == ' ') << "column " << x;
    }
}

TEST_F(Edit, MultibyteText) {
    const char *old = setlocale(LC_CTYPE, nullptr);
    std::string saved = old ? old : "C";
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    std::string text = "\303\251t\303\251";              // "été": three characters
    EXPECT_EQ(edit(text, END + "\b" + "\303\240\r"), 0); // typed "à" is two key bytes
    EXPECT_EQ(text, "\303\251t\303\240");
    EXPECT_EQ(at(7 + 2, 5).value, 0xe0u);
    EXPECT_EQ(at(7 + 3, 5).value, (uint32_t)' ');

    // A character whose bytes would not fit with the terminator is dropped.
    text = "ab";
    EXPECT_EQ(edit(text, END + "\303\251\r", 20, 4), 0);
    EXPECT_EQ(text, "ab");
    text = "a";
    EXPECT_EQ(edit(text, END + "\303\251\r", 20, 4), 0);
    EXPECT_EQ(text, "a\303\251");
    setlocale(LC_CTYPE, saved.c_str());
}

TEST_F(Edit, WideCharacterEditor) {
    wchar_t s[4] = L"ab";
    type(END + "cdef\r");
    int r = -2;
    quiet([&] {
        pl_wlocate(w, 0, 0);
        r = pl_wgetwcs(w, s, 10, 4);
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(std::wstring(s), L"abc");
}

// ---- Pop-up menu ----

const char *const kChoices[] = {"One", "Two", "Three", nullptr};

TEST_F(Edit, MenuKeys) {
    struct Case {
        std::string keys;
        int result;
    } cases[] = {
        {"\r", 1},
        {"j\r", 2},
        {UP + "\r", 3}, // from the first entry to the last
        {"k\r", 3},
        {"jjj\r", 1}, // from the last to the first
        {DOWN + DOWN + "\n", 3},
        {END + "\r", 3},
        {"jj" + HOME + "\r", 1},
        {"x" + DOWN + "\r", 2}, // other keys are ignored
        {"\033", 0},
        {"j ", 0},
        {"", 0}, // end of input
    };
    std::vector<ELM> before = map_cells();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        type(c.keys);
        int r = -2;
        quiet([&] { r = pl_wselect(5, 2, kChoices, nullptr, "Pick", 0, 7, 4); });
        EXPECT_EQ(r, c.result);
        std::vector<ELM> after = map_cells();
        for (size_t i = 0; i < before.size(); i++)
            ASSERT_EQ(after[i].value, before[i].value) << "cell " << i; // screen restored
    }
}

// Filled in by the menu actions below while the menu is up.
std::vector<std::string> g_rows;
std::vector<int> g_attrs;
int g_calls = 0;

void snapshot() {
    g_calls++;
    g_rows.clear();
    g_attrs.clear();
    for (int y = 0; y < 7; y++)
        g_rows.push_back(row(y, 0, 39));
    for (int x = 0; x < 40; x++)
        g_attrs.push_back(at(x, 2).attr);
    for (int x = 0; x < 40; x++)
        g_attrs.push_back(at(x, 3).attr);
}

TEST_F(Edit, MenuLayoutAndActions) {
    void (*const funs[])() = {snapshot, nullptr, snapshot};
    g_calls = 0;
    // An action keeps the menu up; an entry without one ends it.
    type("\r" + UP + "\r" + DOWN + "j\r");
    int r = -2;
    quiet([&] { r = pl_wselect(5, 2, kChoices, funs, "Pick", 0, 7, 4); });
    EXPECT_EQ(r, 2);
    EXPECT_EQ(g_calls, 2);

    // The last snapshot was taken with the bar on "Three". The title and 2
    // (6) is wider than the longest entry, so the inner area is columns
    // 5..13 (6 and 3), rows 2..4, in a double frame.
    ASSERT_EQ(g_rows.size(), 7u);
    EXPECT_EQ(g_rows[1].substr(4, 11), "+-[Pick]--+");
    EXPECT_EQ(g_rows[2].substr(4, 11), "| One     |");
    EXPECT_EQ(g_rows[4].substr(4, 11), "| Three   |");
    EXPECT_EQ(g_rows[5].substr(4, 11), "+---------+");
    EXPECT_EQ(g_attrs[5], 0);                 // "One" is not highlighted
    EXPECT_EQ(at(5, 2).value, (uint32_t)' '); // closed again

    // The first snapshot had the bar on "One".
    type("\r\033");
    quiet([&] { r = pl_wselect(5, 2, kChoices, funs, "Pick", 0, 7, 4); });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(g_attrs[5], ATTR_REVERSE);
    EXPECT_EQ(g_attrs[12], ATTR_REVERSE);
    EXPECT_EQ(g_attrs[40 + 5], 0);
}

TEST_F(Edit, MenuWidensForALongTitleAndInvertsAReverseAttribute) {
    void (*const funs[])() = {snapshot, nullptr, nullptr};
    type("\r\033");
    int r = -2;
    quiet([&] { r = pl_wselect(5, 2, kChoices, funs, "A long title", ATTR_REVERSE, 7, 4); });
    EXPECT_EQ(r, 0);
    // Width: the title's 12 characters and 2, plus 3: columns 5..21.
    EXPECT_EQ(g_rows[1].substr(4, 19), "+-[A long title]--+");
    EXPECT_EQ(g_rows[5].substr(4, 19), "+-----------------+");
    // The bar takes reverse video away from an attribute that has it.
    EXPECT_EQ(g_attrs[6], 0);
    EXPECT_EQ(g_attrs[40 + 6], ATTR_REVERSE);
}

} // namespace
