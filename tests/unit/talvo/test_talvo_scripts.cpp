// talvo's script functions on a socket pair: expect across chunk boundaries,
// read_line with partial lines, time-outs, the end of the line, errors with
// their line numbers, and what the user and the activity log get.
#include "talvo.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <pthread.h>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// ---- The buffer on its own ----

// Feeds `stream` in the pieces that `cuts` (positions) make, looking after
// each piece; returns the first match and the piece it was found after.
talvo::Match first_match(const std::string &stream, const std::vector<size_t> &cuts,
                         const std::vector<talvo::Pattern> &pats, size_t *found_after) {
    // One buffer takes all the pieces and nothing is taken out between them, so the offsets in a
    // match count from the start of the stream.
    talvo::ReceiveBuffer rx;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    // The end of the stream acts as the last cut, so the tail is fed too. The cuts must rise and
    // stay within the stream, or the unsigned length passed to append would wrap.
    ends.push_back(stream.size());
    for (size_t k = 0; k < ends.size(); k++) {
        rx.append(stream.data() + from, ends[k] - from);
        from = ends[k];
        talvo::Match m;
        std::string err;
        if (rx.find(pats, -1, &m, &err) == 1) {
            *found_after = from;
            return m;
        }
    }
    *found_after = 0;
    // The row without a match compares this with index -1, so a default Match has to carry that
    // index.
    return talvo::Match();
}

TEST(ReceiveBuffer, MatchDoesNotDependOnHowTheBytesWereCut) {
    struct Case {
        std::string stream;
        std::vector<std::string> pats;
        int index;  // which one matches
        // Offset just past the last matching byte. In the first row "Welcome" and its CR LF take 9
        // bytes and "login:" 6 more, which makes 15.
        size_t end; // where the match ends
    } cases[] = {
        {"Welcome\r\nlogin: ", {"Password:", "login:"}, 1, 15},
        // The one the line completes first wins, whatever the list order.
        {"xx login: x", {"gin: x", "login"}, 1, 8},
        // Ending together: the earlier in the list.
        {"login:", {"in:", "gin:"}, 0, 6},
        // A pattern that only the second half of a repeated prefix completes.
        {"aaab", {"aab"}, 0, 4},
        {"no match here", {"Password"}, -1, 0},
    };
    for (const Case &c : cases) {
        std::vector<talvo::Pattern> pats;
        for (const auto &p : c.pats)
            pats.push_back({p, false});
        std::vector<std::vector<size_t>> cuttings;
        // Starting at 1 and stopping before the size leaves no piece empty. "login:" gets five
        // cuttings of two pieces each, and then one of single bytes.
        for (size_t cut = 1; cut < c.stream.size(); cut++)
            cuttings.push_back({cut});
        std::vector<size_t> every;
        for (size_t cut = 1; cut < c.stream.size(); cut++)
            every.push_back(cut);
        cuttings.push_back(every);
        for (const auto &cuts : cuttings) {
            size_t after = 0;
            talvo::Match m = first_match(c.stream, cuts, pats, &after);
            std::string label = c.stream + " cut at " + std::to_string(cuts[0]) + " (" +
                                std::to_string(cuts.size()) + " cuts)";
            EXPECT_EQ(m.index, c.index) << label;
            if (c.index < 0) continue;
            EXPECT_EQ(m.end, c.end) << label;
            // Together with the end this fixes the start: 15 less the 6 bytes of "login:" is 9.
            EXPECT_EQ(m.end - m.start, c.pats[(size_t)c.index].size()) << label;
            // Found as soon as the piece holding its last byte came.
            size_t piece_end = c.stream.size();
            // The first cut at or past the match's end closes the piece that completed it. For the
            // first stream, 16 bytes long, a cut at 15 gives 15, while a cut at 14 leaves the last
            // byte to the second piece and gives 16.
            for (size_t cut : cuts)
                if (cut >= c.end) {
                    piece_end = cut;
                    break;
                }
            EXPECT_EQ(after, piece_end) << label;
        }
    }
}

