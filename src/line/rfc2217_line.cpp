// A remote serial port over telnet with the COM-PORT-OPTION (RFC 2217),
// "rfc2217#HOST:PORT": the port of a console server or of ser2net.
//
// The connection is a TCP line's (it waits for its far side and connects
// again when it goes); on it runs telnet. Received bytes are the port's data
// with the telnet commands taken out (and a doubled 0xFF made one again);
// sent bytes have their 0xFF doubled. The line's settings and modem lines are
// the remote port's: the terminal attributes the program sets are turned into
// the option's commands (speed, data bits, parity, stop bits, flow control,
// and a speed of 0 drops DTR as a hang-up does), the modem lines into DTR and
// RTS commands, a BREAK into the break commands; the port's modem-line state
// comes back as notifications. The server's acknowledgements are taken as
// they come and never waited for: a server that cannot do a command (ser2net
// cannot set DTR on a pseudo terminal) and does not acknowledge it is no
// error.
//
// A child program (a file transfer) is handed a relay's end (line_relay.cpp):
// a process that copies between it and the line through this kind's read and
// write.
#include "line/socket_line.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char rfc2217_prefix[] = "rfc2217#";

// ---- Telnet ----

enum : unsigned char {
    IAC = 255,
    DONT = 254,
    DO = 253,
    WONT = 252,
    WILL = 251,
    SB = 250,
    SE = 240,
    OPT_BINARY = 0,
    OPT_ECHO = 1,
    OPT_SGA = 3,
    OPT_COM_PORT = 44,
};

// The option's commands (the server answers with the same code plus 100).
enum : unsigned char {
    SET_BAUDRATE = 1,
    SET_DATASIZE = 2,
    SET_PARITY = 3,
    SET_STOPSIZE = 4,
    SET_CONTROL = 5,
    NOTIFY_MODEMSTATE = 7,
    SET_MODEMSTATE_MASK = 11,
    PURGE_DATA = 12,
    SERVER_OFFSET = 100,
};

// SET-CONTROL values.
enum : unsigned char {
    FLOW_NONE = 1,
    FLOW_XONXOFF = 2,
    FLOW_HARDWARE = 3,
    BREAK_ON = 5,
    BREAK_OFF = 6,
    DTR_ON = 8,
    DTR_OFF = 9,
    RTS_ON = 11,
    RTS_OFF = 12,
};

// How long a BREAK lasts.
constexpr int BREAK_MS = 250;

// Where the decoder of received bytes is.
enum class rx { data, iac, option, sub, sub_iac };

struct {
    // The remote port as this side has set it (and, for the inputs, as the
    // server last said).
    struct termios attr {};
    long bps = 0; // the speed set, any speed; attr's code is CBAUDEX for one without a code
    int modem = TIOCM_DTR | TIOCM_RTS; // DTR and RTS as set; CD, RI, DSR, CTS as told
    bool connected = false;            // the telnet set-up has been sent on this connection
    // The decoder.
    rx state = rx::data;
    unsigned char verb = 0; // WILL, WONT, DO or DONT waiting for its option
    std::string sub;        // a subnegotiation being read
    // What telnet wants sent that the line did not take yet.
    std::string out;
    // The relay for a child program.
    line_relay relay;
} port;

// ---- Sending ----

// Writes what waits in port.out, waiting up to wait_ms for a line that
// takes nothing now: true when it is all gone.
bool flush_out(int fd, int wait_ms) {
    while (!port.out.empty()) {
        ssize_t w = write(fd, port.out.data(), port.out.size());
        if (w > 0) {
            port.out.erase(0, (size_t)w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ms > 0) {
            struct pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, wait_ms) > 0) continue;
        }
        return false;
    }
    return true;
}

// How long telnet's own bytes, or the rest of an escaped write, may wait for
// the line.
constexpr int OUT_WAIT_MS = 2000;

// Queues telnet bytes and sends what the line takes.
void send_raw(const std::string &bytes) {
    port.out += bytes;
    if (the_line.portfd >= 0) flush_out(the_line.portfd, OUT_WAIT_MS);
}

void send_com_port(unsigned char cmd, const std::string &value) {
    std::string s = {(char)IAC, (char)SB, (char)OPT_COM_PORT, (char)cmd};
    for (char c : value) {
        s += c;
        if ((unsigned char)c == IAC) s += c;
    }
    s += (char)IAC;
    s += (char)SE;
    send_raw(s);
}

void send_control(unsigned char value) {
    send_com_port(SET_CONTROL, std::string(1, (char)value));
}

