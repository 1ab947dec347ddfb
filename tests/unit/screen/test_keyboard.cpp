// Keyboard decoding: key sequences typed into a pty arrive as key codes.
//
// The tests run against a terminal description of their own (compiled with
// tic into a temporary TERMINFO), so every key sequence is known, including a
// 7-byte and an 8-byte one and a function key that sends a line feed.
#include "screen/screen.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const char *const terminfo_src = "pltest|pelorin key test terminal,\n"
                                 "\tcols#80, lines#24,\n"
                                 "\tcup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[2J,\n"
                                 "\tkcuu1=\\EOA, kcud1=\\EOB, kcub1=\\EOD, kcuf1=\\EOC,\n"
                                 "\tkhome=\\E[1~, kend=\\E[4~, kpp=\\E[5~, knp=\\E[6~,\n"
                                 "\tkich1=\\E[2~, kdch1=\\E[3~,\n"
                                 "\tkf1=\\EOP, kf2=\\EOQ, kf3=\\EOR, kf4=\\EOS,\n"
                                 "\tkf5=\\E[15~, kf6=\\E[17~, kf7=\\E[18~,\n"
                                 "\tkf8=\\E[19;2~, kf9=\\E[20;12~, kf0=^J,\n"
                                 "\tkf10=\\E[21~, kf11=\\E[23~, kf12=\\E[24~,\n"
                                 "\tkbs=\\177,\n";

using clk = std::chrono::steady_clock;

long ms_since(clk::time_point t) {
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(clk::now() - t).count();
}

class Keys : public ::testing::Test {
  protected:
    static TempDir *dir;
    static int master, slave, saved_stdin;

    static void SetUpTestSuite() {
        dir = new TempDir;
        write_file(dir->file("pltest.ti"), terminfo_src);
        std::string cmd = "tic -x -o '" + dir->path + "' '" + dir->file("pltest.ti") + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        setenv("TERMINFO", dir->path.c_str(), 1);
        setenv("TERM", "pltest", 1);

        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        struct termios t;
        tcgetattr(slave, &t);
        cc_t erase = t.c_cc[VERASE];
        cfmakeraw(&t);
        t.c_cc[VERASE] = erase; // the pty's own erase character, 127
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(slave, TCSANOW, &t);
        saved_stdin = dup(0);
        dup2(slave, 0);

        // The decoder sets itself up on its first key; do that now, so that
        // a test may then pretend to be on a console.
        type("#");
        ASSERT_EQ(wxgetch(), '#');
    }

    static void TearDownTestSuite() {
        dup2(saved_stdin, 0);
        close(saved_stdin);
        close(slave);
        close(master);
        delete dir;
    }

    void SetUp() override {
        escape = 1;
        isconsole = 0;
    }

    // Whatever a test typed must have been handed out by its end.
    void TearDown() override {
        EXPECT_EQ(io_pending, 0);
        EXPECT_EQ(keys_in_buf, 0);
    }

    static void type(const std::string &s) {
        ASSERT_EQ(write(master, s.data(), s.size()), (ssize_t)s.size());
        // Let the pty hand the bytes to the reading side before the decoder
        // looks, so one write is one read.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    static std::vector<int> keys(int n) {
        std::vector<int> v;
        for (int i = 0; i < n; i++)
            v.push_back(wxgetch());
        return v;
    }

    // Types `s` followed by a '#' that ends no sequence and returns the keys
    // decoded before the '#', so that a decoder that swallows or merges bytes
    // shows up as a wrong list rather than as a test that waits for ever.
    static std::vector<int> decode(const std::string &s) {
        type(s + "#");
        std::vector<int> v;
        for (int i = 0; i < 32; i++) {
            int k = wxgetch();
            if (k == '#' || k < 0) break;
            v.push_back(k);
        }
        return v;
    }
};

TempDir *Keys::dir = nullptr;
int Keys::master = -1, Keys::slave = -1, Keys::saved_stdin = -1;

