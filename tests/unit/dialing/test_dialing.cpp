// Modem strings, hanging up and the dialing engine.
//
// The line is one end of a socket pair; a modem thread on the other end
// answers dial commands. Keys are typed into a pty that stands in for the
// keyboard, and the dialing window is read back from the screen map.
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "dialing/dialing.h"
#include "dialing/dialing_internal.h"
#include "session/session.h"
#include "emulator/emulator.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int pauses = 0;
unsigned counting_pause(unsigned) {
    pauses++;
    return 0;
}
unsigned no_pause(unsigned) {
    return 0;
}

// Everything the far end has received so far, without waiting long.
std::string drain(int fd, int ms = 50) {
    return drain_fd(fd, ms);
}

// A line: portfd is one end of a socket pair, the test holds the other.
struct Line {
    int far = -1;
    Line() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) abort();
        line_set_kind("unix#"); // no line settings to apply
        the_line.portfd.reset(sv[0]);
        far = sv[1];
        the_line.portfd_is_connected = 1;
    }
    ~Line() {
        line_close();
        close(far);
        line_set_kind("/dev/ttyS0");
    }
};

class ModemStrings : public ::testing::Test {
  protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        current_dial.dial_sleep = counting_pause;
        pauses = 0;
        current_dial.dial_user = current_dial.dial_pass = nullptr;
    }
};

TEST_F(ModemStrings, EscapesInModemAndMacroMode) {
    const struct {
        const char *s;
        int how;
        std::string sent;
        int pauses;
    } cases[] = {
        {"AT^M", 0, "AT\r", 0},
        {"~~+++~~ATH^M", 0, "+++ATH\r", 4},
        {"~x", 1, "~x", 0},
        {"a\\qb", 0, "ab", 0},
        {"^^", 0, "^", 0},
        {"\\\\", 0, "\\", 0},
        {"x^", 0, "x^", 0},
        {"x\\", 0, "x\\", 0},
        {"^[[A^m", 0, "\033[A\r", 0},
        {"^~", 0, "\x1e", 0},
        {"^~", 1, "", 1},
        {"\\U\\P", 0, "", 0}, // no user name or password yet
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.s);
        Line line;
        pauses = 0;
        mputs(c.s, c.how);
        EXPECT_EQ(drain(line.far), c.sent);
        EXPECT_EQ(pauses, c.pauses);
    }
}

TEST_F(ModemStrings, UserAndPasswordAreModemStringsThemselves) {
    Line line;
    char user[] = "me^M";
    char pass[] = "p~w";
    current_dial.dial_user = user;
    current_dial.dial_pass = pass;
    mputs("\\u\\P!", 0);
    EXPECT_EQ(drain(line.far), "me\rpw!");
    EXPECT_EQ(pauses, 1);
    current_dial.dial_user = current_dial.dial_pass = nullptr;
}

TEST_F(ModemStrings, LineParameterLettersChangeTheSettingsAndEndAtTheFirstOther) {
    Line line;
    snprintf(P_BAUDRATE, 128, "%s", "9600");
    snprintf(P_BITS, 128, "%s", "8");
    snprintf(P_PARITY, 128, "%s", "N");
    snprintf(P_STOPBITS, 128, "%s", "1");
    mputs("\\bDR9y", 0);
    EXPECT_STREQ(P_BAUDRATE, "38400");
    EXPECT_STREQ(P_BITS, "7");
    EXPECT_STREQ(P_PARITY, "E");
    EXPECT_STREQ(P_STOPBITS, "1");
    EXPECT_EQ(drain(line.far), "9y");
    // K (keep the current speed) changes nothing here but is taken.
    mputs("\\bKQz", 0);
    EXPECT_STREQ(P_BAUDRATE, "38400");
    EXPECT_STREQ(P_PARITY, "N");
    EXPECT_STREQ(P_BITS, "8");
    EXPECT_EQ(drain(line.far), "z");
}

