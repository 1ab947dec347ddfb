// Transfers, scripts and their shared pieces, on a screen of 80 x 24 cells.
//
// The keyboard is a pty whose master the test types into; the line is a
// second pty whose master plays the remote side. Protocol programs and the
// script interpreter are small shell scripts written by the tests.
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "transfers/transfers.h"
#include "session/session.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Runs uploads, downloads, kermit and login scripts against real ptys and small shell scripts,
// then checks the screen, the bytes at the line's far end, the activity log and the lock file. The
// suite opens the keyboard, line, windows and emulator once. Around that, SetUp and TearDown give
// each fixture test its own home directory, lock and transfer settings. Calls that need typed keys
// go through with_keys or shown_while, while others stand between to_file and to_stdout. A message
// that pauses is read by replacing werror_pause for the length of the call.
const char *const terminfo_src = "pltest3|pelorin transfer test terminal,\n"
                                 "\tcols#80, lines#24,\n"
                                 "\tcup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[2J, el=\\E[K,\n"
                                 "\trev=\\E[7m, sgr0=\\E[m, bold=\\E[1m,\n";

// Installed as werror_pause, so an error message returns at once instead of holding up the test.
unsigned no_pause(unsigned) {
    return 0;
}

// Uses the steady clock, so a change to the system time cannot distort the measured span.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Gives an empty string when getcwd fails, which no comparison with a real path can match.
std::string cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// Everything that came from the line master within `ms` of quiet.
std::string drain(int fd, int ms = 300) {
    return drain_fd(fd, ms);
}

// Keeps the ptys and windows static because they outlive a single test. P_BAUDRATE, P_KERMIT,
// P_SCRIPTPROG and P_SCRIPTDIR are not reset between tests, so a test that depends on one of them
// should set it itself.
class Xfer : public ::testing::Test {
  protected:
    static PtyScreen kbd;
    // Borrowed from kbd, so the teardown clears the pointer without deleting it.
    static TempDir *dir;
    // The tests read and write the master as the remote side; the slave is lent to the_line for
    // each test.
    static int line_master, line_slave;
    static char line_name[64];

