// textpump: its options, the line ends it sends, pacing by the device's
// echo, progress lines and errors; the line is a socket pair.
#include "textpump.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using Args = std::vector<std::string>;

// One table holds command lines that must parse, with the value wanted for each option, and a
// second holds lines that must be refused. An option left out keeps its default, which the rows
// show as 0 for both delays and 1.0 for the echo wait.
TEST(TextpumpOptions, FlagsValuesAndFiles) {
    struct Case {
        Args args;
        // Wanted values of cr_line_ends, wait_echo and verbose, in that order; c and l below are
        // delays in milliseconds, while w is in seconds.
        bool d, s, v;
        long c, l;
        double w;
        Args files;
    } cases[] = {
        {{"-dsv", "a.txt"}, true, true, true, 0, 0, 1.0, {"a.txt"}},
        {{"a.txt", "b.txt"}, false, false, false, 0, 0, 1.0, {"a.txt", "b.txt"}},
        {{"-c5", "-l", "20", "-w", "0.25", "a"}, false, false, false, 5, 20, 0.25, {"a"}},
        {{"-dc", "3", "a"}, true, false, false, 3, 0, 1.0, {"a"}},
        {{"-s", "--", "-dash.txt"}, false, true, false, 0, 0, 1.0, {"-dash.txt"}},
        // Options end at the first file.
        {{"a", "-d"}, false, false, false, 0, 0, 1.0, {"a", "-d"}},
    };
    for (const Case &c : cases) {
        textpump::Options o;
        std::string err;
        // The args[0] used as a label needs every row to hold at least one word. A failed parse
        // ends the whole test here, since the options could not be compared after it.
        ASSERT_EQ(textpump::parse_options(c.args, &o, &err), 0) << c.args[0] << ": " << err;
        EXPECT_EQ(o.cr_line_ends, c.d) << c.args[0];
        EXPECT_EQ(o.wait_echo, c.s) << c.args[0];
        EXPECT_EQ(o.verbose, c.v) << c.args[0];
        EXPECT_EQ(o.char_delay_ms, c.c) << c.args[0];
        EXPECT_EQ(o.line_delay_ms, c.l) << c.args[0];
        EXPECT_DOUBLE_EQ(o.echo_wait, c.w) << c.args[0];
        EXPECT_EQ(o.files, c.files) << c.args[0];
    }

    textpump::Options paced;
    std::string perr;
    // The prompt is kept with its trailing blank, and -q takes its number from the same word, as
    // -c5 does above.
    ASSERT_EQ(textpump::parse_options({"-d", "-p", "=> ", "-q150", "a"}, &paced, &perr), 0) << perr;
    EXPECT_EQ(paced.prompt, "=> ");
    EXPECT_EQ(paced.quiet_ms, 150);
    EXPECT_EQ(paced.files, Args({"a"}));

    struct Bad {
        Args args;
        // A part of the message is enough: the test searches for it and does not compare the whole
        // text.
        const char *says;
    } bad[] = {
        {{"-x", "a"}, "unknown option -x"},
        {{"-c"}, "-c needs a value"},
        {{"-c", "fast", "a"}, "bad value for -c"},
        {{"-w", "-1", "a"}, "bad value for -w"},
        {{"-l", "99999999", "a"}, "bad value for -l"},
        {{"-dsv"}, "no file to send"},
        {{"-p", "", "a"}, "-p needs a prompt"},
        {{"-q", "soon", "a"}, "bad value for -q"},
    };
    for (const Bad &b : bad) {
        textpump::Options o;
        std::string err;
        EXPECT_EQ(textpump::parse_options(b.args, &o, &err), -1) << b.says;
        EXPECT_NE(err.find(b.says), std::string::npos) << err;
    }
}

// A pump on one end of a socket pair, its messages in a file.
struct PumpRig {
    TempDir dir;
    // sp[0] is the device's end and sp[1] the pump's. A test that closes sp[0] itself must set it
    // to -1, or the destructor would close that number a second time.
    int sp[2] = {-1, -1};
    textpump::Pump pump;
    std::string errfile;

    PumpRig() {
        // Without this, writing to a closed peer would kill the test process instead of failing
        // with EPIPE, which the broken pipe check below depends on.
        signal(SIGPIPE, SIG_IGN); // as textpump itself does
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sp), 0);
        errfile = dir.file("err");
        // A stream socket carries both directions, so one descriptor serves for sending lines and
        // for reading the device's answers, as a serial line would.
        pump.in = pump.out = sp[1];
        pump.err = open(errfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    ~PumpRig() {
        close(pump.err);
        if (sp[0] >= 0) close(sp[0]);
        close(sp[1]);
    }
    std::string file(const std::string &name, const std::string &text) {
        write_file(dir.file(name), text);
        return dir.file(name);
    }
    // Gives all messages since the rig was made, not just the newest, so a test that provokes two
    // errors finds both here.
    std::string messages() { return read_file(errfile); }
};

