// Keyboard decoding: turns the byte sequences that the user's terminal sends
// for function, cursor and editing keys into single key codes.
//
// The sequences come from the terminal's termcap entry. A read of the
// keyboard takes whatever is available (up to the size of the input buffer),
// so that a key sequence or pasted text costs one system call; only when a prefix of a sequence has
// been typed and nothing more is buffered does the decoder wait, for at most 400 ms, for the rest
// of it. Bytes that started to look like a sequence but did not become one are handed back one by
// one, in the order they were typed.
#include "base/deferred_signals.h"
#include "base/messages.h"
#include "screen/screen.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termcap.h>
#include <unistd.h>

#ifndef KDGETLED
#define KDGETLED 0x4B31 // read the keyboard LEDs: succeeds only on a virtual console
#endif

int escape = ctrl_key('A');
int io_pending = 0;  // keystrokes are buffered inside the decoder
int keys_in_buf = 0; // bytes of the last read not yet handed out
int isconsole = 0;   // standard input is a Linux virtual console

// The termcap capability of each key code KEY_CODE_BASE + index; entry 0 is
// never used.
constexpr int KEY_CODE_BASE = 256;
static const char *const func_key[] = {"",   "k1", "k2", "k3", "k4", "k5", "k6", "k7",
                                       "k8", "k9", "k0", "kh", "kP", "ku", "kl", "kr",
                                       "kd", "kH", "kN", "kI", "kD", "F1", "F2"};
enum { NKEYS = sizeof(func_key) / sizeof(func_key[0]) };
static_assert(NKEYS == 23);

enum { MAXSEQ = 7 }; // a sequence is abandoned once it would grow past this
// How long the rest of a key sequence may take to arrive.
constexpr int SEQUENCE_WAIT_MS = 400;

struct key {
    const char *seq; // the bytes the terminal sends; empty when it has no such key
    unsigned char len;
};
static key key_table[NKEYS];
static int keys_loaded = 0;
static int erasechar = -1; // -1: the console has no erase character

// Our own copies of the key strings, so that they stay valid whatever the
// termcap library does with its entry later.
static char key_area[512];

void (*before_key_wait)() = nullptr;

// Calls before_key_wait, if set, before the decoder waits for the user.
static void about_to_wait() {
    if (before_key_wait) before_key_wait();
}

// The input buffer of cread: a paste into the user's terminal arrives in
// pieces of this size.
static unsigned char cbuf[4096];
static int cidx = 0;
static int ccount = 0;

// The bytes of a sequence being matched, and of a failed match being handed
// back: mem[memidx..memlen-1] are still to go, leftmem of them.
static unsigned char mem[MAXSEQ + 1];
static int memlen = 0, memidx = 0, leftmem = 0;
static int pendingkeys = 0;

static void keys_update_pending() {
    io_pending = (keys_in_buf > 0 || leftmem > 0);
}

// Next byte from standard input; the result is the byte count of the read it
// came from (0 at end of input, negative on error).
static int cread(unsigned char *c) {
    if (keys_in_buf > 0) {
        *c = cbuf[cidx++];
        keys_in_buf--;
        if (keys_in_buf == 0 && !pendingkeys) io_pending = 0;
        return ccount;
    }
    ssize_t n;
    about_to_wait();
    for (;;) {
        // Wait for a key or a noted signal, which is acted on here.
        struct pollfd p[2] = {{0, POLLIN, 0}, {signal_wakeup_fd(), POLLIN, 0}};
        int r = poll(p, p[1].fd >= 0 ? 2 : 1, -1);
        if (r < 0 && errno != EINTR) break;
        if (r < 0 || (p[1].revents & POLLIN)) {
            act_on_signals();
            continue;
        }
        break;
    }
    do {
        n = read(0, cbuf, sizeof cbuf);
        if (n < 0 && errno == EINTR) act_on_signals();
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        ccount = 0;
        return (int)n;
    }
    *c = cbuf[0];
    cidx = 1;
    ccount = (int)n;
    keys_in_buf = (int)n - 1;
    if (keys_in_buf > 0) io_pending++;
    return ccount;
}

static void load_termcap() {
    static char tbuf[2048];
    const char *term = getenv("TERM");
    int r = term ? tgetent(tbuf, term) : 0;
    if (r == 1) return;
    if (r < 0)
        fputs(_("No /etc/termcap present!\n"), stderr);
    else
        fputs(_("No termcap entry.\n"), stderr);
    exit(1);
}

