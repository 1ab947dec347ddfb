// The local line options (echo, line feeds, time stamps) and the ways out of
// the program: fatal errors, the termination signals, suspension and hanging
// up.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "dialing/dialing.h"
#include "transfers/transfers.h"
#include "session/session.h"
#include "session/session_internal.h"
#include "base/deferred_signals.h"
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// ---- Line options ----

void set_local_echo(int val) {
    vt_set_echo(val);
}
void set_addlf(int val) {
    vt_set_addlf(val);
}
void set_addcr(int val) {
    vt_set_addcr(val);
}
void set_line_timestamp(int val) {
    vt_set_timestamp(val);
}

static int toggled(int v) {
    return (v == 0 || v == 1) ? 1 - v : 0;
}

void toggle_local_echo() {
    set_local_echo(toggled(vt_opts.echo));
}

void toggle_addlf() {
    set_addlf(toggled(vt_opts.addlf));
}

void toggle_addcr() {
    set_addcr(toggled(vt_opts.addcr));
}

// ---- Ways out ----

// Runs the user's "callin" command, if any, and waits for it.
void run_callin() {
    if (P_CALLIN[0] != '\0') fastsystem(P_CALLIN, nullptr, nullptr, nullptr);
}

void leave(const char *message) {
    if (the_screen.initialised) pl_wclose(stdwin, 1);
    if (the_line.portfd > 0) {
        m_restorestate(the_line.portfd);
        line_close();
    }
    lockfile_remove();
    run_callin();
    fputs(message, stderr);
    exit(1);
}

static unsigned no_pause(unsigned) {
    return 0;
}

// The shutdown after SIGTERM or SIGHUP. It runs at a wait of the program,
// never inside the signal handler; a second termination signal arriving
// meanwhile does not start another one. Nobody may be left to read the
// message (the terminal may be gone), so it is shown without a pause.

void hangsig(int sig) {
    if (session.program_ending) return;
    session.program_ending = true;
    signal(SIGTERM, SIG_IGN);
    signal(SIGHUP, SIG_IGN);
    end_child_programs();
    werror_pause = no_pause;
    capture_close();
    hangup();
    modemreset();
    // Said on the terminal once the screen is given back, where it stays
    // (a window would be covered at once by the hang-up's own).
    char why[64];
    snprintf(why, sizeof why, _("Killed by signal %d !\n"), sig);
    leave(why);
}

// What the program does with a signal its handler only noted.
void act_on_noted_signal(int sig) {
    if (sig == SIGTERM || sig == SIGHUP)
        hangsig(sig);
    else if (sig == SIGTSTP)
        shjump(sig);
}

void shjump(int /*sig*/) {
    sigset_t ss, oldss;
    pl_wleave();
    signal(SIGTSTP, SIG_DFL);
    sigemptyset(&ss);
    sigaddset(&ss, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &ss, &oldss);
    fputs(_("Suspended. Type \"fg\" to resume.\n"), stdout);
    fflush(stdout);
    kill(getpid(), SIGTSTP);
    sigprocmask(SIG_SETMASK, &oldss, nullptr);
    catch_signal(SIGTSTP, note_signal);
    pl_wreturn();
    if (display.use_status) show_status();
}

void change_size(int /*sig*/) {
    session.size_changed = 1;
    signal(SIGWINCH, change_size);
}

void do_hang(int askit) {
    if (askit && ask(_("Hang-up line?"), yes_no_buttons) != 0) return;
    hangup();
}
