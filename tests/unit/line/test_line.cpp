// The line: port list, lock files, line parameters and modem lines on pseudo
// terminals, socket lines, and the command runner used for callout/callin.
#include "base/base.h"
#include "line/line.h"
#include "session/session.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <functional>
#include <fcntl.h>
#include <string>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// A pid that belonged to a process which has ended.
pid_t dead_pid() {
    // The child ends at once and waitpid collects it. Without that wait it would stay as a zombie,
    // whose pid still answers as an existing process, and locks written with it would look held
    // instead of stale.
    pid_t p = fork();
    // _exit skips the exit handlers and leaves unflushed the output buffers which the child copied
    // from the test program.
    if (p == 0) _exit(0);
    int st;
    waitpid(p, &st, 0);
    return p;
}

// A listening Unix-domain socket in a temporary directory.
struct Listener {
    int fd = -1;
    std::string path;
    // The kernel completes a connect as soon as the socket listens, up to the backlog, so a test
    // can connect first and accept afterwards in the same thread. The path must fit in sun_path,
    // since snprintf cuts a longer one.
    explicit Listener(const std::string &p, int backlog = 4) : path(p) {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
        bind(fd, (sockaddr *)&a, sizeof a);
        listen(fd, backlog);
    }
    // Closing a Unix-domain socket leaves its name in the file system, and a later bind to that
    // path would fail, so the name is unlinked as well.
    ~Listener() {
        close(fd);
        unlink(path.c_str());
    }
};

// Makes the line in use one of the kind that `name` is of.
void use_kind(const char *name) {
    line_set_kind(name);
}

// Opens a socket line on path (no lock, no settings), connected or not.
void open_socket_line(const std::string &path) {
    // The kind is set before line_open, and the same full name, prefix included, goes to both. A
    // failed ASSERT leaves only this helper and not the calling test, so callers still check the
    // state of the_line themselves.
    std::string name = "unix#" + path;
    line_set_kind(name.c_str());
    ASSERT_EQ(line_open(name.c_str(), 0, nullptr), 0);
}

struct LineTest : ::testing::Test {
    TempDir tmp;
    // The line is one global object shared by every test here, so each test starts from a device
    // line with no descriptor and no lock name. SIGPIPE is ignored so that a write to a peer that
    // has gone returns an error instead of ending the test program.
    void SetUp() override {
        use_kind("/dev/ttyS0");
        the_line.portfd.reset();
        the_line.lockfile.clear();
        signal(SIGPIPE, SIG_IGN);
    }
    // The order matters. lockfile_remove and line_close take no arguments and work on what the
    // test left in the_line, so the lock goes while its name is still there, and the kind returns
    // to a device only after the close.
    void TearDown() override {
        lockfile_remove();
        the_line.lockfile.clear();
        line_close();
        use_kind("/dev/ttyS0");
    }
};

// ---------------------------------------------------------------- kinds of line

TEST(LineKind, TheNameSaysTheKind) {
    // The kinds are single objects, so comparing addresses is enough. The prefix alone decides, in
    // lower case and with its "#": "unix#" with nothing after it is still a socket line, while an
    // empty or null name counts as a device.
    struct Case {
        const char *name;
        const line_ops *want;
    } cases[] = {
        {"unix#/tmp/line.sock", &unix_socket_line},
        {"unix#", &unix_socket_line},
        {"tcp#127.0.0.1:4555", &tcp_line},
        {"tcp#[::1]:4555", &tcp_line},
        {"/dev/ttyUSB0", &device_line},
        {"unix/tmp/x", &device_line}, // no "#": a file name like any other
        {"UNIX#/tmp/x", &device_line},
        {"", &device_line},
        {nullptr, &device_line},
    };
    for (const auto &c : cases)
        EXPECT_EQ(line_kind_of(c.name), c.want) << (c.name ? c.name : "(null)");
    // Only devices are claimed with lock files; only sockets reconnect.
    EXPECT_TRUE(device_line.uses_lock);
    EXPECT_FALSE(unix_socket_line.uses_lock);
    EXPECT_EQ(device_line.reconnect, nullptr);
    EXPECT_NE(unix_socket_line.reconnect, nullptr);
}

// ---------------------------------------------------------------- get_port

std::vector<std::string> drain(const char *list) {
    // get_port keeps its place between calls and returns null once at the end of the list. Each
    // entry is copied before the next call, so nothing depends on how long the returned pointer
    // stays good. The limit of ten calls turns an iterator that never ends into a failure instead
    // of a hang.
    std::vector<std::string> got;
    for (int i = 0; i < 10; i++) {
        char *p = get_port(list);
        if (!p) return got;
        got.emplace_back(p);
    }
    ADD_FAILURE() << "port list never ended: " << list;
    return got;
}

// The first entry may be any text, but after it the iterator looks for the next "/". In "ttyS0
// ttyS1" there is none, so the list ends after one entry; in "/dev/a;/dev/b /dev/c" each separator
// is followed by one, giving three.
TEST(GetPort, EntriesInTurnThenExhaustedThenStartsOver) {
    struct Case {
        const char *list;
        std::vector<std::string> want;
    } cases[] = {
        {"/dev/ttyUSB0,/dev/ttyUSB1", {"/dev/ttyUSB0", "/dev/ttyUSB1"}},
        {"/dev/a;/dev/b /dev/c", {"/dev/a", "/dev/b", "/dev/c"}},
        {"ttyS0 ttyS1", {"ttyS0"}}, // later entries must begin with "/"
        {"  ,;/dev/x", {"/dev/x"}}, // leading separators are skipped
        {"unix#/tmp/line.sock", {"unix#/tmp/line.sock"}},
        {"/dev/a,unix#/tmp/s", {"/dev/a", "/tmp/s"}}, // resumes at the next "/"
        {"/dev/a,,", {"/dev/a"}},
        {"", {}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(drain(c.list), c.want) << c.list;
        // After the end the iterator starts over with the first entry.
        if (!c.want.empty()) {
            // This call has already taken the first entry again, so the drain below runs the
            // iterator to its end. Otherwise the next case would start in the middle of a list. An
            // empty list has no first entry to compare and is left out.
            char *again = get_port(c.list);
            ASSERT_NE(again, nullptr) << c.list;
            EXPECT_EQ(std::string(again), c.want[0]);
            drain(c.list);
        }
    }
}

// The entry is 5 + 200 = 205 characters long. What comes back is "/dev/" and 122 of the x's, and
// the remaining 78 are dropped instead of coming back as a second entry.
TEST(GetPort, LongListIsCutAt127Characters) {
    std::string entry = "/dev/" + std::string(200, 'x');
    std::vector<std::string> got = drain(entry.c_str());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], entry.substr(0, 127));
}

// ---------------------------------------------------------------- lock files

