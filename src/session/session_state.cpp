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
WIN *st = nullptr, *us = nullptr;
terminal_toggles term_toggles;
session_flags session;
capture_state capture;
