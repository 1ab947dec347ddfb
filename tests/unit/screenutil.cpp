/*
 * Drives the screen library from tests by swapping file descriptors: a pty slave takes the place
 * of fd 0, and fd 1 points at a file while the library runs. A suite calls open, start, type_while
 * as needed, then close; the descriptors saved on the way live in the PtyScreen. Results are read
 * from the library's cell map or from the captured output. The swaps affect the whole process, so
 * two captures must not overlap.
 */
#include "screenutil.h"

#include "screen/screen.h"
#include "../fuzz/vt_harness.h"

#include <gtest/gtest.h>
#include <map>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstdio>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

const ELM &cell_at(int x, int y) {
    return *scr_cell(x, y);
}

std::vector<ELM> map_cells() {
    std::vector<ELM> cells;
    // The <= takes in row LINES, the status row: 24 lines of 80 columns give 25 * 80 = 2000 cells.
    for (int y = 0; y <= the_screen.LINES; y++)
        cells.insert(cells.end(), scr_cell(0, y), scr_cell(0, y) + the_screen.COLS);
    return cells;
}

std::string map_text(int x, int y, int n, char nonascii) {
    std::string s;
    for (int i = 0; i < n; i++) {
        uint32_t v = cell_at(x + i, y).value;
        // Either way a cell gives one char, so string offsets match columns. Without `nonascii`,
        // 0x2502 is cut to its low byte 0x02.
        s += nonascii == '\0' || v < 128 ? (char)v : nonascii;
    }
    return s;
}

std::string screen_text() {
    std::string s;
    for (int y = 0; y < the_screen.LINES; y++)
        s += map_text(0, y, the_screen.COLS) + "\n";
    return s;
}

void PtyScreen::open(const char *term, const char *terminfo_src, int nrows, int ncols,
                     int out_flags) {
    dir = new TempDir;
    std::string src = std::string(term) + ".ti";
    write_file(dir->file(src), terminfo_src);
    std::string cmd = "tic -x -o '" + dir->path + "' '" + dir->file(src) + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
    setenv("TERMINFO", dir->path.c_str(), 1);
    setenv("TERM", term, 1);

    struct winsize ws = {(unsigned short)nrows, (unsigned short)ncols, 0, 0};
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    // dup2 closes the old fd 0, so the copy that restore() needs is taken first.
    saved_stdin = dup(0);
    dup2(slave, 0);
    outfd = ::open(dir->file("screen.out").c_str(), out_flags | O_CREAT | O_TRUNC, 0600);
}

int PtyScreen::start() {
    to_file();
    int r = win_init(WHITE, BLACK, 0);
    to_stdout();
    return r;
}

void PtyScreen::restore() {
    dup2(saved_stdin, 0);
    ::close(saved_stdin);
    ::close(outfd);
    ::close(slave);
    ::close(master);
    delete dir;
    dir = nullptr;
}

void PtyScreen::close() {
    to_file();
    // Closing may still write to the terminal, so it runs between the swaps; restore() comes last
    // because to_stdout() flushes into outfd.
    pl_wclose(stdwin, 0);
    to_stdout();
    restore();
}

void PtyScreen::to_file() {
    // Text stdio still holds for the runner must leave before fd 1 changes, or it would land in
    // the file. Calls cannot nest: a second one would overwrite saved_stdout.
    fflush(stdout);
    saved_stdout = dup(1);
    dup2(outfd, 1);
}

void PtyScreen::to_stdout() {
    // Flushed while fd 1 is still the file; after the dup2 it would reach the runner's output.
    pl_wflush();
    dup2(saved_stdout, 1);
    ::close(saved_stdout);
}

void PtyScreen::type_while(const std::vector<KeyStep> &steps, int ms,
                           const std::function<void()> &fn, int after_esc_ms) {
    int fd = master;
    // `steps` is captured by reference, which holds because join() comes before the return. `look`
    // runs on this thread while `fn` blocks on the caller's.
    std::thread typist([&steps, fd, ms, after_esc_ms] {
        std::string prev;
        for (const auto &s : steps) {
            // A lone ESC is a key only once the decoder has waited in vain
            // for the rest of a sequence.
            int wait = after_esc_ms >= 0 && prev == "\033" ? after_esc_ms : ms;
            std::this_thread::sleep_for(std::chrono::milliseconds(wait));
            prev = s.keys;
            if (s.look) s.look();
            if (write(fd, s.keys.data(), s.keys.size()) != (ssize_t)s.keys.size()) abort();
        }
    });
    to_file();
    fn();
    to_stdout();
    typist.join();
}

std::string drain_fd(int fd, int ms) {
    std::string got;
    char buf[512];
    struct pollfd p = {fd, POLLIN, 0};
    // The timeout starts anew after each read, so a steady sender keeps the loop going. A hangup
    // also wakes poll; read then returns 0 or an error and ends it.
    while (poll(&p, 1, ms) > 0) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    return got;
}

void plain_screen_options() {
    display.useattr = 1;
    display.usecolor = 0;
    display.use_status = 0;
    display.screen_iso = 1;
    display.screen_ibmpc = 1;
    scr_set_dirflush(1);
}

Pty::Pty(bool raw_master) {
    char buf[128];
    if (openpty(&master, &slave, buf, nullptr, nullptr) == 0) name = buf;
    // On Linux both ends of a pty share one set of line settings, so setting them through the
    // master turns off echo and newline mapping for the pair.
    if (raw_master) {
        struct termios t;
        tcgetattr(master, &t);
        cfmakeraw(&t);
        tcsetattr(master, TCSANOW, &t);
    }
}

Pty::~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
}

TempDir *start_emulator_screen(int cols, int rows) {
    // The first call fixes the size; a later one gets the same directory and its cols and rows are
    // ignored.
    static TempDir *dir = nullptr;
    if (dir != nullptr) return dir;
    EXPECT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    dir = new TempDir;
    if (vt_harness::start_screen(cols, rows, dir->file("screen").c_str()) != 0) {
        ADD_FAILURE() << "the screen cannot be started";
        return nullptr;
    }
    return dir;
}

std::string compiled_terminfo(const char *src) {
    // Kept for the whole program (never destroyed): a child that a test
    // forks and that exits must not remove the descriptions, and they stay
    // reachable for the leak checker.
    static auto *made = new std::map<std::string, TempDir *>();
    // A reference into the map: a new source text inserts a null entry, and the assignment below
    // fills it in place.
    TempDir *&dir = (*made)[src];
    if (dir == nullptr) {
        dir = new TempDir();
        write_file(dir->file("src"), src);
        std::string cmd = "tic -x -o '" + dir->path + "' '" + dir->file("src") + "' 2>/dev/null";
        if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "tic failed";
    }
    return dir->path;
}

std::string terminal_output(const std::function<void()> &fn) {
    fflush(stdout);
    char path[] = "/tmp/pelterm.XXXXXX";
    int fd = mkstemp(path);
    // With its name gone, the file lasts only as long as its descriptors, even if `fn` ends the
    // program.
    unlink(path);
    int saved = dup(1);
    dup2(fd, 1);
    fn();
    pl_wflush();
    dup2(saved, 1);
    close(saved);
    std::string out;
    // fd and the duplicate on fd 1 share one offset, which the writes left at the end.
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(fd);
    return out;
}
