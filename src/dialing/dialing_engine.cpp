// The dialing engine: dials one entry (or cycles through the tagged ones)
// and watches the modem's answers.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "dialing/dialing.h"
#include "dialing/dialing_internal.h"
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

// The dialing engine
// ======================================================================

// The dialing window: its place on the screen and its rows.
constexpr int DIALWIN_LEFT = 18, DIALWIN_TOP = 9, DIALWIN_RIGHT = 62, DIALWIN_BOTTOM = 16;
constexpr int ROW_NAME = 1, ROW_NUMBER = 2, ROW_LAST_ON = 3, ROW_TIME = 4;
constexpr int ROW_FAILURE = 5, ROW_RETRY = 6, ROW_CONNECTED = 7;
constexpr int TIME_COLUMN = 11; // where the seconds left are counted down

constexpr long DEFAULT_DIAL_TIME = 45; // seconds, for a dial time of 0
constexpr int CANCEL_DELAY = 4;        // seconds of countdown after Space cancelled
constexpr int FINAL_KEY_WAIT_MS = 10000;
constexpr useconds_t LAST_COUNT_PAUSE_US = 350000;

// Clears the two failure rows of the dialing window.
static void dialfailed_clear() {
    pl_wlocate(current_dial.dialwin, 1, ROW_FAILURE);
    pl_wprintf(current_dial.dialwin, "%39s\n%45s", "", "");
    pl_wflush();
}

int dialfailed(const char *reason, int delay) {
    if (current_dial.dialwin == nullptr) return delay < 0 ? 0 : -1;
    pl_wlocate(current_dial.dialwin, 1, ROW_FAILURE);
    pl_wprintf(current_dial.dialwin, _("    No connection: %s.      \n"), reason);
    if (delay < 0) {
        pl_wprintf(current_dial.dialwin, "%s", _("   Press any key to continue..    "));
        pl_wflush();
        if (key_waiting(FINAL_KEY_WAIT_MS)) wxgetch();
        return 0;
    }
    pl_wprintf(current_dial.dialwin, _("     Retry in %2d seconds             "), delay);
    pl_wflush();
    for (int shown = delay; shown > 0;) {
        if (key_waiting(1000)) {
            int c = wxgetch();
            dialfailed_clear();
            return c == ' ' ? 0 : -1;
        }
        shown--;
        pl_wlocate(current_dial.dialwin, 0, ROW_RETRY);
        pl_wprintf(current_dial.dialwin, _("     Retry in %2d seconds             "), shown);
        pl_wflush();
    }
    usleep(LAST_COUNT_PAUSE_US);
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
    if (current_dial.dialwin != nullptr) pl_wclose(current_dial.dialwin, 1);
    current_dial.dialwin = nullptr;
}

// Prints a row of the dialing window and clears the rest of it.
static void dialwin_row(int y, const char *text) {
    pl_wlocate(current_dial.dialwin, 0, y);
    pl_wputs(current_dial.dialwin, text);
    pl_wclreol(current_dial.dialwin);
}

// The rows naming the entry dialled: its name, its number and, when it has
// them, the date and time it was last connected.
static void show_entry_rows(const dialent *d) {
    char row[128];
    snprintf(row, sizeof row, " %s : %s", _("Dialing"), d->name);
    dialwin_row(ROW_NAME, row);
    snprintf(row, sizeof row, _("      At : %s"), d->number);
    dialwin_row(ROW_NUMBER, row);
    if (d->lastdate[0] != '\0' && d->lasttime[0] != '\0') {
        snprintf(row, sizeof row, _(" Last on : %s at %s"), d->lastdate, d->lasttime);
        dialwin_row(ROW_LAST_ON, row);
    }
}

