// The running session: opening the line, the relay between line and
// emulator, the emulator's output callback and the status line.
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "dialing/dialing.h"
#include "session/session.h"
#include "screenutil.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <memory>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void setp(char *value, const char *text) {
    snprintf(value, 128, "%s", text);
}

// Our lock file's contents.
std::string lock_text_of_self() {
    char b[16];
    snprintf(b, sizeof b, "%10d\n", (int)getpid());
    return b;
}

struct SessionTest : ::testing::Test {
    TempDir tmp;
    std::string tty;
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        line_set_kind("/dev/ttyS0");
        the_line.portfd.reset();
        the_line.lockfile.clear();
        setp(P_LOCK, tmp.path.c_str());
        setp(P_CALLOUT, "");
        setp(P_PARITY, "N");
        setp(P_BAUDRATE, "115200");
        setp(P_BITS, "8");
        setp(P_STOPBITS, "1");
        setp(P_HASDCD, "Yes");
        setp(P_SHOWSPEED, "d");
        setp(P_PORT, "/dev/ttyS0");
        setp(P_ESCAPE_KEY, "^A");
        term_toggles.alt_override = 0;
        connection.online = -1;
        connection.old_online = -1;
        connection.linespd = 0;
        line_tune.open_term_timeout = 20;
    }
    void TearDown() override {
        lockfile_remove();
        line_close();
        line_set_kind("/dev/ttyS0");
        the_line.dial_tty = nullptr;
    }
    void use_tty(const std::string &name) {
        tty = name;
        the_line.dial_tty = tty.data();
    }
};

// ---------------------------------------------------------------- opening

TEST_F(SessionTest, FullOpenLocksTheDeviceAndRawsTheLine) {
    RawPty p;
    use_tty(p.name);
    ASSERT_EQ(open_term(1, 1, 0), 0);
    ASSERT_GE(the_line.portfd, 0);
    // The lock file holds our pid in the UUCP text form.
    char want[16];
    snprintf(want, sizeof want, "%10d\n", (int)getpid());
    std::string lock = tmp.path + "/LCK..pts_" + p.name.substr(9);
    EXPECT_EQ(the_line.lockfile, lock);
    EXPECT_EQ(read_file(lock), want);
    struct termios t;
    ASSERT_EQ(tcgetattr(the_line.portfd, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B115200);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & HUPCL);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    // The descriptor is blocking again after the non-blocking open.
    EXPECT_EQ(fcntl(the_line.portfd, F_GETFL) & O_NONBLOCK, 0);
    lockfile_remove();
    EXPECT_NE(access(lock.c_str(), F_OK), 0);
}

TEST_F(SessionTest, DeviceLockedByALiveProcessIsRefused) {
    RawPty p;
    use_tty(p.name);
    std::string lock = tmp.path + "/LCK..pts_" + p.name.substr(9);
    write_file(lock, std::to_string(getpid()) + "\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_term(1, 1, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Device " + p.name + " is locked.\n");
    EXPECT_EQ(the_line.portfd, -1);
    EXPECT_EQ(open_result.open_term_locked, 1);
    EXPECT_TRUE(access(lock.c_str(), F_OK) == 0) << "the other program's lock stays";

    // Inside a session the refusal is quiet and keeps the screen.
    open_result.open_term_in_session = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_term(1, 1, 1), -1);
    open_result.open_term_in_session = 0;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(open_result.open_term_locked, 1);
}