TEST(ReceiveBuffer, LinesAndTheLimit) {
    talvo::ReceiveBuffer rx;
    std::string line;
    rx.append("one\r\ntw", 7);
    ASSERT_TRUE(rx.take_line(&line));
    EXPECT_EQ(line, "one");
    EXPECT_FALSE(rx.take_line(&line)) << "a partial line stays";
    rx.append("o\n\rthree\n\r", 10);
    ASSERT_TRUE(rx.take_line(&line));
    EXPECT_EQ(line, "two");
    ASSERT_TRUE(rx.take_line(&line));
    EXPECT_EQ(line, "three") << "line ends of LF CR read the same";
    // The CR after the last LF must go with its line; if it stayed behind, take_all would return
    // it here.
    EXPECT_EQ(rx.take_all(), "");

    // A line that never matches keeps only the newest bytes.
    std::string big(talvo::ReceiveBuffer::default_limit + 100, 'x');
    // END replaces the last three bytes, so the checks below can tell that the oldest bytes were
    // cut and not the newest.
    big.replace(big.size() - 3, 3, "END");
    rx.append(big.data(), big.size());
    EXPECT_EQ(rx.text().size(), talvo::ReceiveBuffer::default_limit);
    EXPECT_EQ(rx.text().substr(rx.text().size() - 3), "END");
    // What was cut is counted until the next take, and a larger buffer
    // keeps more.
    EXPECT_EQ(rx.dropped(), 100u);
    // Taking a single byte is enough to reset the count of dropped bytes. It also leaves the
    // buffer one byte below its limit, which the sum below depends on.
    rx.take(1);
    EXPECT_EQ(rx.dropped(), 0u);
    rx.set_limit(200 * 1024);
    rx.append(big.data(), big.size());
    // The first round left big.size() - 100 bytes and take(1) removed one more. Adding all of big
    // gives 2 * big.size() - 101, about 128 KiB and so under the new limit of 200 KiB.
    EXPECT_EQ(rx.text().size(), 2 * big.size() - 101);
    EXPECT_EQ(rx.dropped(), 0u);
}

TEST(TalvoText, MaskAndLogLine) {
    // The mask has eight stars for a secret of six characters, so its length does not give away
    // the secret's.
    EXPECT_EQ(talvo::mask_secret("pw is s3cret, again s3cret", "s3cret"),
              "pw is ********, again ********");
    EXPECT_EQ(talvo::mask_secret("nothing", ""), "nothing");
    // Changed case is the password all the same (password:upper()).
    EXPECT_EQ(talvo::mask_secret("S3CRET and S3cReT, not s3cre", "s3cret"),
              "******** and ********, not s3cre");
    // The newline in the message becomes a space, so one entry stays one line of the log. The
    // pattern checks only the shape of the date and time, not their values.
    std::string l = talvo::log_line(0, "two\nlines");
    EXPECT_TRUE(std::regex_match(l, std::regex("[0-9]{8} [0-9]{2}:[0-9]{2}:[0-9]{2} two lines\n")))
        << l;
}

// ---- Scripts on a line ----

// A script run on one end of a socket pair while `far` plays the other end;
// what the user would read ends up in `shown`.
struct ScriptRun {
    // Holds the script and what it printed. It lives as long as the ScriptRun, so a test can still
    // read logs and transcripts from it after run returns.
    TempDir dir;
    std::string shown;
    int status = -1;

    // Without this, a far side that writes after the script has ended would kill the whole test
    // program. With it the write fails, and some far sides below count on that.
    ScriptRun() { signal(SIGPIPE, SIG_IGN); } // as talvo itself does

    // Writes the script to a file, runs it on the calling thread and returns its status once the
    // far side has finished too. The context is a copy, so a caller can use its own for several
    // runs without the path and arguments set here showing up in it.
    int run(const std::string &script, const std::function<void(int fd)> &far,
            talvo::Context ctx = talvo::Context(), const std::vector<std::string> &args = {}) {
        int sp[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sp) < 0) return -1;
        std::string path = dir.file("s.lua");
        write_file(path, script);
        std::string userfile = dir.file("user.out");
        int userfd = open(userfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ctx.opts.script = path;
        ctx.opts.script_args = args;
        talvo::Line line;
        line.in = line.out = sp[1];
        line.user = userfd;
        // The far side needs a thread of its own, because run_script holds this one until the
        // script ends. Closing its end when `far` returns is what gives a waiting script the end
        // of input, so a far side that must outlast a wait pauses before it returns.
        std::thread t([&] {
            far(sp[0]);
            close(sp[0]);
        });
        status = talvo::run_script(ctx, line);
        // Closed before the join, so that a far side still reading sees the end of input, or one
        // still writing gets an error. Otherwise the join could wait out the 5 seconds of
        // wait_for.
        close(sp[1]);
        t.join();
        close(userfd);
        shown = read_file(userfile);
        // The path is the test's temporary one; show it as a user would
        // have given it.
        for (size_t at; (at = shown.find(path)) != std::string::npos;)
            shown.replace(at, path.size(), "s.lua");
        return status;
    }
};