// The names in a directory, sorted.
std::vector<std::string> names_in(const std::string &dir) {
    // readdir gives names in no fixed order, so they are sorted to compare with a literal list. A
    // directory that cannot be opened gives the same empty result as an empty one.
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            out.emplace_back(e->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// The pid is right-aligned in ten columns and followed by a line feed, 11 bytes in all. Pid 1
// becomes nine spaces, "1" and the line feed, the same text that other tests write out by hand.
std::string lock_text(long pid) {
    char b[16];
    snprintf(b, sizeof b, "%10ld\n", pid);
    return b;
}

// A leading "/dev/" is dropped and the slashes left over become "_", so "/dev/pts/3" gives
// "pts_3". A path elsewhere keeps only its last part: "/home/u/pty0" gives "pty0". A bare name is
// used as it is.
TEST_F(LineTest, LockNamesFromDevicePaths) {
    struct Case {
        const char *tty, *want;
    } cases[] = {
        {"/dev/ttyUSB0", "/L/LCK..ttyUSB0"},
        {"/dev/serial/by-id/usb-X", "/L/LCK..serial_by-id_usb-X"},
        {"/dev/pts/3", "/L/LCK..pts_3"},
        {"/home/u/pty0", "/L/LCK..pty0"},
        {"ttyS1", "/L/LCK..ttyS1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(lockfile_name(c.tty, "/L"), c.want) << c.tty;
    // However long the directory and the name, the whole path is built: two
    // devices never share a lock because their names were cut.
    std::string dir = "/" + std::string(200, 'd');
    EXPECT_EQ(lockfile_name("/dev/serial/by-id/usb-FTDI_FT232R-if00-port0", dir.c_str()),
              dir + "/LCK..serial_by-id_usb-FTDI_FT232R-if00-port0");
    EXPECT_NE(lockfile_name("/dev/pts/10", dir.c_str()), lockfile_name("/dev/pts/11", dir.c_str()));
}

// An empty lockfile name stands for having no lock at all. The last step uses the same device with
// a directory that exists, which shows that the directory was what decided the first two.
TEST_F(LineTest, NoLockWithoutUsableDirectory) {
    lockfile_set("/dev/ttyS0", (tmp.path + "/missing").c_str());
    EXPECT_EQ(the_line.lockfile, "");
    lockfile_set("/dev/ttyS0", "");
    EXPECT_EQ(the_line.lockfile, "");
    lockfile_set("/dev/ttyS0", tmp.path.c_str());
    EXPECT_EQ(the_line.lockfile, tmp.path + "/LCK..ttyS0");
    EXPECT_EQ(lockfile_acquire(1), LOCK_TAKEN);
}

// One terminal is reached by its own name, a link, a link to that link and a path with ".." in it.
// If the lock were named after the text given, two programs using different names for the same
// device would each hold a lock of their own.
TEST_F(LineTest, LockIsNamedAfterTheRealDevice) {
    Pty p;
    ASSERT_GE(p.slave, 0);
    // substr(5) takes off "/dev/". With a terminal "/dev/pts/3" the rest is "pts/3", and the
    // replacement makes it "pts_3". It starts just past the temporary directory and its slash, so
    // the slashes of the directory itself stay.
    std::string want = tmp.path + "/LCK.." + p.name.substr(5);
    std::replace(want.begin() + (long)tmp.path.size() + 1, want.end(), '/', '_');
    struct Case {
        std::string name;
    } cases[] = {{p.name},
                 {tmp.file("modem.tty")},
                 {tmp.file("again")},
                 {"/dev/pts/../" + p.name.substr(5)}};
    ASSERT_EQ(symlink(p.name.c_str(), cases[1].name.c_str()), 0);
    ASSERT_EQ(symlink(cases[1].name.c_str(), cases[2].name.c_str()), 0); // a link to the link
    for (const auto &c : cases) {
        lockfile_set(c.name.c_str(), tmp.path.c_str());
        EXPECT_EQ(the_line.lockfile, want) << c.name;
    }
}

TEST_F(LineTest, AcquireWritesOwnPidWithMode0644AndRemoveDeletesIt) {
    lockfile_set("/dev/ttyS0", tmp.path.c_str());
    mode_t old = umask(0777); // the lock's mode must not depend on the caller's mask
    // Under a mask of 0777 a file created with mode 0644 would end up with no permissions at all.
    // The mode must therefore be given to the file explicitly and not left to its creation.
    EXPECT_EQ(lockfile_acquire(1), LOCK_TAKEN);
    // The mask can only be read by setting it, so this call puts the old one back and returns the
    // one in force, which must still be 0777 after the claim.
    EXPECT_EQ(umask(old), 0777u) << "the file-creation mask is left alone";
    EXPECT_EQ(read_file(the_line.lockfile), lock_text(getpid()));
    struct stat sb;
    ASSERT_EQ(stat(the_line.lockfile.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0644u);
    EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"LCK..ttyS0"}) << "nothing else left";
    // Ours now: a second claim finds it held (by a live process, us).
    EXPECT_EQ(lockfile_acquire(1), LOCK_HELD);
    // The refused second claim must not make the program forget that the lock is its own: the
    // removal still has to delete it.
    lockfile_remove();
    EXPECT_TRUE(names_in(tmp.path).empty());
}

// Only a number that names a process which has ended makes a lock stale. Anything that does not
// give a usable pid, such as an empty file, a word, zero or a negative number, counts as held,
// because taking over a lock that is in use would put two programs on one device.
TEST_F(LineTest, LockFileContentsDecideWhetherTheDeviceIsLocked) {
    pid_t dead = dead_pid();
    // The binary form of a lock is the pid as four bytes in the machine's own order, so the pids
    // are narrowed to exactly 32 bits before their bytes are copied into the table.
    int32_t self = (int32_t)getpid();
    int32_t dead32 = (int32_t)dead;
    struct Case {
        const char *what;
        std::string content;
        int locked;
    } cases[] = {
        {"own pid as text", std::to_string(self) + "\n", 1},
        {"own pid as padded text", "  " + std::to_string(self) + "\n", 1},
        // Four bytes that read as decimal text are text, whatever the length
        // of the writer's pid: "  1\n" is init's lock, not pid 0x0a312020.
        {"live pid as 4 bytes of text", "  1\n", 1},
        {"live pid as 4 bytes of text without a line end", "   1", 1},
        {"own pid in the file format", lock_text(self), 1},
        {"own pid as 4 binary bytes", std::string((const char *)&self, 4), 1},
        {"dead pid as text", "   " + std::to_string(dead) + "\n", 0},
        {"dead pid as 4 binary bytes", std::string((const char *)&dead32, 4), 0},
        {"empty file", "", 1},
        {"no number", "hello\n", 1},
        {"zero", "0\n", 1},
        {"negative", "-5\n", 1},
        {"number beyond any pid", std::string(40, '9'), 1}, // not understood: left alone
    };
    for (const auto &c : cases) {
        lockfile_set("/dev/ttyS0", tmp.path.c_str());
        write_file(the_line.lockfile, c.content);
        // The time is checked for a takeover only. lock_stale_wait_ms is a full second here, and
        // the limit of 0.9 leaves some room for the measurement.
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(lockfile_acquire(1), c.locked ? LOCK_HELD : LOCK_TAKEN) << c.what;
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (c.locked) {
            EXPECT_EQ(read_file(the_line.lockfile), c.content) << c.what << ": left alone";
        } else {
            EXPECT_EQ(read_file(the_line.lockfile), lock_text(getpid()))
                << c.what << ": taken over";
            EXPECT_GE(secs, 0.9) << c.what << ": after waiting a second";
        }
        EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"LCK..ttyS0"}) << c.what;
        // The removal deletes the lock only where the claim succeeded. The foreign ones stay, so
        // the unlink clears them; after a takeover it finds nothing, which does no harm.
        lockfile_remove();
        unlink(the_line.lockfile.c_str());
    }
}

TEST_F(LineTest, WhatIsNoPlainFileAtTheLockNameIsHeldAndNeverFollowed) {
    lockfile_set("/dev/ttyS0", tmp.path.c_str());
    // Nothing creates this file. If it exists after a claim, the claim went through the dangling
    // link and created its target.
    std::string target = tmp.file("planted");
    // A dangling symbolic link planted to switch locking off; a link to a
    // stale lock elsewhere; a directory; a pipe that would block a reader.
    write_file(tmp.file("stale-elsewhere"), lock_text(dead_pid()));
    struct Case {
        const char *what;
        std::function<void()> plant;
    } cases[] = {
        {"dangling link", [&] { symlink(target.c_str(), the_line.lockfile.c_str()); }},
        {"link to a stale lock",
         [&] { symlink(tmp.file("stale-elsewhere").c_str(), the_line.lockfile.c_str()); }},
        {"directory", [&] { mkdir(the_line.lockfile.c_str(), 0755); }},
        {"pipe", [&] { mkfifo(the_line.lockfile.c_str(), 0644); }},
    };
    for (const auto &c : cases) {
        c.plant();
        // lstat looks at the link itself where stat would follow it, and would fail on the
        // dangling one. The same inode number before and after shows that the object was not
        // replaced by another of the same name.
        struct stat before;
        ASSERT_EQ(lstat(the_line.lockfile.c_str(), &before), 0) << c.what;
        EXPECT_EQ(lockfile_acquire(1), LOCK_HELD) << c.what;
        struct stat after;
        ASSERT_EQ(lstat(the_line.lockfile.c_str(), &after), 0) << c.what;
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what << ": left where it was";
        EXPECT_NE(access(target.c_str(), F_OK), 0) << c.what << ": nothing made through it";
        lockfile_remove();
        // A directory cannot be removed with unlink, so it needs a call of its own before the next
        // case can use the name.
        if (S_ISDIR(after.st_mode))
            rmdir(the_line.lockfile.c_str());
        else
            unlink(the_line.lockfile.c_str());
    }
    // Ten columns and a line feed make 11 bytes, so the stale lock behind the link still has its
    // full length and was neither emptied nor removed.
    EXPECT_EQ(read_file(tmp.file("stale-elsewhere")).size(), 11u);
    EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"stale-elsewhere"});
}

