// The activity log: time-stamped lines appended to the log file.
#include "base/messages.h"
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
void (*log_failure_report)(const char *msg) = nullptr;

// A log that cannot be written (a full disk, say) is reported once, not
// at every line; the report comes again only after a line was written.
static bool failure_told = false;

static void log_failed(const char *path, int err) {
    if (failure_told) return;
    failure_told = true;
    if (log_failure_report == nullptr) return;
    char msg[256];
    snprintf(msg, sizeof msg, _("Cannot write the activity log %s: %s"), path, strerror(err));
    log_failure_report(msg);
}

void do_log(const char *format, ...) {
    if (logfname[0] == '\0') return;
    const char *path = pfix_home(logfname);
    // A log that cannot be opened (no such directory, no right to write
    // there) is no log: nothing is said.
    FILE *fp = fopen(path, "a");
    if (fp == nullptr) return;
    int err = 0; // the first failure
    auto check = [&err](bool ok) {
        if (!ok && err == 0) err = errno != 0 ? errno : EIO;
    };
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    check(fprintf(fp, "%04d%02d%02d %02d:%02d:%02d ", tmv.tm_year + 1900, tmv.tm_mon + 1,
                  tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec) >= 0);
    va_list ap;
    va_start(ap, format);
    check(vfprintf(fp, format, ap) >= 0);
    va_end(ap);
    check(fputc('\n', fp) != EOF);
    check(fflush(fp) == 0);
    check(fclose(fp) == 0);
    if (err == 0) {
        failure_told = false;
        return;
    }
    log_failed(path, err);
}
