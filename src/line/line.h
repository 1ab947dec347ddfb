// Opening the line, lock files, line parameters and modem lines, and the
// line's input and output.
//
// A line is of one kind: a serial device (or pseudo terminal), a Unix-domain
// stream socket named "unix#" followed by its path, or a TCP connection named
// "tcp#HOST:PORT". Each kind is one table of operations (line_ops); reading,
// writing and the m_ operations go through the table of the line in use, so
// a socket behaves as a line without settings or modem lines whose carrier is
// its connection, and a kind that transforms its bytes (escaping them for a
// protocol) does so in its own read and write.
#pragma once

#include <cstddef>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

// ---- The descriptor of the line ----
// Owns one descriptor and closes it when it is replaced or destroyed. It
// reads as the descriptor's number (-1 when there is none), so it can be
// handed to the system calls that use the line.
class line_fd {
  public:
    line_fd() = default;
    line_fd(const line_fd &) = delete;
    line_fd &operator=(const line_fd &) = delete;
    ~line_fd() { reset(); }
    operator int() const { return fd_; }
    // Closes the descriptor held, if any, and takes fd.
    void reset(int fd = -1);
    // Gives the descriptor up without closing it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_ = -1;
};

// ---- Kinds of line ----
// What a kind of line is: a device is simply there or not and is opened
// again when it goes; a socket line stays open while its connection comes
// and goes.
enum class line_type { device, socket };

// What one kind of line does. The operations take the descriptor to act on;
// those that mean nothing for a kind fail (-1) or do nothing.
struct line_ops {
    const char *prefix;       // names of this kind begin with it; "" takes any name
    const char *status_label; // shown by the status line instead of the speed; null: the speed
    bool uses_lock;           // claimed with a lock file and an exclusive advisory lock
    line_type type;
    // Opens the line called `name` into the_line.portfd: 0, or -1 with errno.
    // A socket line whose far side is not there yet opens unconnected.
    int (*open)(const char *name);
    // Closes the line and forgets its connection.
    void (*close)();
    // Connects a socket line when it is not connected; never waits long.
    // Null for a device, which is opened again instead.
    void (*reconnect)();
    // Reads at most n received bytes into buf: the count, 0 when the far
    // side has closed the line, -1 with errno. A kind that transforms its
    // bytes gives back what the user is meant to see.
    ssize_t (*read)(int fd, void *buf, size_t n);
    // Writes at most n of the bytes at buf: how many of them were taken
    // (1..n), -1 with errno (EAGAIN when the line takes nothing now; the
    // descriptor is non-blocking then). A kind that transforms its bytes
    // counts the bytes it was given, not those it wrote.
    ssize_t (*write)(int fd, const void *buf, size_t n);
    // True while the open line works.
    bool (*alive)(int fd);
    // Terminal attributes: 0, or -1 for a line without them.
    int (*get_attr)(int fd, struct termios *t);
    int (*set_attr)(int fd, const struct termios *t); // at once
    // The speed in bit/s, any speed (not only those with a termios code):
    // the speed, or -1 for a line without one. set_speed sets both
    // directions to it: 0, or -1 with errno.
    long (*get_speed)(int fd);
    int (*set_speed)(int fd, long bps);
    // Carrier detect: 1 on, 0 off, -1 when it cannot be known.
    int (*carrier)(int fd);
    // The modem-line bits (TIOCM_*): 0, or -1 for a line without them.
    int (*get_modem)(int fd, int *bits);
    int (*set_modem)(int fd, int bits);
    void (*send_break)(int fd);
    void (*flush)(int fd); // discards what waits in both directions
    // The descriptor a child program (a file transfer, a script) is handed
    // as the line, or -1. Null: the line's own descriptor, which is what a
    // kind that sends its bytes as they are wants. A kind that transforms
    // its bytes starts a relay here (line_relay_start: a socketpair and a process that copies
    // between its end and the line through this kind's read and write) and
    // hands back the relay's other end, the same one on every call until
    // child_done, which is called when the child has ended and stops the
    // relay. It is first called before the child is started.
    int (*child_fd)(int fd);
    void (*child_done)();
};

