// How modem strings, macros and keys typed during a script reach the line,
// write by write, and what a save keeps of the line settings a string's
// backslash-b changes.
//
// The line is one end of a packet socket pair: every write to it arrives at
// the far end as one message, so the test sees exactly how the bytes were cut
// into writes.
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "dialing/dialing.h"
#include "dialing/dialing_internal.h"
#include "session/session.h"
#include "emulator/emulator.h"
#include "transfers/transfers.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const Snapshot builtin;

// The messages waiting at `fd`, read until it has been quiet for `ms`.
std::vector<std::string> messages(int fd, int ms) {
    std::vector<std::string> got;
    char buf[65536];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0 || !(p.revents & POLLIN)) break;
        ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        got.emplace_back(buf, (size_t)n);
    }
    return got;
}

std::string joined(const std::vector<std::string> &v) {
    std::string s;
    for (const auto &m : v)
        s += m;
    return s;
}

// A line whose far end keeps the boundaries of the writes.
struct PacketLine {
    int far = -1;
    PacketLine() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) abort();
        line_set_kind("unix#"); // no line settings to apply
        the_line.portfd.reset(sv[0]);
        far = sv[1];
        the_line.portfd_is_connected = 1;
    }
    ~PacketLine() {
        line_close();
        if (far >= 0) close(far);
        line_set_kind("/dev/ttyS0");
    }
    bool line_blocking() const { return !(fcntl(the_line.portfd, F_GETFL) & O_NONBLOCK); }
};

// What the far end had received at each pause of a string, and the writes
// it received in all.
int pause_far = -1;
std::vector<std::string> received;
std::vector<std::string> at_pause;
unsigned recording_pause(unsigned) {
    auto now = messages(pause_far, 0);
    received.insert(received.end(), now.begin(), now.end());
    at_pause.push_back(joined(received));
    return 0;
}

class ModemWrites : public ::testing::Test {
  protected:
    PacketLine line;
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        current_dial.dial_sleep = recording_pause;
        pause_far = line.far;
        received.clear();
        at_pause.clear();
        current_dial.dial_user = current_dial.dial_pass = nullptr;
    }
    void TearDown() override { current_dial.dial_user = current_dial.dial_pass = nullptr; }
    std::vector<std::string> writes() {
        auto rest = messages(line.far, 50);
        received.insert(received.end(), rest.begin(), rest.end());
        return received;
    }
};