TEST_F(LineTest, StaleLockIsReportedOnTheErrorStream) {
    lockfile_set("/dev/ttyS0", tmp.path.c_str());
    write_file(the_line.lockfile, std::to_string(dead_pid()) + "\n");
    line_tune.lock_stale_wait_ms = 10;
    testing::internal::CaptureStderr();
    EXPECT_EQ(lockfile_acquire(0), LOCK_TAKEN);
    line_tune.lock_stale_wait_ms = 1000;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Lockfile is stale. Overriding it..\n");
}

// Ownership has to be settled by more than the name. In the first half the lock was never ours; in
// the second it was, but the file now under the same name holds another pid, and deleting it would
// unlock a device that is in use.
TEST_F(LineTest, ForeignLockIsNeverRemoved) {
    lockfile_set("/dev/ttyS0", tmp.path.c_str());
    write_file(the_line.lockfile, "         1\n"); // held by another program
    EXPECT_EQ(lockfile_acquire(1), LOCK_HELD);
    lockfile_remove();
    EXPECT_EQ(read_file(the_line.lockfile), "         1\n");

    // Ours, then replaced behind our back by another program's: theirs stays.
    unlink(the_line.lockfile.c_str());
    ASSERT_EQ(lockfile_acquire(1), LOCK_TAKEN);
    write_file(tmp.file("theirs"), "         1\n");
    // rename puts the other file in place in one step, so the lock name is never missing and
    // simply refers to a different file from the one that was created by the claim.
    ASSERT_EQ(rename(tmp.file("theirs").c_str(), the_line.lockfile.c_str()), 0);
    lockfile_remove();
    EXPECT_EQ(read_file(the_line.lockfile), "         1\n");
}

// Swaps like the real thing, but just before it another program takes the
// stale lock over (the lock name now holds a fresh lock of a live process).
int swap_after_a_rival(const char *a, const char *b) {
    // The rival's lock is written under a name of its own and then renamed over b, so b never
    // holds half a lock. After the exchange the rival's lock lies under a and ours under b. Only
    // by looking at what it got back can the caller tell that this was not the stale lock it had
    // read.
    std::string rival = std::string(b) + ".rival";
    write_file(rival, lock_text(1));
    rename(rival.c_str(), b);
    return renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
}

// renameat2 reports EINVAL when the file system does not support the exchange flag, so this gives
// the claim the same answer as such a file system.
int cannot_swap(const char *, const char *) {
    errno = EINVAL;
    return -1;
}

TEST_F(LineTest, StaleTakeoverNeverRemovesAFreshLock) {
    line_tune.lock_stale_wait_ms = 10;
    auto real_swap = line_tune.lock_swap_names;
    lockfile_set("/dev/ttyS0", tmp.path.c_str());

    // A rival wins the race for the stale lock: its lock stays in place.
    write_file(the_line.lockfile, lock_text(dead_pid()));
    line_tune.lock_swap_names = swap_after_a_rival;
    EXPECT_EQ(lockfile_acquire(1), LOCK_HELD);
    EXPECT_EQ(read_file(the_line.lockfile), lock_text(1));
    EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"LCK..ttyS0"});

    // A file system that cannot swap names: the stale lock is still taken over.
    write_file(the_line.lockfile, lock_text(dead_pid()));
    line_tune.lock_swap_names = cannot_swap;
    EXPECT_EQ(lockfile_acquire(1), LOCK_TAKEN);
    EXPECT_EQ(read_file(the_line.lockfile), lock_text(getpid()));
    EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"LCK..ttyS0"});

    line_tune.lock_swap_names = real_swap;
    line_tune.lock_stale_wait_ms = 1000;
}

TEST_F(LineTest, LockThatCannotBeCreatedIsReported) {
    // A lock "directory" that is a plain file, and a device name too long
    // for a file name: no lock can be made, and nothing is touched.
    std::string notdir = tmp.file("plain");
    write_file(notdir, "x");
    lockfile_set("/dev/ttyS0", notdir.c_str());
    // lockfile_set gives a name even though the "directory" is a plain file, so the trouble shows
    // only when the lock is claimed. That must come out as LOCK_FAILED, apart from LOCK_HELD,
    // since nobody else has the device.
    ASSERT_FALSE(the_line.lockfile.empty());
    // errno is cleared first so that the value checked below comes from the claim. The caller can
    // report the reason only if the clean-up inside the claim does not overwrite it.
    errno = 0;
    EXPECT_EQ(lockfile_acquire(1), LOCK_FAILED);
    EXPECT_EQ(errno, ENOTDIR);
    lockfile_remove(); // nothing of ours to remove; must not touch anything
    EXPECT_EQ(read_file(notdir), "x");

    // "LCK.." and 300 letters make a name of 305 bytes, over the limit of 255 for one file name.
    std::string longname = "/dev/" + std::string(300, 'z');
    lockfile_set(longname.c_str(), tmp.path.c_str());
    errno = 0;
    EXPECT_EQ(lockfile_acquire(1), LOCK_FAILED);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(names_in(tmp.path), std::vector<std::string>{"plain"}) << "no half-made lock left";
}

TEST_F(LineTest, LongLockDirectoryHoldsTheWholeName) {
    // A lock directory deeper than the old 127-byte limit.
    std::string dir = tmp.path;
    // Each turn adds 14 characters, so the path ends up between 200 and 213 long. It is built from
    // short levels because one long name would meet the limit for a single file name instead.
    while (dir.size() < 200)
        dir += "/lockdir_level";
    ASSERT_EQ(system(("mkdir -p " + dir).c_str()), 0);
    lockfile_set("/dev/ttyUSB0", dir.c_str());
    EXPECT_EQ(the_line.lockfile, dir + "/LCK..ttyUSB0");
    EXPECT_EQ(lockfile_acquire(1), LOCK_TAKEN);
    EXPECT_EQ(read_file(dir + "/LCK..ttyUSB0"), lock_text(getpid()));
}

TEST_F(LineTest, SocketLinesUseNoLockFile) {
    lockfile_set("/dev/ttyS0", tmp.path.c_str());
    // The name is set while the line is still a device, so there is a lock name to use. Only the
    // kind, changed directly here, can keep the file from being made. lockfile_create gives 0, so
    // a line that needs no lock counts as a success.
    the_line.kind = &unix_socket_line;
    EXPECT_EQ(lockfile_acquire(0), LOCK_NOT_USED);
    EXPECT_EQ(lockfile_create(0), 0);
    EXPECT_NE(access(the_line.lockfile.c_str(), F_OK), 0);
}

// ---------------------------------------------------------------- racing for a device

