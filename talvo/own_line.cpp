// A line talvo opens itself (-D): named, opened and claimed as pelorin does
// it, through pelorin's line layer, then set to the speed and format asked
// for. The claim is given up when talvo ends, however it ends.
#include "talvo.h"

#include "line/line.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <termios.h>

namespace talvo {

int parse_format(const std::string &text, LineFormat *f, std::string *err) {
    if (text.size() != 3) {
        *err = "the format \"" + text + "\" is not data bits, parity and stop bits, such as 8N1";
        return -1;
    }
    char bits = text[0], parity = (char)toupper((unsigned char)text[1]), stop = text[2];
    if (bits < '5' || bits > '8') {
        *err = "the format \"" + text + "\" gives " + bits + " data bits; give 5 to 8";
        return -1;
    }
    if (!strchr("NEOMS", parity) || parity == '\0') {
        *err = "the format \"" + text + "\" gives the parity " + text[1] +
               "; give N (none), E (even), O (odd), M (mark) or S (space)";
        return -1;
    }
    if (stop != '1' && stop != '2') {
        *err = "the format \"" + text + "\" gives " + stop + " stop bits; give 1 or 2";
        return -1;
    }
    f->bits = bits;
    f->parity = parity;
    f->stop = stop;
    return 0;
}

int check_speed(const std::string &text, std::string *err) {
    bool digits = !text.empty() && text.size() < 12;
    for (char c : text)
        if (!isdigit((unsigned char)c)) digits = false;
    long bps = digits ? strtol(text.c_str(), nullptr, 10) : 0;
    if (bps <= 0 || bps > m_getmaxspd()) {
        *err = "the line cannot run at \"" + text + "\" bit/s";
        return -1;
    }
    return 0;
}

// The line's attributes through its kind: a device's are its driver's (also
// for a line talvo was handed), a remote port's are commands to the port.
static int get_attr(int fd, struct termios *t) {
    return the_line.kind->get_attr(fd, t);
}

static int set_attr(int fd, const struct termios *t) {
    return the_line.kind->set_attr(fd, t);
}

// The format the terminal attributes give, as "8N1" (mark and space made on
// the eighth bit read as 8N1).
static std::string format_of(const struct termios &t) {
    char bits = "5678"[(t.c_cflag & CSIZE) == CS5   ? 0
                       : (t.c_cflag & CSIZE) == CS6 ? 1
                       : (t.c_cflag & CSIZE) == CS7 ? 2
                                                    : 3];
    char parity = !(t.c_cflag & PARENB) ? 'N' : (t.c_cflag & PARODD) ? 'O' : 'E';
    return std::string{bits, parity, (t.c_cflag & CSTOPB) ? '2' : '1'};
}

// Sets the attributes and reads them back: a driver that keeps its own
// format (a pseudo terminal stays 8N1) or speed is reported, never taken for
// done. 0, or -1 with the reason.
static int set_and_check(int fd, const struct termios &t, std::string *err) {
    if (set_attr(fd, &t) < 0) {
        *err = "the line refuses the format " + format_of(t) + ": " + strerror(errno);
        return -1;
    }
    struct termios got;
    if (get_attr(fd, &got) < 0) {
        *err = strerror(errno);
        return -1;
    }
    if (format_of(got) != format_of(t)) {
        *err = "the line does not take the format " + format_of(t) + ": it keeps " + format_of(got);
        return -1;
    }
    if (cfgetospeed(&got) != cfgetospeed(&t)) {
        *err = "the line does not take the speed";
        return -1;
    }
    return 0;
}

// The line layer's form of a format; the speed -1 (left as it is) or `speed`.
static line_format line_format_of(const LineFormat &f, const std::string &speed) {
    line_format lf;
    lf.speed = speed.empty() ? -1 : strtol(speed.c_str(), nullptr, 10);
    lf.bits = f.bits - '0';
    lf.parity = f.parity;
    lf.stopbits = f.stop - '0';
    return lf;
}

// A speed without a standard code goes into the driver's own speed field
// and is read back from there.
static int set_other_speed(int fd, long bps, std::string *err) {
    if (line_speed_code(bps) >= 0) return 0;
    if (the_line.kind->set_speed(fd, bps) < 0) {
        *err = strerror(errno);
        return -1;
    }
    if (the_line.kind->get_speed(fd) != bps) {
        *err = "the line does not take the speed";
        return -1;
    }
    return 0;
}

int apply_line_settings(int fd, const std::string &speed, const LineFormat &f,
                        const std::string &flow, std::string *err) {
    struct termios t;
    if (get_attr(fd, &t) < 0) {
        *err = strerror(errno);
        return -1;
    }
    const line_format lf = line_format_of(f, speed);
    line_format_to_termios(&t, lf, flow == "soft");
    if (flow == "hard")
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~CRTSCTS;
    if (set_and_check(fd, t, err) < 0) return -1;
    return lf.speed > 0 ? set_other_speed(fd, lf.speed, err) : 0;
}

// Why a descriptor has no line settings, or "" when it has them.
static std::string no_settings(int fd) {
    struct termios t;
    if (get_attr(fd, &t) == 0) return "";
    struct stat sb;
    if (fstat(fd, &sb) == 0 && S_ISSOCK(sb.st_mode))
        return "the line is a socket, which has no speed or format";
    return "the line is not a serial device, so it has no speed or format";
}

int set_line_speed(int fd, const std::string &speed, std::string *err) {
    *err = no_settings(fd);
    if (!err->empty()) return -1;
    struct termios t;
    get_attr(fd, &t);
    const long bps = strtol(speed.c_str(), nullptr, 10);
    const long code = line_speed_code(bps);
    // A speed without a standard code goes to the driver's own field.
    if (code < 0) {
        if (set_other_speed(fd, bps, err) < 0) {
            *err = "the line refuses " + speed + " bit/s: " + *err;
            return -1;
        }
        return 0;
    }
    if (cfsetospeed(&t, (speed_t)code) < 0 || cfsetispeed(&t, (speed_t)code) < 0 ||
        set_attr(fd, &t) < 0) {
        *err = "the line refuses " + speed + " bit/s: " + strerror(errno);
        return -1;
    }
    struct termios got;
    if (get_attr(fd, &got) == 0 && cfgetospeed(&got) != (speed_t)code) {
        *err = "the line does not take " + speed + " bit/s";
        return -1;
    }
    return 0;
}

int set_line_format(int fd, const LineFormat &f, std::string *err) {
    *err = no_settings(fd);
    if (!err->empty()) return -1;
    struct termios t, wanted;
    get_attr(fd, &t);
    wanted = t;
    line_format_to_termios(&wanted, line_format_of(f, ""), false);
    const tcflag_t format_bits = CSIZE | PARENB | PARODD | CSTOPB;
    t.c_cflag = (t.c_cflag & ~format_bits) | (wanted.c_cflag & format_bits);
    return set_and_check(fd, t, err);
}

char soft_parity_of(const LineFormat &f) {
    return f.bits == '7' && (f.parity == 'M' || f.parity == 'S') ? f.parity : 0;
}

// The claim is given up at exit(), also when a script ends talvo with
// exit() or os.exit().
static void give_line_up() {
    line_close();
    lockfile_remove();
}

int open_own_line(const Options &o, std::string *err) {
    const char *name = o.device.c_str();
    line_set_kind(name);
    if (the_line.kind->uses_lock) {
        lockfile_set(name, o.lockdir.c_str());
        switch (lockfile_acquire(0)) {
        case LOCK_HELD:
            *err = "talvo: " + o.device + " is locked: another program uses it";
            return -1;
        case LOCK_FAILED:
            *err =
                "talvo: cannot create the lock file " + the_line.lockfile + ": " + strerror(errno);
            return -1;
        default:
            break;
        }
    }
    atexit(give_line_up);
    errno = 0;
    // Not a full open: what the device sent before talvo came is kept for
    // the script (a boot loader's first words), and talvo leaves the line's
    // settings as it set them.
    int flags = the_line.kind->uses_lock ? LINE_OPEN_EXCLUSIVE : 0;
    int r = line_open(name, flags, nullptr);
    if (r == LINE_OPEN_BUSY) {
        *err = "talvo: " + o.device + " is locked: another program uses it";
        return -1;
    }
    if (r < 0) {
        *err = "talvo: cannot open " + o.device + ": " + strerror(errno);
        return -1;
    }
    if (!the_line.portfd_is_connected || the_line.portfd < 0) {
        int e = errno;
        *err = "talvo: cannot connect to " + o.device +
               (e ? std::string(": ") + strerror(e) : std::string(": nobody answers"));
        return -1;
    }
    // A socket has no speed or format; a device and a remote port take both.
    struct termios t;
    if (get_attr(the_line.portfd, &t) == 0) {
        LineFormat f;
        if (parse_format(o.format, &f, err) < 0) return -1;
        std::string why;
        if (apply_line_settings(the_line.portfd, o.speed, f, o.flow, &why) < 0) {
            *err = "talvo: cannot set up " + o.device + ": " + why;
            return -1;
        }
    }
    return the_line.portfd;
}

} // namespace talvo
