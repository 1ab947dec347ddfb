// Speed of the emulator: received bytes through vt_out into an 80 x 24
// terminal window, the way the session relays them (reads of at most 4096
// bytes, one screen flush per read), in a UTF-8 locale. Four kinds of
// traffic: plain text that scrolls, coloured text in the style of
// "ls --color", cursor-addressed full-screen updates in the style of "top",
// and UTF-8 text of accented words and CJK. Besides the time, each run
// reports how many bytes went to the user's terminal per byte received.
//
//   cmake --build build --target bench_vt100 && build/bench/bench_vt100
#include "screen/screen.h"
#include "emulator/emulator.h"

#include <benchmark/benchmark.h>

#include "vt_harness.h"

#include <clocale>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>

using namespace vt_harness;

namespace {

int host(const char *, int) {
    return 0;
}
void keyb(int, int) {}

WIN *term = nullptr;
int sink = -1; // in-memory file standing in for the user's terminal

bool setup() {
    if (term != nullptr) return true;
    // A UTF-8 locale, as on today's hosts: the screen layer writes UTF-8.
    setlocale(LC_CTYPE, "C.UTF-8");
    sink = memfd_create("screen", 0);
    if (sink < 0) return false;
    std::string path = "/proc/self/fd/" + std::to_string(sink);
    if (start_screen(80, 24, path.c_str()) != 0) return false;
    term = open_terminal_window(1000);
    if (term == nullptr) return false;
    vt_install(host, keyb, term);
    scr_set_dirflush(0); // as while the session relays: one flush per read
    ScreenOut out;
    vt_init(VT100, WHITE, BLACK, 1, 0, 0);
    vt_set_capture(0);
    vt_set_echo(0);
    vt_set_asis(1);
    vt_set_timestamp(0);
    vt_set_host_text(1, 0);
    return true;
}

std::string plain_text(size_t n) {
    std::string s;
    for (unsigned line = 0; s.size() < n; line++) {
        for (int x = 0; x < 78; x++)
            s += (char)('!' + (line * 7 + x) % 94);
        s += "\r\n";
    }
    return s;
}

std::string coloured_text(size_t n) {
    static const char *const kinds[] = {"\033[01;34m", "\033[01;32m", "\033[00m", "\033[01;36m",
                                        "\033[40;33;01m"};
    std::string s;
    char buf[64];
    for (unsigned i = 0; s.size() < n; i++) {
        snprintf(buf, sizeof buf, "%sentry-%05u\033[0m  ", kinds[i % 5], i);
        s += buf;
        if (i % 5 == 4) s += "\r\n";
    }
    return s;
}

std::string full_screen(size_t n) {
    std::string s;
    char buf[128];
    for (unsigned frame = 0; s.size() < n; frame++) {
        s += "\033[H\033[7m  PID USER      PR  NI    VIRT    RES  %CPU %MEM     TIME+ "
             "COMMAND\033[K\033[0m";
        for (int row = 2; row <= 24; row++) {
            snprintf(buf, sizeof buf,
                     "\033[%d;1H%5u user      20   0 %7u %6u %5.1f %4.1f %3u:%02u.%02u %s\033[K",
                     row, 1000 + row * 13 + frame % 7, 100000 + frame * row,
                     4000 + row * frame % 900, (frame * row % 1000) / 10.0, (row * 3 % 100) / 10.0,
                     frame % 60, row, frame % 100, row % 3 ? "\033[1mbash\033[m" : "sshd");
            s += buf;
        }
    }
    return s;
}

// UTF-8 text: accented Latin words mixed with CJK (two columns each), in
// lines that fit the width.
std::string utf8_text(size_t n) {
    static const char *const words[] = {"gr\xc3\xbc\xc3\x9f"
                                        "e",
                                        "Ob\xc4\x9b"
                                        "d",
                                        "fa\xc3\xa7"
                                        "ade",
                                        "na\xc3\xafve",
                                        "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
                                        "\xe4\xba\x9b\xe4\xba\x9b",
                                        "\xed\x95\x9c",
                                        "cr\xc3\xa8me",
                                        "ok",
                                        "\xe2\x82\xac"
                                        "42"};
    std::string s;
    int col = 0;
    for (unsigned i = 0; s.size() < n; i++) {
        const char *w = words[(i * 7 + i / 3) % 10];
        int width = 0;
        for (const char *p = w; *p; p++)
            if ((*p & 0xC0) != 0x80) width += ((unsigned char)*p >= 0xE3) ? 2 : 1;
        if (col + width + 1 > 79) {
            s += "\r\n";
            col = 0;
        }
        s += w;
        s += ' ';
        col += width + 1;
    }
    return s;
}

void run(benchmark::State &state, const std::string &data) {
    if (!setup()) {
        state.SkipWithError("no screen");
        return;
    }
    size_t received = 0;
    off_t written = 0;
    const size_t read_size = 4096; // the session's line read
    for (auto _ : state) {
        ScreenOut out;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(data.data());
        for (size_t i = 0; i < data.size(); i += read_size) {
            size_t end = std::min(data.size(), i + read_size);
            vt_out_buf(p + i, (int)(end - i));
            pl_wflush();
        }
        received += data.size();
        state.PauseTiming();
        struct stat st;
        if (fstat(sink, &st) == 0) written += st.st_size;
        if (ftruncate(sink, 0) != 0) state.SkipWithError("ftruncate");
        lseek(sink, 0, SEEK_SET);
        state.ResumeTiming();
    }
    state.SetBytesProcessed((int64_t)received);
    state.counters["term_bytes_per_byte"] = received ? (double)written / (double)received : 0;
}

const std::string plain = plain_text(1 << 20);
const std::string coloured = coloured_text(1 << 20);
const std::string screens = full_screen(1 << 20);
const std::string utf8 = utf8_text(1 << 20);

void BM_PlainText(benchmark::State &state) {
    run(state, plain);
}
void BM_ColouredText(benchmark::State &state) {
    run(state, coloured);
}
void BM_FullScreenUpdates(benchmark::State &state) {
    run(state, screens);
}

void BM_Utf8Text(benchmark::State &state) {
    run(state, utf8);
}

BENCHMARK(BM_PlainText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColouredText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FullScreenUpdates)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Utf8Text)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
