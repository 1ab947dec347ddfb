// The line: port list, lock files, line parameters and modem lines on pseudo
// terminals, socket lines, and the command runner used for callout/callin.
#include "base/base.h"
#include "line/line.h"
#include "session/session.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

// A pid that belonged to a process which has ended.
pid_t dead_pid() {
    pid_t p = fork();
    if (p == 0) _exit(0);
    int st;
    waitpid(p, &st, 0);
    return p;
}

// A listening Unix-domain socket in a temporary directory.
struct Listener {
    int fd = -1;
    std::string path;
    explicit Listener(const std::string &p, int backlog = 4) : path(p) {
        fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
        bind(fd, (sockaddr *)&a, sizeof a);
        listen(fd, backlog);
    }
    ~Listener() {
        close(fd);
        unlink(path.c_str());
    }
};

void set_socket_addr(const std::string &path) {
    memset(&the_line.portfd_sock_addr, 0, sizeof the_line.portfd_sock_addr);
    the_line.portfd_sock_addr.sun_family = AF_UNIX;
    snprintf(the_line.portfd_sock_addr.sun_path, sizeof the_line.portfd_sock_addr.sun_path, "%s",
             path.c_str());
}

struct LineTest : ::testing::Test {
    TempDir tmp;
    void SetUp() override {
        the_line.portfd_is_socket = 0;
        the_line.portfd_is_connected = 0;
        the_line.portfd = -1;
        the_line.lockfile[0] = '\0';
        signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override {
        lockfile_remove();
        the_line.lockfile[0] = '\0';
        if (the_line.portfd >= 0) close(the_line.portfd);
        the_line.portfd = -1;
        the_line.portfd_is_socket = 0;
        the_line.portfd_is_connected = 0;
    }
};

// ---------------------------------------------------------------- get_port

std::vector<std::string> drain(const char *list) {
    std::vector<std::string> got;
    for (int i = 0; i < 10; i++) {
        char *p = get_port(list);
        if (!p) return got;
        got.emplace_back(p);
    }
    ADD_FAILURE() << "port list never ended: " << list;
    return got;
}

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
            char *again = get_port(c.list);
            ASSERT_NE(again, nullptr) << c.list;
            EXPECT_EQ(std::string(again), c.want[0]);
            drain(c.list);
        }
    }
}

TEST(GetPort, LongListIsCutAt127Characters) {
    std::string entry = "/dev/" + std::string(200, 'x');
    std::vector<std::string> got = drain(entry.c_str());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], entry.substr(0, 127));
}

// ---------------------------------------------------------------- lock files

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
    for (const auto &c : cases) {
        char out[128];
        lockfile_name(out, sizeof out, c.tty, "/L");
        EXPECT_STREQ(out, c.want) << c.tty;
    }
    // The name never outgrows its 128-byte field.
    char out[128];
    std::string longname = "/dev/" + std::string(300, 'z');
    lockfile_name(out, sizeof out, longname.c_str(), "/L");
    EXPECT_EQ(strlen(out), 127u);
}

TEST_F(LineTest, NoLockWithoutUsableDirectory) {
    lockfile_set("/dev/ttyS0", (tmp.path + "/missing").c_str());
    EXPECT_STREQ(the_line.lockfile, "");
    lockfile_set("/dev/ttyS0", "");
    EXPECT_STREQ(the_line.lockfile, "");
    lockfile_set("/dev/ttyS0", tmp.path.c_str());
    EXPECT_EQ(std::string(the_line.lockfile), tmp.path + "/LCK..ttyS0");
}

TEST_F(LineTest, CreateWritesOwnPidWithMode0644AndRemoveDeletesIt) {
    lockfile_set("/dev/ttyS0", tmp.path.c_str());
    mode_t old = umask(0); // the lock's mode must not depend on the caller's mask
    EXPECT_EQ(lockfile_create(1), 0);
    EXPECT_EQ(umask(old), 0) << "the file-creation mask is restored";
    char want[16];
    snprintf(want, sizeof want, "%10d\n", (int)getpid());
    EXPECT_EQ(read_file(the_line.lockfile), want);
    struct stat sb;
    ASSERT_EQ(stat(the_line.lockfile, &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0644u);
    lockfile_remove();
    EXPECT_NE(access(tmp.file("LCK..ttyS0").c_str(), F_OK), 0);
}

TEST_F(LineTest, LockFileContentsDecideWhetherTheDeviceIsLocked) {
    pid_t dead = dead_pid();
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
        {"own pid in the file format",
         [] {
             char b[16];
             snprintf(b, sizeof b, "%10d\n", (int)getpid());
             return std::string(b);
         }(),
         1},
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
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(lockfile_check(1), c.locked) << c.what;
        double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        bool exists = access(the_line.lockfile, F_OK) == 0;
        if (c.locked) {
            EXPECT_TRUE(exists) << c.what << ": a live lock is left alone";
        } else {
            EXPECT_FALSE(exists) << c.what << ": a stale lock is removed";
            EXPECT_GE(secs, 0.9) << c.what << ": after waiting a second";
        }
        unlink(the_line.lockfile);
    }
}