// Everything the far end gets within `ms` of quiet.
std::string drain(int fd, int ms) {
    std::string got;
    char buf[4096];
    struct pollfd p = {fd, POLLIN, 0};
    // The timeout starts afresh after each read, so `ms` bounds one silence and not the total
    // time. When the peer has shut down, poll reports the descriptor readable and read returns 0,
    // which ends the loop without waiting.
    while (poll(&p, 1, ms) > 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    return got;
}

TEST(Textpump, LineEndsAsTheFileHasThemOrAsCarriageReturns) {
    // A NUL byte goes out like any other.
    const std::string text = std::string("one\ntwo\r\nthr\0ee\rfour\n\nlast", 26);
    struct Case {
        bool cr;
        // The length is given by hand because the text holds a NUL, where a plain literal would
        // stop. CR LF shrinks to one CR, so 26 bytes of file become 25 on the line.
        std::string want;
    } cases[] = {
        {false, text},
        {true, std::string("one\rtwo\rthr\0ee\rfour\r\rlast", 25)},
    };
    for (const Case &c : cases) {
        PumpRig rig;
        rig.pump.opts.cr_line_ends = c.cr;
        rig.pump.opts.verbose = true;
        std::string name = rig.file("t.txt", text);
        EXPECT_EQ(rig.pump.send_file(name), textpump::Pump::sent);
        EXPECT_EQ(drain(rig.sp[0], 100), c.want);
        // The count is of bytes taken from the file, so it reads 26/26 even in the case that puts
        // only 25 on the line.
        EXPECT_EQ(rig.messages(), "Sending " + name + "\n\rBytes Sent: 26/26\n");
    }
}

// Reads until a CR has come (at most 5 s).
std::string read_line_out(int fd) {
    std::string got;
    char c;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Only a CR or the deadline ends the loop; on a timeout the caller gets whatever came, perhaps
    // nothing. Reading single bytes leaves all that follows the CR for the next call, and the
    // short poll lets the deadline be checked again.
    while (got.find('\r') == std::string::npos && std::chrono::steady_clock::now() < end) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) > 0 && read(fd, &c, 1) == 1) got += c;
    }
    return got;
}

TEST(Textpump, WaitsForEachLinesEchoAndCountsCrLfOnce) {
    PumpRig rig;
    rig.pump.opts.cr_line_ends = true;
    rig.pump.opts.wait_echo = true;
    // Longer than the 4 s allowed for the whole run below, so a single echo that went unnoticed
    // would fail the time check.
    rig.pump.opts.echo_wait = 5;
    std::string name = rig.file("t.txt", "l1\nl2\nl3\nl4\n");
    std::vector<std::string> lines;
    std::vector<std::string> early; // what came while textpump should wait
    int far = rig.sp[0];
    std::thread device([&] {
        // Each round handles two lines: the first is answered with a CR and a late LF, the second
        // with CR LF in one write. Two rounds cover the four lines of the file.
        for (int pair = 0; pair < 2; pair++) {
            lines.push_back(read_line_out(far));
            early.push_back(drain(far, 150));
            // The echo's CR lets the next line go; its LF comes only after
            // that line and must not pass for the next line's echo.
            (void)!write(far, "l\r", 2);
            lines.push_back(read_line_out(far));
            (void)!write(far, "\n", 1);
            // The late LF has just been sent, so silence here shows that it did not release the
            // next line.
            early.push_back(drain(far, 150));
            (void)!write(far, "l\r\n", 3);
        }
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.pump.send_file(name), textpump::Pump::sent);
    // The device thread fills `lines` and `early`, so they may be read only after this join.
    device.join();
    EXPECT_EQ(lines, (std::vector<std::string>{"l1\r", "l2\r", "l3\r", "l4\r"}));
    EXPECT_EQ(early, (std::vector<std::string>{"", "", "", ""}))
        << "a line went out before the device echoed the one before";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4))
        << "each echo ended its wait";
}

TEST(Textpump, SilentDeviceWaitsTheBoundEachLine) {
    PumpRig rig;
    rig.pump.opts.wait_echo = true;
    rig.pump.opts.echo_wait = 0.2;
    std::string name = rig.file("t.txt", "a\nb\nc\n");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.pump.send_file(name), textpump::Pump::sent);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Three lines at 0.2 s each make 0.6 s, less a small margin for timer rounding. Three waits of
    // the default 1.0 s would break the upper bound.
    EXPECT_GE(took, 0.55);
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(drain(rig.sp[0], 100), "a\nb\nc\n");
}

TEST(Textpump, FailuresSayWhatWentWrong) {
    PumpRig rig;
    EXPECT_EQ(rig.pump.send_file(rig.dir.file("missing.txt")), textpump::Pump::file_failed);
    EXPECT_EQ(rig.messages(),
              "textpump: " + rig.dir.file("missing.txt") + ": No such file or directory\n");

    // The far side has gone: the write fails and says so.
    close(rig.sp[0]);
    rig.sp[0] = -1;
    std::string name = rig.file("t.txt", "some text\n");
    EXPECT_EQ(rig.pump.send_file(name), textpump::Pump::line_failed);
    EXPECT_NE(rig.messages().find("textpump: cannot write to the line: Broken pipe"),
              std::string::npos)
        << rig.messages();
}

