// Lock files that claim the line.
//
// Lock files follow the UUCP convention: "LCK.." plus the device's name in
// the lock directory, holding the owner's process id as "%10d\n". Other
// programs may have written a 4-byte binary process id instead; both are
// understood when reading.
//
// Several programs may want the same device at the same moment, so a lock
// is never made in steps that another program could see half done: ours is
// written whole under a name of its own in the lock directory and then
// linked to the lock name, which fails when that name exists. A stale lock
// (of a process that has ended) is replaced by swapping the two names in
// one step and checking that what came out is the very file judged stale;
// anything else is swapped back at once. A symbolic link at the lock name is
// never followed: it counts as a lock held by someone else.
#include "base/messages.h"
#include "line/line.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Set while the lock file named in `lockfile` is ours, with the identity of
// the file we made: only that file is ever removed, never one that belongs
// to another program holding the same device.
static int lockfile_owned = 0;
static dev_t owned_dev;
static ino_t owned_ino;

std::string lockfile_name(const char *tty, const char *lockdir) {
    std::string name;
    if (strncmp(tty, "/dev/", 5) == 0) {
        name = tty + 5;
        for (char &c : name)
            if (c == '/') c = '_';
    } else {
        const char *slash = strrchr(tty, '/');
        name = slash ? slash + 1 : tty;
    }
    return std::string(lockdir) + "/LCK.." + name;
}

void lockfile_set(const char *tty, const char *lockdir) {
    struct stat sb;
    if (lockfile_owned && !the_line.lockfile.empty()) lockfile_remove();
    the_line.lockfile.clear();
    if (!lockdir || !lockdir[0] || stat(lockdir, &sb) < 0) return;
    // A symbolic link to the device (a /dev/serial/by-id name, a link made
    // by hand) is the same device: the lock is named after the device itself.
    char *real = realpath(tty, nullptr);
    the_line.lockfile = lockfile_name(real ? real : tty, lockdir);
    free(real);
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

// What is found at the lock name.
enum { FOUND_NOTHING, FOUND_HELD, FOUND_STALE };

// The process id in the lock file at path: -1 when none can be read from it
// (not a plain file, unreadable, empty because its owner is still writing
// it). *found says whether anything is there at all; *seen which file it was.
static long lock_file_pid(const std::string &path, struct stat *seen, bool *found) {
    // Not through a symbolic link, and not waiting on a pipe planted there.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    *found = fd >= 0 || errno != ENOENT;
    if (fd < 0) return -1;
    char buf[128];
    ssize_t n = -1;
    if (fstat(fd, seen) == 0 && S_ISREG(seen->st_mode)) n = read(fd, buf, sizeof buf - 1);
    close(fd);
    long pid = n > 0 ? lock_pid(buf, n) : -1;
    return pid <= 0 || pid > INT_MAX ? -1 : pid;
}

static bool process_alive(long pid) {
    return kill((pid_t)pid, 0) == 0 || errno != ESRCH;
}

// Looks at the lock another program left; for a stale one, *seen says which
// file it was. What names no live process as its owner is held, unless it
// names a process that has ended.
static int examine_lock(const std::string &path, struct stat *seen) {
    bool found;
    long pid = lock_file_pid(path, seen, &found);
    if (!found) return FOUND_NOTHING;
    if (pid < 0 || process_alive(pid)) return FOUND_HELD;
    return FOUND_STALE;
}

long lockfile_holder(const std::string &path, bool *stale) {
    struct stat sb;
    bool found;
    long pid = lock_file_pid(path, &sb, &found);
    *stale = pid > 0 && !process_alive(pid);
    return found ? pid : 0;
}

// Our lock, written whole under a name of its own beside the lock name;
// empty (errno set) when it cannot be made there.
static std::string write_own_lock(const std::string &lockname) {
    size_t slash = lockname.rfind('/');
    std::string dir = slash == std::string::npos ? "." : lockname.substr(0, slash);
    std::string name = dir + "/LTMP." + std::to_string(getpid()) + ".XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) return "";
    char text[32];
    int len = snprintf(text, sizeof text, "%10d\n", (int)getpid());
    errno = 0;
    bool ok = fchmod(fd, 0644) == 0 && write(fd, text, (size_t)len) == len;
    if (!ok && errno == 0) errno = ENOSPC; // a short write: the disk is full
    int err = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        unlink(name.c_str());
        errno = err;
        return "";
    }
    return name;
}