// Each stretch between two pauses is one write, sent before the pause; the
// far end gets the same bytes in the same order as one write per byte gave.
TEST_F(ModemWrites, AStringGoesOutInOneWriteBetweenItsPauses) {
    char user[] = "me^M", pass[] = "p~w";
    const struct {
        const char *s;
        int how;
        std::vector<std::string> writes;
        std::vector<std::string> at_pauses; // all the far end had at each pause
    } cases[] = {
        {"AT&F^M", 0, {"AT&F\r"}, {}},
        {"~~+++~~ATH^M", 0, {"+++", "ATH\r"}, {"", "", "+++", "+++"}},
        {"ATZ~", 0, {"ATZ"}, {"ATZ"}},
        {"~x^^y", 1, {"~x^y"}, {}},
        {"ab^~cd", 1, {"ab", "cd"}, {"ab"}},
        {"^[[A\\q^~", 0, {"\033[A\x1e"}, {}},
        // What the line settings escape follows goes out after the change.
        {"A\\bD9B", 0, {"A", "9B"}, {}},
        // A user name and password are part of the string they stand in.
        {"\\u-\\P!", 0, {"me\r-p", "w!"}, {"me\r-p"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.s);
        received.clear();
        at_pause.clear();
        current_dial.dial_user = user;
        current_dial.dial_pass = pass;
        mputs(c.s, c.how);
        EXPECT_EQ(writes(), c.writes);
        EXPECT_EQ(at_pause, c.at_pauses);
        EXPECT_TRUE(line.line_blocking()) << "the line's mode is put back after the string";
    }
}

// A macro joins the keys typed in the same keyboard read: they leave
// together, and a pause in the macro sends what came before it first.
TEST_F(ModemWrites, AMacroGoesOutWithTheKeysOfItsRead) {
    line_batch_begin();
    line_send("k", 1);
    mputs("ab^~cd", 1);
    line_send("z", 1);
    EXPECT_EQ(at_pause, std::vector<std::string>{"kab"});
    EXPECT_EQ(line_batch_end(), 0);
    EXPECT_EQ(writes(), (std::vector<std::string>{"kab", "cdz"}));
}

// More bytes than one piece holds (a long user name) are all sent, in order.
TEST_F(ModemWrites, NothingIsLostWhenAStringOutgrowsOneWrite) {
    std::string name;
    for (int i = 0; i < 700; i++)
        name += (char)('a' + i % 26);
    std::vector<char> user(name.begin(), name.end());
    user.push_back('\0');
    current_dial.dial_user = user.data();
    mputs("<\\u>~!", 0);
    auto w = writes();
    EXPECT_EQ(joined(w), "<" + name + ">!");
    ASSERT_EQ(at_pause.size(), 1u);
    EXPECT_EQ(at_pause[0], "<" + name + ">");
    EXPECT_LE(w.size(), 5u) << "a few writes, not one per byte";
}

// A line that takes nothing ends the string there: no later pause is made,
// and the line's mode is put back all the same.
TEST_F(ModemWrites, AFailedWriteEndsTheStringAndPutsTheModeBack) {
    close(line.far);
    line.far = -1;
    mputs("AT~~~ATZ~~", 0);
    EXPECT_TRUE(at_pause.empty());
    EXPECT_TRUE(line.line_blocking());
}

// ---- What a save keeps of the settings backslash-b changes ----

class LineSettingsEscape : public ::testing::Test {
  protected:
    PacketLine line;
    TempDir dir;
    void SetUp() override {
        std::copy(builtin.p.begin(), builtin.p.end(), mpars);
        std::copy(builtin.m.begin(), builtin.m.end(), mmacs);
        current_dial.dial_sleep = recording_pause;
        pause_far = line.far;
    }
    void TearDown() override { std::copy(builtin.p.begin(), builtin.p.end(), mpars); }
    void personal_file(const std::string &text) {
        std::string path = dir.file("conf");
        write_file(path, text);
        FILE *fp = fopen(path.c_str(), "r");
        ASSERT_NE(fp, nullptr);
        EXPECT_EQ(readpars(fp, CONFIG_PERSONAL), 0);
        fclose(fp);
    }
    // The value a save writes for `key`, "-" when it writes none.
    std::string saved(const char *key) {
        std::string path = dir.file("saved");
        EXPECT_EQ(save_config_file(path.c_str(), 0), 0);
        std::string text = read_file(path);
        std::string head = std::string("pu ") + key + " ";
        size_t at = text.find(head);
        if (at == std::string::npos) return "-";
        size_t from = text.find_first_not_of(' ', at + head.size());
        return text.substr(from, text.find('\n', from) - from);
    }
};

// The string asks for its settings each time it is used: they last for the
// run, and a save writes what the files gave, or what the user chose in the
// setup screens, like a speed given on the command line.
TEST_F(LineSettingsEscape, ASaveKeepsTheConfiguredSettings) {
    const struct {
        const char *name;
        const char *file;
        void (*before)(); // what the user did before the string was sent
        void (*after)();  // and afterwards
        const char *speed_now, *parity_now;
        const char *speed_saved, *parity_saved;
    } cases[] = {
        {"from the personal file", "pu baudrate 19200\npu parity O\n", nullptr, nullptr, "38400",
         "E", "19200", "O"},
        {"built in", "", nullptr, nullptr, "38400", "E", "-", "-"},
        {"chosen in the setup screens before", "pu baudrate 19200\n",
         [] {
             snprintf(P_BAUDRATE, sizeof mpars[0].value, "%s", "57600");
             mark_changed(P_BAUDRATE);
         },
         nullptr, "38400", "E", "57600", "-"},
        {"chosen in the setup screens afterwards", "pu baudrate 19200\n", nullptr,
         [] { mark_changed(P_BAUDRATE); }, "38400", "E", "38400", "-"},
        {"given on the command line", "pu baudrate 19200\n",
         [] { set_for_this_run(PAR_BAUDRATE, "2400"); }, nullptr, "38400", "E", "19200", "-"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::copy(builtin.p.begin(), builtin.p.end(), mpars);
        personal_file(c.file);
        if (c.before) c.before();
        mputs("\\bDM", 0);
        if (c.after) c.after();
        EXPECT_STREQ(P_BAUDRATE, c.speed_now);
        EXPECT_STREQ(P_PARITY, c.parity_now);
        EXPECT_EQ(saved("baudrate"), c.speed_saved);
        EXPECT_EQ(saved("parity"), c.parity_saved);
    }
}

// A setting the string leaves as it was stays as the user had it: marked
// rows keep being saved, and the ones the string changed keep their files'.
TEST_F(LineSettingsEscape, OnlyTheSettingsItChangesAreForTheRun) {
    personal_file("pu baudrate 19200\npu bits 7\n");
    snprintf(P_BITS, sizeof mpars[0].value, "%s", "8");
    mark_changed(P_BITS);
    mputs("\\bD", 0); // the speed only
    EXPECT_STREQ(P_BAUDRATE, "38400");
    EXPECT_EQ(saved("baudrate"), "19200");
    EXPECT_EQ(saved("bits"), "8");
}

// ---- Keys typed while a script runs ----

const char *const terminfo_src = "pltest7|pelorin modem write test terminal,\n"
                                 "\tcols#80, lines#24,\n"
                                 "\tcup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[2J, el=\\E[K,\n";

class ScriptKeys : public ::testing::Test {
  protected:
    static PtyScreen kbd;
    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_NO_FATAL_FAILURE(kbd.open("pltest7", terminfo_src, 24, 80));
        ASSERT_EQ(kbd.start(), 0);
    }
    static void TearDownTestSuite() { kbd.close(); }

    PacketLine line;
    TempDir home;
    std::string ready, blocking;

    void SetUp() override {
        current_dial.dial_sleep = recording_pause;
        pause_far = line.far;
        received.clear();
        at_pause.clear();
        logfname[0] = '\0';
        snprintf(homedir, sizeof homedir, "%s", home.path.c_str());
        snprintf(P_SCRIPTDIR, sizeof mpars[0].value, "%s", home.path.c_str());
        ready = home.file("ready");
        blocking = home.file("blocking");
        // The interpreter notes whether the line it was given is in blocking
        // mode, says it is ready, and ends at the first byte from the far end.
        std::string prog = home.file("interp");
        write_file(prog, "#!/bin/sh\n"
                         "python3 -c 'import os; print(os.get_blocking(0))' > " +
                             blocking + "\ntouch " + ready + "\nhead -c 1 > /dev/null\n");
        chmod(prog.c_str(), 0700);
        snprintf(P_SCRIPTPROG, sizeof mpars[0].value, "%s", prog.c_str());
        kbd.to_file();
        init_emul(VT100, 1);
        kbd.to_stdout();
        vt_opts.ch_delay = 0;
        vt_opts.nl_delay = 0;
        vt_opts.echo = 0;
    }
    void TearDown() override {
        if (us != nullptr) pl_wclose(us, 0);
        if (st != nullptr) pl_wclose(st, 0);
        us = st = nullptr;
        vt_opts.ch_delay = 0;
    }

    static bool wait_for_file(const std::string &path) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (access(path.c_str(), F_OK) != 0) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Runs `run` while a typist waits for the script to be ready, types
    // `keys` in one go, collects what the far end gets until it holds
    // `expect` bytes, and then lets the script end.
    std::vector<std::string> type_during(const std::function<void()> &run, const std::string &keys,
                                         size_t expect) {
        std::vector<std::string> got;
        std::thread typist([&] {
            if (!wait_for_file(ready)) {
                ADD_FAILURE() << "the script never started";
            } else if (write(kbd.master, keys.data(), keys.size()) != (ssize_t)keys.size()) {
                ADD_FAILURE() << "the keys were not typed";
            } else {
                auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (joined(got).size() < expect && std::chrono::steady_clock::now() < end) {
                    auto m = messages(line.far, 100);
                    got.insert(got.end(), m.begin(), m.end());
                }
            }
            if (send(line.far, "q", 1, 0) != 1) ADD_FAILURE() << "the script was not ended";
        });
        kbd.to_file();
        run();
        kbd.to_stdout();
        typist.join();
        return got;
    }
};

PtyScreen ScriptKeys::kbd;

// What one read of the keyboard returns reaches the far end byte for byte
// and in one write, unless a pause after each byte was asked for.
TEST_F(ScriptKeys, KeysOfOneReadAreOneWrite) {
    const std::string keys = "hello, far side!";
    const struct {
        int ch_delay;
        size_t writes;
    } cases[] = {{0, 1}, {2, keys.size()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ch_delay);
        unlink(ready.c_str());
        vt_opts.ch_delay = c.ch_delay;
        auto got = type_during([] { talvo(0, "keys.scr", "", ""); }, keys, keys.size());
        EXPECT_EQ(joined(got), keys);
        EXPECT_EQ(got.size(), c.writes);
    }
}

// A script started from a modem string gets the line in its usual blocking
// mode, and what the string sent before it has gone out first.
TEST_F(ScriptKeys, AScriptFromAModemStringGetsABlockingLine) {
    auto got = type_during([] { mputs("ATZ\\gdial.scr", 0); }, "x", 4);
    EXPECT_EQ(joined(got), "ATZx");
    EXPECT_EQ(read_file(blocking), "True\n");
    EXPECT_TRUE(line.line_blocking());
}

} // namespace
