"""End-to-end harness: runs the real pelorin binary as a user would.

Each test gets a temporary HOME with its own configuration, its own lock
directory, and a line that is a pty pair or a Unix-domain socket. Full-screen
runs happen inside a private tmux server of a fixed size: send_keys types,
screen() reads what is shown. Every wait is bounded, and everything started is
cleaned up when the Session is closed.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

BIN = os.environ.get("PELORIN_BIN", os.path.join(os.getcwd(), "pelorin"))
CONFDIR = os.environ.get("PELORIN_CONFDIR", os.path.join(os.getcwd(), "etc"))
SRC = os.environ.get("PELORIN_SRC", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
PEERS = os.path.join(SRC, "tests", "peers")
TALVO = os.environ.get("TALVO_BIN", os.path.join(os.getcwd(), "talvo", "talvo"))
TEXTPUMP = os.environ.get("TEXTPUMP_BIN", os.path.join(os.getcwd(), "textpump", "textpump"))
EXAMPLES = os.path.join(SRC, "examples")


def build_program_settings():
    """The settings that point pelorin at the build's own companion programs
    (the script interpreter and the ASCII upload program), whatever the
    configuration directory compiled into it names."""
    return "pu scriptprog %s\npu pprog9 %s -dsv\n" % (TALVO, TEXTPUMP)


def confdir_is_the_builds():
    """Whether the compiled-in configuration directory is the build tree's
    own, where tests may write global files. A build configured for
    installing names a directory of the real system, which no test touches."""
    build = os.path.realpath(os.environ.get("PELORIN_BUILD", os.path.dirname(BIN)))
    return os.path.realpath(CONFDIR).startswith(build + os.sep)


def unique_name(prefix="t"):
    return "%s%s" % (prefix, uuid.uuid4().hex[:10])


class Home:
    """A temporary home directory with a personal configuration and a lock dir."""

    def __init__(self):
        self.path = tempfile.mkdtemp(prefix="pelhome.")
        # A configuration name of its own keeps parallel tests apart, also
        # for the global file in the shared configuration directory.
        self.confname = unique_name()
        self.global_files = []
        self.programs = False
        self.personal_text = None
        # A directory with a short name, for what a long TMPDIR would break:
        # Unix-domain socket names (at most 107 bytes) and names a window
        # must show whole. Under a short TMPDIR it is the home directory.
        self.short = self.path
        if len(self.path) > 40:
            self.short = tempfile.mkdtemp(prefix="pelshort.", dir="/tmp")
        # The lock directory is a setting's value, which has a length limit.
        self.lockdir = os.path.join(self.short, "lock")
        os.mkdir(self.lockdir)

    def personal(self, text):
        self.personal_text = text
        with open(os.path.join(self.path, ".pelconf." + self.confname), "w") as f:
            # The test's own lines come last, so that they win.
            f.write((build_program_settings() if self.programs else "") + text)

    def use_build_programs(self):
        """Names the build's companion programs in the personal file (for
        tests that run scripts or ASCII uploads)."""
        self.programs = True
        if self.personal_text is not None:
            self.personal(self.personal_text)

    def global_conf(self, text=""):
        """Writes the global file of this configuration name. Only a build
        whose configuration directory lies inside it has one a test may
        write; elsewhere the calling test is skipped."""
        if not confdir_is_the_builds():
            raise unittest.SkipTest("the configuration directory %s is not the build's own"
                                    % CONFDIR)
        os.makedirs(CONFDIR, exist_ok=True)
        path = os.path.join(CONFDIR, "pelconf." + self.confname)
        with open(path, "w") as f:
            f.write(text)
        if path not in self.global_files:
            self.global_files.append(path)

    def env(self, **extra):
        e = {
            "HOME": self.path,
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "TERM": "xterm",
            "LANG": "C.UTF-8",
        }
        e.update({k: v for k, v in extra.items() if v is not None})
        return e

    def cleanup(self):
        for p in self.global_files:
            try:
                os.unlink(p)
            except OSError:
                pass
        shutil.rmtree(self.path, ignore_errors=True)
        if self.short != self.path:
            shutil.rmtree(self.short, ignore_errors=True)


def run_cli(args, env, timeout=20, stdin=subprocess.DEVNULL):
    """Runs pelorin without a terminal; returns (status, stdout, stderr)."""
    p = subprocess.run([BIN] + list(args), env=env, stdin=stdin, capture_output=True,
                       timeout=timeout)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


class Line:
    """What the far side of a line does: send, read what arrived, wait for it.
    Subclasses give `master`, the far side's descriptor."""

    received = b""

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        fd = self.master
        while data:
            try:
                n = os.write(fd, data)
                data = data[n:]
            except BlockingIOError:
                time.sleep(0.01)

    def read_available(self):
        fd = self.master
        try:
            while True:
                chunk = os.read(fd, 65536)
                if not chunk:
                    break
                self.received += chunk
        except (BlockingIOError, OSError):
            pass
        return self.received

    def wait_received(self, needle, timeout=10):
        if isinstance(needle, str):
            needle = needle.encode()
        end = time.time() + timeout
        while time.time() < end:
            if needle in self.read_available():
                return True
            time.sleep(0.05)
        return False


