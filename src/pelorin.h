// pelorin: process-wide session state and the functions the modules share.
//
// The session variables live for the whole run and are referred to by name
// from every module; they are defined in common.cpp so that each module can be
// linked and tested on its own.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <ctime>
#include <csignal>

#include <libintl.h>
#include <clocale>

#include "configsym.h"
#include "window.h"

// Every user-visible text goes through the "pelorin" message catalogue.
#define _(s) dcgettext("pelorin", (s), LC_MESSAGES)
#define N_(s) (s)

#ifndef CONFDIR
#define CONFDIR "/usr/local/etc"
#endif
#ifndef LOCALEDIR
#define LOCALEDIR "/usr/local/share/locale"
#endif
#ifndef PELORIN_VERSION
#define PELORIN_VERSION "2.7"
#endif

// Terminal types.
enum { VT100 = 1, MINIX = 2, ANSI = 3 };

// Line time-stamp modes.
enum {
    TIMESTAMP_LINE_OFF = 0,
    TIMESTAMP_LINE_SIMPLE = 1,
    TIMESTAMP_LINE_EXTENDED = 2,
    TIMESTAMP_LINE_PER_SECOND = 3
};

// ---- Session state (start-up and session loop) ----
extern short portfd;             // descriptor of the open line, -1 when none
extern int portfd_is_socket;     // the line is a "unix#" socket
extern int portfd_is_connected;  // the socket line is connected
extern char *dial_tty;           // device (or socket) to open
extern FILE *capfp;              // capture file
extern int docap;                // capturing is on (not paused)
extern time_t online;            // seconds online; -1 = offline
extern long linespd;             // speed from the modem's connect message
extern int line_timestamp;       // time-stamp mode 0..3
extern char lockfile[128];       // lock file path
extern char stdattr;             // standard attribute of menus and dialogs
extern int addlf, addcr;         // add line feed / carriage return
extern int tempst;               // status window is temporary
extern int wrapln;               // line wrap
extern int display_hex;          // received bytes shown in hexadecimal
extern int option_T_used;        // the obsolete -T was given
extern int local_echo;           // local echo
extern int bogus_dcd;            // carrier assumed present
extern int screen_ibmpc, screen_iso;
extern int useattr, usecolor;
extern WIN *st, *us;             // status-line window and terminal window
extern char termtype[32];
extern char scr_name[256], scr_user[33], scr_passwd[33];
extern int alt_override;
extern char *dial_name, *dial_number, *dial_user, *dial_pass;
extern volatile sig_atomic_t size_changed;
extern int escape;               // command key, Ctrl-A by default
extern int mfcolor, mbcolor, tfcolor, tbcolor, sfcolor, sbcolor;
extern int st_attr;
extern int num_hist_lines;
extern char capname[128];        // capture file name offered by the capture command
extern char homedir[256];
extern char username[16];
extern char parfile[256], pparfile[256];
extern char logfname[128];
extern int dosetup;
extern int use_status;
extern int iconv_enabled;
extern int terminal;             // emulation type in use
extern int cursormode;           // 1 normal, 2 application cursor keys
extern int keypadmode;
extern int lines, cols;          // size handed to scripts
extern int screen_initialised;   // the whole-screen display exists

// ---- Start-up and ways out (pelorin.cpp) ----
[[noreturn]] void leave(const char *message);
void hangsig(int sig);
void shjump(int sig);
void change_size(int sig);
void do_hang(int askit);
void port_init();

// ---- Line options and character-set conversion ----
void set_local_echo(int val);
void set_addlf(int val);
void set_addcr(int val);
void set_line_timestamp(int val);
void toggle_local_echo();
void toggle_addlf();
void toggle_addcr();
int open_iconv(const char *remote_charset);  // 0 on success, -1 on failure (message printed)
void close_iconv();
int using_iconv();
void do_iconv(char **inbuf, size_t *inbytesleft, char **outbuf, size_t *outbytesleft);
int one_mbtowc(wchar_t *pwc, const char *s, size_t n);
int one_wctomb(char *s, wchar_t wc);
size_t mbslen(const char *s);

// ---- Home directory helper ----
// A relative name placed in the home directory; one static buffer, valid until
// the next call.
const char *pfix_home(const char *name);

// ---- Activity log ----
void do_log(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- Console modes and size ----
int setcbreak(int mode);
void enab_sig(int onoff, int intchar);
void getrowcols(int *rows, int *cols);

// ---- Session loop, status line, line opening (main.cpp, ipc.cpp) ----
int do_terminal();
void init_emul(int type, int do_init);
int check_io(int fd1, int fd2, int tmout, char *buf, int bufsize, int *bytes_read);
int keyboard(int cmd, int arg);
void do_output(const char *s, int len);
void kb_handler(int keypad, int cursor);
void ret_csr();
const char *esc_key();
// Status line (main.cpp).
extern const char *statusline_format;
extern const char default_statusline_format[];
extern time_t old_online;
void set_status_line_format(const char *s);
void show_status_fmt(const char *fmt);
void show_status();
void status_set_display(const char *text, int duration_s);
void update_status_time();
void timer_update();
void scriptname(const char *s);
// Renders fmt as the status line of width cols into out (cols + 1 bytes).
void status_render(const char *fmt, char *out, int cols);
// Test seam of the relay: when set, received bytes go here chunk by chunk
// instead of to the emulator.
extern void (*session_rx_sink)(const unsigned char *s, int len);

// ---- External programs: command runner (util.cpp), transfers (updown.cpp) ----
int fastexec(char *cmd);
int fastsystem(const char *cmd, const char *in, const char *out, const char *err);
void updown(int what, int nr);

// ---- Modem and dialing (dial.cpp) ----
// The modem actions and the modem-string sender; dialing and the dialing
// directory are not part of this build yet (readdialdir and dialone are the
// places where start-up reaches them).
void modeminit();
void sendbreak();
void modemreset();
void mputs(const char *s, int how);  // sends a modem string (how 0) or a macro (how 1)
void hangup();
int readdialdir();
void dialone(const char *entry);
