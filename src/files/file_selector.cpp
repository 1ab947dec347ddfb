// The file selection window: browse directories and choose one file, several
// files or a directory for a transfer or a paste.
//
// The process's working directory follows the directory shown, so the names
// handed back are valid relative to it and a program started afterwards runs
// there. Names come from the file system, so everything drawn from them has
// its control characters replaced, and the names handed back for a command
// line are quoted so that each one reaches the program as one argument.
#include "base/messages.h"
#include "base/base.h"
#include "screen/screen.h"
#include "files/files.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ---- State kept for the whole run ----

// The directory last shown per direction; unset until the first showing.
static std::string u_work_dir, d_work_dir;
static bool u_work_set = false, d_work_set = false;
static std::string work_dir; // the directory in use
static std::string prev_dir; // before the last successful change, for [Prev]
static char wc_mem[128] = "";
static std::string ret_buf;
static std::vector<std::string> chosen; // the last result's files, unquoted
static int max_dirlen = 0;              // longest directory name shown so far

// ---- State of one opening ----

static WIN *main_w = nullptr, *dsub = nullptr;
static GETSDIR_ENTRY *global_dirdat = nullptr;
static int nrfiles = 0, longest = 0;
static int cur = 0, first = 0, ocur = 0;
static int subm = 0; // the current command
static int tag_cnt = 0;
static int how_many = 0, down_loading = 0;
// The configured directory of this kind of transfer (relative to the home
// directory), where the window starts when none is remembered.
static std::string configured_dir;
static char wc_str[128] = ""; // the pattern of the listing being built

static constexpr uint16_t FL_TAG = 0x80;

enum { CMD_GOTO, CMD_PREV, CMD_SHOW, CMD_TAG, CMD_UNTAG, CMD_OKAY, NCMDS };
static const char *const what_src[NCMDS] = {N_("[Goto]"), N_("[Prev]"),  N_("[Show]"),
                                            N_("[Tag]"),  N_("[Untag]"), N_("[Okay]")};
static const char *what[NCMDS]; // translated
static command_bar bar;         // the command words in dsub

static constexpr int BAR_X = 14; // column of the first command cell

// ---- Text helpers ----

// Writes s at the window cursor, at most `cells` characters, with control
// characters (C0, DEL and C1, which a terminal would obey) shown as '?'.
static void put_cut(WIN *w, const char *s, int cells) {
    size_t left = strlen(s);
    for (int n = 0; n < cells && left > 0; n++) {
        wchar_t wc;
        int k = one_mbtowc(&wc, s, left < 16 ? left : 16);
        if (k < 1) k = 1;
        if (wc < 32 || (wc >= 127 && wc < 160)) wc = '?';
        pl_wputc(w, wc);
        s += k;
        left -= (size_t)k;
    }
}

// A copy of s fit for a message: control characters become '?'.
static std::string printable(const std::string &s) {
    std::string r = s;
    for (char &c : r)
        if ((unsigned char)c < 32 || c == 127) c = '?';
    return r;
}

// s made absolute against the home directory.
static std::string from_home(const char *s) {
    if (s[0] == '/') return s;
    std::string r = homedir;
    r += '/';
    r += s;
    return r;
}

static void strip_slash(std::string &s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
}

// Appends name to a command-line text so that fastexec gives it as exactly
// one argument: plain names as they are, others in single quotes (a single
// quote itself in double quotes, a backslash doubled), "./" before a leading
// "-" so that no name is taken for an option. fastexec drops the backslashes
// in front of a command's first quoted blank, so a name holding a backslash
// is exact in this text only after one; filedir_file always has it exactly.
static void quote_name(std::string &out, const char *name) {
    if (name[0] == '-') out += "./";
    if (strpbrk(name, " \t\n'\"\\") == nullptr) {
        out += name;
        return;
    }
    out += '\'';
    for (const char *p = name; *p; p++) {
        if (*p == '\'')
            out += "'\"'\"'";
        else if (*p == '\\')
            out += "\\\\";
        else
            out += *p;
    }
    out += '\'';
}