// Two programs (processes of their own) start at the same moment and claim
// one device: each either by its lock file alone, or by opening it the way
// the session does at start-up. Each says whether it got the device and
// holds it until both have said. The number of winners.
int race(const std::string &name_a, const std::string &name_b, const std::string &lockdir,
         bool open_it) {
    int go[2], said[2], hold[2];
    if (pipe(go) || pipe(said) || pipe(hold)) return -1;
    pid_t kids[2];
    for (int i = 0; i < 2; i++) {
        const std::string &name = i == 0 ? name_a : name_b;
        kids[i] = fork();
        if (kids[i] == 0) {
            close(go[1]);
            close(said[0]);
            close(hold[1]);
            char c;
            (void)!read(go[0], &c, 1); // both start when the pipe closes
            bool won;
            if (open_it) {
                snprintf(P_LOCK, 128, "%s", lockdir.c_str());
                the_line.dial_tty = const_cast<char *>(name.c_str());
                open_result.open_term_in_session = 1; // quiet: no messages from the loser
                won = open_term(1, 1, 1) == 0;
            } else {
                line_set_kind(name.c_str());
                lockfile_set(name.c_str(), lockdir.c_str());
                won = lockfile_acquire(1) == LOCK_TAKEN;
            }
            (void)!write(said[1], won ? "1" : "0", 1);
            (void)!read(hold[0], &c, 1);
            lockfile_remove();
            _exit(0);
        }
    }
    close(go[0]);
    close(said[1]);
    close(hold[0]);
    close(go[1]);
    int winners = 0;
    for (int i = 0; i < 2; i++) {
        char c = 0;
        if (read(said[0], &c, 1) == 1 && c == '1') winners++;
    }
    close(hold[1]);
    for (pid_t k : kids) {
        int st;
        waitpid(k, &st, 0);
    }
    close(said[0]);
    return winners;
}

TEST_F(LineTest, TwoProgramsRacingForOneDeviceExactlyOneWins) {
    Pty p;
    ASSERT_GE(p.slave, 0);
    std::string lockdir = tmp.file("lock");
    mkdir(lockdir.c_str(), 0755);
    std::string link = tmp.file("modem.tty");
    ASSERT_EQ(symlink(p.name.c_str(), link.c_str()), 0);
    lockfile_set(p.name.c_str(), lockdir.c_str());
    const std::string lockname = the_line.lockfile;
    the_line.lockfile.clear();
    const pid_t dead = dead_pid();
    line_tune.lock_stale_wait_ms = 50; // long enough for both to find the lock stale

    struct Case {
        const char *what;
        std::string a, b;
        bool stale;
    } cases[] = {
        {"no lock", p.name, p.name, false},
        {"stale lock", p.name, p.name, true},
        {"a symbolic link and the device", link, p.name, false},
        {"a symbolic link and the device, stale lock", p.name, link, true},
    };
    for (const auto &c : cases) {
        for (bool open_it : {false, true}) {
            std::vector<int> tally(3, 0);
            for (int i = 0; i < 50; i++) {
                if (c.stale) write_file(lockname, lock_text(dead));
                int w = race(c.a, c.b, lockdir, open_it);
                ASSERT_GE(w, 0);
                tally[(size_t)w]++;
                unlink(lockname.c_str());
            }
            EXPECT_EQ(tally[1], 50) << c.what << (open_it ? ", opening" : ", lock file alone")
                                    << ": no winner " << tally[0] << ", both " << tally[2];
            EXPECT_EQ(names_in(lockdir), std::vector<std::string>{}) << "nothing left behind";
        }
    }
    line_tune.lock_stale_wait_ms = 1000;
}

TEST_F(LineTest, ADeviceHeldByAnAdvisoryLockIsRefused) {
    // Another program that claims devices with flock only (no lock file).
    Pty p;
    ASSERT_GE(p.slave, 0);
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test program.
    int other = open(p.name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    // An flock belongs to the opened file and not to the process, so two separate opens conflict
    // even within one program. That is why this test can play both sides without a fork.
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    line_set_kind(p.name.c_str());
    EXPECT_EQ(line_open(p.name.c_str(), LINE_OPEN_EXCLUSIVE, nullptr), LINE_OPEN_BUSY);
    EXPECT_EQ(the_line.portfd, -1) << "closed again";
    // Without asking for it, the device opens (as with -o).
    EXPECT_EQ(line_open(p.name.c_str(), 0, nullptr), 0);
    line_close();
    close(other);
    // Closing the other descriptor released its lock, so the same exclusive open that was refused
    // above now succeeds.
    EXPECT_EQ(line_open(p.name.c_str(), LINE_OPEN_EXCLUSIVE, nullptr), 0);
    // Ours now: another opener asking for it is refused.
    int again = open(p.name.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_NE(flock(again, LOCK_EX | LOCK_NB), 0);
    close(again);
}

// ---------------------------------------------------------------- line parameters

TEST(Speed, StandardSpeedsHaveTheirCodesAndNoOtherSpeedHasOne) {
    struct Case {
        long bps;
        long want; // -1: no standard code (set through the driver's own field)
    } cases[] = {
        {115200, B115200}, {9600, B9600},     {300, B300},         {600, B600},
        {38400, B38400},   {57600, B57600},   {230400, B230400},   {460800, B460800},
        {500000, B500000}, {921600, B921600}, {1000000, B1000000}, {4000000, B4000000},
        {0, B0},           {9699, -1},        {110, -1},           {12345, -1},
        {74880, -1},       {250000, -1},      {4000099, -1},       {-9600, -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(line_speed_code(c.bps), c.want) << c.bps;
}

TEST(Termios, FieldsFromTheSettings) {
    struct Case {
        int bits;
        char par;
        int stop;
        int swf;
        tcflag_t size, parity, cstopb;
    } cases[] = {
        {8, 'N', 1, 0, CS8, 0, 0},
        {7, 'E', 1, 0, CS7, PARENB, 0},
        {7, 'O', 2, 0, CS7, PARENB | PARODD, CSTOPB},
        {7, 'M', 1, 0, CS8, 0, 0}, // mark/space are done on the eighth bit
        {7, 'S', 1, 0, CS8, 0, 0},
        {6, 'N', 1, 1, CS6, 0, 0},
        {5, 'E', 2, 1, CS5, PARENB, CSTOPB},
        {9, 'N', 1, 0, CS8, 0, 0},
        {0, 0, 0, 0, CS8, 0, 0},
    };
    for (const auto &c : cases) {
        struct termios t;
        memset(&t, 0xff, sizeof t); // everything set: the result must clear what it must
        cfsetospeed(&t, B1200);
        cfsetispeed(&t, B1200);
        line_format f;
        f.speed = 19200;
        f.bits = c.bits;
        f.parity = c.par;
        f.stopbits = c.stop;
        line_format_to_termios(&t, f, c.swf);
        std::string what = std::to_string(c.bits) + c.par + std::to_string(c.stop);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size) << what;
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parity) << what;
        EXPECT_EQ(t.c_cflag & CSTOPB, c.cstopb) << what;
        EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), (tcflag_t)(CREAD | CLOCAL)) << what;
        EXPECT_EQ(t.c_iflag, (tcflag_t)(IGNBRK | (c.swf ? IXON | IXOFF : 0))) << what;
        EXPECT_EQ(t.c_oflag, 0u) << what;
        EXPECT_EQ(t.c_lflag, 0u) << what;
        EXPECT_EQ(t.c_cc[VMIN], 1) << what;
        EXPECT_EQ(t.c_cc[VTIME], 5) << what;
        EXPECT_EQ(cfgetospeed(&t), (speed_t)B19200) << what;
        EXPECT_EQ(cfgetispeed(&t), (speed_t)B19200) << what;
    }
    // A speed without a standard code, or none, keeps the code as it is.
    for (long bps : {-1L, 74880L}) {
        struct termios t;
        memset(&t, 0, sizeof t);
        cfsetospeed(&t, B2400);
        cfsetispeed(&t, B2400);
        line_format f;
        f.speed = bps;
        line_format_to_termios(&t, f, 0);
        EXPECT_EQ(cfgetospeed(&t), (speed_t)B2400) << bps;
    }
}

