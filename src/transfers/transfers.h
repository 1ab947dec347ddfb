// File transfers, scripts, kermit and the paste of a file: the external
// programs that take over the line for a while.
#pragma once

#include <csignal>
#include <string>

// A command line with its escapes replaced: %l the line's name, %b the speed
// setting, %f the line's descriptor. A new string (free()), or null.
char *translate(const char *s);
int mcd(const char *dir);                    // 0, or -1 with "Cannot chdir to"
void udcatch(int sig);                       // SIGINT while a child runs
extern volatile sig_atomic_t udpid;          // the running child program, 0 when none
extern volatile sig_atomic_t script_running; // a script's output is being relayed
// Set by udcatch: the running child program was stopped with Ctrl-C.
extern volatile sig_atomic_t child_interrupted;
// Ends the running child program and the relay that feeds it, if any, on
// the way out of the program: asked to end, then killed when it has not
// ended within half a second.
void end_child_programs();
// What the session does after a script has ended, as if typed after the
// command key: 'x' when the user chose to leave while it ran, -1 when the
// user's terminal has gone; 0 for nothing. The session clears it.
extern int command_after_script;
void updown(int what, int nr);
// A download of protocol row nr (0: chosen from the menu) started on bytes
// already read from the line (the automatic zmodem download): the receiver
// reads the len bytes of `held` first and then what the line delivers; the
// bytes that it did not take are put into *back, except the first `shown`
// bytes of held, which the session has shown already.
void updown_held(int nr, const char *held, int len, int shown, std::string *back);
void trim(char *out, const char *in, int n);
void talvo(int ask, const char *s, const char *l, const char *p);
void kermit();
int paste_file();
