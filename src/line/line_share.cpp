// Sharing the line with other programs (--share): a listening socket, a
// Unix-domain one (mode 0600) or a TCP one (on the loopback address unless
// the user names another), whose clients each get what the line delivers
// from the moment they connect, and whose bytes go to the line as if typed.
//
// Nothing a client does may slow the session or cost it data: every write to
// a client is non-blocking, what a client cannot take yet waits in a queue
// of its own, and a client whose queue grows past SHARE_BACKLOG has stopped
// reading and is dropped. What a client sends is taken a read at a time, and
// each read goes to the line in one write, so that the bytes of two clients
// (or of a client and the user) are never mixed inside one read's worth.
#include "line/line.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

void (*line_share_input)(const char *s, int n) = nullptr;

namespace {

// What a client may leave unread beyond its socket's own buffer.
constexpr size_t SHARE_BACKLOG = 256 * 1024;

struct client {
    int fd;
    std::string queue; // what it has not taken yet
};

struct {
    int listener = -1;
    std::string where; // as the user wrote it, for messages
    std::string path;  // a Unix-domain socket's file, removed at the end
    dev_t dev = 0;     // ... and which file that is
    ino_t ino = 0;
    pid_t owner = 0; // the process that made it (a child never removes it)
    std::vector<client> clients;
} share;

void drop(size_t i) {
    close(share.clients[i].fd);
    share.clients.erase(share.clients.begin() + (long)i);
}

// Writes what the client's queue holds, as far as it takes it now; false
// when the client has gone.
bool flush_client(client &c) {
    while (!c.queue.empty()) {
        ssize_t w = send(c.fd, c.queue.data(), c.queue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            c.queue.erase(0, (size_t)w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        return w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

void accept_client() {
    int fd = accept4(share.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (share.clients.size() >= LINE_SHARE_CLIENTS) {
        close(fd);
        return;
    }
    share.clients.push_back(client{fd, {}});
}

// A read of what the client sends, to the line; false when it has gone.
bool read_client(client &c) {
    char buf[4096];
    ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    if (n == 0) return false;
    if (line_share_input) line_share_input(buf, (int)n);
    return true;
}

// ---- Making the listener ----

int fail(std::string *err, const std::string &why) {
    if (err) *err = why;
    return -1;
}

int listen_unix(const char *path, std::string *err) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (strlen(path) == 0 || strlen(path) >= sizeof a.sun_path)
        return fail(err, strerror(ENAMETOOLONG));
    memcpy(a.sun_path, path, strlen(path) + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(err, strerror(errno));
    // A socket left by a program that has ended is taken over; one that
    // answers, or anything that is not a socket, is left alone.
    struct stat sb;
    if (lstat(path, &sb) == 0) {
        if (!S_ISSOCK(sb.st_mode)) {
            close(fd);
            return fail(err, strerror(EEXIST));
        }
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool answers = probe >= 0 && connect(probe, (sockaddr *)&a, sizeof a) == 0;
        if (probe >= 0) close(probe);
        if (answers) {
            close(fd);
            return fail(err, strerror(EADDRINUSE));
        }
        unlink(path);
    }
    // Only the user may connect: the socket is made with mode 0600.
    mode_t old = umask(0177);
    int r = bind(fd, (sockaddr *)&a, sizeof a);
    umask(old);
    if (r < 0 || chmod(path, 0600) < 0 || listen(fd, 8) < 0 || lstat(path, &sb) < 0) {
        int e = errno;
        if (r == 0) unlink(path);
        close(fd);
        return fail(err, strerror(e));
    }
    share.path = path;
    share.dev = sb.st_dev;
    share.ino = sb.st_ino;
    return fd;
}

// "PORT", "HOST:PORT" or "[ADDRESS]:PORT"; no host means the loopback
// address, never every address.
int listen_tcp(const char *address, std::string *err) {
    std::string host = "127.0.0.1", port = address;
    if (address[0] == '[') {
        const char *end = strchr(address, ']');
        if (!end || end[1] != ':') return fail(err, strerror(EINVAL));
        host.assign(address + 1, (size_t)(end - address - 1));
        port = end + 2;
    } else if (const char *colon = strrchr(address, ':')) {
        host.assign(address, (size_t)(colon - address));
        port = colon + 1;
        if (host.empty() || host.find(':') != std::string::npos) return fail(err, strerror(EINVAL));
    }
    if (port.empty() || host.empty()) return fail(err, strerror(EINVAL));
    addrinfo hints{}, *res = nullptr;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    int g = getaddrinfo(host.c_str(), port.c_str(), &hints, &res);
    if (g != 0) return fail(err, gai_strerror(g));
    int fd = -1, e = 0;
    for (addrinfo *ai = res; ai && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            e = errno;
            continue;
        }
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) < 0 || listen(fd, 8) < 0) {
            e = errno;
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(res);
    if (fd < 0) return fail(err, strerror(e ? e : EADDRNOTAVAIL));
    return fd;
}

} // namespace

int line_share_start(const char *address, std::string *err) {
    line_share_stop();
    int fd;
    if (strncmp(address, "unix:", 5) == 0)
        fd = listen_unix(address + 5, err);
    else if (strncmp(address, "tcp:", 4) == 0)
        fd = listen_tcp(address + 4, err);
    else
        return fail(err, "not unix:PATH or tcp:[HOST:]PORT");
    if (fd < 0) return -1;
    share.listener = fd;
    share.where = address;
    share.owner = getpid();
    static bool registered = false;
    if (!registered) atexit(line_share_stop);
    registered = true;
    return 0;
}

void line_share_stop() {
    for (client &c : share.clients)
        close(c.fd);
    share.clients.clear();
    if (share.listener >= 0) close(share.listener);
    share.listener = -1;
    // The socket's file goes with it, unless it is no longer ours (or this is
    // a child that only inherited the knowledge).
    struct stat sb;
    if (!share.path.empty() && getpid() == share.owner && lstat(share.path.c_str(), &sb) == 0 &&
        sb.st_dev == share.dev && sb.st_ino == share.ino)
        unlink(share.path.c_str());
    share.path.clear();
}

const char *line_share_where() {
    return share.listener >= 0 ? share.where.c_str() : nullptr;
}

int line_share_clients() {
    return (int)share.clients.size();
}

void line_share_received(const char *s, int n) {
    for (size_t i = 0; i < share.clients.size();) {
        client &c = share.clients[i];
        c.queue.append(s, (size_t)n);
        if (!flush_client(c) || c.queue.size() > SHARE_BACKLOG) {
            drop(i);
            continue;
        }
        i++;
    }
}

int line_share_poll_fds(struct pollfd *p, int room) {
    if (share.listener < 0 || room < 1) return 0;
    int n = 0;
    p[n++] = {share.listener, POLLIN, 0};
    for (const client &c : share.clients) {
        if (n == room) break;
        p[n++] = {c.fd, (short)(POLLIN | (c.queue.empty() ? 0 : POLLOUT)), 0};
    }
    return n;
}

void line_share_serve(const struct pollfd *p, int n) {
    if (n < 1 || share.listener < 0) return;
    // Clients by descriptor: one may have gone while another was served.
    for (int k = 1; k < n; k++) {
        if (!p[k].revents) continue;
        for (size_t i = 0; i < share.clients.size(); i++) {
            client &c = share.clients[i];
            if (c.fd != p[k].fd) continue;
            bool ok = true;
            if (p[k].revents & (POLLIN | POLLHUP | POLLERR)) ok = read_client(c);
            if (ok && (p[k].revents & POLLOUT)) ok = flush_client(c);
            if (!ok) drop(i);
            break;
        }
    }
    if (p[0].revents & POLLIN) accept_client();
}
