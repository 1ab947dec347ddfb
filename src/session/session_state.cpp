// Session state shared by every module.
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "session/session.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iconv.h>
#include <string>

// ---- Session state ----
short portfd = -1;
int portfd_is_socket = 0;
int portfd_is_connected = 0;
char *dial_tty = nullptr;
FILE *capfp = nullptr;
int docap = 0;
time_t online = -1;
long linespd = 0;
int line_timestamp = 0;
char lockfile[128] = "";
char stdattr = 0;
int addlf = 0, addcr = 0;
int tempst = 0;
int wrapln = 0;
int display_hex = 0;
int option_T_used = 0;
int local_echo = 0;
int bogus_dcd = 0;
int screen_ibmpc = 1, screen_iso = 1;
int useattr = 1, usecolor = 0;
WIN *st = nullptr, *us = nullptr;
char termtype[32] = "dumb";
char scr_name[256] = "", scr_user[33] = "", scr_passwd[33] = "";
int alt_override = 0;
char *dial_name = nullptr, *dial_number = nullptr, *dial_user = nullptr, *dial_pass = nullptr;
volatile sig_atomic_t size_changed = 0;
int escape = 1;
int mfcolor = 3, mbcolor = 4, tfcolor = 7, tbcolor = 0, sfcolor = 7, sbcolor = 1;
int st_attr = 0;
int num_hist_lines = 256;
char capname[128] = "pelorin.cap";
char homedir[256] = "";
char username[16] = "";
char parfile[256] = "", pparfile[256] = "";
char logfname[128] = "";
int dosetup = 0;
int use_status = 0;
int iconv_enabled = 0;
int terminal = VT100;
int cursormode = 1;
int keypadmode = 1;
int lines = 0, cols = 0;
int screen_initialised = 0;
