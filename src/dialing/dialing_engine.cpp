// The dialing engine: dials one entry (or cycles through the tagged ones)
// and watches the modem's answers.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "dialing/dialing.h"
#include "session/session.h"
#include "dialing/dialing_internal.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <ctime>
#include <unistd.h>

// The dialing engine
// ======================================================================

// Clears the two failure rows of the dialing window.
static void dialfailed_clear() {
    pl_wlocate(dialwin, 1, 5);
    pl_wprintf(dialwin, "%39s\n%45s", "", "");
    pl_wflush();
}

int dialfailed(const char *reason, int delay) {
    if (dialwin == nullptr) return delay < 0 ? 0 : -1;
    pl_wlocate(dialwin, 1, 5);
    pl_wprintf(dialwin, _("    No connection: %s.      \n"), reason);
    if (delay < 0) {
        pl_wprintf(dialwin, "%s", _("   Press any key to continue..    "));
        pl_wflush();
        if (key_waiting(10000)) wxgetch();
        return 0;
    }
    pl_wprintf(dialwin, _("     Retry in %2d seconds             "), delay);
    pl_wflush();
    for (int shown = delay; shown > 0;) {
        if (key_waiting(1000)) {
            int c = wxgetch();
            dialfailed_clear();
            return c == ' ' ? 0 : -1;
        }
        shown--;
        pl_wlocate(dialwin, 0, 6);
        pl_wprintf(dialwin, _("     Retry in %2d seconds             "), shown);
        pl_wflush();
    }
    usleep(350000);
    dialfailed_clear();
    return 0;
}

// Milliseconds on the monotonic clock.
static long monotonic_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// Closes the dialing window.
static void close_dialwin() {
    if (dialwin != nullptr) pl_wclose(dialwin, 1);
    dialwin = nullptr;
}

// Prints a row of the dialing window and clears the rest of it.
static void dialwin_row(int y, const char *text) {
    pl_wlocate(dialwin, 0, y);
    pl_wputs(dialwin, text);
    pl_wclreol(dialwin);
}

// The next tagged entry after d in directory order, wrapping at the end of
// the list; d itself when no other is tagged.
static dialent *next_tagged(dialent *d) {
    dialent *e = d;
    for (int i = 0; i <= nrents; i++) {
        e = (e != nullptr && e->next != nullptr) ? e->next : dialents;
        if (e == nullptr) return d;
        if (e->flags & DE_TAGGED) return e;
    }
    return d;
}

// The date and time of a connection, stored with the entry.
static void stamp_entry(dialent *d) {
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    char buf[64];
    snprintf(buf, sizeof buf, "%4.4d%2.2d%2.2d", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday);
    set_text(d->lastdate, sizeof d->lastdate, buf);
    snprintf(buf, sizeof buf, "%02d:%02d", tmv.tm_hour, tmv.tm_min);
    set_text(d->lasttime, sizeof d->lasttime, buf);
    d->count++;
}

// Sends the dial string of the entry's dial type.
static void send_dial_string(const dialent *d) {
    const char *pre, *suf;
    switch (d->dialtype) {
    case 0:
        pre = P_MDIALPRE;
        suf = P_MDIALSUF;
        break;
    case 1:
        pre = P_MDIALPRE2;
        suf = P_MDIALSUF2;
        break;
    case 2:
        pre = P_MDIALPRE3;
        suf = P_MDIALSUF3;
        break;
    default:
        return;
    }
    mputs(pre, 0);
    mputs(d->number, 0);
    mputs(suf, 0);
}

