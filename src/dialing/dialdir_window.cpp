// The dialing directory window, its entry editor, dialing with an entry's
// settings and the start-up dialing of the -d option.
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "dialing/dialing.h"
#include "transfers/transfers.h"
#include "session/session.h"
#include "dialing/dialing_internal.h"
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The dialing directory window
// ======================================================================

static const char *const what[] = {N_("Dial"),   N_("Find"), N_("Add"),   N_("Edit"),
                                   N_("Remove"), N_("moVe"), N_("Manual")};
enum { CMD_DIAL, CMD_FIND, CMD_ADD, CMD_EDIT, CMD_REMOVE, CMD_MOVE, CMD_MANUAL, NCMDS };
static const char *const te[] = {"VT102", "MINIX", "ANSI "};

// Window state that outlives an opening.
static int dd_cur = 0, dd_top = 0;
static char manual_number[128];

// State of one opening.
static WIN *dbar = nullptr, *dwin = nullptr;
static const char *shown_what[NCMDS]; // the command words translated
static command_bar bar;               // the command words in dbar
static int dd_x = 0;                  // column of the first command cell in the bar
static int dd_ys = 0;                 // inner rows of the directory window
static int changed = 0;

int newtype = VT100; // terminal type of the entry being dialled

// The rows of the list: those between the heading and the hint.
static int list_rows(const WIN *w) {
    return w->ys - 2;
}

// The entry at index i (from 0), or null.
static dialent *entry_at(int i) {
    dialent *d = dialents;
    for (; d != nullptr && i > 0; i--)
        d = d->next;
    return i == 0 ? d : nullptr;
}

// Number of entries in the list; kept in nrents, recounted for safety.
static int count_entries() {
    int n = 0;
    for (dialent *d = dialents; d != nullptr; d = d->next)
        n++;
    return n;
}

// Shows command k as the chosen one.
static void dhili(int k) {
    if (k == bar.shown || dbar == nullptr) return;
    cmdbar_choose(&bar, k);
    pl_wflush();
}

// One entry row, as the list shows it.
static void print_entry(WIN *w, int idx, const dialent *d) {
    pl_wprintf(w, "\r %2d %c%-16.16s%-16.16s%8.8s %5.5s %4d %-15.15s\n", idx + 1,
               (d->flags & DE_TAGGED) ? '>' : ' ', d->name, d->number, d->lastdate, d->lasttime,
               (int)d->count, d->script);
}

void prdir(WIN *w, int top, int cur) {
    int visible = list_rows(w);
    {
        dirflush_hold hold(0);
        dialent *d = entry_at(cur);
        for (int i = cur; d != nullptr && i - top < visible; i++, d = d->next) {
            if (i < top) continue;
            pl_wlocate(w, 0, i - top + 1);
            print_entry(w, i, d);
        }
    }
    pl_wflush();
}

// Clears the list rows after the last entry.
static void clear_after_list(WIN *w, int top) {
    int visible = list_rows(w);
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
    int width = (int)std::max(strlen(h1), strlen(h2));
    pl_wlocate(w, dd_x, w->ys - 1);
    pl_wprintf(w, "%*.*s", width, width, hint);
    pl_wflush();
}

static void bar_on(WIN *w, int cur, int top) {
    pl_wcurbar(w, cur - top + 1, display.stdattr | ATTR_REVERSE);
}

static void bar_off(WIN *w, int cur, int top) {
    pl_wcurbar(w, cur - top + 1, display.stdattr);
}

