// What the user and the activity log are told about a transfer program's
// run: its progress lines, however the pipe cuts them; uploads of more files
// than one run takes; names that look like options or hold backslashes.
//
// The keyboard is a pty whose master the test types into; the line is a
// second pty. Protocol programs are small shell scripts written by the tests.
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "transfers/transfers.h"
#include "transfers/child_programs.h"
#include "session/session.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const terminfo_src = "pltest5|pelorin transfer run test terminal,\n"
                                 "\tcols#80, lines#24,\n"
                                 "\tcup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[2J, el=\\E[K,\n"
                                 "\trev=\\E[7m, sgr0=\\E[m, bold=\\E[1m,\n";

unsigned no_pause(unsigned) {
    return 0;
}

std::string cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// The lines the activity log got, without their time stamps.
std::vector<std::string> log_lines(const std::string &path) {
    std::string log = read_file(path);
    std::vector<std::string> lines;
    for (size_t p = 0, e; (e = log.find('\n', p)) != std::string::npos; p = e + 1)
        lines.push_back(log.substr(p + 18, e - p - 18));
    return lines;
}

// ---- Progress lines cut into pieces by the pipe ----

class ProgressLog : public ::testing::Test {
  protected:
    TempDir dir;
    void SetUp() override { snprintf(logfname, sizeof logfname, "%s", dir.file("log").c_str()); }
    void TearDown() override { logfname[0] = '\0'; }
    std::vector<std::string> logged(const std::vector<std::string> &reads) {
        unlink(dir.file("log").c_str());
        progress_log log;
        for (const std::string &r : reads)
            log.feed(r.data(), r.size());
        log.end();
        return access(dir.file("log").c_str(), F_OK) == 0 ? log_lines(dir.file("log"))
                                                          : std::vector<std::string>{};
    }
};