TEST_F(SessionTest, LockThatCannotBeCreatedRefusesTheDevice) {
    RawPty p;
    use_tty(p.name);
    // The lock directory is a plain file: the device must not be opened
    // without its lock.
    std::string notdir = tmp.file("plain");
    write_file(notdir, "x");
    setp(P_LOCK, notdir.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_term(1, 1, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "pelorin: cannot create lock file " + notdir +
                                                          "/LCK..pts_" + p.name.substr(9) +
                                                          ": Not a directory\n");
    EXPECT_EQ(the_line.portfd, -1);
    EXPECT_EQ(open_result.open_term_failure, OPEN_LOCK_FAILED);
    EXPECT_EQ(open_result.open_term_errno, ENOTDIR);
    EXPECT_EQ(read_file(notdir), "x");
}

TEST_F(SessionTest, DeviceHeldByAnotherProgramsAdvisoryLockIsRefused) {
    RawPty p;
    use_tty(p.name);
    int other = open(p.name.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_term(1, 1, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Device " + p.name + " is locked.\n");
    EXPECT_EQ(open_result.open_term_locked, 1);
    EXPECT_EQ(the_line.portfd, -1);
    EXPECT_NE(access((tmp.path + "/LCK..pts_" + p.name.substr(9)).c_str(), F_OK), 0)
        << "our lock file is given up again";
    // -o (no initialisation) claims nothing, so it opens.
    EXPECT_EQ(open_term(0, 0, 1), 0);
    close(other);
}

TEST_F(SessionTest, MissingLockDirectoryOpensWithoutLock) {
    RawPty p;
    use_tty(p.name);
    setp(P_LOCK, (tmp.path + "/nope").c_str());
    EXPECT_EQ(open_term(1, 1, 0), 0);
    EXPECT_EQ(the_line.lockfile, "");
}

TEST_F(SessionTest, PartialOpenTakesNoLock) {
    RawPty p;
    use_tty(p.name);
    EXPECT_EQ(open_term(0, 0, 1), 0);
    EXPECT_GE(the_line.portfd, 0);
    EXPECT_NE(access((tmp.path + "/LCK..pts_" + p.name.substr(9)).c_str(), F_OK), 0);
}

TEST_F(SessionTest, MissingDeviceFailsWithTheSystemReason) {
    use_tty(tmp.file("ttyNONE"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_term(1, 1, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pelorin: cannot open " + tty + ": No such file or directory\n");
    EXPECT_NE(access(tmp.file("LCK..ttyNONE").c_str(), F_OK), 0) << "lock removed again";
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_term(1, 1, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no_msgs";
}

TEST_F(SessionTest, CalloutRunsBeforeAFullOpen) {
    RawPty p;
    use_tty(p.name);
    std::string mark = tmp.file("called");
    std::string cmd = "/usr/bin/touch " + mark;
    setp(P_CALLOUT, cmd.c_str());
    EXPECT_EQ(open_term(1, 1, 0), 0);
    EXPECT_EQ(access(mark.c_str(), F_OK), 0);
    line_close();
    lockfile_remove();

    setp(P_CALLOUT, "/bin/false");
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_term(1, 1, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Could not setup for dial out.\n");
    EXPECT_NE(access(the_line.lockfile.c_str(), F_OK), 0) << "lock removed";
}

TEST_F(SessionTest, SocketLineWithoutListenerStillOpens) {
    std::string path = tmp.file("line.sock");
    std::string name = "unix#" + path;
    use_tty(name);
    EXPECT_EQ(open_term(1, 1, 0), 0);
    EXPECT_EQ(the_line.kind, &unix_socket_line);
    EXPECT_EQ(the_line.portfd_is_connected, 0);
    EXPECT_EQ(the_line.portfd, -1);
    EXPECT_EQ(the_line.lockfile, "");
    // No lock file appears in the lock directory.
    EXPECT_EQ(read_file(tmp.path + "/LCK..line.sock"), "");
    // The socket named after "unix#" is the one connected to, once it listens.
    int l = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(l, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(l, 1), 0);
    EXPECT_EQ(m_getdcd(the_line.portfd), 1);
    int peer = accept(l, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(write(the_line.portfd, "hi", 2), 2);
    char buf[4];
    EXPECT_EQ(read(peer, buf, sizeof buf), 2);
    close(peer);
    close(l);
}

TEST_F(SessionTest, SocketPathTooLongForTheAddressIsRefused) {
    // Cut to fit, it would name another socket.
    std::string name = "unix#" + tmp.path + "/" + std::string(120, 's');
    use_tty(name);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_term(1, 1, 0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pelorin: cannot open " + name + ": File name too long\n");
}

TEST_F(SessionTest, OpenThatHangsIsCutOffByTheAlarm) {
    // A listener whose backlog is full makes connect() wait.
    std::string path = tmp.file("busy.sock");
    int l = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(l, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(l, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; i++) {
        int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(c, (sockaddr *)&a, sizeof a);
        fillers.push_back(c);
    }
    std::string name = "unix#" + path;
    use_tty(name);
    line_tune.open_term_timeout = 1;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(open_term(1, 1, 0), 0);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(secs, 0.9);
    EXPECT_LT(secs, 5);
    EXPECT_EQ(the_line.portfd_is_connected, 0);
    EXPECT_EQ(the_line.portfd, -1) << "the half-made socket is closed";
    // The alarm is off and ignored afterwards.
    EXPECT_EQ(alarm(0), 0u);
    struct sigaction sa;
    sigaction(SIGALRM, nullptr, &sa);
    EXPECT_EQ(sa.sa_handler, SIG_IGN);
    for (int c : fillers)
        close(c);
    close(l);
}

// ---------------------------------------------------------------- do_output

TEST_F(SessionTest, OutputAppliesMarkParity) {
    RawPty p;
    use_tty(p.name);
    ASSERT_EQ(open_term(0, 0, 1), 0);
    struct Case {
        const char *parity;
        std::string in, want;
    } cases[] = {
        {"N", "A\x01", "A\x01"},
        {"S", "A", "A"},
        {"M", "A\x01", "\xc1\x81"},
        {"M", std::string(600, 'a'), std::string(600, '\xe1')}, // longer than one piece
    };
    for (const auto &c : cases) {
        setp(P_PARITY, c.parity);
        do_output(c.in.data(), (int)c.in.size());
        std::string got;
        char buf[1024];
        while (got.size() < c.want.size()) {
            ssize_t n = read(p.master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, (size_t)n);
        }
        EXPECT_EQ(got, c.want) << c.parity;
    }
    setp(P_PARITY, "N");
    do_output("up to the zero", 0);
    char buf[32];
    ASSERT_EQ(read(p.master, buf, sizeof buf), 14);
}

// ---------------------------------------------------------------- status line

std::string render(const char *fmt, int cols = 80) {
    std::vector<char> out((size_t)cols + 1);
    status_render(fmt, out.data(), cols);
    return std::string(out.data());
}

std::string trimmed(const char *fmt, int cols = 80) {
    std::string s = render(fmt, cols);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

TEST_F(SessionTest, StatusCodes) {
    vt.cursor = 1;
    vt.type = VT100;
    EXPECT_EQ(trimmed("%H for help"), "CTRL-A Z for help");
    EXPECT_EQ(trimmed("%b"), "115200 8N1");
    setp(P_SHOWSPEED, "l");
    connection.linespd = 9600;
    EXPECT_EQ(trimmed("[%b]"), "[  9600 8N1]");
    setp(P_SHOWSPEED, "d");
    line_set_kind("unix#/tmp/s");
    EXPECT_EQ(trimmed("%b"), "unix-socket");
    line_set_kind("/dev/ttyS0");
    EXPECT_EQ(trimmed("%C"), "NOR");
    vt.cursor = 2;
    EXPECT_EQ(trimmed("%C"), "APP");
    EXPECT_EQ(trimmed("%T"), "VT102");
    vt.type = ANSI;
    EXPECT_EQ(trimmed("%T"), "ANSI");
    vt.type = MINIX;
    EXPECT_EQ(trimmed("<%T>"), "<>");
    EXPECT_EQ(trimmed("%V"), "2.7");
    EXPECT_EQ(trimmed("%%|%Q|50%"), "%|?Q|50%");

    struct {
        const char *port, *want;
    } ports[] = {
        {"/dev/serial/by-id/usb-FTDI_1234-if00-port0", "usb-FTDI_1234-if00-port0"},
        {"/dev/serial/by-path/pci-1", "pci-1"},
        {"/dev/serial/x", "x"},
        {"/dev/ttyUSB0", "ttyUSB0"},
        {"unix#/tmp/s", "unix#/tmp/s"},
    };
    for (const auto &c : ports) {
        setp(P_PORT, c.port);
        EXPECT_EQ(trimmed("%D"), c.want) << c.port;
    }
    // Too long for the room left: only its tail, one less than the room.
    setp(P_PORT, "/dev/serial/by-id/usb-FTDI_1234-if00-port0");
    // 21 columns: 11 left after the prefix, so the last 10 characters.
    EXPECT_EQ(render("0123456789%D", 21), "0123456789if00-port0");
}

TEST_F(SessionTest, StatusOnlineTime) {
    setp(P_HASDCD, "Yes");
    connection.online = -1;
    EXPECT_EQ(trimmed("%t"), "Offline");
    connection.online = 3725;
    EXPECT_EQ(trimmed("%t"), "Online 1:2");
    connection.online = 305;
    EXPECT_EQ(trimmed("%t"), "Online 0:5");
    setp(P_HASDCD, "No");
    EXPECT_EQ(trimmed("%t"), "ONLINE 0:5");
    connection.online = -1;
    EXPECT_EQ(trimmed("%t"), "OFFLINE");
}

TEST_F(SessionTest, StatusLineWidth) {
    // Always COLS - 1 characters: padded, or cut.
    EXPECT_EQ(render("x").size(), 79u);
    std::string longfmt(200, 'y');
    EXPECT_EQ(render(longfmt.c_str()), std::string(79, 'y'));
    EXPECT_EQ(render("%H%H%H%H%H%H%H%H%H%H%H%H", 40).size(), 39u);
    EXPECT_EQ(render("abc", 1), "");
}

TEST_F(SessionTest, EscKeyNames) {
    struct {
        const char *key;
        int alt;
        const char *want;
    } cases[] = {
        {"^A", 0, "CTRL-A "}, {"^B", 0, "CTRL-B "}, {"^[", 0, "Meta-"},
        {"E", 0, "Meta-"},    {"Meta", 0, "Meta-"}, {"^A", 1, "Meta-"},
    };
    for (const auto &c : cases) {
        setp(P_ESCAPE_KEY, c.key);
        term_toggles.alt_override = c.alt;
        EXPECT_STREQ(esc_key(), c.want) << c.key;
    }
    term_toggles.alt_override = 0;
}

TEST_F(SessionTest, TimedMessageReplacesTheLine) {
    status_set_display("Local echo ON", 0);
    std::string line = render("%$");
    EXPECT_EQ(line, "Local echo ON" + std::string(79 - 13, ' '));
    std::string longmsg(100, 'm');
    status_set_display(longmsg.c_str(), 5);
    EXPECT_EQ(render("%$", 200), std::string(79, 'm') + std::string(199 - 79, ' '));
}

TEST_F(SessionTest, CarrierLossIsLogged) {
    std::string log = tmp.file("pelorin.log");
    snprintf(logfname, sizeof logfname, "%s", log.c_str());
    setp(P_HASDCD, "No");
    setp(P_LOGCONN, "Yes");
    connection.bogus_dcd = 1;
    timer_update();
    EXPECT_EQ(connection.online, 0);
    EXPECT_EQ(connection.old_online, 0) << "coming online is taken at once";
    // A minute on, the online time shown is refreshed; 5 seconds after
    // that the carrier drops, and the log has the real time connected.
    connection.online_start = time(nullptr) - 60;
    timer_update();
    EXPECT_EQ(connection.old_online, 60);
    connection.online_start = time(nullptr) - 65;
    connection.bogus_dcd = 0;
    timer_update();
    EXPECT_EQ(connection.online, -1);
    EXPECT_EQ(connection.old_online, -1);
    std::string text = read_file(log);
    ASSERT_GE(text.size(), 18u);
    EXPECT_EQ(text.substr(18), "Gone offline (0:01:05)\n");

    // With logconn off nothing is written; an unwritable log is silent.
    setp(P_LOGCONN, "No");
    connection.online = connection.old_online = 10;
    timer_update();
    EXPECT_EQ(read_file(log).size(), text.size());
    snprintf(logfname, sizeof logfname, "%s", "/nonexistent/dir/pelorin.log");
    setp(P_LOGCONN, "Yes");
    connection.online = connection.old_online = 10;
    timer_update();
    EXPECT_EQ(connection.old_online, -1);
    logfname[0] = '\0';
}

// ---------------------------------------------------------------- the relay

// Collects what the session hands to the emulator.
std::string received;
std::atomic<size_t> received_size{0};
size_t expect_size = 0;
int key_fd = -1;
const char *keys_when_done = "\001x";

void collect(const unsigned char *s, int n) {
    EXPECT_LE(n, 4096 * 3) << "chunks of at most one read of 4096 bytes";
    received.append((const char *)s, (size_t)n);
    received_size = received.size();
    if (expect_size && received.size() >= expect_size && key_fd >= 0) {
        ssize_t w = write(key_fd, keys_when_done, strlen(keys_when_done));
        (void)w;
        expect_size = 0;
    }
}

unsigned werror_calls = 0;
unsigned count_pause(unsigned) {
    werror_calls++;
    return 0;
}

// A session on a pty line with the keyboard on a pipe and the screen sent
// to /dev/null.
struct RelayTest : SessionTest {
    RawPty line;
    int keys[2] = {-1, -1};
    int saved0 = -1, saved1 = -1;
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_EQ(pipe(keys), 0);
        saved0 = dup(0);
        saved1 = dup(1);
        dup2(keys[0], 0);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
        setenv("TERM", "vt100", 1);
        setenv("LINES", "24", 1);
        setenv("COLUMNS", "80", 1);
        setp(P_ZAUTO, "");
        setp(P_HASDCD, "No");
        setp(P_STATUSLINE, "enabled");
        setp(P_HISTLINES, "0");
        term_toggles.display_hex = 0;
        ASSERT_EQ(win_init(7, 0, 0), 0);
        init_emul(VT100, 1);
        use_tty(line.name);
        ASSERT_EQ(open_term(0, 0, 1), 0);
        received.clear();
        received_size = 0;
        key_fd = keys[1];
        session.session_rx_sink = collect;
        werror_pause = count_pause;
        werror_calls = 0;
    }
    void TearDown() override {
        session.session_rx_sink = nullptr;
        key_fd = -1;
        if (us) pl_wclose(us, 0);
        if (st) pl_wclose(st, 0);
        us = st = nullptr;
        term_toggles.tempst = 0;
        if (stdwin) pl_wclose(stdwin, 0);
        dup2(saved0, 0);
        dup2(saved1, 1);
        close(saved0);
        close(saved1);
        close(keys[0]);
        close(keys[1]);
        SessionTest::TearDown();
    }
};

TEST_F(RelayTest, MegabytesArriveWholeAndInOrder) {
    std::string pattern;
    const size_t total = 4 << 20;
    pattern.reserve(total);
    for (size_t i = 0; pattern.size() < total; i++)
        pattern.push_back((char)((i * 7 + i / 251) & 0xff));
    expect_size = total;
    std::thread far([&] {
        size_t off = 0;
        while (off < total) {
            ssize_t n =
                write(line.master, pattern.data() + off, std::min<size_t>(65536, total - off));
            if (n <= 0) break;
            off += (size_t)n;
        }
    });
    int c = do_terminal();
    far.join();
    EXPECT_EQ(c, 'x');
    ASSERT_EQ(received.size(), total);
    EXPECT_TRUE(received == pattern) << "bytes lost, duplicated or reordered";
}

TEST_F(RelayTest, ParityStrippingAndHexDisplay) {
    struct Case {
        const char *parity;
        int hex;
        std::string in, want;
    } cases[] = {
        {"N", 0,
         "\xc1"
         "b",
         "\xc1"
         "b"},
        {"M", 0,
         "\xc1"
         "b",
         "Ab"},
        {"S", 0, "\xe2", "b"},
        {"N", 1, "A\n\xff", "41 0a ff "},
        {"M", 1, "\xc1", "41 "},
    };
    for (const auto &c : cases) {
        setp(P_PARITY, c.parity);
        term_toggles.display_hex = c.hex;
        received.clear();
        expect_size = c.want.size();
        ASSERT_EQ(write(line.master, c.in.data(), c.in.size()), (ssize_t)c.in.size());
        EXPECT_EQ(do_terminal(), 'x') << c.parity << c.hex;
        EXPECT_EQ(received, c.want) << c.parity << c.hex;
    }
    term_toggles.display_hex = 0;
}

TEST_F(RelayTest, TypedKeysReachTheLineAndCommandKeyTwiceSendsIt) {
    expect_size = 0;
    ASSERT_EQ(write(keys[1], "hi\001\001\001q", 6), 6);
    EXPECT_EQ(do_terminal(), 'q');
    EXPECT_EQ(drain_fd(line.master, 200), "hi\001");
}

// What the far side of a line receives, write by write: a socket pair that
// keeps the boundaries of each write stands in for the line.
struct WriteBoundaries {
    int far = -1;
    WriteBoundaries() {
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv) != 0) return;
        line_close();
        the_line.kind = &unix_socket_line;
        the_line.portfd.reset(sv[0]);
        the_line.portfd_is_connected = 1;
        far = sv[1];
    }
    ~WriteBoundaries() {
        if (far >= 0) close(far);
        the_line.portfd.reset();
        the_line.portfd_is_connected = 0;
        the_line.kind = &device_line;
    }
    // The writes that have arrived, each whole.
    std::vector<std::string> writes() {
        std::vector<std::string> out;
        char buf[65536];
        for (;;) {
            ssize_t n = recv(far, buf, sizeof buf, MSG_DONTWAIT);
            if (n <= 0) break;
            out.emplace_back(buf, (size_t)n);
        }
        return out;
    }
};

// The keys of one read of the keyboard go to the line in one write, in the
// order typed, whatever they are: plain text, a function key, a macro, the
// command key twice; a command key and its command in the same read end the
// batch, and what came before it has gone out.
TEST_F(RelayTest, KeysOfOneReadGoToTheLineInOneWrite) {
    WriteBoundaries line2;
    ASSERT_GE(line2.far, 0);
    setp(P_MACENAB, "Yes");
    setp(P_MAC(0), "hello^M");
    struct Case {
        std::string typed;
        int command;
        std::vector<std::string> writes;
    } cases[] = {
        {"ab\033OP\033OQ\r\001\001cd\001q", 'q', {"abhello\r\033OQ\r\001cd"}},
        {"one line\r\001x", 'x', {"one line\r"}},
        // A large paste comes in reads of at most 4 KiB: one write each.
        {std::string(6000, 'p') + "\001x", 'x', {std::string(4096, 'p'), std::string(1904, 'p')}},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(write(keys[1], c.typed.data(), c.typed.size()), (ssize_t)c.typed.size());
        EXPECT_EQ(do_terminal(), c.command);
        EXPECT_EQ(line2.writes(), c.writes) << c.typed.substr(0, 20);
    }
}

// With local echo on, the keys of one read are shown and still go out in
// one write.
TEST_F(RelayTest, LocalEchoOfOneReadIsShownAndSentInOneWrite) {
    WriteBoundaries line2;
    ASSERT_GE(line2.far, 0);
    vt_opts.echo = 1;
    set_local_echo(1);
    const std::string typed = "echo me\r\001x";
    ASSERT_EQ(write(keys[1], typed.data(), typed.size()), (ssize_t)typed.size());
    EXPECT_EQ(do_terminal(), 'x');
    vt_opts.echo = 0;
    set_local_echo(0);
    EXPECT_EQ(line2.writes(), std::vector<std::string>{"echo me\r"});
    std::string screen;
    for (int y = 0; y < 24; y++)
        screen += map_text(0, y, 80) + "\n";
    EXPECT_NE(screen.find("echo me"), std::string::npos) << screen;
}

// A far side that stops reading: the session does not hang. What the line
// refuses for a while is dropped and the user told, and the command key
// still works.
TEST_F(RelayTest, LineThatTakesNothingDoesNotHangTheSession) {
    WriteBoundaries line2;
    ASSERT_GE(line2.far, 0);
    int small = 4096;
    setsockopt(the_line.portfd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    long saved = line_tune.send_stall_ms;
    line_tune.send_stall_ms = 200;
    std::string typed(200000, 'k');
    std::thread user([&] {
        size_t off = 0;
        while (off < typed.size()) {
            ssize_t n = write(keys[1], typed.data() + off, typed.size() - off);
            if (n <= 0) break;
            off += (size_t)n;
        }
        ssize_t w = write(keys[1], "\001x", 2);
        (void)w;
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(do_terminal(), 'x');
    user.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    line_tune.send_stall_ms = saved;
    EXPECT_LT(secs, 30.0);
    char status[81];
    status_render("%$", status, 80);
    EXPECT_NE(std::string(status).find("The line takes no data"), std::string::npos) << status;
    // What did go out is the start of what was typed, in order.
    std::string got;
    for (const std::string &w : line2.writes())
        got += w;
    EXPECT_GT(got.size(), 0u);
    EXPECT_LT(got.size(), typed.size());
    EXPECT_EQ(got, typed.substr(0, got.size()));
}

TEST_F(RelayTest, ZmodemSignatureStartsTheDownload) {
    setp(P_ZAUTO, "D");
    // Three asterisks: the third resets the matcher, so no download.
    std::string no = "***\030B00";
    expect_size = no.size();
    ASSERT_EQ(write(line.master, no.data(), no.size()), (ssize_t)no.size());
    EXPECT_EQ(do_terminal(), 'x');
    EXPECT_EQ(received, no);
    EXPECT_EQ(werror_calls, 0u);

    // The signature: the download of protocol slot D starts (here a
    // stand-in receiver that takes a given number of bytes from its input
    // and leaves a mark when done). The signature and the rest of the read
    // go to the receiver, then what the line delivers while it runs; what it
    // does not take comes back to the screen, and the session goes on.
    std::string got = tmp.file("got");
    std::string mark = tmp.file("done");
    std::string prog = tmp.file("fake-rz");
    write_file(prog, "#!/bin/sh\nhead -c \"$1\" > " + got + "\necho \"$2\" > " + mark + "\n");
    chmod(prog.c_str(), 0755);
    setp(P_SOUND, "No");
    setp(P_DOWNDIR, tmp.path.c_str());
    struct Case {
        const char *takes;    // bytes the receiver reads
        std::string first;    // the read that holds the signature
        std::string second;   // a read of its own after the first
        std::string later;    // sent while the receiver runs
        std::string receiver; // what the receiver got
        std::string screen;   // what the session showed
    } cases[] = {
        {"10", "ab**\030B00rest", "", "", "**\030B00rest", "ab**\030B00"},
        // The signature split across two reads.
        {"10", "ab**\030", "B00rest", "", "**\030B00rest", "ab**\030B00"},
        {"14", "ab**\030B00rest", "", "more", "**\030B00restmore", "ab**\030B00"},
        // A receiver that takes nothing: the bytes after the signature are
        // shown, the signature itself only once.
        {"0", "ab**\030B00rest", "", "", "", "ab**\030B00rest"},
    };
    for (const auto &c : cases) {
        unlink(got.c_str());
        unlink(mark.c_str());
        setp(P_PPROG(3), (prog + " " + c.takes + " done").c_str());
        received.clear();
        received_size = 0;
        ASSERT_EQ(write(line.master, c.first.data(), c.first.size()), (ssize_t)c.first.size());
        expect_size = 0;
        std::thread later([&] {
            if (!c.second.empty()) {
                for (int i = 0; i < 100 && received_size < c.first.size(); i++)
                    usleep(20000);
                ssize_t w = write(line.master, c.second.data(), c.second.size());
                (void)w;
            }
            // Once the receiver runs, more bytes arrive; once it has ended,
            // the session leaves.
            for (int i = 0; i < 100 && access(got.c_str(), F_OK) != 0; i++)
                usleep(50000);
            if (!c.later.empty()) {
                ssize_t w = write(line.master, c.later.data(), c.later.size());
                (void)w;
            }
            for (int i = 0; i < 100 && access(mark.c_str(), F_OK) != 0; i++)
                usleep(50000);
            ssize_t w = write(keys[1], "\001x", 2);
            (void)w;
        });
        EXPECT_EQ(do_terminal(), 'x') << c.takes;
        later.join();
        EXPECT_EQ(read_file(mark), "done\n") << "the download was started";
        EXPECT_EQ(read_file(got), c.receiver) << c.takes;
        EXPECT_EQ(received, c.screen) << c.takes;
    }

    // Bytes that arrive after the download are the session's again.
    received.clear();
    expect_size = 5;
    ASSERT_EQ(write(line.master, "after", 5), 5);
    EXPECT_EQ(do_terminal(), 'x');
    EXPECT_EQ(received, "after");

    // With zauto empty nothing happens.
    std::string yes = "ab**\030B00rest";
    setp(P_ZAUTO, "");
    received.clear();
    werror_calls = 0;
    expect_size = yes.size();
    ASSERT_EQ(write(line.master, yes.data(), yes.size()), (ssize_t)yes.size());
    EXPECT_EQ(do_terminal(), 'x');
    EXPECT_EQ(werror_calls, 0u);
    EXPECT_EQ(received, yes);
}

// A receiver that stops reading while the line goes on delivering (more
// than a pipe holds) and then ends: nothing is lost, nothing shown twice, and
// the session is not held up.
TEST_F(RelayTest, ZmodemReceiverThatStopsReadingLosesNothing) {
    setp(P_ZAUTO, "D");
    setp(P_SOUND, "No");
    setp(P_DOWNDIR, tmp.path.c_str());
    std::string got = tmp.file("got");
    std::string all_sent = tmp.file("all-sent");
    std::string prog = tmp.file("fake-rz");
    // It takes 10 bytes, then waits (boundedly) until the far side has sent
    // everything before it ends.
    write_file(prog, "#!/bin/sh\nhead -c 10 > " + got + "\ni=0\nwhile [ ! -e " + all_sent +
                         " ] && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done\n");
    chmod(prog.c_str(), 0755);
    setp(P_PPROG(3), prog.c_str());

    std::string pattern;
    for (size_t i = 0; pattern.size() < 300000; i++)
        pattern.push_back((char)('a' + (i * 7 + i / 26) % 26));
    const std::string first = "ab**\030B00rest";
    received.clear();
    received_size = 0;
    expect_size = 2 + 6 + pattern.size();
    ASSERT_EQ(write(line.master, first.data(), first.size()), (ssize_t)first.size());
    std::thread far([&] {
        for (int i = 0; i < 100 && access(got.c_str(), F_OK) != 0; i++)
            usleep(50000);
        // Everything up to the line's own buffer is full (the receiver's
        // pipe and the relay behind it are full by then); the rest goes
        // once the receiver has ended and the session reads again.
        fcntl(line.master, F_SETFL, fcntl(line.master, F_GETFL) | O_NONBLOCK);
        size_t off = 0;
        while (off < pattern.size()) {
            ssize_t n = write(line.master, pattern.data() + off, pattern.size() - off);
            if (n > 0) {
                off += (size_t)n;
                continue;
            }
            if (errno != EAGAIN) break;
            write_file(all_sent, "");
            struct pollfd p = {line.master, POLLOUT, 0};
            poll(&p, 1, 100);
        }
        write_file(all_sent, "");
        fcntl(line.master, F_SETFL, fcntl(line.master, F_GETFL) & ~O_NONBLOCK);
    });
    EXPECT_EQ(do_terminal(), 'x');
    far.join();
    EXPECT_EQ(read_file(got), "**\030B00rest");
    EXPECT_EQ(received.size(), 8 + pattern.size());
    EXPECT_TRUE(received == "ab**\030B00" + pattern) << "bytes lost, duplicated or reordered";
}

TEST_F(RelayTest, LostLineIsReopenedWhenItComesBack) {
    // A socket line whose peer goes away and comes back.
    line_close();
    std::string path = tmp.file("line.sock");
    std::string name = "unix#" + path;
    use_tty(name);
    ASSERT_EQ(open_term(0, 0, 1), 0);
    EXPECT_EQ(the_line.portfd_is_connected, 0);

    int l = socket(AF_UNIX, SOCK_STREAM, 0);
    std::thread peer([&] {
        usleep(1500000); // no listener for the first turns
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        bind(l, (sockaddr *)&a, sizeof a);
        listen(l, 1);
        int c = accept(l, nullptr, nullptr);
        ssize_t w = write(c, "one", 3);
        usleep(200000);
        close(c);                        // the peer leaves
        c = accept(l, nullptr, nullptr); // and the session reconnects
        w = write(c, "two", 3);
        (void)w;
        usleep(1500000);
        close(c);
    });
    expect_size = 6;
    int c = do_terminal();
    peer.join();
    close(l);
    EXPECT_EQ(c, 'x');
    EXPECT_EQ(received, "onetwo");
}

// A device line whose operations are counted: what the session asks of the
// line while bytes stream in.
std::atomic<int> alive_calls{0}, carrier_calls{0}, modem_calls{0};
line_ops counting_device;
bool counting_alive(int fd) {
    alive_calls++;
    return device_line.alive(fd);
}
int counting_carrier(int fd) {
    carrier_calls++;
    return device_line.carrier(fd);
}
int counting_get_modem(int fd, int *bits) {
    modem_calls++;
    return device_line.get_modem(fd, bits);
}

// Character-set conversion across reads: a character split between two
// reads is converted whole, and an invalid byte passes as it is while the
// bytes after it are converted.
TEST_F(RelayTest, ConvertedTextIsWholeAcrossReads) {
    const char *lang = getenv("LANG");
    std::string saved_lang = lang ? lang : "";
    setenv("LANG", "C.UTF-8", 1);
    ASSERT_EQ(open_iconv("EUC-JP"), 0);
    struct Case {
        std::string first, second, want;
    } cases[] = {
        // U+65E5 is C6 FC in EUC-JP, E6 97 A5 in UTF-8.
        {"a\xc6",
         "\xfc"
         "b",
         "a\xe6\x97\xa5"
         "b"},
        {"x\xff"
         "y\xc6\xfc",
         "", "x\xffy\xe6\x97\xa5"},
    };
    for (const auto &c : cases) {
        received.clear();
        received_size = 0;
        expect_size = c.want.size();
        ASSERT_EQ(write(line.master, c.first.data(), c.first.size()), (ssize_t)c.first.size());
        std::thread far([&] {
            if (c.second.empty()) return;
            // The second part is a read of its own: once the first has
            // been taken (its complete characters shown).
            for (int i = 0; i < 100 && received_size == 0; i++)
                usleep(20000);
            ssize_t w = write(line.master, c.second.data(), c.second.size());
            (void)w;
        });
        EXPECT_EQ(do_terminal(), 'x');
        far.join();
        EXPECT_EQ(received, c.want);
    }
    close_iconv();
    if (lang)
        setenv("LANG", saved_lang.c_str(), 1);
    else
        unsetenv("LANG");
}

// With conversion on, the receiver of an automatic download still gets the
// bytes as the line delivered them; the text before the signature is shown
// converted.
TEST_F(RelayTest, ZmodemReceiverGetsUnconvertedBytes) {
    const char *lang = getenv("LANG");
    std::string saved_lang = lang ? lang : "";
    setenv("LANG", "C.UTF-8", 1);
    ASSERT_EQ(open_iconv("EUC-JP"), 0);
    setp(P_ZAUTO, "D");
    setp(P_SOUND, "No");
    setp(P_DOWNDIR, tmp.path.c_str());
    std::string got = tmp.file("got");
    std::string prog = tmp.file("fake-rz");
    write_file(prog, "#!/bin/sh\nhead -c 10 > " + got + ".tmp\nmv " + got + ".tmp " + got + "\n");
    chmod(prog.c_str(), 0755);
    setp(P_PPROG(3), prog.c_str());
    received.clear();
    const std::string first = "\xc6\xfc**\030B00\xc6\xfc\xff\x01";
    ASSERT_EQ(write(line.master, first.data(), first.size()), (ssize_t)first.size());
    std::thread later([&] {
        for (int i = 0; i < 100 && access(got.c_str(), F_OK) != 0; i++)
            usleep(50000);
        ssize_t w = write(keys[1], "\001x", 2);
        (void)w;
    });
    EXPECT_EQ(do_terminal(), 'x');
    later.join();
    close_iconv();
    if (lang)
        setenv("LANG", saved_lang.c_str(), 1);
    else
        unsetenv("LANG");
    EXPECT_EQ(read_file(got), "**\030B00\xc6\xfc\xff\x01");
    EXPECT_EQ(received, "\xe6\x97\xa5**\030B00");
}

TEST_F(RelayTest, LineHealthAndCarrierAreLookedAtOnceASecondNotPerChunk) {
    setp(P_HASDCD, "Yes");
    counting_device = device_line;
    counting_device.alive = counting_alive;
    counting_device.carrier = counting_carrier;
    counting_device.get_modem = counting_get_modem;
    the_line.kind = &counting_device;
    alive_calls = carrier_calls = modem_calls = 0;

    const size_t total = 2 << 20; // some 16000 chunks
    std::string pattern(total, 'p');
    expect_size = total;
    auto t0 = std::chrono::steady_clock::now();
    std::thread far([&] {
        size_t off = 0;
        while (off < total) {
            ssize_t n =
                write(line.master, pattern.data() + off, std::min<size_t>(65536, total - off));
            if (n <= 0) break;
            off += (size_t)n;
        }
    });
    EXPECT_EQ(do_terminal(), 'x');
    far.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    the_line.kind = &device_line;
    EXPECT_EQ(received.size(), total);
    const int most = (int)secs + 2;
    EXPECT_GE(alive_calls, 1) << "the line is looked at";
    EXPECT_LE(alive_calls, most) << "in " << secs << " s";
    EXPECT_GE(carrier_calls, 1);
    EXPECT_LE(carrier_calls, most) << "in " << secs << " s";
    // A pseudo terminal has no modem lines: the carrier test does not ask the
    // driver for them.
    EXPECT_EQ(the_line.has_modem_lines, 0);
    EXPECT_EQ(m_getdcd(the_line.portfd), -1);
}

// Lines of a file (0 when there is none).
int lines_in(const std::string &path) {
    std::string t = read_file(path);
    return (int)std::count(t.begin(), t.end(), '\n');
}

TEST_F(RelayTest, CalloutRunsOncePerFullOpenNotWhileASocketWaitsForItsPeer) {
    line_close();
    std::string mark = tmp.file("callouts");
    std::string cmd = "/bin/sh -c 'echo called >> " + mark + "'";
    setp(P_CALLOUT, cmd.c_str());
    std::string name = "unix#" + tmp.file("nobody.sock");
    use_tty(name);
    ASSERT_EQ(open_term(1, 1, 0), 0);
    EXPECT_EQ(lines_in(mark), 1);
    // Some seconds of a session whose socket never connects.
    std::thread later([&] {
        usleep(3200000);
        ssize_t w = write(keys[1], "\001x", 2);
        (void)w;
    });
    EXPECT_EQ(do_terminal(), 'x');
    later.join();
    EXPECT_EQ(the_line.portfd_is_connected, 0);
    EXPECT_EQ(lines_in(mark), 1) << "callout ran again while reconnecting";
    setp(P_CALLOUT, "");
}

TEST_F(RelayTest, TheFirstReopenAfterLosingTheLineTakesTheLock) {
    // The device goes away and is back at once under the same name (a link
    // moved to a new pseudo terminal, as udev does for an adapter plugged
    // in again).
    line_close();
    std::string link = tmp.file("ttyADAPTER");
    auto first = std::make_unique<RawPty>();
    RawPty second;
    ASSERT_EQ(symlink(first->name.c_str(), link.c_str()), 0);
    use_tty(link);
    ASSERT_EQ(open_term(1, 1, 0), 0);
    const std::string lock1 = tmp.path + "/LCK..pts_" + first->name.substr(9);
    const std::string lock2 = tmp.path + "/LCK..pts_" + second.name.substr(9);
    ASSERT_EQ(read_file(lock1), lock_text_of_self());

    std::string moved = link + ".new";
    ASSERT_EQ(symlink(second.name.c_str(), moved.c_str()), 0);
    ASSERT_EQ(rename(moved.c_str(), link.c_str()), 0);
    first.reset(); // the first pseudo terminal's far side closes: reads fail
    std::thread far([&] {
        // Once the session has the new device, it hears from it.
        for (int i = 0; i < 100 && access(lock2.c_str(), F_OK) != 0; i++)
            usleep(50000);
        ssize_t w = write(second.master, "back", 4);
        (void)w;
    });
    expect_size = 4;
    EXPECT_EQ(do_terminal(), 'x');
    far.join();
    EXPECT_EQ(received, "back");
    EXPECT_EQ(the_line.lockfile, lock2);
    EXPECT_EQ(read_file(lock2), lock_text_of_self()) << "reopened without a lock";
    EXPECT_NE(access(lock1.c_str(), F_OK), 0) << "the old device's lock is given up";
}

} // namespace