// ---- Settings ----

// The bit/s of a termios speed code, 0 for none.
unsigned long bps_of(speed_t code) {
    for (size_t i = 0; i < line_speed_rows; i++)
        if (line_speed_table[i].code == code) return (unsigned long)line_speed_table[i].bps;
    return 0;
}

// SET-BAUDRATE takes any speed, in four bytes.
void send_speed(long speed) {
    if (speed <= 0) return;
    const unsigned long bps = (unsigned long)speed;
    std::string v(4, '\0');
    for (int i = 0; i < 4; i++)
        v[(size_t)i] = (char)((bps >> (24 - 8 * i)) & 0xff);
    send_com_port(SET_BAUDRATE, v);
}

void send_format(const struct termios &t) {
    static const struct {
        tcflag_t size;
        unsigned char bits;
    } sizes[] = {{CS5, 5}, {CS6, 6}, {CS7, 7}, {CS8, 8}};
    unsigned char bits = 8;
    for (const auto &s : sizes)
        if ((t.c_cflag & CSIZE) == s.size) bits = s.bits;
    send_com_port(SET_DATASIZE, std::string(1, (char)bits));
    // 1 none, 2 odd, 3 even, 4 mark, 5 space.
    unsigned char parity = 1;
    if (t.c_cflag & PARENB) {
        if (t.c_cflag & CMSPAR)
            parity = (t.c_cflag & PARODD) ? 4 : 5;
        else
            parity = (t.c_cflag & PARODD) ? 2 : 3;
    }
    send_com_port(SET_PARITY, std::string(1, (char)parity));
    send_com_port(SET_STOPSIZE, std::string(1, (char)((t.c_cflag & CSTOPB) ? 2 : 1)));
}

void send_flow(const struct termios &t) {
    unsigned char f = (t.c_cflag & CRTSCTS) ? FLOW_HARDWARE
                      : (t.c_iflag & IXON)  ? FLOW_XONXOFF
                                            : FLOW_NONE;
    send_control(f);
}

void send_modem_lines(int bits) {
    send_control((bits & TIOCM_DTR) ? DTR_ON : DTR_OFF);
    send_control((bits & TIOCM_RTS) ? RTS_ON : RTS_OFF);
}

// The telnet set-up of a new connection: binary both ways, no go-ahead, the
// option, and the port's settings as this side has them.
void start_telnet() {
    port.connected = true;
    port.state = rx::data;
    port.sub.clear();
    port.out.clear();
    const unsigned char hello[] = {IAC,        WILL,    OPT_BINARY, IAC,     DO,
                                   OPT_BINARY, IAC,     WILL,       OPT_SGA, IAC,
                                   DO,         OPT_SGA, IAC,        WILL,    OPT_COM_PORT};
    send_raw(std::string((const char *)hello, sizeof hello));
    // The server tells of every change of the port's inputs.
    send_com_port(SET_MODEMSTATE_MASK, std::string(1, (char)0xff));
    if (cfgetospeed(&port.attr) != B0) {
        send_speed(port.bps);
        send_format(port.attr);
        send_flow(port.attr);
    }
    send_modem_lines(port.modem);
}

// After the connection's step: a connection that has just come gets its
// set-up.
void after_step() {
    if (!the_line.portfd_is_connected) {
        port.connected = false;
        return;
    }
    if (!port.connected) start_telnet();
}

// ---- Receiving ----

// The answer to the server's WILL/WONT/DO/DONT for an option: what this side
// asked for is agreed (and not answered again), anything else refused.
void answer_option(unsigned char verb, unsigned char opt) {
    const bool ours = opt == OPT_BINARY || opt == OPT_SGA || opt == OPT_COM_PORT;
    unsigned char reply;
    switch (verb) {
    case WILL:
        if (opt == OPT_BINARY || opt == OPT_SGA) return; // asked for with DO
        reply = opt == OPT_ECHO ? DO : DONT;
        break;
    case DO:
        if (ours) return; // offered with WILL
        reply = WONT;
        break;
    default:
        return; // a refusal needs no answer
    }
    const unsigned char s[] = {IAC, reply, opt};
    send_raw(std::string((const char *)s, sizeof s));
}

