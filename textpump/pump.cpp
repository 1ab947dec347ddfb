// Sending text files to the line: options, line ends, pacing and progress.
#include "textpump.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace textpump {

const char *usage_text() {
    return "Usage: textpump [-dsv] [-p PROMPT] [-q MS] [-c MS] [-l MS] [-w SECONDS] FILE...\n"
           "Sends the text files to the line (standard output), a line at a time.\n"
           "  -d          send every line end (LF, CR LF or CR) as CR, as the Return key does\n"
           "  -s          after each line, wait for the device to echo a line end\n"
           "              (read from standard input), at most the -w time\n"
           "  -p PROMPT   after each line, wait for the device's prompt PROMPT instead\n"
           "  -q MS       after each line, wait until the device is silent MS milliseconds\n"
           "  -v          report progress on standard error (\"Sending\", \"Bytes Sent\")\n"
           "  -c MS       pause MS milliseconds after each character\n"
           "  -l MS       pause MS milliseconds after each line\n"
           "  -w SECONDS  longest wait for an echo with -s (default 1)\n"
           "  -h          this text\n";
}

// ---- Options ----

// A whole number of milliseconds, 0 to 60000.
static bool parse_ms(const std::string &s, long *out) {
    char *end = nullptr;
    errno = 0;
    long v = strtol(s.c_str(), &end, 10);
    // The empty test is needed because strtol reads "" as 0 and leaves end at the terminator. "5x"
    // fails since end stops at the x, and a number too large for long fails through errno. The
    // target is written only on success, so a bad value leaves the default in place.
    if (s.empty() || *end || errno || v < 0 || v > 60000) return false;
    *out = v;
    return true;
}

// Seconds, fractions allowed, 0 to 3600.
static bool parse_seconds(const std::string &s, double *out) {
    char *end = nullptr;
    errno = 0;
    double v = strtod(s.c_str(), &end);
    // NaN needs its own test: both range comparisons are false for it, so it would otherwise pass.
    // Infinity is caught by the upper limit.
    if (s.empty() || *end || errno || std::isnan(v) || v < 0 || v > 3600) return false;
    *out = v;
    return true;
}

int parse_options(const std::vector<std::string> &args, Options *o, std::string *err) {
    *o = Options();
    size_t i = 0;
    for (; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "--") {
            i++;
            break;
        }
        if (a == "--help") {
            o->help = true;
            return 0;
        }
        if (a.size() < 2 || a[0] != '-') break;
        // Flags may be grouped ("-dsv"); an option's value follows it
        // directly ("-c5") or as the next argument ("-c 5").
        for (size_t k = 1; k < a.size(); k++) {
            char c = a[k];
            if (c == 'd' || c == 's' || c == 'v' || c == 'h') {
                if (c == 'd') o->cr_line_ends = true;
                if (c == 's') o->wait_echo = true;
                if (c == 'v') o->verbose = true;
                if (c == 'h') o->help = true;
                continue;
            }
            if (c != 'c' && c != 'l' && c != 'w' && c != 'p' && c != 'q') {
                *err = std::string("textpump: unknown option -") + c;
                return -1;
            }
            std::string value;
            if (k + 1 < a.size()) {
                value = a.substr(k + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                *err = std::string("textpump: -") + c + " needs a value";
                return -1;
            }
            if (c == 'p') {
                if (value.empty()) {
                    *err = "textpump: -p needs a prompt that is not empty";
                    return -1;
                }
                o->prompt = value;
                break;
            }
            bool ok = c == 'c'   ? parse_ms(value, &o->char_delay_ms)
                      : c == 'l' ? parse_ms(value, &o->line_delay_ms)
                      : c == 'q' ? parse_ms(value, &o->quiet_ms)
                                 : parse_seconds(value, &o->echo_wait);
            if (!ok) {
                *err = std::string("textpump: bad value for -") + c + ": \"" + value + "\"" +
                       (c == 'w' ? " (0 to 3600 seconds)" : " (0 to 60000 milliseconds)");
                return -1;
            }
            break;
        }
    }
    if (o->help) return 0;
    o->files.assign(args.begin() + (long)i, args.end());
    if (o->files.empty()) {
        *err = "textpump: no file to send";
        return -1;
    }
    return 0;
}

// ---- Time ----

