// "Serial port setup": the device, lock directory, callin and callout
// programs, the line settings and flow control; and the "Comm Parameters"
// window that picks speed, parity, data bits and stop bits with one letter
// each (also used by the session's comm-parameters command and the dialing
// directory's entry editor).
#include "base/messages.h"
#include "base/base.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "files/files.h"
#include "settings/setup_rows.h"
#include "line/line.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The speeds the choices step through: the offered rows of the line's speed
// table, in its order.
static const std::vector<long> &offered_speeds() {
    static const std::vector<long> v = [] {
        std::vector<long> s;
        for (size_t i = 0; i < line_speed_rows; i++)
            if (line_speed_table[i].offered) s.push_back(line_speed_table[i].bps);
        return s;
    }();
    return v;
}

int speed_valid(long speed) {
    const auto &v = offered_speeds();
    return std::find(v.begin(), v.end(), speed) != v.end() ? 1 : 0;
}

// Index among the offered speeds of a speed text; 0 when it is none of them.
static int speed_index(const char *ba) {
    const auto &v = offered_speeds();
    char num[24];
    for (size_t i = 0; i < v.size(); i++) {
        snprintf(num, sizeof num, "%ld", v[i]);
        if (strcmp(num, ba) == 0) return (int)i;
    }
    return 0;
}

// The index of one of the offered speeds.
static int speed_at(const std::vector<long> &v, long bps) {
    return (int)(std::find(v.begin(), v.end(), bps) - v.begin());
}

int update_bbp_from_char(char c, char *ba, char *bi, char *pa, char *stopb, int curr_ok) {
    const auto &speeds = offered_speeds();
    const int NSPEEDS = (int)speeds.size();
    int idx = speed_index(ba);
    int newidx = -1;
    if (bi[0]) bi[1] = '\0';
    if (pa[0]) pa[1] = '\0';

    switch (toupper((unsigned char)c)) {
    case 'A':
        newidx = idx + 1;
        if (newidx >= NSPEEDS || speeds[(size_t)newidx] > m_getmaxspd()) newidx = 0;
        break;
    case 'B':
        newidx = idx == 0 ? NSPEEDS - 1 : idx - 1;
        break;
    case 'C':
        newidx = speed_at(speeds, 9600);
        break;
    case 'D':
        newidx = speed_at(speeds, 38400);
        break;
    case 'E':
        newidx = speed_at(speeds, 115200);
        break;
    case 'K':
        // "Current": the entry keeps whatever line settings are in use when
        // it is dialed; the dialing code knows the word.
        if (curr_ok) snprintf(ba, 8, "%s", "Curr");
        break;
    case 'L':
        strcpy(pa, "N");
        break;
    case 'M':
        strcpy(pa, "E");
        break;
    case 'N':
        strcpy(pa, "O");
        break;
    case 'O':
        strcpy(pa, "M");
        break;
    case 'P':
        strcpy(pa, "S");
        break;
    case 'Q':
        strcpy(pa, "N");
        strcpy(bi, "8");
        strcpy(stopb, "1");
        break;
    case 'R':
        strcpy(pa, "E");
        strcpy(bi, "7");
        strcpy(stopb, "1");
        break;
    case 'S':
        strcpy(bi, "5");
        break;
    case 'T':
        strcpy(bi, "6");
        break;
    case 'U':
        strcpy(bi, "7");
        break;
    case 'V':
        strcpy(bi, "8");
        break;
    case 'W':
        strcpy(stopb, "1");
        break;
    case 'X':
        strcpy(stopb, "2");
        break;
    default:
        return 0;
    }
    if (newidx >= 0) snprintf(ba, 8, "%ld", speeds[(size_t)newidx]);
    return 1;
}

// A speed of the user's own, typed in bit/s: any speed the line can be given,
// the ones without a standard code included. `ba` holds at least 8 bytes.
static void other_speed(char *ba) {
    char buf[128];
    snprintf(buf, sizeof buf, "%s", strcmp(ba, "Curr") == 0 ? "" : ba);
    if (input(_("Speed in bit/s:"), buf) == nullptr) return;
    char *s = buf;
    while (*s == ' ')
        s++;
    size_t n = strlen(s);
    while (n > 0 && s[n - 1] == ' ')
        s[--n] = '\0';
    if (n == 0) return;
    std::string why = par_value_problem(PAR_BAUDRATE, s);
    if (!why.empty()) {
        werror("%s", bad_value_text(_("Speed"), "baudrate", s, why, ba).c_str());
        return;
    }
    snprintf(ba, 8, "%ld", strtol(s, nullptr, 10));
}

