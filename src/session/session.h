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

#include "settings/settings.h"
#include "screen/screen.h"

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

// Terminal types (VT100, MINIX, ANSI) and line time-stamp modes.
#include "emulator/emulator.h"

// ---- Session state (start-up and session loop) ----
extern short portfd;            // descriptor of the open line, -1 when none
extern int portfd_is_socket;    // the line is a "unix#" socket
extern int portfd_is_connected; // the socket line is connected
extern char *dial_tty;          // device (or socket) to open
extern FILE *capfp;             // capture file
extern int docap;               // capturing is on (not paused)
extern time_t online;           // seconds online; -1 = offline
extern long linespd;            // speed from the modem's connect message
extern int line_timestamp;      // time-stamp mode 0..3
extern char lockfile[128];      // lock file path
extern char stdattr;            // standard attribute of menus and dialogs
extern int addlf, addcr;        // add line feed / carriage return
extern int tempst;              // status window is temporary
extern int wrapln;              // line wrap
extern int display_hex;         // received bytes shown in hexadecimal
extern int option_T_used;       // the obsolete -T was given
extern int local_echo;          // local echo
extern int bogus_dcd;           // carrier assumed present
extern int screen_ibmpc, screen_iso;
extern int useattr, usecolor;
extern WIN *st, *us; // status-line window and terminal window
extern char termtype[32];
extern char scr_name[256], scr_user[33], scr_passwd[33];
extern int alt_override;
extern char *dial_name, *dial_number, *dial_user, *dial_pass;
extern volatile sig_atomic_t size_changed;
extern int escape; // command key, Ctrl-A by default
extern int mfcolor, mbcolor, tfcolor, tbcolor, sfcolor, sbcolor;
extern int st_attr;
extern int num_hist_lines;
extern char capname[128]; // capture file name offered by the capture command
extern char homedir[256];
extern char username[16];
extern char parfile[256], pparfile[256];
extern char logfname[128];
extern int dosetup;
extern int use_status;
extern int iconv_enabled;
extern int terminal;   // emulation type in use
extern int cursormode; // 1 normal, 2 application cursor keys
extern int keypadmode;
extern int lines, cols;        // size handed to scripts
extern int screen_initialised; // the whole-screen display exists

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
int open_iconv(const char *remote_charset); // 0 on success, -1 on failure (message printed)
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
void discard_typeahead(int fd);

// ---- Session loop, status line, line opening (main.cpp, ipc.cpp) ----
int do_terminal();
void init_emul(int type, int do_init);
int check_io(int fd1, int fd2, int tmout, char *buf, int bufsize, int *bytes_read);
int keyboard(int cmd, int arg);
int do_output(const char *s, int len); // 0, or -1 when a write to the line failed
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

// ---- Transfers and scripts: command runner (util.cpp), transfers (updown.cpp) ----
int fastexec(char *cmd);
// The splitting of fastexec: words of cmd (changed in place) into words;
// the count, or -1 with more than maxwords words.
int fastexec_split(char *cmd, char **words, int maxwords);
// fastexec with extra arguments appended as they are (file names).
int fastexec_args(char *cmd, const char *const *extra, int nextra);
int fastsystem(const char *cmd, const char *in, const char *out, const char *err);
int pl_setenv(const char *name, const char *value); // 0, or -1 when memory runs out
char *translate(const char *s);                     // new string (free()), or null
int mcd(const char *dir);                           // 0, or -1 with "Cannot chdir to"
void udcatch(int sig);                              // SIGINT while a child runs
extern volatile sig_atomic_t udpid;                 // the running child program, 0 when none
extern volatile sig_atomic_t script_running;        // a script's output is being relayed
void updown(int what, int nr);
void trim(char *out, const char *in, int n);
void talvo(int ask, const char *s, const char *l, const char *p);
void kermit();
int paste_file();

// ---- Setup screens (config.cpp) ----
// config() returns 1 when setup mode was left through "Exit from Pelorin".
int config(int setup);
const char *yesno(int k); // "Yes", or "No " as the menus store it
void dopath();
void doproto();
int dodflsave(); // 0, or -1 when the configuration or the macros could not be saved
void vdodflsave();
void donamsave();
int domacsave(); // 0 when nothing had to be saved or it was saved, else -1
// Shared input helpers of the setup screens.
int rwxgetch(); // upper-cased key; Return, line feed, Escape (and end of input) give 10
void pgets(WIN *w, int x, int y, char *s, int len, int maxl, int extend_tilde);
void psets(char *s, const char *text);
// Yes/no text of a flag ("Yes" or "No "). Not declared here while the
// dispatcher keeps a button list of the same name; declare it where used:
//   const char *yesno(int k);
const char *sspd(const char *value); // label of a showspeed value
// Line settings as four texts: speed (a buffer of at least 8 bytes), data
// bits, parity and stop bits (at least 2 bytes each).
int update_bbp_from_char(char c, char *ba, char *bi, char *pa, char *stopb, int curr_ok);
void get_bbp(char *ba, char *bi, char *pa, char *stopb, int curr_ok);
void doserial();
void domodem();
void doscrkeyb();
int dotermmenu(); // new emulation (1 or 3) when it was changed, else -1
void domacros();
void mgets(WIN *w, int y, char *s);
void out_mac(WIN *w, const char *s, char key);
int prch(int c);
void doconv();

