// What the files of the emulator share among themselves: the sequence the
// parser has collected, the entry points of the controls, and the state of
// the session's hooks.
#pragma once

#include "emulator/emulator.h"
#include "screen/screen.h"

#include <cstdint>

// ---- The collected sequence ----

constexpr int VT_MAXPARAMS = 32;    // parameters kept; further ones are ignored
constexpr int VT_MAXINTER = 2;      // intermediate bytes kept
constexpr int VT_MISSING = -1;      // a parameter that was not given
constexpr int VT_PARAM_MAX = 65535; // parameters saturate here

struct vt_seq {
    int leader;              // private marker '<', '=', '>' or '?'; 0 when none
    int ninter;              // intermediate bytes (0x20-0x2F) seen
    char inter[VT_MAXINTER]; // the first of them
    int nparams;             // parameters given (at least 1 once a digit or separator came)
    int param[VT_MAXPARAMS]; // VT_MISSING where a parameter was left out
    uint32_t sub;            // bit i: parameter i followed a ':' (a sub-parameter)
};

// Parameter i, or `dflt` when it is missing.
inline int vt_param(const vt_seq &s, int i, int dflt) {
    return (i < s.nparams && s.param[i] != VT_MISSING) ? s.param[i] : dflt;
}
// A count: parameter i where missing and 0 both mean 1.
inline int vt_count(const vt_seq &s, int i) {
    int n = vt_param(s, i, 1);
    return n == 0 ? 1 : n;
}

// ---- The parser (vt_parser.cpp) ----

// Back to the text state with nothing collected (vt_init and the reset).
void vt_parser_reset();

// ---- The controls (vt_controls.cpp), called by the parser ----

void vt_print(uint32_t c);                        // a printable character, decoded
void vt_print_run(const char *s, int n);          // printable ASCII characters, n > 0
void vt_print_chars(const uint32_t *c, int n);    // printable characters, decoded
void vt_execute(int c);                           // a C0 control
void vt_esc_dispatch(const vt_seq &s, int final); // ESC, intermediates, final
void vt_csi_dispatch(const vt_seq &s, int final); // CSI, leader, parameters, ...
void vt_dcs_dispatch(const char *text);           // a device-control string that ended
void vt_time_stamp();                             // the stamp at the start of a line
void vt_capture_byte(int received, int mapped);   // one captured byte, capture on
// The controls' own state that vt_init resets: tab stops, character sets,
// the saved cursor.
void vt_controls_reset();
// Scroll margins: the whole window (vt_init, vt_pinit).
void vt_margins_whole_window();

// ---- Set-up state (vt_setup.cpp) ----

// What the session installed and told at set-up.
struct vt_environment {
    int (*termout)(const char *s, int len) = nullptr; // sends to the line
    void (*keyb)(int keypad, int cursor) = nullptr;   // told of keyboard-mode changes
    vt_hooks hooks{};                                 // what the session installed
    int host_utf8 = 0;                                // the host's text is UTF-8
    int host_c1 = 1;                                  // 0x80-0x9F are controls
    // The byte maps in use (identity when the session gave none).
    const unsigned char *inmap = nullptr;
    const unsigned char *outmap = nullptr;
};
extern vt_environment vt_env;

// A run of n captured bytes (received and mapped), when capture is on.
inline void vt_capture_run(const unsigned char *received, const unsigned char *mapped, int n) {
    if (vt_opts.docap != 1) return;
    if (vt_env.hooks.capture_run != nullptr) {
        vt_env.hooks.capture_run(received, mapped, n);
    } else if (vt_env.hooks.capture != nullptr) {
        for (int i = 0; i < n; i++)
            vt_capture_byte(received[i], mapped[i]);
    }
}

// One captured byte (received and mapped), when capture is on.
inline void vt_capture(int received, int mapped) {
    if (vt_opts.docap == 1 && vt_env.hooks.capture != nullptr) vt_capture_byte(received, mapped);
}

inline const unsigned char *vt_in_map() {
    return vt_env.inmap;
}
inline const unsigned char *vt_out_map() {
    return vt_env.outmap;
}