// A connection: the speed announced, the log, the entry's record, the tune.
static long connected(dialent *d, const char *answer, dialent **d2) {
    timer_update();
    long speed = 0;
    size_t cl = strlen(P_MCONNECT);
    char *end;
    errno = 0;
    long v = strtol(answer + cl, &end, 10);
    // A speed the modem cannot mean (below zero) counts as none.
    if (end != answer + cl && v > 0) speed = v;
    linespd = speed;
    m_getdcd(the_line.portfd);
    bogus_dcd = 1;
    if (is_yes(P_LOGCONN)) do_log("%s %s, %s", answer, d->name, d->number);
    stamp_entry(d);
    if (d->convfile[0] != '\0') {
        loadconv(d->convfile);
        set_text(P_CONVF, sizeof mpars[0].value, d->convfile);
    }
    if (d->script[0] == '\0') {
        pl_wlocate(dialwin, 1, 7);
        pl_wputs(dialwin, _("Connected. Press any key to continue"));
        pl_wflush();
        if (is_yes(P_SOUND)) {
            music();
            if (key_waiting(0)) wxgetch();
        } else {
            for (int i = 0; i < 2 && key_waiting(0); i++)
                wxgetch();
        }
    }
    close_dialwin();
    if (us != nullptr) {
        pl_wprintf(us, "\r\n%s\r\n", answer);
        pl_wflush();
    }

    d->flags &= (unsigned char)~DE_TAGGED;
    if (d2 != nullptr) *d2 = d;
    if (is_yes(P_MULTILINE))
        for (dialent *e = dialents; e != nullptr; e = e->next)
            if (strcmp(e->name, d->name) == 0) e->flags &= (unsigned char)~DE_TAGGED;
    return speed;
}