static int swap_names(const char *a, const char *b) {
    return renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}
line_tunables line_tune = {.lock_swap_names = swap_names};

static bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum { TAKEOVER_DONE, TAKEOVER_AGAIN, TAKEOVER_HELD };

// Puts our lock (at own) in the place of the stale lock `stale`.
static int take_over(const std::string &own, const std::string &lockname,
                     const struct stat &stale) {
    struct stat out;
    if (line_tune.lock_swap_names(own.c_str(), lockname.c_str()) == 0) {
        // `own` now names what stood at the lock name.
        if (lstat(own.c_str(), &out) == 0 && same_file(out, stale)) return TAKEOVER_DONE;
        // A lock another program took meanwhile: its place back at once.
        return line_tune.lock_swap_names(own.c_str(), lockname.c_str()) == 0 ? TAKEOVER_AGAIN
                                                                             : TAKEOVER_HELD;
    }
    if (errno == ENOENT) return TAKEOVER_AGAIN; // gone meanwhile
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return TAKEOVER_HELD;

    // A file system that cannot swap names: move the stale lock aside, and
    // should it not be the one judged stale, link it back at once.
    std::string aside = own + ".stale";
    if (rename(lockname.c_str(), aside.c_str()) != 0)
        return errno == ENOENT ? TAKEOVER_AGAIN : TAKEOVER_HELD;
    bool stale_one = lstat(aside.c_str(), &out) == 0 && same_file(out, stale);
    if (!stale_one) link(aside.c_str(), lockname.c_str());
    unlink(aside.c_str());
    return stale_one ? TAKEOVER_AGAIN : TAKEOVER_HELD;
}

static void wait_ms(unsigned ms) {
    struct timespec ts = {(time_t)(ms / 1000), (long)(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

int lockfile_acquire(int quiet) {
    if (!the_line.kind->uses_lock || the_line.lockfile.empty()) return LOCK_NOT_USED;
    const std::string &lockname = the_line.lockfile;
    std::string own = write_own_lock(lockname);
    if (own.empty()) return LOCK_FAILED;

    int result = LOCK_HELD;
    int err = 0;
    bool told = false;
    // A few rounds: a lock that goes or is taken over meanwhile is looked at
    // again.
    for (int round = 0; round < 5; round++) {
        if (link(own.c_str(), lockname.c_str()) == 0) {
            result = LOCK_TAKEN;
            break;
        }
        if (errno != EEXIST) {
            err = errno;
            result = LOCK_FAILED;
            break;
        }
        struct stat seen;
        int found = examine_lock(lockname, &seen);
        if (found == FOUND_NOTHING) continue;
        if (found == FOUND_HELD) break;
        if (!quiet && !told) fputs(_("Lockfile is stale. Overriding it..\n"), stderr);
        told = true;
        wait_ms(line_tune.lock_stale_wait_ms);
        int t = take_over(own, lockname, seen);
        if (t == TAKEOVER_DONE) {
            result = LOCK_TAKEN;
            break;
        }
        if (t == TAKEOVER_HELD) break;
    }

    // Only the lock name is left of ours; the other name now holds nothing
    // (a second link, or the stale lock that was swapped out).
    struct stat mine;
    if (result == LOCK_TAKEN && lstat(lockname.c_str(), &mine) == 0) {
        lockfile_owned = 1;
        owned_dev = mine.st_dev;
        owned_ino = mine.st_ino;
    }
    unlink(own.c_str());
    errno = err;
    return result;
}

int lockfile_create(int no_msgs) {
    int r = lockfile_acquire(1);
    if ((r == LOCK_HELD || r == LOCK_FAILED) && !no_msgs && line_hooks.tell)
        line_hooks.tell(_("Cannot create lockfile!"));
    return 0;
}

void lockfile_remove() {
    if (!the_line.kind->uses_lock || the_line.lockfile.empty() || !lockfile_owned) return;
    struct stat sb;
    if (lstat(the_line.lockfile.c_str(), &sb) == 0 && sb.st_dev == owned_dev &&
        sb.st_ino == owned_ino)
        unlink(the_line.lockfile.c_str());
    lockfile_owned = 0;
}

// A child that used the line itself has removed our lock: the name no longer
// holds a lock of ours, and one found there now belongs to someone else.
void lockfile_forget() {
    lockfile_owned = 0;
}