static void file_tell(const char *text) {
    WIN *w = pl_tell("%s", text);
    werror_pause(1);
    if (w != nullptr) pl_wclose(w, 1);
}

// ---- Drawing ----

static int visible_rows() {
    int v = main_w->ys - 2;
    return v < 1 ? 1 : v;
}

static const char *title_text() {
    if (down_loading) {
        if (how_many == 1) return _("Select a file for download");
        if (how_many == 0) return _("Select a directory for download");
        return _("Select one or more files for download");
    }
    if (how_many == 1) return _("Select a file for upload");
    if (how_many == 0) return _("Select a directory for upload");
    return _("Select one or more files for upload");
}

static void draw_dirline() {
    int l = (int)work_dir.size();
    if (l > max_dirlen) max_dirlen = l;
    char fmt[64];
    snprintf(fmt, sizeof fmt, _("Directory: %%-%ds"), max_dirlen);
    int f = (int)strlen(fmt);
    std::string shown = work_dir;
    if (l + f >= 76) {
        char buf[80];
        snprintf(buf, sizeof buf, "...%s", work_dir.c_str() + (l + f - 73));
        shown = buf;
    }
    int n = snprintf(nullptr, 0, fmt, shown.c_str());
    std::string line(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0) snprintf(line.data(), (size_t)n + 1, fmt, shown.c_str());
    pl_wlocate(main_w, 0, 0);
    put_cut(main_w, line.c_str(), main_w->xs);
    pl_wclreol(main_w);
}

// Draws the row of entry i when it is visible.
static void draw_entry(int i) {
    int y = i - first + 1;
    if (y < 1 || y > visible_rows()) return;
    pl_wlocate(main_w, 0, y);
    if (i < nrfiles) {
        const GETSDIR_ENTRY &e = global_dirdat[i];
        std::string name = e.fname;
        if (S_ISDIR(e.mode)) name = "[" + name + "]";
        int width = longest + 2;
        std::string row = " " + name;
        if ((int)row.size() < width + 1) row.append((size_t)(width + 1) - row.size(), ' ');
        char old = main_w->attr;
        if (e.cflags & FL_TAG) main_w->attr = (char)(display.stdattr | ATTR_REVERSE);
        put_cut(main_w, row.c_str(), main_w->xs);
        main_w->attr = old;
    }
    pl_wclreol(main_w);
}

static void put_cursor() {
    pl_wlocate(main_w, 0, cur - first + 1);
    pl_wflush();
}

// Draws every list row from the first visible entry.
static void prdir() {
    {
        dirflush_hold hold(0);
        for (int i = first; i < first + visible_rows(); i++)
            draw_entry(i);
    }
    put_cursor();
}

static void draw_bar() {
    {
        dirflush_hold hold(0);
        pl_wlocate(dsub, 0, 0);
        pl_wclreol(dsub);
        cmdbar_draw(&bar);
        cmdbar_choose(&bar, subm);
    }
}

// ---- Directories ----

static void set_work_dir(const std::string &dir) {
    work_dir = dir;
    if (down_loading) {
        d_work_dir = dir;
        d_work_set = true;
    } else {
        u_work_dir = dir;
        u_work_set = true;
    }
}

static void free_listing() {
    free(global_dirdat);
    global_dirdat = nullptr;
    nrfiles = 0;
}