void pause_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The whole string must go in one write. On the blocking socket a long one simply waits while the
// script reads. ASSERT needs a function that returns nothing, and it leaves only this function,
// not the test.
void put(int fd, const std::string &s) {
    ASSERT_EQ(write(fd, s.data(), s.size()), (ssize_t)s.size());
}

// Reads until `want` has come (at most 5 s); what came.
std::string wait_for(int fd, const std::string &want) {
    std::string got;
    char buf[256];
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.find(want) == std::string::npos && std::chrono::steady_clock::now() < end) {
        // Waiting in steps of 100 ms lets the loop look at its 5 second limit again even when
        // nothing comes.
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    // This may hold more than `want`, and those extra bytes are gone for the next call. Callers
    // therefore wait for one message before they cause the next.
    return got;
}

// The first expect takes everything up to and including "Password:", so the second one starts at "
// x" and matches '# ', the second in its list. Its text therefore begins with the rest of the
// password line.
TEST(TalvoScript, ExpectAcrossChunksWithTextAndPatterns) {
    ScriptRun r;
    std::string sent;
    r.run("send('user\\r')\n"
          "local i, text, m = expect({'nope', pattern('[Pp]ass%a+:')})\n"
          "print(i, m, text)\n"
          "i, text, m = expect({'$ ', '# '}, 5)\n"
          "print(i, m, text)\n",
          [&](int fd) {
              sent = wait_for(fd, "\r");
              // One byte at a time: every match straddles reads.
              for (char c : std::string("Welcome\r\nPassword: x\r\nhost# "))
                  put(fd, std::string(1, c)), pause_ms(5);
              pause_ms(200);
          });
    EXPECT_EQ(r.status, 0) << r.shown;
    EXPECT_EQ(sent, "user\r");
    // print ends its line with CR LF, and the CR LF pairs already in the text are not doubled.
    EXPECT_EQ(r.shown, "2\tPassword:\tWelcome\r\nPassword:\r\n"
                       "2\t# \t x\r\nhost# \r\n");
}

// The first two waits time out on "par" and must leave it in the buffer. Once "tial" and a line
// end follow, read_line gives "partial", and "next" needs only a bare LF.
TEST(TalvoScript, TimeOutsKeepWhatCame) {
    ScriptRun r;
    r.run("print(expect('zzz', 0.2))\n"
          "print(read_line(0.2))\n"
          "send('go\\r')\n"
          "print(read_line(5))\n"
          "print(read_line(5))\n"
          "set_timeout(0.1)\n"
          "print(expect('never'))\n"
          "send('more\\r')\n"
          "os.execute('sleep 0.3')\n" // a wait that reads nothing
          "print(expect('ready', 0))\n",
          [&](int fd) {
              put(fd, "par");
              wait_for(fd, "go\r");
              put(fd, "tial\r\nnext\n");
              wait_for(fd, "more\r");
              put(fd, "ready");
              // Keeps the line open beyond the script's sleep of 0.3 s, so that expect with a
              // time-out of 0 meets an open line with "ready" waiting on it.
              pause_ms(500);
          });
    EXPECT_EQ(r.status, 0) << r.shown;
    // A time-out of 0 still takes what has come.
    EXPECT_EQ(r.shown, "nil\r\nnil\r\npartial\r\nnext\r\nnil\r\n1\tready\tready\r\n");
}

