// What passes over the line: the counts of bytes received and sent, and the
// bytes held for the session while a window keeps an eye on the line. The
// counts cost one addition per read or write, never anything per byte.
#include "line/line.h"

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The most that is held; what comes after waits in the line (and its flow
// control) until the session reads again.
constexpr size_t HOLD_MAX = 1 << 20;

std::string held;
size_t held_from = 0; // what the session has taken of it already

} // namespace

void line_traffic_clear() {
    the_line.bytes_received = 0;
    the_line.bytes_sent = 0;
}

// One read of the line through its kind, counted.
static int read_counted(int fd, char *buf, int n) {
    int got = (int)the_line.kind->read(fd, buf, (size_t)n);
    if (got > 0) {
        the_line.bytes_received += (unsigned long long)got;
        line_share_received(buf, got);
    }
    return got;
}

int line_read(int fd, char *buf, int n) {
    if (n <= 0) return 0;
    if (held_from < held.size()) {
        size_t k = std::min((size_t)n, held.size() - held_from);
        memcpy(buf, held.data() + held_from, k);
        held_from += k;
        if (held_from == held.size()) {
            held.clear();
            held_from = 0;
        }
        return (int)k;
    }
    return read_counted(fd, buf, n);
}

int line_hold_read(int fd) {
    if (line_hold_full()) return 0;
    char buf[4096];
    size_t room = HOLD_MAX - line_held();
    int got = read_counted(fd, buf, (int)std::min(room, sizeof buf));
    if (got > 0) held.append(buf, (size_t)got);
    return got;
}

size_t line_held() {
    return held.size() - held_from;
}

bool line_hold_full() {
    return line_held() >= HOLD_MAX;
}
