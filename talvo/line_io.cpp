// The line as talvo sees it: bytes waiting to be matched, reading with a
// time limit, writing, and the modem lines of a serial device.
#include "talvo.h"

#include "line/line.h"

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
    data_.append(data, n);
    if (data_.size() > limit_) {
        dropped_ += data_.size() - limit_;
        data_.erase(0, data_.size() - limit_);
    }
}

void ReceiveBuffer::set_limit(size_t n) {
    limit_ = n < min_limit ? min_limit : n > max_limit ? max_limit : n;
    append("", 0);
}

int ReceiveBuffer::find(const std::vector<Pattern> &patterns, double deadline, Match *m,
                        std::string *err) const {
    Match best;
    for (size_t i = 0; i < patterns.size(); i++) {
        const Pattern &p = patterns[i];
        Match here;
        if (p.lua) {
            int r = pattern_find(data_, p.text, deadline, &here, err);
            if (r < 0) return r;
            if (r == 0) continue;
        } else {
            size_t at = data_.find(p.text);
            if (at == std::string::npos) continue;
            here.start = at;
            here.end = at + p.text.size();
        }
        if (best.index < 0 || here.end < best.end) {
            best = here;
            best.index = (int)i;
        }
    }
    if (best.index < 0) return 0;
    *m = best;
    return 1;
}

void ReceiveBuffer::clear() {
    data_.clear();
    dropped_ = 0;
}

