// The status line: what it shows, timed messages and the online time.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "dialing/dialing.h"
#include "session/session.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/socket.h>
#include <vector>

// The status line
// ======================================================================

// The timed message, padded with blanks to its full length.
static constexpr int STATUS_MESSAGE_LEN = 79;
static char status_message[STATUS_MESSAGE_LEN + 1];
static constexpr int DEFAULT_MESSAGE_SECONDS = 2;
// The status line's column where a running script is named.
static constexpr int SCRIPT_NAME_COLUMN = 39;
static int status_message_showing = 0;
static time_t status_display_msg_until = 0;
// How long the connection that has just ended lasted, to the second (the
// online time shown is refreshed once a minute only); -1 when none ended.
static time_t online_ended = -1;

void set_status_line_format(const char *s) {
    session.statusline_format = s ? s : default_statusline_format;
}

// The device name without its usual directory prefix.
static const char *short_port_name(const char *p) {
    // Longer prefixes come first because the first match wins: with "/dev/" in front,
    // /dev/serial/by-id/x would come out as serial/by-id/x instead of x.
    static const char *const prefixes[] = {"/dev/serial/by-id/", "/dev/serial/by-path/",
                                           "/dev/serial/", "/dev/"};
    for (const char *pre : prefixes) {
        size_t n = strlen(pre);
        if (strncmp(p, pre, n) == 0) return p + n;
    }
    return p;
}

// A count of bytes in a few characters: exact below 10000, then in units of
// 1024 with one decimal ("12.3K", "4.0M").
static int count_text(char *dst, size_t cap, unsigned long long n) {
    if (n < 10000) return snprintf(dst, cap, "%llu", n);
    static const char units[] = "KMGTPE";
    double v = (double)n / 1024;
    int u = 0;
    while (v >= 1000 && units[u + 1]) {
        v /= 1024;
        u++;
    }
    return snprintf(dst, cap, "%.1f%c", v, units[u]);
}

// The speed and format: what the open line runs at, read back from it; the
// settings while no line is open. The modem's connect speed in place of the
// speed when the status line is to show that.
static std::string line_shown() {
    const line_format want = settings.line();
    line_format f = want;
    line_format got;
    if (the_line.portfd >= 0 && line_read_back(the_line.portfd, &got) == 0)
        f = line_runs_as(want, got);
    char speed[24] = "";
    if (P_SHOWSPEED[0] == 'l')
        snprintf(speed, sizeof speed, "%6ld", connection.linespd);
    else if (f.speed >= 0)
        snprintf(speed, sizeof speed, "%ld", f.speed);
    return (speed[0] ? std::string(speed) : std::string(P_BAUDRATE)) + " " +
           line_format_text(f, false);
}

void status_render(const char *fmt, char *out, int width) {
    if (width < 1) {
        if (width == 0) out[0] = '\0';
        return;
    }
    int len = 0;
    const char *f = fmt ? fmt : "";
    while (*f && len < width) {
        if (f[0] != '%' || f[1] == '\0') {
            out[len++] = *f++;
            continue;
        }
        char code = f[1];
        f += 2;
        char *dst = out + len;
        size_t cap = (size_t)(width + 1 - len);
        int w = 0;
        switch (code) {
        case 'H':
            w = snprintf(dst, cap, "%sZ", esc_key());
            break;
        case 'b':
            if (the_line.kind->status_label)
                w = snprintf(dst, cap, "%s", the_line.kind->status_label);
            else
                w = snprintf(dst, cap, "%s", line_shown().c_str());
            break;
        case 'C':
            w = snprintf(dst, cap, "%s", vt.cursor == CURSOR_KEYS_NORMAL ? "NOR" : "APP");
            break;
        case 'D': {
            const char *name = short_port_name(P_PORT);
            int room = width - len;
            int nl = (int)strlen(name);
            if (nl > room) name += nl - (room - 1 > 0 ? room - 1 : 0);
            w = snprintf(dst, cap, "%s", name);
            break;
        }
        case 'T':
            w = snprintf(dst, cap, "%s",
                         vt.type == VT100  ? "VT102"
                         : vt.type == ANSI ? "ANSI"
                                           : "");
            break;
        case 'V':
            w = snprintf(dst, cap, "%s", PELORIN_VERSION);
            break;
        case 't': {
            const bool dcd = is_yes(P_HASDCD);
            if (connection.online < 0)
                w = snprintf(dst, cap, "%s", dcd ? _("Offline") : _("OFFLINE"));
            else
                w = snprintf(dst, cap, "%s %ld:%ld", dcd ? _("Online") : _("ONLINE"),
                             (long)(connection.online / 3600), (long)(connection.online / 60 % 60));
            break;
        }
        case 'r':
            w = count_text(dst, cap, the_line.bytes_received);
            break;
        case 's':
            w = count_text(dst, cap, the_line.bytes_sent);
            break;
        case '$':
            w = snprintf(dst, cap, "%s", status_message);
            break;
        case '%':
            w = snprintf(dst, cap, "%s", "%");
            break;
        default:
            w = snprintf(dst, cap, "?%c", code);
            break;
        }
        if (w > 0) len += w;
    }
    if (len > width) len = width;
    while (len < width - 1)
        out[len++] = ' ';
    if (len > width - 1) len = width - 1;
    out[len] = '\0';
}

