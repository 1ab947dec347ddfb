// Opening the line, lock files, line parameters and modem lines.
//
// A line is a serial device (or pseudo terminal) or a Unix-domain stream
// socket named "unix#" followed by its path. Every m_ operation is a no-op on
// a socket line, so the rest of the program can treat a socket as a line
// without settings whose carrier is its connection.
#pragma once

#include <cstddef>
#include <sys/un.h>
#include <termios.h>

// ---- The line in use ----
// Which line, its descriptor and kind, and its lock file: one line at a time.
struct line_state {
    char *dial_tty = nullptr;       // device (or socket) to open
    short portfd = -1;              // descriptor of the open line, -1 when none
    int portfd_is_socket = 0;       // the line is a "unix#" socket
    int portfd_is_connected = 0;    // the socket line is connected
    sockaddr_un portfd_sock_addr{}; // the socket's address
    char lockfile[128] = "";        // lock file path; empty when no lock file is used
};
extern line_state the_line;

// The descriptor's older spelling, still used by the setup screens.
inline short &portfd = the_line.portfd;

// ---- Opening the line (line_open.cpp) ----
// Takes the kind of line from its name: a "unix#" name is a socket (which
// uses no lock file); forgets any earlier connection.
void line_set_kind(const char *tty);
// Opens tty, of the kind line_set_kind found, into the_line.portfd within
// open_term_timeout seconds: a device without waiting for carrier, a socket
// by connecting it. `full` saves the line's state first (for
// m_restorestate) and discards pending data once it is open; `configure`
// (may be null) sets up the open descriptor inside the same time limit. Then
// CLOCAL and HUPCL are set. 0 on success (a socket that could not connect
// included: it is retried later), else -1 with errno set.
int line_open(const char *tty, int full, void (*configure)());
// SIGALRM handler that ends an open which takes too long.
void get_alrm(int sig);
// Seconds an open may take before it is abandoned with ETIMEDOUT (20).
extern unsigned open_term_timeout;

// ---- Socket lines (line_params.cpp) ----
void term_socket_connect();
void term_socket_close();

// ---- Port list (port_list.cpp) ----
// The next entry of a port list, or nullptr when the list is exhausted (the
// next call then starts over). The list is copied on the first call.
char *get_port(const char *port_list);

// ---- Lock files (lock_file.cpp) ----
// Builds the lock file path for tty in lockdir into out (at most outlen - 1
// characters): "LCK.." and the device name after "/dev/" with "/" turned
// into "_", or the part after the last "/" for other names.
void lockfile_name(char *out, size_t outlen, const char *tty, const char *lockdir);
// Sets lockfile for tty: empty when lockdir is empty or cannot be examined.
void lockfile_set(const char *tty, const char *lockdir);
// Examines an existing lock file: 1 when the device is locked (a live owner,
// an empty file or no readable process id), 0 when it is free; the lock of a
// dead process is reported (unless quiet) and removed after one second.
int lockfile_check(int quiet);
// Creates the lock file exclusively, with mode 0644, holding our process id
// in the lock file format; one of the LOCK_ results. The lock is ours (and
// removed by lockfile_remove) once it was created.
enum { LOCK_NOT_USED, LOCK_WRITTEN, LOCK_NOT_CREATED, LOCK_WRITTEN_SHORT };
int lockfile_write();
void lockfile_remove();
void lockfile_forget();

// ---- Line parameters and modem lines (line_params.cpp) ----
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
// Turns the line settings into terminal attributes in *tty (the speed only
// when the text selects one); m_setparms applies the result.
void m_parms_to_termios(struct termios *tty, const char *baudr, const char *par, const char *bits,
                        const char *stopb, int swf);
// The line speed (a termios speed constant) that a speed text selects, or -1
// when the text leaves the speed as it is.
long m_speed_code(const char *baudr);
