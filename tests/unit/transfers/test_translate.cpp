// The escapes of a child program's command line.
#include "line/line.h"
#include "settings/settings.h"
#include "transfers/transfers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

TEST(Translate, EscapesOfTheCommandLine) {
    char tty[] = "/dev/ttyUSB0";
    char *saved_tty = dial_tty;
    short saved_fd = portfd;
    dial_tty = tty;
    portfd = 7;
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
    dial_tty = nullptr;
    char *t = translate("x %l y");
    EXPECT_STREQ(t, "x  y") << "no line: the name is empty";
    free(t);
    dial_tty = saved_tty;
    portfd = saved_fd;
}
