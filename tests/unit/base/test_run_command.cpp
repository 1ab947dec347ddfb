// Command-line splitting with extra arguments, the command-line escapes and
// the environment of child programs.
#include "base/base.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs fastexec_args(cmd, extra) in a child whose standard output is `out`;
// returns the child's exit status.
int run_args(const std::string &cmd, const std::vector<const char *> &extra,
             const std::string &out) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        std::string c = cmd;
        fastexec_args(c.data(), extra.data(), (int)extra.size());
        _exit(42);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(Split, WordLimitIsExactly126) {
    char *words[200];
    std::string ok = "prog";
    for (int i = 1; i < 126; i++)
        ok += " w";
    std::string over = ok + " w";
    EXPECT_EQ(fastexec_split(ok.data(), words, 126), 126);
    EXPECT_EQ(fastexec_split(over.data(), words, 126), -1);
}

TEST(Split, WordsAsTheUserWroteThem) {
    struct Case {
        const char *in;
        std::vector<std::string> want;
    } cases[] = {
        {"prog 'a b' c\\ d e", {"prog", "a b", "c d", "e"}},
        {"prog a\\xb", {"prog", "axb"}},
        {"  \tprog\t\tx  ", {"prog", "x"}},
        {"prog \"it's\" 'a \"q\"'", {"prog", "it's", "a \"q\""}},
        {"prog 'un closed", {"prog", "un closed"}},
        {"prog a\nb c", {"prog", "a"}},
        {"", {}},
    };
    for (const auto &c : cases) {
        std::string s = c.in;
        char *words[10];
        int n = fastexec_split(s.data(), words, 10);
        ASSERT_EQ(n, (int)c.want.size()) << c.in;
        for (int i = 0; i < n; i++)
            EXPECT_EQ(words[i], c.want[i]) << c.in;
    }
}

TEST(FastexecArgs, ExtraArgumentsArriveUnchanged) {
    TempDir tmp;
    std::string out = tmp.file("out");
    // Names with blanks, quotes, backslashes and escapes are one argument
    // each, byte for byte.
    std::vector<const char *> names = {"a b", "it's \"x\"", "back\\slash", "%l%b", "-rf", ""};
    EXPECT_EQ(run_args("/usr/bin/printf [%s]", names, out), 0);
    EXPECT_EQ(read_file(out), "[a b][it's \"x\"][back\\slash][%l%b][-rf][]");

    EXPECT_EQ(run_args("/nonexistent/prog", names, out), 42) << "a failed exec returns";
    std::vector<const char *> many(126, "x");
    EXPECT_EQ(run_args("/usr/bin/printf %s", many, out), 42) << "more than 126 words";
}

TEST(Setenv, AddsReplacesAndTakesTheNameUpToTheEqualsSign) {
    unsetenv("PELTEST_V");
    EXPECT_EQ(pl_setenv("PELTEST_V", "one"), 0);
    EXPECT_STREQ(getenv("PELTEST_V"), "one");
    EXPECT_EQ(pl_setenv("PELTEST_V", "two"), 0);
    EXPECT_STREQ(getenv("PELTEST_V"), "two");
    EXPECT_EQ(pl_setenv("PELTEST_V", ""), 0);
    EXPECT_STREQ(getenv("PELTEST_V"), "");
    EXPECT_EQ(pl_setenv("PELTEST_V=junk", "three"), 0);
    EXPECT_STREQ(getenv("PELTEST_V"), "three");
    unsetenv("PELTEST_V");

    // A child started afterwards sees the variable.
    TempDir tmp;
    pl_setenv("PELTEST_W", "seen by child");
    EXPECT_EQ(fastsystem("/usr/bin/printenv PELTEST_W", nullptr, tmp.file("o").c_str(), nullptr),
              255)
        << "an output file that does not exist fails the child";
    write_file(tmp.file("o"), "");
    EXPECT_EQ(fastsystem("/usr/bin/printenv PELTEST_W", nullptr, tmp.file("o").c_str(), nullptr),
              0);
    EXPECT_EQ(read_file(tmp.file("o")), "seen by child\n");
    unsetenv("PELTEST_W");
}

// Runs fn with standard error going to `path`.
void with_stderr_to(const std::string &path, const std::function<void()> &fn) {
    fflush(stderr);
    int saved = dup(2);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    fn();
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
}

TEST(Fastsystem, ProgramThatCannotRunIsNamedWithTheReason) {
    // The "callout" and "callin" commands run before the screen exists or
    // after it has gone: the message goes to the error stream and the log.
    TempDir tmp;
    snprintf(homedir, sizeof homedir, "%s", tmp.path.c_str());
    snprintf(logfname, sizeof logfname, "%s", "act.log");
    const std::string missing = tmp.file("no-callout");
    int status = 0;
    with_stderr_to(tmp.file("err"), [&] {
        status = fastsystem((missing + " --setup").c_str(), nullptr, nullptr, nullptr);
    });
    EXPECT_NE(status, 0);
    const std::string msg = "Cannot run " + missing + ": No such file or directory";
    EXPECT_EQ(read_file(tmp.file("err")), msg + "\n");
    std::string log = read_file(tmp.file("act.log"));
    ASSERT_GT(log.size(), 18u);
    EXPECT_EQ(log.substr(18), msg + "\n");

    // One that runs and fails says nothing of its own here.
    with_stderr_to(tmp.file("err"),
                   [&] { status = fastsystem("/bin/sh -c 'exit 4'", nullptr, nullptr, nullptr); });
    EXPECT_EQ(status, 4);
    EXPECT_EQ(read_file(tmp.file("err")), "");
    logfname[0] = '\0';
}

} // namespace