// Any speed: what the line runs at is read back from the driver, the speeds
// without a standard code from its own speed field.
TEST_F(LineTest, AnySpeedRunsThePseudoTerminalAtItAndIsReadBack) {
    Pty p;
    ASSERT_GE(p.slave, 0);
    for (long bps : {74880L, 250000L, 115299L, 1500000L, 9600L, 3000000L, 12345L}) {
        line_format want;
        want.speed = bps;
        line_format got;
        EXPECT_EQ(line_set_format(p.slave, want, &got), 0) << bps;
        EXPECT_EQ(got.speed, bps);
        line_format again;
        ASSERT_EQ(line_read_back(p.slave, &again), 0);
        EXPECT_EQ(again.speed, bps);
        EXPECT_EQ(line_format_text(again), std::to_string(bps) + " 8N1");
        // The standard interface knows only the codes: another speed is no
        // standard one there, as stty shows it.
        struct termios t;
        ASSERT_EQ(tcgetattr(p.slave, &t), 0);
        EXPECT_EQ(cfgetospeed(&t) == (speed_t)line_speed_code(bps), line_speed_code(bps) >= 0)
            << bps;
    }

    // Changing flow control or the format keeps the speed; so do a hang-up
    // and a save and restore of the line's state.
    line_format f;
    f.speed = 74880;
    ASSERT_EQ(line_set_format(p.slave, f, nullptr), 0);
    m_savestate(p.slave);
    m_sethwf(p.slave, 1);
    m_hupcl(p.slave, 0);
    m_dtrtoggle(p.slave, 1);
    line_format got;
    ASSERT_EQ(line_read_back(p.slave, &got), 0);
    EXPECT_EQ(got.speed, 74880);
    EXPECT_TRUE(got.rtscts);
    f.speed = 9600;
    line_set_format(p.slave, f, nullptr);
    m_restorestate(p.slave);
    ASSERT_EQ(line_read_back(p.slave, &got), 0);
    EXPECT_EQ(got.speed, 74880) << "the saved speed comes back";

    // The text form sets the speed exactly: no rounding to a table speed.
    m_setparms(p.slave, "115299", "N", "8", "1", 0, 0);
    ASSERT_EQ(line_read_back(p.slave, &got), 0);
    EXPECT_EQ(got.speed, 115299);
}

TEST_F(LineTest, WhatTheDeviceIgnoredIsToldByTheReadBack) {
    Pty p;
    ASSERT_GE(p.slave, 0);
    // A pseudo terminal runs 8 bits without parity whatever it is asked.
    line_format want;
    want.speed = 19200;
    want.bits = 7;
    want.parity = 'E';
    line_format got;
    EXPECT_EQ(line_set_format(p.slave, want, &got), 1);
    EXPECT_EQ(line_format_text(got), "19200 8N1");
    // Mark parity on 7 bits is 8 bits without parity by design: as asked.
    want.parity = 'M';
    EXPECT_EQ(line_set_format(p.slave, want, &got), 0);
    EXPECT_EQ(line_format_text(got, false), "8N1");
    want.bits = 8;
    want.parity = 'N';
    want.stopbits = 2;
    want.xonxoff = true;
    EXPECT_EQ(line_set_format(p.slave, want, &got), 0);
    EXPECT_EQ(line_format_text(got), "19200 8N2");
    EXPECT_TRUE(got.xonxoff);
    EXPECT_FALSE(got.rtscts);
}

// A kind whose attributes can be read and written but whose descriptor is no
// terminal: the speed without a code cannot be set.
const line_ops no_speed_field_line = [] {
    line_ops k = device_line;
    k.get_attr = [](int, struct termios *t) {
        memset(t, 0, sizeof *t);
        t->c_cflag = CS8;
        cfsetospeed(t, B9600);
        return 0;
    };
    k.set_attr = [](int, const struct termios *) { return 0; };
    k.get_modem = [](int, int *) { return -1; };
    return k;
}();

TEST_F(LineTest, ASpeedTheDeviceRefusesIsAFailure) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    the_line.kind = &no_speed_field_line;
    line_format want;
    want.speed = 74880;
    errno = 0;
    EXPECT_EQ(line_set_format(fds[0], want, nullptr), -1);
    EXPECT_NE(errno, 0);
    want.speed = 9600; // a standard speed goes through the attributes
    EXPECT_EQ(line_set_format(fds[0], want, nullptr), 0);
    the_line.kind = &device_line;
    close(fds[0]);
    close(fds[1]);
    // A line without attributes has nothing to read back.
    line_format got;
    EXPECT_EQ(line_read_back(-1, &got), -1);
}

TEST_F(LineTest, SetparmsAppliesToAPseudoTerminal) {
    Pty p;
    ASSERT_GE(p.slave, 0);
    m_setparms(p.slave, "57600", "N", "8", "2", 1, 1);
    struct termios t;
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B57600);
    EXPECT_EQ(cfgetispeed(&t), (speed_t)B57600);
    EXPECT_EQ(t.c_cflag & CSTOPB, (tcflag_t)CSTOPB);
    EXPECT_EQ(t.c_cflag & CRTSCTS, (tcflag_t)CRTSCTS);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), (tcflag_t)(CREAD | CLOCAL));
    EXPECT_EQ(t.c_iflag, (tcflag_t)(IGNBRK | IXON | IXOFF));
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 5);

    // The line is raw: bytes pass through unchanged both ways.
    ASSERT_EQ(write(p.master, "a\r\n\x03\xff", 5), 5);
    char buf[16];
    ASSERT_EQ(read(p.slave, buf, sizeof buf), 5);
    EXPECT_EQ(std::string(buf, 5), std::string("a\r\n\x03\xff", 5));

    // The second call has to clear what the first one set: both kinds of flow control and the
    // second stop bit. Only the speed carries over, because "Curr" is not in the table.
    m_setparms(p.slave, "Curr", "N", "8", "1", 0, 0);
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B57600) << "speed left as it is";
    EXPECT_EQ(t.c_cflag & (CRTSCTS | CSTOPB), 0u);
    EXPECT_EQ(t.c_iflag, (tcflag_t)IGNBRK);
}

TEST_F(LineTest, ModemLineCallsOnAPtyDoNotFail) {
    Pty p;
    ASSERT_GE(p.slave, 0);
    m_setparms(p.slave, "9600", "N", "8", "1", 0, 0);
    // A pty has no modem lines: carrier cannot be read, the rest is ignored.
    EXPECT_EQ(m_getdcd(p.slave), -1);
    m_setrts(p.slave);
    m_break(p.slave);
    m_sethwf(p.slave, 1);
    struct termios t;
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    // Hardware flow control goes off and hang-up on close goes on before the settings are read
    // once, so the checks also show that neither call undoes the other.
    m_sethwf(p.slave, 0);
    m_hupcl(p.slave, 1);
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
    EXPECT_TRUE(t.c_cflag & HUPCL);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    m_hupcl(p.slave, 0);
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
    // m_setparms has already set CLOCAL. It is cleared by hand here, or the check after m_nohang
    // would pass even if that call did nothing.
    t.c_cflag &= ~CLOCAL;
    tcsetattr(p.slave, TCSANOW, &t);
    m_nohang(p.slave);
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
    EXPECT_FALSE(t.c_cflag & HUPCL);
    EXPECT_TRUE(t.c_cflag & CLOCAL);

    // Dropping DTR for a second leaves the line at its speed afterwards.
    auto t0 = std::chrono::steady_clock::now();
    m_dtrtoggle(p.slave, 1);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(secs, 0.9);
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B9600);
    m_dtrtoggle(p.slave, 0);
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B9600) << "a zero pause must not leave the line hung up";

    EXPECT_EQ(m_getmaxspd(), 4000000);
}

