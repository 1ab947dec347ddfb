// What the files of the session share among themselves.
#pragma once

// The whole program: start-up, the command loop and the way out.
int run_pelorin(int argc, char **argv);
// Runs one command letter; 1 when the program is to end, with *reset set to
// whether the modem and line are reset on the way out.
int dispatch(int c, int *reset);
// Runs the user's "callin" command, if any, and waits for it.
void run_callin();
