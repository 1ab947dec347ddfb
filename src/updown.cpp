// File transfers, scripts, kermit and paste, and the lock files that claim
// the line.
//
// Transfers, scripts and kermit are external programs that work on the line
// while the session loop is not running: one child at a time, the lock file
// handed over to it where it opens the device itself, Ctrl-C killing it.
//
// Lock files follow the UUCP convention: "LCK.." plus the device's name in
// the lock directory, holding the owner's process id as "%10d\n". Other
// programs may have written a 4-byte binary process id instead; both are
// understood when reading.
#include "pelorin.h"
#include "port.h"
#include "vt100.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>
#include <poll.h>
#include <sys/wait.h>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Set while the lock file named in `lockfile` is ours: only a lock this
// process created is ever removed, never one that belongs to another program
// holding the same device.
static int lockfile_owned = 0;

void lockfile_name(char *out, size_t outlen, const char *tty, const char *lockdir) {
    char name[128];
    if (strncmp(tty, "/dev/", 5) == 0) {
        snprintf(name, sizeof name, "%s", tty + 5);
        for (char *p = name; *p; p++)
            if (*p == '/') *p = '_';
    } else {
        const char *slash = strrchr(tty, '/');
        snprintf(name, sizeof name, "%s", slash ? slash + 1 : tty);
    }
    snprintf(out, outlen, "%s/LCK..%s", lockdir, name);
}

void lockfile_set(const char *tty, const char *lockdir) {
    struct stat sb;
    if (lockfile_owned && lockfile[0]) lockfile_remove();
    lockfile[0] = '\0';
    if (!lockdir || !lockdir[0] || stat(lockdir, &sb) < 0) return;
    lockfile_name(lockfile, sizeof lockfile, tty, lockdir);
}

// True when the bytes are a process id written as text: optional blanks,
// decimal digits, then only blanks and line ends.
static bool lock_is_text(const char *buf, ssize_t n) {
    const char *p = buf;
    const char *end = buf + n;
    while (p < end && (*p == ' ' || *p == '\t'))
        p++;
    const char *digits = p;
    while (p < end && *p >= '0' && *p <= '9')
        p++;
    if (p == digits) return false;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        p++;
    return p == end;
}

// Process id from the contents of a lock file; -1 when none is found. A
// 4-byte file holds a binary process id only when it does not read as text:
// "123\n" is process 123, written by a program whose pid has three digits.
static long lock_pid(const char *buf, ssize_t n) {
    if (n == 4 && !lock_is_text(buf, n)) {
        int32_t pid;
        memcpy(&pid, buf, sizeof pid);
        return pid;
    }
    const char *p = buf;
    const char *end = buf + n;
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        p++;
    int neg = 0;
    if (p < end && (*p == '-' || *p == '+')) neg = *p++ == '-';
    if (p >= end || *p < '0' || *p > '9') return -1;
    long v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; p++)
        v = v > (LONG_MAX - 9) / 10 ? LONG_MAX : v * 10 + (*p - '0');
    return neg ? -v : v;
}

int lockfile_check(int quiet) {
    if (portfd_is_socket || !lockfile[0]) return 0;
    int fd = open(lockfile, O_RDONLY);
    if (fd < 0) return 0;
    char buf[128];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n < 0) return 0;
    if (n == 0) return 1;
    long pid = lock_pid(buf, n);
    if (pid <= 0 || pid > INT_MAX) return 1;
    if (kill((pid_t)pid, 0) == 0 || errno != ESRCH) return 1;
    if (!quiet) fputs(_("Lockfile is stale. Overriding it..\n"), stderr);
    sleep(1);
    unlink(lockfile);
    return 0;
}

int lockfile_create(int no_msgs) {
    if (portfd_is_socket || !lockfile[0]) return 0;
    mode_t old = umask(022);
    int fd = open(lockfile, O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd < 0) {
        if (!no_msgs) werror("%s", _("Cannot create lockfile!"));
    } else {
        lockfile_owned = 1;
        char buf[32];
        int len = snprintf(buf, sizeof buf, "%10d\n", (int)getpid());
        if (write(fd, buf, (size_t)len) < len && !no_msgs)
            fprintf(stderr, _("Failed to write lockfile %s\n"), lockfile);
        close(fd);
    }
    umask(old);
    return 0;
}