TEST_F(ModemStrings, AFailedWriteDropsTheRestQuietly) {
    Line line;
    shutdown(line.far, SHUT_RD);
    close(line.far);
    line.far = -1;
    mputs("AT~~~~~~~~", 0); // the pauses after the failed write never happen
    EXPECT_EQ(pauses, 0);
}

TEST_F(ModemStrings, HangupMethodFollowsMdropdtr) {
    TempDir home;
    snprintf(homedir, sizeof homedir, "%s", home.path.c_str());
    snprintf(logfname, sizeof logfname, "%s", "act.log");
    snprintf(P_LOGCONN, 128, "%s", "Yes");
    snprintf(P_HASDCD, 128, "%s", "No");
    snprintf(P_MHANGUP, 128, "%s", "~~+++~~ATH^M");
    const struct {
        const char *dropdtr;
        bool uses_string;
    } cases[] = {{"Yes", false}, {"1", false}, {"3", false}, {"0", true}, {"No", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dropdtr);
        Line line;
        snprintf(P_MDROPDTR, 128, "%s", c.dropdtr);
        connection.bogus_dcd = 1;
        connection.online = 5;
        hangup();
        EXPECT_EQ(drain(line.far), c.uses_string ? "+++ATH\r" : "");
        EXPECT_EQ(connection.online, -1);
        EXPECT_EQ(connection.old_online, -1);
        EXPECT_EQ(connection.bogus_dcd, 0);
    }
    std::string log = read_file(home.file("act.log"));
    EXPECT_NE(log.find("Hangup ("), std::string::npos);
    EXPECT_EQ(log.find("Hangup (-"), std::string::npos);
    logfname[0] = '\0';
}

// ---- The dialing engine, on a screen ----

const char *const terminfo_src = "pltest3|pelorin dial test terminal,\n"
                                 "\tcols#80, lines#24,\n"
                                 "\tcup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[2J, el=\\E[K,\n"
                                 "\trev=\\E[7m, sgr0=\\E[m,\n";

std::string row(int x, int y, int n) {
    return map_text(x, y, n);
}

// Text of the dialing window's inside (columns 18-62, rows 9-16).
std::string dialwin_text() {
    std::string s;
    for (int y = 9; y <= 16; y++)
        s += row(18, y, 45) + "\n";
    return s;
}

