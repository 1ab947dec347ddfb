// libFuzzer target for the emulator: the first byte of each input chooses the
// terminal type and options, the rest is fed to vt_out as line bytes.
//
//   clang build:  cmake -DCMAKE_CXX_COMPILER=clang++ -DPELORIN_SANITIZE=ON ...
//                 cmake --build . --target fuzz_vt_out
//   run:          ./tests/fuzz/fuzz_vt_out -max_total_time=600 corpus/
#include "screen/screen.h"
#include "emulator/emulator.h"

#include "vt_harness.h"

#include <cstddef>
#include <cstdint>

using namespace vt_harness;

static int host(const char *, int) {
    return 0;
}
static void keyb(int, int) {}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static WIN *w = nullptr;
    if (w == nullptr) {
        if (start_screen(203, 40) != 0) return 0;
        w = open_terminal_window(20);
        if (w == nullptr) return 0;
        vt_install(host, keyb, w);
    }
    if (size == 0) return 0;
    int o = data[0];
    {
        ScreenOut out;
        w->attr = 0;
        pl_winclr(w);
        vt_init(1 + o % 3, WHITE, BLACK, (o >> 2) & 1, (o >> 3) & 1, (o >> 4) & 1);
        vt_set_capture(0);
        vt_set_echo((o >> 5) & 1);
        vt_set_asis((o >> 6) & 1);
        vt_set_timestamp((o >> 7) ? TIMESTAMP_LINE_SIMPLE : 0);
        vt_set_host_text((o >> 6) & 1, (o >> 5) & 1);
    }
    feed(data + 1, size - 1);
    if (w->curx < 0 || w->curx > w->xs || w->cury < 0 || w->cury >= w->ys || w->sy1 < w->y1 ||
        w->sy2 > w->y2 || w->sy1 > w->sy2)
        __builtin_trap();
    return 0;
}