static double now_seconds() {
    struct timespec ts;
    // The monotonic clock keeps deadlines and progress intervals right when the system time is
    // changed.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void pause_ms(long ms) {
    if (ms <= 0) return;
    struct timespec ts = {(time_t)(ms / 1000), (ms % 1000) * 1000000L};
    // An interrupted nanosleep stores the time left in ts, so the loop sleeps only the remainder.
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

// ---- The line ----

// Writes everything: 0, or -1 with errno set.
static int write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            // A non-blocking descriptor is full: wait up to a second for room, then try again.
            // There is no overall limit, so a stalled line holds the caller here.
            if (errno == EAGAIN) {
                struct pollfd pf = {fd, POLLOUT, 0};
                poll(&pf, 1, 1000);
                continue;
            }
            return -1;
        }
        // A write may take only part of the data; the loop carries on from the first unsent byte.
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

// A message for the user; errors writing it are of no consequence.
static void say(int fd, const std::string &text) {
    if (write_all(fd, text.data(), text.size()) < 0) return;
}

// Reads what is there (waiting up to ms); counts line ends when `found` is
// given. The bytes read, 0 when nothing came, -1 when the line cannot be read.
static long read_echo(Pump *p, int ms, bool *found) {
    struct pollfd pf = {p->in, POLLIN, 0};
    int r = poll(&pf, 1, ms);
    if (r < 0) return errno == EINTR ? 0 : -1;
    if (r == 0) return 0;
    if (!(pf.revents & POLLIN)) return -1; // hung up or not readable
    char buf[512];
    ssize_t n = read(p->in, buf, sizeof buf);
    if (n < 0) return (errno == EINTR || errno == EAGAIN) ? 0 : -1;
    if (n == 0) return -1;
    for (ssize_t i = 0; i < n; i++) {
        char c = buf[i];
        bool end = c == '\r' || (c == '\n' && !p->last_cr);
        p->last_cr = c == '\r';
        if (end && found) *found = true;
    }
    if (!p->opts.prompt.empty()) {
        p->seen.append(buf, (size_t)n);
        size_t keep = p->opts.prompt.size() + sizeof buf;
        if (p->seen.size() > keep) p->seen.erase(0, p->seen.size() - keep);
    }
    return n;
}

void Pump::drain() {
    seen.clear(); // a prompt that came before the line is not its answer
    while (echo_readable) {
        long n = read_echo(this, 0, nullptr);
        if (n < 0) echo_readable = false;
        if (n <= 0) return;
    }
}

static long read_answer(Pump *p, double seconds, bool *found);

bool Pump::wait_line_end() {
    double deadline = now_seconds() + opts.echo_wait;
    bool found = false;
    while (echo_readable && !found) {
        double left = deadline - now_seconds();
        if (left <= 0) break;
        read_answer(this, left, &found);
    }
    return found;
}

// Reads for the waits after a line, waiting up to ms: as read_echo, and a
// line that cannot be read ends the waiting for good (said once).
static long read_answer(Pump *p, double seconds, bool *found) {
    long n = read_echo(p, (int)(seconds * 1000.0 + 0.999), found);
    if (n < 0) {
        p->echo_readable = false;
        if (p->opts.verbose) say(p->err, "textpump: no echo can be read from the line\n");
    }
    if (n > 0) p->heard = true;
    return n;
}

bool Pump::wait_prompt() {
    double deadline = now_seconds() + opts.echo_wait;
    while (echo_readable) {
        size_t at = seen.find(opts.prompt);
        if (at != std::string::npos) {
            seen.erase(0, at + opts.prompt.size());
            return true;
        }
        double left = deadline - now_seconds();
        if (left <= 0) return false;
        read_answer(this, left, nullptr);
    }
    return false;
}

bool Pump::wait_quiet() {
    const double quiet = (double)opts.quiet_ms / 1000.0;
    double deadline = now_seconds() + opts.echo_wait;
    double silent_since = now_seconds();
    while (echo_readable) {
        double now = now_seconds();
        if (now - silent_since >= quiet) return true;
        double left = deadline - now;
        if (left <= 0) return false;
        double wait = silent_since + quiet - now;
        if (read_answer(this, wait < left ? wait : left, nullptr) > 0) silent_since = now_seconds();
    }
    return false;
}

// Lines in a row without a single byte back after which a device is taken
// for one that does not answer.
static const int unanswered_limit = 3;

