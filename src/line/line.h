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

// ---- Opening the line (main.cpp) ----
// Opens dial_tty: 0 on success, -1 on failure. doinit > 0 is a full open
// (lock file, the dial-out program, saving the line state, discarding pending
// data); show_win_on_error shows "Cannot open %s!" when a partial open fails;
// no_msgs suppresses the messages of the open and of the lock creation.
int open_term(int doinit, int show_win_on_error, int no_msgs);
// SIGALRM handler that ends an open which takes too long.
void get_alrm(int sig);
// Seconds an open may take before it is abandoned with ETIMEDOUT (20).
extern unsigned open_term_timeout;
// Set by open_term when it failed because another program holds the lock.
extern int open_term_locked;
// Set by the session loop while it reopens a lost line: a locked device or a
// failing dial-out program then fail the open quietly instead of ending
// full-screen mode.
extern int open_term_in_session;

// ---- Waiting on the line and the keyboard (line_wait.cpp) ----
int check_io(int fd1, int fd2, int tmout, char *buf, int bufsize, int *bytes_read);

// ---- The user's console: modes and size (console.cpp) ----
int setcbreak(int mode);
void enab_sig(int onoff, int intchar);
void getrowcols(int *rows, int *cols);
void discard_typeahead(int fd);

// ---- Socket lines (sysdep1.cpp) ----
extern struct sockaddr_un portfd_sock_addr;
void term_socket_connect();
void term_socket_close();

// ---- Port list (util.cpp) ----
// The next entry of a port list, or nullptr when the list is exhausted (the
// next call then starts over). The list is copied on the first call.
char *get_port(const char *port_list);

// ---- Lock files (updown.cpp) ----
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
int lockfile_create(int no_msgs);
void lockfile_remove();
void lockfile_forget();

// ---- Line parameters and modem lines (sysdep1.cpp, sysdep1_s.cpp) ----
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
int m_readchk(int fd);
int m_getmaxspd();
int m_wait(int *status);
void m_flush(int fd);
// Turns the line settings into terminal attributes in *tty (the speed only
// when the text selects one); m_setparms applies the result.
void m_parms_to_termios(struct termios *tty, const char *baudr, const char *par, const char *bits,
                        const char *stopb, int swf);
// The line speed (a termios speed constant) that a speed text selects, or -1
// when the text leaves the speed as it is.
long m_speed_code(const char *baudr);