static const char *key_string(const char *name) {
    char cap[3] = {name[0], name[1], 0};
    const char *s = tgetstr(cap, nullptr);
    if (s == nullptr || s == (const char *)-1) return nullptr;
    return s;
}

static void keys_init() {
    if (scr_tptr == nullptr) load_termcap();

    size_t used = 0;
    key_table[0] = key{"", 0};
    for (int i = 1; i < NKEYS; i++) {
        key_table[i] = key{"", 0};
        const char *s = key_string(func_key[i]);
        // Many entries describe F10 and End only under their newer names.
        if (s == nullptr && KEY_CODE_BASE + i == KC_F10) s = key_string("k;");
        if (s == nullptr && KEY_CODE_BASE + i == KC_END) s = key_string("@7");
        if (s == nullptr) continue;
        size_t n = strlen(s);
        if (n == 0 || n > 255 || used + n + 1 > sizeof key_area) continue;
        memcpy(key_area + used, s, n + 1);
        key_table[i] = key{key_area + used, (unsigned char)n};
        used += n + 1;
    }

    char led;
    isconsole = (ioctl(0, KDGETLED, &led) == 0);

    // A disabled erase character (0) must not turn NUL bytes into Backspace.
    int e = setcbreak(CONSOLE_UNCHANGED) & 0xff;
    erasechar = (e == 0) ? -1 : e;
    keys_loaded = 1;
}

// Waits up to SEQUENCE_WAIT_MS, in total, for a byte on standard input.
static int wait_for_more() {
    about_to_wait();
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(SEQUENCE_WAIT_MS);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
        if (left.count() < 0) left = std::chrono::milliseconds(0);
        struct pollfd p = {0, POLLIN, 0};
        int r = poll(&p, 1, (int)left.count());
        if (r > 0) return 1;
        if (r == 0 || errno != EINTR) return 0;
        act_on_signals();
    }
}

// A failed match: its first byte now, the others on the following calls.
static int hand_back() {
    if (memlen == 1) {
        memlen = 0;
        return mem[0];
    }
    memidx = 1;
    leftmem = memlen - 1;
    pendingkeys = 1;
    io_pending++;
    return mem[0];
}

int wxgetch() {
    if (!keys_loaded) keys_init();

    if (pendingkeys) {
        int c = mem[memidx++];
        if (--leftmem == 0) {
            pendingkeys = 0;
            memlen = 0;
            if (keys_in_buf == 0) io_pending = 0;
        }
        return c;
    }

    memlen = 0;
    for (;;) {
        unsigned char c;
        int n = cread(&c);
        if (n <= 0) {
            // End of input in the middle of a sequence: the bytes typed so far
            // still reach the caller; the next call reports the end.
            if (memlen > 0) return hand_back();
            keys_update_pending();
            return -1;
        }

        if (memlen == 0) {
            if (c == '\n') return KEY_LINEFEED;
            if (c == erasechar) return KEY_BACKSPACE;
            if (isconsole) {
                // The console sends a key sequence in one piece, so a byte
                // that came alone is an ordinary key.
                if (n == 1) return c;
                if (n == 2 && c == KEY_ESCAPE && escape == ESCAPE_META) {
                    unsigned char c2;
                    if (cread(&c2) <= 0) return c;
                    return KC_META + c2;
                }
            }
        }

        mem[memlen++] = c;
        int candidates = 0, twomatch = 0;
        for (int i = 1; i < NKEYS; i++) {
            const key &k = key_table[i];
            if (k.len < memlen || memcmp(k.seq, mem, (size_t)memlen) != 0) continue;
            if (k.len == memlen) {
                memlen = 0;
                return KEY_CODE_BASE + i;
            }
            candidates++;
            if (memlen == 2) twomatch++;
        }

        // The Escape-prefix meta key: ESC and a byte that begins no sequence.
        if (!isconsole && escape == ESCAPE_META && memlen == 2 && mem[0] == KEY_ESCAPE &&
            twomatch == 0) {
            memlen = 0;
            return KC_META + mem[1];
        }

        if (candidates == 0 || memlen >= MAXSEQ) return hand_back();
        if (keys_in_buf == 0 && !wait_for_more()) return hand_back();
    }
}