TEST(TalvoScript, ErrorsNameTheScriptLine) {
    struct Case {
        std::string script;
        std::string says;
    } cases[] = {
        {"local x = 1\n\nsned('x')\n", "s.lua:3: attempt to call a nil value (global 'sned')"},
        {"x = = 1\n", "s.lua:1: unexpected symbol near '='"},
        {"\nexpect(pattern('[a'))\n", "s.lua:2: expect: malformed pattern"},
        {"expect({})\n", "s.lua:1: expect: nothing to wait for"},
        {"expect('x', -1)\n", "s.lua:1: expect: the time-out must be 0 or more seconds"},
        {"\n\nset_dtr(true)\n", "s.lua:3: set_dtr: the line is a socket, which has no modem"},
        {"pulse_rts()\n", "s.lua:1: pulse_rts: the line is a socket"},
        {"send_break()\n", "s.lua:1: send_break: the line is a socket"},
        {"error('stop here')\n", "s.lua:1: stop here"},
        // The line ends while a script waits.
        {"\nexpect('never', 30)\n", "s.lua:2: expect: the line ended (end of input)"},
        {"read_line(30)\nread_line(30)\n", "s.lua:2: read_line: the line ended (end of input)"},
    };
    for (const Case &c : cases) {
        ScriptRun r;
        auto t0 = std::chrono::steady_clock::now();
        // The script may have ended before the far side says anything.
        r.run(c.script, [](int fd) { (void)!write(fd, "last words", 10); });
        EXPECT_EQ(r.status, 1) << c.script;
        // The message must be the first thing shown, so the place in the script comes before
        // everything else.
        EXPECT_EQ(r.shown.find(c.says), 0u) << c.script << " said: " << r.shown;
        EXPECT_EQ(r.shown.substr(r.shown.size() - 2), "\r\n");
        // Some rows wait with a time-out of 30 seconds; staying under 5 shows that the end of the
        // line ended the wait.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << c.script;
    }
    ScriptRun missing;
    talvo::Context ctx;
    // Only the user's side is set, because the script file cannot be opened and no line is needed
    // to report that.
    talvo::Line line;
    line.user = open(missing.dir.file("out").c_str(), O_WRONLY | O_CREAT, 0600);
    ctx.opts.script = missing.dir.file("nothing-here.lua");
    EXPECT_EQ(talvo::run_script(ctx, line), 1);
    close(line.user);
    EXPECT_NE(read_file(missing.dir.file("out")).find("talvo: cannot open "), std::string::npos);
}

TEST(TalvoScript, PseudoTerminalSaysItHasNoModemLines) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    TempDir dir;
    write_file(dir.file("s.lua"), "print(pcall(set_rts, true))\nsend_break()\nset_dtr(false)\n");
    std::string out = dir.file("out");
    talvo::Context ctx;
    ctx.opts.script = dir.file("s.lua");
    talvo::Line line;
    line.in = line.out = slave;
    line.user = open(out.c_str(), O_WRONLY | O_CREAT, 0600);
    EXPECT_EQ(talvo::run_script(ctx, line), 1);
    close(line.user);
    close(slave);
    close(master);
    std::string shown = read_file(out);
    // A BREAK goes out on a pty; its modem lines are refused by the device.
    EXPECT_EQ(shown.find("false\tset_rts: the device has no modem lines"), 0u) << shown;
    // This test does not go through ScriptRun, so the full temporary path appears in the message.
    EXPECT_NE(shown.find(dir.file("s.lua") + ":3: set_dtr: the device has no modem lines"),
              std::string::npos)
        << shown;
}

TEST(TalvoScript, UserValuesMessagesAndTheLog) {
    ScriptRun r;
    talvo::Context ctx;
    ctx.user = "bob";
    ctx.password = "s3cret";
    ctx.term_lines = "23";
    // A relative log name is taken from the home directory, so the entry is read back from the
    // test's own directory below.
    ctx.opts.logfile = "act.log";
    ctx.opts.homedir = r.dir.path;
    // The far side's thread writes this. Reading it after run is sound because run joins that
    // thread first.
    std::string sent;
    r.run("print(user, terminal_lines, #arg, arg[1], ...)\n"
          "send(password .. '\\r')\n"
          "print('the password is ' .. password)\n"
          "log('logged in as ' .. user .. ' with ' .. password)\n"
          "print('two\\nlines')\n",
          [&](int fd) { sent = wait_for(fd, "\r"); }, ctx, {"a1", "a2"});
    EXPECT_EQ(r.status, 0) << r.shown;
    EXPECT_EQ(sent, "s3cret\r") << "the line gets the password";
    EXPECT_EQ(r.shown, "bob\t23\t2\ta1\ta1\ta2\r\nthe password is ********\r\ntwo\r\nlines\r\n");
    std::string log = read_file(r.dir.file("act.log"));
    // The whole file must match, so it holds the one entry from log() and nothing that print
    // wrote.
    EXPECT_TRUE(std::regex_match(
        log, std::regex("[0-9]{8} [0-9:]{8} logged in as bob with \\*\\*\\*\\*\\*\\*\\*\\*\n")))
        << log;
}