void take_subnegotiation() {
    const std::string &s = port.sub;
    if (s.size() < 2 || (unsigned char)s[0] != OPT_COM_PORT) return;
    if ((unsigned char)s[1] == NOTIFY_MODEMSTATE + SERVER_OFFSET && s.size() >= 3) {
        unsigned char m = (unsigned char)s[2];
        int bits = port.modem & (TIOCM_DTR | TIOCM_RTS);
        if (m & 0x80) bits |= TIOCM_CAR;
        if (m & 0x40) bits |= TIOCM_RNG;
        if (m & 0x20) bits |= TIOCM_DSR;
        if (m & 0x10) bits |= TIOCM_CTS;
        port.modem = bits;
    }
    // Acknowledgements of settings are not needed: this side keeps what it
    // set.
}

// Takes the telnet commands out of n received bytes at buf, in place: the
// count of data bytes left.
size_t decode(unsigned char *buf, size_t n) {
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        unsigned char c = buf[i];
        switch (port.state) {
        case rx::data:
            if (c == IAC)
                port.state = rx::iac;
            else
                buf[o++] = c;
            break;
        case rx::iac:
            port.state = rx::data;
            if (c == IAC) {
                buf[o++] = c;
            } else if (c == WILL || c == WONT || c == DO || c == DONT) {
                port.verb = c;
                port.state = rx::option;
            } else if (c == SB) {
                port.sub.clear();
                port.state = rx::sub;
            }
            break; // other commands (NOP, GA...) carry nothing
        case rx::option:
            answer_option(port.verb, c);
            port.state = rx::data;
            break;
        case rx::sub:
            if (c == IAC)
                port.state = rx::sub_iac;
            else if (port.sub.size() < 64)
                port.sub += (char)c;
            break;
        case rx::sub_iac:
            if (c == SE) {
                take_subnegotiation();
                port.state = rx::data;
            } else {
                if (port.sub.size() < 64) port.sub += (char)c; // a doubled 0xFF
                port.state = rx::sub;
            }
            break;
        }
    }
    return o;
}

// ---- The kind's operations ----

ssize_t rfc2217_read(int fd, void *buf, size_t n) {
    ssize_t got = read(fd, buf, n);
    if (got <= 0) return got;
    size_t data = decode((unsigned char *)buf, (size_t)got);
    if (data > 0) return (ssize_t)data;
    // Only telnet commands: nothing for the user, and no end either.
    errno = EAGAIN;
    return -1;
}

ssize_t rfc2217_write(int fd, const void *buf, size_t n) {
    // Telnet bytes from before go first; the caller's bytes are taken whole
    // once they are escaped, so a short write never splits a doubled 0xFF.
    if (!flush_out(fd, 0)) {
        errno = EAGAIN;
        return -1;
    }
    const unsigned char *p = (const unsigned char *)buf;
    const size_t take = std::min(n, (size_t)4096);
    for (size_t i = 0; i < take; i++) {
        port.out += (char)p[i];
        if (p[i] == IAC) port.out += (char)IAC;
    }
    const size_t escaped = port.out.size();
    if (!flush_out(fd, 0) && port.out.size() == escaped) {
        // Nothing of it went out: not taken.
        const int e = errno;
        port.out.clear();
        errno = e;
        return -1;
    }
    flush_out(fd, OUT_WAIT_MS); // what was begun is finished
    return (ssize_t)take;
}

int rfc2217_open(const char *name) {
    std::string tcp = std::string("tcp#") + (name + strlen(rfc2217_prefix));
    // A port opened anew is one whose settings are not known yet (one that
    // connects again keeps them).
    port.attr = {};
    port.bps = 0;
    port.modem = TIOCM_DTR | TIOCM_RTS;
    port.connected = false;
    if (tcp_line.open(tcp.c_str()) < 0) return -1;
    after_step();
    return 0;
}

void rfc2217_reconnect() {
    // A connection that has come again gets the set-up again.
    if (!the_line.portfd_is_connected) port.connected = false;
    tcp_line.reconnect();
    after_step();
}

void rfc2217_close() {
    tcp_line.close();
    port.connected = false;
}

bool rfc2217_alive(int fd) {
    return socket_line::alive(fd);
}

int rfc2217_carrier(int fd) {
    int c = socket_line::carrier(fd);
    after_step();
    return c;
}

int rfc2217_get_attr(int, struct termios *t) {
    *t = port.attr;
    return 0;
}

