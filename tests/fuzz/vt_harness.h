// A screen and a terminal window for driving the emulator outside a real
// terminal: the screen layer is started on a known terminal type and size,
// reads no keyboard, and its output goes to a file descriptor of our choice
// only while the emulator runs, so test and benchmark reports still reach
// the real standard output.
#pragma once

#include "screen/screen.h"
#include "emulator/emulator.h"
#include "screen/screen.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace vt_harness {

inline int saved_stdout = -1;
inline int screen_fd = -1;

// While one of these lives, file descriptor 1 is the screen sink.
struct ScreenOut {
    ScreenOut() {
        fflush(stdout);
        dup2(screen_fd, 1);
    }
    ~ScreenOut() {
        pl_wflush();
        dup2(saved_stdout, 1);
    }
    ScreenOut(const ScreenOut &) = delete;
    ScreenOut &operator=(const ScreenOut &) = delete;
};

// Start the screen layer once per process on an xterm of cols x rows, with
// its output going to `sink` (default /dev/null). Returns 0 or -1.
inline int start_screen(int cols, int rows, const char *sink = "/dev/null") {
    if (screen_fd >= 0) return 0;
    setenv("TERM", "xterm", 1);
    unsetenv("TERMCAP");
    setenv("LINES", std::to_string(rows).c_str(), 1);
    setenv("COLUMNS", std::to_string(cols).c_str(), 1);
    // No keyboard and no console size from fd 0: the size comes from the
    // environment and the console modes are left alone.
    int nul = open("/dev/null", O_RDWR);
    if (nul < 0) return -1;
    dup2(nul, 0);
    close(nul);
    saved_stdout = dup(1);
    screen_fd = open(sink, O_RDWR | O_CREAT | O_APPEND, 0600);
    if (saved_stdout < 0 || screen_fd < 0) return -1;
    ScreenOut out;
    return win_init(WHITE, BLACK, 0);
}

// What the screen layer has written to the sink (a regular file) since the
// last call.
inline std::string screen_written() {
    static off_t done = 0;
    std::string s;
    char buf[4096];
    ssize_t n;
    while ((n = pread(screen_fd, buf, sizeof buf, done)) > 0) {
        s.append(buf, (size_t)n);
        done += n;
    }
    return s;
}

// The terminal window as the session makes it: full width, no frame,
// output straight to the screen, a history ring, no automatic CR.
inline WIN *open_terminal_window(int histlines) {
    ScreenOut out;
    WIN *w = pl_wopen(0, 0, the_screen.COLS - 1, the_screen.LINES - 1, BORDER_NONE, 0, WHITE, BLACK,
                      1, histlines, 1);
    if (w != nullptr) w->autocr = 0;
    return w;
}

inline void close_window(WIN *w) {
    ScreenOut out;
    pl_wclose(w, 0);
}

inline void feed(const void *data, size_t n) {
    ScreenOut out;
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (size_t i = 0; i < n; i++)
        vt_out(p[i]);
}

} // namespace vt_harness
