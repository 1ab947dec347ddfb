// What the files of the session share among themselves.
#pragma once

// The whole program: start-up, the command loop and the way out.
int run_pelorin(int argc, char **argv);
// Runs one command letter; 1 when the program is to end, with *reset set to
// whether the modem and line are reset on the way out.
int dispatch(int c, int *reset);
// The command summary lists the command keys in columns of this many rows.
constexpr int COMMAND_SUMMARY_ROWS = 9, COMMAND_SUMMARY_COLUMNS = 3;
// Command key i (from 0) in the order the summary lists them: the words
// shown for it (untranslated), its letter in *key; null past the last.
const char *command_label(int i, char *key);
// The line-control window: the line's state and its modem lines.
void line_control();
// Runs the user's "callin" command, if any, and waits for it.
void run_callin();
// What the program does with a termination or suspension signal that its
// handler only noted (see base/deferred_signals.h).
void act_on_noted_signal(int sig);

// The capture file (capfp). Opens name for appending and starts capturing:
// 0, or -1 with errno when it cannot be opened.
int capture_open(const char *name);
// Closes it; a failure to write what was left is told to the user: 0 or -1.
int capture_close();
// When a write to it failed, stops capturing and tells the user why (what
// was written is kept).
void capture_check();
// Takes one captured byte from the emulator: as it was received and as the
// input table made it (capture_file.cpp).
void capture_sink(int received, int mapped);
// Takes a run of n captured bytes at once, the same way.
void capture_run_sink(const unsigned char *received, const unsigned char *mapped, int n);
