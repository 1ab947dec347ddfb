// Modem commands, the dialing engine and the dialing directory.
//
// The modem-string sender with its escape language, the modem actions and the
// connect tune come first; then the engine that dials one entry (or cycles
// through the tagged ones) and watches the modem's answers; then the
// directory file with its older record layouts; last the directory window,
// its entry editor and the start-up dialing of the -d option.
#include "pelorin.h"
#include "port.h"
#include "vt100.h"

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

// Dials numbers through a modem and keeps the entries it dials from. The linked list dialents is
// loaded by readdialdir, edited on screen by dialdir and saved by writedialdir, and nrents has to
// match its length. dial_entry applies an entry's line and terminal settings, then dial sends the
// modem strings and matches the answers until connected records a success. Strings for the modem
// pass through send_string, whose escapes can pause, change the line speed or start a script. Once
// a read has failed, dendd blocks saving, so a partly loaded list cannot replace the file.
dialent *dialents = nullptr;
int nrents = 1; // entries in the list
// The entry for a number typed by hand. It stays outside dialents, so it is neither listed nor
// saved.
dialent *d_man = nullptr;
WIN *dialwin = nullptr;
// Seconds left in the current attempt, as the dialing window shows them.
int dialtime = 0;
// The pauses in modem strings and after modem commands go through this pointer, so the wait can be
// replaced.
unsigned (*dial_sleep)(unsigned seconds) = sleep;

// Copies text into a field of `size` bytes, cut inside it.
static void set_text(char *field, size_t size, const char *text) {
    // A field of no bytes is left alone, since there is no room even for the terminator; a null
    // text empties the field.
    if (size == 0) return;
    size_t n = 0;
    if (text != nullptr)
        while (n < size - 1 && text[n] != '\0')
            n++;
    // memmove, because the text may lie in the field itself.
    if (n > 0) memmove(field, text, n);
    field[n] = '\0';
}

// The decimal number at the start of a setting; `dflt` when there is none.
static long setting_long(const char *s, long dflt) {
    char *end;
    errno = 0;
    // Text after the digits is ignored, so "12x" gives 12. A number out of range comes back as
    // LONG_MAX or LONG_MIN, which is why dial clamps before narrowing to int.
    long v = strtol(s, &end, 10);
    if (end == s) return dflt;
    return v;
}

// True when a key is waiting, after up to `ms` milliseconds.
static bool key_waiting(int ms) {
    // In the result of check_io the value 2 stands for a key and 1 for data on the line; the
    // descriptor -1 leaves the line out.
    return (check_io(-1, 0, ms, nullptr, 0, nullptr) & 2) != 0;
}

// ======================================================================
// Modem strings
// ======================================================================

// Sends one byte to the line; 0 when it was written, -1 otherwise.
static int send_byte(char c) {
    if (portfd < 0) return -1;
    return write(portfd, &c, 1) == 1 ? 0 : -1;
}

// Takes characters for as long as update_bbp_from_char accepts them and returns the first one it
// refused, so that send_string goes on from there. The port is set up again only when it is open,
// but the status line is refreshed in either case.
const char *change_baud(const char *s) {
    while (*s != '\0' && update_bbp_from_char(*s, P_BAUDRATE, P_BITS, P_PARITY, P_STOPBITS, 0))
        s++;
    if (portfd >= 0) port_init();
    show_status();
    return s;
}

// Sends a modem string (how 0) or a function-key macro (how 1), byte by
// byte, acting on the escapes. Returns -1 once a write failed, so that the
// rest of the string, and of any string that embedded this one, is dropped.
static int send_string(const char *s, int how) {
    while (*s != '\0') {
        char c = *s++;
        if (c == '~') {
            // The tilde has opposite meanings in the two kinds of string: a modem string pauses a
            // second here and a macro sends the character, while for "^~" below it is the macro
            // that pauses.
            if (how == 0) {
                dial_sleep(1);
                continue;
            }
            if (send_byte('~') < 0) return -1;
            continue;
        }
        if (c == '^') {
            char n = *s;
            // A caret that ends the string has nothing to modify and is sent as itself; the
            // backslash below is treated the same way.
            if (n == '\0') {
                if (send_byte('^') < 0) return -1;
                continue;
            }
            s++;
            if (n == '^') {
                if (send_byte('^') < 0) return -1;
            } else if (n == '~') {
                // A modem string sends 0x1e, the control code that the mask below would also give
                // for a tilde (0x7e & 0x1f).
                if (how == 0) {
                    if (send_byte(0x1e) < 0) return -1;
                } else {
                    dial_sleep(1);
                }
            } else {
                // Keeping the low five bits makes a control code from either case: "^M" (0x4d) and
                // "^m" (0x6d) both send 0x0d.
                if (send_byte((char)(n & 0x1f)) < 0) return -1;
            }
            continue;
        }
        if (c == '\\') {
            char n = *s;
            if (n == '\0') {
                if (send_byte('\\') < 0) return -1;
                continue;
            }
            s++;
            switch (tolower((unsigned char)n)) {
            case '\\':
                if (send_byte('\\') < 0) return -1;
                break;
            case 'e':
                toggle_local_echo();
                break;
            case 'l':
                toggle_addlf();
                break;
            case 'u':
                // The stored name is run through this function too, so escapes inside it act by
                // the same rules, and a failed write in it also ends the outer string.
                if (dial_user != nullptr && dial_user[0] != '\0' && send_string(dial_user, how) < 0)
                    return -1;
                break;
            case 'p':
                if (dial_pass != nullptr && dial_pass[0] != '\0' && send_string(dial_pass, how) < 0)
                    return -1;
                break;
            case 'b':
                // The speed characters are consumed by change_baud; s continues after them.
                s = change_baud(s);
                break;
            case 'g':
                // The rest of the string names the script and its arguments.
                talvo(0, s, "", "");
                return 0;
            default:
                break; // unknown escape: both characters dropped
            }
            continue;
        }
        if (send_byte(c) < 0) return -1;
    }
    return 0;
}

// A null string sends nothing. A failed write is not passed on to the caller; by then send_string
// has dropped the rest of the string.
void mputs(const char *s, int how) {
    if (s != nullptr) send_string(s, how);
}

// ======================================================================
// Modem actions
// ======================================================================

void modeminit() {
    // An empty init string turns the whole step off, the DTR toggle included.
    if (P_MINIT[0] == '\0') return;
    WIN *w = pl_tell("%s", _("Initializing Modem"));
    m_dtrtoggle(portfd, 1);
    mputs(P_MINIT, 0);
    if (w != nullptr) pl_wclose(w, 1);
}

void modemreset() {
    if (P_MRESET[0] == '\0') return;
    WIN *w = pl_tell("%s", _("Resetting Modem"));
    mputs(P_MRESET, 0);
    // Gives the modem a second to carry out the reset before the message closes and the caller
    // goes on.
    dial_sleep(1);
    if (w != nullptr) pl_wclose(w, 1);
}

void sendbreak() {
    WIN *w = pl_tell("%s", _("Sending BREAK"));
    if (w != nullptr) pl_wcursor(w, CURSOR_HIDDEN);
    m_break(portfd);
    if (w != nullptr) pl_wclose(w, 1);
}

void hangup() {
    WIN *w = pl_tell("%s", _("Hanging up"));
    // Has to come before the log line, which reads online, and before online is set back to -1.
    timer_update();
    if (P_LOGCONN[0] == 'Y') {
        long t = online > 0 ? (long)online : 0;
        // Splits seconds into hours, minutes and seconds: 3725 is logged as 1:02:05. A session
        // with no time counted is logged as zero.
        do_log(_("Hangup (%ld:%02ld:%02ld)"), t / 3600, t / 60 % 60, t % 60);
    }
    online = -1;
    old_online = -1;

    const char *m = P_MDROPDTR;
    int n = 1;
    // At most two digits are read, so "12" gives 12 and "123" gives 12 as well. The setting is
    // either a number, or "Y" for a toggle with the value 1, or anything else for the hang-up
    // string.
    if (isdigit((unsigned char)m[0])) {
        n = m[0] - '0';
        if (isdigit((unsigned char)m[1])) n = n * 10 + (m[1] - '0');
    }
    if (m[0] == 'Y') {
        m_dtrtoggle(portfd, 1);
    } else if (isdigit((unsigned char)m[0]) && n > 0) {
        m_dtrtoggle(portfd, n);
    } else {
        // Reached for "0" as well: a count of zero means no DTR toggle, so the modem is told by
        // its hang-up string and given a second to obey.
        mputs(P_MHANGUP, 0);
        dial_sleep(1);
    }
    bogus_dcd = 0;
    if (w != nullptr) pl_wclose(w, 1);
    show_status();
}

