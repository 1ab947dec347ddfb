// Scripts, the interactive kermit and pasting a file to the line.
#include "base/deferred_signals.h"
#include "base/messages.h"
#include "base/base.h"
#include "line/line.h"
#include "screen/screen.h"
#include "emulator/emulator.h"
#include "settings/settings.h"
#include "files/files.h"
#include "transfers/transfers.h"
#include "transfers/child_programs.h"
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- Scripts ----

script_state login_script = {};

// The columns of a field of the script dialog: where it starts after its
// label and how many it shows (a longer value scrolls while it is edited).
static constexpr int FIELD_COLUMN = 25, FIELD_WIDTH = 32;

// Edits one field of the script dialog on its row, after its label; what
// was shown there goes first, so that nothing is left of a longer value.
static void edit_field(WIN *w, int row, char *value, int maxlen, int masked) {
    pl_wlocate(w, FIELD_COLUMN, row);
    pl_wclreol(w);
    pl_wgets(w, value, FIELD_WIDTH, maxlen, masked);
}

// The "Run a script" dialog: 0 to run, -1 when left with Escape.
static int script_dialog() {
    WIN *w = pl_wopen(10, 5, 70, 10, BORDER_DOUBLE, display.stdattr, display.mfcolor,
                      display.mbcolor, 0, 0, 1);
    if (!w) return -1;
    pl_wtitle(w, TITLE_CENTER, _("Run a script"));
    pl_wputs(w, "\n");
    pl_wprintf(w, "%s %s\n", _(" A -   Username        :"), login_script.scr_user[0] ? _("Same as last") : "");
    pl_wprintf(w, "%s %s\n", _(" B -   Password        :"), login_script.scr_passwd[0] ? _("Same as last") : "");
    // A long name is shown as far as the box allows.
    pl_wprintf(w, "%s %.*s\n", _(" C -   Name of script  :"), FIELD_WIDTH, login_script.scr_name);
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
            login_script.scr_user[0] = '\0';
            edit_field(w, 1, login_script.scr_user, (int)sizeof login_script.scr_user, 0);
            break;
        case 'B':
            login_script.scr_passwd[0] = '\0';
            edit_field(w, 2, login_script.scr_passwd, (int)sizeof login_script.scr_passwd, 1);
            break;
        case 'C':
            edit_field(w, 3, login_script.scr_name, (int)sizeof login_script.scr_name, 0);
            break;
        case 13:
        case 10:
            if (login_script.scr_name[0]) {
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

// A question of the script (ask()): a dialog as wide as the prompt needs.
// The answer, or false when the user left it with Escape.
static bool script_question(const std::string &prompt, bool hidden, std::string *answer) {
    int width = (int)mbslen(prompt.c_str()) + 4;
    if (width < 40) width = 40;
    if (width > the_screen.COLS - 4) width = the_screen.COLS - 4;
    WIN *w =
        pl_wopen(the_screen.COLS / 2 - width / 2, 10, the_screen.COLS / 2 - width / 2 + width - 1,
                 11, BORDER_DOUBLE, display.stdattr, display.mfcolor, display.mbcolor, 1, 0, 1);
    if (!w) return false;
    pl_wprintf(w, "%.*s", width, prompt.c_str());
    pl_wlocate(w, 0, 1);
    pl_wputs(w, "> ");
    char buf[128] = "";
    int r = pl_wgets(w, buf, width - 3, (int)sizeof buf, hidden);
    pl_wclose(w, 1);
    if (r < 0) return false;
    *answer = buf;
    return true;
}

// Answers one question of the script on its end of the question channel:
// "A" or "H" (hidden) and the prompt up to a line feed; the answer goes back
// as "=" and the text, or "!" when there is none. False when the channel
// has closed.
static bool answer_script(int askfd) {
    std::string request;
    char c;
    while (request.size() < 1024) {
        ssize_t n = read(askfd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (c == '\n') break;
        request += c;
    }
    std::string answer;
    bool got = !request.empty() && script_question(request.substr(1), request[0] == 'H', &answer);
    std::string reply = got ? "=" + answer + "\n" : "!\n";
    return write(askfd, reply.data(), reply.size()) == (ssize_t)reply.size();
}

// ---- A running script ----

// What a script run came to besides its wait status: the last line it wrote
// to its standard error (an error names its file and line there) and what
// the user chose while it ran.
struct script_run {
    pid_t pid = -1;
    std::string line;      // the message line being collected
    std::string last;      // the last complete one
    bool stopped = false;  // the user stopped it with the command key
    bool gone_tty = false; // the user's terminal has gone
};

// Collects the script's messages line by line.
static void note_messages(script_run &run, const char *s, ssize_t n) {
    constexpr size_t MAXLINE = 200; // longer messages are cut for the report
    for (ssize_t i = 0; i < n; i++) {
        const unsigned char c = (unsigned char)s[i];
        if (c == '\r' || c == '\n') {
            if (!run.line.empty()) run.last = run.line;
            run.line.clear();
        } else if (c >= ' ' && c != 0x7f && run.line.size() < MAXLINE) {
            run.line += (char)c;
        }
    }
}

// Keys go to the line in one write (unless a pause after each byte or
// after Return was asked for).
static void send_keys(const char *s, ssize_t n) {
    if (n <= 0) return;
    line_batch_begin();
    vt_opts.echo_flush_later = 1;
    for (ssize_t k = 0; k < n; k++)
        vt_send((unsigned char)s[k]);
    vt_opts.echo_flush_later = 0;
    line_batch_end();
}


// The command key typed while a script runs stays the user's: a small
// choice of stopping the script, sending the key itself to the line, or
// leaving the program.
static void script_choice(script_run &run) {
    char send_label[64];
    snprintf(send_label, sizeof send_label, _("Send CTRL-%c to the line"), escape + '@');
    const char *const choices[] = {_("Stop the script"), send_label, _("Leave Pelorin"), nullptr};
    const int c = pl_wselect(the_screen.COLS / 2 - 14, 8, choices, nullptr, _("Script running"),
                             display.stdattr, display.mfcolor, display.mbcolor);
    if (c == 2) {
        const char key = (char)escape;
        send_keys(&key, 1);
    } else if (c == 1 || c == 3) {
        kill(run.pid, SIGKILL);
        run.stopped = true;
        child.script_running = 0;
        if (c == 3) child.command_after_script = 'x';
    }
}

// Whether a byte typed is the command key (a Meta command key is not one
// byte, and reaches the line as it is).
static bool is_command_byte(unsigned char c) {
    return escape != 27 && escape > 0 && escape < 32 && c == escape;
}

// Relays the keys of one read to the line, up to a command key.
static void relay_keys(script_run &run, const char *buf, ssize_t n) {
    ssize_t from = 0;
    for (ssize_t k = 0; k < n && child.script_running; k++) {
        if (!is_command_byte((unsigned char)buf[k])) continue;
        send_keys(buf + from, k - from);
        from = k + 1;
        script_choice(run);
    }
    if (child.script_running) send_keys(buf + from, n - from);
}

// The user's terminal has gone: a hang-up noted meanwhile ends the program
// from here; otherwise the script ends, and the program after it, as the
// session does when its keyboard is gone.
static void terminal_gone(script_run &run) {
    act_on_signals();
    kill(run.pid, SIGKILL);
    run.gone_tty = true;
    child.script_running = 0;
    child.command_after_script = -1;
}

// Relays the script's messages to the screen and the user's keys to the
// line until the script's output ends or it is stopped; answers its
// questions. A noted signal is acted on at once, however busy the script
// keeps the screen.
static void relay_script(script_run &run, int errfd, int askfd) {
    char buf[80];
    bool first_message = true;
    while (child.script_running) {
        struct pollfd pfd[3] = {{errfd, POLLIN, 0}, {0, POLLIN, 0}, {askfd, POLLIN, 0}};
        int r = poll_or_signal(pfd, askfd >= 0 ? 3 : 2, -1);
        if (r < 0) break;
        if (r == 0) continue;
        if (askfd >= 0 && pfd[2].revents) {
            if (!answer_script(askfd)) askfd = -1;
            pl_wflush();
        }
        if (pfd[0].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL)) {
            ssize_t n = read(errfd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                child.script_running = 0;
                break;
            }
            // The script's messages are shown, never taken for the host's;
            // the first begins a row of its own, not after a prompt the host
            // left on the screen.
            if (first_message && vt.win != nullptr && vt.win->curx != 0) vt_out_shown("\r\n", 2);
            first_message = false;
            vt_out_shown(buf, (int)n);
            note_messages(run, buf, n);
        }
        if (child.script_running && (pfd[1].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) {
            ssize_t n = read(0, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0)
                terminal_gone(run);
            else
                relay_keys(run, buf, n);
        }
        transfer_session.timer_update();
        pl_wflush();
    }
}

// The descriptors pelorin hands a script besides the line: the password's
// pipe and the question channel. Closed when the run ends.
struct script_channels {
    int pass[2] = {-1, -1};
    int ask[2] = {-1, -1};
    script_channels() {
        // The password is small: it fits the pipe before the child reads.
        if (pipe2(pass, O_CLOEXEC) == 0) {
            size_t n = strlen(login_script.scr_passwd);
            if (write(pass[1], login_script.scr_passwd, n) != (ssize_t)n)
                close_pair(pass);
            else {
                close(pass[1]);
                pass[1] = -1;
            }
        }
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ask) < 0) ask[0] = ask[1] = -1;
    }
    ~script_channels() {
        close_pair(pass);
        close_pair(ask);
    }
    static void close_pair(int *p) {
        for (int i = 0; i < 2; i++)
            if (p[i] >= 0) close(p[i]), p[i] = -1;
    }
    // In the child: the interpreter's ends stay open across exec and are
    // named in its environment.
    void hand_over() {
        hand(pass[0], "TALVO_PASS_FD");
        hand(ask[1], "TALVO_ASK_FD");
    }
    static void hand(int fd, const char *name) {
        if (fd < 0) return;
        fcntl(fd, F_SETFD, 0);
        pl_setenv(name, std::to_string(fd).c_str());
    }
    // In pelorin once the child runs: only its end of the questions stays.
    void parent_side() {
        close_pair(pass);
        if (ask[1] >= 0) close(ask[1]), ask[1] = -1;
    }
};

// The name of the script, without its arguments.
static std::string script_name_only() {
    std::string name = login_script.scr_name;
    name.resize(strcspn(name.c_str(), " \t"));
    return name;
}

// An interpreter's error message: "file:line: text".
static bool names_file_and_line(const std::string &msg) {
    size_t colon = msg.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    size_t i = colon + 1;
    size_t digits = 0;
    while (i < msg.size() && msg[i] >= '0' && msg[i] <= '9') {
        i++;
        digits++;
    }
    return digits > 0 && i < msg.size() && msg[i] == ':';
}

// Tells on screen and in the activity log how the script ended. A script
// that did its work is told on the status line; any other end is written
// where its messages appeared, so that it stays in view.
static void report_script_end(const script_run &run, int status) {
    const std::string name = script_name_only();
    const int code = status & 0xff;
    char msg[320];
    if (run.stopped)
        snprintf(msg, sizeof msg, _("Script %s stopped"), name.c_str());
    else if (child.child_interrupted)
        snprintf(msg, sizeof msg, _("Script %s stopped by Ctrl-C"), name.c_str());
    else if (status < 0)
        snprintf(msg, sizeof msg, _("Script %s ended"), name.c_str());
    else if (status & 0xff00)
        snprintf(msg, sizeof msg, _("Script %s ended: killed by signal %d"), name.c_str(),
                 (status >> 8) & 0x7f);
    else if (code == 1 && names_file_and_line(run.last))
        snprintf(msg, sizeof msg, _("Script %s ended: %s"), name.c_str(), run.last.c_str());
    else
        snprintf(msg, sizeof msg, _("Script %s ended: exit status %d"), name.c_str(), code);
    do_log("%s", msg);
    if (run.gone_tty) return;
    if (status == 0 && !run.stopped && !child.child_interrupted) {
        transfer_session.status_set_display(msg, 0);
        transfer_session.show_status();
        return;
    }
    std::string text = msg;
    text += "\r\n";
    if (vt.win != nullptr && vt.win->curx != 0) text.insert(0, "\r\n");
    vt_out_shown(text.data(), (int)text.size());
    pl_wflush();
}

// The script, user and password to run with: asked in the dialog, or the
// values handed in. 0, or -1 when the user gave up.
static int take_script_values(int ask, const char *s, const char *l, const char *p) {
    if (ask) return script_dialog() < 0 ? -1 : 0;
    // The caller may hand in the remembered values themselves (the -S
    // option gives scr_name): each is copied out before any is changed.
    const std::string user = l ? l : "", name = s ? s : "", pass = p ? p : "";
    snprintf(login_script.scr_user, sizeof login_script.scr_user, "%s", user.c_str());
    snprintf(login_script.scr_name, sizeof login_script.scr_name, "%s", name.c_str());
    snprintf(login_script.scr_passwd, sizeof login_script.scr_passwd, "%s", pass.c_str());
    return 0;
}

// How the interpreter is started: its command line and the arguments after
// it.
struct script_command {
    std::string cmdline;
    std::vector<std::string> extra;
};

// The interpreter and the script with its arguments are one command line;
// the log file and the home directory follow as arguments of their own, so
// that a blank or an escape in them changes nothing.
static script_command make_script_command() {
    script_command c;
    c.cmdline = std::string(P_SCRIPTPROG) + " " + login_script.scr_name;
    if (c.cmdline.size() > 127) c.cmdline.resize(127);
    if (logfname[0]) {
        c.extra.emplace_back(logfname);
        c.extra.emplace_back(homedir);
    }
    return c;
}

// The child's side: the line as the script's standard input and output,
// its error output into the pipe, its values in the environment, and the
// interpreter run.
[[noreturn]] static void exec_script(int line, const int pipefd[2], script_channels &ch,
                                     const script_command &c, child_start *cs) {
    char termlin[16];
    snprintf(termlin, sizeof termlin, "%d", login_script.lines);
    if (line >= 0) {
        dup2(line, 0);
        dup2(line, 1);
        // The script has the line as its standard input and output; a
        // copy under another number stays only for an interpreter whose
        // command line names it ("%f").
        if (line > 2 && strstr(P_SCRIPTPROG, "%f") == nullptr) close(line);
    }
    dup2(pipefd[1], 2);
    close(pipefd[0]);
    close(pipefd[1]);
    default_signals();
    pl_setenv("LOGIN", login_script.scr_user);
    unsetenv("PASS");
    ch.hand_over();
    pl_setenv("TERMLIN", termlin);
    // Tells talvo that the last two arguments are ours, so that they
    // are never taken for the script's (nor its last two for ours).
    if (c.extra.empty())
        unsetenv("TALVO_TRAILING");
    else
        pl_setenv("TALVO_TRAILING", "2");
    exec_translated(c.cmdline.c_str(), c.extra, cs);
    _exit(1);
}

// The interpreter could not be started: told where the script's own
// messages would have appeared, and logged.
static void tell_script_start_failure(const std::string &prog, int start_err) {
    std::string msg = child_start_message(prog, start_err);
    do_log("%s", msg.c_str());
    msg += "\r\n";
    vt_out_shown(msg.data(), (int)msg.size());
    pl_wflush();
}

// The parent's side once the script runs: its messages and questions
// relayed until it ends, then the console and the directory given back and
// its end told.
static void watch_script(pid_t pid, const int pipefd[2], script_channels &ch, child_start *cs) {
    child.udpid = pid;
    child.child_interrupted = 0;
    std::string prog;
    const int start_err = child_start_wait(cs, &prog);
    if (start_err) tell_script_start_failure(prog, start_err);
    setcbreak(CONSOLE_DIALOG);
    enab_sig(1, 0);
    signal(SIGINT, udcatch);
    close(pipefd[1]);
    ch.parent_side();
    script_run run;
    run.pid = pid;
    child.script_running = 1;
    relay_script(run, pipefd[0], ch.ask[0]);
    child.script_running = 0;

    const int status = wait_child(pid);
    child.udpid = 0;
    line_child_done();
    enab_sig(0, 0);
    signal(SIGINT, SIG_IGN);
    setcbreak(CONSOLE_SESSION);
    close(pipefd[0]);
    transfer_session.scriptname("");
    mcd("");
    if (!start_err) report_script_end(run, status);
}

void talvo(int ask, const char *s, const char *l, const char *p) {
    // A script talks to the far side through its standard input and output;
    // with no line open they would be the user's own terminal.
    if (the_line.portfd < 0) {
        werror("%s", _("Cannot run a script: no line is open"));
        return;
    }
    if (take_script_values(ask, s, l, p) < 0) return;
    transfer_session.close_temporary_status();
    transfer_session.scriptname(login_script.scr_name);

    int pipefd[2];
    if (pipe(pipefd) < 0) return;
    if (mcd(P_SCRIPTDIR) < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return;
    }
    // The password goes to the interpreter on a pipe of its own, read once,
    // never in its environment (which the user's other programs can read
    // for as long as it runs); questions of the script come on a socket
    // pair.
    script_channels ch;
    const script_command cmd = make_script_command();

    child_start cs;
    child_start_open(&cs);
    const int line = line_child_fd(); // the script's view of the line, made before it starts
    pid_t pid = fork();
    if (pid < 0) {
        werror("%s", _("Out of memory: could not fork()"));
        child_start_close(&cs);
        close(pipefd[0]);
        close(pipefd[1]);
        mcd("");
        return;
    }
    if (pid == 0) exec_script(line, pipefd, ch, cmd, &cs);
    watch_script(pid, pipefd, ch, &cs);
}

// ---- Kermit ----

void kermit() {
    if (!P_KERMIT[0]) {
        werror("%s", _("No kermit path defined!"));
        return;
    }
    pl_wleave();
    child_start cs;
    child_start_open(&cs);
    pid_t pid = fork();
    if (pid < 0) {
        child_start_close(&cs);
        pl_wreturn();
        werror("%s", _("Out of memory: could not fork()"));
        return;
    }
    if (pid == 0) {
        // Kermit opens the device itself (through "%l" in its command line).
        if (the_line.portfd >= 0) close(the_line.portfd);
        lockfile_remove();
        default_signals();
        exec_translated(P_KERMIT, {}, &cs);
        _exit(1);
    }
    std::string prog;
    int err = child_start_wait(&cs, &prog);
    wait_child(pid);
    pl_wreturn();
    reclaim_line();
    if (err) {
        std::string msg = child_start_message(prog, err);
        do_log("%s", msg.c_str());
        werror("%s", msg.c_str());
    }
}

// ---- Paste ----

// Shows what the remote side sent while a paste waits for it.
static void paste_show(const char *buf, int n) {
    const bool strip = settings.mark_or_space();
    for (int i = 0; i < n; i++) {
        unsigned char c = (unsigned char)buf[i];
        vt_out(strip ? c & 0x7f : c);
    }
    pl_wflush();
}

int paste_file() {
    if (!filedir(1, 0, P_UPDIR)) return 0;
    const char *name = filedir_file(0);
    if (!name || !name[0]) return 0;
    FILE *fp = fopen(name, "r");
    if (!fp) {
        werror("%s: %s", name, strerror(errno));
        return -1;
    }
    // What the far side sends, and the local echo, go to the terminal.
    transfer_session.close_temporary_status();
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
        char buf[4097];
        int got = 0;
        if ((check_io(the_line.portfd, 0, 1000, buf, (int)sizeof buf, &got) & 1) && got > 0)
            paste_show(buf, got);
        // The line goes out in one write, as typed keys do.
        send_keys(line, n);
        pl_wflush();
        usleep(1000);
    }
    fclose(fp);
    return 0;
}
