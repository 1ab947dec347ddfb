// The parameter and macro tables and the files that hold them.
//
// A configuration file is a list of "pu key value" lines applied in order on
// top of what the table already holds; the macros file uses the same form.
// The flag bits remember which rows a file or a setup screen touched, and
// only those rows are written back, so a saved file holds just what differs
// from the defaults.
#include "session/session.h"

#include <cerrno>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// clang-format off
struct pars mpars[PARS_COUNT + 1] = {
    /* 0 */ {"YUNYYzmodem", 0, "pname1"},
    /* 1 */ {"YUNYYymodem", 0, "pname2"},
    /* 2 */ {"YUNYNxmodem", 0, "pname3"},
    /* 3 */ {"NDNYYzmodem", 0, "pname4"},
    /* 4 */ {"NDNYYymodem", 0, "pname5"},
    /* 5 */ {"YDNYNxmodem", 0, "pname6"},
    /* 6 */ {"YUYNNkermit", 0, "pname7"},
    /* 7 */ {"NDYNNkermit", 0, "pname8"},
    /* 8 */ {"YUNYNascii", 0, "pname9"},
    /* 9 */ {"", 0, "pname10"},
    /* 10 */ {"", 0, "pname11"},
    /* 11 */ {"", 0, "pname12"},
    /* 12 */ {"/usr/bin/sz -vv -b", 0, "pprog1"},
    /* 13 */ {"/usr/bin/sb -vv", 0, "pprog2"},
    /* 14 */ {"/usr/bin/sx -vv", 0, "pprog3"},
    /* 15 */ {"/usr/bin/rz -vv -b -E", 0, "pprog4"},
    /* 16 */ {"/usr/bin/rb -vv", 0, "pprog5"},
    /* 17 */ {"/usr/bin/rx -vv", 0, "pprog6"},
    /* 18 */ {"/usr/bin/kermit -i -l %l -b %b -s", 0, "pprog7"},
    /* 19 */ {"/usr/bin/kermit -i -l %l -b %b -r", 0, "pprog8"},
    /* 20 */ {PELORIN_BINDIR "/textpump -dsv", 0, "pprog9"},
    /* 21 */ {"", 0, "pprog10"},
    /* 22 */ {"", 0, "pprog11"},
    /* 23 */ {"", 0, "pprog12"},
    /* 24 */ {"/dev/tty8", 0, "port"},
    /* 25 */ {"", 0, "callin"},
    /* 26 */ {"", 0, "callout"},
    /* 27 */ {"/var/lock", 0, "lock"},
    /* 28 */ {"115200", 0, "baudrate"},
    /* 29 */ {"8", 0, "bits"},
    /* 30 */ {"N", 0, "parity"},
    /* 31 */ {"1", 0, "stopbits"},
    /* 32 */ {"/usr/bin/kermit -l %l -b %b", 0, "kermit"},
    /* 33 */ {"Yes", 0, "kermallow"},
    /* 34 */ {"No", 0, "kermreal"},
    /* 35 */ {"3", 0, "colusage"},
    /* 36 */ {PELORIN_BINDIR "/talvo", 0, "scriptprog"},
    /* 37 */ {"", 0, "minit"},
    /* 38 */ {"", 0, "mreset"},
    /* 39 */ {"ATDT", 0, "mdialpre"},
    /* 40 */ {"^M", 0, "mdialsuf"},
    /* 41 */ {"ATDP", 0, "mdialpre2"},
    /* 42 */ {"^M", 0, "mdialsuf2"},
    /* 43 */ {"ATX1DT", 0, "mdialpre3"},
    /* 44 */ {";X4D^M", 0, "mdialsuf3"},
    /* 45 */ {"CONNECT", 0, "mconnect"},
    /* 46 */ {"NO CARRIER", 0, "mnocon1"},
    /* 47 */ {"BUSY", 0, "mnocon2"},
    /* 48 */ {"NO DIALTONE", 0, "mnocon3"},
    /* 49 */ {"VOICE", 0, "mnocon4"},
    /* 50 */ {"~~+++~~ATH^M", 0, "mhangup"},
    /* 51 */ {"^M", 0, "mdialcan"},
    /* 52 */ {"45", 0, "mdialtime"},
    /* 53 */ {"2", 0, "mrdelay"},
    /* 54 */ {"10", 0, "mretries"},
    /* 55 */ {"1", 0, "mdropdtr"},
    /* 56 */ {"No", 0, "mautobaud"},
    /* 57 */ {"d", 0, "showspeed"},
    /* 58 */ {"", 0, "updir"},
    /* 59 */ {"", 0, "downdir"},
    /* 60 */ {"", 0, "scriptdir"},
    /* 61 */ {"^A", 0, "escape-key"},
    /* 62 */ {"BS", 0, "backspace"},
    /* 63 */ {"enabled", 0, "statusline"},
    /* 64 */ {"Yes", 0, "hasdcd"},
    /* 65 */ {"Yes", 0, "rtscts"},
    /* 66 */ {"No", 0, "xonxoff"},
    /* 67 */ {"D", 0, "zauto"},
    /* 68 */ {"YELLOW", 0, "mfcolor"},
    /* 69 */ {"BLUE", 0, "mbcolor"},
    /* 70 */ {"WHITE", 0, "tfcolor"},
    /* 71 */ {"BLACK", 0, "tbcolor"},
    /* 72 */ {"WHITE", 0, "sfcolor"},
    /* 73 */ {"RED", 0, "sbcolor"},
    /* 74 */ {".macros", 0, "macros"},
    /* 75 */ {"", 0, "changed"},
    /* 76 */ {"Yes", 0, "macenab"},
    /* 77 */ {"Yes", 0, "sound"},
    /* 78 */ {"2000", 0, "histlines"},
    /* 79 */ {"", 0, "convf"},
    /* 80 */ {"Yes", 0, "convcap"},
    /* 81 */ {"Yes", 0, "fselw"},
    /* 82 */ {"No", 0, "askdndir"},
    /* 83 */ {"pelorin.log", 0, "logfname"},
    /* 84 */ {"Yes", 0, "logconn"},
    /* 85 */ {"Yes", 0, "logxfer"},
    /* 86 */ {"No", 0, "multiline"},
    /* 87 */ {"No", 0, "localecho"},
    /* 88 */ {"No", 0, "addlinefeed"},
    /* 89 */ {"No", 0, "linewrap"},
    /* 90 */ {"No", 0, "displayhex"},
    /* 91 */ {"No", 0, "addcarreturn"},
    /* 92 */ {"Pelorin2.7", 0, "answerback"},
    {"", 0, nullptr},
};