TEST_F(Keys, EveryTermcapKeyInOneReadIsDecodedWithoutWaiting) {
    struct {
        const char *bytes;
        int code;
    } cases[] = {
        {"\033OP", KC_F1},    {"\033OQ", KC_F2},    {"\033OR", KC_F3},    {"\033OS", KC_F4},
        {"\033[15~", KC_F5},  {"\033[17~", KC_F6},  {"\033[18~", KC_F7},  {"\033[19;2~", KC_F8},
        {"\033[1~", KC_HOME}, {"\033[5~", KC_PGUP}, {"\033OA", KC_UP},    {"\033OD", KC_LEFT},
        {"\033OC", KC_RIGHT}, {"\033OB", KC_DOWN},  {"\033[4~", KC_END},  {"\033[6~", KC_PGDN},
        {"\033[2~", KC_INS},  {"\033[3~", KC_DEL},  {"\033[23~", KC_F11}, {"\033[24~", KC_F12},
    };
    for (const auto &c : cases) {
        type(c.bytes);
        auto t0 = clk::now();
        EXPECT_EQ(wxgetch(), c.code) << "sequence " << (c.bytes + 1);
        EXPECT_LT(ms_since(t0), 200) << "sequence " << (c.bytes + 1);
    }
}

TEST_F(Keys, LoneEscReturnsAfterTheWait) {
    for (int esc : {1, 27}) {
        escape = esc;
        type("\033");
        auto t0 = clk::now();
        EXPECT_EQ(wxgetch(), 27);
        long ms = ms_since(t0);
        EXPECT_GE(ms, 350) << "command key " << esc;
        EXPECT_LT(ms, 1500) << "command key " << esc;
    }
}

TEST_F(Keys, SequenceCompletedWithinTheWaitIsOneKey) {
    type("\033O");
    std::thread late([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ASSERT_EQ(write(master, "A", 1), 1);
    });
    int k = wxgetch();
    late.join();
    EXPECT_EQ(k, KC_UP);
}

TEST_F(Keys, BrokenPrefixComesBackByteByByteInOrder) {
    type("\033Ozq#");
    EXPECT_EQ(wxgetch(), 27);
    EXPECT_NE(io_pending, 0); // the caller must come back for the rest
    EXPECT_EQ(keys(4), (std::vector<int>{'O', 'z', 'q', '#'}));

    // A prefix that runs dry: handed back after the wait.
    type("\033[1");
    auto t0 = clk::now();
    EXPECT_EQ(keys(3), (std::vector<int>{27, '[', '1'}));
    EXPECT_GE(ms_since(t0), 350);
}

TEST_F(Keys, EightByteSequenceNeverMatchesSevenByteDoes) {
    EXPECT_EQ(decode("\033[20;12~"), (std::vector<int>{27, '[', '2', '0', ';', '1', '2', '~'}));
    EXPECT_EQ(decode("\033[19;2~"), (std::vector<int>{KC_F8}));
}

TEST_F(Keys, EscapePrefixMeta) {
    struct {
        int escape;
        const char *bytes;
        std::vector<int> want;
    } cases[] = {
        {27, "\033x", {KC_META + 'x'}},
        {27, "\033\177", {KC_META + 127}}, // the erase byte inside a sequence stays
        {27, "\033\033", {KC_META + 27}},
        {27, "\033[z", {27, '[', 'z'}}, // ESC [ begins key sequences: no meta
        {1, "\033x", {27, 'x'}},
        {128, "\033x", {27, 'x'}},
    };
    for (const auto &c : cases) {
        escape = c.escape;
        EXPECT_EQ(decode(c.bytes), c.want) << "command key " << c.escape;
    }
}

TEST_F(Keys, MetaKeyTypedInTwoPieces) {
    escape = 27;
    type("\033");
    std::thread late([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(write(master, "b", 1), 1);
    });
    int k = wxgetch();
    late.join();
    EXPECT_EQ(k, KC_META + 'b');
}

TEST_F(Keys, EraseLineFeedAndPlainBytes) {
    // F10 sends a line feed on this terminal: a line feed is still 10.
    EXPECT_EQ(decode("\177\n\r a\001\377"), (std::vector<int>{8, 10, 13, ' ', 'a', 1, 255}));
}

TEST_F(Keys, IoPendingTellsOfBufferedKeys) {
    type("ab");
    EXPECT_EQ(wxgetch(), 'a');
    EXPECT_NE(io_pending, 0);
    EXPECT_EQ(keys_in_buf, 1);
    EXPECT_EQ(wxgetch(), 'b');
    EXPECT_EQ(io_pending, 0);
}

