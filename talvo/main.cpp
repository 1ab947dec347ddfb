// talvo's entry point: the command line and the environment that pelorin
// (or a user at a shell) hands over, then the script.
#include "talvo.h"

#include <lua.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#ifndef TALVO_VERSION
#define TALVO_VERSION "unknown"
#endif

// An environment variable's value, or "".
static std::string env_text(const char *name) {
    const char *v = getenv(name);
    return v ? v : "";
}

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    talvo::Context ctx;
    std::string err;
    const char *trailing = getenv(talvo::trailing_env);
    if (talvo::parse_args(args, trailing, &ctx.opts, &err) < 0) {
        fprintf(stderr, "%s\r\n", err.c_str());
        fprintf(stderr, "Try \"talvo --help\".\r\n");
        return 2;
    }
    if (ctx.opts.help) {
        fputs(talvo::usage_text(), stdout);
        return 0;
    }
    if (ctx.opts.version) {
        printf("talvo %s (%s)\n", TALVO_VERSION, LUA_RELEASE);
        return 0;
    }

    ctx.user = env_text("LOGIN");
    ctx.password = env_text("PASS");
    ctx.term_lines = env_text("TERMLIN");
    if (ctx.opts.homedir.empty()) ctx.opts.homedir = env_text("HOME");
    // Programs the script starts get neither the password nor our marker of
    // pelorin's arguments.
    unsetenv("PASS");
    unsetenv(talvo::trailing_env);

    // A line that has gone away is reported by the function that wrote to
    // it, not by a silent death.
    signal(SIGPIPE, SIG_IGN);

    talvo::Line line;
    return talvo::run_script(ctx, line);
}
