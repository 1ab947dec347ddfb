// Placing relative file names in the home directory.
#include "base/base.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iconv.h>
#include <string>

// ---- Home directory ----

char homedir[256] = "";

const char *pfix_home(const char *name) {
    static char buf[4096];
    if (name == nullptr || name[0] == '/') return name;
    snprintf(buf, sizeof(buf), "%s/%s", homedir, name);
    return buf;
}
