// Fixtures shared by the unit tests that drive the screen, the keyboard, a
// pseudo terminal line or the settings tables.
#pragma once

#include "screen/screen.h"
#include "settings/settings.h"
#include "testutil.h"

#include <fcntl.h>
#include <functional>
#include <string>
#include <vector>

// ---- Reading the screen map ----

// Cell (x, y) of the screen map.
const ELM &cell_at(int x, int y);

// Every cell of the map, status row included, row after row from the top.
std::vector<ELM> map_cells();

// `n` cells of screen row y from column x as text. With `nonascii` set,
// cells outside ASCII are shown as that character; otherwise each cell's
// value is taken as a byte.
std::string map_text(int x, int y, int n, char nonascii = '\0');

// The whole screen, one line per row.
std::string screen_text();

// ---- A screen on a pty keyboard ----

// One key typed while the program waits for it; `look` runs just before.
struct KeyStep {
    std::string keys;
    std::function<void()> look;
};

// The screen of a test suite: a pty stands in for the keyboard on fd 0, the
// terminal output goes to `screen.out` in a temporary directory that also
// holds the compiled terminal description.
struct PtyScreen {
    TempDir *dir = nullptr;
    int master = -1, slave = -1, saved_stdin = -1, saved_stdout = -1, outfd = -1;

    // Compiles `terminfo_src` (terminal `term`) into a fresh directory and
    // selects it; puts a pty of nrows x ncols on fd 0; opens screen.out with
    // `out_flags`. Fails the test on error (check with ASSERT_NO_FATAL_FAILURE).
    void open(const char *term, const char *terminfo_src, int nrows, int ncols,
              int out_flags = O_WRONLY);
    // Starts the screen in white on black with its output in the file;
    // returns what win_init returned.
    int start();
    // Puts fd 0 back and closes what open() opened.
    void restore();
    // Closes the screen, then restore().
    void close();

    // Terminal output goes to the file while the library runs, so that the
    // test runner's own messages are not mixed into it.
    void to_file();
    void to_stdout();

    // Runs `fn` with the output in the file while a typist enters `steps` one
    // after another: before each step it waits `ms` (`after_esc_ms` after a
    // lone ESC, when given) for the program to sit in its key read, calls
    // `look`, then types the keys.
    void type_while(const std::vector<KeyStep> &steps, int ms, const std::function<void()> &fn,
                    int after_esc_ms = -1);
};

// ---- The user's terminal ----

// The directory of terminal descriptions compiled (with tic) from `src`,
// terminfo source text; made once per program and kept until it ends. Fails
// the test when tic does.
std::string compiled_terminfo(const char *src);

// The emulator tests' screen: an xterm of cols x rows in a UTF-8 locale,
// started once per program (vt_harness), its output kept in the file
// "screen" of a temporary directory that lasts to the end. Null, after a
// failure of the test, when it cannot be started.
TempDir *start_emulator_screen(int cols, int rows);

// What fn, and the screen flush after it, write to the user's terminal
// (fd 1).
std::string terminal_output(const std::function<void()> &fn);

// ---- Other shared fixtures ----

// Everything readable on `fd` until it has been quiet for `ms`.
std::string drain_fd(int fd, int ms);

// The plain screen options of the screen-layer tests: attributes without
// colour, no status line, ASCII and IBM PC characters, unbuffered output.
void plain_screen_options();

// A pseudo-terminal pair; the slave plays the serial device.
struct Pty {
    int master = -1, slave = -1;
    std::string name;
    explicit Pty(bool raw_master = false);
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
};
// One whose master end passes bytes unchanged.
struct RawPty : Pty {
    RawPty() : Pty(true) {}
};

// The built-in parameter and macro tables, taken before any test changes them.
struct Snapshot {
    std::vector<pars> p;
    std::vector<macs> m;
    Snapshot() : p(mpars, mpars + PARS_COUNT + 1), m(mmacs, mmacs + MACS_COUNT + 1) {}
};
