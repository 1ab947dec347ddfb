// Telling the parent why a child program could not be started.
//
// A child that fails to execute its program would otherwise look like one
// that ran and failed. Before the fork the parent opens a report pipe whose
// write end closes by itself when the program starts (close-on-exec); a
// child whose exec fails writes the error and the program's name into it.
// Right after the fork the parent reads the pipe: end of file means the
// program runs.
#pragma once

#include <string>

struct child_start {
    int rd = -1, wr = -1;
};

// Opens the report pipe: 0, or -1 (then the child's failure goes unreported
// and looks like an exit with status 1).
int child_start_open(child_start *cs);
// In the child, after the exec failed with `err`: reports it. The program's
// name may be empty for an empty command line.
void child_start_failed(child_start *cs, const char *prog, int err);
// In the parent, after the fork: 0 when the program started, else the error
// with which it could not, and *prog its name. Closes the pipe.
int child_start_wait(child_start *cs, std::string *prog);
// Closes whatever is still open (a fork that failed).
void child_start_close(child_start *cs);

// Reports a program that could not be started where nobody waits for its
// output (the "callin" and "callout" commands): in the activity log, and
// through child_start_report.
void child_start_tell(const std::string &prog, int err);
// Where child_start_tell shows its message: the error stream, until the
// program installs its own (a message box while the screen is up).
extern void (*child_start_report)(const char *msg);

// The message for a program that could not be started:
// "Cannot run talvo: No such file or directory".
std::string child_start_message(const std::string &prog, int err);