// ---- A relay for child programs (line_relay.cpp) ----
// A kind that transforms its bytes hands a child program the end of a socket
// pair; a process of its own copies between the other end and the line
// through the kind's read and write. A kind's child_fd and child_done are
// line_relay_start and line_relay_stop on a line_relay of its own.
using line_read_fn = ssize_t (*)(int fd, void *buf, size_t n);
using line_write_fn = ssize_t (*)(int fd, const void *buf, size_t n);
struct line_relay {
    pid_t pid = -1;
    int child_end = -1; // the child's end, -1 while no relay runs
};
// The child's end (the same one until line_relay_stop), or -1 with errno.
int line_relay_start(line_relay *r, int fd, line_read_fn read_bytes, line_write_fn write_bytes);
// Closes the child's end and waits for the relay to stop.
void line_relay_stop(line_relay *r);

// Every kind of line, in the order a name is matched against their prefixes;
// the device takes any name and comes last. A new kind is one file defining
// its line_ops and one line here.
#define PELORIN_LINE_KINDS(X)                                                                      \
    X(unix_socket_line)                                                                            \
    X(tcp_line)                                                                                    \
    X(rfc2217_line)                                                                                \
    X(device_line)

#define PELORIN_DECLARE_LINE_KIND(k) extern const line_ops k;
PELORIN_LINE_KINDS(PELORIN_DECLARE_LINE_KIND)
#undef PELORIN_DECLARE_LINE_KIND

// The kind a line name is of.
const line_ops *line_kind_of(const char *name);

// The read and write of a kind that sends its bytes as they are.
ssize_t line_plain_read(int fd, void *buf, size_t n);
ssize_t line_plain_write(int fd, const void *buf, size_t n);

// ---- The line in use ----
// Which line, its descriptor and kind, and its lock file: one line at a time.
struct line_state {
    char *dial_tty = nullptr;            // device (or socket) to open
    line_fd portfd;                      // descriptor of the open line, -1 when none
    const line_ops *kind = &device_line; // the kind of line dial_tty names
    int portfd_is_connected = 0;         // the line can be used: a device open, a socket connected
    int has_modem_lines = 0;             // the open device answers the modem-line requests
    std::string lockfile;                // lock file path; empty when no lock file is used
    // Bytes the session received from the line and sent to it since the
    // line was opened (line_traffic.cpp counts them).
    unsigned long long bytes_received = 0;
    unsigned long long bytes_sent = 0;
};
extern line_state the_line;

// The descriptor's older spelling, still used by the setup screens.
inline const line_fd &portfd = the_line.portfd;

// ---- Opening the line (line_open.cpp) ----
// Takes the kind of line from its name (a socket uses no lock file) and
// forgets any earlier connection.
void line_set_kind(const char *tty);
// How line_open opens.
enum {
    LINE_OPEN_FULL = 1,      // save the line's state first and discard pending data once open
    LINE_OPEN_EXCLUSIVE = 2, // take an exclusive advisory lock (flock) on the device
};
// line_open's result when another program holds the device's advisory lock.
constexpr int LINE_OPEN_BUSY = -2;
struct line_format;
// What line_open made of the settings it was given.
struct line_open_result {
    bool applied = false; // the line has attributes and was set
    int rc = 0;           // line_set_format's result
    int err = 0;          // its errno when it failed
};
// Opens tty, of the kind line_set_kind found, into the_line.portfd within
// open_term_timeout seconds: a device without waiting for carrier, a socket
// by connecting it. `want` (may be null) is applied to a line with terminal
// attributes inside the same time limit (line_set_format, what the line
// runs at into *got, the outcome into *res; both may be null). Then CLOCAL
// and HUPCL are set. 0 on success (a socket that could not connect
// included: it is retried later), LINE_OPEN_BUSY, else -1 with errno set.
int line_open(const char *tty, int flags, const line_format *want = nullptr,
              line_format *got = nullptr, line_open_result *res = nullptr);
