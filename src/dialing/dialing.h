// Modem commands, the dialing engine and the dialing directory (its file and
// its window).
#pragma once

#include "emulator/emulator.h"

#include <ctime>
#include <unistd.h>

struct WIN;

// The connection: how long it has been up and at what speed, kept by the
// dialing (which connects and hangs up) and by the session, which watches
// the carrier and counts the time online.
struct connection_state {
    time_t online = -1;      // seconds online; -1 = offline
    time_t old_online = -1;  // the online time the status line showed last
    time_t online_start = 0; // when the carrier came, while online
    long linespd = 0;        // speed from the modem's connect message
    int bogus_dcd = 0;       // carrier assumed present
};
extern connection_state connection;

// The dial in progress: its window and the entry's name, number, user name
// and password (what the modem strings' escapes send) and terminal type.
struct dial_state {
    WIN *dialwin = nullptr; // the dialing window while a dial runs
    int dialtime = 0;       // seconds left in the current attempt
    int newtype = VT100;    // terminal type of the entry being dialled
    char *dial_name = nullptr, *dial_number = nullptr;
    char *dial_user = nullptr, *dial_pass = nullptr;
    // The one-second pauses of modem strings and of start-up dialing;
    // sleep() unless a test replaces it.
    unsigned (*dial_sleep)(unsigned seconds) = sleep;
};
extern dial_state current_dial;

// What the dialing asks of the session above it: the status line, the
// online time and the terminal window. The session fills it in; no field is
// null.
struct dialing_hooks {
    void (*show_status)();
    void (*timer_update)();
    void (*close_temporary_status)();
    // A connected entry's terminal: its emulation (a new one rebuilds the
    // terminal window), line wrap and local echo, which the session keeps.
    void (*entry_terminal)(int type, int wrap, int echo);
    // The \e and \l escapes of a modem string: local echo and line feeds.
    void (*toggle_local_echo)();
    void (*toggle_addlf)();
    WIN *(*terminal_window)(); // null before the session has one
};
extern const dialing_hooks dialing_session;

// One dialing directory entry. The text fields have the sizes of their
// stored form and are always terminated inside the field; `count` is in host
// order in memory.
struct dialent {
    char name[32];
    char number[32];
    char script[32];
    char username[32];
    char password[32];
    unsigned char term;     // 1 VT102, 3 ANSI
    char baud[8];           // decimal speed, or "Curr": keep the line settings
    char parity[2];         // N, E, O, M or S
    unsigned char dialtype; // 0, 1, 2: dial string #1, #2, #3
    unsigned char flags;    // DE_ bits
    char bits[2];           // 5 to 8
    char lastdate[9];
    char lasttime[9];
    unsigned int count; // times connected
    char convfile[16];
    char stopb[2]; // 1 or 2
    dialent *next;
};
// Entry flags; only the low four bits are stored.
#define DE_ECHO 0x01
#define DE_DEL 0x02
#define DE_WRAP 0x04
#define DE_TAGGED 0x80

// The dialing directory in memory.
struct dialdir_list {
    dialent *dialents = nullptr; // the directory, in file order
    dialent *d_man = nullptr;    // the entry of numbers typed by hand, never saved
    int nrents = 1;              // entries in the list
};
extern dialdir_list dialdir_entries;

// ---- Modem commands and the dialing engine ----
void modeminit();
void sendbreak();
void modemreset();
void mputs(const char *s, int how); // sends a modem string (how 0) or a macro (how 1)
const char *change_baud(const char *s);
void hangup();
int music();
int dialfailed(const char *reason, int delay);
long dial(dialent *d, dialent **d2); // speed announced (0 none), or -1

// ---- The directory file ----
dialent *mkstdent();
// Reads the directory file once per run (later calls return 0 at once):
// 0 when it was read or is not there, -1 after a message.
int readdialdir();
// The reading itself, afresh: the list, the entry of numbers typed by hand
// and the no-save mark start over from the file as it is now.
int load_dialdir();
void writedialdir();
void convert_to_host_order(dialent *dst, const unsigned char *src); // a version 6 record
void convert_to_save_order(unsigned char *dst, const dialent *src); // a version 6 record
// The most entries read from the directory file; a larger file is read in
// part and never saved over.
constexpr int DIALDIR_MAX_ENTRIES = 10000;

// ---- The directory window ----
void dialdir();
void dial_entry(dialent *d);
void dialone(const char *entry);
int move_entry(WIN *w, dialent *d, int cur, int top);
void prdir(WIN *w, int top, int cur);
