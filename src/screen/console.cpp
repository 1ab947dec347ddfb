// The user's console: its modes and its size.
//
// The attributes the console had when the program first touched it are kept
// for the whole run; every mode is derived from that copy, so going back to
// mode 0 always gives the user the terminal exactly as it was.
#include "screen/screen.h"

#include <cstdlib>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

static struct termios saved_tty;
static int saved_valid = 0;
static int erase_char = 8;

int setcbreak(int mode) {
    if (!saved_valid) {
        if (tcgetattr(0, &saved_tty) == 0) {
            erase_char = saved_tty.c_cc[VERASE];
            saved_valid = 1;
        }
    }
    if (mode == 3) return erase_char;
    if (!saved_valid) return erase_char;

    tcsetattr(0, TCSADRAIN, &saved_tty);
    if (mode != 1 && mode != 2) return erase_char;

    struct termios tty;
    if (tcgetattr(0, &tty) != 0) return erase_char;
    tty.c_cflag |= CREAD;
    tty.c_oflag &= ~OPOST;
    tty.c_lflag &= ~(ISIG | ICANON | XCASE | ECHO | ECHONL | NOFLSH);
    tty.c_iflag &= ~(INLCR | ICRNL);
    if (mode == 2) {
        // Session mode: every key, flow-control characters and 8-bit input
        // included, reaches the program unchanged so it can go to the line.
        tty.c_iflag &=
            ~(IGNBRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF);
        tty.c_iflag |= BRKINT | IGNPAR;
    }
    tty.c_cc[VMIN] = 1;
    tty.c_cc[VTIME] = 5;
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
            tty.c_cc[VQUIT] = 255;
            tty.c_cc[VSUSP] = 255;
        }
    } else {
        tty.c_lflag &= ~ISIG;
    }
    tcsetattr(0, TCSADRAIN, &tty);
}

// A size from the environment; nonsense (negative, huge, not a number) is 0.
static int env_size(const char *p) {
    char *end;
    long v = strtol(p, &end, 10);
    if (end == p || v < 0 || v > 10000) return 0;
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
