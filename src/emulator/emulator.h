// The VT102/ANSI terminal emulator: the interpreter of received bytes and the
// encoder of the user's keys.
//
// The emulator knows the session only through what it is given at set-up:
// vt_install gives the line (a callback that sends bytes) and the callback
// told when the host switches the keypad or cursor-key mode; vt_install_hooks
// gives the capture sink, the answerback text, the session's local-echo
// setting and the byte maps of received and sent characters. The options the
// session switches (line wrap, capture, local echo, ...) each have a setter.
#pragma once

#include <cstdint>

struct WIN;

// Terminal types.
enum { VT100 = 1, MINIX = 2, ANSI = 3 };

// Line time-stamp modes.
enum {
    TIMESTAMP_LINE_OFF = 0,
    TIMESTAMP_LINE_SIMPLE = 1,
    TIMESTAMP_LINE_EXTENDED = 2,
    TIMESTAMP_LINE_PER_SECOND = 3
};

// One row of the key table: a key code and what the terminal sends for it
// after an ESC byte, in VT102 normal and application cursor-key mode and for
// the ANSI (and MINIX) terminal.
struct escseq {
    int code;
    const char *vt100_st;
    const char *vt100_app;
    const char *ansi;
};

// Key table; the last row has code 0.
extern const escseq vt_keys[];

// The terminal's own state: its window, type and colours, and the modes the
// host sets. The session reads some of it (the modes for the status line,
// the window).
struct vt_terminal {
    WIN *win = nullptr; // the terminal window
    int type = VT100;   // 1 VT102, 2 MINIX, 3 ANSI
    int om = 0;         // origin mode
    int insert = 0;     // insert mode
    int crlf = 0;       // new-line mode: Return sends CR LF
    int keypad = 1;     // 1 numeric, 2 application
    int cursor = 1;     // 1 normal, 2 application cursor keys
    int charset = 0;    // 0 G0, 1 G1
    int fg = 7, bg = 0; // default colours (white on black)
    // Modes a full-screen program asks for, which the session passes on to
    // the user's terminal while the terminal window is shown.
    int paste = 0;     // bracketed paste: a paste is sent between ESC [200~ and ESC [201~
    int mouse = 0;     // mouse reports: 0 none, or the tracking mode 1000, 1002, 1003
    int mouse_sgr = 0; // reports in the SGR form (mode 1006), else in the X10 bytes
};
extern vt_terminal vt;

// The options the session sets (each through its setter below, or the setup
// screens for the two delays).
struct vt_options {
    int wrap = 0;           // configured line wrap; -1 once the host set it
    int addlf = 0;          // a received CR also feeds a line
    int addcr = 0;          // a received LF also returns the carriage
    int echo = 0;           // local echo
    int asis = 0;           // 8-bit text is in the user's own character set, not ISO 8859-1
    int docap = 0;          // capture on
    int line_timestamp = 0; // TIMESTAMP_LINE_* mode
    int bs = 8;             // byte sent for the backspace key (8 or 127)
    int nl_delay = 0;       // milliseconds to pause after a Return sent
    int ch_delay = 0;       // milliseconds to pause after each byte sent (applied by termout)
    // Set while the caller sends a series of keys and shows their local echo
    // on the screen itself afterwards (one screen write for the series).
    int echo_flush_later = 0;
};
extern vt_options vt_opts;

// What the session gives the emulator besides the line and the keyboard-mode
// callback. Every member may be null.
struct vt_hooks {
    // Captured text, byte by byte, while capture is on: the byte as it was
    // received and as the input map made it.
    void (*capture)(int received, int mapped);
    // The text sent in answer to ENQ.
    const char *(*answerback)();
    // The session's local-echo setting, taken at every initialisation.
    int (*local_echo)();
    // Maps of 256 bytes applied to received text and to sent keys.
    const unsigned char *inmap;
    const unsigned char *outmap;
    // A run of n captured bytes at once, as received and as mapped; without
    // it, runs go to `capture` byte by byte.
    void (*capture_run)(const unsigned char *received, const unsigned char *mapped,
                        int n) = nullptr;
};

// Set-up.
void vt_install(int (*termout)(const char *s, int len), void (*keyb)(int keypad, int cursor),
                WIN *win);
void vt_install_hooks(const vt_hooks &hooks);
void vt_init(int type, int fg, int bg, int wrap, int add_lf, int add_cr);
void vt_pinit(WIN *win, int fg, int bg);

// How the host's text arrives: as UTF-8 (1) or one byte per character in
// the user's character set (0); and whether the C1 controls (0x80-0x9F) are
// controls (1, for a host that does not speak UTF-8) or are dropped (0).
void vt_set_host_text(int utf8, int c1_controls);

// The options the session switches.
void vt_set_addlf(int on);
void vt_set_addcr(int on);
void vt_set_wrap(int on); // the window's wrap and the configured vt_opts.wrap
void vt_set_capture(int on);
void vt_set_bs(int code); // BACKSPACE_SENDS_BS or BACKSPACE_SENDS_DEL
// The codes the Backspace key can send.
constexpr int BACKSPACE_SENDS_BS = 8;
constexpr int BACKSPACE_SENDS_DEL = 127;
void vt_set_echo(int on);
void vt_set_cursor_mode(int mode); // 1 normal, 2 application; the callback is not told
void vt_set_asis(int on);
void vt_set_timestamp(int mode);

// Back to the main screen from a host program's alternate screen, as a
// reset does (before the terminal window is closed, say).
void vt_main_screen();

// Received bytes, one call per byte.
void vt_out(int ch);
// Text shown like received bytes that is not the host's (a script's own
// messages): it is drawn, but what it would make the terminal answer (a
// device attributes or cursor position report, the answerback) is never
// sent to the line.
void vt_out_shown(const char *s, int len);
// Received bytes, as many as there are: the same as vt_out for each, with
// runs of plain text written to the window as runs.
void vt_out_buf(const unsigned char *s, int n);
// Text written to the window and, while capturing, to the capture file.
void output_c(int c);
void output_s(const char *s);

// Sending: answers and keys go through v_termout, which also performs the
// local echo. len 0 means the text up to its terminator.
int v_termout(const char *s, int len);
void vt_send(int c);
// A byte of a paste: sent as it is (through the output map), whatever key
// it would be when typed.
void vt_send_pasted(int byte);
// The start (1) or the end (0) of a paste: the marker is sent when the host
// asked for bracketed paste, else nothing.
void vt_send_paste_mark(int begin);
// A mouse event at screen cell (x, y): sent in the host's form when the host
// asked for such events and the cell is in the terminal window.
// `button` counts as xterm does (0-2, 64 and up the wheel, +4 Shift, +8
// Meta, +16 Control, +32 motion).
void vt_send_mouse(int button, int x, int y, int release);
