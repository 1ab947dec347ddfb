// The parser of received bytes.
//
// vt_out takes the line's bytes one at a time. Text is decoded first (UTF-8,
// or one byte per character in the user's set or ISO 8859-1), so that the
// parser sees whole characters and never mistakes a byte of a multibyte
// character for a control. The 8-bit controls 0x80-0x9F are controls only
// for a host that does not speak UTF-8; they stand for ESC and the byte 0x40
// lower, as on a VT220.
//
// The parser itself is the state machine of DEC's terminals: text, escape,
// escape-intermediate, the four states of a control sequence (entry,
// parameters, intermediates, ignore) and the string states of device-control
// strings, operating-system commands and the privacy, application and
// start-of-string strings. Its transitions are one table, built once from
// the byte ranges of the diagram; every sequence that the grammar allows is
// consumed whole, and what the controls do not know is ignored.
#include "emulator/emulator_internal.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

enum state : uint8_t {
    GROUND,
    ESCAPE,
    ESC_INTER,
    CSI_ENTRY,
    CSI_PARAM,
    CSI_INTER,
    CSI_IGNORE,
    DCS_STRING, // collected: the device-control commands
    OSC_STRING, // consumed and ignored
    SOS_STRING, // SOS, PM and APC: consumed and ignored
    STRING_ESC, // an ESC inside a string: ST if '\' follows
    NSTATES
};

enum action : uint8_t {
    NONE,
    PRINT,
    EXECUTE,
    CLEAR,
    COLLECT,
    PARAM,
    ESC_DISPATCH,
    CSI_DISPATCH,
    STR_START,
    STR_PUT,
    STR_END,
    STR_LEAVE, // an ESC in a string not followed by '\': the string is dropped
};

struct transition {
    action act;
    state next;
};

using table_t = std::array<std::array<transition, 128>, NSTATES>;

constexpr void set(table_t &t, state s, int from, int to, action a, state next) {
    for (int c = from; c <= to; c++)
        t[s][c] = transition{a, next};
}

// C0 controls that act in the sequence states without ending them.
constexpr void executes(table_t &t, state s) {
    set(t, s, 0x00, 0x17, EXECUTE, s);
    set(t, s, 0x19, 0x19, EXECUTE, s);
    set(t, s, 0x1C, 0x1F, EXECUTE, s);
}