// Closes the line (the lock file is the caller's business).
void line_close();
// True when the line is open and works.
bool line_usable();
// The descriptor to wait on for received bytes, -1 while there is none (a
// socket line that is not connected).
int line_wait_fd();
// What the far side closing the line means for its kind: a socket line drops
// its connection (and reconnects later).
void line_peer_closed();
// SIGALRM handler that ends an open which takes too long.
void get_alrm(int sig);

// The line's time limits, and the step that swaps lock names; tests make the
// limits short and replace the swap.
struct line_tunables {
    // Seconds an open may take before it is abandoned with ETIMEDOUT.
    unsigned open_term_timeout = 20;
    // Milliseconds the line may take nothing before the bytes it refuses are
    // dropped.
    long send_stall_ms = 10000;
    // Milliseconds a stale lock is left alone before it is taken over.
    unsigned lock_stale_wait_ms = 1000;
    // Milliseconds line_pulse_modem_lines holds the lines at their opposite.
    unsigned line_pulse_ms = 100;
    // Swaps two names in one step (renameat2 with RENAME_EXCHANGE): 0, or -1
    // with errno; a file system that cannot gives EINVAL.
    int (*lock_swap_names)(const char *a, const char *b) = nullptr;
};
extern line_tunables line_tune;

// The descriptor a child program is handed as the line (the kind's relay
// end, or the line itself), -1 when there is no line; line_child_done when
// the child has ended.
int line_child_fd();
void line_child_done();

// ---- Reading and writing (line_io.cpp) ----
// What the line's input and output ask of the program above it, set once at
// start-up; each may stay null.
struct line_io_hooks {
    // True while keys already decoded wait to be taken: a wait on the
    // keyboard then ends at once.
    bool (*keys_pending)();
    // Shows the user a message (a lock that could not be claimed again).
    void (*tell)(const char *msg);
};
extern line_io_hooks line_hooks;

// Waits up to tmout ms until fd1 (bit 0) or fd2 (bit 1) is readable; keys
// already buffered by the keyboard decoder count as readable at once when
// fd2 is the keyboard (0 or below). With buf, reads at most bufsize - 1
// bytes of fd1 into it (terminated), through the line's kind when fd1 is the
// line, and the count into *bytes_read. A line whose far side has closed is
// dropped (a socket line reconnects later).
int check_io(int fd1, int fd2, int tmout, char *buf, int bufsize, int *bytes_read);

// Bytes for the line while a batch is open are collected and go out in one
// write when the outermost batch ends. Writes never block for long: bytes
// the line refuses for send_stall_ms are dropped and counted.
void line_batch_begin();
int line_batch_end();   // 0, or -1 when the write failed
int line_batch_flush(); // sends what is collected now
// How line_send_as sends.
enum {
    LINE_SEND_MARK = 1, // with the eighth bit set (mark parity)
    LINE_SEND_NOW = 2,  // written at once even inside a batch (a timed pause follows)
};
int line_send_as(const char *s, int n, int how); // 0, or -1 when the write failed
int line_send(const char *s, int n);             // raw bytes to the line, through the batch
// Bytes dropped since the last call (the user is told how many).
long line_take_dropped();
// Between these the line stays in non-blocking mode, so that the writes of
// one string do not each switch it; they nest. The mode is put back before a
// child program is given the line.
void line_nonblocking_begin();
void line_nonblocking_end();
// How long the line may take nothing before the bytes it refuses are
// dropped: line_tune.send_stall_ms.

// ---- Socket lines ----
// Connects the line when it is a socket line that is not connected.
void term_socket_connect();
// Drops the connection of a socket line: portfd is closed, the line stays a
// socket line that reconnects later.
void term_socket_close();