void get_bbp(char *ba, char *bi, char *pa, char *stopb, int curr_ok) {
    WIN *w = open_setup_win(23, 4, 58, 18);
    if (w == nullptr) return;
    pl_wtitle(w, TITLE_CENTER, _("Comm Parameters"));
    scr_set_dirflush(0);

    pl_wlocate(w, 0, 3);
    pl_wputs(w, _(" Speed            Parity      Data\n"));
    pl_wputs(w, _(" A: <next>        L: None     S: 5\n"));
    pl_wputs(w, _(" B: <prev>        M: Even     T: 6\n"));
    pl_wputs(w, _(" C:   9600        N: Odd      U: 7\n"));
    pl_wputs(w, _(" D:  38400        O: Mark     V: 8\n"));
    pl_wputs(w, _(" E: 115200        P: Space\n"));
    pl_wputs(w, _(" F: <other>\n"));
    pl_wputs(w, _(" Stopbits\n"));
    pl_wputs(w, _(" W: 1             Q: 8-N-1\n"));
    pl_wputs(w, _(" X: 2             R: 7-E-1\n"));
    pl_wputs(w, curr_ok ? _(" K: Current\n") : "\n");
    pl_wputs(w, _("\n Choice, or <Enter> to exit? "));
    int px = w->curx, py = w->cury;
    pl_wredraw(w, 1);

    for (;;) {
        pl_wlocate(w, 5, 1);
        pl_wprintf(w, _("Current: %5s %s%s%s  "), ba, bi, pa, stopb);
        pl_wlocate(w, px, py);
        pl_wflush();
        int c = wxgetch();
        if (c < 0 || c == '\r' || c == '\n' || c == 27) break;
        if (c == 'F' || c == 'f') {
            other_speed(ba);
            continue;
        }
        update_bbp_from_char((char)(c & 0xff), ba, bi, pa, stopb, curr_ok);
    }

    scr_set_dirflush(1);
    pl_wclose(w, 1);
}

// ======================================================================
// Serial port screen
// ======================================================================

namespace {

void show_line_settings(const setup_ctx &, const setup_row &, int, char *buf, size_t size) {
    snprintf(buf, size, "%s %s%s%s", P_BAUDRATE, P_BITS, P_PARITY, P_STOPBITS);
}

// An open line takes new settings at once.
void apply_to_line(setup_ctx &, const setup_row &, int) {
    if (portfd >= 0) port_init();
}

void edit_line_settings(setup_ctx &ctx, const setup_row &row, int key) {
    get_bbp(P_BAUDRATE, P_BITS, P_PARITY, P_STOPBITS, 0);
    apply_to_line(ctx, row, key);
    settings_session.show_status();
    mark_changed(P_BAUDRATE);
    mark_changed(P_BITS);
    mark_changed(P_PARITY);
    mark_changed(P_STOPBITS);
}

// The device: a pick list of the serial ports present, so that the user
// need not know what an adapter is called; its last entry (or, with no port
// found, the letter itself) edits the name by hand.
void pick_port(setup_ctx &ctx, const setup_row &row, int) {
    std::vector<found_port> ports;
    for (const found_port &p : find_serial_ports())
        if (p.path.size() < sizeof mpars[0].value) ports.push_back(p); // one that fits the setting
    if (ports.empty()) {
        edit_row_text(ctx, row);
        return;
    }
    // As many as the screen holds, each cut at the front to fit its width.
    const int room = std::max(the_screen.COLS - 8, 10);
    const size_t most = (size_t)std::max(the_screen.LINES - 4, 2) - 1;
    if (ports.size() > most) ports.resize(most);
    std::vector<std::string> texts;
    int wid = (int)mbslen(_("Serial ports")) + 2;
    for (const found_port &p : ports) {
        std::string t = found_port_text(p);
        if ((int)t.size() > room) t = "..." + t.substr(t.size() - (size_t)(room - 3));
        texts.push_back(t);
    }
    texts.emplace_back(_("Type a name"));
    std::vector<const char *> choices;
    for (const std::string &t : texts) {
        choices.push_back(t.c_str());
        wid = std::max(wid, (int)mbslen(t.c_str()));
    }
    choices.push_back(nullptr);

    // Under the row, moved in where it would run off the screen.
    const row_place &at = ctx.place(row);
    int n = (int)texts.size();
    int x = std::clamp(ctx.w->x1 + at.vx, 1, std::max(1, the_screen.COLS - wid - 4));
    int y = std::clamp(ctx.w->y1 + at.y + 2, 1, std::max(1, the_screen.LINES - n - 1));
    int c = pl_wselect(x, y, choices.data(), nullptr, _("Serial ports"), display.stdattr,
                       display.mfcolor, display.mbcolor);
    if (c <= 0) return; // left with Escape: nothing changes
    if (c == n) {
        edit_row_text(ctx, row);
        return;
    }
    psets(P_PORT, ports[(size_t)c - 1].path.c_str());
}

constexpr setup_row serial_rows[] = {
    edited_by(text_row('A', N_(" A -    Serial Device      :"), PAR_PORT, 64, 64, 41, RF_TILDE),
              pick_port),
    text_row('B', N_(" B - Lockfile Location     :"), PAR_LOCK, 64, 64, 41, RF_TILDE),
    text_row('C', N_(" C -   Callin Program      :"), PAR_CALLIN, 64, 64, 41, RF_TILDE),
    text_row('D', N_(" D -  Callout Program      :"), PAR_CALLOUT, 64, 64, 41, RF_TILDE),
    action_row('E', N_(" E -    Bps/Par/Bits       :"), edit_line_settings, PAR_END,
               show_line_settings),
    yesno_row('F', N_(" F - Hardware Flow Control :"), PAR_RTSCTS, apply_to_line),
    yesno_row('G', N_(" G - Software Flow Control :"), PAR_XONXOFF, apply_to_line),
};

constexpr setup_screen serial_screen = {
    .x1 = 5,
    .y1 = 4,
    .x2 = 75,
    .gap = 1,
    .rows = serial_rows,
};

} // namespace

void doserial() {
    setup_ctx ctx;
    run_setup_screen(serial_screen, ctx);
}
