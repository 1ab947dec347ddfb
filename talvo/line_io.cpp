// The line as talvo sees it: bytes waiting to be matched, reading with a
// time limit, writing, and the modem lines of a serial device.
#include "talvo.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace talvo {

// ---- What the line sent ----

void ReceiveBuffer::append(const char *data, size_t n) {
    // Appends first and trims after, so even a chunk larger than the limit leaves its newest
    // bytes. Trimming drops the oldest bytes and shifts the rest, so offsets from an earlier
    // find() do not survive an append.
    data_.append(data, n);
    if (data_.size() > limit) data_.erase(0, data_.size() - limit);
}

// Returns 1 with *m filled, 0 when nothing matches yet, and -1 when a Lua pattern's search fails
// or no search function was given. *m is written only on 1, and the buffer is never consumed here.
int ReceiveBuffer::find(const std::vector<Pattern> &patterns, PatternSearch search, void *ctx,
                        Match *m, std::string *err) const {
    Match best;
    for (size_t i = 0; i < patterns.size(); i++) {
        const Pattern &p = patterns[i];
        size_t start = 0, end = 0;
        if (p.lua) {
            int r = search ? search(ctx, data_, p.text, &start, &end, err) : -1;
            if (r < 0) {
                if (!search) *err = "no pattern search";
                return -1;
            }
            if (r == 0) continue;
        } else {
            size_t at = data_.find(p.text);
            if (at == std::string::npos) continue;
            start = at;
            end = at + p.text.size();
        }
        // The match that ends first wins, wherever it starts; the strict comparison lets the lower
        // index win a tie. With "login:" waiting, the patterns "login:" (end 6) and "log" (end 3)
        // give "log", whatever their order.
        if (best.index < 0 || end < best.end) {
            best.index = (int)i;
            best.start = start;
            best.end = end;
        }
    }
    if (best.index < 0) return 0;
    *m = best;
    return 1;
}

std::string ReceiveBuffer::take(size_t n) {
    // Asking for more than is waiting yields what there is.
    if (n > data_.size()) n = data_.size();
    std::string out = data_.substr(0, n);
    data_.erase(0, n);
    return out;
}

// A line without its line end: carriage returns at either end go too, so
// that lines ending "\r\n" or "\n\r" read the same.
static std::string strip_cr(std::string s) {
    while (!s.empty() && s.back() == '\r')
        s.pop_back();
    size_t lead = 0;
    while (lead < s.size() && s[lead] == '\r')
        lead++;
    return s.substr(lead);
}

// Consumes through the first newline: "ab\r\ncd" gives "ab" and leaves "cd". Without a newline it
// returns false, and both *line and the buffer stay as they were.
bool ReceiveBuffer::take_line(std::string *line) {
    size_t lf = data_.find('\n');
    if (lf == std::string::npos) return false;
    *line = strip_cr(data_.substr(0, lf));
    data_.erase(0, lf + 1);
    return true;
}

std::string ReceiveBuffer::take_all() {
    std::string out = strip_cr(data_);
    data_.clear();
    return out;
}

// ---- Reading and writing ----

double now_seconds() {
    // The monotonic clock keeps deadlines right when the system time is changed.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Writes everything, waiting while a non-blocking descriptor is full.
static int write_all(int fd, const char *data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                struct pollfd p = {fd, POLLOUT, 0};
                // The poll result is ignored because write() is tried again either way; the
                // one-second limit only bounds each wait, not the whole call.
                poll(&p, 1, 1000);
                continue;
            }
            return -1;
        }
        data += w;
        n -= (size_t)w;
    }
    return 0;
}