// ---- Port list (port_list.cpp) ----
// The next entry of a port list, or nullptr when the list is exhausted (the
// next call then starts over). The list is copied on the first call.
char *get_port(const char *port_list);

// ---- Lock files (lock_file.cpp) ----
// The lock file path for tty in lockdir: "LCK.." and the device name after
// "/dev/" with "/" turned into "_", or the part after the last "/" for other
// names. Built whole, however long.
std::string lockfile_name(const char *tty, const char *lockdir);
// Sets the_line.lockfile for the device tty, named after its real path (a
// symbolic link and the device it points to share one lock); empty when
// lockdir is empty or cannot be examined.
void lockfile_set(const char *tty, const char *lockdir);
// Results of lockfile_acquire.
enum { LOCK_NOT_USED, LOCK_TAKEN, LOCK_HELD, LOCK_FAILED };
// Claims the device with its lock file, atomically: LOCK_TAKEN when the lock
// is ours now (written whole, mode 0644, holding our process id); LOCK_HELD
// when another program holds it (a live owner, an empty file, no readable
// process id, or something that is not a plain file, such as a symbolic
// link); LOCK_FAILED with errno when it could not be created. The lock of a
// dead process is reported (unless quiet) and, after lock_stale_wait_ms,
// replaced in one step that never removes a lock just taken by another
// program.
int lockfile_acquire(int quiet);
// The process that holds the lock file at path, without touching it: its id
// (*stale set when it has ended), 0 when there is no lock there, -1 when
// something is there that names no process.
long lockfile_holder(const std::string &path, bool *stale);
// Claims the line with its lock file again (after a child program that
// used the line); when that fails, says so (line_hooks.tell) unless
// no_msgs. Always 0.
int lockfile_create(int no_msgs);
// Removes the lock file when it is ours (and still the file we made).
void lockfile_remove();
// A child that used the line has removed our lock: the name holds no lock of
// ours any more.
void lockfile_forget();

// ---- Serial ports present (port_scan.cpp) ----
struct found_port {
    std::string path;   // the name to open: a stable /dev/serial/by-id name where there is one
    std::string device; // the device it stands for ("ttyUSB0"); empty when path is the device
};
// The serial ports of this machine: the /dev/serial/by-id names first, then
// the ttyUSB and ttyACM devices they do not already name, then the ttyS
// ports that have a UART behind them (the kernel says so in
// /sys/class/tty/ttyS*/type; nothing is opened). PELORIN_DEVDIR names a
// directory that stands in for /dev, PELORIN_SYSTTYDIR one for
// /sys/class/tty.
std::vector<found_port> find_serial_ports();
// One port as a user reads it: "path (device)", or the path alone.
std::string found_port_text(const found_port &p);
// The ports found, for a message: "p1, p2 (ttyUSB0)"; empty when none.
std::string found_ports_text();

// ---- What identifies a port (port_details.cpp) ----
struct port_details {
    std::string kernel;       // the kernel's name of the device ("ttyUSB0")
    std::string driver;       // its driver ("ftdi_sio", "cdc_acm"); empty when unknown
    std::string usb_id;       // "vendor:product" of a USB adapter ("0403:6001"); empty otherwise
    std::string manufacturer; // the adapter's own names for itself, where it gives them
    std::string product;
    std::string serial;
    long lock_pid = 0;       // process holding the port's lock; 0 none, -1 a lock without one
    bool lock_stale = false; // that process has ended
};
// The kernel's, the driver's and the adapter's names of a port, from the tty
// class in sysfs (PELORIN_SYSTTYDIR stands in for /sys/class/tty), and the
// holder of its lock file in lockdir (none looked for when lockdir is empty).
// Nothing is opened.
port_details describe_port(const found_port &p, const char *lockdir);
// One line of the port list: "PATH: ttyUSB0, driver ftdi_sio, USB 0403:6001
// "FTDI" "FT232R USB UART", serial A10K1234, in use by process 4242".
std::string port_list_line(const found_port &p, const port_details &d);
// Writes the port list to out, stable names first, or "No serial ports
// found" when there are none; the number of ports listed.
int list_ports(FILE *out, const char *lockdir);