TEST_F(LineTest, SaveAndRestoreState) {
    Pty p;
    ASSERT_GE(p.slave, 0);
    m_setparms(p.slave, "2400", "N", "8", "1", 0, 0);
    m_savestate(p.slave);
    // Everything checked later is changed here: the speed, the stop bits and both kinds of flow
    // control. m_restorestate must bring each back from the copy that m_savestate took.
    m_setparms(p.slave, "115200", "N", "8", "2", 1, 1);
    m_restorestate(p.slave);
    struct termios t;
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B2400);
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag, (tcflag_t)IGNBRK);
}

// The number of bytes waiting to be read on fd, -1 when it cannot be told.
int pending(int fd) {
    int n;
    return ioctl(fd, FIONREAD, &n) < 0 ? -1 : n;
}

// Waits (bounded) until n bytes are waiting to be read on fd.
void wait_pending(int fd, int n) {
    // What is written to the master side may take a moment to become readable on the slave. The
    // wait is at most 500 times 10 ms, five seconds, and it returns either way, so callers check
    // the count themselves.
    for (int i = 0; i < 500 && pending(fd) < n; i++)
        usleep(10000);
}

TEST_F(LineTest, FlushDiscardsWhatWaitsToBeRead) {
    Pty p;
    ASSERT_GE(p.slave, 0);
    // "hello" has no line end. A terminal that still gathers whole lines would not offer it for
    // reading, so the line is made raw first.
    m_setparms(p.slave, "9600", "N", "8", "1", 0, 0);
    ASSERT_EQ(write(p.master, "hello", 5), 5);
    wait_pending(p.slave, 5);
    EXPECT_EQ(pending(p.slave), 5);
    m_flush(p.slave);
    EXPECT_EQ(pending(p.slave), 0);

    // While the line is a socket, flushing leaves every descriptor alone.
    ASSERT_EQ(write(p.master, "abc", 3), 3);
    wait_pending(p.slave, 3);
    // The descriptor passed below is still that of the terminal. Its three waiting bytes survive
    // because m_flush goes by the kind of the line in use and not by what the descriptor is.
    use_kind("unix#/nowhere");
    m_flush(p.slave);
    EXPECT_EQ(pending(p.slave), 3);
}

TEST_F(LineTest, EveryLineOperationIsANoOpOnASocketLine) {
    Pty p;
    ASSERT_GE(p.slave, 0);
    m_setparms(p.slave, "9600", "N", "8", "1", 0, 0);
    struct termios before, after;
    ASSERT_EQ(tcgetattr(p.slave, &before), 0);
    m_savestate(p.slave); // must not replace the saved state either
    use_kind("unix#/nowhere");
    m_setparms(p.slave, "115200", "E", "7", "2", 1, 1);
    m_sethwf(p.slave, 1);
    m_hupcl(p.slave, 1);
    m_dtrtoggle(p.slave, 1);
    m_break(p.slave);
    m_savestate(p.slave);
    EXPECT_EQ(m_getdcd(p.slave), 0) << "a socket's carrier is its connection";
    use_kind("/dev/ttyS0");
    // The saved state holds 9600, and the line is now really set to 300. If m_restorestate acted
    // while the kind is a socket, the speed at the end would be 9600 and not 300.
    m_setparms(p.slave, "300", "N", "8", "1", 0, 0);
    use_kind("unix#/nowhere");
    m_restorestate(p.slave);
    m_nohang(p.slave);
    use_kind("/dev/ttyS0");
    ASSERT_EQ(tcgetattr(p.slave, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), (speed_t)B300);
    EXPECT_EQ(after.c_cflag & (CRTSCTS | HUPCL | CSTOPB), 0u);
}

// ---------------------------------------------------------------- socket lines