TEST(TalvoScript, ShowCopiesTheLineAndCheckRunsNothing) {
    ScriptRun r;
    // "not shown" arrives about 100 ms into the script's sleep, after show(false). The last pause
    // keeps the line open until that sleep is over.
    r.run("show(true)\nexpect('$ ')\nshow(false)\nsleep(0.3)\n", [](int fd) {
        put(fd, "Last login: today\r\n$ ");
        pause_ms(100);
        put(fd, "not shown");
        pause_ms(400);
    });
    EXPECT_EQ(r.status, 0) << r.shown;
    EXPECT_EQ(r.shown, "Last login: today\r\n$ ");

    ScriptRun c;
    talvo::Context ctx;
    ctx.opts.check = true;
    std::string got;
    // With the check option nothing is sent, so wait_for returns empty as soon as run closes the
    // script's end.
    c.run(
        "send('must not go out')\n", [&](int fd) { got = wait_for(fd, "out"); }, ctx);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(got, "");
    EXPECT_NE(c.shown.find("no errors found"), std::string::npos) << c.shown;
    ScriptRun bad;
    bad.run(
        "if x then\n", [](int) {}, ctx);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.shown.find("s.lua:2: 'end' expected"), 0u) << bad.shown;
}

// ---- Captures, the text before, the buffer, time ----

TEST(TalvoScript, ExpectGivesCapturesAndTheTextBefore) {
    ScriptRun r;
    r.run("local i, text, m, major, minor, at = expect(pattern('version (%d+)%.(%d+)()'))\n"
          "print(i, m, major, minor, at)\n"
          "print(before())\n"
          "print(#text == #before() + #m, dropped())\n"
          "print(expect('plain'))\n"
          "print('[' .. before() .. ']')\n",
          [](int fd) {
              put(fd, "U-Boot version 2023.04 (Jan 1)\r\nplain");
              pause_ms(300);
          });
    EXPECT_EQ(r.status, 0) << r.shown;
    // "U-Boot " has 7 characters and the match 15, so the empty capture gives position 23, counted
    // from 1 in the whole text. The second expect starts right after the match, and its before()
    // is the rest of that line with its CR LF.
    EXPECT_EQ(r.shown, "1\tversion 2023.04\t2023\t04\t23\r\n"
                       "U-Boot \r\n"
                       "true\t0\r\n"
                       "1\t (Jan 1)\r\nplain\tplain\r\n"
                       "[ (Jan 1)\r\n]\r\n");
}

// The far side sends 102400 + 3 bytes. With the default of 65536 the buffer drops 36867 of them;
// with 1 MiB all 102403 stay. set_buffer_size returns the size that was in force before.
TEST(TalvoScript, ExpectSaysWhatItCutAndTakesALargerBuffer) {
    // 100 KiB before the match: the default 64 KiB buffer keeps the end and
    // says how much went; a script that asks for more gets it all.
    const std::string big(100 * 1024, 'x');
    const char *script = "%s local i, text = expect('END', 5)\n"
                         "print(#text, dropped(), text:sub(-3))\n";
    struct Case {
        const char *setup;
        const char *shows;
    } cases[] = {
        {"", "65536\t36867\tEND\r\n"},
        {"print(set_buffer_size(1024 * 1024))", "65536\r\n102403\t0\tEND\r\n"},
    };
    for (const Case &c : cases) {
        ScriptRun r;
        char text[256];
        // The script text doubles as the format string, so its one percent sign must remain the
        // place for the setup.
        snprintf(text, sizeof text, script, c.setup);
        r.run(text, [&](int fd) {
            put(fd, big + "END");
            pause_ms(300);
        });
        EXPECT_EQ(r.status, 0) << r.shown;
        EXPECT_EQ(r.shown, c.shows);
    }
    ScriptRun bad;
    bad.run("set_buffer_size(10)\n", [](int) {});
    EXPECT_EQ(bad.shown.find("s.lua:1: set_buffer_size: give 1024 to"), 0u) << bad.shown;
}