// A device that echoes a line at once and then is busy with it: what
// arrives while it is busy is lost. While busy it prints `chatter` pieces
// 50 ms apart (or stays silent 200 ms when there are none), then its prompt.
// The lines it took whole.
std::vector<std::string> busy_device(int fd, int lines, int chatter) {
    std::vector<std::string> took;
    for (int i = 0; i < lines; i++) {
        std::string line = read_line_out(fd);
        if (line.empty()) break;
        took.push_back(line);
        (void)!write(fd, (line + "\n").data(), line.size() + 1);
        // With 4 pieces the device is busy for 4 x 50 = 200 ms, the same as when it stays silent.
        auto busy_until = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(chatter ? 50 * chatter : 200);
        int said = 0;
        while (std::chrono::steady_clock::now() < busy_until) {
            drain(fd, 10); // lost
            // Piece number `said` is due 50 ms x (chatter - said) before the end: with 4 pieces,
            // at 0, 50, 100 and 150 ms. The gaps stay well under the 150 ms quiet time of the test
            // below, so chatter does not pass for the device being ready.
            if (said < chatter &&
                std::chrono::steady_clock::now() >
                    busy_until - std::chrono::milliseconds(50 * (chatter - said))) {
                (void)!write(fd, "working\r\n", 9);
                said++;
            }
        }
        (void)!write(fd, "> ", 2);
    }
    return took;
}

TEST(Textpump, PacedByThePromptOrAQuietTimeNothingIsLost) {
    const int n = 6;
    std::string text;
    std::vector<std::string> want;
    for (int i = 0; i < n; i++) {
        // The file has LF line ends, while the device should see CR because cr_line_ends is set
        // for every case.
        text += "set " + std::to_string(i) + "\n";
        want.push_back("set " + std::to_string(i) + "\r");
    }
    struct Case {
        const char *label;
        std::string prompt;
        long quiet_ms;
        int chatter;
        bool all_arrive;
    } cases[] = {
        // The echo alone lets the next line go while the device is busy.
        {"-s", "", -1, 0, false},
        {"-p '> '", "> ", -1, 0, true},
        {"-q 150", "", 150, 4, true},
    };
    for (const Case &c : cases) {
        PumpRig rig;
        rig.pump.opts.cr_line_ends = true;
        rig.pump.opts.wait_echo = true;
        rig.pump.opts.prompt = c.prompt;
        rig.pump.opts.quiet_ms = c.quiet_ms;
        rig.pump.opts.echo_wait = 2;
        std::string name = rig.file("t.txt", text);
        std::vector<std::string> took;
        std::thread device([&] { took = busy_device(rig.sp[0], n, c.chatter); });
        EXPECT_EQ(rig.pump.send_file(name), textpump::Pump::sent) << c.label;
        // Ends the device's input while leaving bytes already sent readable; the descriptor itself
        // stays open for the rig to close.
        shutdown(rig.sp[1], SHUT_WR);
        device.join();
        // How many lines are lost to a busy device depends on timing, so the echo case only asks
        // that some are missing.
        if (c.all_arrive)
            EXPECT_EQ(took, want) << c.label;
        else
            EXPECT_LT(took.size(), want.size()) << c.label;
        EXPECT_EQ(rig.messages(), "") << c.label;
    }
}

TEST(Textpump, ADeviceThatNeverAnswersIsSaidOnceAndNotWaitedFor) {
    for (const char *mode : {"-s", "-p", "-q"}) {
        PumpRig rig;
        // The letter after the dash picks the one way of pacing that is switched on in this round.
        rig.pump.opts.wait_echo = mode[1] == 's';
        if (mode[1] == 'p') rig.pump.opts.prompt = "> ";
        if (mode[1] == 'q') rig.pump.opts.quiet_ms = 100;
        rig.pump.opts.echo_wait = 0.5;
        std::string text;
        for (int i = 0; i < 40; i++)
            text += "line\n";
        std::string name = rig.file("t.txt", text);
        std::string got;
        // The 3 s of quiet must outlast the pump's 0.5 s waits, or the reader would stop between
        // two lines. The shutdown below ends it early once all is sent.
        std::thread device([&] { got = drain(rig.sp[0], 3000); });
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(rig.pump.send_file(name), textpump::Pump::sent) << mode;
        // At the full 0.5 s a line, three waits take 1.5 s and forty would take 20 s, so the 5 s
        // limit tells them apart.
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        shutdown(rig.sp[1], SHUT_WR);
        device.join();
        EXPECT_EQ(got, text) << mode;
        // Three lines waited for, not forty.
        EXPECT_LT(took, 5.0) << mode;
        EXPECT_EQ(rig.messages(), "textpump: the device sent nothing back after 3 lines; "
                                  "sending the rest without waiting for it\n")
            << mode;
    }
}

} // namespace
