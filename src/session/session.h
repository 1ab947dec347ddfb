// The session: process-wide state, start-up and the ways out, the session
// loop and its command keys, the local line options and the character-set
// conversion, the status line, the scroll-back viewer and the command
// summary.
//
// The session variables live for the whole run and are referred to by name
// from the modules above the screen and the line; they are defined in
// session_state.cpp so that each module can be linked and tested on its own.
#pragma once

#include <string>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <ctime>

struct WIN;
struct ELM;

#ifndef LOCALEDIR
#define LOCALEDIR "/usr/local/share/locale"
#endif
#ifndef PELORIN_VERSION
#define PELORIN_VERSION "2.7"
#endif

// ---- Session state (start-up and session loop) ----
extern WIN *st, *us; // status-line window and terminal window

// The terminal window's toggles and the look of its status line.
struct terminal_toggles {
    int tempst = 0;       // the status window is the temporary one of a command
    int wrapln = 0;       // line wrap the terminal window is made with
    int display_hex = 0;  // received bytes shown in hexadecimal
    int alt_override = 0; // -m: the command key is Meta whatever the setting says
    int st_attr = 0;      // attributes of the status line
};
extern terminal_toggles term_toggles;

// The status line's format unless the user gives another.
inline constexpr char default_statusline_format[] =
    "%H for help | %b | %C | Pelorin %V | %T | %t | %D";

// The session's flags for the whole run.
struct session_flags {
    int option_T_used = 0; // the obsolete -T was given
    char termtype[32] = "dumb";
    int iconv_enabled = 0; // the host's text is converted from another character set
    volatile sig_atomic_t size_changed = 0; // the user's terminal changed its size
    // Set once a termination signal is being acted on: from then on nothing
    // waits for the user (the terminal may be gone).
    bool program_ending = false;
    const char *statusline_format = default_statusline_format; // the status line's format
    // Test seam of the relay: when set, received bytes go here chunk by chunk
    // instead of to the emulator.
    void (*session_rx_sink)(const unsigned char *s, int len) = nullptr;
};
extern session_flags session;

// The capture file.
struct capture_state {
    FILE *capfp = nullptr;             // the open capture file
    bool capture_stopped = false;      // it stopped by itself (a full disk) and none started since
    bool capture_lost = false;         // some capture could not be written in this run
    char capname[128] = "pelorin.cap"; // the name offered by the capture command
};
extern capture_state capture;

// What the cursor keys send.
enum { CURSOR_KEYS_NORMAL = 1, CURSOR_KEYS_APPLICATION = 2 };

// ---- Opening the line (line_opening.cpp) ----
// Opens dial_tty: 0 on success, -1 on failure. doinit > 0 is a full open
// (lock file, the dial-out program, saving the line state, discarding pending
// data); show_win_on_error shows "Cannot open %s!" when a partial open fails;
// no_msgs suppresses the messages of the open and of the lock creation.
int open_term(int doinit, int show_win_on_error, int no_msgs);
// Why open_term failed last, and the system's error number where it has one.
enum { OPEN_OK, OPEN_LOCKED, OPEN_LOCK_FAILED, OPEN_CALLOUT_FAILED, OPEN_CANNOT_OPEN };
struct open_term_state {
    int open_term_locked = 0; // it failed because another program holds the lock
    int open_term_failure = OPEN_OK;
    int open_term_errno = 0;
    // Set by the session loop while it reopens a lost line: a locked device
    // or a failing dial-out program then fail the open quietly instead of
    // ending full-screen mode.
    int open_term_in_session = 0;
};
extern open_term_state open_result;
// Opens the first port of the `port` setting that opens, trying each in
// turn. When none does, says so (with what each failure said), ends
// full-screen mode if it is on and exits with status 1.
void open_port_list(int initialise);

// ---- Start-up and ways out ----
[[noreturn]] void leave(const char *message);
void hangsig(int sig);
void shjump(int sig);
void change_size(int sig);
void do_hang(int askit);

// ---- Line options and character-set conversion ----
void set_local_echo(int val);
void set_addlf(int val);
void set_addcr(int val);
void set_line_timestamp(int val);
void toggle_local_echo();
void toggle_addlf();
void toggle_addcr();
int open_iconv(const char *remote_charset); // 0 on success, -1 after saying why not on stderr
void close_iconv();
int using_iconv();
void do_iconv(char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);

// ---- Session loop ----
int do_terminal();
void init_emul(int type, int do_init);
// The keyboard channel: keyboard(cmd, arg) with one of these commands.
enum keyboard_command {
    KBD_STOP = 1,               // a command or a download takes the keyboard (no effect)
    KBD_START = 6,              // the session reads keys again (no effect)
    KBD_CURSOR_NORMAL = 8,      // the cursor keys send their normal sequences
    KBD_CURSOR_APPLICATION = 9, // the cursor keys send their application sequences
    KBD_SET_ESCAPE = 11,        // arg becomes the command key `escape`
    KBD_SET_BACKSPACE = 12,     // arg is the code the Backspace key sends
    KBD_GET_KEY = 13,           // reads one key: its code, -1 at end of input
};
int keyboard(int cmd, int arg);
// The emulator's bytes to the line (with the pauses after each byte or
// Return that the terminal settings ask for): 0, or -1 when a write to the
// line failed.
int do_output(const char *s, int len);
// Gives the line layer what it asks of the program (keys pending, messages).
void install_line_hooks();
void kb_handler(int keypad, int cursor);
void ret_csr();
const char *esc_key();
// Test seam of the relay: when set, received bytes go here chunk by chunk
// instead of to the emulator.
extern void (*session_rx_sink)(const unsigned char *s, int len);

// ---- Status line ----
void set_status_line_format(const char *s);
void show_status_fmt(const char *fmt);
void show_status();
void status_set_display(const char *text, int duration_s);
// With only the temporary status line of a command (a screen of 24 lines),
// the session would take that line away at once: this draws the timed
// message and waits while it lasts, until a key is typed or the line has
// data (neither is taken).
void status_hold_message();
void update_status_time();
// Closes the temporary status line of a command (a screen of 24 lines),
// giving back the terminal text it covered. It is done before anything is
// drawn into the terminal window: the window scrolls and clears the cells
// of the screen, and the status line must never become part of its text or
// of its scroll-back.
void close_temporary_status();
void timer_update();
void scriptname(const char *s);
// Renders fmt as the status line of `width` columns into out (width + 1 bytes).
void status_render(const char *fmt, char *out, int width);

// ---- Scroll-back and help ----
// The scroll-back viewer over the terminal window and the command summary,
// which returns the key chosen there (-1 at end of input).
void scrollback();
int help();
// Pieces of the viewer: line `no` of the history, the screen saved under the
// viewer `w` and the out-of-range lines beyond it (valid until the next
// call); drawing, searching.
const ELM *pl_getline(WIN *w, int no);
void drawhist(WIN *w, int y, int r);
void drawhist_look(WIN *w, int y, int r, const wchar_t *look, int case_matters);
void drawcite(WIN *w, int row, int y, int start, int end);
void searchhist(WIN *w_hist, wchar_t *str);
// The nearest line at or above `from` (toward older lines) that contains
// look; past the oldest line the search wraps once to the newest and says
// so. -1 when no line contains it.
int find_next(WIN *w, WIN *w_hist, int from, const wchar_t *look, int case_matters);
const wchar_t *StrStr(const wchar_t *str1, const wchar_t *str2, int case_matters);