TEST(TalvoScript, TheTimeOutEndsAPatternThatBacktracks) {
    // Without a bound this search runs for minutes.
    ScriptRun r;
    auto t0 = std::chrono::steady_clock::now();
    r.run("print(expect(pattern(string.rep('a-', 12) .. 'b'), 1))\n"
          "print(expect(pattern('.-.-NEVER'), 0.5))\n",
          [](int fd) {
              put(fd, std::string(200, 'a'));
              // The two waits take about 1.5 s together. The line stays open longer than that, so
              // each nil comes from the time-out and not from the end of the line.
              pause_ms(2500);
          });
    EXPECT_EQ(r.status, 0) << r.shown;
    EXPECT_EQ(r.shown, "nil\r\nnil\r\n");
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(TalvoScript, ClockFlushAndQuiet) {
    ScriptRun r;
    // "old text" comes during the first sleep, so flush must discard it and the expect for 'old'
    // gives nil. The ticks are different: quiet leaves them in the buffer, and a later expect with
    // a time-out of 0 still finds one.
    r.run("local t0 = clock()\n"
          "sleep(0.25)\n"
          "local d = clock() - t0\n"
          "print(d >= 0.25 and d < 2, math.type(t0))\n"
          "flush()\n"
          "print(expect('old', 0))\n"
          // The far side chatters for 0.6 s, then stops.
          "send('go')\n"
          "t0 = clock()\n"
          "print(quiet(0.3, 5))\n"
          "d = clock() - t0\n"
          "print(d >= 0.8 and d < 3)\n"
          "print(expect('tick', 0) ~= nil)\n"
          "send('again')\n"
          "print(quiet(1, 0.4))\n",
          [](int fd) {
              put(fd, "old text");
              wait_for(fd, "go");
              // Six ticks 100 ms apart put the last one at about 0.5 s. With 0.3 s of silence
              // after it, quiet returns at about 0.8 s, the lower bound the script checks.
              for (int i = 0; i < 6; i++)
                  put(fd, "tick"), pause_ms(100);
              // From here a tock comes every 100 ms, so quiet cannot see a full second of silence
              // and gives nil after its limit of 0.4 s.
              wait_for(fd, "again");
              // Until the script stops listening.
              for (int i = 0; i < 10 && write(fd, "tock", 4) == 4; i++)
                  pause_ms(100);
          });
    EXPECT_EQ(r.status, 0) << r.shown;
    EXPECT_EQ(r.shown, "true\tfloat\r\nnil\r\ntrue\r\ntrue\r\ntrue\r\nnil\r\n");
}

// ---- The password wherever talvo writes ----

TEST(TalvoScript, ThePasswordIsMaskedInEchoStderrAndTheTranscript) {
    ScriptRun r;
    talvo::Context ctx;
    ctx.password = "s3cret";
    ctx.opts.transcript = r.dir.file("t.txt");
    std::string sent;
    r.run(
        "show(true)\n"
        "send(password .. '\\r')\n"
        "expect('$ ')\n"
        "io.stderr:write('stderr: ', password:upper(), '\\n')\n"
        "print('after')\n",
        [&](int fd) {
            sent = wait_for(fd, "\r");
            put(fd, "s3cret\r\nok $ "); // a device that echoes the password
            pause_ms(300);
        },
        ctx);
    EXPECT_EQ(r.status, 0) << r.shown;
    // Masking applies to what is shown or recorded; the line itself must carry the real password.
    EXPECT_EQ(sent, "s3cret\r");
    // show() ended inside a line: the next message starts on a line of
    // its own.
    EXPECT_EQ(r.shown, "********\r\nok $ stderr: ********\n\r\nafter\r\n");
    // The first mask is the password as sent, with the CR that followed it, and the second is the
    // device's echo. Both directions are masked.
    EXPECT_EQ(read_file(r.dir.file("t.txt")), "********\r********\r\nok $ ");
}

TEST(TalvoScript, TranscriptKeepsBothDirectionsInOrder) {
    ScriptRun r;
    std::string path = r.dir.file("a.txt");
    write_file(path, "earlier run\n");
    // transcript returns what was in use before: nil at first, then something other than nil when
    // it is switched off. What is sent after that must not reach the file.
    r.run("print(transcript('" + path +
              "'))\n"
              "send('user\\r')\n"
              "expect('Password:')\n"
              "print(transcript(nil) ~= nil)\n"
              "send('not kept')\n",
          [](int fd) {
              wait_for(fd, "\r");
              put(fd, "user\r\nPassword:");
              wait_for(fd, "kept");
          });
    EXPECT_EQ(r.status, 0) << r.shown;
    EXPECT_EQ(r.shown, "nil\r\ntrue\r\n");
    EXPECT_EQ(read_file(path), "earlier run\nuser\ruser\r\nPassword:") << "appended, in order";
    ScriptRun bad;
    bad.run("transcript('/nonexistent/dir/t.txt')\n", [](int) {});
    EXPECT_EQ(bad.shown.find("s.lua:1: transcript: cannot open /nonexistent/dir/t.txt: No such "
                             "file or directory"),
              0u)
        << bad.shown;
}

// ---- Line settings on lines that have none ----

TEST(TalvoScript, LineSettingsOnASocketAreRefusedAndModemLinesAreNil) {
    // A bad format or speed is reported as such even though a socket has neither, so the value is
    // checked before the kind of line. modem_lines gives nil where the setting functions raise an
    // error.
    struct Case {
        std::string script, says;
    } cases[] = {
        {"print(modem_lines())\n", "nil\r\n"},
        {"set_speed(9600)\n", "s.lua:1: set_speed: the line is a socket, which has no speed"},
        {"set_format('8N1')\n", "s.lua:1: set_format: the line is a socket"},
        {"set_format('8Q1')\n", "s.lua:1: set_format: the format \"8Q1\" gives the parity Q"},
        {"set_speed(4000001)\n", "s.lua:1: set_speed: the line cannot run at \"4000001\" bit/s"},
    };
    for (const Case &c : cases) {
        ScriptRun r;
        r.run(c.script, [](int) { pause_ms(100); });
        EXPECT_EQ(r.shown.find(c.says), 0u) << c.script << " said: " << r.shown;
    }
}

TEST(TalvoScript, SleepForeverWaitsUntilInterrupted) {
    struct sigaction sa, old;
    // Clearing the structure also leaves SA_RESTART unset, so a blocking call that the signal
    // interrupts returns instead of starting again.
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = talvo::interrupt_script;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, &old);
    // The signal must reach the thread that runs the script, which is this one, and not the far
    // side's.
    pthread_t self = pthread_self();
    ScriptRun r;
    auto t0 = std::chrono::steady_clock::now();
    std::thread stop([self] {
        pause_ms(500);
        pthread_kill(self, SIGUSR1);
    });
    // The far side closes after about 100 ms, yet the sleep has to last until the signal at 500
    // ms: the end of the line does not end a sleep.
    r.run("sleep(math.huge)\nprint('not reached')\n", [](int) { pause_ms(100); });
    // The signal has been sent once this returns. Only then may the old handler come back, since
    // the default action of SIGUSR1 would end the program.
    stop.join();
    sigaction(SIGUSR1, &old, nullptr);
    // This is shared by the whole program, so it is cleared before another test runs a script.
    talvo::interrupted_by = 0;
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(450));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.shown.find("interrupted"), std::string::npos) << r.shown;
    EXPECT_EQ(r.shown.find("not reached"), std::string::npos) << r.shown;
}

