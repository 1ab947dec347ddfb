// Opening the line for the session: its lock, the dial-out command, the
// configured line parameters, and what the user is told when it fails. The
// line layer does the opening and the locking itself.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "session/session.h"
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

open_term_state open_result;

// The start-up open claimed the line (it was not opened with -o): every
// reopen of the session claims it again, the first one included.
static int session_claims_line = 0;

// Messages of failed opens that were shown in the error window (the setup
// menu had brought the screen up already), kept for the error stream should
// no port open and the program end.
static std::string shown_messages;

// Says why an open failed: on the error stream while there is no screen (at
// start-up); in the error window once there is one (after the setup menu at
// start-up), so the screen stays for the next port of the list. A reopen in
// the session says nothing here: the session shows its own window.
static void say(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void say(const char *fmt, ...) {
    if (open_result.open_term_in_session) return;
    char buf[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    if (!stdwin) {
        fputs(buf, stderr);
        return;
    }
    shown_messages += buf;
    size_t n = strlen(buf);
    if (n > 0 && buf[n - 1] == '\n') buf[n - 1] = '\0';
    werror("%s", buf);
}

// The open has failed for `why`: noted for the session, the lock (if ours)
// given up.
static int open_failed(int why) {
    open_result.open_term_failure = why;
    open_result.open_term_locked = why == OPEN_LOCKED;
    lockfile_remove();
    return -1;
}

static int refuse_locked(const char *tty) {
    say(_("Device %s is locked.\n"), tty);
    return open_failed(OPEN_LOCKED);
}

int open_term(int doinit, int show_win_on_error, int no_msgs) {
    const char *tty = the_line.dial_tty ? the_line.dial_tty : "";
    open_result.open_term_locked = 0;
    open_result.open_term_failure = OPEN_OK;
    line_set_kind(tty);
    if (!open_result.open_term_in_session) session_claims_line = doinit > 0;

    // A device is claimed at a full open and, in a session that claims its
    // line, at every reopen: with its lock file, and with an exclusive
    // advisory lock that keeps out programs that use no lock files.
    const bool claim = the_line.kind->uses_lock &&
                       (doinit > 0 || (open_result.open_term_in_session && session_claims_line));
    if (the_line.kind->uses_lock) lockfile_set(tty, P_LOCK);
    if (claim) {
        switch (lockfile_acquire(open_result.open_term_in_session)) {
        case LOCK_HELD:
            return refuse_locked(tty);
        case LOCK_FAILED: {
            int err = errno;
            open_result.open_term_errno = err;
            if (!no_msgs)
                say(_("pelorin: cannot create lock file %s: %s\n"), the_line.lockfile.c_str(),
                    strerror(err));
            return open_failed(OPEN_LOCK_FAILED);
        }
        default:
            break;
        }
    }

    if (doinit > 0 && P_CALLOUT[0]) {
        if (fastsystem(P_CALLOUT, nullptr, nullptr, nullptr) != 0) {
            say("%s", _("Could not setup for dial out.\n"));
            return open_failed(OPEN_CALLOUT_FAILED);
        }
    }

    int flags = (doinit > 0 ? LINE_OPEN_FULL : 0) | (claim ? LINE_OPEN_EXCLUSIVE : 0);
    const line_format want = settings.line();
    line_format got = want;
    line_open_result set;
    int r = line_open(tty, flags, &want, &got, &set);
    if (set.applied) tell_line_outcome(want, got, set.rc, set.err);
    if (r == 0) return 0;
    if (r == LINE_OPEN_BUSY) return refuse_locked(tty);
    int err = errno;
    open_result.open_term_errno = err;

    if (!no_msgs) {
        if (doinit > 0)
            say(_("pelorin: cannot open %s: %s\n"), tty, strerror(err));
        else if (show_win_on_error) {
            werror(_("Cannot open %s!"), tty);
        }
        // A device the user may not open: say what would let them.
        if ((doinit > 0 || show_win_on_error) && err == EACCES && the_line.kind == &device_line) {
            std::string advice = permission_advice(tty);
            if (!advice.empty()) say("%s", advice.c_str());
        }
    }
    return open_failed(OPEN_CANNOT_OPEN);
}

void open_port_list(int initialise) {
    int entries = 0;
    bool device_missing = false;
    for (;;) {
        char *p = get_port(P_PORT);
        if (p == nullptr) break;
        entries++;
        the_line.dial_tty = p;
        if (open_term(initialise, 1, 0) >= 0) {
            shown_messages.clear();
            return;
        }
        if (open_result.open_term_failure == OPEN_CANNOT_OPEN && the_line.kind == &device_line)
            device_missing = true;
    }
    // No port opens: the program ends, and gives the console back as it was.
    if (stdwin) pl_wclose(stdwin, 1);
    fputs(shown_messages.c_str(), stderr);
    shown_messages.clear();
    if (entries == 0)
        fprintf(stderr, _("pelorin: the port setting names no device to open (\"%s\")\n"), P_PORT);
    // The user may not know what the adapter is called: name what is here.
    if (entries == 0 || device_missing) {
        std::string here = found_ports_text();
        if (here.empty())
            fputs(_("No serial ports were found here.\n"), stderr);
        else
            fprintf(stderr, _("Serial ports here: %s\n"), here.c_str());
    }
    exit(1);
}