// Enters the directory of this direction, lists it and draws it. -1 when it
// cannot be listed: the window must end.
static int new_filedir() {
    cur = first = ocur = 0;
    subm = CMD_OKAY;
    tag_cnt = 0;
    bar.shown = -1;

    bool set = down_loading ? d_work_set : u_work_set;
    std::string dir;
    if (set)
        dir = down_loading ? d_work_dir : u_work_dir;
    else
        dir = from_home(configured_dir.c_str());
    strip_slash(dir);
    set_work_dir(dir);

    std::string here;
    if (char *c = getcwd(nullptr, 0)) {
        here = c;
        free(c);
    } else {
        here = "/";
    }
    int err = 0;
    if (access(work_dir.c_str(), R_OK | X_OK) != 0 || chdir(work_dir.c_str()) != 0) err = errno;
    if (err != 0) {
        pl_wbell();
        werror(_("Could not change to directory %s (%s)"), printable(work_dir).c_str(),
               strerror(err));
        set_work_dir(here);
    } else {
        prev_dir = here;
    }

    {
        dirflush_hold hold(0);
        pl_wtitle(main_w, TITLE_CENTER, title_text());
        draw_dirline();
        draw_bar();
    }

    nrfiles = getsdir(".", wc_str, LIST_PARENT | LIST_BY_NAME | LIST_DIRS_FIRST, 0, &global_dirdat,
                      &longest);
    if (nrfiles < 0) {
        nrfiles = 0;
        return -1;
    }

    {
        dirflush_hold hold(0);
        for (int i = first; i < first + visible_rows(); i++)
            draw_entry(i);
        pl_wlocate(main_w, BAR_X, main_w->ys - 1);
        put_cut(main_w, _("( Escape to exit, Space to tag )"), main_w->xs - BAR_X);
    }
    put_cursor();
    return 0;
}

// Changes work_dir and shows it: ".." goes up, `absolute` replaces it (a
// relative text is taken in the home directory), otherwise `dir` is a
// listed directory entered from here.
static int goto_filedir(const char *dir, int absolute) {
    std::string next;
    if (absolute) {
        next = from_home(dir);
    } else if (strcmp(dir, "..") == 0) {
        if (work_dir == "/") {
            file_tell(_("Can't back up!"));
            return 0;
        }
        size_t pos = work_dir.rfind('/');
        next = (pos == 0 || pos == std::string::npos) ? "/" : work_dir.substr(0, pos);
    } else {
        next = work_dir;
        if (next != "/") next += '/';
        next += dir;
    }
    strip_slash(next);
    set_work_dir(next);
    return new_filedir();
}

// Tags (or untags) the regular files matching pattern; returns how many
// changed.
static int tag_untag(const char *pattern, int tag) {
    int changed = 0;
    for (int i = 0; i < nrfiles; i++) {
        GETSDIR_ENTRY &e = global_dirdat[i];
        if (!S_ISREG(e.mode) || !wildmat(e.fname, pattern)) continue;
        bool tagged = (e.cflags & FL_TAG) != 0;
        if (tag && !tagged) {
            e.cflags |= FL_TAG;
            tag_cnt++;
            changed++;
        } else if (!tag && tagged) {
            e.cflags &= (uint16_t)~FL_TAG;
            tag_cnt--;
            changed++;
        }
    }
    return changed;
}

// ---- Results ----

// The tagged names in listing order: 1 when the result is ready, 0 when
// memory ran out (the result is null).
static int build_tagged() {
    std::string out;
    std::vector<std::string> names;
    try {
        out.reserve(8192);
        for (int i = 0; i < nrfiles; i++) {
            const GETSDIR_ENTRY &e = global_dirdat[i];
            if (!(e.cflags & FL_TAG)) continue;
            if (!out.empty()) out += ' ';
            quote_name(out, e.fname);
            names.push_back(e.fname);
        }
        ret_buf.swap(out);
        chosen.swap(names);
    } catch (const std::bad_alloc &) {
        file_tell(_("Too many files tagged - buffer would overflow"));
        return 0;
    }
    return 1;
}

// Asks for a name when nothing is tagged: 1 taken, 0 back to the window.
static int ask_name() {
    char buf[128];
    snprintf(buf, sizeof buf, "%s", chosen.empty() ? "" : chosen[0].c_str());
    for (;;) {
        if (input(_("No file selected - enter filename:"), buf) == nullptr || buf[0] == '\0')
            return 0;
        struct stat sb;
        if (!down_loading) {
            if (stat(buf, &sb) != 0) {
                file_tell(_("no such file!"));
                continue;
            }
        } else if (lstat(buf, &sb) == 0) {
            char q[256];
            snprintf(q, sizeof q, _("File: \"%s\" exists! Overwrite?"), buf);
            if (ask(q, yes_no_buttons) != 0) continue;
        }
        ret_buf.clear();
        quote_name(ret_buf, buf);
        chosen.assign(1, buf);
        return 1;
    }
}