TEST_F(LineTest, StaleLockIsReportedOnTheErrorStream) {
    lockfile_set("/dev/ttyS0", tmp.path.c_str());
    write_file(the_line.lockfile, std::to_string(dead_pid()) + "\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(lockfile_check(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Lockfile is stale. Overriding it..\n");
}

TEST_F(LineTest, ForeignLockIsNeverRemoved) {
    lockfile_set("/dev/ttyS0", tmp.path.c_str());
    write_file(the_line.lockfile, "         1\n"); // held by another program
    EXPECT_EQ(lockfile_check(1), 1);
    lockfile_remove();
    EXPECT_EQ(read_file(the_line.lockfile), "         1\n");
}

TEST_F(LineTest, LockThatCannotBeCreatedLetsTheOpenGoOn) {
    // A lock "directory" that is a plain file: creating the lock fails.
    std::string notdir = tmp.file("plain");
    write_file(notdir, "x");
    lockfile_set("/dev/ttyS0", notdir.c_str());
    ASSERT_NE(the_line.lockfile[0], '\0');
    EXPECT_EQ(lockfile_create(1), 0);
    lockfile_remove(); // nothing of ours to remove; must not touch anything
    EXPECT_EQ(read_file(notdir), "x");
}

TEST_F(LineTest, SocketLinesUseNoLockFile) {
    lockfile_set("/dev/ttyS0", tmp.path.c_str());
    the_line.portfd_is_socket = 1;
    EXPECT_EQ(lockfile_create(0), 0);
    EXPECT_NE(access(the_line.lockfile, F_OK), 0);
}

// ---------------------------------------------------------------- line parameters

