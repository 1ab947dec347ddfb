// The parameter table, the macro table and their files.
//
// Every setting of the program is one named text value in `mpars`; the ten
// function-key macros live in `mmacs`. Both tables start with built-in
// defaults, are overlaid by the global and the personal configuration file
// (and the macros file) at start-up, are edited in place by the setup screens
// and written back by saving. Other modules reach a row through the P_xxx
// names of the parameter list (parameter_list.h), which give the row's value
// text.
//
#pragma once

#include <cstdio>
#include <string>

#include "line/line.h"
#include "settings/parameter_list.h"

struct WIN;

#ifndef CONFDIR
#define CONFDIR "/usr/local/etc"
#endif

// The configuration files in use and the colour numbers read from the
// colour settings, kept by the settings (which read, save and change them);
// the session makes its windows with them and fills in the scroll-back size
// its terminal window was made with.
struct config_state {
    char parfile[256];                      // the global configuration file
    char pparfile[256];                     // the personal configuration file
    int dosetup;                            // -s: the setup screens edit the global file
    int tfcolor, tbcolor, sfcolor, sbcolor; // terminal and status line colours
    int num_hist_lines;                     // scroll-back lines of the terminal window
    // Pauses that give the user time to read a start-up message. Tests
    // replace it to record the pause instead of waiting; it is sleep().
    void (*rwconf_sleep)(unsigned seconds);
};
extern config_state conf;

// What the setup screens ask of the session above them, which keeps the
// status line and the terminal window. The session fills it in; no field is
// null.
struct settings_hooks {
    void (*show_status)();
    // The status line was switched: the session's windows are made again.
    void (*rebuild_windows)();
    // The status line becomes the temporary one of a command (1), or stays (0).
    void (*set_status_temporary)(int on);
    void (*set_hex_display)(int on);
    // A command key was chosen in the setup (it ends the -m override).
    void (*command_key_changed)();
    // The colours of the terminal window or of the status line changed.
    void (*colours_changed)(bool terminal, bool status);
};
extern const settings_hooks settings_session;

// Where a row's value came from. FL_CHANGED (both bits) marks a row edited in
// a setup screen; a row with either bit set is written when saving.
#define FL_GLOBAL 1
#define FL_PERSONAL 2
#define FL_CHANGED 3
// The row's value in use is not what a save writes: a save writes the text
// kept aside for it (the value a file gave, when it was too long for the row
// or when the command line set another one for this run). Editing the row in
// a setup screen ends this.
#define FL_HELD 4

// One function-key macro: at most 256 characters of text.
struct macs {
    char value[257];
    int flags;
    const char *desc;
};

// Number of real macro rows; the table ends with one more row whose key is
// null.
#define MACS_COUNT 10

extern struct macs mmacs[];

// Macro text of function key F(n+1): P_MAC(0) is F1, P_MAC(9) is F10.
#define P_MAC(n) (mmacs[(n)].value)

enum config_type { CONFIG_GLOBAL = 0, CONFIG_PERSONAL = 1 };

// Colour names by colour number 0-7.
inline constexpr const char *J_col[8] = {"BLACK", "RED",     "GREEN", "YELLOW",
                                         "BLUE",  "MAGENTA", "CYAN",  "WHITE"};

// Character conversion tables: byte shown for a byte received, byte sent for
// a byte typed. Identity until a table file is loaded.
struct conversion_tables {
    unsigned char vt_inmap[256];
    unsigned char vt_outmap[256];
};
extern conversion_tables conv;

// ---- Configuration and macros files (rwconf.cpp) ----
// The readers name the file `name` in their messages (the kind of file when
// it is null). A value too long for its row is not used; the file's text is
// kept aside and written back by a save, so a save never cuts it.
int readpars(FILE *fp, enum config_type conftype,
             const char *name = nullptr); // 1 when out of memory, else 0
int writepars(FILE *fp, int all);         // all: setup-mode header
// Messages go to `said` when it is given, else to standard error.
int readmacs(FILE *fp, int init, const char *name = nullptr, std::string *said = nullptr);
int writemacs(FILE *fp);
int Jcolor(const char *name); // colour number 0-7, -1 for an unknown name