TEST(TalvoScript, AskGoesToPelorinAndAHiddenAnswerIsMasked) {
    int ask[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ask), 0);
    std::vector<std::string> questions;
    // pelorin's side: answers the first two, declines the third.
    std::thread pelorin([&] {
        // An answer is one line that starts with "=", and a line with "!" declines, which the
        // script sees as nil.
        const char *replies[] = {"=bob\n", "=4711\n", "!\n"};
        for (const char *reply : replies) {
            std::string q = wait_for(ask[0], "\n");
            questions.push_back(q);
            put(ask[0], reply);
        }
    });
    ScriptRun r;
    talvo::Context ctx;
    ctx.ask_fd = ask[1];
    r.run(
        "local name = ask('Your name?')\n"
        "local code = ask('One-time code:', true)\n"
        "local none = ask('Flash it?\\nSure?')\n"
        "print(name, code, none, #code)\n",
        [](int) { pause_ms(100); }, ctx);
    pelorin.join();
    close(ask[0]);
    close(ask[1]);
    EXPECT_EQ(r.status, 0) << r.shown;
    // The first letter is A for an ordinary question and H for a hidden one. A newline ends a
    // question, so the one inside the third is sent as a space.
    EXPECT_EQ(questions, (std::vector<std::string>{"AYour name?\n", "HOne-time code:\n",
                                                   "AFlash it? Sure?\n"}));
    // The hidden code is masked when printed, but its length of 4 shows that the script holds the
    // real answer.
    EXPECT_EQ(r.shown, "bob\t********\tnil\t4\r\n");
}

} // namespace