TEST_F(Keys, PastedTextAndKeysMixed) {
    EXPECT_EQ(decode("ls\033OA\033[3~x"), (std::vector<int>{'l', 's', KC_UP, KC_DEL, 'x'}));
}

TEST_F(Keys, ConsoleFastPaths) {
    isconsole = 1;

    // A byte that came alone is a key by itself: no wait, no matching.
    type("\033");
    auto t0 = clk::now();
    EXPECT_EQ(wxgetch(), 27);
    EXPECT_LT(ms_since(t0), 200);

    escape = 27;
    type("\033x");
    EXPECT_EQ(wxgetch(), KC_META + 'x');

    // Whole sequences are still decoded.
    type("\033OB");
    EXPECT_EQ(wxgetch(), KC_DOWN);

    escape = 1;
    type("\033x");
    EXPECT_EQ(keys(2), (std::vector<int>{27, 'x'}));
    EXPECT_EQ(decode("\033[1"), (std::vector<int>{27, '[', '1'}));
}

// End of input: a pipe whose writer is gone, on standard input.
TEST_F(Keys, EndOfInputGivesMinusOneAfterTheTypedBytes) {
    struct {
        const char *bytes;
        std::vector<int> want;
    } cases[] = {
        {"", {-1, -1}},
        {"q", {'q', -1}},
        {"\033O", {27, 'O', -1}}, // a prefix cut by the end is not lost
    };
    for (const auto &c : cases) {
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        ASSERT_EQ(write(p[1], c.bytes, strlen(c.bytes)), (ssize_t)strlen(c.bytes));
        close(p[1]);
        dup2(p[0], 0);
        close(p[0]);
        auto t0 = clk::now();
        EXPECT_EQ(keys((int)c.want.size()), c.want) << "input \"" << c.bytes << "\"";
        EXPECT_LT(ms_since(t0), 200);
        dup2(slave, 0);
    }
}

TEST_F(Keys, ReadErrorGivesMinusOne) {
    int fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    dup2(fd, 0); // not readable: read fails with EBADF
    close(fd);
    EXPECT_EQ(wxgetch(), -1);
    dup2(slave, 0);
}

} // namespace

// Without a loadable terminal description the decoder cannot work at all.
TEST(KeysDeathTest, UnknownTerminalEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("TERM", "no-such-terminal-xyz", 1);
            wxgetch();
        },
        ::testing::ExitedWithCode(1), "No termcap entry\\.");
}

// Pasted text is taken in one read, however long (up to the decoder's 4 KiB),
// and decoded with the keys inside it; the caller hears before the decoder
// waits for the user (for the next read, or the rest of a key sequence),
// never while typed bytes are still buffered.
TEST_F(Keys, APasteIsOneReadAndTheCallerHearsBeforeEveryWait) {
    static int waits;
    waits = 0;
    before_key_wait = [] { waits++; };
    std::string text(3000, 'p');
    text.replace(1000, 3, "\033OA");
    type(text + "\033");

    std::vector<int> want, got;
    for (size_t i = 0; i < text.size(); i++) {
        if (i == 1000) {
            want.push_back(KC_UP);
            i += 2;
        } else {
            want.push_back('p');
        }
    }
    got.push_back(wxgetch());
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(keys_in_buf, (int)text.size()) << "the whole paste came in one read";
    while (got.size() < want.size())
        got.push_back(wxgetch());
    EXPECT_EQ(got, want);
    EXPECT_EQ(waits, 1) << "no wait while typed bytes were buffered";
    // A lone ESC at the end: the decoder waits for the rest of a sequence.
    EXPECT_EQ(wxgetch(), 27);
    EXPECT_EQ(waits, 2);
    before_key_wait = nullptr;
}

// ---- Bracketed paste and mouse reports ----