TEST_F(ProgressLog, LinesAreFoundWhereverTheReadsEnd) {
    const std::string longname(300, 'x');
    const struct {
        const char *what;
        std::vector<std::string> reads;
        std::vector<std::string> want;
    } cases[] = {
        {"two lines in one read", {"Sending: a\r\nSending: b\r\n"}, {"Sending: a", "Sending: b"}},
        {"a line split across reads",
         {"Sen", "ding: a\nBytes Se", "nt: 10\r"},
         {"Sending: a", "Bytes Sent: 10"}},
        {"the last line has no line end",
         {"Sending: a\nReceiving: b"},
         {"Sending: a", "Receiving: b"}},
        {"only the last byte count of a file",
         {"Sending: a\r\nBytes Sent: 1\rBytes Sent: 2\r\n  Sending: b\r\nBytes Sent: 3\r\n"},
         {"Sending: a", "Bytes Sent: 2", "Sending: b", "Bytes Sent: 3"}},
        {"a very long line is cut, the next one kept",
         {"Sending: " + longname + "\n", "Sending: b\n"},
         {"Sending: " + longname.substr(0, 150), "Sending: b"}},
        {"other lines are not logged",
         {"rz waiting to receive.", "\r\nTransfer complete\r\n\r\n"},
         {}},
        {"nothing at all", {}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(logged(c.reads), c.want) << c.what;
}

// What sz writes for seven files, read in pieces of every size: each file
// has its "Sending" line and its last byte count.
TEST_F(ProgressLog, SevenFilesInAnyPiecesGiveSevenFiles) {
    std::string out = "\r\n";
    std::vector<std::string> want;
    for (int i = 1; i <= 7; i++) {
        std::string name = "file" + std::to_string(i) + ".txt";
        out += "Sending: " + name + "\r\n";
        out += "Bytes Sent:    512/   1100   BPS:2048     ETA 00:00  \r";
        out += "Bytes Sent:   1100/   1100   BPS:2048     ETA 00:00  \r\n";
        want.push_back("Sending: " + name);
        want.push_back("Bytes Sent:   1100/   1100   BPS:2048     ETA 00:00");
    }
    out += "\r\nTransfer complete\r\n";
    for (size_t piece : {1, 7, 40, 159, 100000}) {
        std::vector<std::string> reads;
        for (size_t p = 0; p < out.size(); p += piece)
            reads.push_back(out.substr(p, piece));
        EXPECT_EQ(logged(reads), want) << "pieces of " << piece;
    }
}

// ---- Whole transfers ----

class Runs : public ::testing::Test {
  protected:
    static PtyScreen kbd;
    static int line_master, line_slave;
    static char line_name[64];

    static void SetUpTestSuite() {
        ASSERT_NO_FATAL_FAILURE(kbd.open("pltest5", terminfo_src, 24, 80));
        ASSERT_EQ(openpty(&line_master, &line_slave, line_name, nullptr, nullptr), 0);
        struct termios raw;
        tcgetattr(line_slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(line_slave, TCSANOW, &raw);
        display.screen_iso = 1;
        display.useattr = 1;
        display.stdattr = 0;
        werror_pause = no_pause;
        kbd.to_file();
        ASSERT_EQ(win_init(WHITE, BLACK, 0), 0);
        us = pl_wopen(0, 0, the_screen.COLS - 1, the_screen.LINES - 2, BORDER_NONE, 0, WHITE, BLACK,
                      1, 0, 1);
        vt_install(do_output, kb_handler, us);
        vt_init(VT100, WHITE, BLACK, 1, 0, 0);
        kbd.to_stdout();
        scr_set_dirflush(1);
    }

    static void TearDownTestSuite() {
        kbd.to_file();
        vt_install(nullptr, nullptr, nullptr);
        pl_wclose(us, 0);
        us = nullptr;
        pl_wclose(stdwin, 0);
        kbd.to_stdout();
        kbd.restore();
        close(line_slave);
        close(line_master);
    }

    TempDir home;
    std::string start_dir;

    void SetUp() override {
        start_dir = cwd();
        snprintf(homedir, sizeof homedir, "%s", home.path.c_str());
        mkdir(home.file("up").c_str(), 0700);
        mkdir(home.file("lock").c_str(), 0700);
        the_line.portfd.reset(line_slave);
        the_line.dial_tty = line_name;
        snprintf(P_UPDIR, sizeof mpars[0].value, "%s", "up");
        snprintf(P_DOWNDIR, sizeof mpars[0].value, "%s", "");
        snprintf(P_SOUND, sizeof mpars[0].value, "%s", "No");
        snprintf(P_FSELW, sizeof mpars[0].value, "%s", "No");
        snprintf(P_LOGXFER, sizeof mpars[0].value, "%s", "Yes");
        snprintf(logfname, sizeof logfname, "%s", "pelorin.log");
        lockfile_set(line_name, home.file("lock").c_str());
        lockfile_create(1);
        drain_fd(line_master, 50);
    }

    void TearDown() override {
        lockfile_remove();
        the_line.lockfile.clear();
        the_line.portfd.release(); // the pty is the suite's
        the_line.dial_tty = nullptr;
        logfname[0] = '\0';
        for (int i = 9; i < 12; i++)
            P_PNAME(i)[0] = P_PPROG(i)[0] = '\0';
        mcd("");
        EXPECT_EQ(cwd(), start_dir);
    }

    // A protocol program in slot `slot`: a shell script with `body`.
    std::string protocol(int slot, const char *flags, const std::string &body,
                         const std::string &args) {
        std::string path = home.file("proto" + std::to_string(slot));
        write_file(path, "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0700);
        snprintf(P_PNAME(slot), sizeof mpars[0].value, "%sfake", flags);
        snprintf(P_PPROG(slot), sizeof mpars[0].value, "%s %s", path.c_str(), args.c_str());
        return path;
    }

    // Runs `fn` while the `keys` are typed one after another, `delay_ms`
    // apart; returns the text written to the terminal meanwhile, without
    // its control sequences.
    static std::string shown_while(const std::vector<std::string> &keys, int delay_ms,
                                   const std::function<void()> &fn) {
        off_t before = lseek(kbd.outfd, 0, SEEK_END);
        std::vector<KeyStep> steps;
        for (const auto &k : keys)
            steps.push_back({k, nullptr});
        kbd.type_while(steps, delay_ms, fn);
        std::string out = read_file(kbd.dir->file("screen.out")).substr((size_t)before);
        std::string text;
        for (size_t i = 0; i < out.size(); i++) {
            if (out[i] == '\033' && i + 1 < out.size() && out[i + 1] == '[') {
                i += 2;
                while (i < out.size() && !(out[i] >= '@' && out[i] <= '~'))
                    i++;
            } else if ((unsigned char)out[i] >= ' ') {
                text += out[i];
            }
        }
        return text;
    }
};

PtyScreen Runs::kbd;
int Runs::line_master = -1, Runs::line_slave = -1;
char Runs::line_name[64];

// A program that writes all its progress at once still has every file in
// the log.
TEST_F(Runs, EveryFileOfOneBurstOfProgressIsLogged) {
    std::string burst;
    for (int i = 1; i <= 7; i++)
        burst += "Sending: f" + std::to_string(i) + "\\r\\nBytes Sent: " + std::to_string(i) +
                 "00\\r\\n";
    protocol(10, "YUNYN", "printf '" + burst + "' >&2\n", "");
    shown_while({"f1 f2 f3 f4 f5 f6 f7\r"}, 200, [&] { updown('U', 10); });
    std::vector<std::string> want = {std::string(P_PPROG(10)) + " f1 f2 f3 f4 f5 f6 f7"};
    for (int i = 1; i <= 7; i++) {
        want.push_back("Sending: f" + std::to_string(i));
        want.push_back("Bytes Sent: " + std::to_string(i) + "00");
    }
    EXPECT_EQ(log_lines(home.file("pelorin.log")), want);
}

// ---- Substituted and typed words ----

// A program that writes each of its arguments in brackets, one a line.
std::string recorder(const TempDir &d) {
    std::string path = d.file("record-args");
    write_file(path, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > " +
                         d.file("args") + "\n");
    chmod(path.c_str(), 0700);
    return path;
}

// The arguments the command line gave the program, run as a transfer
// program is run.
std::string run_translated(const TempDir &d, const std::string &cmd) {
    unlink(d.file("args").c_str());
    child_start cs;
    child_start_open(&cs);
    pid_t pid = fork();
    if (pid == 0) {
        exec_translated(cmd.c_str(), {}, &cs);
        _exit(1);
    }
    std::string prog;
    int err = child_start_wait(&cs, &prog);
    int st = 0;
    waitpid(pid, &st, 0);
    if (err) return "cannot run " + prog + ": " + strerror(err);
    return read_file(d.file("args"));
}

// The device name goes to the program as one word, byte for byte, whatever
// it holds; the words around it keep their meaning.
TEST(SubstitutedWords, DeviceNameIsOneWordAsItIs) {
    TempDir d;
    const std::string prog = recorder(d);
    char *saved_tty = the_line.dial_tty;
    snprintf(P_BAUDRATE, sizeof mpars[0].value, "%s", "9600");
    const char *const devices[] = {
        "/dev/serial/by-id/usb-FTDI\\x20cable", // a backslash
        "/tmp/a\\ b",                           // a backslash before a blank
        "\\\\server\\port",
        "/tmp/my line",
        "/tmp/it's",
        "/tmp/\"q\" 'x'",
        "/tmp/$(touch pwned)`id`;*",
        "-oProxyCommand=x",
        "%b%l",
    };
    for (const char *dev : devices) {
        SCOPED_TRACE(dev);
        std::string tty = dev;
        the_line.dial_tty = tty.data();
        EXPECT_EQ(run_translated(d, prog + " -l %l -b %b -s"),
                  "[-l]\n[" + tty + "]\n[-b]\n[9600]\n[-s]\n");
        EXPECT_EQ(run_translated(d, prog + " --line=%l"), "[--line=" + tty + "]\n");
    }
    EXPECT_FALSE(access("pwned", F_OK) == 0);
    the_line.dial_tty = saved_tty;
    // The command line itself is still split as it is written.
    EXPECT_EQ(run_translated(d, prog + " 'a b' c\\ d e"), "[a b]\n[c d]\n[e]\n");
    EXPECT_EQ(run_translated(d, prog + " a\\xb"), "[axb]\n");
}

// Names the user types that look like options reach the program as names
// of files in the directory; other odd names stay as they are.
TEST_F(Runs, TypedNamesAreNeverOptions) {
    const std::string prog = recorder(home);
    snprintf(P_PNAME(10), sizeof mpars[0].value, "%s", "YUNYNfake");
    snprintf(P_PPROG(10), sizeof mpars[0].value, "%s -v", prog.c_str());
    const struct {
        const char *typed, *want;
    } cases[] = {
        {"-rf", "[./-rf]\n"},
        {"--help", "[./--help]\n"},
        {"-", "[./-]\n"},
        {"'-q x'", "[./-q x]\n"},
        {"'$(id)' ;rm a*b", "[$(id)]\n[;rm]\n[a*b]\n"},
        {"./-ok /abs/-name", "[./-ok]\n[/abs/-name]\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        unlink(home.file("args").c_str());
        shown_while({std::string(c.typed) + "\r"}, 200, [&] { updown('U', 10); });
        EXPECT_EQ(read_file(home.file("args")), std::string("[-v]\n") + c.want);
    }
}

// ---- A script with no line ----

// A script started from a dialing entry or at start-up, with no line open,
// would talk to the user's terminal: it is refused with a message.
TEST_F(Runs, ScriptWithNoLineOpenIsRefused) {
    const std::string ran = home.file("ran");
    const std::string prog = home.file("interp");
    write_file(prog, "#!/bin/sh\ntouch " + ran + "\n");
    chmod(prog.c_str(), 0700);
    snprintf(P_SCRIPTPROG, sizeof mpars[0].value, "%s", prog.c_str());
    static std::string seen;
    seen.clear();
    werror_pause = [](unsigned) -> unsigned {
        seen = screen_text();
        return 0;
    };
    the_line.portfd.release(); // no line
    kbd.to_file();
    talvo(0, "login.scr", "user", "pw");
    kbd.to_stdout();
    the_line.portfd.reset(line_slave);
    werror_pause = no_pause;
    EXPECT_NE(seen.find("Cannot run a script: no line is open"), std::string::npos) << seen;
    EXPECT_FALSE(access(ran.c_str(), F_OK) == 0) << "the interpreter never ran";
    EXPECT_EQ(cwd(), start_dir);

    // With the line open the same script runs.
    kbd.to_file();
    talvo(0, "login.scr", "user", "pw");
    kbd.to_stdout();
    EXPECT_TRUE(access(ran.c_str(), F_OK) == 0);
}

} // namespace