TEST(Speed, TableByIntegerDivisionBy100) {
    struct Case {
        const char *text;
        long want; // -1: speed left as it is
    } cases[] = {
        {"115200", B115200},
        {"9600", B9600},
        {"9699", B9600},
        {"300", B300},
        {"38400", B38400},
        {"57600", B57600},
        {"230400", B230400},
        {"460800", B460800},
        {"500000", B500000},
        {"921600", B921600},
        {"1000000", B1000000},
        {"4000000", B4000000},
        {"0", B0},
        {"00", B0},
        {"110", -1},
        {"", -1},
        {"Curr", -1},
        {"12345", -1},
        {"-9600", -1},
        {"4000099", B4000000},
        {"99999999999999999999999", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(m_speed_code(c.text), c.want) << c.text;
}

TEST(Termios, FieldsFromTheSettings) {
    struct Case {
        const char *bits, *par, *stop;
        int swf;
        tcflag_t size, parity, cstopb;
    } cases[] = {
        {"8", "N", "1", 0, CS8, 0, 0},
        {"7", "E", "1", 0, CS7, PARENB, 0},
        {"7", "O", "2", 0, CS7, PARENB | PARODD, CSTOPB},
        {"7", "M", "1", 0, CS8, 0, 0}, // mark/space are done on the eighth bit
        {"7", "S", "1", 0, CS8, 0, 0},
        {"6", "N", "1.5", 1, CS6, 0, 0},
        {"5", "E", "2", 1, CS5, PARENB, CSTOPB},
        {"9", "N", "1", 0, CS8, 0, 0},
        {"", "", "", 0, CS8, 0, 0},
    };
    for (const auto &c : cases) {
        struct termios t;
        memset(&t, 0xff, sizeof t); // everything set: the result must clear what it must
        cfsetospeed(&t, B1200);
        cfsetispeed(&t, B1200);
        m_parms_to_termios(&t, "19200", c.par, c.bits, c.stop, c.swf);
        std::string what = std::string(c.bits) + c.par + c.stop;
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
    // A text outside the table keeps the speed.
    struct termios t;
    memset(&t, 0, sizeof t);
    cfsetospeed(&t, B2400);
    cfsetispeed(&t, B2400);
    m_parms_to_termios(&t, "Curr", "N", "8", "1", 0);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B2400);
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
    m_sethwf(p.slave, 0);
    m_hupcl(p.slave, 1);
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
    EXPECT_TRUE(t.c_cflag & HUPCL);
    EXPECT_FALSE(t.c_cflag & CRTSCTS);
    m_hupcl(p.slave, 0);
    ASSERT_EQ(tcgetattr(p.slave, &t), 0);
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
    for (int i = 0; i < 500 && pending(fd) < n; i++)
        usleep(10000);
}

TEST_F(LineTest, FlushDiscardsWhatWaitsToBeRead) {
    Pty p;
    ASSERT_GE(p.slave, 0);
    m_setparms(p.slave, "9600", "N", "8", "1", 0, 0);
    ASSERT_EQ(write(p.master, "hello", 5), 5);
    wait_pending(p.slave, 5);
    EXPECT_EQ(pending(p.slave), 5);
    m_flush(p.slave);
    EXPECT_EQ(pending(p.slave), 0);

    // While the line is a socket, flushing leaves every descriptor alone.
    ASSERT_EQ(write(p.master, "abc", 3), 3);
    wait_pending(p.slave, 3);
    the_line.portfd_is_socket = 1;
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
    the_line.portfd_is_socket = 1;
    m_setparms(p.slave, "115200", "E", "7", "2", 1, 1);
    m_sethwf(p.slave, 1);
    m_hupcl(p.slave, 1);
    m_dtrtoggle(p.slave, 1);
    m_break(p.slave);
    m_savestate(p.slave);
    the_line.portfd_is_socket = 0;
    m_setparms(p.slave, "300", "N", "8", "1", 0, 0);
    the_line.portfd_is_socket = 1;
    m_restorestate(p.slave);
    m_nohang(p.slave);
    the_line.portfd_is_socket = 0;
    ASSERT_EQ(tcgetattr(p.slave, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), (speed_t)B300);
    EXPECT_EQ(after.c_cflag & (CRTSCTS | HUPCL | CSTOPB), 0u);
}

// ---------------------------------------------------------------- socket lines

TEST_F(LineTest, SocketConnectReportsTheConnectionAsCarrier) {
    std::string path = tmp.file("line.sock");
    set_socket_addr(path);
    the_line.portfd_is_socket = 1;

    // No listener: the line stays unconnected.
    term_socket_connect();
    EXPECT_EQ(the_line.portfd, -1);
    EXPECT_EQ(the_line.portfd_is_connected, 0);
    EXPECT_EQ(m_getdcd(the_line.portfd), 0);

    // A listener appears: the carrier test connects.
    Listener l(path);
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
    set_socket_addr(path);
    the_line.portfd_is_socket = 1;
    term_socket_connect();
    ASSERT_EQ(the_line.portfd_is_connected, 1);
    int peer = accept(l.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);

    // Nothing to read: the wait ends after its time-out.
    char buf[128];
    int n = 99;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(check_io(the_line.portfd, -1, 200, buf, sizeof buf, &n), 0);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(secs, 0.15);
    EXPECT_EQ(n, 99) << "nothing read, nothing stored";

    // At most bufsize - 1 bytes are read, and terminated.
    std::string big(300, 'q');
    ASSERT_EQ(write(peer, big.data(), big.size()), (ssize_t)big.size());
    EXPECT_EQ(check_io(the_line.portfd, -1, 1000, buf, sizeof buf, &n), 1);
    EXPECT_EQ(n, 127);
    EXPECT_EQ(buf[127], '\0');

    // The peer closes: the rest arrives, then the line is closed for a reconnect.
    close(peer);
    int total = 0;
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
    EXPECT_EQ(check_io(a[0], b[0], 500, nullptr, 0, nullptr), 2);
    ASSERT_EQ(write(a[1], "l", 1), 1);
    EXPECT_EQ(check_io(a[0], b[0], 500, nullptr, 0, nullptr), 3);
    char buf[4];
    int n = 0;
    EXPECT_EQ(check_io(a[0], -1, 500, buf, sizeof buf, &n), 1);
    EXPECT_EQ(n, 1);
    EXPECT_STREQ(buf, "l");
    for (int fd : {a[0], a[1], b[0], b[1]})
        close(fd);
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
    while (waitpid(-1, &st, 0) > 0) {
    }
}

TEST(Fastexec, TooManyWordsRunsNothing) {
    std::string cmd = "true";
    for (int i = 0; i < 130; i++)
        cmd += " w";
    EXPECT_EQ(fastexec(cmd.data()), -1);
    std::string empty = "   ";
    EXPECT_EQ(fastexec(empty.data()), -1);
}

} // namespace