// Keeps the current entry inside the visible rows; redraws when the view moved.
static void follow(WIN *w, int *cur, int *top, bool redraw) {
    int visible = list_rows(w);
    int ot = *top;
    if (*cur < 0) *cur = 0;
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
    int *ptop = &dd_top;
    (void)top;
    for (;;) {
        int c = wxgetch();
        if (c == KEY_RETURN || c == KEY_LINEFEED || c == KEY_ESCAPE || c < 0) return cur;
        int newpos = cur;
        if (c == KC_DOWN || c == 'j') {
            if (d->next == nullptr) continue;
            // Swap d with the one after it.
            dialent *n = d->next;
            dialent **link = &dialents;
            while (*link != d)
                link = &(*link)->next;
            d->next = n->next;
            n->next = d;
            *link = n;
            newpos = cur + 1;
        } else if (c == KC_UP || c == 'k') {
            if (cur == 0) continue;
            dialent **link = &dialents;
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
    int pad = width - (toggle ? ly : ln);
    pl_wlocate(w, x, y);
    pl_wprintf(w, "%s%*s", t, pad, "");
}

static const char *type_text(int term) {
    if (term < VT100 || term > ANSI) term = VT100;
    return te[term - VT100];
}

// The entry editor's rows, one per setting, lettered A to L.
static const char *const dedit_labels[] = {
    N_(" A -  Name                :"), N_(" B -  Number              :"),
    N_(" C -  Dial string #       :"), N_(" D -  Local echo          :"),
    N_(" E -  Script              :"), N_(" F -  Username            :"),
    N_(" G -  Password            :"), N_(" H -  Terminal Emulation  :"),
    N_(" I -  Backspace key sends :"), N_(" J -  Linewrap            :"),
    N_(" K -  Line Settings       :"), N_(" L -  Conversion table    :")};
// Where the editor's question is asked.
static constexpr int DEDIT_PROMPT_ROW = 15, DEDIT_PROMPT_COLUMN = 4;

// The column where the value of row `row` starts.
static int dedit_column(int row) {
    return (int)mbslen(_(dedit_labels[row])) + 1;
}

// Draws every setting of the entry, its last connection and the question.
static void dedit_draw(WIN *w, const dialent *d, const char *prompt) {
    auto L = [](int i) { return _(dedit_labels[i]); };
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
    pl_wlocate(w, DEDIT_PROMPT_COLUMN, DEDIT_PROMPT_ROW);
    pl_wputs(w, prompt);
}

// Changes the setting of letter c (A to L), the cursor at its value.
static void dedit_setting(WIN *w, dialent *d, int c) {
    int row = c - 'A';
    int x = dedit_column(row);
    switch (c) {
    case 'A':
        pl_wgets(w, d->name, (int)sizeof d->name - 1, sizeof d->name);
        break;
    case 'B':
        pl_wgets(w, d->number, (int)sizeof d->number - 1, sizeof d->number);
        break;
    case 'E':
        pl_wgets(w, d->script, (int)sizeof d->script - 1, sizeof d->script);
        break;
    case 'F':
        pl_wgets(w, d->username, (int)sizeof d->username - 1, sizeof d->username);
        break;
    case 'G':
        pl_wgets(w, d->password, (int)sizeof d->password - 1, sizeof d->password, 1);
        break;
    case 'L':
        pl_wgets(w, d->convfile, (int)sizeof d->convfile - 1, sizeof d->convfile);
        break;
    case 'C':
        // The three dial strings in turn.
        d->dialtype = (unsigned char)(d->dialtype < 2 ? d->dialtype + 1 : 0);
        pl_wprintf(w, "%d", d->dialtype + 1);
        break;
    case 'D':
        d->flags ^= DE_ECHO;
        pl_wputs(w, (d->flags & DE_ECHO) ? _("Yes") : _("No "));
        break;
    case 'H':
        if (d->term == VT100) {
            d->term = ANSI;
            d->flags &= (unsigned char)~DE_DEL;
            d->flags |= DE_WRAP;
        } else {
            d->term = VT100;
            d->flags |= DE_DEL;
            d->flags &= (unsigned char)~DE_WRAP;
        }
        pl_wputs(w, type_text(d->term));
        // The emulation brings the backspace key and line wrap that go with
        // it: rows I and J.
        dedit_toggle_entry(w, dedit_column('I' - 'A'), 'I' - 'A', d->flags & DE_DEL, _("Delete"),
                           _("Backspace"));
        dedit_toggle_entry(w, dedit_column('J' - 'A'), 'J' - 'A', d->flags & DE_WRAP, _("On"),
                           _("Off"));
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
        pl_wprintf(w, "%s %s%s%s  ", d->baud, d->bits, d->parity, d->stopb);
        break;
    default:
        break;
    }
}

// The entry editor: a letter changes its setting, Enter or Escape ends.
static void dedit(dialent *d) {
    WIN *w = pl_wopen(5, 4, 75, 19, BORDER_DOUBLE, display.stdattr, display.mfcolor,
                      display.mbcolor, 0, 0, 1);
    if (w == nullptr) return;
    const char *prompt = _("Change which setting?");
    {
        dirflush_hold hold(0);
        dedit_draw(w, d, prompt);
        pl_wredraw(w, 1);
    }

    for (;;) {
        pl_wlocate(w, (int)mbslen(prompt) + DEDIT_PROMPT_COLUMN + 1, DEDIT_PROMPT_ROW);
        pl_wflush();
        int c = wxgetch();
        if (c == KEY_RETURN || c == KEY_LINEFEED || c == KEY_ESCAPE || c < 0) break;
        if (c >= 'a' && c <= 'z') c = toupper(c);
        if (c < 'A' || c > 'L') continue;
        pl_wlocate(w, dedit_column(c - 'A'), c - 'A');
        dedit_setting(w, d, c);
    }
    pl_wclose(w, 1);
}

// Closes the bar and the directory window.
static void close_dialdir() {
    if (dwin != nullptr) pl_wclose(dwin, 1);
    if (dbar != nullptr) pl_wclose(dbar, 1);
    dwin = dbar = nullptr;
    bar.shown = -1;
}

// Opens the bar and the window and draws them; 0, or -1.
static int open_dialdir() {
    int cx = the_screen.COLS / 2;
    dd_x = (cx - 24) / 2;
    dbar = pl_wopen(cx - 38, the_screen.LINES - 3, cx + 38, the_screen.LINES - 3, BORDER_NONE,
                    display.stdattr | ATTR_REVERSE, display.mfcolor, display.mbcolor, 0, 0, 1);
    if (dbar == nullptr) return -1;
    dwin = pl_wopen(cx - 37, 2, cx + 37, the_screen.LINES - 6, BORDER_SINGLE, display.stdattr,
                    display.mfcolor, display.mbcolor, 0, 0, 1);
    if (dwin == nullptr) {
        pl_wclose(dbar, 1);
        dbar = nullptr;
        return -1;
    }
    dd_ys = dwin->ys;
    for (int k = 0; k < NCMDS; k++)
        shown_what[k] = _(what[k]);
    cmdbar_init(&bar, dbar, dd_x, shown_what, NCMDS, CMDBAR_CHOSEN_PLAIN);
    pl_wcursor(dbar, CURSOR_HIDDEN);
    pl_wcursor(dwin, CURSOR_HIDDEN);
    pl_wtitle(dwin, TITLE_CENTER, _("Dialing Directory"));
    {
        dirflush_hold hold(0);
        cmdbar_draw(&bar);
        pl_wlocate(dwin, 0, 0);
        pl_wputs(dwin, _("     Name            Number            Last on      Times Script"));
    }
    pl_wredraw(dbar, 1);
    pl_wredraw(dwin, 1);
    nrents = count_entries();
    if (nrents < 1) {
        default_list();
    }
    if (dd_cur >= nrents) dd_cur = nrents - 1;
    if (dd_cur < 0) dd_cur = 0;
    follow(dwin, &dd_cur, &dd_top, true);
    print_hint(dwin, _("( Escape to exit, Space to tag )"));
    bar.shown = -1;
    return 0;
}

// The entry that Dial takes: the current one when tagged, else the next
// tagged one after it (wrapping), else the current one.
static dialent *dial_choice(int cur) {
    dialent *c = entry_at(cur);
    if (c == nullptr) return dialents;
    if (c->flags & DE_TAGGED) return c;
    for (dialent *e = c->next; e != nullptr; e = e->next)
        if (e->flags & DE_TAGGED) return e;
    for (dialent *e = dialents; e != nullptr && e != c; e = e->next)
        if (e->flags & DE_TAGGED) return e;
    return c;
}

// Dial: the window closes (saving the directory if it changed) and the
// chosen entry is dialled.
static void dial_command() {
    close_dialdir();
    if (changed) writedialdir();
    changed = 0;
    dial_entry(dial_choice(dd_cur));
}

// Find: the first entry whose name holds the text becomes current, shown
// in the middle of the list when it was out of view.
static void find_command(char *search) {
    if (input(_("Find an entry"), search) == nullptr || search[0] == '\0') return;
    int visible = list_rows(dwin);
    int i = 0;
    for (dialent *e = dialents; e != nullptr; e = e->next, i++) {
        if (strstr(e->name, search) == nullptr) continue;
        dd_cur = i;
        if (i < dd_top || i >= dd_top + visible) {
            int t = i - dd_ys / 2 + 1;
            t = std::min(t, nrents - dd_ys + 2);
            dd_top = std::max(t, 0);
            prdir(dwin, dd_top, dd_top);
            clear_after_list(dwin, dd_top);
        }
        return;
    }
    pl_wbell();
}

// Add: a default entry after the current one, which it becomes.
static void add_command() {
    dialent *n = mkstdent();
    dialent *c = entry_at(dd_cur);
    if (n == nullptr || c == nullptr) {
        free(n);
        pl_wbell();
        return;
    }
    n->next = c->next;
    c->next = n;
    nrents++;
    dd_cur++;
    changed++;
    follow(dwin, &dd_cur, &dd_top, false);
    prdir(dwin, dd_top, dd_cur - 1 >= dd_top ? dd_cur - 1 : dd_top);
}

static void edit_command() {
    dialent *c = entry_at(dd_cur);
    if (c == nullptr) return;
    dedit(c);
    pl_wlocate(dwin, 0, dd_cur - dd_top + 1);
    print_entry(dwin, dd_cur, c);
    pl_wflush();
    changed++;
}

// Remove: the current entry goes; the last one left is replaced by a
// default entry.
static void remove_command() {
    if (ask(_("Remove entry?"), yes_no_buttons) != 0) return;
    changed++;
    dialent *c = entry_at(dd_cur);
    if (c == nullptr) return;
    if (nrents == 1) {
        dialent *n = mkstdent();
        if (n == nullptr) {
            pl_wbell();
            return;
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
        if (dd_cur >= nrents) {
            if (dd_cur == dd_top) dd_top--;
            dd_cur--;
        }
    }
    if (dd_top < 0) dd_top = 0;
    follow(dwin, &dd_cur, &dd_top, false);
    prdir(dwin, dd_top, dd_cur);
    clear_after_list(dwin, dd_top);
}

static void move_command() {
    dialent *c = entry_at(dd_cur);
    if (c == nullptr) return;
    print_hint(dwin, _(" Move entry up/down, Escape to exit"));
    bar_on(dwin, dd_cur, dd_top);
    pl_wflush();
    int start = dd_cur;
    dd_cur = move_entry(dwin, c, dd_cur, dd_top);
    if (dd_cur != start) changed++;
    bar_off(dwin, dd_cur, dd_top);
    print_hint(dwin, _("( Escape to exit, Space to tag )"));
}

// Manual: a number typed by hand is dialled with the default settings; the
// window closes. False when no number was given.
static bool manual_command() {
    if (input(_("Enter number"), manual_number) == nullptr || manual_number[0] == '\0')
        return false;
    if (changed) writedialdir();
    changed = 0;
    close_dialdir();
    if (d_man == nullptr) {
        d_man = mkstdent();
        if (d_man == nullptr) return true;
        set_text(d_man->name, sizeof d_man->name, _("Manually entered number"));
    }
    set_text(d_man->number, sizeof d_man->number, manual_number);
    dial(d_man, nullptr);
    if (P_SHOWSPEED[0] == 'l') show_status();
    return true;
}

// Carries out a command; 1 when the window has been closed for good.
static int run_command(int k, char *search) {
    switch (k) {
    case CMD_DIAL:
        dial_command();
        return 1;
    case CMD_FIND:
        find_command(search);
        return 0;
    case CMD_ADD:
        add_command();
        return 0;
    case CMD_EDIT:
        edit_command();
        return 0;
    case CMD_REMOVE:
        remove_command();
        return 0;
    case CMD_MOVE:
        move_command();
        return 0;
    case CMD_MANUAL:
        return manual_command() ? 1 : 0;
    default:
        return 0;
    }
}

// Space: the current entry is tagged or untagged, and the next one becomes
// current.
static void tag_current() {
    dialent *e = entry_at(dd_cur);
    if (e != nullptr) {
        e->flags ^= DE_TAGGED;
        pl_wlocate(dwin, 4, dd_cur - dd_top + 1);
        char oa = dwin->attr;
        dwin->attr = (char)(display.stdattr | ATTR_REVERSE);
        pl_wputc(dwin, (e->flags & DE_TAGGED) ? '>' : ' ');
        dwin->attr = oa;
    }
    dd_cur = std::min(nrents - 1, dd_cur + 1);
}

// The keys that move through the list (Space tags on the way); false for
// any other key.
static bool list_key(int c) {
    int visible = list_rows(dwin);
    switch (c) {
    case KC_UP:
    case 'k':
        dd_cur = std::max(0, dd_cur - 1);
        return true;
    case KC_DOWN:
    case 'j':
        dd_cur = std::min(nrents - 1, dd_cur + 1);
        return true;
    case KC_PGUP:
    case ctrl_key('B'):
        dd_top = std::max(0, dd_top - visible);
        dd_cur = dd_top;
        return true;
    case KC_PGDN:
    case ctrl_key('F'):
        if (dd_top > nrents - dd_ys + 1) {
            dd_cur = nrents - 1;
        } else {
            dd_top = std::min(dd_top + visible, nrents - dd_ys + 2);
            dd_cur = dd_top;
        }
        return true;
    case ' ':
        tag_current();
        return true;
    default:
        return false;
    }
}

// The keys of the command bar: the arrows choose a command, Enter runs the
// chosen one and a letter of a command word runs that one. The command to
// run, or -1.
static int bar_key(int c, int &cmd) {
    const int shown = bar.shown;
    const int run = cmdbar_key(&bar, c, &cmd);
    if (bar.shown != shown) pl_wflush();
    return run;
}

void dialdir() {
    if (dialents == nullptr) default_list();
    changed = 0;
    char search[128] = "";
    if (open_dialdir() < 0) return;
    int cmd = CMD_DIAL;
    dhili(cmd);
    bar_on(dwin, dd_cur, dd_top);
    pl_wflush();

    for (;;) {
        int c = wxgetch();
        if (c == -1 || c == KEY_ESCAPE) {
            if (changed) writedialdir();
            changed = 0;
            close_dialdir();
            return;
        }
        int ocur = dd_cur, otop = dd_top;
        if (list_key(c)) {
            if (ocur - otop >= 0 && ocur - otop < list_rows(dwin)) bar_off(dwin, ocur, otop);
            follow(dwin, &dd_cur, &dd_top, dd_top != otop);
            bar_on(dwin, dd_cur, dd_top);
            dhili(cmd);
            pl_wflush();
            continue;
        }
        int run = bar_key(c, cmd);
        if (run < 0) continue;
        if (run != CMD_MOVE) bar_off(dwin, dd_cur, dd_top);
        if (run_command(run, search)) return;
        bar_on(dwin, dd_cur, dd_top);
        pl_wflush();
    }
}

// ======================================================================
// Dialing with an entry's settings
// ======================================================================

// What an entry sets is for its call only, like a setting given on the
// command line: a later save keeps writing what the files gave the row. A
// field that holds no value of the setting is said and leaves it as it is.
template <size_t N>
static void set_for_the_call(const dialent *d, int par, const char (&field)[N]) {
    char v[N + 1];
    set_text(v, sizeof v, field);
    std::string why = par_value_problem(par, v);
    if (why.empty()) {
        set_for_this_run(par, v);
        return;
    }
    char where[64];
    snprintf(where, sizeof where, _("Entry %.*s"), (int)sizeof d->name, d->name);
    werror("%s", bad_value_text(where, mpars[par].desc, v, why, mpars[par].value).c_str());
}

// The line settings an entry may change for its call, as they were before.
static const int call_line_pars[] = {PAR_BAUDRATE, PAR_PARITY, PAR_BITS, PAR_STOPBITS};

// The terminal settings of an entry: its emulation, line wrap, local echo
// and what Backspace sends. They apply once the entry is connected.
static void apply_entry_terminal(const dialent *d) {
    newtype = d->term;
    int wrap = (d->flags & DE_WRAP) ? 1 : 0;
    int echo = (d->flags & DE_ECHO) ? 1 : 0;
    // The emulation is switched first: that rebuilds the terminal window and
    // the emulator with the session's own wrap and echo, which the entry's
    // settings then override. The session keeps the entry's wrap, so that a
    // later rebuild of the window (a new size, the status line) keeps it too.
    local_echo = echo;
    wrapln = wrap;
    if (vt.type != newtype) init_emul(newtype, 1);
    vt_set_wrap(wrap);
    vt_set_echo(echo);

    int del = (d->flags & DE_DEL) != 0;
    keyboard(KBD_SET_BACKSPACE, del ? BACKSPACE_SENDS_DEL : BACKSPACE_SENDS_BS);
    set_for_this_run(PAR_BACKSPACE, del ? "DEL" : "BS");
}

void dial_entry(dialent *d) {
    if (d == nullptr) return;
    // The modem is dialled at the entry's speed and format; a dial that is
    // cancelled or fails gives the line its own settings back, so that
    // nothing of an entry stays unless it was connected.
    std::string before[std::size(call_line_pars)];
    const bool own_line = setting_long(d->baud, 0) != 0;
    if (own_line) {
        for (size_t i = 0; i < std::size(call_line_pars); i++)
            before[i] = mpars[call_line_pars[i]].value;
        set_for_the_call(d, PAR_BAUDRATE, d->baud);
        set_for_the_call(d, PAR_PARITY, d->parity);
        set_for_the_call(d, PAR_BITS, d->bits);
        set_for_the_call(d, PAR_STOPBITS, d->stopb);
        if (the_line.portfd >= 0) port_init();
        show_status();
    }

    dialent *answered = nullptr;
    long speed = dial(d, &answered);
    if (speed < 0) {
        if (own_line) {
            for (size_t i = 0; i < std::size(call_line_pars); i++)
                set_for_this_run(call_line_pars[i], before[i].c_str());
            if (the_line.portfd >= 0) port_init();
            show_status();
        }
        return;
    }
    dialent *a = answered != nullptr ? answered : d;
    apply_entry_terminal(d);

    if (is_yes(P_MAUTOBAUD) && speed != 0) {
        char v[24];
        snprintf(v, sizeof v, "%ld", speed);
        set_for_this_run(PAR_BAUDRATE, v);
        if (the_line.portfd >= 0) port_init();
        show_status();
    } else if (P_SHOWSPEED[0] == 'l') {
        show_status();
    }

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
        if (*stop == '\0' && n != 0 && errno == 0) {
            dialent *e = (n > 0 && n <= nrents) ? entry_at((int)(n - 1)) : nullptr;
            if (e != nullptr) {
                e->flags |= DE_TAGGED;
                if (first == nullptr) first = e;
            }
        } else {
            for (dialent *e = dialents; e != nullptr; e = e->next) {
                if (strstr(e->name, piece.c_str()) == nullptr) continue;
                e->flags |= DE_TAGGED;
                if (first == nullptr) first = e;
            }
        }
    }
    if (first != nullptr) {
        dial_sleep(1);
        dial_entry(first);
        return;
    }
    std::string head = text.substr(0, text.find_first_of(",;"));
    char q[200];
    snprintf(q, sizeof q, _("Entry \"%s\" not found. Enter dialdir?"), head.c_str());
    if (ask(q, yes_no_buttons) == 0) dialdir();
}