// Waits for one chunk and returns its size, 0 when the time is up, or -1 once the line has ended.
// A negative ms waits without limit. The end is remembered in eof, so later calls return -1 at
// once, while bytes already in rx stay there.
long Line::receive(long ms) {
    if (eof) return -1;
    double deadline = now_seconds() + (double)ms / 1000.0;
    for (;;) {
        long wait = -1;
        if (ms >= 0) {
            double left = deadline - now_seconds();
            // Rounds up so that a fraction of a millisecond does not become an early timeout:
            // 0.0004 s left gives 0.4 + 0.999, cut to 1 ms.
            wait = left > 0 ? (long)(left * 1000.0 + 0.999) : 0;
        }
        struct pollfd p = {in, POLLIN, 0};
        // The cap keeps the value within poll()'s int; -1 passes through and means no limit.
        int r = poll(&p, 1, (int)(wait > 1000000000L ? 1000000000L : wait));
        if (r < 0) {
            if (errno == EINTR) continue;
            eof = true;
            return -1;
        }
        if (r == 0) return 0;
        char buf[4096];
        ssize_t n = read(in, buf, sizeof buf);
        if (n < 0) {
            // Going round again recomputes the wait from the fixed deadline, so interruptions do
            // not lengthen the time limit.
            if (errno == EINTR || errno == EAGAIN) continue;
            eof = true; // a hung-up pty reads as EIO
            return -1;
        }
        if (n == 0) {
            eof = true;
            return -1;
        }
        rx.append(buf, (size_t)n);
        // A failed copy to the user is ignored; the bytes are already in rx and still count as
        // received.
        if (show) write_all(user, buf, (size_t)n);
        return n;
    }
}

int Line::send(const char *data, size_t n) {
    return write_all(out, data, n);
}

// ---- Modem lines ----

// Whether fd is a device with modem lines; the reason when it is not.
static bool has_modem_lines(int fd, std::string *err) {
    struct stat sb;
    if (fstat(fd, &sb) < 0) {
        *err = strerror(errno);
        return false;
    }
    if (S_ISSOCK(sb.st_mode)) {
        *err = "the line is a socket, which has no modem lines";
        return false;
    }
    if (!isatty(fd)) {
        *err = "the line is not a serial device, so it has no modem lines";
        return false;
    }
    return true;
}

// The reason a modem-line request failed; a device without modem lines (a
// pseudo terminal, say) refuses the request itself.
static std::string modem_error(int err) {
    if (err == ENOTTY || err == EINVAL)
        return std::string("the device has no modem lines (") + strerror(err) + ")";
    return strerror(err);
}

static int modem_bit(ModemLine which) {
    return which == ModemLine::dtr ? TIOCM_DTR : TIOCM_RTS;
}

int set_modem_line(int fd, ModemLine which, bool on, std::string *err) {
    if (!has_modem_lines(fd, err)) return -1;
    int bit = modem_bit(which);
    // These requests set or clear only the bits in the mask, so changing DTR leaves RTS alone and
    // the reverse.
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) < 0) {
        *err = modem_error(errno);
        return -1;
    }
    return 0;
}

// Returns 1 for on, 0 for off and -1 on failure, so test for a negative result before using it as
// a truth value.
int get_modem_line(int fd, ModemLine which, std::string *err) {
    if (!has_modem_lines(fd, err)) return -1;
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) < 0) {
        *err = modem_error(errno);
        return -1;
    }
    return (bits & modem_bit(which)) ? 1 : 0;
}

int send_break(int fd, std::string *err) {
    struct stat sb;
    // If fstat() fails, control falls through to the isatty() test, which then supplies the error.
    if (fstat(fd, &sb) == 0 && S_ISSOCK(sb.st_mode)) {
        *err = "the line is a socket, which cannot send a BREAK";
        return -1;
    }
    if (!isatty(fd)) {
        *err = "the line is not a serial device, so it cannot send a BREAK";
        return -1;
    }
    // A duration of 0 asks for the standard break, between a quarter and half a second.
    if (tcsendbreak(fd, 0) < 0) {
        *err = strerror(errno);
        return -1;
    }
    return 0;
}

} // namespace talvo
