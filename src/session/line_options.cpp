// The local line options (echo, line feeds, time stamps), applying the
// configured line parameters, and the ways out of the program: fatal errors,
// the termination signals, suspension and hanging up.
#include "session/session.h"
#include "line/line.h"
#include "emulator/emulator.h"
#include "session/session_internal.h"
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <strings.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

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
    local_echo = toggled(local_echo);
    set_local_echo(local_echo);
}

void toggle_addlf() {
    addlf = toggled(addlf);
    set_addlf(addlf);
}

void toggle_addcr() {
    addcr = toggled(addcr);
    set_addcr(addcr);
}

// ---- Applying the configured line parameters ----

void port_init() {
    m_setparms(portfd, P_BAUDRATE, P_PARITY, P_BITS, P_STOPBITS, P_RTSCTS[0] == 'Y',
               P_XONXOFF[0] == 'Y');
}

// ---- Ways out ----

// Runs the user's "callin" command, if any, and waits for it.
void run_callin() {
    if (P_CALLIN[0] != '\0') fastsystem(P_CALLIN, nullptr, nullptr, nullptr);
}

void leave(const char *message) {
    if (screen_initialised) pl_wclose(stdwin, 1);
    if (portfd > 0) {
        m_restorestate(portfd);
        close(portfd);
    }
    lockfile_remove();
    run_callin();
    fputs(message, stderr);
    exit(1);
}

void hangsig(int sig) {
    if (screen_initialised) werror(_("Killed by signal %d !\n"), sig);
    if (capfp != nullptr) fclose(capfp);
    capfp = nullptr;
    hangup();
    modemreset();
    leave("\n");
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
    signal(SIGTSTP, shjump);
    pl_wreturn();
    if (use_status) show_status();
}

void change_size(int /*sig*/) {
    size_changed = 1;
    signal(SIGWINCH, change_size);
}

void do_hang(int askit) {
    if (askit && ask(_("Hang-up line?"), yes_no_buttons) != 0) return;
    hangup();
}