void show_status_fmt(const char *fmt) {
    if (!st) return;
    std::vector<char> line((size_t)(the_screen.COLS > 0 ? the_screen.COLS : 0) + 1);
    status_render(fmt, line.data(), the_screen.COLS);
    st->direct = 0;
    pl_wlocate(st, 0, 0);
    pl_wputs(st, line.data());
    pl_wclreol(st);
    pl_wredraw(st, 1);
    ret_csr();
}

// The script running (its file's name, without directories; empty while
// none runs), named in place of the version field.
static std::string running_script;
static const char version_field[] = "Pelorin %V";

// The status format with the version field naming the running script, so
// that its separators stay and a long name never runs into the next field;
// empty when the format has no version field.
static std::string format_naming_script() {
    std::string fmt = session.statusline_format;
    size_t at = fmt.find(version_field);
    if (at == std::string::npos) return "";
    std::string name;
    for (char c : running_script)
        name += c == '%' ? std::string("%%") : std::string(1, c);
    fmt.replace(at, strlen(version_field), "script " + name);
    return fmt;
}

void show_status() {
    std::string fmt = running_script.empty() ? "" : format_naming_script();
    if (fmt.empty()) fmt = session.statusline_format;
    // A capture that stopped by itself is marked until a new one starts.
    if (capture.capture_stopped) fmt = std::string(_("CAPTURE STOPPED")) + " | " + fmt;
    show_status_fmt(fmt.c_str());
}

// Only stores the text and its end time; update_status_time or status_hold_message draws it. Null
// counts as empty text, and a duration of 0 means the default two seconds.
void status_set_display(const char *text, int duration_s) {
    snprintf(status_message, sizeof status_message, "%-*.*s", STATUS_MESSAGE_LEN,
             STATUS_MESSAGE_LEN, text ? text : "");
    status_display_msg_until = time(nullptr) + (duration_s ? duration_s : DEFAULT_MESSAGE_SECONDS);
    status_message_showing = 1;
}

void status_hold_message() {
    if (!status_message_showing || st == nullptr || !term_toggles.tempst) return;
    show_status_fmt("%$");
    // The line's descriptor, none while a socket line is not connected.
    int fd = line_wait_fd();
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        if (now.tv_sec > status_display_msg_until) return;
        // Until the first instant the message is over (update_status_time
        // ends it once the clock has passed its last second).
        long ms = (long)(status_display_msg_until + 1 - now.tv_sec) * 1000 - now.tv_nsec / 1000000;
        if (check_io(fd, 0, (int)std::max(ms, 1L), nullptr, 0, nullptr) != 0) return;
    }
}

// The line's counts as the status line shows them last; the line is drawn
// again when they have changed and its format shows them.
static unsigned long long shown_received, shown_sent;

static bool counts_changed() {
    if (the_line.bytes_received == shown_received && the_line.bytes_sent == shown_sent)
        return false;
    shown_received = the_line.bytes_received;
    shown_sent = the_line.bytes_sent;
    return strstr(session.statusline_format, "%r") || strstr(session.statusline_format, "%s");
}

void update_status_time() {
    time_t now = time(nullptr);
    if (counts_changed() && !status_message_showing) show_status();
    if (status_message_showing) {
        if (now > status_display_msg_until) {
            status_message_showing = 0;
            show_status();
        } else {
            show_status_fmt("%$");
        }
    }

    const bool gone = connection.old_online >= 0 && connection.online < 0;
    // Coming online is shown at once too, not only a minute later.
    const bool came = connection.old_online < 0 && connection.online >= 0;
    if (connection.online != connection.old_online &&
        (connection.online > connection.old_online + 59 || gone || came)) {
        const time_t lasted = online_ended >= 0 ? online_ended : connection.old_online;
        online_ended = -1;
        if (gone && is_yes(P_LOGCONN))
            do_log(_("Gone offline (%ld:%02ld:%02ld)"), (long)(lasted / 3600),
                   (long)(lasted / 60 % 60), (long)(lasted % 60));
        connection.old_online = connection.online;
        if (!status_message_showing) show_status();
        pl_wflush();
    }
}

void close_temporary_status() {
    if (!term_toggles.tempst || st == nullptr) return;
    pl_wclose(st, 1);
    st = nullptr;
    term_toggles.tempst = 0;
}

void timer_update() {
    int carrier;
    if (is_yes(P_HASDCD))
        carrier = m_getdcd(the_line.portfd) == 1;
    else
        carrier = connection.bogus_dcd != 0;
    time_t now = time(nullptr);
    if (carrier) {
        if (connection.online < 0) {
            connection.online_start = now;
            connection.online = 0;
        }
        connection.online = now - connection.online_start;
    } else {
        if (connection.online >= 0) online_ended = now - connection.online_start;
        connection.online = -1;
    }
    update_status_time();
}

void scriptname(const char *s) {
    // The script's file: the first word, without its directories, at most
    // 16 characters.
    std::string word = s ? s : "";
    word = word.substr(0, word.find_first_of(" \t"));
    size_t slash = word.rfind('/');
    if (slash != std::string::npos) word.erase(0, slash + 1);
    running_script = word.substr(0, 16);
    if (!st) return;
    if (running_script.empty() || !format_naming_script().empty()) {
        show_status();
        return;
    }
    // A format of the user's own without the version field: the name
    // goes where that field usually is.
    pl_wlocate(st, SCRIPT_NAME_COLUMN, 0);
    pl_wprintf(st, "script %-7.7s", running_script.c_str());
    ret_csr();
}
