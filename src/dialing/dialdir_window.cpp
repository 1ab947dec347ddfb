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
#include "dialing/dialing_internal.h"
#include "settings/setup_rows.h"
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

// The rows of the list: those between the heading and the hint.
static int list_rows(const WIN *w) {
    return w->ys - 2;
}

// The entry at index i (from 0), or null.
static dialent *entry_at(int i) {
    dialent *d = dialdir_entries.dialents;
    for (; d != nullptr && i > 0; i--)
        d = d->next;
    return i == 0 ? d : nullptr;
}

// Number of entries in the list; kept in nrents, recounted for safety.
static int count_entries() {
    int n = 0;
    for (dialent *d = dialdir_entries.dialents; d != nullptr; d = d->next)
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
    for (int r = dialdir_entries.nrents - top; r < visible; r++) {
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
    if (*cur > dialdir_entries.nrents - 1) *cur = dialdir_entries.nrents - 1;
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
            dialent **link = &dialdir_entries.dialents;
            while (*link != d)
                link = &(*link)->next;
            d->next = n->next;
            n->next = d;
            *link = n;
            newpos = cur + 1;
        } else if (c == KC_UP || c == 'k') {
            if (cur == 0) continue;
            dialent **link = &dialdir_entries.dialents;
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

static const char *type_text(int term) {
    if (term < VT100 || term > ANSI) term = VT100;
    return te[term - VT100];
}

// ---- The entry editor ----
//
// A setup screen of its own: one row per setting of the entry, lettered A to
// L, and the entry's last connection under them. The rows change the entry
// the editor was opened on, not the parameter list.

struct entry_ctx : setup_ctx {
    dialent *d = nullptr;
};

static dialent &entry_of(const setup_ctx &ctx) {
    return *static_cast<const entry_ctx &>(ctx).d;
}

// The text setting of row key (A, B, E, F, G, L), its buffer size in *size.
static char *entry_text(dialent &d, char key, int *size) {
    switch (key) {
    case 'A':
        *size = (int)sizeof d.name;
        return d.name;
    case 'B':
        *size = (int)sizeof d.number;
        return d.number;
    case 'E':
        *size = (int)sizeof d.script;
        return d.script;
    case 'F':
        *size = (int)sizeof d.username;
        return d.username;
    case 'G':
        *size = (int)sizeof d.password;
        return d.password;
    default:
        *size = (int)sizeof d.convfile;
        return d.convfile;
    }
}

// The password is only ever shown masked, one '*' a character.
static constexpr char MASKED_ROW = 'G';

static void show_entry_text(const setup_ctx &ctx, const setup_row &row, int, char *buf,
                            size_t size) {
    int n;
    const char *t = entry_text(entry_of(ctx), row.key, &n);
    if (row.key == MASKED_ROW)
        snprintf(buf, size, "%s", std::string(mbslen(t), '*').c_str());
    else
        snprintf(buf, size, "%s", t);
}

static void edit_entry_text(setup_ctx &ctx, const setup_row &row, int) {
    int n;
    char *t = entry_text(entry_of(ctx), row.key, &n);
    const row_place &p = ctx.place(row);
    pl_wlocate(ctx.w, p.vx, p.y);
    pl_wgets(ctx.w, t, n - 1, n, row.key == MASKED_ROW);
}

// The flag of rows D, I and J, and the texts shown for it set and unset.
struct entry_flag_row {
    char key;
    unsigned char flag;
    const char *set, *unset;
};
static const entry_flag_row entry_flag_rows[] = {
    {'D', DE_ECHO, N_("Yes"), N_("No ")},
    {'I', DE_DEL, N_("Delete"), N_("Backspace")},
    {'J', DE_WRAP, N_("On"), N_("Off")},
};

static const entry_flag_row &flag_row_of(const setup_row &row) {
    for (const entry_flag_row &f : entry_flag_rows)
        if (f.key == row.key) return f;
    return entry_flag_rows[0];
}

static void show_entry_flag(const setup_ctx &ctx, const setup_row &row, int, char *buf,
                            size_t size) {
    const entry_flag_row &f = flag_row_of(row);
    snprintf(buf, size, "%s", (entry_of(ctx).flags & f.flag) ? _(f.set) : _(f.unset));
}

static void flip_entry_flag(setup_ctx &ctx, const setup_row &row, int) {
    entry_of(ctx).flags ^= flag_row_of(row).flag;
}

static void show_dial_string(const setup_ctx &ctx, const setup_row &, int, char *buf, size_t size) {
    snprintf(buf, size, "%d", entry_of(ctx).dialtype + 1);
}

// The three dial strings in turn.
static void next_dial_string(setup_ctx &ctx, const setup_row &, int) {
    dialent &d = entry_of(ctx);
    d.dialtype = (unsigned char)(d.dialtype < 2 ? d.dialtype + 1 : 0);
}

static void show_emulation(const setup_ctx &ctx, const setup_row &, int, char *buf, size_t size) {
    snprintf(buf, size, "%s", type_text(entry_of(ctx).term));
}

// Switches between VT102 and ANSI; the emulation brings the backspace key
// and line wrap that go with it, rows I and J.
static void switch_emulation(setup_ctx &ctx, const setup_row &, int) {
    dialent &d = entry_of(ctx);
    if (d.term == VT100) {
        d.term = ANSI;
        d.flags &= (unsigned char)~DE_DEL;
        d.flags |= DE_WRAP;
    } else {
        d.term = VT100;
        d.flags |= DE_DEL;
        d.flags &= (unsigned char)~DE_WRAP;
    }
    for (const setup_row &r : ctx.scr->rows)
        if (r.key == 'I' || r.key == 'J') ctx.redraw(r);
}

static void show_line_settings(const setup_ctx &ctx, const setup_row &, int, char *buf,
                               size_t size) {
    const dialent &d = entry_of(ctx);
    snprintf(buf, size, "%s %s%s%s", d.baud, d.bits, d.parity, d.stopb);
}

static void ask_line_settings(setup_ctx &ctx, const setup_row &, int) {
    dialent &d = entry_of(ctx);
    get_bbp(d.baud, d.bits, d.parity, d.stopb, 1);
}

static void show_last_dialed(const setup_ctx &ctx, const setup_row &, int, char *buf, size_t size) {
    const dialent &d = entry_of(ctx);
    snprintf(buf, size, "%s %s", d.lastdate, d.lasttime);
}

static void show_times_on(const setup_ctx &ctx, const setup_row &, int, char *buf, size_t size) {
    snprintf(buf, size, "%d", (int)entry_of(ctx).count);
}

static const setup_row entry_rows[] = {
    action_row('A', N_(" A -  Name                :"), edit_entry_text, PAR_END, show_entry_text),
    action_row('B', N_(" B -  Number              :"), edit_entry_text, PAR_END, show_entry_text),
    action_row('C', N_(" C -  Dial string #       :"), next_dial_string, PAR_END, show_dial_string),
    action_row('D', N_(" D -  Local echo          :"), flip_entry_flag, PAR_END, show_entry_flag),
    action_row('E', N_(" E -  Script              :"), edit_entry_text, PAR_END, show_entry_text),
    action_row('F', N_(" F -  Username            :"), edit_entry_text, PAR_END, show_entry_text),
    action_row('G', N_(" G -  Password            :"), edit_entry_text, PAR_END, show_entry_text),
    action_row('H', N_(" H -  Terminal Emulation  :"), switch_emulation, PAR_END, show_emulation),
    action_row('I', N_(" I -  Backspace key sends :"), flip_entry_flag, PAR_END, show_entry_flag),
    action_row('J', N_(" J -  Linewrap            :"), flip_entry_flag, PAR_END, show_entry_flag),
    action_row('K', N_(" K -  Line Settings       :"), ask_line_settings, PAR_END,
               show_line_settings),
    action_row('L', N_(" L -  Conversion table    :"), edit_entry_text, PAR_END, show_entry_text),
    action_row(0, N_("      Last dialed         :"), nullptr, PAR_END, show_last_dialed),
    action_row(0, N_("      Times on            :"), nullptr, PAR_END, show_times_on),
};

static const setup_screen entry_screen = {
    .x1 = 5,
    .y1 = 4,
    .x2 = 75,
    .gap = 1,
    .rows = entry_rows,
};

// The entry editor: a letter changes its setting, Enter or Escape ends.
static void dedit(dialent *d) {
    entry_ctx ctx;
    ctx.d = d;
    run_setup_screen(entry_screen, ctx);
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
    dialdir_entries.nrents = count_entries();
    if (dialdir_entries.nrents < 1) {
        default_list();
    }
    if (dd_cur >= dialdir_entries.nrents) dd_cur = dialdir_entries.nrents - 1;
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
    if (c == nullptr) return dialdir_entries.dialents;
    if (c->flags & DE_TAGGED) return c;
    for (dialent *e = c->next; e != nullptr; e = e->next)
        if (e->flags & DE_TAGGED) return e;
    for (dialent *e = dialdir_entries.dialents; e != nullptr && e != c; e = e->next)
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
    for (dialent *e = dialdir_entries.dialents; e != nullptr; e = e->next, i++) {
        if (strstr(e->name, search) == nullptr) continue;
        dd_cur = i;
        if (i < dd_top || i >= dd_top + visible) {
            int t = i - dd_ys / 2 + 1;
            t = std::min(t, dialdir_entries.nrents - dd_ys + 2);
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
    dialdir_entries.nrents++;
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
    if (dialdir_entries.nrents == 1) {
        dialent *n = mkstdent();
        if (n == nullptr) {
            pl_wbell();
            return;
        }
        free_list();
        dialdir_entries.dialents = n;
    } else {
        dialent **link = &dialdir_entries.dialents;
        while (*link != c)
            link = &(*link)->next;
        *link = c->next;
        free(c);
        dialdir_entries.nrents--;
        if (dd_cur >= dialdir_entries.nrents) {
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
    if (dialdir_entries.d_man == nullptr) {
        dialdir_entries.d_man = mkstdent();
        if (dialdir_entries.d_man == nullptr) return true;
        set_text(dialdir_entries.d_man->name, sizeof dialdir_entries.d_man->name,
                 _("Manually entered number"));
    }
    set_text(dialdir_entries.d_man->number, sizeof dialdir_entries.d_man->number, manual_number);
    dial(dialdir_entries.d_man, nullptr);
    if (P_SHOWSPEED[0] == 'l') dialing_session.show_status();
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
    dd_cur = std::min(dialdir_entries.nrents - 1, dd_cur + 1);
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
        dd_cur = std::min(dialdir_entries.nrents - 1, dd_cur + 1);
        return true;
    case KC_PGUP:
    case ctrl_key('B'):
        dd_top = std::max(0, dd_top - visible);
        dd_cur = dd_top;
        return true;
    case KC_PGDN:
    case ctrl_key('F'):
        if (dd_top > dialdir_entries.nrents - dd_ys + 1) {
            dd_cur = dialdir_entries.nrents - 1;
        } else {
            dd_top = std::min(dd_top + visible, dialdir_entries.nrents - dd_ys + 2);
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
    if (dialdir_entries.dialents == nullptr) default_list();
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
    current_dial.newtype = d->term;
    int wrap = (d->flags & DE_WRAP) ? 1 : 0;
    int echo = (d->flags & DE_ECHO) ? 1 : 0;
    dialing_session.entry_terminal(current_dial.newtype, wrap, echo);

    int del = (d->flags & DE_DEL) != 0;
    vt_set_bs(del ? BACKSPACE_SENDS_DEL : BACKSPACE_SENDS_BS);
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
        dialing_session.show_status();
    }

    dialent *answered = nullptr;
    long speed = dial(d, &answered);
    if (speed < 0) {
        if (own_line) {
            for (size_t i = 0; i < std::size(call_line_pars); i++)
                set_for_this_run(call_line_pars[i], before[i].c_str());
            if (the_line.portfd >= 0) port_init();
            dialing_session.show_status();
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
        dialing_session.show_status();
    } else if (P_SHOWSPEED[0] == 'l') {
        dialing_session.show_status();
    }

    writedialdir();

    if (a->script[0] != '\0') talvo(0, a->script, a->username, a->password);

    // Kept apart from the entry, which the directory window may free.
    static char s_name[32], s_number[32], s_user[32], s_pass[32];
    set_text(s_name, sizeof s_name, a->name);
    set_text(s_number, sizeof s_number, a->number);
    set_text(s_user, sizeof s_user, a->username);
    set_text(s_pass, sizeof s_pass, a->password);
    current_dial.dial_name = s_name;
    current_dial.dial_number = s_number;
    current_dial.dial_user = s_user;
    current_dial.dial_pass = s_pass;
}

void dialone(const char *entry) {
    if (entry == nullptr) return;
    if (dialdir_entries.dialents == nullptr) default_list();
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
            dialent *e = (n > 0 && n <= dialdir_entries.nrents) ? entry_at((int)(n - 1)) : nullptr;
            if (e != nullptr) {
                e->flags |= DE_TAGGED;
                if (first == nullptr) first = e;
            }
        } else {
            for (dialent *e = dialdir_entries.dialents; e != nullptr; e = e->next) {
                if (strstr(e->name, piece.c_str()) == nullptr) continue;
                e->flags |= DE_TAGGED;
                if (first == nullptr) first = e;
            }
        }
    }
    if (first != nullptr) {
        current_dial.dial_sleep(1);
        dial_entry(first);
        return;
    }
    std::string head = text.substr(0, text.find_first_of(",;"));
    char q[200];
    snprintf(q, sizeof q, _("Entry \"%s\" not found. Enter dialdir?"), head.c_str());
    if (ask(q, yes_no_buttons) == 0) dialdir();
}