constexpr table_t build_table() {
    table_t t{};
    for (int s = 0; s < NSTATES; s++)
        set(t, (state)s, 0, 127, NONE, (state)s);

    executes(t, GROUND);
    set(t, GROUND, 0x20, 0x7E, PRINT, GROUND);

    executes(t, ESCAPE);
    set(t, ESCAPE, 0x20, 0x2F, COLLECT, ESC_INTER);
    set(t, ESCAPE, 0x30, 0x7E, ESC_DISPATCH, GROUND);
    set(t, ESCAPE, '[', '[', CLEAR, CSI_ENTRY);
    set(t, ESCAPE, ']', ']', STR_START, OSC_STRING);
    set(t, ESCAPE, 'P', 'P', STR_START, DCS_STRING);
    set(t, ESCAPE, 'X', 'X', STR_START, SOS_STRING);
    set(t, ESCAPE, '^', '^', STR_START, SOS_STRING);
    set(t, ESCAPE, '_', '_', STR_START, SOS_STRING);

    executes(t, ESC_INTER);
    set(t, ESC_INTER, 0x20, 0x2F, COLLECT, ESC_INTER);
    set(t, ESC_INTER, 0x30, 0x7E, ESC_DISPATCH, GROUND);

    executes(t, CSI_ENTRY);
    set(t, CSI_ENTRY, 0x20, 0x2F, COLLECT, CSI_INTER);
    set(t, CSI_ENTRY, 0x30, 0x3B, PARAM, CSI_PARAM);
    set(t, CSI_ENTRY, 0x3C, 0x3F, COLLECT, CSI_PARAM); // the private marker
    set(t, CSI_ENTRY, 0x40, 0x7E, CSI_DISPATCH, GROUND);

    executes(t, CSI_PARAM);
    set(t, CSI_PARAM, 0x20, 0x2F, COLLECT, CSI_INTER);
    set(t, CSI_PARAM, 0x30, 0x3B, PARAM, CSI_PARAM);
    set(t, CSI_PARAM, 0x3C, 0x3F, NONE, CSI_IGNORE);
    set(t, CSI_PARAM, 0x40, 0x7E, CSI_DISPATCH, GROUND);

    executes(t, CSI_INTER);
    set(t, CSI_INTER, 0x20, 0x2F, COLLECT, CSI_INTER);
    set(t, CSI_INTER, 0x30, 0x3F, NONE, CSI_IGNORE);
    set(t, CSI_INTER, 0x40, 0x7E, CSI_DISPATCH, GROUND);

    executes(t, CSI_IGNORE);
    set(t, CSI_IGNORE, 0x40, 0x7E, NONE, GROUND);

    // Inside a device-control string the controls still act, as they do
    // everywhere on this terminal; the other strings take them as part of
    // their text. BEL ends every string, as ST does.
    executes(t, DCS_STRING);
    set(t, DCS_STRING, 0x20, 0x7E, STR_PUT, DCS_STRING);
    set(t, DCS_STRING, 0x07, 0x07, STR_END, GROUND);
    set(t, OSC_STRING, 0x07, 0x07, STR_END, GROUND);
    set(t, SOS_STRING, 0x07, 0x07, STR_END, GROUND);
    set(t, DCS_STRING, 0x1B, 0x1B, NONE, STRING_ESC);
    set(t, OSC_STRING, 0x1B, 0x1B, NONE, STRING_ESC);
    set(t, SOS_STRING, 0x1B, 0x1B, NONE, STRING_ESC);

    executes(t, STRING_ESC);
    set(t, STRING_ESC, 0x20, 0x7E, STR_LEAVE, ESCAPE);
    set(t, STRING_ESC, '\\', '\\', STR_END, GROUND);

    // From anywhere: CAN and SUB abandon a sequence, ESC starts one (inside
    // a string it may be the start of the terminator), DEL is ignored.
    for (int s = 0; s < NSTATES; s++) {
        set(t, (state)s, 0x18, 0x18, NONE, GROUND);
        set(t, (state)s, 0x1A, 0x1A, NONE, GROUND);
        set(t, (state)s, 0x7F, 0x7F, NONE, (state)s);
        if (s != DCS_STRING && s != OSC_STRING && s != SOS_STRING)
            set(t, (state)s, 0x1B, 0x1B, CLEAR, ESCAPE);
    }
    return t;
}

constexpr table_t table = build_table();

// ---- Parser state ----

state cur = GROUND;
vt_seq seq;
enum { STR_MAX = 16 };     // what a device-control string keeps
char str_buf[STR_MAX + 1]; // the device-control string being collected
int str_len;
state str_kind; // the string an ESC inside a string belongs to

void clear_seq() {
    seq.leader = 0;
    seq.ninter = 0;
    seq.nparams = 0;
    seq.sub = 0;
}

void collect(int c) {
    if (cur == CSI_ENTRY && c >= 0x3C) {
        seq.leader = c;
        return;
    }
    if (seq.ninter < VT_MAXINTER) seq.inter[seq.ninter] = (char)c;
    // Counted beyond what is kept, so that a sequence with more
    // intermediates than any control has matches none.
    if (seq.ninter < 100) seq.ninter++;
}

void param(int c) {
    if (seq.nparams == 0) {
        seq.nparams = 1;
        seq.param[0] = VT_MISSING;
    }
    int i = seq.nparams - 1;
    if (c == ';' || c == ':') {
        // A further parameter; those beyond the table are dropped.
        if (seq.nparams < VT_MAXPARAMS) {
            seq.param[seq.nparams] = VT_MISSING;
            if (c == ':') seq.sub |= 1u << seq.nparams;
        }
        if (seq.nparams <= VT_MAXPARAMS) seq.nparams++;
        return;
    }
    if (i >= VT_MAXPARAMS) return;
    int &p = seq.param[i];
    int d = c - '0';
    p = (p == VT_MISSING) ? d : (p > (VT_PARAM_MAX - d) / 10 ? VT_PARAM_MAX : p * 10 + d);
}