// Marks the row whose value text is `value` (a P_xxx or P_MAC text) as edited
// in a setup screen. 0, or -1 when the text belongs to no row.
int mark_changed(const char *value);

// Sets parameter row `par` to `value` for this run only (a command-line
// option): a save keeps writing what the files gave the row, until the row
// is edited in a setup screen.
void set_for_this_run(int par, const char *value);

// Files that could not be read are never saved over in the run: the user
// would lose what they hold. keep_unsaved() marks one (by the path it was
// read from), save_refused() asks; forget_unsaved_files() starts afresh.
void keep_unsaved(const char *path);
bool save_refused(const char *path);
void forget_unsaved_files();

// Replaces the file `path` as a whole: `fill` writes the new content into a
// temporary file beside it, which is synced and renamed over the old one, so
// a failed save never leaves a truncated file behind. The old file's
// permissions are kept; a new file gets 0644 (less the umask). A file the
// user could not write in place (or a new one in a directory the user could
// not write) is not replaced: -1 with errno EACCES. 0, or -1 with errno set
// and the old file untouched.
int replace_file(const char *path, int (*fill)(FILE *fp, void *arg), void *arg);
int save_config_file(const char *path, int all); // writepars() into `path`
int save_macros_file(const char *path);          // writemacs() into `path`

// ---- Checked and typed values (setting_values.cpp) ----
// Checks `text` as a value of setting `par` (a PAR_xxx row): empty when it
// is one, otherwise what the setting takes ("a number from 5 to 8").
std::string par_value_problem(int par, const char *text);
// The message for a value that is not used: where it came from, the key,
// the value, what the setting takes and the value used instead.
std::string bad_value_text(const char *where, const char *key, const char *value,
                           const std::string &problem, const char *used);

// One protocol slot as the program uses it. Its stored form is five flag
// letters, then the name: "YUNYYzmodem".
struct protocol_slot {
    bool used = false;        // it has a name
    bool gets_names = false;  // the program is given the file names (letter 1 Y)
    char direction = 'U';     // U upload or D download (letter 2)
    bool full_screen = false; // it draws the whole screen itself (letter 3 Y)
    bool redirected = false;  // the line is its standard input and output (letter 4 Y)
    bool multiple = false;    // it takes several files at once (letter 5 Y)
    const char *name = "";    // the name after the letters
    const char *program = ""; // its command line (pprogN)
};

// The settings as the program uses them, read from the checked texts.
struct typed_settings {
    long speed() const; // baudrate in bit/s; -1 when none is set (the line keeps its own)
    int bits() const;
    char parity() const; // N, E, O, M or S
    int stopbits() const;
    bool rtscts() const;
    bool xonxoff() const;
    bool mark_or_space() const; // parity the session puts on the eighth bit itself
    line_format line() const;   // speed, format and flow control together
    long number(par_id par) const;
    bool yes(par_id par) const;
    protocol_slot protocol(int n) const; // slot n, 0 (A) to 11 (L); an unused one past them
};
extern const typed_settings settings;

// ---- The line settings on the open line (line_settings.cpp) ----
// Applies the speed, format and flow control of the settings to the open
// line (a line without attributes, a socket, has none to apply).
void port_init();
// Tells the user (once for the same outcome) where the line runs otherwise
// than asked, after line_set_format gave rc (and err) and read back got.
void tell_line_outcome(const line_format &want, const line_format &got, int rc, int err);
// What the device made of the settings at the last port_init() while the
// screen was not yet there (empty when it ran as asked), once.
std::string take_line_note();

// ---- Start-up loader, conversion tables, line speeds (config.cpp) ----
void read_parms();
int loadconv(const char *name); // 0, or 1 after an error message
int saveconv(const char *name); // 0, or 1 after an error message
int speed_valid(long speed);    // 1 for one of the line speeds offered, else 0

// ---- Setup screens (setup_screens.cpp) ----
// config() returns 1 when setup mode was left through "Exit from Pelorin".
int config(int setup);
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
