// talvo's entry point: the command line and the environment that pelorin
// (or a user at a shell) hands over, the line, then the script.
#include "talvo.h"

#include "line/line.h"

#include <lua.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#ifndef TALVO_VERSION
#define TALVO_VERSION "unknown"
#endif

// The environment variables through which pelorin hands over the
// descriptors of the password (read once, then closed) and of its dialogs.
static const char pass_fd_env[] = "TALVO_PASS_FD";
static const char ask_fd_env[] = "TALVO_ASK_FD";

// An environment variable's value, or "".
static std::string env_text(const char *name) {
    const char *v = getenv(name);
    return v ? v : "";
}

// The descriptor an environment variable names, or -1 (the variable is
// removed, so that programs the script starts do not inherit it).
static int env_fd(const char *name) {
    std::string v = env_text(name);
    unsetenv(name);
    if (v.empty() || v.size() > 6 || v.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    int fd = atoi(v.c_str());
    if (fd <= 2 || fcntl(fd, F_GETFD) < 0) return -1;
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

// The password from its descriptor, read to the end once.
static std::string read_password(int fd) {
    std::string pw;
    char buf[256];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pw.append(buf, (size_t)n);
    }
    close(fd);
    while (!pw.empty() && (pw.back() == '\n' || pw.back() == '\r'))
        pw.pop_back();
    return pw;
}

// True when fd is the user's own terminal (our controlling terminal)
// rather than a line.
static bool is_controlling_terminal(int fd) {
    return isatty(fd) && tcgetsid(fd) >= 0;
}

static void on_signal(int sig) {
    talvo::interrupt_script(sig);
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
    int pass_fd = env_fd(pass_fd_env);
    if (pass_fd >= 0) ctx.password = read_password(pass_fd);
    ctx.ask_fd = env_fd(ask_fd_env);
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
    if (!ctx.opts.device.empty() && !ctx.opts.check) {
        int fd = talvo::open_own_line(ctx.opts, &err);
        if (fd < 0) {
            fprintf(stderr, "%s\n", err.c_str());
            return 2;
        }
        line.in = line.out = fd;
        line.read_fn = the_line.kind->read;
        line.write_fn = the_line.kind->write;
        {
            talvo::LineFormat f;
            if (talvo::parse_format(ctx.opts.format, &f, &err) == 0)
                line.soft_parity = talvo::soft_parity_of(f);
        }
        // The answer goes where a shell command's output goes, in the
        // shell's line ends; what the user is told goes to standard error.
        line.answer = 1;
        line.crlf = false;
        // Ctrl-C and kill end the script through its own error, so that
        // the lock is given up and the line put back.
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaction(sig, &sa, nullptr);
    } else if (!ctx.opts.check && is_controlling_terminal(0)) {
        fprintf(stderr, "talvo: standard input is your terminal, not a line: name the line "
                        "with -D LINE, or give it as standard input and output "
                        "(talvo SCRIPT <>/dev/ttyUSB0 >&0)\r\n");
        return 2;
    }
    int status = talvo::run_script(ctx, line);
    if (talvo::interrupted_by) return 128 + talvo::interrupted_by;
    return status;
}