void finish_params() {
    if (seq.nparams > VT_MAXPARAMS) seq.nparams = VT_MAXPARAMS;
}

void str_start(state kind) {
    str_kind = kind;
    str_len = 0;
    str_buf[0] = '\0';
}

void str_end() {
    if (str_kind == DCS_STRING) {
        str_buf[str_len] = '\0';
        vt_dcs_dispatch(str_buf);
    }
    str_len = 0;
}

void parse(int c);

// A line feed makes a time stamp due; it is written in front of the first
// character shown after it, not at once: a host often sends a carriage
// return or a sequence after the line feed (a shell ending its bracketed
// paste mode, say), which would move the cursor back over a stamp written
// straight away and let the line's own text overwrite it.
bool stamp_due;

inline void stamp_if_due() {
    if (!stamp_due) return;
    stamp_due = false;
    if (vt_opts.line_timestamp != TIMESTAMP_LINE_OFF) vt_time_stamp();
}

// A text byte through the input map; a byte mapped onto a control is not
// shown.
inline void print_byte(int c) {
    int m = vt_in_map()[c];
    const bool shown = (m >= 0x20 && m < 0x7F) || m >= 0xA0;
    if (shown) stamp_if_due();
    vt_capture(c, m);
    if (shown) vt_print((uint32_t)m);
}

void perform(action a, int c) {
    switch (a) {
    case NONE:
        break;
    case PRINT:
        print_byte(c);
        break;
    case EXECUTE:
        vt_execute(c);
        break;
    case CLEAR:
        clear_seq();
        break;
    case COLLECT:
        collect(c);
        break;
    case PARAM:
        param(c);
        break;
    case ESC_DISPATCH:
        vt_esc_dispatch(seq, c);
        break;
    case CSI_DISPATCH:
        finish_params();
        vt_csi_dispatch(seq, c);
        break;
    case STR_START:
        break; // the kind is known from the next state (below)
    case STR_PUT:
        if (str_len < STR_MAX) str_buf[str_len++] = (char)c;
        break;
    case STR_END:
        str_end();
        break;
    case STR_LEAVE:
        str_len = 0;
        break;
    }
}

void parse(int c) {
    const transition t = table[cur][c];
    if (t.act == STR_LEAVE) {
        // Not the terminator: the string is dropped and the byte is taken
        // as the one after an ESC.
        perform(STR_LEAVE, c);
        clear_seq();
        cur = ESCAPE;
        parse(c);
        return;
    }
    perform(t.act, c);
    if (t.act == STR_START) str_start(t.next);
    cur = t.next;
}

// ---- Decoding ----

// A UTF-8 character being collected: its bytes as received and as mapped.
unsigned char raw[4], mapped_raw[4];
int nraw;       // bytes collected
int need;       // continuation bytes still to come
uint32_t cp;    // the code point so far
uint8_t lo, hi; // the range the next continuation byte must be in

// The characters of the bytes 0xA0-0xFF in the user's set, when the host
// speaks it.
uint32_t high_chars[96];

// A decoded character: text in the text state; inside sequences and strings
// it is part of what is being ignored.
void text(uint32_t c) {
    if (cur != GROUND) return;
    stamp_if_due();
    for (int i = 0; i < nraw; i++)
        vt_capture(raw[i], mapped_raw[i]);
    vt_print(c);
}

// An 8-bit control: ESC and the byte 0x40 lower.
void c1_control(int c) {
    parse(0x1B);
    parse(c - 0x40);
}

void decoded(uint32_t c) {
    if (c >= 0x80 && c < 0xA0) {
        if (vt_env.host_c1) c1_control((int)c);
        nraw = 0;
        return;
    }
    text(c);
    nraw = 0;
}

// An incomplete or invalid UTF-8 sequence stands for one replacement
// character.
void utf8_invalid() {
    need = 0;
    decoded(0xFFFD);
}