class PtyLine(Line):
    """A pty pair: pelorin opens the slave by name, the test holds the master."""

    def __init__(self):
        self.master, slave = os.openpty()
        self.name = os.ttyname(slave)
        import tty
        tty.setraw(slave)
        os.close(slave)
        os.set_blocking(self.master, False)
        self.received = b""

    def close(self):
        try:
            os.close(self.master)
        except OSError:
            pass


class SocketLine(Line):
    """A Unix-domain socket line: pelorin connects to "unix#PATH", the test
    holds the accepted connection. `directory` is short enough for a socket
    name (a Home's `short`)."""

    def __init__(self, directory):
        import socket
        self.path = os.path.join(directory, "line.sock")
        self.name = "unix#" + self.path
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(self.path)
        self.listener.listen(1)
        self.conn = None
        self.received = b""

    @property
    def master(self):
        """The connection's descriptor, once pelorin has connected."""
        if self.conn is None:
            self.listener.settimeout(15)
            self.conn, _ = self.listener.accept()
            self.conn.setblocking(False)
        return self.conn.fileno()

    def close(self):
        for sock in (self.conn, self.listener):
            if sock is not None:
                try:
                    sock.close()
                except OSError:
                    pass


# The left and right sides of window frames, drawn with ASCII, the
# VT100 line-drawing set or box-drawing characters.
BOX_SIDES = "|\u2502\u2551\u2503"


