// Hostile line input for the emulator: megabytes of random and escape-heavy
// bytes from fixed seeds, on a screen wider than the tab-stop table, through
// every terminal type and option, with capture, echo and time stamps on, and
// after re-targeting to windows of other sizes. Run under the sanitizers this
// shows that no input reads or writes out of bounds; the checks after every
// chunk show that the cursor and the scroll region never leave the window.
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "session/session.h"

#include <gtest/gtest.h>

#include "testutil.h"
#include "vt_harness.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using namespace vt_harness;

namespace {

size_t bytes_to_host = 0;
int host(const char *s, int len) {
    bytes_to_host += len ? (size_t)len : strlen(s);
    return 0;
}
void keyb(int, int) {}
FILE *capfile = nullptr;
void capture(int received, int) {
    if (capfile != nullptr) putc(received, capfile);
}
const char *answerback() {
    return "\033[c\033[6n\005";
}

class ScreenEnv : public ::testing::Environment {
  public:
    void SetUp() override { ASSERT_EQ(start_screen(203, 40), 0); }
};
[[maybe_unused]] auto *const env = ::testing::AddGlobalTestEnvironment(new ScreenEnv);

// Pieces that make random input reach deep into the parser.
const char *const fragments[] = {
    "\033[",
    "\033[?",
    "\x9b",
    "\033P",
    "\033\\",
    "\033(",
    "\033)",
    "\033#8",
    "\033#",
    "\033c",
    "\033D",
    "\033M",
    "\033E",
    "\033H",
    "\033Z",
    "\0337",
    "\0338",
    "\033=",
    "\033>",
    ";",
    "0",
    "1",
    "9",
    "65535",
    "65536",
    "4294967296",
    "99999999999999999999",
    "?",
    "h",
    "l",
    "m",
    "r",
    "H",
    "f",
    "A",
    "B",
    "C",
    "D",
    "J",
    "K",
    "L",
    "M",
    "P",
    "X",
    "@",
    "c",
    "g",
    "n",
    "s",
    "u",
    "x",
    "6",
    "7",
    "25",
    "\r",
    "\n",
    "\t",
    "\b",
    "\x0b",
    "\x0c",
    "\x0e",
    "\x0f",
    "\x18",
    "\x1a",
    "\x05",
    "cursor.off",
    "linewrap.off",
    "linewrap.on",
    "cursor.on",
    "\xe9",
    "\xff",
    "\x7f",
    "\xc3\xa9",
    "\xe4\xba\x9b",
    "\xf0\x9f\x98\x80",
    "\xcc\x81",
    "\xc2\x9b",
    "\x9d",
    "\x9c",
    "\x90",
    "\033]0;",
    "\033_",
    "\033^",
    "\033X",
    "\a",
    "\033(0",
    "\033*B",
    ":",
    ">",
    " ",
    "$",
    "\033[38:2::1:2:3m",
    "\033[38;5;",
    "\033[?3h",
    "\033[S",
    "\033[T",
    "\033[b",
    "\033[Z",
    "\033[I",
    "\033[G",
    "\033[d",
    "\033[65535b",
    "q",
    "lqqk",
    "\033[5;20r",
    "\033[20;5r",
    "\033[?6h",
    "\033[?6l",
    "\033[4h",
    "\033[4l",
    "\033[3g",
    "\033[?7l",
    "\033[?7h",
    "\033[1;31;44m",
    "\033[0m",
    "\033[999;999H",
    "\033[200C",
};

std::string random_input(std::mt19937 &rng, size_t n, bool escape_heavy) {
    std::string s;
    s.reserve(n + 64);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<size_t> frag(0, std::size(fragments) - 1);
    std::uniform_int_distribution<int> pick(0, 9);
    while (s.size() < n) {
        if (escape_heavy && pick(rng) < 7)
            s += fragments[frag(rng)];
        else
            s += (char)byte(rng);
    }
    return s;
}

void check_window(const WIN *w) {
    ASSERT_GE(w->curx, 0);
    ASSERT_LE(w->curx, w->xs);
    ASSERT_GE(w->cury, 0);
    ASSERT_LT(w->cury, w->ys);
    ASSERT_GE(w->sy1, w->y1);
    ASSERT_LE(w->sy2, w->y2);
    ASSERT_LE(w->sy1, w->sy2);
}

struct FuzzRun {
    unsigned seed;
    int type;
    bool escape_heavy;
};

const char *type_name(int type) {
    return type == VT100 ? "VT102" : type == ANSI ? "ANSI" : type == MINIX ? "MINIX" : "other";
}

// How a run is printed (and named below): its fields, never its bytes, which
// hold padding that differs from build to build.
void PrintTo(const FuzzRun &r, std::ostream *os) {
    *os << "seed " << r.seed << ", " << type_name(r.type)
        << (r.escape_heavy ? ", escape-heavy" : ", text");
}

std::string run_name(const ::testing::TestParamInfo<FuzzRun> &info) {
    return "seed" + std::to_string(info.param.seed) + "_" + type_name(info.param.type) +
           (info.param.escape_heavy ? "_escapes" : "_text");
}

// Every cell holds a printable character: no control of either set.
void check_cells(const WIN *w) {
    for (int y = w->y1; y <= w->y2; y++)
        for (int x = w->x1; x <= w->x2; x++) {
            uint32_t v = scr_base(scr_cell(x, y)->value);
            ASSERT_TRUE(v >= 0x20 && v != 0x7F && !(v >= 0x80 && v < 0xA0))
                << "cell " << x << "," << y << " holds " << v;
        }
}

class VtFuzz : public ::testing::TestWithParam<FuzzRun> {};

TEST_P(VtFuzz, SurvivesAndStaysInsideTheWindow) {
    const FuzzRun run = GetParam();
    std::mt19937 rng(run.seed);
    TempDir dir;
    std::string cap = dir.file("capture");

    WIN *w = open_terminal_window(50);
    ASSERT_NE(w, nullptr);
    vt_install(host, keyb, w);
    vt_install_hooks(vt_hooks{capture, answerback, nullptr, nullptr, nullptr});
    {
        ScreenOut out;
        vt_init(run.type, WHITE, BLACK, 1, 0, 0);
    }
    scr_set_dirflush(0); // as while the session relays
    capfile = fopen(cap.c_str(), "w");
    ASSERT_NE(capfile, nullptr);

    // Smaller windows to re-target to, as after a size or status-line change.
    WIN *other[2] = {nullptr, nullptr};
    // One megabyte per seed in the normal run; PELORIN_FUZZ_MB asks for more.
    const char *mb = getenv("PELORIN_FUZZ_MB");
    const size_t total = (mb != nullptr && atoi(mb) > 0 ? (size_t)atoi(mb) : 1u) << 20;
    const size_t chunk = 4096;
    std::uniform_int_distribution<int> opt(0, 15);
    for (size_t done = 0; done < total; done += chunk) {
        // Vary the options every chunk: capture, echo, stamps, translation...
        int o = opt(rng);
        vt_set_addlf(o & 1);
        vt_set_wrap((o >> 1) & 1);
        vt_set_capture((o >> 2) & 1);
        vt_set_bs((o & 8) ? 127 : 8);
        vt_set_echo((o % 5) == 0);
        vt_set_cursor_mode(1 + (o & 1));
        vt_set_asis((o >> 3) & 1);
        vt_set_timestamp(o % 4);
        vt_set_addcr((o >> 2) & 1);
        // The host's text: UTF-8 or 8-bit, with or without C1 controls.
        vt_set_host_text((o >> 1) & 1, (o >> 3) & 1);
        std::string bytes = random_input(rng, chunk, run.escape_heavy);
        feed(bytes.data(), bytes.size());
        check_window(w);
        if ((done / chunk) % 16 == 0) check_cells(w);
        if (HasFatalFailure()) break;

        // Now and then, keys (their echo goes through the parser as well).
        if ((done / chunk) % 64 == 7) {
            ScreenOut out;
            for (int c : {KC_UP, KC_F12, KC_DEL, 13, 8, 27, KC_META + 1})
                vt_send(c);
        }
        // Now and then, draw into a narrower, lower window and come back.
        if ((done / chunk) % 128 == 31) {
            ScreenOut out;
            other[0] = pl_wopen(10, 5, 60, 12, BORDER_NONE, 0, WHITE, BLACK, 1, 0, 1);
            ASSERT_NE(other[0], nullptr);
            other[0]->autocr = 0;
            vt_pinit(other[0], -1, -1);
        }
        if ((done / chunk) % 128 == 40 && other[0] != nullptr) {
            check_window(other[0]);
            ScreenOut out;
            vt_pinit(w, -1, -1);
            pl_wclose(other[0], 1);
            other[0] = nullptr;
        }
    }
    if (other[0] != nullptr) {
        ScreenOut out;
        vt_pinit(w, -1, -1);
        pl_wclose(other[0], 1);
    }
    fclose(capfile);
    capfile = nullptr;
    vt_set_addlf(0);
    vt_set_wrap(1);
    vt_set_capture(0);
    vt_set_echo(0);
    vt_set_timestamp(0);
    vt_set_addcr(0);
    // The emulator still works normally afterwards.
    const char sane[] = "\033c\033[H\033[2JOK\033[6n";
    bytes_to_host = 0;
    feed(sane, sizeof sane - 1);
    EXPECT_EQ(scr_cell(w->x1, w->y1)->value, (uint32_t)'O');
    EXPECT_EQ(scr_cell(w->x1 + 1, w->y1)->value, (uint32_t)'K');
    EXPECT_EQ(bytes_to_host, strlen("\033[1;3R"));
    EXPECT_EQ(w->curx, 2);
    close_window(w);
    vt_install(nullptr, nullptr, nullptr);
    vt_install_hooks(vt_hooks{});
    scr_set_dirflush(1);
}

INSTANTIATE_TEST_SUITE_P(Seeds, VtFuzz,
                         ::testing::Values(FuzzRun{1, VT100, false}, FuzzRun{2, VT100, true},
                                           FuzzRun{3, ANSI, true}, FuzzRun{4, MINIX, true},
                                           FuzzRun{5, ANSI, false}, FuzzRun{6, VT100, true}),
                         run_name);

} // namespace
