// The parameter and macro tables and the files that hold them.
//
// A configuration file is a list of "pu key value" lines applied in order on
// top of what the table already holds; the macros file uses the same form.
// The flag bits remember which rows a file or a setup screen touched, and
// only those rows are written back, so a saved file holds just what differs
// from the defaults.
#include "base/messages.h"
#include "settings/settings.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The table, generated from the parameter list: every row starts at its
// built-in value with no flags.
struct pars mpars[PARS_COUNT + 1] = {
#define PELORIN_PAR_ROW(name, key, dflt, kind) {dflt, 0, key},
    PELORIN_PARAMETERS(PELORIN_PAR_ROW)
#undef PELORIN_PAR_ROW
        {"", 0, nullptr},
};

static void default_sleep(unsigned seconds) {
    sleep(seconds);
}

// clang-format off
config_state conf = {
    .parfile = "",
    .pparfile = "",
    .dosetup = 0,
    .tfcolor = 7,
    .tbcolor = 0,
    .sfcolor = 7,
    .sbcolor = 1,
    .num_hist_lines = 256,
    .rwconf_sleep = default_sleep,
};

struct macs mmacs[MACS_COUNT + 1] = {
    {"", 0, "pmac1"}, {"", 0, "pmac2"}, {"", 0, "pmac3"}, {"", 0, "pmac4"},
    {"", 0, "pmac5"}, {"", 0, "pmac6"}, {"", 0, "pmac7"}, {"", 0, "pmac8"},
    {"", 0, "pmac9"}, {"", 0, "pmac10"},
    {"", 0, nullptr},
};
// clang-format on


