// The user's console: its modes and its size.
//
// The attributes the console had when the program first touched it are kept
// for the whole run; every mode is derived from that copy, so going back to
// CONSOLE_AS_STARTED always gives the user the terminal exactly as it was.
#include "screen/screen.h"

#include <cstdlib>
#include <sys/ioctl.h>
#include <termios.h>

static struct termios saved_tty;
static int saved_valid = 0;
static int erase_char = KEY_BACKSPACE;

// Reads a key the moment it is typed, or half a second after the read.
constexpr cc_t KEY_MIN_BYTES = 1, KEY_WAIT_TENTHS = 5;
// A control character no one types: what the quit and suspend keys become
// while a child program gets the interrupt key.
constexpr cc_t NO_CHARACTER = 255;

int setcbreak(int mode) {
    if (!saved_valid) {
        if (tcgetattr(0, &saved_tty) == 0) {
            erase_char = saved_tty.c_cc[VERASE];
            saved_valid = 1;
        }
    }
    if (mode == CONSOLE_UNCHANGED) return erase_char;
    if (!saved_valid) return erase_char;

    tcsetattr(0, TCSADRAIN, &saved_tty);
    if (mode != CONSOLE_DIALOG && mode != CONSOLE_SESSION) return erase_char;

    struct termios tty;
    if (tcgetattr(0, &tty) != 0) return erase_char;
    tty.c_cflag |= CREAD;
    tty.c_oflag &= ~OPOST;
    tty.c_lflag &= ~(ISIG | ICANON | XCASE | ECHO | ECHONL | NOFLSH);
    tty.c_iflag &= ~(INLCR | ICRNL);
    if (mode == CONSOLE_SESSION) {
        // Session mode: every key, flow-control characters and 8-bit input
        // included, reaches the program unchanged so it can go to the line.
        tty.c_iflag &=
            ~(IGNBRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF);
        tty.c_iflag |= BRKINT | IGNPAR;
    }
    tty.c_cc[VMIN] = KEY_MIN_BYTES;
    tty.c_cc[VTIME] = KEY_WAIT_TENTHS;
    tcsetattr(0, TCSADRAIN, &tty);
    return erase_char;
}

void enab_sig(int onoff, int intchar) {
    struct termios tty;
    if (tcgetattr(0, &tty) != 0) return;
    if (onoff) {
        tty.c_lflag |= ISIG;
        if (intchar) {
            tty.c_cc[VINTR] = (cc_t)intchar;
            tty.c_cc[VQUIT] = NO_CHARACTER;
            tty.c_cc[VSUSP] = NO_CHARACTER;
        }
    } else {
        tty.c_lflag &= ~ISIG;
    }
    tcsetattr(0, TCSADRAIN, &tty);
}

// A size from the environment; nonsense (negative, huge, not a number) is 0.
static int env_size(const char *p) {
    constexpr long MAX_SIZE = 10000; // rows or columns no screen has
    char *end;
    long v = strtol(p, &end, 10);
    if (end == p || v < 0 || v > MAX_SIZE) return 0;
    return (int)v;
}

void getrowcols(int *rows, int *cols) {
    struct winsize ws;
    if (ioctl(0, TIOCGWINSZ, &ws) == 0) {
        *rows = ws.ws_row;
        *cols = ws.ws_col;
    }
    const char *p;
    if (*rows == 0 && (p = getenv("LINES")) != nullptr) *rows = env_size(p);
    if (*cols == 0 && (p = getenv("COLUMNS")) != nullptr) *cols = env_size(p);
}

// Throws away keys typed ahead on the console. Only its input queue: output
// already written but not yet taken by the user's terminal must still reach
// the screen.
void discard_typeahead(int fd) {
    tcflush(fd, TCIFLUSH);
}
