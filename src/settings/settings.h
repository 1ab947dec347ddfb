// The parameter table, the macro table and their files.
//
// Every setting of the program is one named text value in `mpars`; the ten
// function-key macros live in `mmacs`. Both tables start with built-in
// defaults, are overlaid by the global and the personal configuration file
// (and the macros file) at start-up, are edited in place by the setup screens
// and written back by saving. Other modules reach a row through the P_xxx
// accessors below, which give the row's value text.
//
#pragma once

#include <cstdio>

struct WIN;

// Where a row's value came from. FL_CHANGED (both bits) marks a row edited in
// a setup screen; a row with either bit set is written when saving.
#define FL_GLOBAL 1
#define FL_PERSONAL 2
#define FL_CHANGED 3

// One parameter: at most 127 characters of value, its flags and its key.
// `value` comes first so that a row's value text and the row share an address.
struct pars {
    char value[128];
    int flags;
    const char *desc;
};

// One function-key macro: at most 256 characters of text.
struct macs {
    char value[257];
    int flags;
    const char *desc;
};

// Number of real rows; each table ends with one more row whose key is null.
#define PARS_COUNT 93
#define MACS_COUNT 10

extern struct pars mpars[];
extern struct macs mmacs[];

// Value text of each parameter row, by key ("-" in a key is written "_").
#define P_PNAME1 (mpars[0].value)
#define P_PNAME2 (mpars[1].value)
#define P_PNAME3 (mpars[2].value)
#define P_PNAME4 (mpars[3].value)
#define P_PNAME5 (mpars[4].value)
#define P_PNAME6 (mpars[5].value)
#define P_PNAME7 (mpars[6].value)
#define P_PNAME8 (mpars[7].value)
#define P_PNAME9 (mpars[8].value)
#define P_PNAME10 (mpars[9].value)
#define P_PNAME11 (mpars[10].value)
#define P_PNAME12 (mpars[11].value)
#define P_PPROG1 (mpars[12].value)
#define P_PPROG2 (mpars[13].value)
#define P_PPROG3 (mpars[14].value)
#define P_PPROG4 (mpars[15].value)
#define P_PPROG5 (mpars[16].value)
#define P_PPROG6 (mpars[17].value)
#define P_PPROG7 (mpars[18].value)
#define P_PPROG8 (mpars[19].value)
#define P_PPROG9 (mpars[20].value)
#define P_PPROG10 (mpars[21].value)
#define P_PPROG11 (mpars[22].value)
#define P_PPROG12 (mpars[23].value)
#define P_PORT (mpars[24].value)
#define P_CALLIN (mpars[25].value)
#define P_CALLOUT (mpars[26].value)
#define P_LOCK (mpars[27].value)
#define P_BAUDRATE (mpars[28].value)
#define P_BITS (mpars[29].value)
#define P_PARITY (mpars[30].value)
#define P_STOPBITS (mpars[31].value)
#define P_KERMIT (mpars[32].value)
#define P_KERMALLOW (mpars[33].value)
#define P_KERMREAL (mpars[34].value)
#define P_COLUSAGE (mpars[35].value)
#define P_SCRIPTPROG (mpars[36].value)
#define P_MINIT (mpars[37].value)
#define P_MRESET (mpars[38].value)
#define P_MDIALPRE (mpars[39].value)
#define P_MDIALSUF (mpars[40].value)
#define P_MDIALPRE2 (mpars[41].value)
#define P_MDIALSUF2 (mpars[42].value)
#define P_MDIALPRE3 (mpars[43].value)
#define P_MDIALSUF3 (mpars[44].value)
#define P_MCONNECT (mpars[45].value)
#define P_MNOCON1 (mpars[46].value)
#define P_MNOCON2 (mpars[47].value)
#define P_MNOCON3 (mpars[48].value)
#define P_MNOCON4 (mpars[49].value)
#define P_MHANGUP (mpars[50].value)
#define P_MDIALCAN (mpars[51].value)
#define P_MDIALTIME (mpars[52].value)
#define P_MRDELAY (mpars[53].value)
#define P_MRETRIES (mpars[54].value)
#define P_MDROPDTR (mpars[55].value)
#define P_MAUTOBAUD (mpars[56].value)
#define P_SHOWSPEED (mpars[57].value)
#define P_UPDIR (mpars[58].value)
#define P_DOWNDIR (mpars[59].value)
#define P_SCRIPTDIR (mpars[60].value)
#define P_ESCAPE_KEY (mpars[61].value)
#define P_BACKSPACE (mpars[62].value)
#define P_STATUSLINE (mpars[63].value)
#define P_HASDCD (mpars[64].value)
#define P_RTSCTS (mpars[65].value)
#define P_XONXOFF (mpars[66].value)
#define P_ZAUTO (mpars[67].value)
#define P_MFCOLOR (mpars[68].value)
#define P_MBCOLOR (mpars[69].value)
#define P_TFCOLOR (mpars[70].value)
#define P_TBCOLOR (mpars[71].value)
#define P_SFCOLOR (mpars[72].value)
#define P_SBCOLOR (mpars[73].value)
#define P_MACROS (mpars[74].value)
#define P_CHANGED (mpars[75].value)
#define P_MACENAB (mpars[76].value)
#define P_SOUND (mpars[77].value)
#define P_HISTLINES (mpars[78].value)
#define P_CONVF (mpars[79].value)
#define P_CONVCAP (mpars[80].value)
#define P_FSELW (mpars[81].value)
#define P_ASKDNDIR (mpars[82].value)
#define P_LOGFNAME (mpars[83].value)
#define P_LOGCONN (mpars[84].value)
#define P_LOGXFER (mpars[85].value)
#define P_MULTILINE (mpars[86].value)
#define P_LOCALECHO (mpars[87].value)
#define P_ADDLINEFEED (mpars[88].value)
#define P_LINEWRAP (mpars[89].value)
#define P_DISPLAYHEX (mpars[90].value)
#define P_ADDCARRETURN (mpars[91].value)
#define P_ANSWERBACK (mpars[92].value)