// White space of a configuration line.
static bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Reads one whole line, line feed included when there is one, into `buf`,
// which grows in 100-byte steps as the line needs. A NUL byte inside the line
// ends its usable text. Returns 1 for a line, 0 at end of file, -1 when the
// buffer could not grow.
static int read_line(FILE *fp, char *&buf, size_t &cap) {
    size_t len = 0;
    int c = EOF;
    while ((c = getc(fp)) != EOF) {
        if (len + 1 >= cap) {
            char *nbuf = static_cast<char *>(realloc(buf, cap + 100));
            if (!nbuf) return -1;
            buf = nbuf;
            cap += 100;
        }
        buf[len++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    buf[len] = '\0';
    return len > 0 ? 1 : 0;
}

// The row whose key begins `text` and is followed there by white space or
// the end of the text; rows are tried in table order.
static struct pars *match_row(const char *text) {
    for (struct pars *p = mpars; p->desc; p++) {
        size_t k = strlen(p->desc);
        if (strncmp(text, p->desc, k) == 0 && (text[k] == '\0' || is_ws(text[k]))) return p;
    }
    return nullptr;
}

// What a save writes for a row marked FL_HELD.
static std::string held_par_text[PARS_COUNT];
static std::string held_mac_text[MACS_COUNT];

// The message for a value that does not fit its row. `where` names the file.
static std::string too_long(int lineno, const std::string &where, const char *key, size_t max) {
    char msg[512];
    snprintf(
        msg, sizeof msg,
        _("** Line %d of %s: the value of %s is longer than %zu characters; it is not used.\n"),
        lineno, where.c_str(), key, max);
    return msg;
}

// The "changed" row says whether the macros were edited in this run; what an
// older file may hold for it says nothing about this run's macros.
static bool run_time_only(const struct pars *p) {
    return p == &mpars[PAR_CHANGED];
}

// Gives row the value that follows its key on line lineno of the file
// `where` (file_bit says which file that is): true when the line had to be
// told about, its value being too long or not one of the setting's.
static bool take_par_value(struct pars *row, char *val, int lineno, const std::string &where,
                           int file_bit) {
    while (is_ws(*val))
        val++;
    char *end = val + strlen(val);
    while (end > val && is_ws(end[-1]))
        end--;
    *end = '\0';

    if (static_cast<size_t>(end - val) >= sizeof row->value) {
        // Cut, it would be another value (a command cut short is another
        // command); the row keeps what it had, and a save writes the
        // file's text back whole.
        fputs(too_long(lineno, where, row->desc, sizeof row->value - 1).c_str(), stderr);
        held_par_text[row - mpars] = val;
        row->flags |= file_bit | FL_HELD;
        return true;
    }
    if (std::string why = par_value_problem((int)(row - mpars), val); !why.empty()) {
        // Not a value of the setting: the row keeps what it had, and a
        // save writes the file's text back as it was.
        char at[64];
        snprintf(at, sizeof at, _("Line %d of "), lineno);
        std::string msg = bad_value_text((at + where).c_str(), row->desc, val, why, row->value);
        fprintf(stderr, "** %s.\n", msg.c_str());
        held_par_text[row - mpars] = val;
        row->flags |= file_bit | FL_HELD;
        return true;
    }
    if (strcmp(val, row->value) == 0) {
        row->flags &= ~(FL_CHANGED | FL_HELD);
    } else {
        snprintf(row->value, sizeof row->value, "%s", val);
        row->flags = (row->flags & ~FL_HELD) | file_bit;
    }
    return false;
}

int readpars(FILE *fp, enum config_type conftype, const char *name) {
    if (conftype == CONFIG_GLOBAL)
        snprintf(P_SCRIPTPROG, sizeof mpars[0].value, "%s", PELORIN_BINDIR "/talvo");

    size_t cap = 100;
    char *buf = static_cast<char *>(malloc(cap));
    if (!buf) {
        fputs(_("Memory allocation failed.\n"), stderr);
        return 1;
    }
    const int file_bit = conftype == CONFIG_GLOBAL ? FL_GLOBAL : FL_PERSONAL;
    const std::string where = name                        ? name
                              : conftype == CONFIG_GLOBAL ? _("the global config file")
                                                          : _("the personal config file");

    int lineno = 0;
    bool pause = false;
    int r;
    while ((r = read_line(fp, buf, cap)) > 0) {
        if (lineno < INT_MAX) lineno++;

        char *s = buf;
        while (is_ws(*s))
            s++;
        if (*s == '\0' || *s == '#') continue;

        // One "pu" or "pr" and exactly one separator may stand before the key.
        if ((strncmp(s, "pu", 2) == 0 || strncmp(s, "pr", 2) == 0) && (s[2] == ' ' || s[2] == '\t'))
            s += 3;

        struct pars *row = match_row(s);
        if (!row) {
            fprintf(stderr, _("** Line %d of the %s config file is unparsable.\n"), lineno,
                    conftype == CONFIG_GLOBAL ? _("global") : _("personal"));
            pause = true;
            continue;
        }
        if (run_time_only(row)) continue;

        if (take_par_value(row, s + strlen(row->desc), lineno, where, file_bit)) pause = true;
    }
    free(buf);

    if (r < 0) {
        fputs(_("Memory allocation failed.\n"), stderr);
        return 1;
    }
    if (pause) conf.rwconf_sleep(3);
    return 0;
}

int writepars(FILE *fp, int all) {
    if (all)
        fputs(_("# Machine-generated file - use \"pelorin -s\" to change parameters.\n"), fp);
    else
        fputs(_("# Machine-generated file - use setup menu in pelorin to change parameters.\n"),
              fp);

    for (int i = 0; i < PARS_COUNT; i++) {
        const struct pars *p = &mpars[i];
        if (!(p->flags & FL_CHANGED) || run_time_only(p)) continue;
        const char *v = p->flags & FL_HELD ? held_par_text[i].c_str() : p->value;
        fprintf(fp, "pu %-16.16s %s\n", p->desc, v);
    }
    return 0;
}

// Separators of the words of a macros-file line.
static bool is_msep(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

int readmacs(FILE *fp, int init, const char *name, std::string *said) {
    (void)init; // kept for the callers; every one of them passes 0

    // Lines are read whole: a line as writemacs writes it is the 20
    // characters of "pu", the key field and the separators, then up to 256
    // of text.
    size_t cap = 300;
    char *buf = static_cast<char *>(malloc(cap));
    if (!buf) return -1;
    const std::string where = name ? name : _("the macros file");
    int r = 0;
    for (int line = 1; line <= 11 && (r = read_line(fp, buf, cap)) > 0; line++) {
        // The first word must be "pu", standing at the very start.
        if (!(buf[0] == 'p' && buf[1] == 'u' && (buf[2] == '\0' || is_msep(buf[2])))) continue;

        char *key = buf + 2;
        while (is_msep(*key))
            key++;
        char *kend = key;
        while (*kend && !is_msep(*kend))
            kend++;
        if (kend == key) continue;

        struct macs *row = nullptr;
        for (struct macs *m = mmacs; m->desc; m++) {
            if (strlen(m->desc) == static_cast<size_t>(kend - key) &&
                strncmp(m->desc, key, kend - key) == 0) {
                row = m;
                break;
            }
        }
        if (!row) continue;

        // The text follows the separator after the key, without leading
        // blanks; trailing blanks are part of it.
        char *text = kend;
        if (*text == ' ' || *text == '\t') text++;
        while (*text == ' ' || *text == '\t')
            text++;
        char *nl = strchr(text, '\n');
        if (nl) *nl = '\0';

        if (strlen(text) >= sizeof row->value) {
            std::string msg = too_long(line, where, row->desc, sizeof row->value - 1);
            if (said)
                *said += msg;
            else
                fputs(msg.c_str(), stderr);
            held_mac_text[row - mmacs] = text;
            row->flags |= FL_PERSONAL | FL_HELD;
        } else if (strcmp(text, row->value) == 0) {
            row->flags = 0;
        } else {
            snprintf(row->value, sizeof row->value, "%s", text);
            row->flags = (row->flags & ~FL_HELD) | FL_PERSONAL;
        }
    }
    free(buf);
    return r < 0 ? -1 : 0;
}

int writemacs(FILE *fp) {
    for (int i = 0; i < MACS_COUNT; i++) {
        const struct macs *m = &mmacs[i];
        if (!(m->flags & FL_CHANGED)) continue;
        const char *v = m->flags & FL_HELD ? held_mac_text[i].c_str() : m->value;
        fprintf(fp, "pu %-16.16s %s\n", m->desc, v);
    }
    return 0;
}

int Jcolor(const char *name) {
    if (!name || !name[0]) return -1;
    char first = static_cast<char>(toupper(static_cast<unsigned char>(name[0])));
    char third = name[1] ? static_cast<char>(toupper(static_cast<unsigned char>(name[2]))) : '\0';
    switch (first) {
    case 'B':
        if (third == 'A') return 0;
        if (third == 'U') return 4;
        return -1;
    case 'R':
        return 1;
    case 'G':
        return 2;
    case 'Y':
        return 3;
    case 'M':
        return 5;
    case 'C':
        return 6;
    case 'W':
        return 7;
    default:
        return -1;
    }
}

int mark_changed(const char *value) {
    for (struct pars *p = mpars; p->desc; p++) {
        if (p->value == value) {
            p->flags = (p->flags & ~FL_HELD) | FL_CHANGED;
            return 0;
        }
    }
    for (struct macs *m = mmacs; m->desc; m++) {
        if (m->value == value) {
            m->flags = (m->flags & ~FL_HELD) | FL_CHANGED;
            return 0;
        }
    }
    return -1;
}

void set_for_this_run(int par, const char *value) {
    if (par < 0 || par >= PARS_COUNT || !value) return;
    struct pars &p = mpars[par];
    if (!(p.flags & FL_HELD)) {
        held_par_text[par] = p.value;
        p.flags |= FL_HELD;
    }
    snprintf(p.value, sizeof p.value, "%s", value);
}

// ---- Files not to be saved over ----

static std::vector<std::string> unsaved_files;

void keep_unsaved(const char *path) {
    if (path && !save_refused(path)) unsaved_files.emplace_back(path);
}

bool save_refused(const char *path) {
    return path &&
           std::find(unsaved_files.begin(), unsaved_files.end(), path) != unsaved_files.end();
}

void forget_unsaved_files() {
    unsaved_files.clear();
}

// ---- Replacing a file as a whole ----

static mode_t current_umask() {
    mode_t m = umask(0);
    umask(m);
    return m;
}

// Writes through `fill` straight into `path`, truncating it: for targets that
// are not regular files (a device, a pipe), which must not be replaced.
static int write_in_place(const char *path, int (*fill)(FILE *, void *), void *arg) {
    FILE *fp = fopen(path, "wb");
    if (!fp) return -1;
    errno = 0;
    int rc = fill(fp, arg);
    if (rc == 0 && (fflush(fp) != 0 || ferror(fp))) rc = -1;
    int err = errno;
    if (fclose(fp) != 0 && rc == 0) {
        rc = -1;
        err = errno;
    }
    if (rc != 0) {
        errno = err ? err : EIO;
        return -1;
    }
    return 0;
}

// Whether the user could have written `target` where it is (or, when there
// is no such file yet, created it in its directory): a replacement must not
// get round the protection of the file or of its directory. errno tells why
// not.
static bool may_replace(const std::string &target, bool existed) {
    if (existed && faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;
    size_t slash = target.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    return faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

int replace_file(const char *path, int (*fill)(FILE *fp, void *arg), void *arg) {
    if (!path || !*path) {
        errno = EINVAL;
        return -1;
    }

    // A symbolic link stays a link: the file it points to is replaced.
    std::string target = path;
    struct stat st;
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char *real = realpath(path, nullptr)) {
            target = real;
            free(real);
        }
    }

    bool existed = stat(target.c_str(), &st) == 0;
    // Only a file that is not there yet may be made; one that cannot be
    // looked at (a link loop, a directory that cannot be searched) is left.
    if (!existed && errno != ENOENT) return -1;
    if (existed && !S_ISREG(st.st_mode)) return write_in_place(target.c_str(), fill, arg);
    if (!may_replace(target, existed)) return -1;

    std::string tmp = target + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) return -1;

    mode_t mode = existed ? (st.st_mode & 07777) : (0644 & ~current_umask());
    int rc = fchmod(fd, mode);
    if (rc == 0 && existed && (st.st_uid != geteuid() || st.st_gid != getegid())) {
        // Keeping the owner only works for a privileged user; otherwise the
        // new file belongs to whoever saved it, as a rewritten file would.
        if (fchown(fd, st.st_uid, st.st_gid) != 0) {
        }
    }

    FILE *fp = rc == 0 ? fdopen(fd, "wb") : nullptr;
    if (!fp) {
        int err = errno;
        close(fd);
        unlink(tmp.c_str());
        errno = err;
        return -1;
    }

    errno = 0;
    rc = fill(fp, arg);
    if (rc == 0 && (fflush(fp) != 0 || ferror(fp) || fsync(fd) != 0)) rc = -1;
    int err = errno;
    if (fclose(fp) != 0 && rc == 0) {
        rc = -1;
        err = errno;
    }
    if (rc == 0 && rename(tmp.c_str(), target.c_str()) != 0) {
        rc = -1;
        err = errno;
    }
    if (rc != 0) {
        unlink(tmp.c_str());
        errno = err ? err : EIO;
        return -1;
    }

    // Make the rename itself durable; a failure here loses nothing already
    // written, so it is not reported.
    std::string dir = target.substr(0, target.find_last_of('/') + 1);
    if (dir.empty()) dir = ".";
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

static int fill_config(FILE *fp, void *arg) {
    return writepars(fp, *static_cast<int *>(arg)) == 0 && !ferror(fp) ? 0 : -1;
}

static int fill_macros(FILE *fp, void *) {
    return writemacs(fp) == 0 && !ferror(fp) ? 0 : -1;
}

int save_config_file(const char *path, int all) {
    return replace_file(path, fill_config, &all);
}

int save_macros_file(const char *path) {
    return replace_file(path, fill_macros, nullptr);
}