// ---- The window ----

static void close_windows() {
    pl_wclose(main_w, 1);
    pl_wclose(dsub, 1);
    main_w = dsub = nullptr;
    free_listing();
    scr_set_dirflush(1);
}

// How a command or key leaves the window: open, with a result, or with
// nothing chosen.
enum { GO_ON, DONE, NOTHING_CHOSEN };

// Carries out command k.
static int do_command(int k) {
    char buf[128];
    switch (k) {
    case CMD_GOTO:
        snprintf(buf, sizeof buf, "%s", configured_dir.c_str());
        if (input(_("Goto directory:"), buf) != nullptr && goto_filedir(buf, 1) < 0)
            return NOTHING_CHOSEN;
        break;
    case CMD_PREV: {
        std::string to = prev_dir.empty() ? work_dir : prev_dir;
        if (goto_filedir(to.c_str(), 1) < 0) return NOTHING_CHOSEN;
        break;
    }
    case CMD_SHOW:
        if (input(_("Filename pattern:"), wc_mem) != nullptr && wc_mem[0] != '\0') {
            snprintf(wc_str, sizeof wc_str, "%s", wc_mem);
            int r = new_filedir();
            wc_str[0] = '\0';
            if (r < 0) return NOTHING_CHOSEN;
        }
        break;
    case CMD_TAG:
        if (how_many == 1) {
            file_tell(_("Can select only one!"));
            break;
        }
        if (how_many == 0) break;
        if (input(_("Tag pattern:"), wc_mem) != nullptr && wc_mem[0] != '\0') {
            if (tag_untag(wc_mem, 1) == 0)
                file_tell(_("No file(s) tagged"));
            else
                prdir();
        }
        break;
    case CMD_UNTAG:
        if (input(_("Untag pattern:"), wc_mem) != nullptr && wc_mem[0] != '\0') {
            if (tag_untag(wc_mem, 0) == 0)
                file_tell(_("No file(s) untagged"));
            else
                prdir();
        }
        break;
    case CMD_OKAY:
        if (how_many == 0) {
            ret_buf = work_dir;
            chosen.clear();
            return DONE;
        }
        if (tag_cnt > 0) {
            return build_tagged() ? DONE : NOTHING_CHOSEN;
        }
        if (ask_name()) return DONE;
        break;
    }
    // A dialog may have switched immediate flushing back on; the cursor goes
    // back to the current row.
    if (main_w != nullptr) put_cursor();
    return GO_ON;
}

static long now_ms() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

// The current entry moved: scroll one row when it left the visible rows.
static void follow_cursor() {
    if (cur < first) {
        first = cur;
        prdir();
    } else if (cur >= first + visible_rows()) {
        first = cur - visible_rows() + 1;
        prdir();
    }
    ocur = cur;
    put_cursor();
}

// Opens the command bar and the list window; false when they cannot be
// opened.
static bool open_windows() {
    int cx = the_screen.COLS / 2;
    dsub = pl_wopen(cx - 38, the_screen.LINES - 3, cx + 38, the_screen.LINES - 3, BORDER_NONE,
                    display.stdattr, display.mfcolor, display.mbcolor, 1, 0, 1);
    main_w = pl_wopen(cx - 37, 2, cx + 37, the_screen.LINES - 6, BORDER_SINGLE, display.stdattr,
                      display.mfcolor, display.mbcolor, 1, 0, 1);
    if (dsub == nullptr || main_w == nullptr) {
        if (main_w) pl_wclose(main_w, 1);
        if (dsub) pl_wclose(dsub, 1);
        main_w = dsub = nullptr;
        return false;
    }
    main_w->wrap = 0;
    dsub->wrap = 0;
    pl_wcursor(main_w, CURSOR_NORMAL);
    for (int k = 0; k < NCMDS; k++)
        what[k] = _(what_src[k]);
    cmdbar_init(&bar, dsub, BAR_X, what, NCMDS, CMDBAR_CHOSEN_REVERSE);
    return true;
}

