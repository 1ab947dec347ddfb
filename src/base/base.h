// Helpers that every layer of the program may use: the activity log, file
// names in the home directory, multibyte text that never fails, and running
// commands without a command interpreter.
#pragma once

#include <cstddef>
#include <cwchar>

// ---- Home directory ----
// The user's home directory, set once at start-up.
extern char homedir[256];
// A relative name placed in the home directory; one static buffer, valid until
// the next call.
const char *pfix_home(const char *name);

// ---- Activity log ----
// The log file, relative to the home directory unless absolute; empty: no
// log. Set from the settings at start-up and when they change.
extern char logfname[128];
// Appends one time-stamped line to the log; writes nothing (and reports
// nothing) when there is no log or it cannot be opened.
void do_log(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Where do_log tells the user that a line could not be written to the log
// (once, until a line is written again); none by default.
extern void (*log_failure_report)(const char *msg);

// ---- Multibyte text ----
// One character of s (at most n bytes): its length, 1 for an undecodable
// byte (which then stands for itself) and for the terminating zero.
int one_mbtowc(wchar_t *pwc, const char *s, size_t n);
// The bytes of wc in s: their count; a character without a multibyte form
// gives its low byte.
int one_wctomb(char *s, wchar_t wc);
// Characters in s.
size_t mbslen(const char *s);

// ---- Running commands ----
// The most words a program is started with, its name included.
constexpr int FASTEXEC_MAXWORDS = 126;
int fastexec(char *cmd);
// The splitting of fastexec: words of cmd (changed in place) into words;
// the count, or -1 with more than maxwords words.
int fastexec_split(char *cmd, char **words, int maxwords);
// fastexec with extra arguments appended as they are (file names).
int fastexec_args(char *cmd, const char *const *extra, int nextra);
int fastsystem(const char *cmd, const char *in, const char *out, const char *err);
int pl_setenv(const char *name, const char *value); // 0, or -1 when memory runs out
// Waits for any child process: its process id (-1 when none is left), and in
// *status its exit code in bits 0..7 and the signal that ended it in bits 8..14.
int m_wait(int *status);
// Waits for the child pid in particular, acting on a signal noted meanwhile
// at once: its status as m_wait reports it, or -1 when there is no such child.
int m_wait_pid(int pid);
