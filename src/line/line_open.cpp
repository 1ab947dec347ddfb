// Opening the line: a device from the port list (locked, set up, checked
// for carrier) or a Unix-domain socket.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "session/session.h"
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/socket.h>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

// ======================================================================
// Opening the line
// ======================================================================

unsigned open_term_timeout = 20;
int open_term_locked = 0;
int open_term_in_session = 0;

static sigjmp_buf open_alarm_jmp;

void get_alrm(int) {
    errno = ETIMEDOUT;
    siglongjmp(open_alarm_jmp, 1);
}

// Ends full-screen mode before a start-up failure is written to the error
// stream; a reopen inside the session keeps the screen.
static void end_screen_for_message() {
    if (stdwin) pl_wclose(stdwin, 0);
}

int open_term(int doinit, int show_win_on_error, int no_msgs) {
    const char *tty = dial_tty ? dial_tty : "";
    portfd_is_connected = 0;
    portfd_is_socket = 0;
    open_term_locked = 0;

    if (strncmp(tty, "unix#", 5) == 0) {
        portfd_is_socket = 1;
        lockfile[0] = '\0';
    } else {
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

    portfd = -1;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = get_alrm;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    if (sigsetjmp(open_alarm_jmp, 1) == 0) {
        alarm(open_term_timeout);
        if (portfd_is_socket) {
            memset(&portfd_sock_addr, 0, sizeof portfd_sock_addr);
            portfd_sock_addr.sun_family = AF_UNIX;
            snprintf(portfd_sock_addr.sun_path, sizeof portfd_sock_addr.sun_path, "%s", tty + 5);
            term_socket_connect();
        } else {
            // Non-blocking, so that the open does not wait for carrier.
            portfd = (short)open(tty, O_RDWR | O_NOCTTY | O_NONBLOCK);
            if (portfd >= 0) fcntl(portfd, F_SETFL, fcntl(portfd, F_GETFL) & ~O_NONBLOCK);
        }
        if (portfd >= 0) {
            if (doinit > 0) m_savestate(portfd);
            port_init();
        }
    }
    int err = errno;
    alarm(0);
    signal(SIGALRM, SIG_IGN);

    // A connect cut short by the alarm leaves a socket that never connected.
    if (portfd_is_socket && !portfd_is_connected && portfd >= 0) term_socket_close();

    if (portfd >= 0 || portfd_is_socket) {
        m_nohang(portfd);
        m_hupcl(portfd, 1);
        if (doinit > 0) m_flush(portfd);
        return 0;
    }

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
