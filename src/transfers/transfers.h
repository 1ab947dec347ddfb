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
// The child program that has the line (a transfer, a script, kermit), set
// by the transfers and read by the session and the signal handler.
struct child_state {
    volatile sig_atomic_t udpid;          // the running child program, 0 when none
    volatile sig_atomic_t script_running; // a script's output is being relayed
    // Set by udcatch: the running child program was stopped with Ctrl-C.
    volatile sig_atomic_t child_interrupted;
    // What the session does after a script has ended, as if typed after the
    // command key: 'x' when the user chose to leave while it ran, -1 when the
    // user's terminal has gone; 0 for nothing. The session clears it.
    int command_after_script;
};
extern child_state child;
// Ends the running child program and the relay that feeds it, if any, on
// the way out of the program: asked to end, then killed when it has not
// ended within half a second.
void end_child_programs();
void updown(int what, int nr);
// A download of protocol row nr (0: chosen from the menu) started on bytes
// already read from the line (the automatic zmodem download): the receiver
// reads the len bytes of `held` first and then what the line delivers; the
// bytes that it did not take are put into *back, except the first `shown`
// bytes of held, which the session has shown already.
void updown_held(int nr, const char *held, int len, int shown, std::string *back);
void trim(char *out, const char *in, int n);
void talvo(int ask, const char *s, const char *l, const char *p);

// The login script: the last one named and the user name and password given
// to it (what "Same as last" keeps), and the rows of the terminal window
// handed to it. The session names the script of the command line and keeps
// the rows current.
struct script_state {
    char scr_name[256];
    char scr_user[33];
    char scr_passwd[33];
    int lines;
};
extern script_state login_script;

// What the transfers and the scripts ask of the session above them: the
// status line, the online time and the connect tune. The session fills it
// in; no field is null.
struct transfer_hooks {
    void (*show_status)();
    void (*timer_update)();
    void (*close_temporary_status)();
    void (*status_set_display)(const char *text, int duration_s);
    void (*scriptname)(const char *name);
    int (*music)();
};
extern const transfer_hooks transfer_session;
void kermit();
int paste_file();