// ---- A device the user may not open (permission_advice.cpp) ----
// What is known of a device and its user when an open is refused.
struct permission_facts {
    std::string path;
    unsigned mode = 0;        // st_mode of the device
    std::string group;        // the device's group, by name
    std::string user;         // the user's login name
    bool in_session = false;  // this process has the device's group
    bool in_database = false; // the group database puts the user in it (maybe since this login)
};
// "crw-rw----" for a mode, as ls shows it.
std::string mode_text(unsigned mode);
// Which group owns the device and its mode, whether the user is in that group
// (or was added since the login began), and the command that joins it.
std::string permission_advice_text(const permission_facts &f);
// The same for the device at path, as it is now; empty when it cannot be
// examined.
std::string permission_advice(const char *path);

// ---- Line parameters and modem lines (line_params.cpp) ----
// The settings as texts: the speed in bit/s ("Curr" or no number leaves it
// as it is, "0" hangs up), the parity letter, data bits, stop bits.
void m_setparms(int fd, const char *baudr, const char *par, const char *bits, const char *stopb,
                int hwf, int swf);
void m_sethwf(int fd, int on);
void m_setrts(int fd);
void m_dtrtoggle(int fd, int sec);
void m_break(int fd);
int m_getdcd(int fd);
void m_savestate(int fd);
void m_restorestate(int fd);
void m_nohang(int fd);
void m_hupcl(int fd, int on);
int m_getmaxspd();
void m_flush(int fd);

// ---- Speed and format (line_params.cpp) ----
// One standard line speed: bit/s and its termios code. `offered` marks the
// speeds the speed choices step through (600 is not among them).
struct line_speed_row {
    long bps;
    speed_t code;
    bool offered;
};
// The standard speeds, slowest first. Any other speed is set through the
// driver's own speed field (termios2 with BOTHER).
extern const line_speed_row line_speed_table[];
extern const size_t line_speed_rows;
// The termios code of a standard speed (B0 for 0), -1 for any other speed.
long line_speed_code(long bps);

// Speed, format and flow control of a line.
struct line_format {
    long speed = 115200; // bit/s; 0 hangs up; -1 leaves the speed as it is
    int bits = 8;        // data bits, 5 to 8
    char parity = 'N';   // N, E, O, M or S (mark and space are set by the session)
    int stopbits = 1;    // 1 or 2
    bool rtscts = false; // hardware flow control
    bool xonxoff = false;
};
// "115200 8N1", or "8N1" without the speed.
std::string line_format_text(const line_format &f, bool with_speed = true);
// Turns a format into terminal attributes in *tty (the speed only when it
// has a standard code; line_set_format sets any other); the flow control
// flag CRTSCTS is left to the caller.
void line_format_to_termios(struct termios *tty, const line_format &f, bool swf);
// Applies `want` to the line, raises RTS and reads back what the line runs
// at into *got (when given). 0 when the line runs as asked; 1 when the device
// took the settings but runs otherwise (a pseudo terminal ignores parity and
// 7 bits); -1 with errno when the line refused them or has no attributes
// (*got, when it could be read, says what it runs at).
int line_set_format(int fd, const line_format &want, line_format *got);
// What a line that was asked for `asked` and read back as `got` runs at as a
// user reads it: the read-back, with mark and space parity shown as asked
// where the 8 bits read back carry them.
line_format line_runs_as(const line_format &asked, const line_format &got);
// What a line asked for `want` runs at where it differs from it, or why the
// device refused it, after line_set_format gave rc (and err) and read back
// got: a sentence for the user, empty when the line runs as asked.
std::string line_outcome_text(const line_format &want, const line_format &got, int rc, int err);
// What the open line runs at, read back from its driver (the speed from the
// driver's own field when it has no standard code; mark and space parity show
// as the 8 data bits without parity that carry them). 0, or -1 for a line
// without attributes (a socket).
int line_read_back(int fd, line_format *out);

