// Running commands: command lines are split into words here and executed
// directly, never through a command interpreter; waiting for children; the
// environment they inherit.
#include "base/deferred_signals.h"
#include "base/base.h"
#include "base/child_start.h"
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// ---- Running commands ----

int fastexec_split(char *cmd, char **words, int maxwords) {
    // Up to the first backslash that quotes a blank, lone backslashes are
    // dropped (so "a\x" reads as "ax").
    for (char *p = cmd; *p;) {
        if (*p == '\\') {
            if (p[1] == ' ') break;
            memmove(p, p + 1, strlen(p + 1) + 1);
            continue;
        }
        p++;
    }

    int nwords = 0;
    char *r = cmd; // read position
    char *w = cmd; // write position, never ahead of r
    for (;;) {
        while (*r == ' ' || *r == '\t')
            r++;
        if (*r == '\0' || *r == '\n') break;
        if (nwords >= maxwords) return -1;
        words[nwords++] = w;
        char quote = 0;
        while (*r) {
            char c = *r;
            if (!quote && (c == ' ' || c == '\t' || c == '\n')) break;
            r++;
            if (c == '\\' && *r) {
                *w++ = *r++;
            } else if (quote && c == quote) {
                quote = 0;
            } else if (!quote && (c == '\'' || c == '"')) {
                quote = c;
            } else {
                *w++ = c;
            }
        }
        char stop = *r;
        *w++ = '\0';
        if (stop == '\0' || stop == '\n') break;
        r++;
    }
    return nwords;
}

int fastexec_args(char *cmd, const char *const *extra, int nextra) {
    enum { MAXWORDS = FASTEXEC_MAXWORDS };
    char *words[MAXWORDS + 1];
    int nwords = fastexec_split(cmd, words, MAXWORDS);
    if (nwords <= 0 || nextra < 0 || nextra > MAXWORDS - nwords) {
        errno = nwords == 0 ? ENOENT : E2BIG; // for the caller's message
        return -1;
    }
    // Extra arguments (file names) are passed as they are: no quoting,
    // splitting or escape can change what they mean.
    for (int i = 0; i < nextra; i++)
        words[nwords++] = const_cast<char *>(extra[i]);
    words[nwords] = nullptr;
    execvp(words[0], words);
    return -1;
}

int fastexec(char *cmd) {
    return fastexec_args(cmd, nullptr, 0);
}

int m_wait(int *status) {
    int st = 0;
    pid_t pid;
    // A signal (a window-size change, say) must not leave the child unreaped.
    for (;;) {
        pid = wait(&st);
        if (pid >= 0 || errno != EINTR) break;
        act_on_signals();
    }
    if (status) {
        if (pid < 0)
            *status = 0;
        else if (WIFSIGNALED(st))
            *status = (WTERMSIG(st) & 0x7f) << 8;
        else
            *status = WEXITSTATUS(st) & 0xff;
    }
    return (int)pid;
}

int fastsystem(const char *cmd, const char *in, const char *out, const char *err) {
    // Work on a copy: the caller's text is often a setting that must survive.
    std::string line = cmd ? cmd : "";
    bool background = false;
    size_t amp = line.rfind('&');
    if (amp != std::string::npos && amp + 1 == line.size()) {
        line.erase(amp);
        background = true;
    }

    child_start cs;
    child_start_open(&cs);
    pid_t pid = fork();
    if (pid < 0) {
        child_start_close(&cs);
        return -1;
    }
    if (pid == 0) {
        const char *names[3] = {in, out, err};
        const int modes[3] = {O_RDONLY, O_WRONLY, O_RDWR};
        for (int i = 0; i < 3; i++) {
            if (!names[i]) continue;
            int fd = open(names[i], modes[i]);
            if (fd < 0) _exit(-1);
            if (fd != i) {
                dup2(fd, i);
                close(fd);
            }
        }
        int r = fastexec(line.data());
        child_start_failed(&cs, line.c_str(), errno); // the split left the program's name first
        _exit(r);
    }
    std::string prog;
    if (int e = child_start_wait(&cs, &prog)) child_start_tell(prog, e);
    if (background) return 0;
    // Wait for this child in particular: an earlier background command may
    // end first.
    return m_wait_pid(pid);
}

int m_wait_pid(int pid) {
    const int pidfd = (int)syscall(SYS_pidfd_open, pid, 0);
    int status = -1;
    for (;;) {
        int ws = 0;
        const pid_t got = waitpid(pid, &ws, WNOHANG);
        if (got == pid) {
            status = WIFSIGNALED(ws) ? (WTERMSIG(ws) & 0x7f) << 8 : WEXITSTATUS(ws) & 0xff;
            break;
        }
        if (got < 0 && errno != EINTR) break;
        // Without a process descriptor the end is looked for ten times a second.
        struct pollfd p = {pidfd, POLLIN, 0};
        poll_or_signal(&p, pidfd >= 0 ? 1 : 0, pidfd >= 0 ? -1 : 100);
    }
    if (pidfd >= 0) close(pidfd);
    return status;
}

// ---- Environment ----

int pl_setenv(const char *name, const char *value) {
    // A name is compared up to "=": "LOGIN=x" names the variable LOGIN.
    std::string key(name ? name : "");
    size_t eq = key.find('=');
    if (eq != std::string::npos) key.erase(eq);
    if (key.empty()) return -1;
    return setenv(key.c_str(), value ? value : "", 1) == 0 ? 0 : -1;
}
