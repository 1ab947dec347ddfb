// The activity log: time-stamped lines appended to the log file.
#include "base/base.h"
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iconv.h>
#include <string>

// ---- Activity log ----

char logfname[128] = "";

void do_log(const char *format, ...) {
    if (logfname[0] == '\0') return;
    const char *path = pfix_home(logfname);
    FILE *fp = fopen(path, "a");
    if (fp == nullptr) return;
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    fprintf(fp, "%04d%02d%02d %02d:%02d:%02d ", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday,
            tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    va_list ap;
    va_start(ap, format);
    vfprintf(fp, format, ap);
    va_end(ap);
    fputc('\n', fp);
    fclose(fp);
}