// ======================================================================
// Connect tune
// ======================================================================

int music() {
    int fd = 0, console = -1;
    const char *term = getenv("TERM");
    const char *disp = getenv("DISPLAY");
    // Inside an xterm on the local display standard input is a pseudo-terminal and cannot sound,
    // so the console device is tried; if it does not open, descriptor 0 is kept.
    if (term != nullptr && strncmp(term, "xterm", 5) == 0 && disp != nullptr &&
        (strcmp(disp, ":0.0") == 0 || strcmp(disp, ":0") == 0)) {
        console = open("/dev/console", O_WRONLY | O_NOCTTY);
        if (console >= 0) fd = console;
    }

    bool key = false;
    // The values 2000, 1800 and 1600 are played three times over. KIOCSOUND takes a clock divisor,
    // so a smaller value sounds higher. Each tone lasts up to 160 ms, and a key ends the tune
    // early.
    for (int i = 0; i < 9 && !key; i++) {
        // Not every descriptor is a console that can sound; silence is fine.
        if (ioctl(fd, KIOCSOUND, 2000 - 200 * (i % 3)) < 0) {
        }
        key = key_waiting(160);
    }
    // Zero switches the tone off; without it the last one would go on sounding.
    if (ioctl(fd, KIOCSOUND, 0) < 0) {
    }
    if (console >= 0) close(console);

    // With the tune over, the wait for a key runs in slices of ten seconds so that timer_update is
    // still called in between.
    while (!key) {
        key = key_waiting(10000);
        timer_update();
    }
    return wxgetch();
}

// ======================================================================
// The dialing engine
// ======================================================================

// Clears the two failure rows of the dialing window.
static void dialfailed_clear() {
    pl_wlocate(dialwin, 1, 5);
    pl_wprintf(dialwin, "%39s\n%45s", "", "");
    pl_wflush();
}

// Returns 0 to go on dialing and -1 to give up. A negative delay marks the final message, which
// waits up to ten seconds for a key and gives 0. Otherwise the seconds are counted down: space
// retries at once, any other key gives up, and a countdown that runs out retries.
int dialfailed(const char *reason, int delay) {
    // Without a window there is nobody to ask: a final message counts as done and a retry is
    // refused.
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
        // The wait for a key is also the one-second tick of the countdown.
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
    // Leaves the last count readable for a moment; with a delay of 0 this is the only pause before
    // the retry.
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
    // The pointer has to be cleared, since dialfailed takes a non-null one for an open window.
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
    // nrents + 1 steps pass the whole list and return to d, so the search ends even with no tag
    // set. With entries 1 and 3 of 4 tagged, a search from 3 looks at 4 and then finds 1.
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
    // Counts connections and not attempts, because only connected calls this.
    d->count++;
}

