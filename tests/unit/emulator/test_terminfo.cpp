// The terminal description of the emulator: it compiles, the keys it lists
// are what the key encoder sends, and the modes it names are the ones the
// emulator switches.
#include "screen/screen.h"
#include "emulator/emulator.h"

#include <gtest/gtest.h>

#include "../fuzz/vt_harness.h"
#include "screenutil.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

using namespace vt_harness;

namespace {

std::string sent;

int host(const char *s, int len) {
    sent.append(s, len ? (size_t)len : strlen(s));
    return 0;
}

TempDir *dir = nullptr;
std::map<std::string, std::string> caps; // the compiled entry's strings, unescaped

// A string capability as infocmp writes it, as the bytes it stands for
// (the escapes the entry uses: \E, ^X, \\, \, and \^).
std::string unescape(const std::string &s) {
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'E' ? '\033' : c == 'n' ? '\n' : c == 'r' ? '\r' : c;
        } else if (s[i] == '^' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == '?' ? '\177' : (char)(c & 0x1f);
        } else {
            out += s[i];
        }
    }
    return out;
}

class Env : public ::testing::Environment {
  public:
    void SetUp() override {
        ASSERT_NE(start_emulator_screen(80, 24), nullptr);
        dir = new TempDir;
        std::string cmd = std::string("tic -x -o '") + dir->path + "' '" PELORIN_TERMINFO_SRC
                          "' 2>'" + dir->file("tic.err") + "'";
        ASSERT_EQ(system(cmd.c_str()), 0) << read_file(dir->file("tic.err"));
        EXPECT_EQ(read_file(dir->file("tic.err")), "") << "tic warns about the entry";
        cmd = "TERMINFO='" + dir->path + "' infocmp -1 -x pelorin";
        FILE *p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char line[512];
        while (fgets(line, sizeof line, p) != nullptr) {
            std::string l = line;
            size_t eq = l.find('=');
            size_t end = l.rfind(',');
            if (l[0] != '\t' || eq == std::string::npos || end == std::string::npos || end < eq)
                continue;
            caps[l.substr(1, eq - 1)] = unescape(l.substr(eq + 1, end - eq - 1));
        }
        ASSERT_EQ(pclose(p), 0);
    }
};
[[maybe_unused]] auto *const env = ::testing::AddGlobalTestEnvironment(new Env);

class Terminfo : public ::testing::Test {
  protected:
    WIN *w = nullptr;
    void SetUp() override {
        ScreenOut out;
        w = pl_wopen(0, 0, the_screen.COLS - 1, the_screen.LINES - 1, BORDER_NONE, 0, WHITE, BLACK, 1, 10, 1);
        ASSERT_NE(w, nullptr);
        vt_install(host, nullptr, w);
        vt_set_host_text(1, 0);
        vt_init(VT100, WHITE, BLACK, 1, 0, 0);
        vt_set_bs(127); // the Backspace key's default
    }
    void TearDown() override {
        ScreenOut out;
        pl_wclose(w, 1);
        vt_install(nullptr, nullptr, nullptr);
    }
    void in(const std::string &s) { feed(s.data(), s.size()); }
};

// Every key the entry lists is what the emulator sends for it, with the
// keypad switched on as the entry's smkx does.
TEST_F(Terminfo, TheKeysAreWhatTheEncoderSends) {
    const struct {
        const char *cap;
        int key;
    } keys[] = {
        {"kcuu1", KC_UP},  {"kcud1", KC_DOWN}, {"kcub1", KC_LEFT}, {"kcuf1", KC_RIGHT},
        {"khome", KC_HOME}, {"kend", KC_END},  {"kich1", KC_INS},  {"kdch1", KC_DEL},
        {"kpp", KC_PGUP},  {"knp", KC_PGDN},   {"kf1", KC_F1},     {"kf2", KC_F2},
        {"kf3", KC_F3},    {"kf4", KC_F4},     {"kf5", KC_F5},     {"kf6", KC_F6},
        {"kf7", KC_F7},    {"kf8", KC_F8},     {"kf9", KC_F9},     {"kf10", KC_F10},
        {"kf11", KC_F11},  {"kf12", KC_F12},   {"kbs", KEY_BACKSPACE},
    };
    ASSERT_NE(caps.count("smkx"), 0u);
    in(caps["smkx"]);
    for (const auto &k : keys) {
        SCOPED_TRACE(k.cap);
        ASSERT_NE(caps.count(k.cap), 0u);
        sent.clear();
        vt_send(k.key);
        EXPECT_EQ(sent, caps[k.cap]);
    }
    // Every key the entry lists is one of these.
    for (const auto &[name, value] : caps) {
        if (name[0] != 'k' || name == "kmous") continue;
        bool known = false;
        for (const auto &k : keys)
            known |= name == k.cap;
        EXPECT_TRUE(known) << name << " is listed but not checked";
    }
}

// The modes the entry names are those the emulator switches.
TEST_F(Terminfo, TheModesAreTheEmulators) {
    in(caps["smcup"]);
    EXPECT_TRUE(pl_walternate_shown(w));
    in(caps["rmcup"]);
    EXPECT_FALSE(pl_walternate_shown(w));
    in(caps["BE"]);
    EXPECT_EQ(vt.paste, 1);
    in(caps["BD"]);
    EXPECT_EQ(vt.paste, 0);
    // XM with 1 switches SGR mouse reports on, with 0 off.
    const std::string xm = caps["XM"];
    EXPECT_EQ(xm, "\033[?1006;1000%?%p1%{1}%=%th%el%;");
    in("\033[?1006;1000h");
    EXPECT_EQ(vt.mouse, 1000);
    EXPECT_EQ(vt.mouse_sgr, 1);
    sent.clear();
    vt_send_mouse(0, 2, 3, 0);
    EXPECT_EQ(sent.substr(0, caps["kmous"].size()), caps["kmous"]);
    in(caps["rmkx"]);
    sent.clear();
    vt_send(KC_UP);
    EXPECT_EQ(sent, "\033[A") << "rmkx gives the normal cursor keys back";
}

} // namespace
