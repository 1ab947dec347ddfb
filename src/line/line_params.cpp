// Line parameters and modem lines, through the operations of the kind of
// line in use (a device is the only kind that has them). Failures of the
// driver requests are ignored on purpose: a pseudo terminal has no modem
// lines, and a missing feature must never stop a session. Every operation
// leaves a socket line alone.
#include "base/messages.h"
#include "line/line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// Line state saved at a full open and written back at an exit with reset.
static struct termios saved_tty;
static int saved_tty_valid = 0;
static long saved_speed = -1; // bit/s, kept apart for a speed without a standard code
static int saved_modem;
static int saved_modem_valid = 0;

// The standard speeds and their termios codes, slowest first; `offered`
// marks the ones the speed choices step through.
const line_speed_row line_speed_table[] = {
    {300, B300, true},         {600, B600, false},        {1200, B1200, true},
    {2400, B2400, true},       {4800, B4800, true},       {9600, B9600, true},
    {19200, B19200, true},     {38400, B38400, true},     {57600, B57600, true},
    {115200, B115200, true},   {230400, B230400, true},   {460800, B460800, true},
    {500000, B500000, true},   {576000, B576000, true},   {921600, B921600, true},
    {1000000, B1000000, true}, {1152000, B1152000, true}, {1500000, B1500000, true},
    {2000000, B2000000, true}, {2500000, B2500000, true}, {3000000, B3000000, true},
    {3500000, B3500000, true}, {4000000, B4000000, true},
};
const size_t line_speed_rows = sizeof line_speed_table / sizeof line_speed_table[0];

long line_speed_code(long bps) {
    if (bps == 0) return (long)B0;
    for (const auto &row : line_speed_table)
        if (row.bps == bps) return (long)row.code;
    return -1;
}

// Bit/s of a termios speed code; -1 for BOTHER or an unknown code.
static long speed_of_code(speed_t code) {
    if (code == B0) return 0;
    for (const auto &row : line_speed_table)
        if (row.code == code) return row.bps;
    return -1;
}

// What the driver does with the format: mark and space parity go on the
// eighth bit, which the session sets and strips itself.
static line_format as_driven(const line_format &f) {
    line_format d = f;
    if (d.bits < 5 || d.bits > 8) d.bits = 8;
    if (d.parity == 'M' || d.parity == 'S') {
        if (d.bits == 7) d.bits = 8;
        d.parity = 'N';
    } else if (d.parity != 'E' && d.parity != 'O') {
        d.parity = 'N';
    }
    if (d.stopbits != 2) d.stopbits = 1;
    return d;
}

void line_format_to_termios(struct termios *tty, const line_format &f, bool swf) {
    const line_format d = as_driven(f);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    long code = d.speed >= 0 ? line_speed_code(d.speed) : -1;
    if (code >= 0) {
        cfsetospeed(tty, (speed_t)code);
        cfsetispeed(tty, (speed_t)code);
    }

    tty->c_iflag = IGNBRK;
    if (swf) tty->c_iflag |= IXON | IXOFF;
    tty->c_oflag = 0;
    tty->c_lflag = 0;

    tty->c_cflag = (tty->c_cflag & ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB)) |
                   sizes[d.bits - 5] | CREAD | CLOCAL;
    if (d.parity == 'E')
        tty->c_cflag |= PARENB;
    else if (d.parity == 'O')
        tty->c_cflag |= PARENB | PARODD;
    if (d.stopbits == 2) tty->c_cflag |= CSTOPB;

    tty->c_cc[VMIN] = 1;
    tty->c_cc[VTIME] = 5;
}

// The operations of the line in use.
static const line_ops &ops() {
    return *the_line.kind;
}

// The speed the line runs at: the kind's, which may be any speed; the
// termios code for a line that keeps only that.
static long running_speed(int fd, const struct termios &t) {
    long bps = ops().get_speed(fd);
    return bps >= 0 ? bps : speed_of_code(cfgetospeed(&t));
}

int line_read_back(int fd, line_format *out) {
    struct termios t;
    if (fd < 0 || ops().get_attr(fd, &t) < 0) return -1;
    line_format f;
    f.speed = running_speed(fd, t);
    switch (t.c_cflag & CSIZE) {
    case CS5:
        f.bits = 5;
        break;
    case CS6:
        f.bits = 6;
        break;
    case CS7:
        f.bits = 7;
        break;
    default:
        f.bits = 8;
        break;
    }
    if (!(t.c_cflag & PARENB))
        f.parity = 'N';
    else if (t.c_cflag & CMSPAR) // parity bit always 1 (odd) or always 0
        f.parity = (t.c_cflag & PARODD) ? 'M' : 'S';
    else
        f.parity = (t.c_cflag & PARODD) ? 'O' : 'E';
    f.stopbits = (t.c_cflag & CSTOPB) ? 2 : 1;
    f.rtscts = (t.c_cflag & CRTSCTS) != 0;
    f.xonxoff = (t.c_iflag & IXON) != 0;
    if (out) *out = f;
    return 0;
}

std::string line_format_text(const line_format &f, bool with_speed) {
    char buf[48];
    if (with_speed)
        snprintf(buf, sizeof buf, "%ld %d%c%d", f.speed, f.bits, f.parity, f.stopbits);
    else
        snprintf(buf, sizeof buf, "%d%c%d", f.bits, f.parity, f.stopbits);
    return buf;
}

