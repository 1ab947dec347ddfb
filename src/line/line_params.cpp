// Line parameters and modem lines, through the operations of the kind of
// line in use (a device is the only kind that has them). Failures of the
// driver requests are ignored on purpose: a pseudo terminal has no modem
// lines, and a missing feature must never stop a session. Every operation
// leaves a socket line alone.
#include "line/line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

// Line state saved at a full open and written back at an exit with reset.
static struct termios saved_tty;
static int saved_tty_valid = 0;
static int saved_modem;
static int saved_modem_valid = 0;

// Speed text / 100 -> line speed.
struct speed_row {
    long quotient;
    speed_t speed;
};
static const speed_row speed_table[] = {
    {3, B300},         {6, B600},         {12, B1200},       {24, B2400},       {48, B4800},
    {96, B9600},       {192, B19200},     {384, B38400},     {576, B57600},     {1152, B115200},
    {2304, B230400},   {4608, B460800},   {5000, B500000},   {5760, B576000},   {9216, B921600},
    {10000, B1000000}, {11520, B1152000}, {15000, B1500000}, {20000, B2000000}, {25000, B2500000},
    {30000, B3000000}, {35000, B3500000}, {40000, B4000000},
};

long m_speed_code(const char *baudr) {
    if (!baudr) return -1;
    // strtol saturates instead of overflowing on absurdly long numbers.
    long q = strtol(baudr, nullptr, 10) / 100;
    if (q == 0) return baudr[0] == '0' ? (long)B0 : -1;
    for (const auto &row : speed_table)
        if (row.quotient == q) return (long)row.speed;
    return -1;
}

void m_parms_to_termios(struct termios *tty, const char *baudr, const char *par, const char *bits,
                        const char *stopb, int swf) {
    char p = par ? par[0] : 'N';
    char b = bits ? bits[0] : '8';
    tcflag_t size = CS8;
    if (b == '5')
        size = CS5;
    else if (b == '6')
        size = CS6;
    else if (b == '7')
        size = CS7;
    // Mark and space parity are done in software on the eighth bit.
    if (b == '7' && (p == 'M' || p == 'S')) size = CS8;

    long spd = m_speed_code(baudr);
    if (spd >= 0) {
        cfsetospeed(tty, (speed_t)spd);
        cfsetispeed(tty, (speed_t)spd);
    }

    tty->c_iflag = IGNBRK;
    if (swf) tty->c_iflag |= IXON | IXOFF;
    tty->c_oflag = 0;
    tty->c_lflag = 0;

    tty->c_cflag = (tty->c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB)) | size | CREAD | CLOCAL;
    if (p == 'E')
        tty->c_cflag |= PARENB;
    else if (p == 'O')
        tty->c_cflag |= PARENB | PARODD;
    if (stopb && stopb[0] == '2') tty->c_cflag |= CSTOPB;

    tty->c_cc[VMIN] = 1;
    tty->c_cc[VTIME] = 5;
}

// The operations of the line in use.
static const line_ops &ops() {
    return *the_line.kind;
}

void m_setparms(int fd, const char *baudr, const char *par, const char *bits, const char *stopb,
                int hwf, int swf) {
    struct termios tty;
    memset(&tty, 0, sizeof tty);
    if (ops().get_attr(fd, &tty) < 0) return;
    m_parms_to_termios(&tty, baudr, par, bits, stopb, swf);
    ops().set_attr(fd, &tty);
    m_setrts(fd);
    m_sethwf(fd, hwf);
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
    cfsetospeed(&tty, B0);
    cfsetispeed(&tty, B0);
    ops().set_attr(fd, &tty);
    if (sec > 0) sleep((unsigned)sec);
    // Always bring the speed back, so that a zero pause cannot leave the line
    // hung up for good.
    ops().set_attr(fd, &old);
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
    saved_modem_valid = ops().get_modem(fd, &saved_modem) == 0;
}

void m_restorestate(int fd) {
    // Only what was actually saved is written back: a line opened without
    // saving keeps its settings.
    if (saved_tty_valid) ops().set_attr(fd, &saved_tty);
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