// Between the terminal's paste markers every byte is text: the erase
// character, a line feed, the command key and a key's sequence come out as
// pasted bytes; a marker split over reads or one that is only begun is
// still found, and what only looked like the end is text.
TEST_F(Keys, APasteBetweenItsMarkersIsTextWhateverItHolds) {
    auto pasted = [](const std::string &s) {
        std::vector<int> v;
        for (unsigned char c : s)
            v.push_back(KC_PASTED + c);
        return v;
    };
    auto with = [](int first, std::vector<int> v, int last) {
        v.insert(v.begin(), first);
        v.push_back(last);
        return v;
    };
    struct Case {
        const char *what;
        std::string typed;
        std::vector<int> keys;
    } cases[] = {
        {"text and controls", "\033[200~a\177\n\001\033OA\033[201~",
         with(KC_PASTE_BEGIN, pasted("a\177\n\001\033OA"), KC_PASTE_END)},
        {"an empty paste", "\033[200~\033[201~", {KC_PASTE_BEGIN, KC_PASTE_END}},
        {"a marker that does not end", "\033[200~x\033[201\033[201~",
         with(KC_PASTE_BEGIN, pasted("x\033[201"), KC_PASTE_END)},
        {"ESC ESC before the end", "\033[200~\033\033[201~",
         with(KC_PASTE_BEGIN, pasted("\033"), KC_PASTE_END)},
        {"the start marker inside", "\033[200~\033[200~\033[201~",
         with(KC_PASTE_BEGIN, pasted("\033[200~"), KC_PASTE_END)},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        EXPECT_EQ(decode(k.typed), k.keys);
    }
    // The end marker in two reads; keys after the paste are keys again.
    type("\033[200~ab\033[2");
    EXPECT_EQ(keys(3), (std::vector<int>{KC_PASTE_BEGIN, KC_PASTED + 'a', KC_PASTED + 'b'}));
    type("01~\177\033OA");
    EXPECT_EQ(keys(3), (std::vector<int>{KC_PASTE_END, KEY_BACKSPACE, KC_UP}));
}

// A paste whose end never comes ends when the terminal falls silent, so
// that the command key works again; the bytes held for the marker are text.
TEST_F(Keys, APasteWithoutItsEndEndsWhenTheTerminalFallsSilent) {
    type("\033[200~x\033[20");
    EXPECT_EQ(keys(2), (std::vector<int>{KC_PASTE_BEGIN, KC_PASTED + 'x'}));
    auto t0 = clk::now();
    std::vector<int> rest = keys(5);
    EXPECT_GE(ms_since(t0), 1500);
    EXPECT_EQ(rest, (std::vector<int>{KC_PASTED + 27, KC_PASTED + '[', KC_PASTED + '2',
                                      KC_PASTED + '0', KC_PASTE_END}));
    EXPECT_EQ(decode("\001"), (std::vector<int>{1}));
}

// Mouse reports in the SGR form and in the older X10 bytes become one
// KC_MOUSE each with the event in scr_mouse (0-based cells); a report that
// is cut short or malformed is dropped without eating what follows.
TEST_F(Keys, MouseReportsBecomeOneEventEach) {
    struct Case {
        const char *what;
        std::string typed;
        mouse_event ev;
    } cases[] = {
        {"SGR press", "\033[<0;12;5M", {0, 11, 4, false}},
        {"SGR release", "\033[<2;1;1m", {2, 0, 0, true}},
        {"SGR wheel with Control", "\033[<80;200;60M", {80, 199, 59, false}},
        {"SGR motion", "\033[<32;3;4M", {32, 2, 3, false}},
        {"X10 press",
         std::string("\033[M") + (char)(32 + 1) + (char)(33 + 9) + (char)(33 + 2),
         {1, 9, 2, false}},
        {"X10 release", std::string("\033[M") + (char)(32 + 3) + "!!", {0, 0, 0, true}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        scr_mouse = mouse_event{-1, -1, -1, false};
        EXPECT_EQ(decode(k.typed + "z"), (std::vector<int>{KC_MOUSE, 'z'}));
        EXPECT_EQ(scr_mouse.button, k.ev.button);
        EXPECT_EQ(scr_mouse.x, k.ev.x);
        EXPECT_EQ(scr_mouse.y, k.ev.y);
        EXPECT_EQ(scr_mouse.release, k.ev.release);
    }
    EXPECT_EQ(decode("\033[<0;5Mz"), (std::vector<int>{'z'})) << "two numbers only";
    EXPECT_EQ(decode("\033[<;1;1Mz"), (std::vector<int>{'z'})) << "a number missing";
}