// Sends what changed between the port's settings and t. The settings the
// port had before this program set it are not known: they read as all zero
// (without even the receiver on), and writing them back (the line's state
// restored at the end) changes nothing.
int rfc2217_set_attr(int, const struct termios *t) {
    if (!(t->c_cflag & CREAD)) return 0;
    const struct termios before = port.attr;
    port.attr = *t;
    const speed_t was = cfgetospeed(&before), now = cfgetospeed(t);
    // A standard code is its speed; CBAUDEX keeps the speed set in bit/s.
    if (now != B0 && now != CBAUDEX) port.bps = (long)bps_of(now);
    if (!port.connected) return 0; // sent with the set-up of the connection
    if (now == B0) {
        // A hang-up: DTR down while the speed is 0. Before any speed was
        // set, a format set without one goes to the port, which keeps its
        // own speed.
        if (was != B0) {
            send_control(DTR_OFF);
        } else {
            send_format(*t);
            send_flow(*t);
        }
        return 0;
    }
    if (was == B0) send_modem_lines(port.modem);
    if (now != was || was == B0) send_speed(port.bps);
    const tcflag_t fmt = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    if ((t->c_cflag & fmt) != (before.c_cflag & fmt) || was == B0) send_format(*t);
    if ((t->c_cflag & CRTSCTS) != (before.c_cflag & CRTSCTS) ||
        (t->c_iflag & IXON) != (before.c_iflag & IXON) || was == B0)
        send_flow(*t);
    return 0;
}

long rfc2217_get_speed(int) {
    return cfgetospeed(&port.attr) == B0 ? 0 : port.bps;
}

// Any speed: the port is told it in bit/s, and the attributes read back carry
// CBAUDEX for a speed without a code, as a device's driver does.
int rfc2217_set_speed(int, long bps) {
    if (bps <= 0 || bps > 0xffffffffL) {
        errno = EINVAL;
        return -1;
    }
    const bool was_hung_up = cfgetospeed(&port.attr) == B0;
    const bool same = bps == port.bps && !was_hung_up;
    port.bps = bps;
    const long code = line_speed_code(bps);
    port.attr.c_cflag &= ~(tcflag_t)CBAUD;
    port.attr.c_cflag |= code > 0 ? (tcflag_t)code : (tcflag_t)CBAUDEX;
    if (!port.connected || same) return 0;
    // Out of a hang-up (or before anything was set) the port gets the rest
    // of its settings too, as set_attr sends them.
    if (was_hung_up) send_modem_lines(port.modem);
    send_speed(bps);
    if (was_hung_up) {
        send_format(port.attr);
        send_flow(port.attr);
    }
    return 0;
}

int rfc2217_get_modem(int, int *bits) {
    *bits = port.modem;
    return 0;
}

int rfc2217_set_modem(int, int bits) {
    const int changed = (bits ^ port.modem) & (TIOCM_DTR | TIOCM_RTS);
    port.modem = (port.modem & ~(TIOCM_DTR | TIOCM_RTS)) | (bits & (TIOCM_DTR | TIOCM_RTS));
    if (!port.connected) return 0;
    if (changed & TIOCM_DTR) send_control((bits & TIOCM_DTR) ? DTR_ON : DTR_OFF);
    if (changed & TIOCM_RTS) send_control((bits & TIOCM_RTS) ? RTS_ON : RTS_OFF);
    return 0;
}

void rfc2217_break(int) {
    if (!port.connected) return;
    send_control(BREAK_ON);
    usleep(BREAK_MS * 1000);
    send_control(BREAK_OFF);
}

void rfc2217_flush(int) {
    if (port.connected) send_com_port(PURGE_DATA, std::string(1, (char)3));
}

// ---- The relay for a child program ----

int rfc2217_child_fd(int fd) {
    // What this side still has to say goes out before the relay takes over.
    if (port.relay.child_end < 0) flush_out(fd, OUT_WAIT_MS);
    return line_relay_start(&port.relay, fd, rfc2217_read, rfc2217_write);
}

void rfc2217_child_done() {
    line_relay_stop(&port.relay);
}

} // namespace

const line_ops rfc2217_line = {
    .prefix = rfc2217_prefix,
    .status_label = nullptr,
    .uses_lock = false,
    .type = line_type::socket,
    .open = rfc2217_open,
    .close = rfc2217_close,
    .reconnect = rfc2217_reconnect,
    .read = rfc2217_read,
    .write = rfc2217_write,
    .alive = rfc2217_alive,
    .get_attr = rfc2217_get_attr,
    .set_attr = rfc2217_set_attr,
    .get_speed = rfc2217_get_speed,
    .set_speed = rfc2217_set_speed,
    .carrier = rfc2217_carrier,
    .get_modem = rfc2217_get_modem,
    .set_modem = rfc2217_set_modem,
    .send_break = rfc2217_break,
    .flush = rfc2217_flush,
    .child_fd = rfc2217_child_fd,
    .child_done = rfc2217_child_done,
};