// Protocol slot n (0 = slot A ... 11 = slot L): flag letters and name, and
// the slot's command line.
#define P_PNAME(n) (mpars[(n)].value)
#define P_PPROG(n) (mpars[12 + (n)].value)

// Macro text of function key F(n+1): P_MAC(0) is F1, P_MAC(9) is F10.
#define P_MAC(n) (mmacs[(n)].value)

enum config_type { CONFIG_GLOBAL = 0, CONFIG_PERSONAL = 1 };

// Colour names by colour number 0-7.
extern const char *const J_col[8];

// Character conversion tables: byte shown for a byte received, byte sent for
// a byte typed. Identity until a table file is loaded.
extern unsigned char vt_inmap[256];
extern unsigned char vt_outmap[256];

// Pauses that give the user time to read a start-up message. Tests replace
// it to record the pause instead of waiting; it defaults to sleep().
extern void (*rwconf_sleep)(unsigned seconds);

// ---- Configuration and macros files (rwconf.cpp) ----
int readpars(FILE *fp, enum config_type conftype); // 1 when out of memory, else 0
int writepars(FILE *fp, int all);                  // all: setup-mode header
int readmacs(FILE *fp, int init);
int writemacs(FILE *fp);
int Jcolor(const char *name); // colour number 0-7, -1 for an unknown name

// Marks the row whose value text is `value` (a P_xxx or P_MAC text) as edited
// in a setup screen. 0, or -1 when the text belongs to no row.
int mark_changed(const char *value);

// Replaces the file `path` as a whole: `fill` writes the new content into a
// temporary file beside it, which is synced and renamed over the old one, so
// a failed save never leaves a truncated file behind. The old file's
// permissions are kept; a new file gets 0644 (less the umask). 0, or -1 with
// errno set and the old file untouched.
int replace_file(const char *path, int (*fill)(FILE *fp, void *arg), void *arg);
int save_config_file(const char *path, int all); // writepars() into `path`
int save_macros_file(const char *path);          // writemacs() into `path`

// ---- Start-up loader, conversion tables, line speeds (config.cpp) ----
void read_parms();
int loadconv(const char *name); // 0, or 1 after an error message
int saveconv(const char *name); // 0, or 1 after an error message
int speed_valid(long speed);    // 1 for one of the line speeds offered, else 0

// ---- Setup screens (setup_screens.cpp) ----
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
