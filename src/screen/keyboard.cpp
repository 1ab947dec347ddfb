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
#include "screen/screen_internal.h"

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
mouse_event scr_mouse;

// The termcap capability of each key code KEY_CODE_BASE + index; entry 0 is
// never used.
constexpr int KEY_CODE_BASE = 256;
static const char *const func_key[] = {"",   "k1", "k2", "k3", "k4", "k5", "k6", "k7",
                                       "k8", "k9", "k0", "kh", "kP", "ku", "kl", "kr",
                                       "kd", "kH", "kN", "kI", "kD", "F1", "F2"};
enum { NTERMCAP_KEYS = sizeof(func_key) / sizeof(func_key[0]) };
static_assert(NTERMCAP_KEYS == 23);
// After them, what the terminal sends in the modes passed on from the host,
// in the same code order: the start and the end of a paste, and the start
// of a mouse report in the SGR form and in the older one.
static const char *const mode_seqs[] = {"\033[200~", "\033[201~", "\033[<", "\033[M"};
enum { NKEYS = NTERMCAP_KEYS + sizeof(mode_seqs) / sizeof(mode_seqs[0]) };
static_assert(KEY_CODE_BASE + NTERMCAP_KEYS == KC_PASTE_BEGIN &&
              KEY_CODE_BASE + NTERMCAP_KEYS + 1 == KC_PASTE_END &&
              KEY_CODE_BASE + NTERMCAP_KEYS + 2 == KC_MOUSE);
constexpr int KEY_MOUSE_X10 = KEY_CODE_BASE + NTERMCAP_KEYS + 3; // decoded into KC_MOUSE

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
    if (tcap.tptr == nullptr) load_termcap();

    size_t used = 0;
    key_table[0] = key{"", 0};
    for (int i = NTERMCAP_KEYS; i < NKEYS; i++) {
        const char *m = mode_seqs[i - NTERMCAP_KEYS];
        key_table[i] = key{m, (unsigned char)strlen(m)};
    }
    for (int i = 1; i < NTERMCAP_KEYS; i++) {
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

// Waits up to ms for a byte on standard input; 1 when one is there.
static int wait_ms(int ms) {
    about_to_wait();
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::milliseconds(ms);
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

// Waits up to SEQUENCE_WAIT_MS, in total, for the rest of a sequence.
static int wait_for_more() {
    return wait_ms(SEQUENCE_WAIT_MS);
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

// ---- Pastes and mouse reports ----

// Inside a paste every byte is text until the terminal's end marker. A
// terminal that never sends it (it died halfway, say) must not keep the
// command key away for good: a paste that stops for this long has ended.
constexpr int PASTE_STALL_MS = 2000;
static bool in_paste = false;
static const char paste_end[] = "\033[201~";
constexpr int PASTE_END_LEN = sizeof paste_end - 1;
static unsigned char held[PASTE_END_LEN]; // the part of the end marker read so far
static int held_len = 0;
static unsigned char queued[PASTE_END_LEN + 1]; // pasted bytes still to hand out
static int queued_len = 0, queued_out = 0;
static bool paste_end_due = false; // KC_PASTE_END follows the queued bytes

// What was held of the end marker turns out to be text.
static void queue_held() {
    memcpy(queued + queued_len, held, (size_t)held_len);
    queued_len += held_len;
    held_len = 0;
}

static int paste_key();

// A queued byte, or the end that is due; io_pending says when more follow.
static int from_queue() {
    int k;
    if (queued_out < queued_len) {
        k = KC_PASTED + queued[queued_out++];
        if (queued_out == queued_len) queued_len = queued_out = 0;
    } else {
        paste_end_due = false;
        k = KC_PASTE_END;
    }
    if (queued_len > 0 || paste_end_due) io_pending = 1;
    return k;
}

// The next key of a paste: a pasted byte, or KC_PASTE_END.
static int paste_key() {
    if (queued_len > 0 || paste_end_due) return from_queue();
    for (;;) {
        unsigned char c;
        if ((keys_in_buf == 0 && !wait_ms(PASTE_STALL_MS)) || cread(&c) <= 0) {
            in_paste = false;
            queue_held();
            paste_end_due = true;
            return from_queue();
        }
        if (c == (unsigned char)paste_end[held_len]) {
            held[held_len++] = c;
            if (held_len < PASTE_END_LEN) continue;
            held_len = 0;
            in_paste = false;
            return KC_PASTE_END;
        }
        if (held_len == 0) return KC_PASTED + c;
        // Not the end after all: the bytes held are text, and so is this
        // one unless it starts the marker afresh (only ESC can).
        queue_held();
        if (c == (unsigned char)paste_end[0])
            held[held_len++] = c;
        else
            queued[queued_len++] = c;
        return from_queue();
    }
}

// The next byte of a mouse report, within the wait for a sequence's rest;
// -1 when none comes.
static int report_byte() {
    if (keys_in_buf == 0 && !wait_for_more()) return -1;
    unsigned char c;
    return cread(&c) > 0 ? c : -1;
}

// The rest of a mouse report after its start: true when it was whole and
// scr_mouse now holds it.
static bool read_mouse_report(int start) {
    if (start == KEY_MOUSE_X10) {
        // Three bytes: the button and the column and row, each plus 32.
        int b[3];
        for (int &v : b)
            if ((v = report_byte()) < 32) return false;
        scr_mouse.button = (b[0] - 32) & ~3;
        scr_mouse.release = ((b[0] - 32) & 3) == 3 && !((b[0] - 32) & 64);
        if (!scr_mouse.release) scr_mouse.button |= (b[0] - 32) & 3;
        scr_mouse.x = b[1] - 33;
        scr_mouse.y = b[2] - 33;
        return true;
    }
    // Button ; column ; row, then M for a press or m for a release. A
    // malformed report is read up to its final byte and dropped.
    int v[3] = {0, 0, 0}, n = 0;
    bool given[3] = {false, false, false}, bad = false;
    for (int len = 0; len < 32; len++) {
        int c = report_byte();
        if (c < 0) return false;
        if (c >= '0' && c <= '9') {
            if (v[n] < 100000) v[n] = v[n] * 10 + (c - '0');
            given[n] = true;
        } else if (c == ';') {
            if (n < 2)
                n++;
            else
                bad = true;
        } else {
            if (bad || (c != 'M' && c != 'm') || n != 2 || !given[0] || !given[1] || !given[2])
                return false;
            scr_mouse.button = v[0];
            scr_mouse.x = v[1] - 1;
            scr_mouse.y = v[2] - 1;
            scr_mouse.release = c == 'm';
            return true;
        }
    }
    return false;
}

int wxgetch() {
    if (!keys_loaded) keys_init();
    if (in_paste || queued_len > 0 || paste_end_due) return paste_key();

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
        bool dropped = false; // a mouse report that was not whole
        for (int i = 1; i < NKEYS && !dropped; i++) {
            const key &k = key_table[i];
            if (k.len < memlen || memcmp(k.seq, mem, (size_t)memlen) != 0) continue;
            if (k.len == memlen) {
                memlen = 0;
                int code = KEY_CODE_BASE + i;
                if (code == KC_PASTE_BEGIN) in_paste = true;
                if (code == KC_MOUSE || code == KEY_MOUSE_X10) {
                    // A report cut short is dropped whole.
                    if (read_mouse_report(code)) return KC_MOUSE;
                    dropped = true;
                    continue;
                }
                return code;
            }
            candidates++;
            if (memlen == 2) twomatch++;
        }

        if (dropped) continue;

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
