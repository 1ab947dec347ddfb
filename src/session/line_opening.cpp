// Opening the line for the session: its lock file, the dial-out command, the
// configured line parameters, and what the user is told when it fails. The
// line layer does the opening and the locking itself.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "session/session.h"
#include <cerrno>
#include <cstdio>
#include <cstring>

int open_term_locked = 0;
int open_term_in_session = 0;

int lockfile_create(int no_msgs) {
    switch (lockfile_write()) {
    case LOCK_NOT_CREATED:
        if (!no_msgs) werror("%s", _("Cannot create lockfile!"));
        break;
    case LOCK_WRITTEN_SHORT:
        if (!no_msgs) fprintf(stderr, _("Failed to write lockfile %s\n"), the_line.lockfile);
        break;
    default:
        break;
    }
    return 0;
}

// Ends full-screen mode before a start-up failure is written to the error
// stream; a reopen inside the session keeps the screen.
static void end_screen_for_message() {
    if (stdwin) pl_wclose(stdwin, 0);
}

int open_term(int doinit, int show_win_on_error, int no_msgs) {
    const char *tty = the_line.dial_tty ? the_line.dial_tty : "";
    open_term_locked = 0;
    line_set_kind(tty);

    if (the_line.kind->uses_lock) {
        lockfile_set(tty, P_LOCK);
        if (doinit > 0) {
            if (lockfile_check(open_term_in_session)) {
                open_term_locked = 1;
                if (!open_term_in_session) {
                    end_screen_for_message();
                    fprintf(stderr, _("Device %s is locked.\n"), tty);
                }
                return -1;
            }
            lockfile_create(no_msgs);
        }
    }

    if (doinit > 0 && P_CALLOUT[0]) {
        if (fastsystem(P_CALLOUT, nullptr, nullptr, nullptr) != 0) {
            if (!open_term_in_session) {
                end_screen_for_message();
                fputs(_("Could not setup for dial out.\n"), stderr);
            }
            lockfile_remove();
            return -1;
        }
    }

    if (line_open(tty, doinit > 0 ? LINE_OPEN_FULL : 0, port_init) == 0) return 0;
    int err = errno;

    if (!no_msgs) {
        if (doinit > 0) {
            end_screen_for_message();
            fprintf(stderr, _("pelorin: cannot open %s: %s\n"), tty, strerror(err));
            lockfile_remove();
            return -1;
        }
        if (show_win_on_error) werror(_("Cannot open %s!"), tty);
    }
    lockfile_remove();
    return -1;
}