class Session:
    """pelorin (or any command) in a private tmux server of a fixed size."""

    def __init__(self, command, env, width=80, height=24, cwd=None):
        self.sock = "pel" + uuid.uuid4().hex[:12]
        self.env = dict(env)
        self.width, self.height = width, height
        self.tmpdir = tempfile.mkdtemp(prefix="pelsess.")
        self.status_file = os.path.join(self.tmpdir, "status")
        self.stty_before = os.path.join(self.tmpdir, "stty.before")
        self.stty_after = os.path.join(self.tmpdir, "stty.after")
        # The shell wrapper records the terminal modes before and after the
        # run and the exit status, then keeps the pane open so the screen
        # after exit can be read too. Like the interactive shell a user runs
        # the program from, it outlives a Ctrl-C typed to the program (its
        # trap leaves the program the default action).
        wrapped = ("trap : INT; stty -g > %s; %s; echo $? > %s.tmp; stty -g > %s; mv %s.tmp %s; "
                   "sleep 600") % (
            self.stty_before, command, self.status_file, self.stty_after, self.status_file,
            self.status_file)
        tmux_env = dict(self.env)
        subprocess.run(["tmux", "-L", self.sock, "-f", tmux_conf(self.tmpdir), "new-session", "-d",
                        "-x", str(width), "-y", str(height), "-s", "main",
                        "env " + " ".join("%s=%s" % (k, shquote(v)) for k, v in self.env.items())
                        + " sh -c " + shquote(wrapped)],
                       env=tmux_env, check=True, cwd=cwd)

    def tmux(self, *args, check=True):
        return subprocess.run(["tmux", "-L", self.sock] + list(args), capture_output=True,
                              check=check)

    def send_keys(self, *keys):
        self.tmux("send-keys", "-t", "main", *keys)

    def send_literal(self, text):
        self.tmux("send-keys", "-t", "main", "-l", text)

    def screen(self):
        r = self.tmux("capture-pane", "-p", "-t", "main", check=False)
        return r.stdout.decode("utf-8", "replace")

    def screen_lines(self):
        return self.screen().split("\n")

    def wait_for(self, text, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            s = self.screen()
            if text in s:
                return s
            time.sleep(0.05)
        raise AssertionError("timed out waiting for %r; screen was:\n%s" % (text, self.screen()))

    def boxed_text(self):
        """The text inside the message boxes on the screen, with the line
        breaks of wrapped messages and all blanks taken out."""
        out = []
        for row in self.screen_lines():
            edges = [i for i, ch in enumerate(row) if ch in BOX_SIDES]
            if len(edges) >= 2:
                out.append(row[edges[0] + 1:edges[-1]])
        return "".join("".join(out).split())

    def shows_message(self, text):
        """Whether the screen shows `text`, also where a message box or the
        terminal's line wrap has broken it into lines."""
        needle = "".join(text.split())
        return needle in self.boxed_text() or needle in "".join(self.screen().split())

    def wait_for_message(self, text, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if self.shows_message(text):
                return self.screen()
            time.sleep(0.05)
        raise AssertionError("timed out waiting for message %r; screen was:\n%s"
                             % (text, self.screen()))

    def wait_message_gone(self, text, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if not self.shows_message(text):
                return
            time.sleep(0.05)
        raise AssertionError("message %r still shown:\n%s" % (text, self.screen()))

    def settled_screen(self, quiet=0.4, timeout=10):
        """The screen once it has stopped changing for `quiet` seconds."""
        end = time.time() + timeout
        last, since = None, time.time()
        while time.time() < end:
            cur = self.screen()
            if cur != last:
                last, since = cur, time.time()
            elif time.time() - since >= quiet:
                return cur
            time.sleep(0.05)
        return last

    def wait_gone(self, text, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            s = self.screen()
            if text not in s:
                return s
            time.sleep(0.05)
        raise AssertionError("timed out waiting for %r to go; screen was:\n%s" %
                             (text, self.screen()))

    def exit_status(self, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            try:
                with open(self.status_file) as f:
                    v = f.read().strip()
                if v:
                    return int(v)
            except OSError:
                pass
            time.sleep(0.05)
        return None

    def leave(self):
        """Leaves pelorin with the command key, X and "Yes"; returns the exit
        status."""
        self.send_keys("C-a", "x")
        self.wait_for("Leave Pelorin?")
        self.send_keys("Enter")
        if isinstance(self, ShellSession):
            self.finish()
        return self.exit_status()

    def pane_pid(self):
        r = self.tmux("list-panes", "-t", "main", "-F", "#{pane_pid}", check=False)
        try:
            return int(r.stdout.decode().strip())
        except ValueError:
            return None

    def program_pid(self, name="pelorin"):
        """Pid of the named program below the pane's shell."""
        root = self.pane_pid()
        if root is None:
            return None
        end = time.time() + 5
        while time.time() < end:
            r = subprocess.run(["ps", "-e", "-o", "pid=,ppid=,comm="], capture_output=True)
            procs = []
            for line in r.stdout.decode().splitlines():
                parts = line.split(None, 2)
                if len(parts) == 3:
                    procs.append((int(parts[0]), int(parts[1]), parts[2]))
            children = {root}
            changed = True
            while changed:
                changed = False
                for pid, ppid, _ in procs:
                    if ppid in children and pid not in children:
                        children.add(pid)
                        changed = True
            for pid, _, comm in procs:
                if pid in children and comm == name:
                    return pid
            time.sleep(0.05)
        return None

    def modes_restored(self):
        """True when the terminal modes after the run equal those before."""
        with open(self.stty_before) as f:
            before = f.read().strip()
        with open(self.stty_after) as f:
            after = f.read().strip()
        return before == after, before, after

    def pane_flags(self):
        """Cursor, keypad and alternate-screen state of the pane, from tmux."""
        r = self.tmux("display-message", "-p", "-t", "main",
                      "#{cursor_flag} #{keypad_cursor_flag} #{keypad_flag} #{alternate_on}"
                      " #{insert_flag}", check=False)
        vals = r.stdout.decode().split()
        keys = ["cursor", "keypad_cursor", "keypad", "alternate", "insert"]
        return dict(zip(keys, vals))

    def close(self):
        self.tmux("kill-server", check=False)
        shutil.rmtree(self.tmpdir, ignore_errors=True)


def tmux_conf(tmpdir):
    """A tmux configuration of our own: no status bar, so the pane is the
    whole window from the start, and nothing from the user's own file."""
    path = os.path.join(tmpdir, "tmux.conf")
    with open(path, "w") as f:
        f.write("set -g status off\nset -g escape-time 0\nset -g history-limit 100\n")
    return path


def shquote(s):
    return "'" + str(s).replace("'", "'\\''") + "'"


def main():
    unittest.main(verbosity=2)


class ShellSession(Session):
    """An interactive shell with job control in the tmux pane; commands are
    typed into it. Needed where the shell itself matters (suspend and fg)."""

    def __init__(self, env, width=80, height=24):
        env = dict(env)
        env["PS1"] = "$ "
        self.sock = "pel" + uuid.uuid4().hex[:12]
        self.env = env
        self.width, self.height = width, height
        self.tmpdir = tempfile.mkdtemp(prefix="pelsess.")
        self.status_file = os.path.join(self.tmpdir, "status")
        self.stty_before = os.path.join(self.tmpdir, "stty.before")
        self.stty_after = os.path.join(self.tmpdir, "stty.after")
        subprocess.run(["tmux", "-L", self.sock, "-f", tmux_conf(self.tmpdir), "new-session", "-d",
                        "-x", str(width), "-y", str(height), "-s", "main",
                        "env " + " ".join("%s=%s" % (k, shquote(v)) for k, v in env.items())
                        + " bash --norc --noprofile -i"], check=True)
        self.wait_for("$")

    def start(self, command):
        """Records the terminal modes, then types the command line alone, as
        a user would (so that job control sees the program itself)."""
        self.send_literal("stty -g > %s" % self.stty_before)
        self.send_keys("Enter")
        self.send_literal(command)
        self.send_keys("Enter")

    def finish(self):
        """After the program (or the job resumed with fg) has ended: records
        its exit status and the terminal modes."""
        self.send_literal("echo $? > %s.tmp; stty -g > %s; mv %s.tmp %s" % (
            self.status_file, self.stty_after, self.status_file, self.status_file))
        self.send_keys("Enter")


class E2ETest(unittest.TestCase):
    """Base of the end-to-end tests: a fresh Home per test, and whatever the
    test starts (tmux sessions, far-side processes, lines) is cleaned up
    after it, whether it passed or not."""

    def setUp(self):
        self.home = Home()
        self.sessions = []
        self.procs = []
        self.lines = []

    def tearDown(self):
        for s in self.sessions:
            s.close()
        for p in self.procs:
            if p.poll() is None:
                p.kill()
            p.wait()
            if p.stdout:
                p.stdout.close()
        line = self.__dict__.get("line")
        for l in self.lines + ([line] if isinstance(line, Line) else []):
            l.close()
        self.home.cleanup()

    def transfer_dirs(self, fselw):
        """Upload, download and far-side directories, and the settings that
        point transfers at them; returns the settings text."""
        # In the short directory: the names go into settings, whose values
        # have a length limit that a long TMPDIR would pass.
        self.up = os.path.join(self.home.short, "up")
        self.down = os.path.join(self.home.short, "down")
        self.far = os.path.join(self.home.short, "far")
        for d in (self.up, self.down, self.far):
            os.mkdir(d)
        return ("pu lock %s\npu rtscts No\npu sound No\npu fselw %s\n"
                "pu updir %s\npu downdir %s\npu logfname log\npu logxfer Yes\n"
                % (self.home.lockdir, fselw, self.up, self.down))