long dial(dialent *d, dialent **d2) {
    if (d == nullptr) return -1;
    const char *reason = _("Max retries");
    char reasonbuf[128];
    timer_update();
    if (is_yes(P_HASDCD) && online >= 0) {
        werror("%s", _("You are already online! Hang up first."));
        return -1;
    }

    dialwin = pl_wopen(18, 9, 62, 16, BORDER_SINGLE, display.stdattr, display.mfcolor,
                       display.mbcolor, 0, 0, 1);
    if (dialwin == nullptr) return -1;
    pl_wtitle(dialwin, TITLE_CENTER, _("Autodial"));
    pl_wcursor(dialwin, CURSOR_HIDDEN);
    pl_wputs(dialwin, "\n");
    pl_wprintf(dialwin, " %s : %s\n", _("Dialing"), d->name);
    pl_wprintf(dialwin, _("      At : %s"), d->number);
    pl_wputs(dialwin, "\n");
    if (d->lastdate[0] != '\0' && d->lasttime[0] != '\0')
        pl_wprintf(dialwin, _(" Last on : %s at %s"), d->lastdate, d->lasttime);
    pl_wputs(dialwin, "\n");
    pl_wredraw(dialwin, 1);

    long maxretries = std::max(1L, setting_long(P_MRETRIES, 1));
    int rdelay = (int)std::clamp(setting_long(P_MRDELAY, 0), 0L, (long)INT_MAX);

    char buf[2];
    char resp[128];
    int rlen = 0;
    bool line_ended = false;

    for (long attempt = 1;; attempt++) {
        if (attempt > maxretries) break;

        if (attempt > 1 && (d->flags & DE_TAGGED)) {
            d = next_tagged(d);
            char row[128];
            snprintf(row, sizeof row, " %s : %s", _("Dialing"), d->name);
            dialwin_row(1, row);
            snprintf(row, sizeof row, _("      At : %s"), d->number);
            dialwin_row(2, row);
            if (d->lastdate[0] != '\0' && d->lasttime[0] != '\0') {
                snprintf(row, sizeof row, _(" Last on : %s at %s"), d->lastdate, d->lasttime);
                dialwin_row(3, row);
            }
        }

        long dt = setting_long(P_MDIALTIME, 0);
        if (dt == 0) dt = 45;
        dialtime = (int)std::clamp(dt, (long)INT_MIN, (long)INT_MAX);
        // The countdown runs on the monotonic clock from the moment the dial
        // string goes out, so an attempt lasts its full dial time whatever
        // the wall clock does (a time() second boundary would end a 1-second
        // attempt at once).
        const int dialtime_full = dialtime;
        pl_wlocate(dialwin, 0, 4);
        pl_wprintf(dialwin, _("    Time : %-3d"), dialtime);
        if (maxretries != 1) pl_wprintf(dialwin, _("     Attempt #%ld"), attempt);
        pl_wputs(dialwin, "\n\n\n");
        pl_wputs(dialwin, _(" Escape to cancel, space to retry."));
        pl_wflush();

        m_flush(the_line.portfd);
        send_dial_string(d);
        const long sent_ms = monotonic_ms();

        rlen = 0;
        resp[0] = '\0';
        line_ended = false;
        if (dialtime < 1) continue;

        int pos = 0, nread = 0;
        bool next_attempt = false;
        while (!next_attempt) {
            bool key = false;
            if (pos >= nread) {
                pos = nread = 0;
                int fd = (the_line.portfd_is_socket && !the_line.portfd_is_connected)
                             ? -1
                             : the_line.portfd;
                int got = 0;
                // One byte at a time: what the far side sends right after the
                // connect answer (a greeting, a login prompt) stays on the
                // line for the session or the entry's script.
                int x = check_io(fd, 0, 1000, buf, sizeof buf, &got);
                if (x & 2) key = true;
                if ((x & 1) && got > 0) {
                    nread = got;
                } else if ((x & 1) && !key) {
                    // A line that reports data it cannot give (hung up,
                    // closed): wait on the keyboard alone for this second.
                    key = key_waiting(1000);
                }
            }

            if (key) {
                int c = wxgetch();
                if (c == KEY_ESCAPE) {
                    mputs(P_MDIALCAN, 0);
                    close_dialwin();
                    return -1;
                }
                if (c == ' ') {
                    mputs(P_MDIALCAN, 0);
                    dialfailed(_("Cancelled"), 4);
                    m_flush(the_line.portfd);
                    break;
                }
                close_dialwin();
                return -1;
            }

            if (pos < nread) {
                unsigned char b = (unsigned char)buf[pos++];
                bool ended_now = false;
                if (b == 0) {
                    pos = nread;
                } else if (b == '\r' || b == '\n') {
                    line_ended = true;
                    ended_now = true;
                } else {
                    if (line_ended) {
                        rlen = 0;
                        line_ended = false;
                    }
                    if (rlen < 127) resp[rlen++] = (char)b;
                    resp[rlen] = '\0';
                }

                if (ended_now && strncmp(resp, P_MCONNECT, strlen(P_MCONNECT)) == 0)
                    return connected(d, resp, d2);

                if (b != 0) {
                    const char *nocon[4] = {P_MNOCON1, P_MNOCON2, P_MNOCON3, P_MNOCON4};
                    for (const char *nc : nocon) {
                        if (nc[0] == '\0' || strncmp(resp, nc, strlen(nc)) != 0) continue;
                        if (attempt < maxretries) {
                            if (dialfailed(nc, rdelay) < 0) {
                                close_dialwin();
                                return -1;
                            }
                        } else if (maxretries == 1) {
                            set_text(reasonbuf, sizeof reasonbuf, nc);
                            reason = reasonbuf;
                        }
                        next_attempt = true;
                        break;
                    }
                    if (next_attempt) break;
                }
            }

            long left = (long)dialtime_full - (monotonic_ms() - sent_ms) / 1000;
            if (left < dialtime) {
                dialtime = (int)std::max(0L, left);
                pl_wlocate(dialwin, 11, 4);
                pl_wprintf(dialwin, "%-3d  ", dialtime);
                pl_wflush();
                if (dialtime <= 0) {
                    mputs(P_MDIALCAN, 0);
                    reason = _("Timeout");
                    if (attempt < maxretries && dialfailed(_("Timeout"), rdelay) < 0) {
                        close_dialwin();
                        return -1;
                    }
                    next_attempt = true;
                }
            }
        }
    }

    dialfailed(reason, -1);
    close_dialwin();
    return -1;
}