int line_set_format(int fd, const line_format &want, line_format *got) {
    struct termios tty;
    memset(&tty, 0, sizeof tty);
    if (ops().get_attr(fd, &tty) < 0) return -1;
    line_format_to_termios(&tty, want, want.xonxoff);
    if (want.rtscts)
        tty.c_cflag |= CRTSCTS;
    else
        tty.c_cflag &= ~CRTSCTS;
    int rc = ops().set_attr(fd, &tty);
    int err = errno;
    // A speed without a standard code is set in bit/s (a device's driver
    // keeps it in a field of its own).
    if (rc == 0 && want.speed > 0 && line_speed_code(want.speed) < 0) {
        rc = ops().set_speed(fd, want.speed);
        err = errno;
    }
    m_setrts(fd);

    line_format now;
    if (line_read_back(fd, &now) < 0) {
        errno = err;
        return -1;
    }
    if (got) *got = now;
    if (rc < 0) {
        errno = err;
        return -1;
    }
    const line_format d = as_driven(want);
    bool same = now.bits == d.bits && now.parity == d.parity && now.stopbits == d.stopbits &&
                (want.speed < 0 || now.speed == d.speed);
    return same ? 0 : 1;
}

line_format line_runs_as(const line_format &asked, const line_format &got) {
    line_format r = got;
    const line_format d = as_driven(asked);
    if (got.bits == d.bits && got.parity == d.parity && got.stopbits == d.stopbits) {
        r.bits = d.bits == 8 && asked.bits == 7 ? 7 : d.bits;
        r.parity = asked.parity == 'M' || asked.parity == 'S' ? asked.parity : d.parity;
    }
    return r;
}

std::string line_outcome_text(const line_format &want, const line_format &got, int rc, int err) {
    const line_format shown = line_runs_as(want, got);
    const bool speed_differs = want.speed >= 0 && shown.speed != want.speed;
    line_format asked = want;
    if (asked.speed < 0) asked.speed = shown.speed;
    char msg[256];
    if (rc < 0)
        snprintf(msg, sizeof msg, _("The device refused %s (%s): the line runs at %s"),
                 line_format_text(asked).c_str(), strerror(err), line_format_text(shown).c_str());
    else if (rc > 0)
        snprintf(msg, sizeof msg, _("The line runs at %s: the device ignored %s"),
                 line_format_text(shown, speed_differs).c_str(),
                 line_format_text(asked, speed_differs).c_str());
    else
        return {};
    return msg;
}

// The speed text as a number of bit/s: 0 for "0" (hang up), -1 for a text
// that leaves the speed as it is ("Curr", empty, no number).
static long speed_from_text(const char *baudr) {
    if (!baudr || !baudr[0]) return -1;
    errno = 0;
    char *end;
    long v = strtol(baudr, &end, 10);
    if (errno != 0 || end == baudr || *end != '\0' || v < 0) return -1;
    return v;
}

void m_setparms(int fd, const char *baudr, const char *par, const char *bits, const char *stopb,
                int hwf, int swf) {
    line_format f;
    f.speed = speed_from_text(baudr);
    f.parity = par && par[0] ? par[0] : 'N';
    f.bits = bits && bits[0] >= '5' && bits[0] <= '8' ? bits[0] - '0' : 8;
    f.stopbits = stopb && stopb[0] == '2' ? 2 : 1;
    f.rtscts = hwf != 0;
    f.xonxoff = swf != 0;
    line_set_format(fd, f, nullptr);
}

// Sets or clears control flags of the line at once.
static void change_cflag(int fd, tcflag_t flags, int on) {
    struct termios tty;
    if (ops().get_attr(fd, &tty) < 0) return;
    if (on)
        tty.c_cflag |= flags;
    else
        tty.c_cflag &= ~flags;
    ops().set_attr(fd, &tty);
}

void m_sethwf(int fd, int on) {
    change_cflag(fd, CRTSCTS, on);
}

void m_setrts(int fd) {
    int mcs;
    if (ops().get_modem(fd, &mcs) < 0) return;
    ops().set_modem(fd, mcs | TIOCM_RTS);
}

void m_dtrtoggle(int fd, int sec) {
    struct termios tty, old;
    if (ops().get_attr(fd, &tty) < 0) return;
    old = tty;
    const long bps = running_speed(fd, old);
    cfsetospeed(&tty, B0);
    cfsetispeed(&tty, B0);
    ops().set_attr(fd, &tty);
    if (sec > 0) sleep((unsigned)sec);
    // Always bring the speed back, so that a zero pause cannot leave the line
    // hung up for good.
    ops().set_attr(fd, &old);
    if (bps > 0 && line_speed_code(bps) < 0) ops().set_speed(fd, bps);
}

void m_break(int fd) {
    ops().send_break(fd);
}

int m_getdcd(int fd) {
    return ops().carrier(fd);
}

void m_savestate(int fd) {
    // A line without settings keeps the state saved before.
    struct termios tty;
    if (ops().get_attr(fd, &tty) < 0) return;
    saved_tty = tty;
    saved_tty_valid = 1;
    saved_speed = running_speed(fd, tty);
    saved_modem_valid = ops().get_modem(fd, &saved_modem) == 0;
}

void m_restorestate(int fd) {
    // Only what was actually saved is written back: a line opened without
    // saving keeps its settings.
    if (saved_tty_valid) {
        ops().set_attr(fd, &saved_tty);
        if (saved_speed > 0 && line_speed_code(saved_speed) < 0) ops().set_speed(fd, saved_speed);
    }
    if (saved_modem_valid) ops().set_modem(fd, saved_modem);
}

void m_nohang(int fd) {
    change_cflag(fd, CLOCAL, 1);
}

void m_hupcl(int fd, int on) {
    change_cflag(fd, HUPCL, on);
}

int m_getmaxspd() {
    return 4000000;
}

// Throws away what is waiting in both directions of a terminal descriptor.
// A socket line has no queues to flush, and while the line is a socket this
// is skipped for every descriptor.
void m_flush(int fd) {
    ops().flush(fd);
}