void Pump::wait_after_line() {
    heard = false;
    if (!opts.prompt.empty())
        wait_prompt();
    else if (opts.quiet_ms >= 0)
        wait_quiet();
    else
        wait_line_end();
    if (heard) ever_answered = true;
    if (ever_answered) return;
    // Nothing at all has ever come back: waiting the full time after every
    // line would take hours on a long file and achieve nothing.
    if (++unanswered >= unanswered_limit) {
        say(err, "textpump: the device sent nothing back after " +
                     std::to_string(unanswered_limit) +
                     " lines; sending the rest without waiting for it\n");
        opts.wait_echo = false;
        opts.prompt.clear();
        opts.quiet_ms = -1;
    }
}

// ---- Sending a file ----

// Progress as the transfer window shows it: at most four times a second,
// and always at the end.
static void report(Pump *p, long long sent, long long total, bool last) {
    if (!p->opts.verbose) return;
    double now = now_seconds();
    // The last report skips the interval test so the final count is shown.
    if (!last && now - p->last_report < 0.25) return;
    p->last_report = now;
    char buf[96];
    if (total >= 0)
        snprintf(buf, sizeof buf, "\rBytes Sent: %lld/%lld%s", sent, total, last ? "\n" : "");
    else
        snprintf(buf, sizeof buf, "\rBytes Sent: %lld%s", sent, last ? "\n" : "");
    say(p->err, buf);
}

// Sends one line (its line end included, already converted): 0 or -1.
static int send_line(Pump *p, const std::string &line) {
    if (p->paced()) p->drain();
    if (p->opts.char_delay_ms > 0) {
        for (char c : line) {
            if (write_all(p->out, &c, 1) < 0) return -1;
            pause_ms(p->opts.char_delay_ms);
        }
    } else if (write_all(p->out, line.data(), line.size()) < 0) {
        return -1;
    }
    bool ended = !line.empty() && (line.back() == '\n' || line.back() == '\r');
    if (ended && p->paced()) p->wait_after_line();
    if (ended) pause_ms(p->opts.line_delay_ms);
    return 0;
}

Pump::Result Pump::send_file(const std::string &name) {
    FILE *fp = fopen(name.c_str(), "rb");
    if (!fp) {
        say(err, "textpump: " + name + ": " + strerror(errno) + "\n");
        return file_failed;
    }
    struct stat sb;
    // The size is -1 for anything but a regular file, such as a pipe, and progress then shows no
    // total.
    long long total = (fstat(fileno(fp), &sb) == 0 && S_ISREG(sb.st_mode)) ? sb.st_size : -1;
    if (opts.verbose) say(err, "Sending " + name + "\n");
    last_report = now_seconds();

    long long bytes = 0; // of the file, as they are in it
    std::string line;
    Result result = sent;
    int write_errno = 0;
    int c;
    while ((c = getc(fp)) != EOF) {
        bytes++;
        // Without -d a CR is an ordinary character, so CR LF goes out unchanged.
        if (c == '\n' || (c == '\r' && opts.cr_line_ends)) {
            if (opts.cr_line_ends) {
                // CR LF is one line end; so is a lone CR or LF.
                if (c == '\r') {
                    // Looks one character ahead: with -d, "a\r\nb\rc" becomes "a\r", "b\r" and
                    // "c", and all 6 file bytes are counted.
                    int next = getc(fp);
                    if (next == '\n')
                        bytes++;
                    else if (next != EOF)
                        ungetc(next, fp);
                }
                line += '\r';
            } else {
                line += '\n';
            }
            if (send_line(this, line) < 0) {
                // Saved at once, because later calls may change errno before the message is built.
                write_errno = errno;
                result = line_failed;
                break;
            }
            line.clear();
            report(this, bytes, total, false);
        } else {
            line += (char)c;
        }
    }
    // getc returns EOF for a read error as well as at the end. After an error the unfinished line
    // is not sent.
    if (result == sent && ferror(fp)) {
        say(err, "textpump: " + name + ": " + strerror(errno) + "\n");
        result = file_failed;
    }
    // Text after the last line end goes out as it is, with no line end added and so no echo wait
    // or line pause.
    if (result == sent && !line.empty() && send_line(this, line) < 0) {
        write_errno = errno;
        result = line_failed;
    }
    if (result == line_failed)
        say(err,
            std::string("textpump: cannot write to the line: ") + strerror(write_errno) + "\n");
    else
        report(this, bytes, total, true);
    fclose(fp);
    return result;
}

} // namespace textpump
