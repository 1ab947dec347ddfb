// Line parameters and modem lines: the only place that talks to the serial
// driver. Failures of the driver requests are ignored on purpose: a pseudo
// terminal has no modem lines, and a missing feature must never stop a
// session. Every operation leaves a socket line alone.
#include "line/line.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

void m_setparms(int fd, const char *baudr, const char *par, const char *bits, const char *stopb,
                int hwf, int swf) {
    if (the_line.portfd_is_socket) return;
    struct termios tty;
    memset(&tty, 0, sizeof tty);
    if (tcgetattr(fd, &tty) < 0) return;
    m_parms_to_termios(&tty, baudr, par, bits, stopb, swf);
    tcsetattr(fd, TCSANOW, &tty);
    m_setrts(fd);
    m_sethwf(fd, hwf);
}

void m_sethwf(int fd, int on) {
    if (the_line.portfd_is_socket) return;
    struct termios tty;
    if (tcgetattr(fd, &tty) < 0) return;
    if (on)
        tty.c_cflag |= CRTSCTS;
    else
        tty.c_cflag &= ~CRTSCTS;
    tcsetattr(fd, TCSANOW, &tty);
}

void m_setrts(int fd) {
    if (the_line.portfd_is_socket) return;
    int mcs;
    if (ioctl(fd, TIOCMGET, &mcs) < 0) return;
    mcs |= TIOCM_RTS;
    ioctl(fd, TIOCMSET, &mcs);
}

void m_dtrtoggle(int fd, int sec) {
    if (the_line.portfd_is_socket) return;
    struct termios tty, old;
    if (tcgetattr(fd, &tty) < 0) return;
    old = tty;
    cfsetospeed(&tty, B0);
    cfsetispeed(&tty, B0);
    tcsetattr(fd, TCSANOW, &tty);
    if (sec > 0) sleep((unsigned)sec);
    // Always bring the speed back, so that a zero pause cannot leave the line
    // hung up for good.
    tcsetattr(fd, TCSANOW, &old);
}

void m_break(int fd) {
    if (the_line.portfd_is_socket) return;
    tcsendbreak(fd, 0);
}

int m_getdcd(int fd) {
    if (the_line.portfd_is_socket) {
        if (the_line.portfd_is_connected) return 1;
        term_socket_connect();
        return the_line.portfd_is_connected ? 1 : 0;
    }
    int mcs;
    if (ioctl(fd, TIOCMGET, &mcs) < 0) return -1;
    return (mcs & TIOCM_CAR) ? 1 : 0;
}

void m_savestate(int fd) {
    if (the_line.portfd_is_socket) return;
    saved_tty_valid = tcgetattr(fd, &saved_tty) == 0;
    saved_modem_valid = ioctl(fd, TIOCMGET, &saved_modem) == 0;
}

void m_restorestate(int fd) {
    if (the_line.portfd_is_socket) return;
    // Only what was actually saved is written back: a line opened without
    // saving keeps its settings.
    if (saved_tty_valid) tcsetattr(fd, TCSANOW, &saved_tty);
    if (saved_modem_valid) ioctl(fd, TIOCMSET, &saved_modem);
}

void m_nohang(int fd) {
    if (the_line.portfd_is_socket) return;
    struct termios tty;
    if (tcgetattr(fd, &tty) < 0) return;
    tty.c_cflag |= CLOCAL;
    tcsetattr(fd, TCSANOW, &tty);
}

void m_hupcl(int fd, int on) {
    if (the_line.portfd_is_socket) return;
    struct termios tty;
    if (tcgetattr(fd, &tty) < 0) return;
    if (on)
        tty.c_cflag |= HUPCL;
    else
        tty.c_cflag &= ~HUPCL;
    tcsetattr(fd, TCSANOW, &tty);
}

int m_getmaxspd() {
    return 4000000;
}

// ---- Socket lines ----

void term_socket_connect() {
    if (!the_line.portfd_is_socket || the_line.portfd_is_connected) return;
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) {
        the_line.portfd = -1;
        return;
    }
    the_line.portfd = (short)fd;
    if (connect(fd, (struct sockaddr *)&the_line.portfd_sock_addr,
                sizeof the_line.portfd_sock_addr) < 0) {
        term_socket_close();
        return;
    }
    the_line.portfd_is_connected = 1;
}

void term_socket_close() {
    if (the_line.portfd >= 0) close(the_line.portfd);
    the_line.portfd_is_connected = 0;
    the_line.portfd = -1;
}

// Throws away what is waiting in both directions of a terminal descriptor.
// A socket line has no queues to flush, and while the line is a socket this
// is skipped for every descriptor.
void m_flush(int fd) {
    if (the_line.portfd_is_socket) return;
    tcflush(fd, TCIOFLUSH);
}