void lockfile_remove() {
    if (portfd_is_socket || !lockfile[0] || !lockfile_owned) return;
    unlink(lockfile);
    lockfile_owned = 0;
}

// ---- Child programs ----

volatile sig_atomic_t udpid = 0;
volatile sig_atomic_t script_running = 0;

void udcatch(int sig) {
    (void)sig;
    signal(SIGINT, udcatch);
    if (udpid) kill((pid_t)udpid, SIGKILL);
    script_running = 0;
}

// The directory the program was in before the first switch of the run.
static char mcd_home[256];
static int mcd_saved = 0;

int mcd(const char *dir) {
    char path[512];
    if (!dir || !dir[0]) {
        if (!mcd_saved) return 0;
        snprintf(path, sizeof path, "%s", mcd_home);
    } else {
        if (!mcd_saved && getcwd(mcd_home, sizeof mcd_home)) mcd_saved = 1;
        if (dir[0] == '/')
            snprintf(path, sizeof path, "%s", dir);
        else
            snprintf(path, sizeof path, "%s/%s", homedir, dir);
    }
    if (chdir(path) < 0) {
        char msg[50];
        snprintf(msg, sizeof msg, _("Cannot chdir to %.30s"), path);
        werror("%s", msg);
        return -1;
    }
    return 0;
}

void trim(char *out, const char *in, int n) {
    if (n <= 0) return;
    int i = 0;
    while (i < n && in[i] && (unsigned char)in[i] <= ' ')
        i++;
    int o = 0;
    while (i < n && o < n - 1 && (unsigned char)in[i] >= ' ')
        out[o++] = in[i++];
    while (o > 0 && (unsigned char)out[o - 1] <= ' ')
        o--;
    out[o] = '\0';
}