void utf8_byte(int b, int m) {
    if (need > 0) {
        if (m >= lo && m <= hi) {
            raw[nraw] = (unsigned char)b;
            mapped_raw[nraw++] = (unsigned char)m;
            cp = (cp << 6) | (uint32_t)(m & 0x3F);
            lo = 0x80;
            hi = 0xBF;
            if (--need == 0) decoded(cp);
            return;
        }
        utf8_invalid(); // then the byte starts afresh
    }
    nraw = 0;
    raw[nraw] = (unsigned char)b;
    mapped_raw[nraw++] = (unsigned char)m;
    lo = 0x80;
    hi = 0xBF;
    if (m >= 0xC2 && m <= 0xDF) {
        need = 1;
        cp = (uint32_t)(m & 0x1F);
    } else if (m >= 0xE0 && m <= 0xEF) {
        need = 2;
        cp = (uint32_t)(m & 0x0F);
        if (m == 0xE0) lo = 0xA0; // no overlong forms
        if (m == 0xED) hi = 0x9F; // no surrogates
    } else if (m >= 0xF0 && m <= 0xF4) {
        need = 3;
        cp = (uint32_t)(m & 0x07);
        if (m == 0xF0) lo = 0x90;
        if (m == 0xF4) hi = 0x8F; // nothing beyond U+10FFFF
    } else {
        decoded(0xFFFD);
    }
}

} // namespace

// The bytes 0xA0-0xFF as characters: in the user's own set, or ISO 8859-1
// where a byte means nothing there.
static void fill_high_chars() {
    for (int b = 0xA0; b < 0x100; b++) {
        wchar_t wc;
        char ch = (char)b;
        mbstate_t ps{};
        size_t r = mbrtowc(&wc, &ch, 1, &ps);
        high_chars[b - 0xA0] = (r == 1 && wc >= 0xA0) ? (uint32_t)wc : (uint32_t)b;
    }
}

void vt_parser_reset() {
    cur = GROUND;
    clear_seq();
    str_len = 0;
    need = 0;
    nraw = 0;
    fill_high_chars(); // the locale may have changed since
}

void vt_set_host_text(int utf8, int c1_controls) {
    if (utf8 >= 0) vt_env.host_utf8 = utf8 != 0;
    if (c1_controls >= 0) vt_env.host_c1 = c1_controls != 0;
    fill_high_chars();
    need = 0;
    nraw = 0;
}

// The length of the run of plain text at the start of s: bytes that are
// printable ASCII as received and as mapped.
static int text_run(const unsigned char *s, int n, const unsigned char *map) {
    int k = 0;
    while (k < n && s[k] - 0x20u < 0x5Fu && map[s[k]] - 0x20u < 0x5Fu)
        k++;
    return k;
}

// A printable ASCII byte, as received and as mapped.
static inline bool ascii_text(unsigned c, const unsigned char *map) {
    return c - 0x20u < 0x5Fu && map[c] - 0x20u < 0x5Fu;
}

// The length of the UTF-8 text at the start of s that the decoder would take
// character by character without a fault: whole sequences (checked on the
// mapped bytes, as the decoder checks them) of characters past the C1
// controls, and the printable ASCII bytes between them (text in most
// languages mixes the two every few characters: one run is cheaper than
// many). It ends before a control and before a sequence that the end of s
// cuts short. The characters go to `chars` (at most `max`), their count to
// *count.
static int utf8_text_run(const unsigned char *s, int n, const unsigned char *map, uint32_t *chars,
                         int max, int *count) {
    int k = 0, nc = 0;
    while (k < n && nc < max) {
        const unsigned c = s[k], m = map[c];
        if (c < 0x80) {
            if (!ascii_text(c, map)) break;
            chars[nc++] = m;
            k++;
            continue;
        }
        int follow;
        uint32_t cp;
        unsigned lo = 0x80, hi = 0xBF;
        if (m >= 0xC2 && m <= 0xDF) {
            follow = 1;
            cp = m & 0x1F;
        } else if (m >= 0xE0 && m <= 0xEF) {
            follow = 2;
            cp = m & 0x0F;
            if (m == 0xE0) lo = 0xA0;
            if (m == 0xED) hi = 0x9F;
        } else if (m >= 0xF0 && m <= 0xF4) {
            follow = 3;
            cp = m & 0x07;
            if (m == 0xF0) lo = 0x90;
            if (m == 0xF4) hi = 0x8F;
        } else {
            break;
        }
        if (n - k <= follow) break;
        int j = 1;
        for (; j <= follow; j++) {
            const unsigned b = s[k + j], mb = map[b];
            if (b < 0x80 || mb < lo || mb > hi) break;
            cp = cp << 6 | (mb & 0x3F);
            lo = 0x80;
            hi = 0xBF;
        }
        if (j <= follow || cp < 0xA0) break;
        chars[nc++] = cp;
        k += follow + 1;
    }
    *count = nc;
    return k;
}

