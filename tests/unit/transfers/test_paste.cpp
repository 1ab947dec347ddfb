// Pasting a file to the line, driven by keys on a screen of 80 x 24 cells:
// what the user is told when the chosen file cannot be opened.
#include "base/base.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "files/files.h"
#include "transfers/transfers.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char *const terminfo_src = "plpaste|pelorin paste test terminal,\n"
                                 "\tcols#80, lines#24,\n"
                                 "\tcup=\\E[%i%p1%d;%p2%dH, clear=\\E[H\\E[2J, el=\\E[K,\n"
                                 "\trev=\\E[7m, sgr0=\\E[m, bold=\\E[1m,\n"
                                 "\tkcuu1=\\EOA, kcud1=\\EOB, kcub1=\\EOD, kcuf1=\\EOC,\n";

// Messages shown by werror, read off the screen while the box pauses.
std::vector<std::string> messages;
unsigned fake_pause(unsigned) {
    std::string r = map_text(0, 9, 80);
    size_t a = r.find_first_not_of(" |"), b = r.find_last_not_of(" |");
    messages.push_back(a == std::string::npos ? "" : r.substr(a, b - a + 1));
    return 0;
}

class Paste : public ::testing::Test {
  protected:
    static PtyScreen kbd;

    static void SetUpTestSuite() {
        setenv("LINES", "24", 1);
        setenv("COLUMNS", "80", 1);
        ASSERT_NO_FATAL_FAILURE(kbd.open("plpaste", terminfo_src, 24, 80));
        display.screen_iso = 1;
        display.useattr = 1;
        display.stdattr = 0;
        werror_pause = fake_pause;
        ASSERT_EQ(kbd.start(), 0);
    }
    static void TearDownTestSuite() { kbd.close(); }

    TempDir home;
    std::string start_cwd;
    void SetUp() override {
        char buf[PATH_MAX];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        start_cwd = buf;
        messages.clear();
        snprintf(homedir, sizeof homedir, "%s", home.path.c_str());
        snprintf(P_UPDIR, sizeof(mpars[0].value), "%s", home.path.c_str());
        init_dir('u');
    }
    void TearDown() override { ASSERT_EQ(chdir(start_cwd.c_str()), 0); }
};

PtyScreen Paste::kbd;

} // namespace

// The file goes away between being listed and being opened: the user reads
// why in the error window, and nothing is written under the full screen.
TEST_F(Paste, FileThatCannotBeOpenedIsReportedInTheErrorWindow) {
    std::string file = home.file("paste.txt");
    write_file(file, "line one\n");
    int r = 0;
    testing::internal::CaptureStderr();
    // The selector lists ".." and then the file: down, tag it, then take it.
    kbd.type_while({{"\033OB", nullptr}, {" ", nullptr}, {"\r", [&] { unlink(file.c_str()); }}},
                   120, [&] { r = paste_file(); });
    std::string on_stderr = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(on_stderr, "");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("paste.txt: No such file or directory"), std::string::npos)
        << messages[0];
}