static void page_up_list() {
    first -= visible_rows();
    if (first < 0) first = 0;
    cur = first;
    prdir();
}

// A page down; on the last page the last entry becomes current.
static void page_down_list() {
    if (first > nrfiles - main_w->ys + 1) {
        cur = nrfiles > 0 ? nrfiles - 1 : 0;
        return;
    }
    first += visible_rows();
    if (first > nrfiles - main_w->ys + 2) first = nrfiles - main_w->ys + 2;
    if (first < 0) first = 0;
    cur = first;
    prdir();
}

// The last Space typed on a directory: a second one soon after on the same
// one enters it.
struct space_press {
    int entry = -1; // the entry, -1 when the last key was something else
    long at = 0;    // when, in milliseconds
};
static constexpr long DOUBLE_SPACE_MS = 2000;

// Space: tags or untags a file and moves on; twice on a directory enters it.
static int space_key(space_press &last, int armed) {
    if (nrfiles == 0) return GO_ON;
    GETSDIR_ENTRY &e = global_dirdat[cur];
    if (S_ISDIR(e.mode)) {
        long t = now_ms();
        if (armed == cur && t - last.at <= DOUBLE_SPACE_MS) {
            std::string name = e.fname;
            if (goto_filedir(name.c_str(), 0) < 0) return NOTHING_CHOSEN;
        } else {
            last.entry = cur;
            last.at = t;
        }
        return GO_ON;
    }
    if (how_many == 0) return GO_ON;
    if (e.cflags & FL_TAG) {
        e.cflags &= (uint16_t)~FL_TAG;
        tag_cnt--;
    } else if (how_many == 1 && tag_cnt > 0) {
        file_tell(_("Can select only one!"));
        put_cursor();
        return GO_ON;
    } else {
        e.cflags |= FL_TAG;
        tag_cnt++;
    }
    draw_entry(cur);
    if (cur < nrfiles - 1) cur++;
    return GO_ON;
}

// Carries out one key of the window.
static int file_key(int c, space_press &last, int armed) {
    switch (c) {
    case -1: // the keyboard is gone: nothing more can be chosen
    case KEY_ESCAPE:
        return NOTHING_CHOSEN;
    case KC_DOWN:
    case 'j':
        if (cur < nrfiles - 1) cur++;
        return GO_ON;
    case KC_UP:
    case 'k':
        if (cur > 0) cur--;
        return GO_ON;
    case KC_PGUP:
    case ctrl_key('B'):
        page_up_list();
        return GO_ON;
    case KC_PGDN:
    case ctrl_key('F'):
        page_down_list();
        return GO_ON;
    case ' ':
        return space_key(last, armed);
    default: {
        // The command bar's keys: the arrows, Enter and a command's letter.
        const int k = cmdbar_key(&bar, c, &subm);
        return k < 0 ? GO_ON : do_command(k);
    }
    }
}

char *filedir(int howmany, int downloading, const char *start_dir) {
    how_many = howmany;
    down_loading = downloading;
    configured_dir = start_dir;
    wc_str[0] = '\0';
    if (!open_windows()) return nullptr;
    if (new_filedir() < 0) {
        close_windows();
        return nullptr;
    }

    space_press last;
    for (;;) {
        pl_wflush();
        int c = wxgetch();
        int armed = last.entry;
        last.entry = -1;
        int result = file_key(c, last, armed);
        if (result != GO_ON) {
            close_windows();
            return result == DONE ? ret_buf.data() : nullptr;
        }
        follow_cursor();
    }
}

const char *filedir_file(int n) {
    if (n < 0 || (size_t)n >= chosen.size()) return nullptr;
    return chosen[(size_t)n].c_str();
}

void init_dir(char which) {
    if (which == 'd') d_work_set = false;
    if (which == 'u') u_work_set = false;
}