std::string ReceiveBuffer::take(size_t n) {
    if (n > data_.size()) n = data_.size();
    std::string out = data_.substr(0, n);
    data_.erase(0, n);
    dropped_ = 0;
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

bool ReceiveBuffer::take_line(std::string *line) {
    size_t lf = data_.find('\n');
    if (lf == std::string::npos) return false;
    *line = strip_cr(data_.substr(0, lf));
    data_.erase(0, lf + 1);
    dropped_ = 0;
    return true;
}

std::string ReceiveBuffer::take_all() {
    std::string out = strip_cr(data_);
    clear();
    return out;
}

// ---- Reading and writing ----

double now_seconds() {
    // The monotonic clock keeps deadlines right when the system time is changed.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int write_all(int fd, const char *data, size_t n) {
    return write_all(::write, fd, data, n);
}

int write_all(ssize_t (*put)(int, const void *, size_t), int fd, const char *data, size_t n) {
    while (n > 0) {
        ssize_t w = put(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                struct pollfd p = {fd, POLLOUT, 0};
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

// What arrived, as the script sees it: with mark or space parity the eighth
// bit is the parity bit, not data.
static void strip_parity(char *buf, ssize_t n, char soft_parity) {
    if (!soft_parity) return;
    for (ssize_t i = 0; i < n; i++)
        buf[i] = (char)(buf[i] & 0x7f);
}

// One read of what is there: the count, 0 when nothing is, -1 at the end.
static long read_some(Line *l) {
    char buf[4096];
    ssize_t n = l->read_fn(l->in, buf, sizeof buf);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return 0;
        l->eof = true; // a hung-up pty reads as EIO
        return -1;
    }
    if (n == 0) {
        l->eof = true;
        return -1;
    }
    strip_parity(buf, n, l->soft_parity);
    l->rx.append(buf, (size_t)n);
    l->transcribe(buf, (size_t)n);
    if (l->show) {
        std::string shown = l->mask(std::string(buf, (size_t)n));
        write_all(l->user, shown.data(), shown.size());
        l->user_mid_line = shown.back() != '\n';
    }
    return n;
}

long Line::receive(long ms) {
    if (eof) return -1;
    double deadline = now_seconds() + (double)ms / 1000.0;
    for (;;) {
        long wait = -1;
        if (ms >= 0) {
            double left = deadline - now_seconds();
            wait = left > 0 ? (long)(left * 1000.0 + 0.999) : 0;
        }
        struct pollfd p = {in, POLLIN, 0};
        int r = poll(&p, 1, (int)(wait > 1000000000L ? 1000000000L : wait));
        if (r < 0) {
            if (errno == EINTR) return -1;
            eof = true;
            return -1;
        }
        if (r == 0) return 0;
        long n = read_some(this);
        if (n != 0) return n;
    }
}

long Line::receive_pending() {
    long total = 0;
    while (!eof) {
        struct pollfd p = {in, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
        long n = read_some(this);
        if (n <= 0) break;
        total += n;
    }
    return total;
}

int Line::send(const char *data, size_t n) {
    transcribe(data, n);
    if (!soft_parity) return write_all(write_fn, out, data, n);
    std::string marked(data, n);
    for (char &c : marked)
        c = (char)(soft_parity == 'M' ? (c | 0x80) : (c & 0x7f));
    return write_all(write_fn, out, marked.data(), marked.size());
}

std::string Line::mask(const std::string &text) const {
    std::string masked = text;
    for (const std::string &s : secrets)
        masked = mask_secret(masked, s);
    return masked;
}

void Line::transcribe(const char *data, size_t n) {
    if (transcript < 0 || n == 0) return;
    std::string masked = mask(std::string(data, n));
    if (write_all(transcript, masked.data(), masked.size()) < 0) {
        close(transcript);
        transcript = -1; // a transcript that cannot be written stops the transcript only
    }
}

void Line::tell(const std::string &text, bool answer_stream) {
    int fd = answer_stream && answer >= 0 ? answer : user;
    if (user_mid_line) {
        write_all(user, crlf ? "\r\n" : "\n", crlf ? 2 : 1);
        user_mid_line = false;
    }
    std::string masked = mask(text);
    std::string shown;
    shown.reserve(masked.size() + 8);
    for (size_t i = 0; i < masked.size(); i++) {
        if (crlf && masked[i] == '\n' && (i == 0 || masked[i - 1] != '\r')) shown += '\r';
        shown += masked[i];
    }
    write_all(fd, shown.data(), shown.size()); // nobody listening: the script goes on
}

// ---- Modem lines ----

// The kind of a remote serial port that talvo opened itself (rfc2217#),
// whose modem lines and BREAK are commands to the port; else null.
static const line_ops *remote_port(int fd) {
    struct termios t;
    if (fd < 0 || fd != the_line.portfd || the_line.kind->type != line_type::socket) return nullptr;
    return the_line.kind->get_attr(fd, &t) == 0 ? the_line.kind : nullptr;
}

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
    int bit = modem_bit(which);
    if (const line_ops *k = remote_port(fd)) {
        int bits = 0;
        k->get_modem(fd, &bits);
        k->set_modem(fd, on ? bits | bit : bits & ~bit);
        return 0;
    }
    if (!has_modem_lines(fd, err)) return -1;
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bit) < 0) {
        *err = modem_error(errno);
        return -1;
    }
    return 0;
}

int get_modem_line(int fd, ModemLine which, std::string *err) {
    int bits = 0;
    if (get_modem_bits(fd, &bits, err) < 0) return -1;
    return (bits & modem_bit(which)) ? 1 : 0;
}

int get_modem_bits(int fd, int *bits, std::string *err) {
    if (const line_ops *k = remote_port(fd)) return k->get_modem(fd, bits);
    if (!has_modem_lines(fd, err)) return -1;
    if (ioctl(fd, TIOCMGET, bits) < 0) {
        *err = modem_error(errno);
        return -1;
    }
    return 0;
}

int send_break(int fd, std::string *err) {
    if (const line_ops *k = remote_port(fd)) {
        k->send_break(fd);
        return 0;
    }
    struct stat sb;
    if (fstat(fd, &sb) == 0 && S_ISSOCK(sb.st_mode)) {
        *err = "the line is a socket, which cannot send a BREAK";
        return -1;
    }
    if (!isatty(fd)) {
        *err = "the line is not a serial device, so it cannot send a BREAK";
        return -1;
    }
    if (tcsendbreak(fd, 0) < 0) {
        *err = strerror(errno);
        return -1;
    }
    return 0;
}

} // namespace talvo