// Sends the dial string of the entry's dial type.
static void send_dial_string(const dialent *d) {
    const char *pre, *suf;
    // Types 0 to 2 are shown as 1 to 3 in the entry editor. A file may hold another value; then
    // nothing is sent, not even the number.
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
    // dial has already checked that the answer begins with this word, so the position after it
    // lies inside the string.
    size_t cl = strlen(P_MCONNECT);
    char *end;
    errno = 0;
    // strtol skips the blank after the word: with "CONNECT" as the setting, "CONNECT 9600" gives
    // 9600. A bare "CONNECT" leaves speed at 0, which is still a connection, since failure is -1.
    long v = strtol(answer + cl, &end, 10);
    // A speed the modem cannot mean (below zero) counts as none.
    if (end != answer + cl && v > 0) speed = v;
    linespd = speed;
    m_getdcd(portfd);
    bogus_dcd = 1;
    if (P_LOGCONN[0] == 'Y') do_log("%s %s, %s", answer, d->name, d->number);
    stamp_entry(d);
    if (d->convfile[0] != '\0') {
        loadconv(d->convfile);
        set_text(P_CONVF, sizeof mpars[0].value, d->convfile);
    }
    // An entry with a script gets no prompt and no tune: dial_entry starts the script as soon as
    // dial returns.
    if (d->script[0] == '\0') {
        pl_wlocate(dialwin, 1, 7);
        pl_wputs(dialwin, _("Connected. Press any key to continue"));
        pl_wflush();
        if (P_SOUND[0] == 'Y') {
            music();
            // music has already taken the key that stopped it; one more that is waiting is
            // dropped, so that it does not go on to the remote side.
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

    // The entry has been reached and leaves the round of tagged ones, so a later dial does not
    // call it again.
    d->flags &= (unsigned char)~DE_TAGGED;
    // Tells the caller which entry answered; after a retry it can be another one than dial was
    // given.
    if (d2 != nullptr) *d2 = d;
    // Entries that share a name are taken as several numbers of one destination, so reaching one
    // of them untags them all.
    if (P_MULTILINE[0] == 'Y')
        for (dialent *e = dialents; e != nullptr; e = e->next)
            if (strcmp(e->name, d->name) == 0) e->flags &= (unsigned char)~DE_TAGGED;
    return speed;
}

// Returns the speed the modem announced, 0 when it named none, or -1 when dialing failed, was
// cancelled or could not begin. *d2 is written only on success. The window in dialwin is closed on
// each way out after it was opened.
long dial(dialent *d, dialent **d2) {
    if (d == nullptr) return -1;
    // The reason shown at the end unless a timeout, or the refusal of a single attempt, replaces
    // it.
    const char *reason = _("Max retries");
    char reasonbuf[128];
    timer_update();
    if (P_HASDCD[0] == 'Y' && online >= 0) {
        werror("%s", _("You are already online! Hang up first."));
        return -1;
    }

    dialwin = pl_wopen(18, 9, 62, 16, BORDER_SINGLE, stdattr, mfcolor, mbcolor, 0, 0, 1);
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

    // A missing, zero or negative setting still gives one attempt.
    long maxretries = std::max(1L, setting_long(P_MRETRIES, 1));
    // Kept at 0 or above because dialfailed reads a negative delay as its final message and would
    // not count down.
    int rdelay = (int)std::clamp(setting_long(P_MRDELAY, 0), 0L, (long)INT_MAX);

    char buf[128];
    char resp[128];
    int rlen = 0;
    bool line_ended = false;

    for (long attempt = 1;; attempt++) {
        if (attempt > maxretries) break;

        // The first attempt dials the entry it was given; later ones move on to the next tagged
        // entry. All of them share one retry count: with A and B tagged and three attempts, the
        // order is A, B, A.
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
        // A setting that is missing or 0 means 45 seconds.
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

        // Flushed before the dial string goes out, so that leftovers of an earlier attempt are not
        // matched as the answer to this one.
        m_flush(portfd);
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
            // The bytes from pos to nread are received but not yet examined. Each pass takes one
            // of them, and check_io is asked again only when they are used up, so keys are noticed
            // between reads.
            if (pos >= nread) {
                pos = nread = 0;
                // A socket that is not connected yet cannot be read, so only the keyboard is
                // watched.
                int fd = (portfd_is_socket && !portfd_is_connected) ? -1 : portfd;
                int got = 0;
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
                if (c == 27) {
                    mputs(P_MDIALCAN, 0);
                    close_dialwin();
                    return -1;
                }
                // Space ends this attempt alone. What dialfailed returns is not looked at: leaving
                // the loop leads to the next attempt, or to the final message if this was the
                // last.
                if (c == ' ') {
                    mputs(P_MDIALCAN, 0);
                    dialfailed(_("Cancelled"), 4);
                    m_flush(portfd);
                    break;
                }
                // Any key other than escape and space gives up as well, but without sending the
                // cancel string.
                close_dialwin();
                return -1;
            }

            if (pos < nread) {
                unsigned char b = (unsigned char)buf[pos++];
                bool ended_now = false;
                // A zero byte discards the rest of what was read with it.
                if (b == 0) {
                    pos = nread;
                } else if (b == '\r' || b == '\n') {
                    line_ended = true;
                    ended_now = true;
                } else {
                    // The text of a finished line stays in resp until the next ordinary byte
                    // arrives. Clearing it at the line end would lose the answer before the checks
                    // below see it, and the LF of a CR LF pair would start an empty line.
                    if (line_ended) {
                        rlen = 0;
                        line_ended = false;
                    }
                    // Stops at 127 characters to leave room for the terminator in the 128 bytes of
                    // resp; the rest of a longer line is ignored.
                    if (rlen < 127) resp[rlen++] = (char)b;
                    resp[rlen] = '\0';
                }

                // A connect answer is accepted only at the end of its line, because the speed
                // follows the word. Matched any earlier, "CONNECT 9600" would be taken as
                // "CONNECT" with no speed.
                if (ended_now && strncmp(resp, P_MCONNECT, strlen(P_MCONNECT)) == 0)
                    return connected(d, resp, d2);

                if (b != 0) {
                    const char *nocon[3] = {P_MNOCON1, P_MNOCON2, P_MNOCON3};
                    for (const char *nc : nocon) {
                        // Refusals match as soon as their text is complete, without waiting for
                        // the line end. An empty setting has to be skipped, since a comparison
                        // over zero characters matches everything.
                        if (nc[0] == '\0' || strncmp(resp, nc, strlen(nc)) != 0) continue;
                        if (attempt < maxretries) {
                            if (dialfailed(nc, rdelay) < 0) {
                                close_dialwin();
                                return -1;
                            }
                        } else if (maxretries == 1) {
                            // With a single attempt the modem's own words become the final
                            // message. With several, the last refusal leaves the reason as it was.
                            set_text(reasonbuf, sizeof reasonbuf, nc);
                            reason = reasonbuf;
                        }
                        next_attempt = true;
                        break;
                    }
                    if (next_attempt) break;
                }
            }

            // Whole seconds count: with 45 at the start and 2500 ms gone, 45 - 2 leaves 43. The
            // display is rewritten only when this number falls.
            long left = (long)dialtime_full - (monotonic_ms() - sent_ms) / 1000;
            if (left < dialtime) {
                // A long wait can carry the count below zero; the window then shows 0 and the
                // attempt ends.
                dialtime = (int)std::max(0L, left);
                pl_wlocate(dialwin, 11, 4);
                pl_wprintf(dialwin, "%-3d  ", dialtime);
                pl_wflush();
                if (dialtime <= 0) {
                    mputs(P_MDIALCAN, 0);
                    reason = _("Timeout");
                    // The countdown to a retry is shown only when another attempt follows; after
                    // the last one the loop ends and the final message gives the reason.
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

// ======================================================================
// The dialing directory file
// ======================================================================

static const uint16_t DIALDIR_MAGIC = 0x55AA;
// The version that is written. A file with a lower one is converted when it is read.
static const int16_t CURRENT_VERSION = 6;
static const int HEADER_SIZE = 14;
// The length of what convert_to_save_order writes: its last field starts at 213 and has 2 bytes. A
// change to the layout needs a new version number, because readdialdir checks the size against the
// version.
static const int RECORD_SIZE = 215;

static int dialdir_done = 0; // the file has been read
// Set when the file could not be read in full or opened for saving; writedialdir then does nothing
// until dialdir_forget clears it.
static int dendd = 0;        // the no-save mark
static int fill_started = 0; // the file was opened for the save

// The path of the directory file.
static const char *dialdir_path() {
    static char path[256];
    std::string p = std::string(homedir) + "/.dialdir";
    set_text(path, sizeof path, p.c_str());
    return path;
}

dialent *mkstdent() {
    // Zeroed memory makes the strings empty and next null, so the entry can be linked or shown at
    // once. The caller owns it and has to cope with null when memory runs out.
    dialent *d = (dialent *)calloc(1, sizeof(dialent));
    if (d == nullptr) return nullptr;
    d->term = 1;
    set_text(d->baud, sizeof d->baud, "Curr");
    set_text(d->parity, sizeof d->parity, "N");
    set_text(d->bits, sizeof d->bits, "8");
    set_text(d->stopb, sizeof d->stopb, "1");
    d->dialtype = 0;
    // Goes with terminal type 1, which the entry editor also pairs with the Delete code and no
    // line wrap.
    d->flags = DE_DEL;
    return d;
}

// Frees the whole list.
static void free_list() {
    while (dialents != nullptr) {
        // Read before the entry is freed, since the link is gone with it.
        dialent *n = dialents->next;
        free(dialents);
        dialents = n;
    }
}

// A list of one default entry.
static void default_list() {
    free_list();
    dialents = mkstdent();
    nrents = 1;
}

// Takes a stored string field into an entry field: at most what fits, and
// always terminated.
static void take_text(char *field, size_t fsize, const unsigned char *src, size_t ssize) {
    // The stored field may fill all its bytes without a terminator, so the search for one stops at
    // its end.
    size_t n = strnlen((const char *)src, ssize);
    if (n > fsize - 1) n = fsize - 1;
    memcpy(field, src, n);
    // The rest is zeroed because a save copies whole fields; stale bytes after the terminator
    // would end up in the file.
    memset(field + n, 0, fsize - n);
}

// Takes a stored field as it stands, then terminates it inside the field.
static void take_raw(char *field, size_t fsize, const unsigned char *src) {
    // Reads fsize bytes from the record, so it suits only fields that are as long in the file as
    // in memory; take_text handles the shorter ones.
    memcpy(field, src, fsize);
    field[fsize - 1] = '\0';
}

static uint32_t get_be32(const unsigned char *p) {
    // Each byte is widened before its shift; as a plain int, a first byte of 128 or more would be
    // shifted into the sign bit.
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

static void put_be32(unsigned char *p, uint32_t v) {
    // High byte first, whatever the machine: 258 is stored as 0, 0, 1, 2.
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

// The fields from name to bits, which versions 2 to 6 store alike.
static void take_common(dialent *d, const unsigned char *r) {
    // The five strings of 32 bytes fill offsets 0 to 159. Offsets are those of the file, so the
    // order of members in dialent may change but these numbers may not.
    take_raw(d->name, 32, r + 0);
    take_raw(d->number, 32, r + 32);
    take_raw(d->script, 32, r + 64);
    take_raw(d->username, 32, r + 96);
    take_raw(d->password, 32, r + 128);
    d->term = r[160];
    take_raw(d->baud, 8, r + 161);
    take_raw(d->parity, 2, r + 169);
    d->dialtype = r[171];
    d->flags = r[172];
    take_raw(d->bits, 2, r + 173);
}

// A stored version 5 or 6 record into an entry, `count` into host order.
void convert_to_host_order(dialent *dst, const unsigned char *src) {
    take_common(dst, src);
    take_raw(dst->lastdate, 9, src + 175);
    take_raw(dst->lasttime, 9, src + 184);
    dst->count = get_be32(src + 193);
    take_raw(dst->convfile, 16, src + 197);
    take_raw(dst->stopb, 2, src + 213);
}

// An entry into its stored form: 215 bytes, `count` big-endian and only the
// stored flag bits.
void convert_to_save_order(unsigned char *dst, const dialent *src) {
    // Copied field by field, so that neither padding nor the next pointer of the entry gets into
    // the file. The offsets mirror those in take_common and convert_to_host_order.
    memcpy(dst + 0, src->name, 32);
    memcpy(dst + 32, src->number, 32);
    memcpy(dst + 64, src->script, 32);
    memcpy(dst + 96, src->username, 32);
    memcpy(dst + 128, src->password, 32);
    dst[160] = src->term;
    memcpy(dst + 161, src->baud, 8);
    memcpy(dst + 169, src->parity, 2);
    dst[171] = src->dialtype;
    dst[172] = (unsigned char)(src->flags & 0x0F);
    memcpy(dst + 173, src->bits, 2);
    memcpy(dst + 175, src->lastdate, 9);
    memcpy(dst + 184, src->lasttime, 9);
    put_be32(dst + 193, src->count);
    memcpy(dst + 197, src->convfile, 16);
    memcpy(dst + 213, src->stopb, 2);
}

// Version 0 and 1 records: shorter number and script, no dates or count.
int v1_read(FILE *fp, dialent *d) {
    unsigned char r[148];
    if (fread(r, 1, sizeof r, fp) != sizeof r) return 1;
    take_text(d->name, 32, r + 0, 32);
    // Only 16 bytes are stored here for a field of 32; a raw copy would run on into the script
    // that follows.
    take_text(d->number, 32, r + 32, 16);
    take_text(d->script, 32, r + 48, 16);
    take_raw(d->username, 32, r + 64);
    take_raw(d->password, 32, r + 96);
    d->term = r[128];
    take_raw(d->baud, 8, r + 129);
    take_raw(d->parity, 2, r + 137);
    d->dialtype = r[139];
    d->flags = r[140];
    // The last five bytes of the 148 are not used, but they have to be read so that the next
    // record starts in the right place.
    take_raw(d->bits, 2, r + 141);
    return 0;
}

// Reads one record of the given version and size; 0, or 1 when the read
// failed (the entry then keeps its default settings).
static int read_record(FILE *fp, dialent *d, int version, int size) {
    if (version <= 1) {
        dialent tmp = *d;
        if (v1_read(fp, &tmp) != 0) return 1;
        *d = tmp;
        // In a version 0 record these two bytes are not taken over; both settings start at 0.
        if (version == 0) d->dialtype = d->flags = 0;
        return 0;
    }
    // As large as the longest record readdialdir lets through, which is 224 bytes in version 4.
    unsigned char r[224];
    if (size < 0 || size > (int)sizeof r) return 1;
    if (fread(r, 1, (size_t)size, fp) != (size_t)size) return 1;
    if (version <= 3) {
        take_common(d, r);
        if (version == 2 && (d->flags & 0x08)) d->flags |= DE_WRAP;
    } else if (version == 4) {
        take_common(d, r);
        take_raw(d->lastdate, 9, r + 175);
        take_raw(d->lasttime, 9, r + 184);
        int32_t c;
        // Version 4 keeps the count at offset 196 in host byte order, unlike the big-endian count
        // at 193 in later versions. memcpy avoids any demand on alignment.
        memcpy(&c, r + 196, 4);
        d->count = (unsigned int)c;
        // Version 4 records differ in length. A short one lacks the last two fields, which then
        // keep the defaults of mkstdent: no conversion file and one stop bit.
        if (size >= 217) take_raw(d->convfile, 16, r + 200);
        if (size >= 219) take_raw(d->stopb, 2, r + 216);
    } else {
        // Version 5 records have 219 bytes and version 6 has 215; the four extra bytes at the end
        // are read but ignored, so both take this path.
        convert_to_host_order(d, r);
    }
    return 0;
}

// Settings no entry may carry whatever the file held: a known terminal type
// (the former MINIX one becomes VT102) and no tag, which is never stored.
static void repair_entry(dialent *d) {
    if (d->term != 1 && d->term != 3) d->term = 1;
    d->flags &= (unsigned char)~DE_TAGGED;
}

// Copies the old file before it is rewritten: content, permission bits,
// owner where possible and time stamps. 0, or -1.
static int copy_file(const char *from, const char *to) {
    int in = open(from, O_RDONLY | O_NOCTTY);
    if (in < 0) return -1;
    struct stat st;
    if (fstat(in, &st) != 0) {
        close(in);
        return -1;
    }
    // Private to the user until the final mode is set, because the entries hold passwords.
    // O_NOFOLLOW refuses a symbolic link in place of the copy.
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (out < 0) {
        close(in);
        return -1;
    }
    int rc = 0;
    char buf[4096];
    for (;;) {
        ssize_t n = read(in, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            rc = -1;
            break;
        }
        // A write may take only part of the data, so it is repeated from where the last one
        // stopped.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out, buf + off, (size_t)(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                rc = -1;
                break;
            }
            off += w;
        }
        if (rc != 0) break;
    }
    // The order matters: a change of owner can clear mode bits, so the mode comes after it, and
    // the time stamps come last because writing alters them.
    if (rc == 0) {
        if (fchown(out, st.st_uid, st.st_gid) != 0) {
            // Only a privileged user can give the copy to another owner.
        }
        if (fchmod(out, st.st_mode & 07777) != 0) rc = -1;
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (futimens(out, times) != 0) rc = -1;
    }
    // Some write errors are reported only on close, so its result decides too whether the copy
    // counts.
    if (close(out) != 0) rc = -1;
    close(in);
    // An incomplete copy is removed, so that it is not mistaken for the old directory.
    if (rc != 0) unlink(to);
    return rc;
}

// Keeps a copy of an older file and writes the directory in the current form.
static void convert_old_file(const char *path, int version) {
    char old[300];
    snprintf(old, sizeof old, "%s.v%d", path, version);
    // Without a copy the file is left in its old form; the entries already in memory can still be
    // used.
    if (copy_file(path, old) != 0) return;
    if (logfname[0] != '\0') do_log(_("Dialing directory %s copied to %s"), path, old);
    WIN *w =
        pl_tell(_("Converted dialdir to new format, old saved as %s.v%hd"), path, (short)version);
    werror_pause(2);
    if (w != nullptr) pl_wclose(w, 1);
    // Writes the list in memory, so this may run only after all records have been read.
    writedialdir();
}

// A read error: the message, one default entry, and no saving this run.
static int read_failed(FILE *fp, const char *msg) {
    werror("%s", msg);
    fclose(fp);
    default_list();
    dendd = 1;
    return -1;
}

// Loads the directory once; later calls return 0 at once until dialdir_forget. A missing or empty
// file counts as success and gives one default entry. The value -1 means the file was unusable or
// read only in part, and saving is then blocked.
int readdialdir() {
    if (dialdir_done) return 0;
    dialdir_done = 1;
    nrents = 1;
    d_man = mkstdent();
    if (d_man != nullptr) set_text(d_man->name, sizeof d_man->name, _("Manually entered number"));

    const char *path = dialdir_path();
    FILE *fp = fopen(path, "rb");
    if (fp == nullptr) {
        if (errno == EPERM) {
            werror("%s", _("Cannot open ~/.dialdir: permission denied"));
            dendd = 1;
        }
        default_list();
        return 0;
    }
    struct stat st;
    if (fstat(fileno(fp), &st) != 0)
        return read_failed(fp, _("Failed to read dialing directory\n"));
    long long len = st.st_size;
    if (len == 0) {
        fclose(fp);
        default_list();
        return 0;
    }

    unsigned char hdr[HEADER_SIZE];
    if (fread(hdr, 1, sizeof hdr, fp) != sizeof hdr)
        return read_failed(fp, _("Failed to read dialing directory\n"));
    // Magic and version are stored in host byte order, while the record size after them has its
    // high byte first: 215 is the bytes 0 and 215.
    uint16_t magic;
    int16_t version;
    memcpy(&magic, hdr, 2);
    memcpy(&version, hdr + 2, 2);
    int hsize = hdr[4] << 8 | hdr[5];
    if (magic == DIALDIR_MAGIC) {
        len -= HEADER_SIZE;
    } else {
        // Without the magic number the file has no header, so the 14 bytes just read belong to the
        // first record and have to be read again.
        version = 0;
        rewind(fp);
    }

    int size;
    switch (version) {
    case 0:
    case 1:
        size = 148;
        break;
    case 2:
    case 3:
        size = 180;
        break;
    case 4:
        // Here the size comes from the file, so it is held to a range: 200 bytes are needed to
        // reach the end of the count at offset 196, and 224 is all that read_record has room for.
        if (hsize < 200 || hsize > 224)
            return read_failed(fp, _("Phonelist garbled (unknown version?)"));
        size = hsize;
        break;
    case 5:
    case 6:
        if (hsize != 219 && hsize != 215) return read_failed(fp, _("Phonelist corrupted"));
        size = version == 5 ? 219 : 215;
        // A size that is not the one of its version is as corrupt.
        if (hsize != size) return read_failed(fp, _("Phonelist corrupted"));
        break;
    default:
        return read_failed(fp, _("Unknown dialing directory version"));
    }
    // The records have to fill the file exactly; a remainder means it was cut short or has another
    // layout.
    if (len % size != 0) return read_failed(fp, _("Phonelist garbled (?)"));

    long long n = len / size;
    if (n == 0) {
        fclose(fp);
        default_list();
        return 0;
    }

    free_list();
    // Points at the link to be filled next, so entries are appended in file order without walking
    // the list.
    dialent **tail = &dialents;
    int kept = 0;
    for (long long i = 0; i < n; i++) {
        dialent *d = mkstdent();
        if (d == nullptr) {
            fclose(fp);
            if (dialents == nullptr)
                default_list();
            else
                nrents = kept;
            dendd = 1;
            werror("%s", _("Out of memory while reading dialing directory"));
            return -1;
        }
        if (read_record(fp, d, version, size) != 0) {
            // The file changed or failed under us: keep what was read and
            // never overwrite the file in this run.
            free(d);
            werror("%s", _("Failed to read phonelist\n"));
            fclose(fp);
            if (dialents == nullptr)
                default_list();
            else
                nrents = kept;
            dendd = 1;
            return -1;
        }
        repair_entry(d);
        *tail = d;
        tail = &d->next;
        kept++;
        // nrents is an int, so reading stops before the count could overflow.
        if (kept == INT_MAX) break;
    }
    nrents = kept;
    fclose(fp);

    // Comes after the file is closed and the list complete, since the conversion replaces that
    // file with this list.
    if (version < CURRENT_VERSION) convert_old_file(path, version);
    return 0;
}

// Makes the next readdialdir read the file again and lifts the block on saving. Pointers to
// entries held elsewhere are invalid afterwards, d_man having been freed as well.
void dialdir_forget() {
    free_list();
    nrents = 1;
    free(d_man);
    d_man = nullptr;
    dialdir_done = 0;
    dendd = 0;
}

static int fill_dialdir(FILE *fp, void *) {
    // Shows writedialdir that the new file could be opened, which separates the two error messages
    // there.
    fill_started = 1;
    // Only the first six bytes get values; the other eight of the header stay zero.
    unsigned char hdr[HEADER_SIZE] = {};
    uint16_t magic = DIALDIR_MAGIC;
    int16_t version = CURRENT_VERSION;
    memcpy(hdr, &magic, 2);
    memcpy(hdr + 2, &version, 2);
    hdr[4] = (unsigned char)(RECORD_SIZE >> 8);
    hdr[5] = (unsigned char)(RECORD_SIZE & 0xFF);
    if (fwrite(hdr, 1, sizeof hdr, fp) != sizeof hdr) return -1;
    for (dialent *d = dialents; d != nullptr; d = d->next) {
        unsigned char r[RECORD_SIZE];
        convert_to_save_order(r, d);
        if (fwrite(r, 1, sizeof r, fp) != sizeof r) return -1;
    }
    return 0;
}

void writedialdir() {
    if (dendd) return;
    // The file is replaced as a whole, so that a failed save keeps the old
    // directory; a new file is the user's alone.
    mode_t old = umask(077);
    fill_started = 0;
    int rc = replace_file(dialdir_path(), fill_dialdir, nullptr);
    umask(old);
    if (rc == 0) return;
    // If the writer did not run, the file could not be opened, and further tries in this run would
    // only repeat the message. An error while writing leaves saving allowed, so a later try may
    // succeed.
    if (!fill_started) {
        werror("%s", _("Cannot open ~/.dialdir for writing!"));
        dendd = 1;
    } else {
        werror("%s", _("Error writing to ~/.dialdir!"));
    }
}

// ======================================================================
// The dialing directory window
// ======================================================================

static const char *const what[] = {N_("Dial"),   N_("Find"), N_("Add"),   N_("Edit"),
                                   N_("Remove"), N_("moVe"), N_("Manual")};
// The order is that of the words in what: these values index it and the two cell arrays.
enum { CMD_DIAL, CMD_FIND, CMD_ADD, CMD_EDIT, CMD_REMOVE, CMD_MOVE, CMD_MANUAL, NCMDS };
// Indexed by terminal type less one. The texts are equally long, with a blank after ANSI, so one
// overwrites another completely in the editor.
static const char *const te[] = {"VT102", "MINIX", "ANSI "};

static int what_lens[NCMDS];       // bytes of each word shown (cut to 7 characters)
static int what_padding[NCMDS][2]; // blanks before and after it

// Window state that outlives an opening.
static int dd_cur = 0, dd_top = 0;
static char manual_number[128];

// State of one opening.
static WIN *dbar = nullptr, *dwin = nullptr;
static int dprev = -1; // highlighted command cell, -1 for none
static int dd_x = 0;   // column of the first command cell in the bar
static int dd_ys = 0;  // inner rows of the directory window
// Counts edits that are not saved yet. Leaving the window or dialing from it writes the file only
// when this is not zero.
static int changed = 0;

int newtype = 1; // terminal type of the entry being dialled

// The entry at index i (from 0), or null.
static dialent *entry_at(int i) {
    dialent *d = dialents;
    for (; d != nullptr && i > 0; i--)
        d = d->next;
    // An index past the end leaves d null, and a negative one skips the loop and gives null here.
    return i == 0 ? d : nullptr;
}

// Number of entries in the list; kept in nrents, recounted for safety.
static int count_entries() {
    int n = 0;
    for (dialent *d = dialents; d != nullptr; d = d->next)
        n++;
    return n;
}

// Byte length of the first `chars` characters of s.
static int prefix_bytes(const char *s, int chars) {
    const char *p = s;
    size_t left = strlen(s);
    for (int i = 0; i < chars && left > 0; i++) {
        wchar_t wc;
        // The result is in bytes, because the printf precision in horiz_draw counts bytes and a
        // cut inside a multibyte character would spoil the cell.
        int k = one_mbtowc(&wc, p, left);
        if (k <= 0) k = 1;
        p += k;
        left -= (size_t)k;
    }
    return (int)(p - s);
}

// Sizes the command cells for the translated words.
static void measure_words() {
    for (int k = 0; k < NCMDS; k++) {
        const char *w = _(what[k]);
        int n = (int)mbslen(w);
        // A cell is 8 columns wide. A word of 7 or more characters is cut to 7 with one blank
        // before it. A shorter one is centred, with the odd blank in front: "Add" gets (8 - 3 + 1)
        // / 2 = 3 before and 5 / 2 = 2 after.
        if (n >= 7) {
            what_lens[k] = prefix_bytes(w, 7);
            what_padding[k][0] = 1;
            what_padding[k][1] = 0;
        } else {
            what_lens[k] = (int)strlen(w);
            what_padding[k][0] = (8 - n + 1) / 2;
            what_padding[k][1] = (8 - n) / 2;
        }
    }
}

void horiz_draw(int k) {
    if (dbar == nullptr || k < 0 || k >= NCMDS) return;
    char cell[64];
    // Drawn in the attribute that dbar has at the moment; dhili sets it first to tell the chosen
    // cell from the others.
    snprintf(cell, sizeof cell, "%*s%.*s%*s", what_padding[k][0], "", what_lens[k], _(what[k]),
             what_padding[k][1], "");
    pl_wlocate(dbar, dd_x + 8 * k, 0);
    pl_wputs(dbar, cell);
}

void dhili(int x, int k) {
    if (k == dprev || dbar == nullptr) return;
    // With attributes the old cell goes back to the reverse look of the bar and the new one is
    // drawn in normal video. dprev remembers the cell, so only two of them are redrawn.
    if (useattr) {
        char old = dbar->attr;
        if (dprev >= 0) {
            dbar->attr = (char)(stdattr | ATTR_REVERSE);
            horiz_draw(dprev);
        }
        dbar->attr = stdattr;
        horiz_draw(k);
        dbar->attr = old;
    } else {
        // Without attributes a ">" marks the cell. It fits in the first column because
        // measure_words leaves at least one blank before each word.
        if (dprev >= 0) {
            pl_wlocate(dbar, x + 8 * dprev, 0);
            pl_wputc(dbar, ' ');
        }
        pl_wlocate(dbar, x + 8 * k, 0);
        pl_wputc(dbar, '>');
    }
    dprev = k;
    pl_wflush();
}

// One entry row, as the list shows it.
static void print_entry(WIN *w, int idx, const dialent *d) {
    // The tag mark lands in column 4, after a blank, the two-digit number and another blank. The
    // space key in dialdir rewrites just that column, so the two places have to agree.
    pl_wprintf(w, "\r %2d %c%-16.16s%-16.16s%8.8s %5.5s %4d %-15.15s\n", idx + 1,
               (d->flags & DE_TAGGED) ? '>' : ' ', d->name, d->number, d->lastdate, d->lasttime,
               (int)d->count, d->script);
}

// Draws the rows from entry cur down to the last visible one, with top the entry in the first row.
// Callers pass top twice for a full redraw, or a later entry when the rows before it are
// unchanged.
void prdir(WIN *w, int top, int cur) {
    // Two rows of the window are not for entries: the headings in row 0 and the hint in the last
    // one. Hence also the + 1 wherever an index becomes a row.
    int visible = w->ys - 2;
    int odir = dirflush;
    dirflush = 0;
    dialent *d = entry_at(cur);
    for (int i = cur; d != nullptr && i - top < visible; i++, d = d->next) {
        if (i < top) continue;
        pl_wlocate(w, 0, i - top + 1);
        print_entry(w, i, d);
    }
    dirflush = odir;
    pl_wflush();
}

// Clears the list rows after the last entry.
static void clear_after_list(WIN *w, int top) {
    int visible = w->ys - 2;
    // With 5 entries and the view starting at index 2, rows 0 to 2 are in use and clearing starts
    // at 3.
    for (int r = nrents - top; r < visible; r++) {
        if (r < 0) continue;
        pl_wlocate(w, 0, r + 1);
        pl_wclreol(w);
    }
}

// The hint row in its right-aligned field.
static void print_hint(WIN *w, const char *hint) {
    const char *h1 = _("( Escape to exit, Space to tag )");
    const char *h2 = _(" Move entry up/down, Escape to exit");
    // Both hints are printed in a field as wide as the longer, so the shorter one covers what is
    // left of the other.
    int width = (int)std::max(strlen(h1), strlen(h2));
    pl_wlocate(w, dd_x, w->ys - 1);
    pl_wprintf(w, "%*.*s", width, width, hint);
    pl_wflush();
}

static void bar_on(WIN *w, int cur, int top) {
    pl_wcurbar(w, cur - top + 1, stdattr | ATTR_REVERSE);
}

static void bar_off(WIN *w, int cur, int top) {
    pl_wcurbar(w, cur - top + 1, stdattr);
}

// Keeps the current entry inside the visible rows; redraws when the view moved.
static void follow(WIN *w, int *cur, int *top, bool redraw) {
    int visible = w->ys - 2;
    int ot = *top;
    if (*cur < 0) *cur = 0;
    // The entry is brought into the list before the view is fitted around it. With 10 visible
    // rows, top 0 and entry 12, top becomes 12 - 10 + 1 = 3, which puts the entry in the last row.
    if (*cur > nrents - 1) *cur = nrents - 1;
    if (*cur < *top) *top = *cur;
    if (*cur >= *top + visible) *top = *cur - visible + 1;
    if (*top < 0) *top = 0;
    if (redraw || *top != ot) {
        prdir(w, *top, *top);
        clear_after_list(w, *top);
    }
}

int move_entry(WIN *w, dialent *d, int cur, int top) {
    // Scrolling goes through dd_top itself, because follow may move the view and the caller draws
    // with it afterwards.
    int *ptop = &dd_top;
    (void)top;
    for (;;) {
        int c = wxgetch();
        if (c == 13 || c == 10 || c == 27 || c < 0) return cur;
        int newpos = cur;
        if (c == KC_DOWN || c == 'j') {
            if (d->next == nullptr) continue;
            // Swap d with the one after it.
            dialent *n = d->next;
            dialent **link = &dialents;
            // Looks for the link that points to d. Starting from the address of dialents covers
            // the first entry without a special case; d has to be in the list.
            while (*link != d)
                link = &(*link)->next;
            // link, d, n becomes link, n, d. What follows n has to be saved in d before n is made
            // to point at d.
            d->next = n->next;
            n->next = d;
            *link = n;
            newpos = cur + 1;
        } else if (c == KC_UP || c == 'k') {
            if (cur == 0) continue;
            dialent **link = &dialents;
            // An index above 0 guarantees an entry before d, so the walk stops before the end of
            // the list.
            while ((*link)->next != d)
                link = &(*link)->next;
            dialent *p = *link;
            p->next = d->next;
            d->next = p;
            *link = d;
            newpos = cur - 1;
        } else {
            continue;
        }
        // The bar has to go while *ptop still matches the screen, since follow may scroll.
        bar_off(w, cur, *ptop);
        cur = newpos;
        dd_cur = cur;
        follow(w, &cur, ptop, true);
        bar_on(w, cur, *ptop);
        pl_wflush();
    }
}

void dedit_toggle_entry(WIN *w, int x, int y, int toggle, const char *yes_text,
                        const char *no_text) {
    int ly = (int)mbslen(yes_text), ln = (int)mbslen(no_text);
    int width = std::max(ly, ln);
    const char *t = toggle ? yes_text : no_text;
    // Pads to the longer of the two texts, so that "On" over "Off" leaves no letter behind.
    int pad = width - (toggle ? ly : ln);
    pl_wlocate(w, x, y);
    pl_wprintf(w, "%s%*s", t, pad, "");
}

static const char *type_text(int term) {
    // A type outside 1 to 3 is shown as the first one, which keeps the index inside te.
    if (term < 1 || term > 3) term = 1;
    return te[term - 1];
}

// The entry editor.
static void dedit(dialent *d) {
    static const char *const labels[] = {
        N_(" A -  Name                :"), N_(" B -  Number              :"),
        N_(" C -  Dial string #       :"), N_(" D -  Local echo          :"),
        N_(" E -  Script              :"), N_(" F -  Username            :"),
        N_(" G -  Password            :"), N_(" H -  Terminal Emulation  :"),
        N_(" I -  Backspace key sends :"), N_(" J -  Linewrap            :"),
        N_(" K -  Line Settings       :"), N_(" L -  Conversion table    :")};
    WIN *w = pl_wopen(5, 4, 75, 19, BORDER_DOUBLE, stdattr, mfcolor, mbcolor, 0, 0, 1);
    if (w == nullptr) return;
    int odir = dirflush;
    dirflush = 0;
    auto L = [&](int i) { return _(labels[i]); };
    // The column after a label and one blank. It is counted in characters because a translated
    // label can have more bytes than columns.
    auto col = [&](int i) { return (int)mbslen(L(i)) + 1; };
    // The password is shown as one star per character.
    std::string mask(mbslen(d->password), '*');
    pl_wprintf(w, "%s %s\n", L(0), d->name);
    pl_wprintf(w, "%s %s\n", L(1), d->number);
    pl_wprintf(w, "%s %d\n", L(2), d->dialtype + 1);
    pl_wprintf(w, "%s %s\n", L(3), (d->flags & DE_ECHO) ? _("Yes") : _("No "));
    pl_wprintf(w, "%s %s\n", L(4), d->script);
    pl_wprintf(w, "%s %s\n", L(5), d->username);
    pl_wprintf(w, "%s %s\n", L(6), mask.c_str());
    pl_wprintf(w, "%s %s\n", L(7), type_text(d->term));
    pl_wprintf(w, "%s %s\n", L(8), (d->flags & DE_DEL) ? _("Delete") : _("Backspace"));
    pl_wprintf(w, "%s %s\n", L(9), (d->flags & DE_WRAP) ? _("On") : _("Off"));
    pl_wprintf(w, "%s %s %s%s%s\n", L(10), d->baud, d->bits, d->parity, d->stopb);
    pl_wprintf(w, "%s %s\n", L(11), d->convfile);
    pl_wprintf(w, _("      Last dialed         : %s %s\n"), d->lastdate, d->lasttime);
    pl_wprintf(w, _("      Times on            : %d"), (int)d->count);
    const char *prompt = _("Change which setting?");
    pl_wlocate(w, 4, 15);
    pl_wputs(w, prompt);
    pl_wredraw(w, 1);
    dirflush = odir;

    for (;;) {
        pl_wlocate(w, (int)mbslen(prompt) + 5, 15);
        pl_wflush();
        int c = wxgetch();
        // Each change has already gone into the entry, so leaving with escape keeps the edits just
        // as enter does.
        if (c == 13 || c == 10 || c == 27 || c < 0) break;
        if (c >= 'a' && c <= 'z') c = toupper(c);
        if (c < 'A' || c > 'L') continue;
        // The letters follow the rows: A is row 0 and K is row 10, so labels, letters and rows
        // have to keep the same order.
        int row = c - 'A';
        int x = col(row);
        pl_wlocate(w, x, row);
        switch (c) {
        case 'A':
            pl_wgets(w, d->name, 31, sizeof d->name);
            break;
        case 'B':
            pl_wgets(w, d->number, 31, sizeof d->number);
            break;
        case 'E':
            pl_wgets(w, d->script, 31, sizeof d->script);
            break;
        case 'F':
            pl_wgets(w, d->username, 31, sizeof d->username);
            break;
        case 'G':
            pl_wgets(w, d->password, 31, sizeof d->password, 1);
            break;
        case 'L':
            pl_wgets(w, d->convfile, 15, sizeof d->convfile);
            break;
        case 'C':
            // Cycles through 0, 1 and 2, shown as 1, 2 and 3: one for each pair of dial strings in
            // send_dial_string.
            d->dialtype = (unsigned char)(d->dialtype < 2 ? d->dialtype + 1 : 0);
            pl_wprintf(w, "%d", d->dialtype + 1);
            break;
        case 'D':
            d->flags ^= DE_ECHO;
            pl_wputs(w, (d->flags & DE_ECHO) ? _("Yes") : _("No "));
            break;
        case 'H':
            // A new terminal type brings its usual keys along: ANSI gets Backspace and line wrap,
            // VT102 gets Delete and no wrap. That is why rows 8 and 9 are redrawn too.
            if (d->term == 1) {
                d->term = 3;
                d->flags &= (unsigned char)~DE_DEL;
                d->flags |= DE_WRAP;
            } else {
                d->term = 1;
                d->flags |= DE_DEL;
                d->flags &= (unsigned char)~DE_WRAP;
            }
            pl_wputs(w, type_text(d->term));
            dedit_toggle_entry(w, col(8), 8, d->flags & DE_DEL, _("Delete"), _("Backspace"));
            dedit_toggle_entry(w, col(9), 9, d->flags & DE_WRAP, _("On"), _("Off"));
            break;
        case 'I':
            d->flags ^= DE_DEL;
            dedit_toggle_entry(w, x, row, d->flags & DE_DEL, _("Delete"), _("Backspace"));
            break;
        case 'J':
            d->flags ^= DE_WRAP;
            dedit_toggle_entry(w, x, row, d->flags & DE_WRAP, _("On"), _("Off"));
            break;
        case 'K':
            get_bbp(d->baud, d->bits, d->parity, d->stopb, 1);
            pl_wlocate(w, x, row);
            // The blanks at the end cover what a longer earlier setting left behind.
            pl_wprintf(w, "%s %s%s%s  ", d->baud, d->bits, d->parity, d->stopb);
            break;
        default:
            break;
        }
    }
    pl_wclose(w, 1);
}

// Closes the bar and the directory window.
static void close_dialdir() {
    if (dwin != nullptr) pl_wclose(dwin, 1);
    if (dbar != nullptr) pl_wclose(dbar, 1);
    dwin = dbar = nullptr;
    // No cell is highlighted any more, so dhili draws its first one when the window is opened
    // again.
    dprev = -1;
}

// Opens the bar and the window and draws them; 0, or -1.
static int open_dialdir() {
    int cx = COLS / 2;
    // On 80 columns this gives (40 - 24) / 2 = 8, and the seven cells of 8 columns then take
    // columns 8 to 63 of the bar.
    dd_x = (cx - 24) / 2;
    measure_words();
    dbar = pl_wopen(cx - 38, LINES - 3, cx + 38, LINES - 3, BORDER_NONE, stdattr | ATTR_REVERSE,
                    mfcolor, mbcolor, 0, 0, 1);
    if (dbar == nullptr) return -1;
    dwin =
        pl_wopen(cx - 37, 2, cx + 37, LINES - 6, BORDER_SINGLE, stdattr, mfcolor, mbcolor, 0, 0, 1);
    // Either both windows are open or neither is: the bar is closed again when the list has no
    // room.
    if (dwin == nullptr) {
        pl_wclose(dbar, 1);
        dbar = nullptr;
        return -1;
    }
    dd_ys = dwin->ys;
    pl_wcursor(dbar, CURSOR_HIDDEN);
    pl_wcursor(dwin, CURSOR_HIDDEN);
    pl_wtitle(dwin, TITLE_CENTER, _("Dialing Directory"));
    int odir = dirflush;
    dirflush = 0;
    for (int k = 0; k < NCMDS; k++)
        horiz_draw(k);
    pl_wlocate(dwin, 0, 0);
    pl_wputs(dwin, _("     Name            Number            Last on      Times Script"));
    dirflush = odir;
    pl_wredraw(dbar, 1);
    pl_wredraw(dwin, 1);
    nrents = count_entries();
    if (nrents < 1) {
        default_list();
    }
    // The position is kept from the last opening, and the list may have become shorter since.
    if (dd_cur >= nrents) dd_cur = nrents - 1;
    if (dd_cur < 0) dd_cur = 0;
    follow(dwin, &dd_cur, &dd_top, true);
    print_hint(dwin, _("( Escape to exit, Space to tag )"));
    dprev = -1;
    return 0;
}

// The entry that Dial takes: the current one when tagged, else the next
// tagged one after it (wrapping), else the current one.
static dialent *dial_choice(int cur) {
    dialent *c = entry_at(cur);
    // A position outside the list falls back to the first entry.
    if (c == nullptr) return dialents;
    if (c->flags & DE_TAGGED) return c;
    for (dialent *e = c->next; e != nullptr; e = e->next)
        if (e->flags & DE_TAGGED) return e;
    for (dialent *e = dialents; e != nullptr && e != c; e = e->next)
        if (e->flags & DE_TAGGED) return e;
    return c;
}

// Carries out a command; 1 when the window has been closed for good.
static int run_command(int k, char *search) {
    WIN *w = dwin;
    int visible = dd_ys - 2;
    switch (k) {
    case CMD_DIAL: {
        close_dialdir();
        // Edits are saved before the call, which may take long or lead into a script. dd_cur
        // outlives the window, so the entry can still be looked up after the closing.
        if (changed) writedialdir();
        changed = 0;
        dial_entry(dial_choice(dd_cur));
        return 1;
    }
    case CMD_FIND: {
        if (input(_("Find an entry"), search) == nullptr || search[0] == '\0') return 0;
        int i = 0;
        // Searches from the top of the list each time and takes the first name that contains the
        // text, with case respected.
        for (dialent *e = dialents; e != nullptr; e = e->next, i++) {
            if (strstr(e->name, search) == nullptr) continue;
            dd_cur = i;
            if (i < dd_top || i >= dd_top + visible) {
                // Puts the match near the middle but not past the last full page. With 16 inner
                // rows and 50 entries, entry 30 gives 30 - 8 + 1 = 23, while entry 48 gives 41 and
                // is held at 36.
                int t = i - dd_ys / 2 + 1;
                t = std::min(t, nrents - dd_ys + 2);
                dd_top = std::max(t, 0);
                prdir(w, dd_top, dd_top);
                clear_after_list(w, dd_top);
            }
            return 0;
        }
        pl_wbell();
        return 0;
    }
    case CMD_ADD: {
        dialent *n = mkstdent();
        dialent *c = entry_at(dd_cur);
        if (n == nullptr || c == nullptr) {
            free(n);
            pl_wbell();
            return 0;
        }
        // The new entry goes in after the current one and becomes current itself.
        n->next = c->next;
        c->next = n;
        nrents++;
        dd_cur++;
        changed++;
        follow(w, &dd_cur, &dd_top, false);
        // Rows above the insertion are unchanged, so drawing starts one entry before the new one,
        // or at the top if the view has moved.
        prdir(w, dd_top, dd_cur - 1 >= dd_top ? dd_cur - 1 : dd_top);
        return 0;
    }
    case CMD_EDIT: {
        dialent *c = entry_at(dd_cur);
        if (c == nullptr) return 0;
        dedit(c);
        pl_wlocate(w, 0, dd_cur - dd_top + 1);
        print_entry(w, dd_cur, c);
        pl_wflush();
        // Counted whether or not a setting was altered, since dedit does not say.
        changed++;
        return 0;
    }
    case CMD_REMOVE: {
        if (ask(_("Remove entry?"), yes_no_buttons) != 0) return 0;
        changed++;
        dialent *c = entry_at(dd_cur);
        if (c == nullptr) return 0;
        // The list is not left empty here: the last entry is replaced by a default one, which is
        // created first so that a lack of memory leaves the old one in place.
        if (nrents == 1) {
            dialent *n = mkstdent();
            if (n == nullptr) {
                pl_wbell();
                return 0;
            }
            free_list();
            dialents = n;
        } else {
            dialent **link = &dialents;
            while (*link != c)
                link = &(*link)->next;
            *link = c->next;
            free(c);
            nrents--;
            // The removed entry was the last, so the one before it becomes current; if it stood in
            // the top row, the view moves up with it.
            if (dd_cur >= nrents) {
                if (dd_cur == dd_top) dd_top--;
                dd_cur--;
            }
        }
        if (dd_top < 0) dd_top = 0;
        follow(w, &dd_cur, &dd_top, false);
        prdir(w, dd_top, dd_cur);
        clear_after_list(w, dd_top);
        return 0;
    }
    case CMD_MOVE: {
        dialent *c = entry_at(dd_cur);
        if (c == nullptr) return 0;
        print_hint(w, _(" Move entry up/down, Escape to exit"));
        bar_on(w, dd_cur, dd_top);
        pl_wflush();
        int start = dd_cur;
        dd_cur = move_entry(w, c, dd_cur, dd_top);
        // An entry that ends up where it began leaves the order as it was, so nothing needs
        // saving.
        if (dd_cur != start) changed++;
        bar_off(w, dd_cur, dd_top);
        print_hint(w, _("( Escape to exit, Space to tag )"));
        return 0;
    }
    case CMD_MANUAL: {
        if (input(_("Enter number"), manual_number) == nullptr || manual_number[0] == '\0')
            return 0;
        if (changed) writedialdir();
        changed = 0;
        close_dialdir();
        if (d_man == nullptr) {
            d_man = mkstdent();
            if (d_man == nullptr) return 1;
            set_text(d_man->name, sizeof d_man->name, _("Manually entered number"));
        }
        set_text(d_man->number, sizeof d_man->number, manual_number);
        // Calls dial directly and not dial_entry, so the line and terminal settings stay as they
        // are for a number typed by hand.
        dial(d_man, nullptr);
        if (P_SHOWSPEED[0] == 'l') show_status();
        return 1;
    }
    default:
        return 0;
    }
}

void dialdir() {
    if (dialents == nullptr) default_list();
    changed = 0;
    char search[128] = "";
    if (open_dialdir() < 0) return;
    int cmd = CMD_DIAL;
    dhili(dd_x, cmd);
    bar_on(dwin, dd_cur, dd_top);
    pl_wflush();

    for (;;) {
        int c = wxgetch();
        int visible = dd_ys - 2;
        // The old position is needed below to take the bar off the row where it was drawn.
        int ocur = dd_cur, otop = dd_top;
        bool moved = false;
        int run = -1;
        switch (c) {
        case KC_UP:
        case 'k':
            dd_cur = std::max(0, dd_cur - 1);
            moved = true;
            break;
        case KC_DOWN:
        case 'j':
            dd_cur = std::min(nrents - 1, dd_cur + 1);
            moved = true;
            break;
        case KC_PGUP:
        case 2:
            dd_top = std::max(0, dd_top - visible);
            dd_cur = dd_top;
            moved = true;
            break;
        case KC_PGDN:
        case 6:
            // True when the last page is already showing; then the bar goes to the last entry.
            // With 30 entries and 16 inner rows, paging down from the start moves the view to 14
            // and then to 16, and a third press selects entry 29.
            if (dd_top > nrents - dd_ys + 1) {
                dd_cur = nrents - 1;
            } else {
                dd_top = std::min(dd_top + visible, nrents - dd_ys + 2);
                dd_cur = dd_top;
            }
            moved = true;
            break;
        case KC_LEFT:
        case 'h':
            cmd = cmd == 0 ? NCMDS - 1 : cmd - 1;
            dhili(dd_x, cmd);
            break;
        case KC_RIGHT:
        case 'l':
            cmd = cmd == NCMDS - 1 ? 0 : cmd + 1;
            dhili(dd_x, cmd);
            break;
        case 13:
        case 10:
            run = cmd;
            break;
        case -1:
        case 27:
            if (changed) writedialdir();
            changed = 0;
            close_dialdir();
            return;
        case ' ': {
            dialent *e = entry_at(dd_cur);
            if (e != nullptr) {
                // changed is not raised, because tags are not stored in the file.
                e->flags ^= DE_TAGGED;
                pl_wlocate(dwin, 4, dd_cur - dd_top + 1);
                char oa = dwin->attr;
                // The bar stands on this row, so the mark is drawn in reverse to blend with it.
                dwin->attr = (char)(stdattr | ATTR_REVERSE);
                pl_wputc(dwin, (e->flags & DE_TAGGED) ? '>' : ' ');
                dwin->attr = oa;
            }
            // Steps on to the next entry, so that holding space tags a run of them.
            dd_cur = std::min(nrents - 1, dd_cur + 1);
            moved = true;
            break;
        }
        default:
            if (c > 0 && c <= 255) {
                int u = toupper(c);
                for (int k = 0; k < NCMDS; k++) {
                    // A command is picked by the capital in its word: "v" finds only "moVe" and
                    // "m" only "Manual". In a translation the first word that contains the capital
                    // wins.
                    if (strchr(_(what[k]), u) != nullptr) {
                        cmd = k;
                        dhili(dd_x, cmd);
                        run = k;
                        break;
                    }
                }
            }
            break;
        }

        if (moved) {
            if (ocur - otop >= 0 && ocur - otop < visible) bar_off(dwin, ocur, otop);
            // The page keys have already changed dd_top, which follow cannot notice by itself, so
            // it is told to redraw.
            follow(dwin, &dd_cur, &dd_top, dd_top != otop);
            bar_on(dwin, dd_cur, dd_top);
            dhili(dd_x, cmd);
            pl_wflush();
        }
        if (run >= 0) {
            // A command may scroll or renumber the list, so the bar is removed first; Move keeps
            // it, as the entry it moves stays marked.
            if (run != CMD_MOVE) bar_off(dwin, dd_cur, dd_top);
            // The windows are closed and dwin is null by then, so nothing may be drawn any more.
            if (run_command(run, search)) return;
            bar_on(dwin, dd_cur, dd_top);
            pl_wflush();
        }
    }
}

// ======================================================================
// Dialing with an entry's settings
// ======================================================================

void dial_entry(dialent *d) {
    if (d == nullptr) return;
    // The default "Curr" is not a number and gives 0, which leaves the current line settings in
    // force.
    if (setting_long(d->baud, 0) != 0) {
        set_text(P_BAUDRATE, sizeof mpars[0].value, d->baud);
        set_text(P_PARITY, sizeof mpars[0].value, d->parity);
        set_text(P_BITS, sizeof mpars[0].value, d->bits);
        set_text(P_STOPBITS, sizeof mpars[0].value, d->stopb);
        if (portfd >= 0) port_init();
        show_status();
    }

    newtype = d->term;
    int wrap = (d->flags & DE_WRAP) ? 1 : 0;
    int echo = (d->flags & DE_ECHO) ? 1 : 0;
    vt_set(-1, wrap, -1, -1, echo, -1, -1, -1, -1);
    local_echo = echo;
    // The emulator is set up again only for a different type.
    if (terminal != newtype) init_emul(newtype, 1);

    int del = (d->flags & DE_DEL) != 0;
    // 127 and 8 are the ASCII codes of DEL and BS; P_BACKSPACE is set to agree with what the key
    // now sends.
    keyboard(12, del ? 127 : 8);
    set_text(P_BACKSPACE, sizeof mpars[0].value, del ? "DEL" : "BS");

    dialent *answered = nullptr;
    long speed = dial(d, &answered);
    if (speed < 0) return;
    // Retries can move on to another tagged entry, so the script and the login come from the one
    // that answered.
    dialent *a = answered != nullptr ? answered : d;

    // A speed of 0 means that the modem named none, and the port then keeps its setting.
    if (P_MAUTOBAUD[0] == 'Y' && speed != 0) {
        snprintf(P_BAUDRATE, sizeof mpars[0].value, "%ld", speed);
        if (portfd >= 0) port_init();
        show_status();
    } else if (P_SHOWSPEED[0] == 'l') {
        show_status();
    }

    // Saves the date, time and count that connected stored in the entry.
    writedialdir();

    if (a->script[0] != '\0') talvo(0, a->script, a->username, a->password);

    // Kept apart from the entry, which the directory window may free.
    static char s_name[32], s_number[32], s_user[32], s_pass[32];
    set_text(s_name, sizeof s_name, a->name);
    set_text(s_number, sizeof s_number, a->number);
    set_text(s_user, sizeof s_user, a->username);
    set_text(s_pass, sizeof s_pass, a->password);
    dial_name = s_name;
    dial_number = s_number;
    dial_user = s_user;
    dial_pass = s_pass;
}

void dialone(const char *entry) {
    if (entry == nullptr) return;
    if (dialents == nullptr) default_list();
    std::string text = entry;
    dialent *first = nullptr;
    size_t start = 0;
    // The text is split at commas and semicolons: "3,mail;7" gives three pieces. The step past
    // each separator also ends the loop, as the last piece moves start beyond the text.
    while (start <= text.size()) {
        size_t end = text.find_first_of(",;", start);
        if (end == std::string::npos) end = text.size();
        std::string piece = text.substr(start, end - start);
        start = end + 1;
        // An empty piece (two separators in a row) names nothing.
        if (piece.empty()) continue;
        char *stop;
        errno = 0;
        long n = strtol(piece.c_str(), &stop, 10);
        // Only a piece that is a number throughout counts as a position, starting from 1. "3" is
        // the third entry, while "3com", "0" and a number too large for a long are looked up as
        // names. A position beyond the list tags nothing.
        if (*stop == '\0' && n != 0 && errno == 0) {
            dialent *e = (n > 0 && n <= nrents) ? entry_at((int)(n - 1)) : nullptr;
            if (e != nullptr) {
                e->flags |= DE_TAGGED;
                if (first == nullptr) first = e;
            }
        } else {
            for (dialent *e = dialents; e != nullptr; e = e->next) {
                // Each entry whose name contains the piece is tagged, not just the first.
                if (strstr(e->name, piece.c_str()) == nullptr) continue;
                e->flags |= DE_TAGGED;
                if (first == nullptr) first = e;
            }
        }
    }
    // Dialing starts with the entry tagged first; dial goes on to the other tagged ones when it
    // has to retry.
    if (first != nullptr) {
        dial_sleep(1);
        dial_entry(first);
        return;
    }
    // The question quotes only the first piece; without a separator that is the whole text.
    std::string head = text.substr(0, text.find_first_of(",;"));
    char q[200];
    snprintf(q, sizeof q, _("Entry \"%s\" not found. Enter dialdir?"), head.c_str());
    if (ask(q, yes_no_buttons) == 0) dialdir();
}
