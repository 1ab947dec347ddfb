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
FILE *capfp = nullptr;
int tempst = 0;
int wrapln = 0;
int display_hex = 0;
int option_T_used = 0;
WIN *st = nullptr, *us = nullptr;
char termtype[32] = "dumb";
int alt_override = 0;
volatile sig_atomic_t size_changed = 0;
int st_attr = 0;
char capname[128] = "pelorin.cap";
char username[16] = "";
int iconv_enabled = 0;