TEST_F(LineTest, SocketConnectReportsTheConnectionAsCarrier) {
    std::string path = tmp.file("line.sock");

    // No listener: the line opens, unconnected.
    open_socket_line(path);
    EXPECT_EQ(the_line.portfd, -1);
    EXPECT_EQ(the_line.portfd_is_connected, 0);
    EXPECT_EQ(m_getdcd(the_line.portfd), 0);

    // A listener appears: the carrier test connects.
    Listener l(path);
    // On a socket line this call does more than report: while there is no connection it tries to
    // make one. The descriptor passed in is -1 at this point, and the_line.portfd holds the new
    // one afterwards.
    EXPECT_EQ(m_getdcd(the_line.portfd), 1);
    EXPECT_EQ(the_line.portfd_is_connected, 1);
    EXPECT_GE(the_line.portfd, 0);
    int fd = the_line.portfd;
    term_socket_connect(); // already connected: nothing changes
    EXPECT_EQ(the_line.portfd, fd);

    int peer = accept(l.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(write(the_line.portfd, "ping", 4), 4);
    char buf[8];
    ASSERT_EQ(read(peer, buf, sizeof buf), 4);
    close(peer);

    term_socket_close();
    EXPECT_EQ(the_line.portfd, -1);
    EXPECT_EQ(the_line.portfd_is_connected, 0);
}

TEST_F(LineTest, CheckIoReadsAndNoticesPeerClose) {
    std::string path = tmp.file("line.sock");
    Listener l(path);
    open_socket_line(path);
    ASSERT_EQ(the_line.portfd_is_connected, 1);
    int peer = accept(l.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    // Nothing to read: the wait ends after its time-out.
    char buf[128];
    // The 99 is a marker that no read of this size would leave by accident. It shows that a wait
    // which times out does not touch the count.
    int n = 99;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(check_io(the_line.portfd, -1, 200, buf, sizeof buf, &n), 0);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(secs, 0.15);
    EXPECT_EQ(n, 99) << "nothing read, nothing stored";

    // At most bufsize - 1 bytes are read, and terminated.
    std::string big(300, 'q');
    // Of the 300 bytes the first call can take 127, one less than the buffer, to leave room for
    // the final zero. The other 173 stay in the socket.
    ASSERT_EQ(write(peer, big.data(), big.size()), (ssize_t)big.size());
    EXPECT_EQ(check_io(the_line.portfd, -1, 1000, buf, sizeof buf, &n), 1);
    EXPECT_EQ(n, 127);
    EXPECT_EQ(buf[127], '\0');

    // The peer closes: the rest arrives, then the line is closed for a reconnect.
    close(peer);
    int total = 0;
    // The 173 bytes left arrive as 127 and 46, and only after them does the end of the connection
    // show. The line must not be closed before they are read. The limit of ten turns keeps a line
    // that never closes from hanging the test.
    for (int i = 0; i < 10 && the_line.portfd >= 0; i++) {
        check_io(the_line.portfd, -1, 1000, buf, sizeof buf, &n);
        if (n > 0) total += n;
    }
    EXPECT_EQ(total, 300 - 127);
    EXPECT_EQ(the_line.portfd, -1);
    EXPECT_EQ(the_line.portfd_is_connected, 0);
}

TEST_F(LineTest, CheckIoReportsBothDescriptors) {
    int a[2], b[2];
    ASSERT_EQ(pipe(a), 0);
    ASSERT_EQ(pipe(b), 0);
    ASSERT_EQ(write(b[1], "k", 1), 1);
    // The result is a sum: 1 for the first descriptor and 2 for the second. With no buffer given
    // nothing is read, so the "k" is still waiting at the next call and the result there is 1 + 2
    // = 3.
    EXPECT_EQ(check_io(a[0], b[0], 500, nullptr, 0, nullptr), 2);
    ASSERT_EQ(write(a[1], "l", 1), 1);
    EXPECT_EQ(check_io(a[0], b[0], 500, nullptr, 0, nullptr), 3);
    char buf[4];
    int n = 0;
    // A descriptor of -1 leaves the second side out, although its byte is still waiting. With a
    // buffer given, the line's byte is read and a zero put after it.
    EXPECT_EQ(check_io(a[0], -1, 500, buf, sizeof buf, &n), 1);
    EXPECT_EQ(n, 1);
    EXPECT_STREQ(buf, "l");
    for (int fd : {a[0], a[1], b[0], b[1]})
        close(fd);
}

// ---------------------------------------------------------------- TCP lines

// A TCP listener on a loopback address and a port of its own.
struct TcpListener {
    int fd = -1;
    int port = 0;
    // With at_port 0 the kernel picks a free port, which getsockname reads back below. If the
    // address cannot be bound, fd is -1 and port stays 0, and the test has to check for that.
    explicit TcpListener(bool v6 = false, int backlog = 4, int at_port = 0) {
        fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        int one = 1;
        // Connections closed a moment ago can keep a port busy for a while. This option lets a new
        // listener take the same port again at once, as the reconnecting test needs.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_storage ss{};
        socklen_t len;
        if (v6) {
            auto *a = (sockaddr_in6 *)&ss;
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons((uint16_t)at_port);
            len = sizeof *a;
        } else {
            auto *a = (sockaddr_in *)&ss;
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a->sin_port = htons((uint16_t)at_port);
            len = sizeof *a;
        }
        if (bind(fd, (sockaddr *)&ss, len) != 0 || listen(fd, backlog) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        // getsockname reads the size of the buffer from len and writes the real length back, so
        // len is set to the full size again after its use for bind.
        len = sizeof ss;
        getsockname(fd, (sockaddr *)&ss, &len);
        port = ntohs(v6 ? ((sockaddr_in6 *)&ss)->sin6_port : ((sockaddr_in *)&ss)->sin_port);
    }
    ~TcpListener() {
        if (fd >= 0) close(fd);
    }
    // The wait is limited to five seconds, so a connection that never comes gives -1 and a failed
    // check instead of a test that hangs.
    int accept_one() {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return -1;
        return accept(fd, nullptr, nullptr);
    }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Opens "tcp#..." as the session does, without lock or settings.
int open_tcp(const std::string &name) {
    // The result is returned and not checked here, because malformed names, for which the open
    // must fail, come through this helper too.
    line_set_kind(name.c_str());
    return line_open(name.c_str(), LINE_OPEN_FULL, nullptr);
}

TEST_F(LineTest, TcpLineNames) {
    // A name needs a host, a colon and a port, and the port may be a service name. An IPv6 address
    // must stand in brackets, since in "::1:4555" nothing tells the port from the address. A
    // well-formed name opens even when nobody listens there.
    struct Case {
        const char *name;
        bool ok;
    } cases[] = {
        {"tcp#127.0.0.1:4555", true},
        {"tcp#[::1]:4555", true},
        {"tcp#localhost:telnet", true},
        {"tcp#::1:4555", false},
        {"tcp#host", false},
        {"tcp#:4555", false},
        {"tcp#host:", false},
        {"tcp#[::1]4555", false},
        {"tcp#[::1", false},
        {"tcp#", false},
    };
    for (const auto &c : cases) {
        errno = 0;
        int r = open_tcp(c.name);
        EXPECT_EQ(r, c.ok ? 0 : -1) << c.name;
        if (!c.ok) {
            EXPECT_EQ(errno, EINVAL) << c.name;
        }
        // The prefix alone sets the kind, so the line stays a TCP line even when the rest of the
        // name is refused.
        EXPECT_EQ(the_line.kind, &tcp_line) << c.name;
        line_close();
    }
    EXPECT_FALSE(tcp_line.uses_lock);
    EXPECT_STREQ(tcp_line.status_label, "tcp-socket");
}

TEST_F(LineTest, TcpLineTalksToALoopbackListener) {
    struct Case {
        bool v6;
        const char *host;
    } cases[] = {{false, "127.0.0.1"}, {false, "localhost"}, {true, "[::1]"}};
    for (const auto &c : cases) {
        TcpListener l(c.v6);
        // A host that cannot be listened on is recorded as a failure, and the remaining hosts are
        // still tried.
        if (l.fd < 0) {
            ADD_FAILURE() << "no loopback listener for " << c.host;
            continue;
        }
        std::string name = std::string("tcp#") + c.host + ":" + std::to_string(l.port);
        ASSERT_EQ(open_tcp(name), 0) << name;
        EXPECT_EQ(the_line.portfd_is_connected, 1) << name;
        EXPECT_EQ(line_wait_fd(), (int)the_line.portfd);
        EXPECT_EQ(m_getdcd(the_line.portfd), 1);
        int peer = l.accept_one();
        ASSERT_GE(peer, 0) << name;
        ASSERT_EQ(write(the_line.portfd, "ping", 4), 4);
        char buf[128];
        EXPECT_EQ(read(peer, buf, sizeof buf), 4);
        ASSERT_EQ(write(peer, "pong", 4), 4);
        int n = 0;
        EXPECT_EQ(check_io(the_line.portfd, -1, 2000, buf, sizeof buf, &n), 1);
        EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "pong") << name;
        // The line has no settings: they are left alone, nothing fails.
        m_setparms(the_line.portfd, "9600", "E", "7", "1", 1, 1);
        m_flush(the_line.portfd);
        m_break(the_line.portfd);
        EXPECT_EQ(pending(the_line.portfd), 0);
        close(peer);
        line_close();
    }
}

TEST_F(LineTest, TcpLineWaitsForItsListenerAndReconnectsWhenItGoes) {
    int port;
    {
        // The probe finds a free port and gives it up at the end of this block. The line can then
        // be opened on a port where a connect is refused, and the same number is reused for the
        // listener later.
        TcpListener probe;
        port = probe.port; // free, and nobody listens there now
    }
    std::string name = "tcp#127.0.0.1:" + std::to_string(port);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(open_tcp(name), 0) << "open, unconnected";
    EXPECT_LT(seconds_since(t0), 1.0);
    EXPECT_EQ(the_line.portfd_is_connected, 0);
    EXPECT_EQ(line_wait_fd(), -1);
    EXPECT_EQ(m_getdcd(the_line.portfd), 0);

    // The second round is the one that shows a reconnect: the line has by then lost a connection
    // and must take up a new one without being opened again. Each round's listener closes at the
    // end of its turn.
    for (int round = 0; round < 2; round++) {
        TcpListener l(false, 4, port);
        ASSERT_GE(l.fd, 0);
        // One attempt need not finish the connection, so it is repeated up to 50 times with 20 ms
        // between, about a second.
        for (int i = 0; i < 50 && !the_line.portfd_is_connected; i++) {
            term_socket_connect();
            if (!the_line.portfd_is_connected) usleep(20000);
        }
        ASSERT_EQ(the_line.portfd_is_connected, 1) << "round " << round;
        int peer = l.accept_one();
        ASSERT_GE(peer, 0);
        ASSERT_EQ(write(peer, "hello", 5), 5);
        // The five bytes are sent before the close, so they must still be read and counted before
        // the line notices that the connection has ended.
        close(peer); // the far side goes away
        char buf[128];
        int n = 0, total = 0;
        for (int i = 0; i < 10 && the_line.portfd >= 0; i++) {
            check_io(the_line.portfd, -1, 1000, buf, sizeof buf, &n);
            if (n > 0) total += n;
        }
        EXPECT_EQ(total, 5);
        EXPECT_EQ(the_line.portfd, -1) << "the connection is dropped, the line stays";
        EXPECT_EQ(the_line.portfd_is_connected, 0);
        EXPECT_EQ(the_line.kind, &tcp_line);
    }
}

TEST_F(LineTest, ATcpConnectThatHangsNeverHoldsTheCallerUp) {
    // A listener whose queue is full: the connect gets no answer.
    TcpListener l(false, 0);
    ASSERT_GE(l.fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)l.port);
    // These connections take up the places in the listener's queue, which nobody accepts from.
    // They stay open until the end of the test so that the queue stays full.
    std::vector<int> fillers;
    for (int i = 0; i < 3; i++) {
        // The sockets are non-blocking because some of these connects get no answer either and
        // would otherwise stop the test itself. Their results do not matter.
        int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(c, (sockaddr *)&a, sizeof a);
        fillers.push_back(c);
    }
    usleep(100000);
    std::string name = "tcp#127.0.0.1:" + std::to_string(l.port);
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(open_tcp(name), 0);
    double open_secs = seconds_since(t0);
    EXPECT_LT(open_secs, 3.0) << "the open waits a little, not for the connect";
    EXPECT_EQ(the_line.portfd_is_connected, 0);
    EXPECT_EQ(line_wait_fd(), -1);
    // The attempt is still under way from the open, so each further call has to look at it and
    // return. A caller that serves the screen as well cannot stand still for each try.
    for (int i = 0; i < 5; i++) {
        t0 = std::chrono::steady_clock::now();
        term_socket_connect();
        EXPECT_LT(seconds_since(t0), 0.2) << "a later attempt hardly waits";
        EXPECT_EQ(m_getdcd(the_line.portfd), 0);
    }
    for (int c : fillers)
        close(c);
}

// ---------------------------------------------------------------- serial ports present

// A directory standing in for /dev and one for /sys/class/tty.
struct FakeDevices {
    TempDir root;
    // Members are initialised in the order they are declared, so root has to stay above these two,
    // whose paths are made from it.
    std::string dev = root.file("dev"), sys = root.file("sys");
    FakeDevices() {
        mkdir(dev.c_str(), 0755);
        mkdir(sys.c_str(), 0755);
        setenv("PELORIN_DEVDIR", dev.c_str(), 1);
        setenv("PELORIN_SYSTTYDIR", sys.c_str(), 1);
    }
    // The environment belongs to the whole test program. Left set, these variables would send
    // later searches to directories of a test that has ended.
    ~FakeDevices() {
        unsetenv("PELORIN_DEVDIR");
        unsetenv("PELORIN_SYSTTYDIR");
    }
    void device(const std::string &name) { write_file(dev + "/" + name, ""); }
    void by_id(const std::string &name, const std::string &target) {
        system(("mkdir -p " + dev + "/serial/by-id").c_str());
        symlink(target.c_str(), (dev + "/serial/by-id/" + name).c_str());
    }
    void uart(const std::string &name, const char *type) {
        mkdir((sys + "/" + name).c_str(), 0755);
        write_file(sys + "/" + name + "/type", type);
    }
};

// A port with a stable name is listed under that name only, so ttyUSB0 and ttyACM0 do not appear
// again. Numbers sort by value, with ttyUSB2 before ttyUSB10. Names without a number after the
// prefix, such as ttySX and ttyUSB, are no ports, and a dangling link is dropped.
TEST(SerialPorts, StableNamesFirstThenAdaptersThenPortsWithAUart) {
    FakeDevices f;
    for (const char *n :
         {"ttyUSB0", "ttyUSB1", "ttyUSB10", "ttyUSB2", "ttyACM0", "ttyACM1", "ttyS0", "ttyS1",
          "ttyS2", "ttyS10", "ttySX", "ttyUSB", "tty1", "console"})
        f.device(n);
    f.by_id("usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0", "../../ttyUSB0");
    f.by_id("usb-Arduino_Uno_85736323-if00", "../../ttyACM0");
    f.by_id("usb-unplugged-if00-port0", "../../ttyUSB9"); // left behind: dangling
    f.uart("ttyS0", "4\n");
    f.uart("ttyS1", "0\n"); // a port the kernel found no UART for
    f.uart("ttyS10", "4\n");
    // ttyS2: nothing known about it

    std::vector<std::string> got;
    for (const found_port &p : find_serial_ports())
        got.push_back(found_port_text(p));
    const std::string byid = f.dev + "/serial/by-id/";
    std::vector<std::string> want = {
        byid + "usb-Arduino_Uno_85736323-if00 (ttyACM0)",
        byid + "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0 (ttyUSB0)",
        f.dev + "/ttyUSB1",
        f.dev + "/ttyUSB2",
        f.dev + "/ttyUSB10",
        f.dev + "/ttyACM1",
        f.dev + "/ttyS0",
        f.dev + "/ttyS10",
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(found_ports_text(), want[0] + ", " + want[1] + ", " + want[2] + ", " + want[3] +
                                      ", " + want[4] + ", " + want[5] + ", " + want[6] + ", " +
                                      want[7]);
}

TEST(SerialPorts, NoneFound) {
    FakeDevices f;
    f.device("tty0");
    f.device("ttyS0"); // no UART known
    EXPECT_TRUE(find_serial_ports().empty());
    EXPECT_EQ(found_ports_text(), "");
    // This replaces the path set by the helper. A device directory that does not exist gives an
    // empty list, just as one without ports does.
    setenv("PELORIN_DEVDIR", f.root.file("nowhere").c_str(), 1);
    EXPECT_TRUE(find_serial_ports().empty());
}

// ---------------------------------------------------------------- command runner

TEST_F(LineTest, FastsystemSplitsWordsWithoutAShell) {
    std::string out = tmp.file("args");
    write_file(out, "");
    struct Case {
        std::string cmd, want;
    } cases[] = {
        {"/usr/bin/printf %s| 'a b' c\\ d e", "a b|c d|e|"},
        {"/usr/bin/printf %s| a\\xb", "axb|"},
        {"/usr/bin/printf %s| \"it's\" 'say \"hi\"'", "it's|say \"hi\"|"},
        {"/usr/bin/printf %s| $HOME;ls `id` >x", "$HOME;ls|`id`|>x|"}, // no interpreter
        {"/usr/bin/printf %s| one\ttwo\nthree", "one|two|"},           // a line feed ends the line
    };
    for (const auto &c : cases) {
        write_file(out, "");
        EXPECT_EQ(fastsystem(c.cmd.c_str(), nullptr, out.c_str(), nullptr), 0) << c.cmd;
        EXPECT_EQ(read_file(out), c.want) << c.cmd;
    }
}

TEST_F(LineTest, FastsystemStatusAndBackground) {
    // An exit status comes back as it is, and a death by signal as the signal number times 256, so
    // signal 9 gives 2304 and cannot be mistaken for an exit status. A program that cannot be
    // started gives 255, the same as a child that exits with it.
    EXPECT_EQ(fastsystem("/bin/sh -c 'exit 3'", nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(fastsystem("true", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(fastsystem("/nonexistent/program", nullptr, nullptr, nullptr), 255);
    EXPECT_EQ(fastsystem("/bin/sh -c 'kill -9 $$'", nullptr, nullptr, nullptr), 9 << 8);
    EXPECT_EQ(fastsystem("true", tmp.file("missing").c_str(), nullptr, nullptr), 255)
        << "an input that cannot be opened fails the child";

    // A trailing "&" runs in the background; the caller's text is untouched.
    const char *bg = "/bin/sleep 2 &";
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(fastsystem(bg, nullptr, nullptr, nullptr), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 1.0);
    EXPECT_STREQ(bg, "/bin/sleep 2 &");
    // A command waited for afterwards gets its own status, not the sleeper's.
    EXPECT_EQ(fastsystem("/bin/sh -c 'exit 7'", nullptr, nullptr, nullptr), 7);
    int st;
    // This collects the sleeper once its two seconds are over, and ends when waitpid finds no
    // children left, so none is passed on to a later test.
    while (waitpid(-1, &st, 0) > 0) {
    }
}

// A successful call would replace the test program itself, so getting -1 back at all shows that
// nothing was run. The first text has 131 words, too many for the argument list, and the second
// has none, so there is no program to name.
TEST(Fastexec, TooManyWordsRunsNothing) {
    std::string cmd = "true";
    for (int i = 0; i < 130; i++)
        cmd += " w";
    EXPECT_EQ(fastexec(cmd.data()), -1);
    std::string empty = "   ";
    EXPECT_EQ(fastexec(empty.data()), -1);
}

} // namespace
