// A kind of line that transforms its bytes, made the way a new kind is made
// (one table of operations): what the session sends and reads, and what a
// child program is handed, all pass through the kind's own operations.
#include "line/line.h"
#include "testutil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

bool wait_readable(int fd, int ms) {
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// The test kind escapes 0xff as 0xff 0xff on the way out and folds such a
// pair back on the way in, like telnet's IAC.
constexpr char IAC = (char)0xff;

ssize_t escaping_write(int fd, const void *buf, size_t n) {
    const char *p = (const char *)buf;
    std::string out;
    for (size_t i = 0; i < n; i++) {
        out += p[i];
        if (p[i] == IAC) out += IAC;
    }
    for (size_t off = 0; off < out.size();) {
        ssize_t w = ::write(fd, out.data() + off, out.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return off == 0 ? -1 : (ssize_t)n;
        off += (size_t)w;
    }
    return (ssize_t)n;
}

ssize_t escaping_read(int fd, void *buf, size_t n) {
    std::string in(n, '\0');
    ssize_t got = ::read(fd, in.data(), n);
    if (got <= 0) return got;
    char *d = (char *)buf;
    size_t k = 0;
    for (ssize_t i = 0; i < got; i++) {
        d[k++] = in[(size_t)i];
        if (in[(size_t)i] == IAC && i + 1 < got && in[(size_t)i + 1] == IAC) i++;
    }
    return (ssize_t)k;
}

// The relay end a child would be handed, and whether the relay was stopped.
int relay_end = -1;
int relay_stops = 0;

int escaping_child_fd(int) {
    return relay_end;
}

void escaping_child_done() {
    relay_stops++;
}

int no_attr(int, struct termios *) {
    return -1;
}
int no_set_attr(int, const struct termios *) {
    return -1;
}
long no_speed(int) {
    return -1;
}
int no_set_speed(int, long) {
    return -1;
}
int no_modem(int, int *) {
    return -1;
}
int no_set_modem(int, int) {
    return -1;
}
void nothing(int) {}
void nothing_at_all() {}
bool always(int) {
    return true;
}
int open_nothing(const char *) {
    return -1;
}
int connected(int) {
    return 1;
}

const line_ops escaping_line = {
    .prefix = "esc#",
    .status_label = "escaping",
    .uses_lock = false,
    .type = line_type::socket,
    .open = open_nothing,
    .close = nothing_at_all,
    .reconnect = nothing_at_all,
    .read = escaping_read,
    .write = escaping_write,
    .alive = always,
    .get_attr = no_attr,
    .set_attr = no_set_attr,
    .get_speed = no_speed,
    .set_speed = no_set_speed,
    .carrier = connected,
    .get_modem = no_modem,
    .set_modem = no_set_modem,
    .send_break = nothing,
    .flush = nothing,
    .child_fd = escaping_child_fd,
    .child_done = escaping_child_done,
};

// The line is one end of a socket pair of this kind; the test holds the far
// end.
struct EscapingLine : ::testing::Test {
    int far = -1;
    const line_ops *saved_kind = nullptr;
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        saved_kind = the_line.kind;
        the_line.kind = &escaping_line;
        the_line.portfd.reset(sv[0]);
        the_line.portfd_is_connected = 1;
        far = sv[1];
    }
    void TearDown() override {
        the_line.portfd.reset();
        the_line.portfd_is_connected = 0;
        the_line.kind = saved_kind;
        close(far);
    }
    // What the far end has received within a second.
    std::string received() {
        std::string got;
        char buf[256];
        while (wait_readable(far, 1000)) {
            ssize_t n = ::read(far, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, (size_t)n);
            if (!wait_readable(far, 50)) break;
        }
        return got;
    }
};

TEST_F(EscapingLine, WhatIsSentGoesThroughTheKindsWrite) {
    const std::string data = std::string("a") + IAC + "b";
    struct Case {
        const char *how;
        void (*send)(const std::string &);
    } cases[] = {
        {"at once", [](const std::string &s) { EXPECT_EQ(line_send(s.data(), (int)s.size()), 0); }},
        {"in a batch",
         [](const std::string &s) {
             line_batch_begin();
             EXPECT_EQ(line_send(s.data(), (int)s.size()), 0);
             EXPECT_EQ(line_batch_end(), 0);
         }},
        {"now inside a batch",
         [](const std::string &s) {
             line_batch_begin();
             EXPECT_EQ(line_send_as(s.data(), (int)s.size(), LINE_SEND_NOW), 0);
             EXPECT_EQ(line_batch_end(), 0);
         }},
    };
    for (const Case &c : cases) {
        c.send(data);
        EXPECT_EQ(received(), std::string("a") + IAC + IAC + "b") << c.how;
    }
}

TEST_F(EscapingLine, MarkParityIsSetBeforeTheKindEscapes) {
    // 0x7f with the eighth bit set is the escape byte itself.
    EXPECT_EQ(line_send_as("\x7f", 1, LINE_SEND_MARK), 0);
    EXPECT_EQ(received(), std::string() + IAC + IAC);
}

TEST_F(EscapingLine, WhatIsReadComesThroughTheKindsRead) {
    const std::string wire = std::string("x") + IAC + IAC + "y";
    ASSERT_EQ(::write(far, wire.data(), wire.size()), (ssize_t)wire.size());
    char buf[64];
    int n = 0;
    ASSERT_EQ(check_io(the_line.portfd, -1, 1000, buf, sizeof buf, &n) & 1, 1);
    EXPECT_EQ(std::string(buf, (size_t)n), std::string("x") + IAC + "y");

    // Another descriptor is read as it is.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(::write(p[1], wire.data(), wire.size()), (ssize_t)wire.size());
    ASSERT_EQ(check_io(p[0], -1, 1000, buf, sizeof buf, &n) & 1, 1);
    EXPECT_EQ(std::string(buf, (size_t)n), wire);
    close(p[0]);
    close(p[1]);
}

TEST_F(EscapingLine, AChildIsHandedTheRelaysEnd) {
    relay_end = 42;
    relay_stops = 0;
    EXPECT_EQ(line_child_fd(), 42);
    line_child_done();
    EXPECT_EQ(relay_stops, 1);
}

TEST(LineKinds, KindsThatSendBytesAsTheyAreHandChildrenTheLineItself) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    for (const line_ops *k : {&device_line, &unix_socket_line, &tcp_line}) {
        the_line.kind = k;
        the_line.portfd.reset(sv[0]);
        EXPECT_EQ(line_child_fd(), sv[0]) << k->prefix;
        line_child_done(); // nothing to stop
        the_line.portfd.release();
    }
    the_line.kind = &device_line;
    EXPECT_EQ(line_child_fd(), -1) << "no line, nothing to hand";
    close(sv[0]);
    close(sv[1]);
}

// ---------------------------------------------------------------- the lock claimed again

std::vector<std::string> told;

TEST(LineLockAgain, ALockHeldByAnotherProgramIsToldUnlessQuiet) {
    TempDir tmp;
    the_line.kind = &device_line;
    lockfile_set("/dev/ttyUSB7", tmp.path.c_str());
    // A live process (our parent) holds the lock.
    char text[32];
    snprintf(text, sizeof text, "%10ld\n", (long)getppid());
    write_file(the_line.lockfile, text);
    const line_io_hooks saved = line_hooks;
    line_hooks.tell = [](const char *msg) { told.emplace_back(msg); };
    told.clear();
    EXPECT_EQ(lockfile_create(1), 0);
    EXPECT_TRUE(told.empty()) << "quiet";
    EXPECT_EQ(lockfile_create(0), 0);
    EXPECT_EQ(told, std::vector<std::string>{"Cannot create lockfile!"});
    EXPECT_EQ(read_file(the_line.lockfile), text) << "the other program's lock stays";
    line_hooks = saved;
    the_line.lockfile.clear();
}

} // namespace