// A child starts with every signal at its default action: the program's own
// handlers (and ignored interrupts) must not reach the program it runs.
static void default_signals() {
    for (int i = 1; i <= 64; i++)
        signal(i, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Translates cmd and executes it with the extra arguments appended as they
// are; only returns (from the child) when that fails.
static void exec_translated(const char *cmd, const std::vector<std::string> &extra) {
    char *t = translate(cmd);
    if (!t) return;
    std::vector<const char *> args;
    for (const std::string &a : extra)
        args.push_back(a.c_str());
    fastexec_args(t, args.data(), (int)args.size());
}

// Waits until the child pid has ended; its status as m_wait reports it, or
// -1 when no such child is left.
static int wait_child(pid_t pid) {
    int status = 0;
    for (;;) {
        int got = m_wait(&status);
        if (got < 0) return -1;
        if (got == pid) return status;
    }
}

// The child has had the line to itself: claim it again, throw away what it
// left behind and put the line settings back, which it may have changed.
static void reclaim_line() {
    // The child removed our lock; one found now belongs to someone else.
    lockfile_owned = 0;
    lockfile_create(0);
    m_flush(portfd);
    port_init();
}

// ---- File transfers ----

// File names in a command line as they are chosen or typed, and the extra
// arguments that carry them to the program.
struct xfer_names {
    std::string text;              // as shown in the command line and the log
    std::vector<std::string> args; // one argument per file
};

// Names chosen in the file selector, taken unquoted from it. A name that
// begins with "-" is given as "./name" so that no file is taken for an
// option of the protocol program.
static void selector_names(xfer_names &n, const char *text) {
    n.text = text;
    for (int i = 0;; i++) {
        const char *f = filedir_file(i);
        if (!f) break;
        n.args.push_back(f[0] == '-' ? std::string("./") + f : std::string(f));
    }
}

// Names typed by the user: split like a command line (quotes and
// backslashes work as there), but never translated.
static void typed_names(xfer_names &n, const char *text) {
    n.text = text;
    std::string copy = text;
    char *words[127];
    int k = fastexec_split(copy.data(), words, 126);
    for (int i = 0; i < k; i++)
        n.args.emplace_back(words[i]);
}

// Logs a progress chunk of the transfer program, trimmed.
static void log_chunk(const char *chunk) {
    char t[160];
    trim(t, chunk, (int)sizeof t);
    do_log("%s", t);
}

// Reads the program's error output into the progress window until the
// program closes it, logging its "Receiving", "Sending" and "Bytes" lines.
static void show_progress(WIN *win, int fd, int logit) {
    char buf[160];
    char bytes[160];
    int have_bytes = 0;
    for (;;) {
        ssize_t n = read(fd, buf, 159);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf[n] = '\0';
        pl_wputs(win, buf);
        timer_update();
        if (!logit) continue;
        const char *p = buf;
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            p++;
        char word[20];
        int k = 0;
        while (k < 19 && p[k] && (unsigned char)p[k] > ' ')
            k++;
        snprintf(word, sizeof word, "%.*s", k, p);
        if (strncmp(word, "Receiving", 9) == 0 || strncmp(word, "Sending", 7) == 0) {
            if (have_bytes) {
                log_chunk(bytes);
                have_bytes = 0;
            }
            log_chunk(buf);
        } else if (strncmp(word, "Bytes", 5) == 0) {
            snprintf(bytes, sizeof bytes, "%s", buf);
            have_bytes = 1;
        }
    }
    if (have_bytes) log_chunk(bytes);
}

void updown(int what, int nr) {
    const char *title = what == 'U' ? _("Upload") : _("Download");
    if (mcd(what == 'U' ? P_UPDIR : P_DOWNDIR) < 0) return;

    int g = nr;
    if (nr == 0) {
        const char *names[13];
        int rows[12];
        int n = 0;
        for (int i = 0; i < 12; i++) {
            const char *pn = P_PNAME(i);
            if (strlen(pn) > 5 && pn[1] == what) {
                names[n] = pn + 5;
                rows[n++] = i;
            }
        }
        names[n] = nullptr;
        if (n == 0) {
            mcd("");
            return;
        }
        int c = pl_wselect(30, 7, names, nullptr, title, stdattr, mfcolor, mbcolor);
        if (c < 1 || c > n) {
            mcd("");
            return;
        }
        g = rows[c - 1];
    }
    // A row the table does not have (a zauto letter past the last row), or
    // a free row, has no program to run.
    if (g < 0 || g >= 12 || strlen(P_PNAME(g)) <= 5) {
        mcd("");
        return;
    }
    const char *pname = P_PNAME(g);
    const bool want_names = pname[0] == 'Y';
    const bool fullscr = pname[2] == 'Y';
    const bool iored = pname[3] == 'Y';
    const bool multi = pname[4] == 'Y';
    const int howmany = !multi ? 1 : what == 'U' ? -1 : 0;

    xfer_names names;
    if (P_FSELW[0] == 'Y' && (what == 'U' || P_ASKDNDIR[0] == 'Y')) {
        char *s = filedir(howmany, what == 'D');
        if (!s) {
            mcd("");
            return;
        }
        if (howmany != 0) selector_names(names, s);
    } else if (want_names) {
        char buf[160] = "";
        if (!input(_("Please enter file names"), buf)) {
            mcd("");
            return;
        }
        if (howmany != 0) typed_names(names, buf);
    }

    std::string cmdline = std::string(P_PPROG(g)) + " " + names.text;
    if (P_LOGXFER[0] == 'Y') do_log("%s", cmdline.c_str());

    WIN *win = nullptr;
    int pipefd[2] = {-1, -1};
    if (!fullscr) {
        char t[64];
        snprintf(t, sizeof t, _("%.30s %s - Press CTRL-C to quit"), pname + 5,
                 what == 'U' ? _("upload") : _("download"));
        win = pl_wopen(10, 7, 70, 13, BORDER_SINGLE, stdattr, mfcolor, mbcolor, 1, 0, 1);
        if (win) pl_wtitle(win, TITLE_CENTER, t);
        if (pipe(pipefd) < 0) {
            pipefd[0] = pipefd[1] = -1;
            werror("%s", _("pipe() call failed"));
        }
    } else {
        pl_wleave();
    }

    m_flush(portfd);
    pid_t pid = fork();
    if (pid < 0) {
        werror("%s", _("Out of memory: could not fork()"));
        if (pipefd[0] >= 0) {
            close(pipefd[0]);
            close(pipefd[1]);
        }
        if (win)
            pl_wclose(win, 1);
        else
            pl_wreturn();
        mcd("");
        return;
    }
    if (pid == 0) {
        if (iored && portfd >= 0) {
            dup2(portfd, 0);
            dup2(portfd, 1);
        }
        if (pipefd[1] >= 0) {
            dup2(pipefd[1], 2);
            close(pipefd[0]);
            close(pipefd[1]);
        }
        lockfile_remove();
        default_signals();
        exec_translated(P_PPROG(g), names.args);
        _exit(1);
    }

    udpid = pid;
    if (win) {
        setcbreak(1);
        enab_sig(1, 0);
    }
    signal(SIGINT, udcatch);
    if (pipefd[0] >= 0) {
        close(pipefd[1]);
        show_progress(win, pipefd[0], P_LOGXFER[0] == 'Y');
    }
    int status = wait_child(pid);
    udpid = 0;
    signal(SIGINT, SIG_IGN);

    if (win) {
        enab_sig(0, 0);
        reclaim_line();
        setcbreak(2);
        if (pipefd[0] >= 0) close(pipefd[0]);
        mcd("");
        timer_update();
        if (status >= 0 && (status & 0xff00) == 0) {
            if (P_SOUND[0] == 'Y') {
                pl_wputs(win, _("\n READY: press any key to continue..."));
                music();
            } else {
                sleep(1);
            }
        }
        pl_wclose(win, 1);
    } else {
        pl_wreturn();
        reclaim_line();
        setcbreak(2);
        mcd("");
        timer_update();
    }
}

// ---- Scripts ----

// Edits one field of the script dialog on its row, after its label.
static void edit_field(WIN *w, int row, char *value, int maxlen, int masked) {
    pl_wlocate(w, 25, row);
    pl_wclreol(w);
    pl_wgets(w, value, 32, maxlen, masked);
}

// The "Run a script" dialog: 0 to run, -1 when left with Escape.
static int script_dialog() {
    WIN *w = pl_wopen(10, 5, 70, 10, BORDER_DOUBLE, stdattr, mfcolor, mbcolor, 0, 0, 1);
    if (!w) return -1;
    pl_wtitle(w, TITLE_CENTER, _("Run a script"));
    pl_wputs(w, "\n");
    pl_wprintf(w, "%s %s\n", _(" A -   Username        :"), scr_user[0] ? _("Same as last") : "");
    pl_wprintf(w, "%s %s\n", _(" B -   Password        :"), scr_passwd[0] ? _("Same as last") : "");
    pl_wprintf(w, "%s %s\n", _(" C -   Name of script  :"), scr_name);
    const char *question = _("Change which setting?     (Return to run, ESC to stop)");
    pl_wlocate(w, 4, 5);
    pl_wputs(w, question);
    pl_wredraw(w, 1);

    for (;;) {
        pl_wlocate(w, (int)mbslen(question) + 5, 5);
        int c = wxgetch();
        if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
        switch (c) {
        case 'A':
            scr_user[0] = '\0';
            edit_field(w, 1, scr_user, (int)sizeof scr_user, 0);
            break;
        case 'B':
            scr_passwd[0] = '\0';
            edit_field(w, 2, scr_passwd, (int)sizeof scr_passwd, 1);
            break;
        case 'C':
            pl_wlocate(w, 25, 3);
            pl_wgets(w, scr_name, 32, (int)sizeof scr_name);
            break;
        case 13:
        case 10:
            if (scr_name[0]) {
                pl_wclose(w, 1);
                return 0;
            }
            pl_wbell();
            break;
        case 27:
        case -1:
            pl_wclose(w, 1);
            return -1;
        default:
            break;
        }
    }
}

// Relays the script's messages to the screen and the user's keys to the
// line until the script's output ends or the user interrupts it.
static void relay_script(int errfd) {
    char buf[80];
    while (script_running) {
        struct pollfd pfd[2] = {{errfd, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(pfd, 2, -1) < 0) break;
        for (int i = 0; i < 2 && script_running; i++) {
            short ev = pfd[i].revents;
            if (ev & POLLIN) {
                ssize_t n = read(pfd[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    script_running = 0;
                    break;
                }
                for (ssize_t k = 0; k < n; k++) {
                    if (i == 0)
                        vt_out((unsigned char)buf[k]);
                    else
                        vt_send((unsigned char)buf[k]);
                }
                timer_update();
                pl_wflush();
            } else if (ev & (POLLERR | POLLHUP | POLLNVAL)) {
                script_running = 0;
            }
        }
    }
}

void talvo(int ask, const char *s, const char *l, const char *p) {
    if (ask) {
        if (script_dialog() < 0) return;
    } else {
        snprintf(scr_user, sizeof scr_user, "%s", l ? l : "");
        snprintf(scr_name, sizeof scr_name, "%s", s ? s : "");
        snprintf(scr_passwd, sizeof scr_passwd, "%s", p ? p : "");
    }

    char termlin[16];
    snprintf(termlin, sizeof termlin, "%d", lines);
    if (tempst && st) {
        pl_wclose(st, 1);
        st = nullptr;
        tempst = 0;
    }
    scriptname(scr_name);

    int pipefd[2];
    if (pipe(pipefd) < 0) return;
    if (mcd(P_SCRIPTDIR) < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return;
    }

    // The interpreter and the script with its arguments are one command
    // line; the log file and the home directory follow as arguments of
    // their own, so that a blank or an escape in them changes nothing.
    std::string cmdline = std::string(P_SCRIPTPROG) + " " + scr_name;
    if (cmdline.size() > 127) cmdline.resize(127);
    std::vector<std::string> extra;
    if (logfname[0]) {
        extra.emplace_back(logfname);
        extra.emplace_back(homedir);
    }

    pid_t pid = fork();
    if (pid < 0) {
        werror("%s", _("Out of memory: could not fork()"));
        close(pipefd[0]);
        close(pipefd[1]);
        mcd("");
        return;
    }
    if (pid == 0) {
        if (portfd >= 0) {
            dup2(portfd, 0);
            dup2(portfd, 1);
        }
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        close(pipefd[1]);
        default_signals();
        pl_setenv("LOGIN", scr_user);
        pl_setenv("PASS", scr_passwd);
        pl_setenv("TERMLIN", termlin);
        exec_translated(cmdline.c_str(), extra);
        _exit(1);
    }

    udpid = pid;
    setcbreak(1);
    enab_sig(1, 0);
    signal(SIGINT, udcatch);
    close(pipefd[1]);
    script_running = 1;
    relay_script(pipefd[0]);
    script_running = 0;

    wait_child(pid);
    udpid = 0;
    enab_sig(0, 0);
    signal(SIGINT, SIG_IGN);
    setcbreak(2);
    close(pipefd[0]);
    scriptname("");
    mcd("");
}

// ---- Kermit ----

void kermit() {
    if (!P_KERMIT[0]) {
        werror("%s", _("No kermit path defined!"));
        return;
    }
    pl_wleave();
    pid_t pid = fork();
    if (pid < 0) {
        pl_wreturn();
        werror("%s", _("Out of memory: could not fork()"));
        return;
    }
    if (pid == 0) {
        // Kermit opens the device itself (through "%l" in its command line).
        if (portfd >= 0) close(portfd);
        lockfile_remove();
        default_signals();
        exec_translated(P_KERMIT, {});
        _exit(1);
    }
    wait_child(pid);
    pl_wreturn();
    reclaim_line();
}

// ---- Paste ----

// Shows what the remote side sent while a paste waits for it.
static void paste_show(const char *buf, int n) {
    const bool strip = P_PARITY[0] == 'M' || P_PARITY[0] == 'S';
    for (int i = 0; i < n; i++) {
        unsigned char c = (unsigned char)buf[i];
        vt_out(strip ? c & 0x7f : c);
    }
    pl_wflush();
}

int paste_file() {
    if (!filedir(1, 0)) return 0;
    const char *name = filedir_file(0);
    if (!name || !name[0]) return 0;
    FILE *fp = fopen(name, "r");
    if (!fp) {
        fprintf(stderr, "%s: %s\n", name, strerror(errno));
        return -1;
    }
    // Lines are read with their length, so that a NUL byte in the file is
    // sent like any other.
    char line[1024];
    int c = 0;
    while (c != EOF) {
        int n = 0;
        while (n < 1023 && (c = getc(fp)) != EOF) {
            line[n++] = (char)c;
            if (c == '\n') break;
        }
        if (n == 0) break;
        char buf[128];
        int got = 0;
        if ((check_io(portfd, 0, 1000, buf, (int)sizeof buf, &got) & 1) && got > 0)
            paste_show(buf, got);
        for (int i = 0; i < n; i++)
            vt_send((unsigned char)line[i]);
        usleep(1000);
    }
    fclose(fp);
    return 0;
}
