// An activity log that cannot be written: the user is told once, not at
// every line, and again only after the log has worked in between.
#include "base/base.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::string> told; // the reports, in order

struct LogFailure : ::testing::Test {
    TempDir home;
    std::string full, good;
    void SetUp() override {
        snprintf(homedir, sizeof(homedir), "%s", home.path.c_str());
        // /dev/full takes the open and refuses every write: a full disk.
        full = home.file("full.log");
        ASSERT_EQ(symlink("/dev/full", full.c_str()), 0);
        good = home.file("good.log");
        told.clear();
        log_failure_report = [](const char *msg) { told.emplace_back(msg); };
    }
    void TearDown() override {
        use(good);
        do_log("%s", "done"); // a line written: no failure left for the next test
        logfname[0] = '\0';
        log_failure_report = nullptr;
    }
    void use(const std::string &path) { snprintf(logfname, sizeof(logfname), "%s", path.c_str()); }
};

TEST_F(LogFailure, FullDiskIsToldOnceUntilTheLogWorksAgain) {
    use(full);
    do_log("%s", "first");
    do_log("Hangup (%ld:%02ld:%02ld)", 0L, 1L, 5L);
    ASSERT_EQ(told, std::vector<std::string>{"Cannot write the activity log " + full +
                                             ": No space left on device"});

    use(good);
    do_log("%s", "written");
    EXPECT_EQ(told.size(), 1u);
    EXPECT_NE(read_file(good).find(" written\n"), std::string::npos);

    use(full);
    do_log("%s", "again");
    do_log("%s", "and again");
    EXPECT_EQ(told.size(), 2u) << "told again after the log had worked";
}

// A report that itself writes to the log does not start a loop.
TEST_F(LogFailure, ReportThatLogsDoesNotLoop) {
    static int calls;
    calls = 0;
    log_failure_report = [](const char *) {
        calls++;
        do_log("%s", "about the failure");
    };
    use(full);
    do_log("%s", "x");
    EXPECT_EQ(calls, 1);
}

// A log that cannot be opened is no log: nothing is said about it.
TEST_F(LogFailure, LogThatCannotBeOpenedIsSkippedSilently) {
    use(home.file("no-such-dir/pelorin.log"));
    do_log("%s", "x");
    logfname[0] = '\0';
    do_log("%s", "y");
    EXPECT_TRUE(told.empty());
}

} // namespace
