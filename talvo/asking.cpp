// The user at the keyboard: a question answered in a pelorin dialog (when
// pelorin runs the script) or on the terminal (/dev/tty), and the line handed
// to the keyboard for a while.
//
// pelorin and talvo ask over a socket pair that pelorin hands over: talvo
// writes "A" (or "H" for an answer that must not show) and the prompt up to a
// line feed; pelorin answers "=" and the answer up to a line feed, or "!"
// and a line feed when the user left the dialog.
#include "talvo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace talvo {

namespace {

// Reads up to a line feed (not kept): 1, 0 at the end before one came.
int read_line_from(int fd, std::string *text) {
    text->clear();
    for (;;) {
        char c;
        ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            if (interrupted_by) return 0;
            continue;
        }
        if (n <= 0) return 0;
        if (c == '\n') return 1;
        if (c != '\r') *text += c;
    }
}

int ask_pelorin(int fd, const std::string &prompt, bool hidden, std::string *answer) {
    std::string request = (hidden ? "H" : "A") + prompt + "\n";
    if (write_all(fd, request.data(), request.size()) < 0) return -1;
    std::string reply;
    if (!read_line_from(fd, &reply) || reply.empty() || reply[0] != '=') return 0;
    *answer = reply.substr(1);
    return 1;
}

// The terminal's attributes put back however the question ends.
struct EchoOff {
    int fd;
    struct termios saved;
    bool on = false;
    EchoOff(int f, bool hide) : fd(f) {
        if (!hide || tcgetattr(fd, &saved) < 0) return;
        struct termios t = saved;
        t.c_lflag &= ~(tcflag_t)(ECHO | ECHONL);
        on = tcsetattr(fd, TCSAFLUSH, &t) == 0;
    }
    ~EchoOff() {
        if (on) tcsetattr(fd, TCSAFLUSH, &saved);
    }
};

int ask_terminal(const std::string &prompt, bool hidden, std::string *answer) {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return 0;
    int got = 0;
    {
        EchoOff quiet(fd, hidden);
        if (write_all(fd, prompt.data(), prompt.size()) == 0) got = read_line_from(fd, answer);
    }
    if (hidden) write_all(fd, "\n", 1); // the Return that did not echo
    close(fd);
    return got;
}

} // namespace

int ask_user(const Context &ctx, const std::string &prompt, bool hidden, std::string *answer) {
    // One row of a dialog: line ends would break it.
    std::string one_row;
    for (char c : prompt)
        one_row += (c == '\n' || c == '\r') ? ' ' : c;
    if (ctx.ask_fd >= 0) return ask_pelorin(ctx.ask_fd, one_row, hidden, answer);
    return ask_terminal(prompt, hidden, answer);
}

// The terminal in raw mode for as long as the keyboard has the line.
struct RawTerminal {
    int fd;
    struct termios saved;
    bool on = false;
    explicit RawTerminal(int f) : fd(f) {
        if (tcgetattr(fd, &saved) < 0) return;
        struct termios t = saved;
        cfmakeraw(&t);
        on = tcsetattr(fd, TCSAFLUSH, &t) == 0;
    }
    ~RawTerminal() {
        if (on) tcsetattr(fd, TCSAFLUSH, &saved);
    }
};

int interact_user(Line &line, char escape, std::string *err) {
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        *err = std::string("no terminal to interact on: ") + strerror(errno);
        return -1;
    }
    int result = 0;
    bool was_shown = line.show;
    line.show = true;
    {
        RawTerminal raw(tty);
        while (!interrupted_by) {
            struct pollfd p[2] = {{line.in, POLLIN, 0}, {tty, POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (p[0].revents) {
                if (line.receive(0) < 0 && line.eof) {
                    result = 0; // the line ended
                    break;
                }
                line.rx.clear(); // the user has seen it; it is not for expect
            }
            if (p[1].revents) {
                char keys[256];
                ssize_t n = read(tty, keys, sizeof keys);
                if (n <= 0) break;
                const char *at = (const char *)memchr(keys, escape, (size_t)n);
                size_t send_n = at ? (size_t)(at - keys) : (size_t)n;
                if (send_n && line.send(keys, send_n) < 0) break;
                if (at) {
                    result = 1;
                    break;
                }
            }
        }
    }
    line.show = was_shown;
    close(tty);
    return result;
}

} // namespace talvo