// The UTF-8 text at the start of s, as the decoder would hand it on one
// character at a time, with the time stamp and the capture once for the run.
// Returns the bytes taken: 0 when the first character is not such text.
[[gnu::noinline]] static int utf8_text(const unsigned char *s, int n, const unsigned char *map) {
    uint32_t chars[256];
    int count = 0;
    const int k = utf8_text_run(s, n, map, chars, (int)(sizeof chars / sizeof chars[0]), &count);
    if (count == 0) return 0;
    stamp_if_due();
    if (vt_opts.docap == 1) {
        unsigned char mapped[4 * 256];
        for (int j = 0; j < k; j++)
            mapped[j] = map[s[j]];
        vt_capture_run(s, mapped, k);
    }
    vt_print_chars(chars, count);
    return k;
}

void vt_out_buf(const unsigned char *s, int n) {
    char run[256];
    int i = 0;
    while (i < n) {
        if (cur != GROUND || need > 0 || vt.win == nullptr) {
            vt_out(s[i++]);
            continue;
        }
        const unsigned char *map = vt_in_map();
        int k = text_run(s + i, std::min(n - i, (int)sizeof run), map);
        if (k < 2) {
            const unsigned c = s[i];
            int used = 0;
            if (c < 0x80) {
                // A control in the text state (an escape, mostly) goes
                // straight to the parser; a line feed goes through vt_out,
                // which makes a time stamp due.
                if (k == 0 && c != 0 && c != '\n' && c - 0x20u >= 0x5Fu)
                    parse((int)c);
                else
                    vt_out((int)c);
                i++;
                continue;
            }
            if (vt_env.host_utf8) used = utf8_text(s + i, n - i, map);
            if (used > 0)
                i += used;
            else
                vt_out(s[i++]);
            continue;
        }
        stamp_if_due();
        for (int j = 0; j < k; j++)
            run[j] = (char)map[s[i + j]];
        vt_capture_run(s + i, (const unsigned char *)run, k);
        vt_print_run(run, k);
        i += k;
    }
}

void vt_out(int ch) {
    int c = ch & 0xFF;
    if (c == 0 || vt.win == nullptr) return;

    if (c == '\n') stamp_due = vt_opts.line_timestamp != TIMESTAMP_LINE_OFF;

    if (c < 0x80) {
        if (need > 0) utf8_invalid(); // a sequence cut short
        if (cur == GROUND && c >= 0x20 && c < 0x7F) {
            print_byte(c); // text, as the table has it, without the lookup
            return;
        }
        parse(c);
        return;
    }
    if (vt_env.host_utf8) {
        int m = vt_in_map()[c];
        if (m < 0x80) {
            // Mapped onto ASCII: a character of its own.
            if (need > 0) utf8_invalid();
            nraw = 0;
            if (m >= 0x20 && m < 0x7F) {
                raw[0] = (unsigned char)c;
                mapped_raw[0] = (unsigned char)m;
                nraw = 1;
                decoded((uint32_t)m);
            }
            return;
        }
        utf8_byte(c, m);
        return;
    }
    // One byte per character.
    if (c < 0xA0) {
        if (vt_env.host_c1) c1_control(c);
        return;
    }
    int m = vt_in_map()[c];
    raw[0] = (unsigned char)c;
    mapped_raw[0] = (unsigned char)m;
    nraw = 1;
    if (m < 0xA0) {
        if (m >= 0x20 && m < 0x7F) decoded((uint32_t)m);
        nraw = 0;
        return;
    }
    bool own_set = vt_opts.asis || vt.type != VT100;
    decoded(own_set ? high_chars[m - 0xA0] : (uint32_t)m);
}