// The next tagged entry after d in directory order, wrapping at the end of
// the list; d itself when no other is tagged.
static dialent *next_tagged(dialent *d) {
    dialent *e = d;
    for (int i = 0; i <= dialdir_entries.nrents; i++) {
        e = (e != nullptr && e->next != nullptr) ? e->next : dialdir_entries.dialents;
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
    dialing_session.timer_update();
    long speed = 0;
    size_t cl = strlen(P_MCONNECT);
    char *end;
    errno = 0;
    long v = strtol(answer + cl, &end, 10);
    // A speed the modem cannot mean (below zero) counts as none.
    if (end != answer + cl && v > 0) speed = v;
    connection.linespd = speed;
    m_getdcd(the_line.portfd);
    connection.bogus_dcd = 1;
    if (is_yes(P_LOGCONN)) do_log("%s %s, %s", answer, d->name, d->number);
    stamp_entry(d);
    if (d->convfile[0] != '\0') {
        loadconv(d->convfile);
        set_text(P_CONVF, sizeof mpars[0].value, d->convfile);
    }
    if (d->script[0] == '\0') {
        pl_wlocate(current_dial.dialwin, 1, ROW_CONNECTED);
        pl_wputs(current_dial.dialwin, _("Connected. Press any key to continue"));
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
    if (WIN *us = dialing_session.terminal_window(); us != nullptr) {
        dialing_session.close_temporary_status();
        pl_wprintf(us, "\r\n%s\r\n", answer);
        pl_wflush();
    }

    d->flags &= (unsigned char)~DE_TAGGED;
    if (d2 != nullptr) *d2 = d;
    if (is_yes(P_MULTILINE))
        for (dialent *e = dialdir_entries.dialents; e != nullptr; e = e->next)
            if (strcmp(e->name, d->name) == 0) e->flags &= (unsigned char)~DE_TAGGED;
    return speed;
}

// Everything one call of dial keeps from attempt to attempt.
struct dial_run {
    dialent *d;                   // the entry dialled in this attempt
    long maxretries;              // attempts in all, at least 1
    int rdelay;                   // seconds between attempts
    long attempt = 0;             // from 1
    const char *reason = nullptr; // what the final failure will say
    char reasonbuf[128] = "";     // a no-connect answer kept as the reason
    int dialtime_full = 0;        // the attempt's dial time
    long sent_ms = 0;             // when its dial string went out
    char resp[128] = "";          // the modem's answer line so far
    int rlen = 0;                 // its length
    bool line_ended = false;      // it has ended: the next byte starts another
    char buf[2];                  // bytes read from the line
    int pos = 0, nread = 0;       // the next of them, and how many there are
};

// How waiting for the modem's answer went on.
enum answer_state { WAIT_ON, NEXT_ATTEMPT, DIAL_ABORTED, DIAL_CONNECTED };

// Opens the dialing window on the entry; false when it cannot be opened.
static bool open_dial_window(const dialent *d) {
    current_dial.dialwin =
        pl_wopen(DIALWIN_LEFT, DIALWIN_TOP, DIALWIN_RIGHT, DIALWIN_BOTTOM, BORDER_SINGLE,
                 display.stdattr, display.mfcolor, display.mbcolor, 0, 0, 1);
    if (current_dial.dialwin == nullptr) return false;
    pl_wtitle(current_dial.dialwin, TITLE_CENTER, _("Autodial"));
    pl_wcursor(current_dial.dialwin, CURSOR_HIDDEN);
    show_entry_rows(d);
    pl_wredraw(current_dial.dialwin, 1);
    return true;
}

// Starts an attempt: the next tagged entry when cycling through them, the
// time and attempt shown, the dial string sent. False when the attempt has
// no time to wait for an answer (a negative dial time).
static bool start_attempt(dial_run &r) {
    if (r.attempt > 1 && (r.d->flags & DE_TAGGED)) {
        r.d = next_tagged(r.d);
        show_entry_rows(r.d);
    }

    long dt = setting_long(P_MDIALTIME, 0);
    if (dt == 0) dt = DEFAULT_DIAL_TIME;
    current_dial.dialtime = (int)std::clamp(dt, (long)INT_MIN, (long)INT_MAX);
    r.dialtime_full = current_dial.dialtime;
    pl_wlocate(current_dial.dialwin, 0, ROW_TIME);
    pl_wprintf(current_dial.dialwin, _("    Time : %-3d"), current_dial.dialtime);
    if (r.maxretries != 1) pl_wprintf(current_dial.dialwin, _("     Attempt #%ld"), r.attempt);
    pl_wputs(current_dial.dialwin, "\n\n\n");
    pl_wputs(current_dial.dialwin, _(" Escape to cancel, space to retry."));
    pl_wflush();

    m_flush(the_line.portfd);
    send_dial_string(r.d);
    // The countdown runs on the monotonic clock from the moment the dial
    // string goes out, so an attempt lasts its full dial time whatever the
    // wall clock does (a time() second boundary would end a 1-second
    // attempt at once).
    r.sent_ms = monotonic_ms();

    r.rlen = 0;
    r.resp[0] = '\0';
    r.line_ended = false;
    r.pos = r.nread = 0;
    return current_dial.dialtime >= 1;
}

// Waits up to a second for the line or a key; true when a key is waiting.
static bool read_more(dial_run &r) {
    r.pos = r.nread = 0;
    int fd = line_wait_fd();
    int got = 0;
    // One byte at a time: what the far side sends right after the connect
    // answer (a greeting, a login prompt) stays on the line for the session
    // or the entry's script.
    int x = check_io(fd, 0, 1000, r.buf, sizeof r.buf, &got);
    bool key = (x & 2) != 0;
    if ((x & 1) && got > 0) {
        r.nread = got;
    } else if ((x & 1) && !key) {
        // A line that reports data it cannot give (hung up, closed): wait on
        // the keyboard alone for this second.
        key = key_waiting(1000);
    }
    return key;
}

// A key while waiting for the answer: Escape cancels dialing, Space this
// attempt, any other key ends dialing without a word to the modem.
static answer_state dial_key() {
    int c = wxgetch();
    if (c == KEY_ESCAPE) {
        mputs(P_MDIALCAN, 0);
        close_dialwin();
        return DIAL_ABORTED;
    }
    if (c == ' ') {
        mputs(P_MDIALCAN, 0);
        dialfailed(_("Cancelled"), CANCEL_DELAY);
        m_flush(the_line.portfd);
        return NEXT_ATTEMPT;
    }
    close_dialwin();
    return DIAL_ABORTED;
}

// The answer so far begins with a no-connect answer: the attempt has failed.
// It is recognised as soon as its last letter arrives.
static answer_state no_connect_answer(dial_run &r) {
    const char *nocon[4] = {P_MNOCON1, P_MNOCON2, P_MNOCON3, P_MNOCON4};
    for (const char *nc : nocon) {
        if (nc[0] == '\0' || strncmp(r.resp, nc, strlen(nc)) != 0) continue;
        if (r.attempt < r.maxretries) {
            if (dialfailed(nc, r.rdelay) < 0) {
                close_dialwin();
                return DIAL_ABORTED;
            }
        } else if (r.maxretries == 1) {
            set_text(r.reasonbuf, sizeof r.reasonbuf, nc);
            r.reason = r.reasonbuf;
        }
        return NEXT_ATTEMPT;
    }
    return WAIT_ON;
}

// Takes the next byte read into the answer line. The connect answer counts
// once its line has ended.
static answer_state take_answer_byte(dial_run &r) {
    unsigned char b = (unsigned char)r.buf[r.pos++];
    if (b == 0) {
        // A NUL ends the use of the bytes of this read.
        r.pos = r.nread;
        return WAIT_ON;
    }
    if (b == '\r' || b == '\n') {
        r.line_ended = true;
        if (strncmp(r.resp, P_MCONNECT, strlen(P_MCONNECT)) == 0) return DIAL_CONNECTED;
    } else {
        if (r.line_ended) {
            r.rlen = 0;
            r.line_ended = false;
        }
        if (r.rlen < (int)sizeof r.resp - 1) r.resp[r.rlen++] = (char)b;
        r.resp[r.rlen] = '\0';
    }
    return no_connect_answer(r);
}

// Counts the attempt's seconds down; at 0 it has timed out.
static answer_state count_down(dial_run &r) {
    long left = (long)r.dialtime_full - (monotonic_ms() - r.sent_ms) / 1000;
    if (left >= current_dial.dialtime) return WAIT_ON;
    current_dial.dialtime = (int)std::max(0L, left);
    pl_wlocate(current_dial.dialwin, TIME_COLUMN, ROW_TIME);
    pl_wprintf(current_dial.dialwin, "%-3d  ", current_dial.dialtime);
    pl_wflush();
    if (current_dial.dialtime > 0) return WAIT_ON;
    mputs(P_MDIALCAN, 0);
    r.reason = _("Timeout");
    if (r.attempt < r.maxretries && dialfailed(_("Timeout"), r.rdelay) < 0) {
        close_dialwin();
        return DIAL_ABORTED;
    }
    return NEXT_ATTEMPT;
}

// Reads the modem's answers, and the keys, until the attempt is over.
static answer_state wait_for_answer(dial_run &r) {
    for (;;) {
        if (r.pos >= r.nread && read_more(r)) return dial_key();
        answer_state e = r.pos < r.nread ? take_answer_byte(r) : WAIT_ON;
        if (e == WAIT_ON) e = count_down(r);
        if (e != WAIT_ON) return e;
    }
}

long dial(dialent *d, dialent **d2) {
    if (d == nullptr) return -1;
    dialing_session.timer_update();
    if (is_yes(P_HASDCD) && connection.online >= 0) {
        werror("%s", _("You are already online! Hang up first."));
        return -1;
    }
    if (!open_dial_window(d)) return -1;

    dial_run r;
    r.d = d;
    r.reason = _("Max retries");
    r.maxretries = std::max(1L, setting_long(P_MRETRIES, 1));
    r.rdelay = (int)std::clamp(setting_long(P_MRDELAY, 0), 0L, (long)INT_MAX);
    for (r.attempt = 1; r.attempt <= r.maxretries; r.attempt++) {
        if (!start_attempt(r)) continue;
        answer_state e = wait_for_answer(r);
        if (e == DIAL_CONNECTED) return connected(r.d, r.resp, d2);
        if (e == DIAL_ABORTED) return -1;
    }
    dialfailed(r.reason, -1);
    close_dialwin();
    return -1;
}