// ---- File selector (file.cpp; listing and wildcards in getsdir.h) ----
// See getsdir.h: filedir's text for files is ready for a fastexec command
// line; filedir_file gives the chosen names unquoted (to open a file).
char *filedir(int howmany, int downloading);
const char *filedir_file(int n);
void init_dir(char which);

// ---- Dialing (dial.cpp) ----
// One dialing directory entry. The text fields have the sizes of their
// stored form and are always terminated inside the field; `count` is in host
// order in memory.
struct dialent {
    char name[32];
    char number[32];
    char script[32];
    char username[32];
    char password[32];
    unsigned char term;     // 1 VT102, 3 ANSI
    char baud[8];           // decimal speed, or "Curr": keep the line settings
    char parity[2];         // N, E, O, M or S
    unsigned char dialtype; // 0, 1, 2: dial string #1, #2, #3
    unsigned char flags;    // DE_ bits
    char bits[2];           // 5 to 8
    char lastdate[9];
    char lasttime[9];
    unsigned int count; // times connected
    char convfile[16];
    char stopb[2]; // 1 or 2
    dialent *next;
};
// Entry flags; only the low four bits are stored.
#define DE_ECHO 0x01
#define DE_DEL 0x02
#define DE_WRAP 0x04
#define DE_TAGGED 0x80

extern dialent *dialents; // the directory, in file order
extern dialent *d_man;    // the entry of numbers typed by hand, never saved
extern WIN *dialwin;      // the dialing window while a dial runs
extern int dialtime;      // seconds left in the current attempt

void modeminit();
void sendbreak();
void modemreset();
void mputs(const char *s, int how); // sends a modem string (how 0) or a macro (how 1)
const char *change_baud(const char *s);
void hangup();
int music();
int dialfailed(const char *reason, int delay);
long dial(dialent *d, dialent **d2); // speed announced (0 none), or -1
dialent *mkstdent();
int readdialdir();
void writedialdir();
void dialdir();
void dial_entry(dialent *d);
void dialone(const char *entry);
// Pieces of the directory file and window.
int v1_read(FILE *fp, dialent *d); // one 148-byte record; 0, or 1 when the read fails
void convert_to_host_order(dialent *dst, const unsigned char *src); // 215 stored bytes
void convert_to_save_order(unsigned char *dst, const dialent *src); // 215 stored bytes
int move_entry(WIN *w, dialent *d, int cur, int top);
void prdir(WIN *w, int top, int cur);
void dhili(int x, int k);
void horiz_draw(int k);
void dedit_toggle_entry(WIN *w, int x, int y, int toggle, const char *yes_text,
                        const char *no_text);
extern int newtype; // terminal type of the entry being dialled
// Drops the list and forgets that the file was read, so that the next
// readdialdir reads it again (for a home directory that changed).
void dialdir_forget();
// The one-second pauses of modem strings and of start-up dialing; sleep()
// unless replaced.
extern unsigned (*dial_sleep)(unsigned seconds);

// ---- Scroll-back and help ----
// The scroll-back viewer over the terminal window (pelorin.cpp) and the
// command summary (help.cpp), which returns the key chosen there (-1 at end
// of input).
void scrollback();
int help();
// Pieces of the viewer: line `no` of the history, the screen saved under the
// viewer `w` and the out-of-range lines beyond it; drawing, searching.
ELM *pl_getline(WIN *w, int no);
void drawhist(WIN *w, int y, int r);
void drawhist_look(WIN *w, int y, int r, const wchar_t *look, int case_matters);
void drawcite(WIN *w, int row, int y, int start, int end);
void searchhist(WIN *w_hist, wchar_t *str);
int find_next(WIN *w, WIN *w_hist, int hit_line, const wchar_t *look, int case_matters);
const wchar_t *StrStr(const wchar_t *str1, const wchar_t *str2, int case_matters);