// ---- What passes over the line (line_traffic.cpp) ----
// Where the session reads the line: the bytes held back for it first (see
// line_hold_read), else one read of fd, whose bytes are counted as
// received. The read's result.
int line_read(int fd, char *buf, int n);
// Bytes written to the line, for its count.
inline void line_count_sent(long n) {
    if (n > 0) the_line.bytes_sent += (unsigned long long)n;
}
// Both counts back to zero.
void line_traffic_clear();
// While the session is busy in a window that keeps an eye on the line, what
// the line delivers is read (and counted) all the same and held until the
// session reads the line again, in the order it came. line_hold_read reads
// once from fd into the hold: the read's result, or 0 without reading when
// the hold is full (what comes then waits in the line).
int line_hold_read(int fd);
// Bytes held; true when no more are taken.
size_t line_held();
bool line_hold_full();

// ---- Modem lines and the line's settings (line_control.cpp) ----
// The modem-line bits (TIOCM_*) of the open line: 0, or -1 for a line
// without modem lines (a pseudo terminal, a socket).
int line_modem_bits(int *bits);
// Turns the modem lines in `bits` (TIOCM_DTR, TIOCM_RTS) on or off, or each
// to its opposite: 0, or -1 for a line without modem lines.
int line_set_modem_lines(int bits, bool on);
int line_toggle_modem_lines(int bits);
// Each of `bits` to its opposite for line_pulse_ms, then back (a board's
// reset, or its boot loader's entry): 0, or -1.
int line_pulse_modem_lines(int bits);
// True when the line can send a BREAK: a serial port (a pseudo terminal
// takes it and does nothing), a remote one included.
bool line_can_break();
// What the line's driver says it is set to.
struct line_settings_read {
    long speed = 0;       // bits per second, in both directions or the output's
    char format[4]{};     // data bits, parity letter, stop bits: "8N1"
    bool rtscts = false;  // hardware flow control
    bool xonxoff = false; // software flow control
};
// Reads the settings of the open line fd back from its driver: 0, or -1 for
// a line without settings.
int line_read_settings(int fd, line_settings_read *out);
// The output speed of the terminal descriptor fd in bits per second, as the
// kernel keeps it (any speed, not only those of the table); -1 when fd has
// none.
long line_driver_speed(int fd);
// Sets both directions of the terminal fd to `bps` bit/s in the driver's own
// speed field (termios2 with BOTHER), whatever the speed, leaving every other
// attribute as it is: 0, or -1 with errno.
int line_set_driver_speed(int fd, long bps);

// ---- Sharing the line with other programs (line_share.cpp) ----
// Listens on `address`, "unix:PATH" (a socket of mode 0600, removed at the
// end) or "tcp:[HOST:]PORT" (127.0.0.1 when no host is named): 0, or -1
// with the reason in *err.
int line_share_start(const char *address, std::string *err);
void line_share_stop();
// What the line is shared on, null when it is not; how many are connected.
const char *line_share_where();
int line_share_clients();
// At most this many programs share the line at once.
constexpr int LINE_SHARE_CLIENTS = 16;
// The bytes the line delivered, for every client.
void line_share_received(const char *s, int n);
// What a client sends, for the line (the session sends it as typed).
extern void (*line_share_input)(const char *s, int n);
// The descriptors to wait on for the sharing (at most `room`): their count.
// line_share_serve acts on what the wait found on them.
int line_share_poll_fds(struct pollfd *p, int room);
void line_share_serve(const struct pollfd *p, int n);