struct macs mmacs[MACS_COUNT + 1] = {
    {"", 0, "pmac1"}, {"", 0, "pmac2"}, {"", 0, "pmac3"}, {"", 0, "pmac4"},
    {"", 0, "pmac5"}, {"", 0, "pmac6"}, {"", 0, "pmac7"}, {"", 0, "pmac8"},
    {"", 0, "pmac9"}, {"", 0, "pmac10"},
    {"", 0, nullptr},
};
// clang-format on

const char *const J_col[8] = {"BLACK", "RED",     "GREEN", "YELLOW",
                              "BLUE",  "MAGENTA", "CYAN",  "WHITE"};

static void default_sleep(unsigned seconds) {
    sleep(seconds);
}
void (*rwconf_sleep)(unsigned seconds) = default_sleep;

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

int readpars(FILE *fp, enum config_type conftype) {
    if (conftype == CONFIG_GLOBAL)
        snprintf(P_SCRIPTPROG, sizeof mpars[0].value, "%s", PELORIN_BINDIR "/talvo");

    size_t cap = 100;
    char *buf = static_cast<char *>(malloc(cap));
    if (!buf) {
        fputs(_("Memory allocation failed.\n"), stderr);
        return 1;
    }

    int lineno = 0;
    bool unparsable = false;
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
            unparsable = true;
            continue;
        }

        char *val = s + strlen(row->desc);
        while (is_ws(*val))
            val++;
        char *end = val + strlen(val);
        while (end > val && is_ws(end[-1]))
            end--;
        *end = '\0';

        if (strcmp(val, row->value) == 0) {
            row->flags &= ~FL_CHANGED;
        } else {
            snprintf(row->value, sizeof row->value, "%s", val);
            row->flags |= (conftype == CONFIG_GLOBAL) ? FL_GLOBAL : FL_PERSONAL;
        }
    }
    free(buf);

    if (r < 0) {
        fputs(_("Memory allocation failed.\n"), stderr);
        return 1;
    }
    if (unparsable) rwconf_sleep(3);
    return 0;
}

int writepars(FILE *fp, int all) {
    if (all)
        fputs(_("# Machine-generated file - use \"pelorin -s\" to change parameters.\n"), fp);
    else
        fputs(_("# Machine-generated file - use setup menu in pelorin to change parameters.\n"),
              fp);

    for (const struct pars *p = mpars; p->desc; p++)
        if (p->flags & FL_CHANGED) fprintf(fp, "pu %-16.16s %s\n", p->desc, p->value);
    return 0;
}

// Separators of the words of a macros-file line.
static bool is_msep(char c) {
    return c == ' ' || c == '\t' || c == '\n';
}

int readmacs(FILE *fp, int init) {
    (void)init; // kept for the callers; every one of them passes 0

    // A read takes at most 256 characters. The rest of a longer line is
    // skipped: it is the tail of one macro's text, not a line of its own,
    // and must neither set another macro nor use up one of the 11 lines.
    char buf[257];
    for (int line = 0; line < 11; line++) {
        size_t n = 0;
        int c = EOF;
        while (n < sizeof buf - 1 && (c = getc(fp)) != EOF) {
            buf[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        if (n == 0) break;
        buf[n] = '\0';
        if (n == sizeof buf - 1 && buf[n - 1] != '\n') {
            while ((c = getc(fp)) != EOF && c != '\n') {
            }
        }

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

        if (strcmp(text, row->value) == 0) {
            row->flags = 0;
        } else {
            snprintf(row->value, sizeof row->value, "%s", text);
            row->flags |= FL_PERSONAL;
        }
    }
    return 0;
}

int writemacs(FILE *fp) {
    for (const struct macs *m = mmacs; m->desc; m++)
        if (m->flags & FL_CHANGED) fprintf(fp, "pu %-16.16s %s\n", m->desc, m->value);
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
            p->flags |= FL_CHANGED;
            return 0;
        }
    }
    for (struct macs *m = mmacs; m->desc; m++) {
        if (m->value == value) {
            m->flags |= FL_CHANGED;
            return 0;
        }
    }
    return -1;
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
    if (existed && !S_ISREG(st.st_mode)) return write_in_place(target.c_str(), fill, arg);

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