// The far end of the line: answers the n-th dial command with answers[n]
// (nothing when empty) and records every byte received.
struct FakeModem {
    int fd;
    std::vector<std::string> answers;
    std::string received;
    std::vector<std::string> dialled;
    std::atomic<bool> stop{false};
    std::atomic<long> rounds{0};
    std::mutex m;
    std::thread t;
    FakeModem(int fd_, std::vector<std::string> a) : fd(fd_), answers(std::move(a)) {
        t = std::thread([this] { run(); });
    }
    ~FakeModem() {
        stop = true;
        t.join();
    }
    void run() {
        std::string line;
        size_t n = 0;
        while (!stop) {
            std::string got = drain(fd, 20);
            std::lock_guard<std::mutex> g(m);
            rounds++;
            received += got;
            for (char c : got) {
                if (c != '\r') {
                    line += c;
                    continue;
                }
                if (line.rfind("ATD", 0) == 0) {
                    dialled.push_back(line.substr(4));
                    std::string a = n < answers.size() ? answers[n] : "";
                    n++;
                    if (!a.empty() && write(fd, a.data(), a.size()) < 0) {
                    }
                }
                line.clear();
            }
        }
    }
    // Waits until everything written to the line so far has been read and
    // recorded: the socket holds nothing unread and the reader has finished
    // two rounds since (a round that read data records it before it ends).
    void sync() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            int pending = 0;
            if (ioctl(fd, FIONREAD, &pending) == 0 && pending == 0) {
                long r = rounds;
                while (rounds < r + 2 && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::vector<std::string> numbers() {
        sync();
        std::lock_guard<std::mutex> g(m);
        return dialled;
    }
    std::string all() {
        sync();
        std::lock_guard<std::mutex> g(m);
        return received;
    }
};

class Dialing : public ::testing::Test {
  protected:
    static PtyScreen kbd;

    static void SetUpTestSuite() {
        signal(SIGPIPE, SIG_IGN);
        ASSERT_NO_FATAL_FAILURE(kbd.open("pltest3", terminfo_src, 24, 80));
        display.screen_iso = 1;
        display.useattr = 1;
        werror_pause = no_pause;
        ASSERT_EQ(kbd.start(), 0);
    }
    static void TearDownTestSuite() { kbd.close(); }
    static void to_file() { kbd.to_file(); }
    static void to_stdout() { kbd.to_stdout(); }

    Line *line = nullptr;
    TempDir home;
    std::vector<std::string> seen; // the dialing window as each key was typed
    std::vector<dialent *> ents;

    void SetUp() override {
        current_dial.dial_sleep = no_pause;
        line = new Line;
        snprintf(homedir, sizeof homedir, "%s", home.path.c_str());
        snprintf(logfname, sizeof logfname, "%s", "act.log");
        const struct {
            char *value;
            const char *text;
        } settings[] = {{P_HASDCD, "No"},    {P_LOGCONN, "Yes"},         {P_SOUND, "No"},
                        {P_MULTILINE, "No"}, {P_MRETRIES, "1"},          {P_MRDELAY, "0"},
                        {P_MDIALTIME, "10"}, {P_MDIALPRE, "ATDT"},       {P_MDIALSUF, "^M"},
                        {P_MDIALCAN, "^M"},  {P_MCONNECT, "CONNECT"},    {P_MNOCON1, "NO CARRIER"},
                        {P_MNOCON2, "BUSY"}, {P_MNOCON3, "NO DIALTONE"}, {P_MNOCON4, "VOICE"}};
        for (auto &s : settings)
            snprintf(s.value, 128, "%s", s.text);
        connection.online = -1;
        connection.bogus_dcd = 0;
        connection.linespd = 0;
        // The directory as a run with this (empty) home starts with it,
        // emptied: each test makes the entries it dials.
        ASSERT_EQ(load_dialdir(), 0);
        free_list();
    }
    void TearDown() override {
        if (us != nullptr) pl_wclose(us, 0);
        if (st != nullptr) pl_wclose(st, 0);
        us = st = nullptr;
        dialdir_entries.dialents = nullptr; // the entries below belong to the test
        for (dialent *d : ents)
            free(d);
        delete line;
        logfname[0] = '\0';
    }

    // The session's terminal window and the emulator, of this type.
    void open_terminal(int type) {
        to_file();
        init_emul(type, 1);
        to_stdout();
    }

    // A directory of entries with these numbers, named after them.
    void directory(const std::vector<std::string> &numbers) {
        dialent **tail = &dialdir_entries.dialents;
        for (const auto &n : numbers) {
            dialent *d = mkstdent();
            snprintf(d->name, sizeof d->name, "E%s", n.c_str());
            snprintf(d->number, sizeof d->number, "%s", n.c_str());
            *tail = d;
            tail = &d->next;
            ents.push_back(d);
        }
        dialdir_entries.nrents = (int)numbers.size();
    }

    // Runs `body` while a typist waits for each text to appear on the screen
    // and then types its key.
    struct step {
        std::string wait_text;
        std::string keys;
    };
    void with_keys(const std::vector<step> &steps, const std::function<void()> &body) {
        std::atomic<bool> done{false};
        std::thread typist([&] {
            for (const auto &s : steps) {
                auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!done && std::chrono::steady_clock::now() < end &&
                       dialwin_text().find(s.wait_text) == std::string::npos)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                if (done) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                seen.push_back(dialwin_text());
                if (write(kbd.master, s.keys.data(), s.keys.size()) < 0) abort();
            }
        });
        to_file();
        body();
        to_stdout();
        done = true;
        typist.join();
        drain(kbd.master, 10);
    }
};

PtyScreen Dialing::kbd;

TEST_F(Dialing, ConnectAnswersGiveTheAnnouncedSpeed) {
    const struct {
        const char *answer;
        long speed;
    } cases[] = {{"\r\nCONNECT 38400/ARQ\r\n", 38400},
                 {"CONNECT\r", 0},
                 {"CONNECTING\n", 0},
                 {"ATDT1\r\nCONNECT  2400\r\n", 2400}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        directory({"1"});
        ents.back()->flags |= DE_TAGGED;
        FakeModem modem(line->far, {c.answer});
        dialent *answered = nullptr;
        long r = -2;
        with_keys({}, [&] { r = dial(dialdir_entries.dialents, &answered); });
        EXPECT_EQ(r, c.speed);
        EXPECT_EQ(connection.linespd, c.speed);
        EXPECT_EQ(connection.bogus_dcd, 1);
        EXPECT_EQ(answered, dialdir_entries.dialents);
        EXPECT_EQ(dialdir_entries.dialents->count, 1u);
        EXPECT_EQ(strlen(dialdir_entries.dialents->lastdate), 8u);
        EXPECT_EQ(strlen(dialdir_entries.dialents->lasttime), 5u);
        EXPECT_FALSE(dialdir_entries.dialents->flags & DE_TAGGED);
        EXPECT_EQ(current_dial.dialwin, nullptr);
        EXPECT_EQ(modem.numbers(), std::vector<std::string>{"1"});
        std::string log = read_file(home.file("act.log"));
        EXPECT_NE(log.find(" E1, 1\n"), std::string::npos);
        dialdir_entries.dialents = nullptr;
        connection.bogus_dcd = 0;
    }
}

TEST_F(Dialing, OneAttemptEndsWithTheAnswerAsReason) {
    for (const char *retries : {"1", "0", "-3"}) {
        SCOPED_TRACE(retries);
        snprintf(P_MRETRIES, 128, "%s", retries);
        directory({"7"});
        FakeModem modem(line->far, {"BUSY\r\n"});
        long r = 0;
        seen.clear();
        with_keys({{"Press any key", " "}}, [&] { r = dial(dialdir_entries.dialents, nullptr); });
        EXPECT_EQ(r, -1);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NE(seen[0].find("    No connection: BUSY."), std::string::npos);
        EXPECT_EQ(seen[0].find("Attempt #"), std::string::npos);
        EXPECT_EQ(modem.numbers().size(), 1u);
        // No cancel string after a no-connect answer.
        EXPECT_EQ(modem.all(), "ATDT7\r");
        dialdir_entries.dialents = nullptr;
    }
}

// Every no-connect answer ends the attempt at once (a time-out would name
// "Timeout") and names itself as the reason.
TEST_F(Dialing, EachNoConnectAnswerEndsTheAttempt) {
    for (const char *answer : {"NO CARRIER", "BUSY", "NO DIALTONE", "VOICE"}) {
        SCOPED_TRACE(answer);
        directory({"8"});
        FakeModem modem(line->far, {std::string("\r\n") + answer + "\r\n"});
        seen.clear();
        long r = 0;
        with_keys({{"Press any key", " "}}, [&] { r = dial(dialdir_entries.dialents, nullptr); });
        EXPECT_EQ(r, -1);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_NE(seen[0].find(std::string("    No connection: ") + answer + "."),
                  std::string::npos);
        EXPECT_EQ(modem.all(), "ATDT8\r"); // no cancel string after the answer
        dialdir_entries.dialents = nullptr;
    }
}

TEST_F(Dialing, FailureScreensNameTheReason) {
    snprintf(P_MRETRIES, 128, "%s", "1");
    directory({"7"});
    FakeModem modem(line->far, {"NO DIALTONE"}); // recognised before its line ends
    long r = 0;
    with_keys({{"Press any key", "x"}}, [&] { r = dial(dialdir_entries.dialents, nullptr); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(connection.bogus_dcd, 0);
    ASSERT_EQ(seen.size(), 1u);
    const std::string &t = seen[0];
    EXPECT_EQ(t.substr(45 + 1, 20), " Dialing : E7       ");
    EXPECT_EQ(t.substr(2 * 46, 15), "      At : 7   ");
    // The countdown itself depends on how fast the machine is.
    EXPECT_EQ(t.substr(4 * 46, 11), "    Time : ");
    EXPECT_EQ(t.substr(5 * 46, 34), "     No connection: NO DIALTONE.  ");
    EXPECT_EQ(t.substr(7 * 46, 35), " Escape to cancel, space to retry. ");
}

TEST_F(Dialing, BusyEveryTimeRetriesThenGivesUpWithMaxRetries) {
    snprintf(P_MRETRIES, 128, "%s", "3");
    snprintf(P_MRDELAY, 128, "%s", "1");
    directory({"555"});
    FakeModem modem(line->far, {"BUSY\r\n", "BUSY\r\n", "BUSY\r\n"});
    std::string final_screen;
    long r = 0;
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        while (!stop) {
            std::string t = dialwin_text();
            if (t.find("Max retries") != std::string::npos) final_screen = t;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    with_keys({{"Max retries", "\r"}}, [&] { r = dial(dialdir_entries.dialents, nullptr); });
    stop = true;
    watcher.join();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(modem.numbers(), (std::vector<std::string>{"555", "555", "555"}));
    EXPECT_NE(final_screen.find("    No connection: Max retries."), std::string::npos);
    EXPECT_NE(final_screen.find("   Press any key to continue.."), std::string::npos);
    EXPECT_NE(final_screen.find("    Time : "), std::string::npos);
    EXPECT_NE(final_screen.find("     Attempt #3"), std::string::npos);
}

TEST_F(Dialing, LastAttemptTimingOutGivesTimeoutAndSendsTheCancelString) {
    snprintf(P_MRETRIES, 128, "%s", "2");
    snprintf(P_MDIALTIME, 128, "%s", "1");
    directory({"9"});
    FakeModem modem(line->far, {"BUSY\r\n", ""});
    long r = 0;
    with_keys({{"Press any key", "\r"}}, [&] { r = dial(dialdir_entries.dialents, nullptr); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(modem.numbers().size(), 2u);
    // The second attempt timed out: the cancel string followed its dial string.
    EXPECT_EQ(modem.all(), "ATDT9\rATDT9\r\r");
}

TEST_F(Dialing, KeysWhileWaiting) {
    const struct {
        const char *key;
        std::string sent;
    } cases[] = {{"\033", "ATDT3\r\r"}, {"q", "ATDT3\r"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sent);
        directory({"3"});
        FakeModem modem(line->far, {""});
        long r = 0;
        with_keys({{"Escape to cancel", c.key}},
                  [&] { r = dial(dialdir_entries.dialents, nullptr); });
        EXPECT_EQ(r, -1);
        EXPECT_EQ(modem.all(), c.sent);
        EXPECT_EQ(current_dial.dialwin, nullptr);
        dialdir_entries.dialents = nullptr;
    }
}

TEST_F(Dialing, SpaceCancelsTheAttemptAndRetries) {
    snprintf(P_MRETRIES, 128, "%s", "2");
    directory({"4"});
    FakeModem modem(line->far, {"", "CONNECT 1200\r"});
    long r = 0;
    // Space ends the first attempt; another space cuts the countdown short.
    with_keys({{"Escape to cancel", " "}, {"Cancelled.", " "}},
              [&] { r = dial(dialdir_entries.dialents, nullptr); });
    EXPECT_EQ(r, 1200);
    EXPECT_EQ(modem.numbers().size(), 2u);
}

TEST_F(Dialing, TaggedEntriesAreDialledInTurn) {
    snprintf(P_MRETRIES, 128, "%s", "4");
    directory({"1", "2", "3", "4"});
    for (int i : {0, 1, 3})
        ents[(size_t)i]->flags |= DE_TAGGED;
    FakeModem modem(line->far, {"BUSY\r", "BUSY\r", "BUSY\r", "CONNECT 300\r"});
    dialent *answered = nullptr;
    long r = 0;
    with_keys({}, [&] { r = dial(ents[1], &answered); });
    EXPECT_EQ(r, 300);
    EXPECT_EQ(modem.numbers(), (std::vector<std::string>{"2", "4", "1", "2"}));
    EXPECT_EQ(answered, ents[1]);
    EXPECT_FALSE(ents[1]->flags & DE_TAGGED);
    EXPECT_TRUE(ents[0]->flags & DE_TAGGED);
}

TEST_F(Dialing, MultilineUntagsEveryEntryOfTheAnsweringName) {
    snprintf(P_MULTILINE, 128, "%s", "Yes");
    directory({"1", "2", "3"});
    snprintf(ents[2]->name, sizeof ents[2]->name, "%s", "E1");
    for (dialent *d : ents)
        d->flags |= DE_TAGGED;
    FakeModem modem(line->far, {"CONNECT\r"});
    with_keys({}, [&] { dial(ents[0], nullptr); });
    EXPECT_FALSE(ents[0]->flags & DE_TAGGED);
    EXPECT_TRUE(ents[1]->flags & DE_TAGGED);
    EXPECT_FALSE(ents[2]->flags & DE_TAGGED);
}

TEST_F(Dialing, AlreadyOnlineRefusesToDial) {
    snprintf(P_HASDCD, 128, "%s", "Yes");
    directory({"1"});
    FakeModem modem(line->far, {"CONNECT\r"});
    long r = 0;
    with_keys(
        {}, [&] { r = dial(dialdir_entries.dialents, nullptr); }); // a connected socket has carrier
    EXPECT_EQ(r, -1);
    EXPECT_EQ(modem.all(), "");
}

// What the terminal window shows of a line of 85 characters written at its
// top: the first row and the start of the second.
std::pair<std::string, std::string> long_line_rows() {
    const char *clear = "\033[H\033[2J";
    for (const char *p = clear; *p; p++)
        vt_out((unsigned char)*p);
    for (int i = 0; i < 85; i++)
        vt_out((unsigned char)('a' + i % 26));
    pl_wflush();
    return {row(75, 0, 5), row(0, 1, 5)};
}

// An entry of another emulation switches to it, and its own line wrap, echo
// and backspace code hold afterwards, whatever the session had before.
TEST_F(Dialing, EntrySettingsHoldAfterAnEmulationSwitch) {
    const struct {
        int session_type, session_wrap;
        int entry_type, entry_flags;
        std::string row_end, next_row;
    } cases[] = {
        // Wrapping: the line goes on below.
        {VT100, 0, ANSI, DE_WRAP | DE_ECHO, "xyzab", "cdefg"},
        // Not wrapping: the last column takes every later character.
        {ANSI, 1, VT100, DE_DEL, "xyzag", "     "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry_type);
        term_toggles.wrapln = c.session_wrap;
        vt_opts.echo = 0;
        open_terminal(c.session_type);
        directory({"6"});
        ents.back()->term = (unsigned char)c.entry_type;
        ents.back()->flags = (unsigned char)c.entry_flags;
        FakeModem modem(line->far, {"CONNECT 2400\r"});
        with_keys({}, [&] { dial_entry(dialdir_entries.dialents); });
        EXPECT_EQ(modem.numbers(), std::vector<std::string>{"6"});
        EXPECT_EQ(vt.type, c.entry_type);
        to_file();
        auto rows = long_line_rows();
        to_stdout();
        EXPECT_EQ(rows.first, c.row_end);
        EXPECT_EQ(rows.second, c.next_row);
        EXPECT_EQ(vt_opts.echo, (c.entry_flags & DE_ECHO) ? 1 : 0);
        EXPECT_STREQ(P_BACKSPACE, (c.entry_flags & DE_DEL) ? "DEL" : "BS");

        // A rebuild of the terminal window keeps the entry's wrap.
        to_file();
        init_emul(vt.type, 0);
        rows = long_line_rows();
        to_stdout();
        EXPECT_EQ(rows.second, c.next_row);
        dialdir_entries.dialents = nullptr;
    }
}

// The far side's greeting arrives in the same burst as the connect answer:
// the entry's script still reads it from the line, and answers it.
TEST_F(Dialing, WhatFollowsTheConnectAnswerReachesTheEntrysScript) {
    std::string rec = home.file("script.rec");
    std::string prog = home.file("interp");
    write_file(prog, "#!/bin/sh\n"
                     "timeout 5 sed -n '/Welcome/{p;q}' > " +
                         rec + "\nprintf 'me\\r'\n");
    chmod(prog.c_str(), 0700);
    snprintf(P_SCRIPTPROG, sizeof mpars[0].value, "%s", prog.c_str());
    snprintf(P_SCRIPTDIR, sizeof mpars[0].value, "%s", home.path.c_str());
    open_terminal(VT100);
    directory({"6"});
    snprintf(dialdir_entries.dialents->script, sizeof dialdir_entries.dialents->script, "%s",
             "login.scr");
    FakeModem modem(line->far, {"\r\nCONNECT 9600\r\nWelcome\r\nlogin: "});
    with_keys({}, [&] { dial_entry(dialdir_entries.dialents); });
    EXPECT_EQ(read_file(rec), "Welcome\r\n");
    EXPECT_EQ(modem.all(), "ATDT6\rme\r");
}

// The backslash-g escape hands the rest of the string to the script
// interpreter as script name and arguments, with no user name or password,
// and sends none of it; the string goes on once the script has ended.
TEST_F(Dialing, ScriptEscapeRunsTheRestOfTheStringAsAScript) {
    std::string rec = home.file("script.rec");
    std::string prog = home.file("interp");
    write_file(prog,
               "#!/bin/sh\necho \"$*|$LOGIN|$PASS\" >> " + rec + "\nprintf 'from script\\r'\n");
    chmod(prog.c_str(), 0700);
    snprintf(P_SCRIPTPROG, sizeof mpars[0].value, "%s", prog.c_str());
    snprintf(P_SCRIPTDIR, sizeof mpars[0].value, "%s", home.path.c_str());
    logfname[0] = '\0';
    char user[] = "me", pass[] = "secret";
    current_dial.dial_user = user;
    current_dial.dial_pass = pass;
    open_terminal(VT100);
    for (int how : {0, 1}) {
        SCOPED_TRACE(how);
        unlink(rec.c_str());
        to_file();
        mputs("AT~\\gdial.scr one two^M", how);
        to_stdout();
        EXPECT_EQ(read_file(rec), "dial.scr one two^M||\n");
        EXPECT_EQ(drain(line->far), how == 0 ? "ATfrom script\r" : "AT~from script\r");
    }
    current_dial.dial_user = current_dial.dial_pass = nullptr;
}

TEST_F(Dialing, StartUpOptionTagsByNumberAndNameAndDialsTheFirst) {
    directory({"100", "200", "300", "400"});
    snprintf(ents[1]->name, sizeof ents[1]->name, "%s", "my work");
    snprintf(ents[3]->name, sizeof ents[3]->name, "%s", "workshop");
    snprintf(P_MRETRIES, 128, "%s", "1");
    FakeModem modem(line->far, {"CONNECT 9600\r"});
    vt.type = 1;
    with_keys({}, [&] { dialone("3,work"); });
    EXPECT_EQ(modem.numbers(), std::vector<std::string>{"300"});
    EXPECT_FALSE(ents[2]->flags & DE_TAGGED); // answered
    EXPECT_TRUE(ents[1]->flags & DE_TAGGED);
    EXPECT_TRUE(ents[3]->flags & DE_TAGGED);
    EXPECT_FALSE(ents[0]->flags & DE_TAGGED);
    EXPECT_STREQ(current_dial.dial_name, "E300");
    EXPECT_STREQ(current_dial.dial_number, "300");
}

} // namespace
