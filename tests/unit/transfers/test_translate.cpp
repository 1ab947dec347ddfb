// The escapes of a child program's command line.
#include "line/line.h"
#include "settings/settings.h"
#include "transfers/transfers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

TEST(Translate, EscapesOfTheCommandLine) {
    char tty[] = "/dev/ttyUSB0";
    char *saved_tty = the_line.dial_tty;
    short saved_fd = the_line.portfd;
    the_line.dial_tty = tty;
    the_line.portfd = 7;
    snprintf(P_BAUDRATE, sizeof mpars[0].value, "%s", "115200");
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
        free(t);
    }
    the_line.dial_tty = nullptr;
    char *t = translate("x %l y");
    EXPECT_STREQ(t, "x  y") << "no line: the name is empty";
    free(t);
    the_line.dial_tty = saved_tty;
    the_line.portfd = saved_fd;
}
