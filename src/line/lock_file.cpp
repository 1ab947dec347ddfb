// Lock files that claim the line.
//
// Lock files follow the UUCP convention: "LCK.." plus the device's name in
// the lock directory, holding the owner's process id as "%10d\n". Other
// programs may have written a 4-byte binary process id instead; both are
// understood when reading.
#include "base/messages.h"
#include "line/line.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include <poll.h>
#include <sys/wait.h>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Set while the lock file named in `lockfile` is ours: only a lock this
// process created is ever removed, never one that belongs to another program
// holding the same device.
static int lockfile_owned = 0;

void lockfile_name(char *out, size_t outlen, const char *tty, const char *lockdir) {
    char name[128];
    if (strncmp(tty, "/dev/", 5) == 0) {
        snprintf(name, sizeof name, "%s", tty + 5);
        for (char *p = name; *p; p++)
            if (*p == '/') *p = '_';
    } else {
        const char *slash = strrchr(tty, '/');
        snprintf(name, sizeof name, "%s", slash ? slash + 1 : tty);
    }
    snprintf(out, outlen, "%s/LCK..%s", lockdir, name);
}

void lockfile_set(const char *tty, const char *lockdir) {
    struct stat sb;
    if (lockfile_owned && the_line.lockfile[0]) lockfile_remove();
    the_line.lockfile[0] = '\0';
    if (!lockdir || !lockdir[0] || stat(lockdir, &sb) < 0) return;
    lockfile_name(the_line.lockfile, sizeof the_line.lockfile, tty, lockdir);
}

// True when the bytes are a process id written as text: optional blanks,
// decimal digits, then only blanks and line ends.
static bool lock_is_text(const char *buf, ssize_t n) {
    const char *p = buf;
    const char *end = buf + n;
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    const char *digits = p;
    while (p < end && *p >= '0' && *p <= '9')
        p++;
    if (p == digits) return false;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        p++;
    return p == end;
}

// Process id from the contents of a lock file; -1 when none is found. A
// 4-byte file holds a binary process id only when it does not read as text:
// "123\n" is process 123, written by a program whose pid has three digits.
static long lock_pid(const char *buf, ssize_t n) {
    if (n == 4 && !lock_is_text(buf, n)) {
        int32_t pid;
        memcpy(&pid, buf, sizeof pid);
        return pid;
    }
    const char *p = buf;
    const char *end = buf + n;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        p++;
    int neg = 0;
    if (p < end && (*p == '-' || *p == '+')) neg = *p++ == '-';
    if (p >= end || *p < '0' || *p > '9') return -1;
    long v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; p++)
        v = v > (LONG_MAX - 9) / 10 ? LONG_MAX : v * 10 + (*p - '0');
    return neg ? -v : v;
}

int lockfile_check(int quiet) {
    if (!the_line.kind->uses_lock || !the_line.lockfile[0]) return 0;
    int fd = open(the_line.lockfile, O_RDONLY);
    if (fd < 0) return 0;
    char buf[128];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n < 0) return 0;
    if (n == 0) return 1;
    long pid = lock_pid(buf, n);
    if (pid <= 0 || pid > INT_MAX) return 1;
    if (kill((pid_t)pid, 0) == 0 || errno != ESRCH) return 1;
    if (!quiet) fputs(_("Lockfile is stale. Overriding it..\n"), stderr);
    sleep(1);
    unlink(the_line.lockfile);
    return 0;
}

int lockfile_write() {
    if (!the_line.kind->uses_lock || !the_line.lockfile[0]) return LOCK_NOT_USED;
    mode_t old = umask(022);
    int fd = open(the_line.lockfile, O_WRONLY | O_CREAT | O_EXCL, 0666);
    int result = LOCK_NOT_CREATED;
    if (fd >= 0) {
        lockfile_owned = 1;
        char buf[32];
        int len = snprintf(buf, sizeof buf, "%10d\n", (int)getpid());
        result = write(fd, buf, (size_t)len) < len ? LOCK_WRITTEN_SHORT : LOCK_WRITTEN;
        close(fd);
    }
    umask(old);
    return result;
}

void lockfile_remove() {
    if (!the_line.kind->uses_lock || !the_line.lockfile[0] || !lockfile_owned) return;
    unlink(the_line.lockfile);
    lockfile_owned = 0;
}

// A child that used the line itself has removed our lock: the name no longer
// holds a lock of ours, and one found there now belongs to someone else.
void lockfile_forget() {
    lockfile_owned = 0;
}
