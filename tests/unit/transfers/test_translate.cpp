// The escapes of a child program's command line.
#include "base/base.h"
#include "line/line.h"
#include "settings/settings.h"
#include "transfers/transfers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

TEST(Translate, EscapesOfTheCommandLine) {
    char tty[] = "/dev/ttyUSB0";
    char *saved_tty = the_line.dial_tty;
    // Releasing hands the descriptor over without closing it; otherwise the reset to 7 below would
    // close the real one.
    int saved_fd = the_line.portfd.release();
    the_line.dial_tty = tty;
    the_line.portfd.reset(7);
    snprintf(P_BAUDRATE, sizeof mpars[0].value, "%s", "115200");
    // An escape that is not known, a doubled percent sign and a lone one at the end all pass
    // through unchanged, and an empty command gives an empty string.
    struct Case {
        const char *in, *want;
    } cases[] = {
        {"kermit -l %l -b %b", "kermit -l /dev/ttyUSB0 -b 115200"},
        {"prog %f", "prog 7"},
        {"%l%l", "/dev/ttyUSB0/dev/ttyUSB0"},
        {"keep %x and %%", "keep %x and %%"},
        {"trailing %", "trailing %"},
        {"", ""},
    };
    for (const auto &c : cases) {
        char *t = translate(c.in);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, c.want) << c.in;
        // The translated string is allocated for the caller, who has to free it.
        free(t);
    }
    the_line.dial_tty = nullptr;
    char *t = translate("x %l y");
    EXPECT_STREQ(t, "x  y") << "no line: the name is empty";
    free(t);
    the_line.dial_tty = saved_tty;
    the_line.portfd.release(); // a number only, never opened
    the_line.portfd.reset(saved_fd);
}

// A device or speed with blanks or quotes stays one argument when the
// translated command line is split, and the options after it keep theirs.
TEST(Translate, SubstitutedValuesStayOneWord) {
    char *saved_tty = the_line.dial_tty;
    const struct {
        const char *tty, *speed;
    } cases[] = {
        {"/dev/it's", "38400"},
        {"/tmp/my line", "38400"},
        {"/tmp/\"q\" 'x'", "9600"},
        {"/dev/ttyS0", "1 2"},
    };
    // Left unprotected, "/tmp/my line" would split in two and make seven words, pushing -b and the
    // speed one place along. Six words with the options at 3 and 5 show that nothing moved.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tty);
        std::string tty = c.tty;
        // The pointer leads into a string that lasts for one round, so the saved value has to be
        // put back after the loop.
        the_line.dial_tty = tty.data();
        snprintf(P_BAUDRATE, sizeof mpars[0].value, "%s", c.speed);
        char *t = translate("kermit -l %l -b %b -s");
        ASSERT_NE(t, nullptr);
        char *words[10];
        int n = fastexec_split(t, words, 10);
        // Stops here on a wrong count, since the entries read below may not have been filled.
        ASSERT_EQ(n, 6);
        EXPECT_STREQ(words[2], c.tty);
        EXPECT_STREQ(words[3], "-b");
        EXPECT_STREQ(words[4], c.speed);
        EXPECT_STREQ(words[5], "-s");
        free(t);
    }
    the_line.dial_tty = saved_tty;
}