    static void SetUpTestSuite() {
        // A fatal failure inside a helper only leaves that helper; the wrapper makes it end the
        // suite's setup too.
        ASSERT_NO_FATAL_FAILURE(kbd.open("pltest3", terminfo_src, 24, 80));
        dir = kbd.dir;
        ASSERT_EQ(openpty(&line_master, &line_slave, line_name, nullptr, nullptr), 0);
        // Raw mode keeps the terminal layer out of the data. Without it, text written to the
        // master would be echoed back and "\n" from a program would arrive as "\r\n", so exact
        // comparisons with drain would fail.
        struct termios raw;
        tcgetattr(line_slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(line_slave, TCSANOW, &raw);

        display.screen_iso = 1;
        display.useattr = 1;
        display.stdattr = 0;
        werror_pause = no_pause;
        to_file();
        ASSERT_EQ(win_init(WHITE, BLACK, 0), 0);
        // On 80 x 24 cells the corners are column 0, row 0 and column 79, row 22. The window has
        // 23 rows and the bottom row stays outside it.
        us = pl_wopen(0, 0, the_screen.COLS - 1, the_screen.LINES - 2, BORDER_NONE, 0, WHITE, BLACK,
                      1, 0, 1);
        vt_install(do_output, kb_handler, us);
        vt_init(VT100, WHITE, BLACK, 1, 0, 0);
        to_stdout();
        scr_set_dirflush(1);
    }

    static void TearDownTestSuite() {
        to_file();
        // Takes the window away from the emulator before it is closed, so no handler is left
        // pointing at a closed window.
        vt_install(nullptr, nullptr, nullptr);
        pl_wclose(us, 0);
        us = nullptr;
        pl_wclose(stdwin, 0);
        to_stdout();
        kbd.restore();
        dir = nullptr;
        close(line_slave);
        close(line_master);
    }

    static void to_file() { kbd.to_file(); }
    static void to_stdout() { kbd.to_stdout(); }

    // Not static: gtest builds a new fixture object for each test, so logs, locks and records
    // never carry over.
    TempDir home;
    std::string start_dir;

    // Points homedir at the temporary directory first, because relative settings such as "up" and
    // the log name are looked up below it.
    void SetUp() override {
        start_dir = cwd();
        snprintf(homedir, sizeof homedir, "%s", home.path.c_str());
        mkdir(home.file("up").c_str(), 0700);
        mkdir(home.file("lock").c_str(), 0700);
        // A loan: TearDown takes the descriptor back with release(), which does not close it, so
        // the next test can use the same slave.
        the_line.portfd.reset(line_slave);
        the_line.dial_tty = line_name;
        snprintf(P_UPDIR, sizeof mpars[0].value, "%s", "up");
        snprintf(P_DOWNDIR, sizeof mpars[0].value, "%s", "");
        snprintf(P_SOUND, sizeof mpars[0].value, "%s", "No");
        snprintf(P_FSELW, sizeof mpars[0].value, "%s", "No");
        // Together with the log name below, this makes transfers write pelorin.log in the home
        // directory, which the tests read back.
        snprintf(P_LOGXFER, sizeof mpars[0].value, "%s", "Yes");
        snprintf(logfname, sizeof logfname, "%s", "pelorin.log");
        // Each test starts out holding the lock, so it can check that the lock is gone while a
        // program runs and back afterwards.
        lockfile_set(line_name, home.file("lock").c_str());
        lockfile_create(1);
        // Throws away bytes an earlier test may have left on the line, which would otherwise be
        // taken for this test's output.
        drain(line_master, 50);
    }

    void TearDown() override {
        lockfile_remove();
        the_line.lockfile.clear();
        the_line.portfd.release(); // the pty is the suite's
        the_line.dial_tty = nullptr;
        logfname[0] = '\0';
        // Empties the rows the tests fill, including the built-in entry in row 9. Checks of the
        // defaults therefore read the snapshot and not the live table.
        for (int i = 9; i < 12; i++)
            P_PNAME(i)[0] = P_PPROG(i)[0] = '\0';
        // Leaves the temporary directory before the fixture destroys it; the check below catches a
        // test that ended somewhere else.
        mcd("");
        EXPECT_EQ(cwd(), start_dir);
    }

    // A protocol program in slot `slot`: a shell script with `body`.
    void protocol(int slot, const char *flags, const std::string &body, const std::string &args) {
        // The slot number is part of the file name, so messages that name the program can be told
        // apart: slot 10 becomes proto10.
        std::string path = home.file("proto" + std::to_string(slot));
        write_file(path, "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0700);
        // The flags are the leading characters of the name entry itself: "YUNYN" is stored as
        // "YUNYNfake".
        snprintf(P_PNAME(slot), sizeof mpars[0].value, "%sfake", flags);
        snprintf(P_PPROG(slot), sizeof mpars[0].value, "%s %s", path.c_str(), args.c_str());
    }

    // Runs `fn` while `keys` are typed, after `delay_ms`.
    static void with_keys(const std::string &keys, int delay_ms, const std::function<void()> &fn) {
        kbd.type_while({{keys, nullptr}}, delay_ms, fn);
    }

    // Runs `fn` while the `keys` are typed one after another, `delay_ms`
    // apart; returns the text written to the terminal meanwhile, without
    // its control sequences (so a message that wraps reads as one).
    static std::string shown_while(const std::vector<std::string> &keys, int delay_ms,
                                   const std::function<void()> &fn) {
        // Remembers where the output file ends now, so that text from earlier calls is cut off
        // when the file is read below.
        off_t before = lseek(kbd.outfd, 0, SEEK_END);
        std::vector<KeyStep> steps;
        for (const auto &k : keys)
            steps.push_back({k, nullptr});
        kbd.type_while(steps, delay_ms, fn);
        std::string out = read_file(kbd.dir->file("screen.out")).substr((size_t)before);
        std::string text;
        for (size_t i = 0; i < out.size(); i++) {
            // Skips ESC, "[" and everything up to the final byte, which lies between "@" and "~".
            // For ESC [ 7 m, i moves from ESC to "7", stops at "m", and the loop's own step passes
            // it.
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

PtyScreen Xfer::kbd;
TempDir *Xfer::dir = nullptr;
int Xfer::line_master = -1, Xfer::line_slave = -1;
char Xfer::line_name[64];

// Leading blanks and control bytes are skipped, but the first control byte after text ends the
// result, so "x", ESC, "[1m" gives "x" and not "x[1m". The size counts the terminating NUL:
// "abcdef" with 4 leaves "abc".
TEST(Trim, LeadingBlanksControlBytesAndTrailingBlanks) {
    struct Case {
        const char *in;
        int n;
        const char *want;
    } cases[] = {
        {"\r\n  Bytes Sent:  100  \r", 160, "Bytes Sent:  100"},
        {"Sending: a.txt\nBytes Sent: 1", 160, "Sending: a.txt"},
        {"abcdef", 4, "abc"},
        {"   ", 160, ""},
        {"", 160, ""},
        {"x\x1b[1m", 160, "x"},
    };
    for (const auto &c : cases) {
        char out[160];
        // Fills the buffer with non-zero bytes, so a result without its terminating NUL does not
        // pass by luck.
        memset(out, 'Z', sizeof out);
        trim(out, c.in, c.n);
        EXPECT_STREQ(out, c.want) << c.in;
    }
}

TEST(Udcatch, KillsTheChildAndEndsTheScript) {
    pid_t pid = fork();
    if (pid == 0) {
        pause();
        _exit(0);
    }
    child.udpid = pid;
    child.script_running = 1;
    udcatch(SIGINT);
    int st = 0;
    // Reaps the child as well as checking it. SIGKILL in the status shows that udcatch ended it,
    // since the child itself only waits.
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
    EXPECT_EQ(child.script_running, 0);
    child.udpid = 0;
    // Passing 0 to kill() would signal the whole process group, the test run included, so this
    // call must not reach it.
    udcatch(SIGINT); // no child: nothing to kill
    signal(SIGINT, SIG_DFL);
}

TEST_F(Xfer, McdRelativeAbsoluteBackAndFailure) {
    ASSERT_EQ(mcd("up"), 0);
    EXPECT_EQ(cwd(), home.file("up"));
    ASSERT_EQ(mcd(dir->path.c_str()), 0);
    EXPECT_EQ(cwd(), dir->path);
    ASSERT_EQ(mcd(""), 0);
    EXPECT_EQ(cwd(), start_dir) << "back to where the run started";

    std::string seen;
    // A lambda that captures nothing converts to the plain function pointer werror_pause needs. It
    // can still use a static, so the local string is reached through this pointer.
    static std::string *seen_p;
    seen_p = &seen;
    // Copies the screen during the pause, the moment when the message is up.
    werror_pause = [](unsigned) -> unsigned {
        *seen_p = screen_text();
        return 0;
    };
    to_file();
    EXPECT_EQ(mcd("missing-directory-with-a-long-name"), -1);
    to_stdout();
    werror_pause = no_pause;
    EXPECT_EQ(cwd(), start_dir);
    // "Cannot chdir to " and the first 30 bytes of the path.
    std::string want = "Cannot chdir to " + (home.path + "/missing-directory").substr(0, 30);
    // The blank after the text proves the cut at 30 bytes, as a longer path would go on there.
    // "/missing-directory" has 18 bytes, so home.path must have at least 12 for this to match.
    EXPECT_NE(seen.find(want + " "), std::string::npos) << seen;
}

TEST_F(Xfer, UploadRunsTheProgramOnTheLineAndLogsItsProgress) {
    std::string rec = home.file("record");
    // The script records its directory, its arguments and the number of files in the lock
    // directory. Its standard output goes to the line and its standard error is the progress,
    // written in spaced pieces so the pieces arrive one by one.
    protocol(10, "YUNYN",
             "pwd > " + rec +
                 "\n"
                 "for a in \"$@\"; do echo \"[$a]\" >> " +
                 rec +
                 "; done\n"
                 "ls " +
                 home.file("lock") + " | wc -l >> " + rec +
                 "\n"
                 "printf 'to the far side'\n"
                 "printf 'Sending: one\\n' >&2; sleep 0.2\n"
                 "printf '\\rBytes Sent: 10' >&2; sleep 0.2\n"
                 "printf '\\rBytes Sent: 20\\n' >&2; sleep 0.2\n"
                 "printf 'Receiving two\\n' >&2; sleep 0.2\n"
                 "printf '\\rBytes Sent: 30' >&2; sleep 0.2\n"
                 "exit 1\n",
             "-v %b");
    snprintf(P_BAUDRATE, sizeof mpars[0].value, "%s", "38400");
    // Typed names are split as on a command line but never translated; one
    // that begins with "-" is no option. The program ends with status 1:
    // the window says so and waits for a key.
    std::string shown = shown_while({"a\\ b 'c d' %l -x\r", " "}, 200, [&] { updown('U', 10); });
    EXPECT_NE(shown.find("fake"), std::string::npos);
    EXPECT_NE(shown.find("proto10 ended with exit status 1"), std::string::npos) << shown;
    EXPECT_NE(shown.find("FAILED: press any key to continue..."), std::string::npos) << shown;
    EXPECT_EQ(shown.find("READY"), std::string::npos) << shown;
    // %b in the program's arguments became 38400, while the typed %l stayed as it was and "-x"
    // became "./-x". The final 0 counts the lock files present during the run.
    EXPECT_EQ(read_file(rec), home.file("up") + "\n[-v]\n[38400]\n[a b]\n[c d]\n[%l]\n[./-x]\n0\n")
        << "runs in updir with the lock handed over";
    EXPECT_EQ(drain(line_master), "to the far side");
    EXPECT_EQ(cwd(), start_dir);

    std::string log = read_file(home.file("pelorin.log"));
    std::vector<std::string> lines;
    // Steps from newline to newline and drops the first 18 bytes of each line, so a 30-byte line
    // leaves 12 bytes of text.
    for (size_t p = 0, e; (e = log.find('\n', p)) != std::string::npos; p = e + 1)
        lines.push_back(log.substr(p + 18, e - p - 18)); // after the time stamp
    // "Bytes Sent: 10" is missing because a carriage return replaced it before any newline came.
    // "Bytes Sent: 30" had no newline either, but it was the last text before the program ended
    // and is logged.
    std::vector<std::string> want = {std::string(P_PPROG(10)) + " a\\ b 'c d' %l -x",
                                     "Sending: one", "Bytes Sent: 20", "Receiving two",
                                     "Bytes Sent: 30"};
    EXPECT_EQ(lines, want) << log;

    std::string lock = read_file(the_line.lockfile);
    // The lock holds the process id right-aligned in ten columns and a newline: 1234 is preceded
    // by six blanks.
    EXPECT_EQ(lock,
              std::to_string(getpid()).insert(0, 10 - std::to_string(getpid()).size(), ' ') + "\n")
        << "the lock is ours again";
}

TEST_F(Xfer, KilledProgramClosesAtOnceAndUnknownRowRunsNothing) {
    std::string rec = home.file("ran");
    // The script kills itself with signal 9, so it ends without an exit status.
    protocol(9, "NDNYN", "touch " + rec + "\nkill -9 $$\n", "");
    auto t0 = std::chrono::steady_clock::now();
    to_file();
    updown('D', 9);
    to_stdout();
    EXPECT_TRUE(access(rec.c_str(), F_OK) == 0);
    // The limit lies just under one second, so even a one-second pause would fail here.
    EXPECT_LT(seconds_since(t0), 0.9) << "no pause after a program ended by a signal";

    // Row 9 still holds the script that creates this file. If it reappears, a bad row number ended
    // up running that entry.
    unlink(rec.c_str());
    t0 = std::chrono::steady_clock::now();
    to_file();
    updown('D', 25); // a zauto letter past the table
    updown('D', 11); // a free row
    to_stdout();
    EXPECT_FALSE(access(rec.c_str(), F_OK) == 0);
}

// The lines the activity log got, without their time stamps.
std::vector<std::string> log_lines(const std::string &path) {
    std::string log = read_file(path);
    std::vector<std::string> lines;
    for (size_t p = 0, e; (e = log.find('\n', p)) != std::string::npos; p = e + 1)
        lines.push_back(log.substr(p + 18, e - p - 18));
    return lines;
}

TEST_F(Xfer, ProgramThatCannotRunSaysSoAndNeverReady) {
    const std::string missing = home.file("no-such-program");
    // The row is filled by hand because protocol() would create the program that has to be
    // missing.
    snprintf(P_PNAME(10), sizeof mpars[0].value, "%s", "YUNYNascii");
    snprintf(P_PPROG(10), sizeof mpars[0].value, "%s -dsv", missing.c_str());
    snprintf(P_SOUND, sizeof mpars[0].value, "%s", "Yes");
    std::string shown = shown_while({"f.txt\r", "x"}, 200, [&] { updown('U', 10); });
    const std::string msg = "Cannot run " + missing + ": No such file or directory";
    EXPECT_NE(shown.find(msg), std::string::npos) << shown;
    EXPECT_NE(shown.find("FAILED: press any key to continue..."), std::string::npos) << shown;
    EXPECT_EQ(shown.find("READY"), std::string::npos) << shown;
    // Exactly two entries: the full command with the typed name, then the reason, which names the
    // program without its arguments.
    EXPECT_EQ(log_lines(home.file("pelorin.log")),
              (std::vector<std::string>{std::string(P_PPROG(10)) + " f.txt", msg}));
    EXPECT_EQ(drain(line_master, 100), "") << "nothing went to the line";

    // A program that is there but may not be executed.
    write_file(missing, "#!/bin/sh\n");
    // With no execute bit at all, exec fails with "Permission denied" even for root.
    chmod(missing.c_str(), 0600);
    shown = shown_while({"f.txt\r", "x"}, 200, [&] { updown('U', 10); });
    EXPECT_NE(shown.find("Cannot run " + missing + ": Permission denied"), std::string::npos)
        << shown;
    // The log still holds the entries of the first run, so only the newest one is compared.
    EXPECT_EQ(log_lines(home.file("pelorin.log")).back(),
              "Cannot run " + missing + ": Permission denied");
}

TEST_F(Xfer, FullScreenProgramThatCannotRunSaysSoWhenTheScreenIsBack) {
    const std::string missing = home.file("no-kermit");
    protocol(10, "NDYNN", "", "");
    // Replaces the script protocol() has just written with a missing path, keeping the flags it
    // stored.
    snprintf(P_PPROG(10), sizeof mpars[0].value, "%s -r", missing.c_str());
    std::string seen;
    static std::string *seen_p;
    seen_p = &seen;
    werror_pause = [](unsigned) -> unsigned {
        *seen_p = screen_text();
        return 0;
    };
    to_file();
    updown('D', 10);
    to_stdout();
    werror_pause = no_pause;
    // Looks for just the start of the path on the screen; the log check below covers the whole
    // message.
    EXPECT_NE(seen.find("Cannot run " + missing.substr(0, 20)), std::string::npos) << seen;
    EXPECT_EQ(log_lines(home.file("pelorin.log")).back(),
              "Cannot run " + missing + ": No such file or directory");
}

TEST_F(Xfer, InterpreterThatCannotRunSaysSoInTheTerminalWindow) {
    const std::string missing = home.file("no-talvo");
    snprintf(P_SCRIPTPROG, sizeof mpars[0].value, "%s", missing.c_str());
    to_file();
    // Clears the window so that text left by an earlier test cannot satisfy the search.
    pl_winclr(us);
    talvo(0, "login.lua", "user", "secret");
    to_stdout();
    const std::string msg = "Cannot run " + missing + ": No such file or directory";
    EXPECT_NE(screen_text().find(msg), std::string::npos) << screen_text();
    EXPECT_EQ(log_lines(home.file("pelorin.log")), std::vector<std::string>{msg});
    // A failed start must clean up like a finished script: the running flag is cleared and the
    // directory restored.
    EXPECT_EQ(child.script_running, 0);
    EXPECT_EQ(cwd(), start_dir);
}

// The table as built in, before any test changed it.
const Snapshot builtin;

// Returns "?" for an unknown key, so a misspelt key fails its comparison instead of looking like
// an empty setting.
std::string builtin_value(const char *key) {
    for (const pars &p : builtin.p)
        if (p.desc && strcmp(p.desc, key) == 0) return p.value;
    return "?";
}

TEST(Defaults, NameTheInstalledCompanionProgramsAndKermit) {
    EXPECT_EQ(builtin_value("scriptprog"), PELORIN_BINDIR "/talvo");
    EXPECT_EQ(builtin_value("pprog9"), PELORIN_BINDIR "/textpump -dsv");
    EXPECT_EQ(builtin_value("pname9"), "YUNYNascii");
    EXPECT_EQ(builtin_value("kermit"), "/usr/bin/kermit -l %l -b %b");
}

TEST_F(Xfer, KermitGetsTheDeviceAndSpeedAndTheLineComesBack) {
    std::string rec = home.file("kermit.rec");
    std::string prog = home.file("kermit");
    write_file(prog, "#!/bin/sh\necho \"$@\" > " + rec + "\nls " + home.file("lock") +
                         " | wc -l >> " + rec + "\n");
    chmod(prog.c_str(), 0700);
    // The built-in command line, with this kermit in place of /usr/bin's.
    std::string cmd = builtin_value("kermit");
    // Swaps only the program path; "-l %l -b %b" stays as built in, so the test covers how those
    // two are filled in.
    cmd.replace(0, strlen("/usr/bin/kermit"), prog);
    snprintf(P_KERMIT, sizeof mpars[0].value, "%s", cmd.c_str());
    snprintf(P_BAUDRATE, sizeof mpars[0].value, "%s", "57600");
    to_file();
    kermit();
    to_stdout();
    EXPECT_EQ(read_file(rec), std::string("-l ") + line_name + " -b 57600\n0\n")
        << "kermit opens the device itself, unlocked";
    EXPECT_EQ(access(the_line.lockfile.c_str(), F_OK), 0) << "the lock is taken back";

    // A kermit that is not there is named, with the reason.
    std::string seen;
    static std::string *seen_p;
    seen_p = &seen;
    werror_pause = [](unsigned) -> unsigned {
        *seen_p = screen_text();
        return 0;
    };
    // "%%l" is snprintf's way to write "%l", which leaves the placeholder in the setting for
    // kermit() to expand.
    snprintf(P_KERMIT, sizeof mpars[0].value, "%s -l %%l", home.file("none").c_str());
    to_file();
    kermit();
    to_stdout();
    werror_pause = no_pause;
    const std::string msg = "Cannot run " + home.file("none") + ": No such file or directory";
    EXPECT_NE(seen.find(msg.substr(0, 40)), std::string::npos) << seen;
    // The log holds only the failure, so the successful run before it added no entry.
    EXPECT_EQ(log_lines(home.file("pelorin.log")), std::vector<std::string>{msg});
}

TEST_F(Xfer, ScriptTalksToTheLineAndShowsItsMessages) {
    std::string rec = home.file("script.rec");
    std::string prog = home.file("interp");
    write_file(prog, "#!/bin/sh\n"
                     "for a in \"$@\"; do echo \"[$a]\" >> " +
                         rec +
                         "; done\n"
                         // The password comes on a descriptor, never in the
                         // environment.
                         "echo \"$LOGIN/$PASS/$(cat /dev/fd/$TALVO_PASS_FD)/$TERMLIN\" >> " +
                         rec +
                         "\n"
                         "pwd >> " +
                         rec +
                         "\n"
                         "printf 'login: '\n"
                         "echo 'script says hello' >&2\n"
                         "read answer\n"
                         "echo \"got $answer\" >> " +
                         rec + "\n");
    chmod(prog.c_str(), 0700);
    snprintf(P_SCRIPTPROG, sizeof mpars[0].value, "%s", prog.c_str());
    snprintf(P_SCRIPTDIR, sizeof mpars[0].value, "%s", "up");
    // Reaches the script as TERMLIN, the 23 in the expected record.
    login_script.lines = 23;
    std::string screen;
    static std::string *screen_p;
    screen_p = &screen;
    // The far side sees the script's prompt and the key the user types
    // meanwhile, then answers the script.
    std::thread remote([] {
        std::string got;
        // Gives up after 50 reads of 100 ms quiet. The answer is then sent anyway, so the script's
        // read still gets a line and the test can fail on the comparison instead of hanging.
        for (int i = 0; i < 50 && got.find("login: k") == std::string::npos; i++)
            got += drain(line_master, 100);
        *screen_p = got;
        if (write(line_master, "me\n", 3) != 3) abort();
    });
    // The delay gives the script time to print its prompt first; a key sent earlier could reach
    // the line before "login: ".
    with_keys("k", 600, [&] { talvo(0, "my.scr arg1", "user", "secret"); });
    // The thread writes the string checked next, so it must have finished before that string is
    // read.
    remote.join();
    EXPECT_EQ(screen, "login: k");
    // "my.scr arg1" is split into two arguments, followed by the log name and the home directory.
    // In "user//secret/23" the empty second field shows that PASS is not set, while the password
    // came through the descriptor.
    EXPECT_EQ(read_file(rec), "[my.scr]\n[arg1]\n[pelorin.log]\n[" + home.path +
                                  "]\nuser//secret/23\n" + home.file("up") + "\ngot me\n");
    EXPECT_NE(screen_text().find("script says hello"), std::string::npos) << screen_text();
    EXPECT_EQ(child.script_running, 0);
    EXPECT_EQ(cwd(), start_dir);
    EXPECT_STREQ(login_script.scr_name, "my.scr arg1");

    // Without a log file name the last two arguments are absent.
    unlink(rec.c_str());
    logfname[0] = '\0';
    write_file(prog, "#!/bin/sh\necho \"$#:$1\" > " + rec + "\n");
    to_file();
    talvo(0, "x.scr", "", "");
    to_stdout();
    EXPECT_EQ(read_file(rec), "1:x.scr\n");
}

TEST_F(Xfer, InterpreterIsToldWhichTrailingArgumentsArePelorins) {
    std::string rec = home.file("script.rec");
    std::string prog = home.file("interp");
    // "${TALVO_TRAILING-unset}" prints "unset" only when the variable is absent; an empty value
    // would print nothing. Appending keeps the results of both runs.
    write_file(prog, "#!/bin/sh\necho \"${TALVO_TRAILING-unset} $#\" >> " + rec + "\n");
    chmod(prog.c_str(), 0700);
    snprintf(P_SCRIPTPROG, sizeof mpars[0].value, "%s", prog.c_str());
    to_file();
    // The script name, "a" and "b" make three arguments, and the log name and home directory make
    // five, hence "2 5". Without a log name three remain.
    talvo(0, "s.lua a b", "", ""); // with a log file: two more arguments
    logfname[0] = '\0';
    setenv("TALVO_TRAILING", "2", 1); // one inherited from elsewhere is not passed on
    talvo(0, "s.lua a b", "", "");
    // Removes the variable from the test process too, so later tests do not inherit it.
    unsetenv("TALVO_TRAILING");
    to_stdout();
    EXPECT_EQ(read_file(rec), "2 5\nunset 3\n");
}

} // namespace
