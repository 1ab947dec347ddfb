// A TCP connection, "tcp#HOST:PORT": a console server, a ser2net port, the
// serial console of a virtual machine. HOST is a name, an IPv4 address or an
// IPv6 address in brackets ("tcp#[::1]:4555"); PORT a number or a service
// name.
//
// Like every socket line it has no settings, no modem lines and no lock
// file; it is open but unconnected until the far side listens, and connects
// again when the far side goes away. Neither the name lookup nor the connect
// ever holds the session up: a name is looked up in the background
// (getaddrinfo_a), and the connect is non-blocking and looked at again on
// later turns until it succeeds, fails or takes too long.
#include "line/socket_line.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const char tcp_prefix[] = "tcp#";
// How long a step may wait: at the open, long enough for a listener nearby
// and an ordinary name lookup; on the session's later turns, hardly at all.
constexpr int open_wait_ms = 2000;
constexpr int reconnect_wait_ms = 20;
// A connect that has not succeeded by then is given up (and tried again).
constexpr long connect_timeout_ms = 10000;

// Where the line goes.
std::string host, service;

// A name lookup running in the background, with the texts it reads.
struct lookup {
    std::string host, service;
    addrinfo hints{};
    gaicb cb{};
};
lookup *pending = nullptr;       // the lookup under way
std::vector<lookup *> abandoned; // started for an earlier line: freed once done
addrinfo *addrs = nullptr;       // the addresses found
addrinfo *next_addr = nullptr;   // the next one to try
long connect_deadline = 0;       // of the connect under way

long now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Splits "HOST:PORT" or "[ADDRESS]:PORT"; false when the text is not of
// that form (an IPv6 address needs its brackets).
bool split_target(const char *target, std::string &h, std::string &p) {
    const char *colon;
    if (target[0] == '[') {
        const char *end = strchr(target, ']');
        if (!end || end[1] != ':') return false;
        h.assign(target + 1, (size_t)(end - target - 1));
        colon = end + 1;
    } else {
        colon = strrchr(target, ':');
        if (!colon || memchr(target, ':', (size_t)(colon - target))) return false;
        h.assign(target, (size_t)(colon - target));
    }
    p = colon + 1;
    return !h.empty() && !p.empty();
}

void forget_addresses() {
    if (addrs) freeaddrinfo(addrs);
    addrs = next_addr = nullptr;
}

void free_lookup(lookup *l) {
    if (l->cb.ar_result) freeaddrinfo(l->cb.ar_result);
    delete l;
}

// Lookups of an earlier line that have finished meanwhile.
void reap_abandoned() {
    for (size_t i = 0; i < abandoned.size();) {
        if (gai_error(&abandoned[i]->cb) == EAI_INPROGRESS) {
            i++;
            continue;
        }
        free_lookup(abandoned[i]);
        abandoned.erase(abandoned.begin() + (long)i);
    }
}

void abandon_lookup() {
    if (!pending) return;
    if (gai_cancel(&pending->cb) == EAI_NOTCANCELED)
        abandoned.push_back(pending);
    else
        free_lookup(pending);
    pending = nullptr;
}

// Finds the addresses of host: a numeric address at once, a name in the
// background.
void start_lookup() {
    forget_addresses();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    int r = getaddrinfo(host.c_str(), service.c_str(), &hints, &addrs);
    if (r == 0) {
        next_addr = addrs;
        return;
    }
    addrs = nullptr;
    if (r != EAI_NONAME) return; // a port that names no service: nothing to try
    lookup *l = new lookup;
    l->host = host;
    l->service = service;
    l->hints.ai_family = AF_UNSPEC;
    l->hints.ai_socktype = SOCK_STREAM;
    l->cb.ar_name = l->host.c_str();
    l->cb.ar_service = l->service.c_str();
    l->cb.ar_request = &l->hints;
    gaicb *list[1] = {&l->cb};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        delete l;
        return;
    }
    pending = l;
}

// Waits up to wait_ms for the lookup under way; false while it goes on.
bool lookup_done(int wait_ms) {
    if (gai_error(&pending->cb) == EAI_INPROGRESS && wait_ms > 0) {
        const gaicb *list[1] = {&pending->cb};
        struct timespec ts = {wait_ms / 1000, (long)(wait_ms % 1000) * 1000000L};
        gai_suspend(list, 1, &ts);
    }
    int r = gai_error(&pending->cb);
    if (r == EAI_INPROGRESS) return false;
    if (r == 0) {
        addrs = next_addr = pending->cb.ar_result;
        pending->cb.ar_result = nullptr;
    }
    free_lookup(pending);
    pending = nullptr;
    return true;
}

void now_connected(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Keys go out as they are typed, not gathered into larger packets.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    the_line.portfd.reset(fd);
    the_line.portfd_is_connected = 1;
    forget_addresses();
}

// Starts the connect to the next address; when none is left, the addresses
// are forgotten, so that the next attempt looks the name up again.
void start_connect() {
    while (next_addr) {
        addrinfo *a = next_addr;
        next_addr = a->ai_next;
        int fd = socket(a->ai_family, SOCK_STREAM | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            now_connected(fd);
            return;
        }
        if (errno == EINPROGRESS) {
            the_line.portfd.reset(fd);
            connect_deadline = now_ms() + connect_timeout_ms;
            return;
        }
        close(fd);
    }
    forget_addresses();
}

// Waits up to wait_ms for the connect under way; false while it goes on.
bool connect_done(int wait_ms) {
    pollfd p = {the_line.portfd, POLLOUT, 0};
    int r = poll(&p, 1, wait_ms);
    if (r > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        if (getsockopt(the_line.portfd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
            now_connected(the_line.portfd.release());
            return true;
        }
    } else if ((r == 0 || errno == EINTR) && now_ms() < connect_deadline) {
        return false;
    }
    // Refused, unreachable or too slow: on to the next address, if any.
    the_line.portfd.reset();
    if (!next_addr) forget_addresses();
    return true;
}

// Gets on with connecting for at most wait_ms: one round through the
// addresses at most, then the next call starts another.
void tcp_step(int wait_ms) {
    const long until = now_ms() + wait_ms;
    auto left = [until] {
        long l = until - now_ms();
        return l > 0 ? (int)l : 0;
    };
    reap_abandoned();
    bool looked_up = false;
    while (!the_line.portfd_is_connected) {
        if (the_line.portfd >= 0) {
            if (!connect_done(left())) return;
        } else if (next_addr) {
            start_connect();
        } else if (pending) {
            if (!lookup_done(left())) return;
            looked_up = true;
            if (!next_addr) return; // the name was not found
        } else if (!looked_up) {
            start_lookup();
            looked_up = true;
            if (!next_addr && !pending) return;
        } else {
            return; // every address failed: again on a later turn
        }
    }
}

void tcp_reconnect() {
    tcp_step(reconnect_wait_ms);
}

void tcp_close() {
    abandon_lookup();
    forget_addresses();
    socket_line::close();
}

int tcp_open(const char *name) {
    std::string h, p;
    if (!split_target(name + strlen(tcp_prefix), h, p)) {
        errno = EINVAL;
        return -1;
    }
    tcp_close();
    host = h;
    service = p;
    tcp_step(open_wait_ms);
    return 0;
}

} // namespace

constinit const line_ops tcp_line =
    socket_line::kind(tcp_prefix, "tcp-socket", tcp_open, tcp_close, tcp_reconnect);
