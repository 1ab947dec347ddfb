// Child programs and file transfers.
//
// Transfers, scripts and kermit are external programs that work on the line
// while the session loop is not running: one child at a time, the lock file
// handed over to it where it opens the device itself, Ctrl-C killing it.
#include "base/messages.h"
#include "base/base.h"
#include "base/deferred_signals.h"
#include "line/line.h"
#include "screen/screen.h"
#include "settings/settings.h"
#include "files/files.h"
#include "transfers/transfers.h"
#include "transfers/child_programs.h"
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- Child programs ----

child_state child = {};
// The relay process that feeds a receiver from the line, 0 when none.
static pid_t running_relay = 0;

void udcatch(int sig) {
    (void)sig;
    signal(SIGINT, udcatch);
    if (child.udpid) {
        kill((pid_t)child.udpid, SIGKILL);
        child.child_interrupted = 1;
    }
    child.script_running = 0;
}

void end_child_programs() {
    const pid_t pid = (pid_t)child.udpid;
    if (pid > 0) kill(pid, SIGTERM);
    if (running_relay > 0) kill(running_relay, SIGTERM);
    if (pid <= 0) return;
    for (int i = 0; i < 50; i++) {
        if (waitpid(pid, nullptr, WNOHANG) != 0) return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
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
void default_signals() {
    for (int i = 1; i <= 64; i++)
        signal(i, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// The escapes of a program's command line: %l the line's name, %b the line
// speed, %f the line's descriptor. With quote_values, a value that would not
// stay one word when the text is split again is quoted.
static char *substitute_escapes(const char *s, bool quote_values) {
    if (!s) s = "";
    char fdtext[16];
    snprintf(fdtext, sizeof fdtext, "%d", line_child_fd());
    const char *tty = the_line.dial_tty ? the_line.dial_tty : "";

    // A substituted value is split again with the command line: one that
    // holds a blank or a quote goes in single quotes (a single quote itself
    // in double quotes), so that it stays one word and the words after it
    // keep their meaning.
    auto quoted = [quote_values](const char *v) {
        if (!quote_values || strpbrk(v, " \t\n'\"") == nullptr) return std::string(v);
        std::string q = "'";
        for (const char *p = v; *p; p++) {
            if (*p == '\'')
                q += "'\"'\"'";
            else
                q += *p;
        }
        q += '\'';
        return q;
    };
    const std::string qtty = quoted(tty), qbaud = quoted(P_BAUDRATE);

    // The replacement of an escape letter, or null when it stays as it is.
    auto subst = [&](char c) -> const char * {
        switch (c) {
        case 'l':
            return qtty.c_str();
        case 'b':
            return qbaud.c_str();
        case 'f':
            return fdtext;
        default:
            return nullptr;
        }
    };

    size_t len = 0;
    for (const char *p = s; *p; p++) {
        const char *r = p[0] == '%' ? subst(p[1]) : nullptr;
        if (r) {
            len += strlen(r);
            p++;
        } else {
            len++;
        }
    }
    char *out = static_cast<char *>(malloc(len + 1));
    if (!out) {
        do_log("%s", "out of memory");
        return nullptr;
    }
    char *o = out;
    for (const char *p = s; *p; p++) {
        const char *r = p[0] == '%' ? subst(p[1]) : nullptr;
        if (r) {
            size_t n = strlen(r);
            memcpy(o, r, n);
            o += n;
            p++;
        } else {
            *o++ = *p;
        }
    }
    *o = '\0';
    return out;
}

char *translate(const char *s) {
    return substitute_escapes(s, true);
}

int translated_words(const char *cmd, std::vector<std::string> *words) {
    // The command line is split as it is written and the escapes replaced
    // inside each word afterwards: a device name with a backslash, a blank
    // or a quote is never split or unquoted, it stays one word as it is.
    std::string copy = cmd ? cmd : "";
    char *w[FASTEXEC_MAXWORDS + 1];
    int n = fastexec_split(copy.data(), w, FASTEXEC_MAXWORDS);
    words->clear();
    if (n < 0) {
        errno = E2BIG;
        return -1;
    }
    for (int i = 0; i < n; i++) {
        char *t = substitute_escapes(w[i], false);
        if (!t) {
            errno = ENOMEM;
            return -1;
        }
        words->emplace_back(t);
        free(t);
    }
    return n;
}

// Translates cmd and executes it with the extra arguments appended as they
// are; only returns (from the child) when that fails.
void exec_translated(const char *cmd, const std::vector<std::string> &extra, child_start *cs) {
    std::vector<std::string> words;
    const int n = translated_words(cmd, &words);
    if (n <= 0 || extra.size() > (size_t)(FASTEXEC_MAXWORDS - n)) {
        const int err = n < 0 ? errno : n == 0 ? ENOENT : E2BIG;
        // Name the program as the untranslated command line has it.
        std::string first = cmd ? cmd : "";
        first.resize(strcspn(first.c_str(), " \t"));
        child_start_failed(cs, n > 0 ? words[0].c_str() : first.c_str(), err);
        return;
    }
    std::vector<char *> argv;
    for (std::string &a : words)
        argv.push_back(a.data());
    for (const std::string &a : extra)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    child_start_failed(cs, argv[0], errno);
}

// Waits until the child pid has ended; its status as m_wait reports it, or
// -1 when no such child is left. A signal noted meanwhile is acted on at
// once: the child may take its time.
int wait_child(pid_t pid) {
    return m_wait_pid(pid);
}

// The child has had the line to itself: claim it again, throw away what it
// left behind (unless the line's input was relayed to it and what waits is
// the session's) and put the line settings back, which it may have changed.
void reclaim_line(bool discard_input) {
    // The child removed our lock; one found now belongs to someone else.
    line_child_done();
    lockfile_forget();
    lockfile_create(0);
    if (discard_input) m_flush(the_line.portfd);
    port_init();
}

// ---- File transfers ----

// The program a command line runs, as the user wrote it (for messages).
static std::string program_name(const char *cmd) {
    std::string copy = cmd ? cmd : "";
    char *words[127];
    if (fastexec_split(copy.data(), words, 126) <= 0) return "";
    return words[0];
}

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
// backslashes work as there), but never translated; one that begins with
// "-" is given as "./name", as a chosen one is.
static void typed_names(xfer_names &n, const char *text) {
    n.text = text;
    std::string copy = text;
    char *words[127];
    int k = fastexec_split(copy.data(), words, 126);
    for (int i = 0; i < k; i++)
        n.args.push_back(words[i][0] == '-' ? std::string("./") + words[i] : std::string(words[i]));
}

// Logs a progress line of the transfer program, trimmed.
static void log_chunk(const char *chunk) {
    char t[160];
    trim(t, chunk, (int)sizeof t);
    do_log("%s", t);
}

// One pipe read can end in the middle of a line or carry several, so the
// output is cut into lines here, at carriage returns (the programs redraw
// their byte counts with them) and line feeds. Every "Receiving" and
// "Sending" line is logged; of the "Bytes" lines that follow one, only the
// last, before the next file starts or when the program ends.
void progress_log::feed(const char *data, size_t n) {
    for (size_t i = 0; i < n; i++) {
        char c = data[i];
        if (c == '\r' || c == '\n') {
            line_done();
        } else if (line.size() < MAXLINE) {
            line += c; // the rest of an overlong line is dropped
        }
    }
}

void progress_log::end() {
    line_done();
    if (have_bytes) log_chunk(bytes.c_str());
    have_bytes = false;
}

void progress_log::line_done() {
    size_t b = line.find_first_not_of(" \t");
    if (b != std::string::npos) {
        const char *word = line.c_str() + b;
        if (strncmp(word, "Receiving", 9) == 0 || strncmp(word, "Sending", 7) == 0) {
            if (have_bytes) log_chunk(bytes.c_str());
            have_bytes = false;
            log_chunk(word);
        } else if (strncmp(word, "Bytes", 5) == 0) {
            bytes = word;
            have_bytes = true;
        }
    }
    line.clear();
}

// Reads the program's error output into the progress window until the
// program closes it, logging its "Receiving", "Sending" and "Bytes" lines.
static void show_progress(WIN *win, int fd, int logit) {
    char buf[160];
    progress_log log;
    for (;;) {
        // A termination signal ends the program (and the child) from here:
        // the program may wait on this pipe for as long as the child runs.
        struct pollfd p = {fd, POLLIN, 0};
        const int r = poll_or_signal(&p, 1, -1);
        if (r < 0) break;
        if (r == 0) continue;
        ssize_t n = read(fd, buf, 159);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf[n] = '\0';
        if (win) pl_wputs(win, buf);
        transfer_session.timer_update();
        if (logit) log.feed(buf, (size_t)n);
    }
    if (logit) log.end();
}

// File names as the log shows a run's command line: separated by blanks.
static std::string names_text(const std::vector<std::string> &files) {
    std::string t;
    for (const std::string &f : files) {
        if (!t.empty()) t += ' ';
        t += f;
    }
    return t;
}

// ---- A receiver fed through a pipe ----
//
// A download started on bytes already read from the line (the zmodem
// signature and what followed it in the same read) gives the receiver a
// pipe as its standard input, its output going to the line as usual. A
// relay process writes the held bytes into the pipe and then what the line
// delivers, until the receiver has ended; it then hands back, through a
// second pipe, what the receiver did not read: the bytes still in its pipe
// and those read from the line but not yet passed on. So no byte is lost or
// given twice.

struct receiver_feed {
    int in[2] = {-1, -1}; // the receiver's standard input
    pid_t relay = -1;     // the relay process
    int back = -1;        // where the relay hands back the bytes not taken
};

static void close_fd(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Appends what can be read from fd without waiting to out.
static void read_available(int fd, std::string &out) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        out.append(buf, (size_t)n);
    }
}

// The relay process: feeds the receiver `receiver` until it has ended, then
// writes the bytes it did not take to back_fd.
[[noreturn]] static void run_relay(pid_t receiver, int line, int to, int from, int back_fd,
                                   const char *held, int len, int shown) {
    signal(SIGINT, SIG_IGN); // Ctrl-C ends the receiver; the relay then hands back
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    // The end of the receiver is seen through a process descriptor; without
    // one the relay lets go of the pipe's read end and sees the end as the
    // pipe losing its reader (bytes left in the pipe are then the receiver's).
    int pidfd = (int)syscall(SYS_pidfd_open, receiver, 0);
    if (pidfd < 0) close_fd(from);
    // A receiver that stops reading must not hold the relay in a write.
    fcntl(to, F_SETFL, fcntl(to, F_GETFL) | O_NONBLOCK);
    std::string pending(held, (size_t)len);
    size_t total = pending.size(); // bytes of the stream so far
    size_t sent = 0;
    char buf[4096];
    for (;;) {
        const bool have = sent < pending.size();
        struct pollfd p[3] = {{to, (short)(have ? POLLOUT : 0), 0},
                              {have ? -1 : line, POLLIN, 0},
                              {pidfd, POLLIN, 0}};
        if (poll(p, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p[2].revents || (p[0].revents & (POLLERR | POLLHUP))) break;
        if (p[0].revents & POLLOUT) {
            ssize_t w = write(to, pending.data() + sent, pending.size() - sent);
            if (w < 0 && errno != EINTR && errno != EAGAIN) break;
            if (w > 0) sent += (size_t)w;
            if (sent == pending.size()) {
                pending.clear();
                sent = 0;
            }
        }
        if (p[1].revents) {
            ssize_t n = read(line, buf, sizeof buf);
            if (n > 0) {
                pending.append(buf, (size_t)n);
                total += (size_t)n;
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                line = -1; // the line has gone: the receiver ends by itself
        }
    }
    std::string rest;
    if (from >= 0) read_available(from, rest);
    rest.append(pending, sent, std::string::npos);
    // The stream's first bytes, shown by the session already, stay untold.
    const size_t may_return = total - (size_t)shown;
    if (rest.size() > may_return) rest.erase(0, rest.size() - may_return);
    for (size_t off = 0; off < rest.size();) {
        ssize_t w = write(back_fd, rest.data() + off, rest.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        off += (size_t)w;
    }
    _exit(0);
}

// Starts the relay for the receiver that was given f.in[0]: true when it runs.
static bool start_relay(receiver_feed &f, pid_t receiver, const int progress[2], const char *held,
                        int len, int shown) {
    int back[2];
    if (pipe(back) < 0) return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(back[0]);
        close(back[1]);
        return false;
    }
    if (pid == 0) {
        close(back[0]);
        // The progress pipe must reach its end when the receiver ends.
        if (progress[0] >= 0) close(progress[0]);
        if (progress[1] >= 0) close(progress[1]);
        run_relay(receiver, line_child_fd(), f.in[1], f.in[0], back[1], held, len, shown);
    }
    close(back[1]);
    f.relay = pid;
    running_relay = pid;
    f.back = back[0];
    return true;
}

// After the receiver has ended: the bytes the relay hands back.
static void finish_relay(receiver_feed &f, std::string *back) {
    if (f.back >= 0) {
        char buf[4096];
        for (;;) {
            ssize_t n = read(f.back, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            back->append(buf, (size_t)n);
        }
        close_fd(f.back);
    }
    if (f.relay > 0) {
        while (waitpid(f.relay, nullptr, 0) < 0 && errno == EINTR) {
        }
        f.relay = -1;
        running_relay = 0;
    }
}

// How one run of a protocol program went.
struct xfer_run {
    bool forked = false; // the child was made at all
    bool killed = false; // ended by a signal (Ctrl-C)
    int start_err = 0;   // the program could not be started: why
    std::string failure; // what the user is told, empty on success
    bool fed = false;    // the receiver read the line through a pipe
};

// Bytes already read from the line that a download starts on, and where
// those that are not the receiver's go.
struct held_bytes {
    const char *data;
    int len;
    int shown;         // the first bytes, shown by the session already
    std::string *back; // what the receiver did not take
};

// The child's side of run_program: the line as its standard input and
// output (the feed pipe as its input when it is fed), its error output into
// the progress pipe, and the protocol program run in it.
[[noreturn]] static void exec_protocol(int g, const std::vector<std::string> &files, bool iored,
                                       bool fed, int line, const receiver_feed &feed,
                                       const int pipefd[2], child_start *cs) {
    if (iored && line >= 0) {
        dup2(fed ? feed.in[0] : line, 0);
        dup2(line, 1);
    }
    if (fed) {
        close(feed.in[0]);
        close(feed.in[1]);
    }
    if (pipefd[1] >= 0) {
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        close(pipefd[1]);
    }
    lockfile_remove();
    default_signals();
    exec_translated(P_PPROG(g), files, cs);
    _exit(1);
}

// The program could not be started: logged, and shown in the window.
static void tell_start_failure(xfer_run &r, const std::string &prog, WIN *win) {
    r.failure = child_start_message(prog, r.start_err);
    do_log("%s", r.failure.c_str());
    if (win) {
        pl_wputs(win, "\n");
        pl_wputs(win, r.failure.c_str());
    }
}

// How the program of row g ended, from its wait status. Stopped with Ctrl-C:
// a failure, told and logged like any other. Killed by a signal from
// elsewhere: the window goes at once. Otherwise the program succeeded only
// when it started and ended with status 0.
static void judge_exit(xfer_run &r, int g, int status) {
    const bool interrupted = child.child_interrupted != 0;
    r.killed = !interrupted && (status < 0 || (status & 0xff00) != 0);
    const int code = status & 0xff;
    if (interrupted) {
        char msg[160];
        snprintf(msg, sizeof msg, _("%s stopped by Ctrl-C"), program_name(P_PPROG(g)).c_str());
        r.failure = msg;
        if (is_yes(P_LOGXFER)) do_log("%s", msg);
    } else if (!r.killed && !r.start_err && code != 0) {
        char msg[160];
        snprintf(msg, sizeof msg, _("%s ended with exit status %d"),
                 program_name(P_PPROG(g)).c_str(), code);
        r.failure = msg;
    }
}

// The parent's side of run_program once the child runs: the relay started
// when the receiver is fed, the progress shown until the program ends, and
// how it ended.
static void watch_program(xfer_run &r, int g, pid_t pid, WIN *win, receiver_feed &feed,
                          const int pipefd[2], child_start *cs, const held_bytes *held) {
    child.udpid = pid;
    child.child_interrupted = 0;
    std::string prog;
    r.start_err = child_start_wait(cs, &prog);
    if (r.fed && !r.start_err && start_relay(feed, pid, pipefd, held->data, held->len, held->shown))
        held->back->clear();
    close_fd(feed.in[0]);
    close_fd(feed.in[1]);
    if (r.start_err) tell_start_failure(r, prog, win);
    if (win) {
        setcbreak(CONSOLE_DIALOG);
        enab_sig(1, 0);
    }
    signal(SIGINT, udcatch);
    if (pipefd[0] >= 0) {
        close(pipefd[1]);
        show_progress(win, pipefd[0], is_yes(P_LOGXFER));
    }
    int status = wait_child(pid);
    child.udpid = 0;
    if (r.fed) finish_relay(feed, held->back);
    signal(SIGINT, SIG_IGN);
    if (pipefd[0] >= 0) close(pipefd[0]);
    judge_exit(r, g, status);
}

// Runs the protocol program of row g with these file names on the line,
// its progress in win (when there is one), and waits for it. With held
// bytes the receiver reads the line through a pipe, and what waits on the
// line is its, not to be discarded.
static xfer_run run_program(int g, const std::vector<std::string> &files, WIN *win, bool iored,
                            const held_bytes *held) {
    xfer_run r;
    int pipefd[2] = {-1, -1};
    if (win && pipe(pipefd) < 0) {
        pipefd[0] = pipefd[1] = -1;
        werror("%s", _("pipe() call failed"));
    }

    receiver_feed feed;
    r.fed = held && iored && the_line.portfd >= 0 && pipe(feed.in) == 0;

    child_start cs;
    child_start_open(&cs);
    if (!r.fed) m_flush(the_line.portfd);
    const int line = line_child_fd(); // the child's view of the line, made before it starts
    pid_t pid = fork();
    if (pid < 0) {
        werror("%s", _("Out of memory: could not fork()"));
        child_start_close(&cs);
        if (pipefd[0] >= 0) {
            close(pipefd[0]);
            close(pipefd[1]);
        }
        close_fd(feed.in[0]);
        close_fd(feed.in[1]);
        return r;
    }
    if (pid == 0) exec_protocol(g, files, iored, r.fed, line, feed, pipefd, &cs);
    r.forked = true;
    watch_program(r, g, pid, win, feed, pipefd, &cs, held);
    return r;
}

static void transfer(int what, int nr, const char *held, int len, int shown, std::string *back);

void updown(int what, int nr) {
    transfer(what, nr, nullptr, 0, 0, nullptr);
}

void updown_held(int nr, const char *held, int len, int shown, std::string *back) {
    transfer('D', nr, held, len, shown, back);
}

// The protocol rows of direction what, offered in a menu: the row chosen,
// or -1 when there is none or the user chose none.
static int choose_protocol(int what) {
    const char *title = what == 'U' ? _("Upload") : _("Download");
    const char *names[13];
    int rows[12];
    int n = 0;
    for (int i = 0; i < 12; i++) {
        const protocol_slot p = settings.protocol(i);
        if (p.used && p.direction == what) {
            names[n] = p.name;
            rows[n++] = i;
        }
    }
    names[n] = nullptr;
    if (n == 0) return -1;
    int c =
        pl_wselect(30, 7, names, nullptr, title, display.stdattr, display.mfcolor, display.mbcolor);
    if (c < 1 || c > n) return -1;
    return rows[c - 1];
}

// The file names for the program of slot, chosen in the file selector or
// typed: 0, or -1 when the user gave up.
static int ask_file_names(int what, const protocol_slot &slot, xfer_names &names) {
    const int howmany = !slot.multiple ? 1 : what == 'U' ? -1 : 0;
    if (is_yes(P_FSELW) && (what == 'U' || is_yes(P_ASKDNDIR))) {
        char *s = filedir(howmany, what == 'D', what == 'D' ? P_DOWNDIR : P_UPDIR);
        if (!s) return -1;
        if (howmany != 0) selector_names(names, s);
    } else if (slot.gets_names) {
        char buf[160] = "";
        if (!input(_("Please enter file names"), buf)) return -1;
        if (howmany != 0) typed_names(names, buf);
    }
    return 0;
}

// A program takes a limited number of words, its own ones included: more
// names than fit are sent in several runs, each with as many as fit, one
// after the other, until one of them fails.
static std::vector<std::vector<std::string>> split_into_runs(int g,
                                                             const std::vector<std::string> &args) {
    std::vector<std::vector<std::string>> runs;
    std::vector<std::string> prog_words;
    const int nprog = translated_words(P_PPROG(g), &prog_words);
    const size_t per_run = nprog > 0 && nprog < FASTEXEC_MAXWORDS ? FASTEXEC_MAXWORDS - nprog : 0;
    if (per_run == 0 || args.size() <= per_run) {
        runs.push_back(args); // a command line that cannot run says so itself
    } else {
        for (size_t i = 0; i < args.size(); i += per_run)
            runs.emplace_back(args.begin() + (long)i,
                              args.begin() + (long)std::min(i + per_run, args.size()));
    }
    return runs;
}

// The progress window of a program that does not draw the whole screen
// itself; for one that does, the screen is left to it and there is none.
static WIN *open_progress_window(int what, const protocol_slot &slot) {
    if (slot.full_screen) {
        pl_wleave();
        return nullptr;
    }
    char t[64];
    snprintf(t, sizeof t, _("%.30s %s - Press CTRL-C to quit"), slot.name,
             what == 'U' ? _("upload") : _("download"));
    WIN *win = pl_wopen(10, 7, 70, 13, BORDER_SINGLE, display.stdattr, display.mfcolor,
                        display.mbcolor, 1, 0, 1);
    if (win) pl_wtitle(win, TITLE_CENTER, t);
    return win;
}

// What a transfer runs: the protocol row, its program's settings, the file
// names, and those names cut into runs.
struct xfer_plan {
    int row = 0;
    protocol_slot slot;
    xfer_names names;
    std::vector<std::vector<std::string>> runs;
};

// Run i could not even be forked: the screen and the console are given
// back as they were before the transfer, and the directory too.
static void abandon_transfer(WIN *win, size_t i) {
    if (i > 0 && win) {
        enab_sig(0, 0);
        setcbreak(CONSOLE_SESSION);
    }
    if (win)
        pl_wclose(win, 1);
    else
        pl_wreturn();
    if (i > 0 && !win) setcbreak(CONSOLE_SESSION);
    mcd("");
}

// Runs the plan's runs one after the other until one fails; r is how the
// last one went and *sent the names given to runs that succeeded. -1 when a
// run could not be forked (the transfer is then abandoned already).
static int run_all(const xfer_plan &plan, WIN *win, const held_bytes *feed_from, xfer_run &r,
                   size_t *sent) {
    for (size_t i = 0; i < plan.runs.size(); i++) {
        if (i > 0) reclaim_line(); // the last run gave the line back
        std::string cmdline = std::string(P_PPROG(plan.row)) + " " +
                              (plan.runs.size() == 1 ? plan.names.text : names_text(plan.runs[i]));
        if (is_yes(P_LOGXFER)) do_log("%s", cmdline.c_str());
        r = run_program(plan.row, plan.runs[i], win, plan.slot.redirected,
                        i == 0 ? feed_from : nullptr);
        if (!r.forked) {
            abandon_transfer(win, i);
            return -1;
        }
        if (r.killed || !r.failure.empty()) break;
        *sent += plan.runs[i].size();
    }
    return 0;
}

// A run that failed leaves the names after it unsent: the message that says
// how many (logged), or "" when there is nothing to say.
static std::string unsent_message(const xfer_plan &plan, const xfer_run &r, size_t sent) {
    if (r.killed || r.failure.empty() || plan.runs.size() <= 1) return "";
    char msg[80];
    snprintf(msg, sizeof msg, _("%zu of %zu files not sent"), plan.names.args.size() - sent,
             plan.names.args.size());
    if (is_yes(P_LOGXFER)) do_log("%s", msg);
    return msg;
}

// The end of a transfer shown in its progress window: a failure stays up
// until the user has read it, a success is told (with a tune) or waited on.
static void finish_in_window(WIN *win, const xfer_run &r, const std::string &unsent) {
    enab_sig(0, 0);
    reclaim_line(!r.fed);
    setcbreak(CONSOLE_SESSION);
    mcd("");
    transfer_session.timer_update();
    if (!r.killed && !r.failure.empty()) {
        if (!r.start_err) {
            pl_wputs(win, "\n");
            pl_wputs(win, r.failure.c_str());
        }
        if (!unsent.empty()) {
            pl_wputs(win, "\n");
            pl_wputs(win, unsent.c_str());
        }
        pl_wputs(win, _("\n FAILED: press any key to continue..."));
        wxgetch();
    } else if (!r.killed) {
        if (is_yes(P_SOUND)) {
            pl_wputs(win, _("\n READY: press any key to continue..."));
            transfer_session.music();
        } else {
            sleep(1);
        }
    }
    pl_wclose(win, 1);
}

// The end of a transfer whose program had the whole screen: the screen
// comes back and a failure is told in a message.
static void finish_on_screen(xfer_run &r, const std::string &unsent) {
    pl_wreturn();
    reclaim_line(!r.fed);
    setcbreak(CONSOLE_SESSION);
    mcd("");
    transfer_session.timer_update();
    if (!r.killed && !r.failure.empty()) {
        if (!unsent.empty()) r.failure += ": " + unsent;
        werror("%s", r.failure.c_str());
    }
}

// What to run, asked of the user: the protocol row (nr, or chosen from the
// menu when nr is 0) and the file names. -1 when the user gave up or the
// row has no program.
static int plan_transfer(int what, int nr, xfer_plan &plan) {
    plan.row = nr != 0 ? nr : choose_protocol(what);
    if (plan.row < 0) return -1;
    // A row the table does not have (a zauto letter past the last row), or
    // a free row, has no program to run.
    plan.slot = settings.protocol(plan.row);
    if (!plan.slot.used) return -1;
    if (ask_file_names(what, plan.slot, plan.names) < 0) return -1;
    plan.runs = split_into_runs(plan.row, plan.names.args);
    return 0;
}

// A transfer of protocol row nr (0: from the menu); a download may start on
// held bytes already read from the line (see above), and the bytes that are
// not the receiver's are put into *back.
static void transfer(int what, int nr, const char *held, int len, int shown, std::string *back) {
    // Until a receiver takes them, the held bytes are not the transfer's.
    if (back && held && len > shown) back->assign(held + shown, (size_t)(len - shown));
    if (mcd(what == 'U' ? P_UPDIR : P_DOWNDIR) < 0) return;
    xfer_plan plan;
    if (plan_transfer(what, nr, plan) < 0) {
        mcd("");
        return;
    }
    WIN *win = open_progress_window(what, plan.slot);
    held_bytes hb{held, len, shown, back};
    xfer_run r;
    size_t sent = 0;
    if (run_all(plan, win, held && back ? &hb : nullptr, r, &sent) < 0) return;
    const std::string unsent = unsent_message(plan, r, sent);
    if (win)
        finish_in_window(win, r, unsent);
    else
        finish_on_screen(r, unsent);
}
