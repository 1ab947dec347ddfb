"""Zsh and fish completion as a user meets it: the completion files that the
build writes (and installs) are loaded into a real zsh, whose Tab key is
pressed on a pseudo terminal, and into a fish, asked with "complete -C". They
offer what the bash completion offers: options, speeds, on/off, the ports
of a stand-in /dev, and the configuration names."""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

COMPLETIONS = os.path.join(os.path.dirname(harness.BIN), "completion")


class ShellCompletionTest(harness.E2ETest):

    def setUp(self):
        super().setUp()
        self.dev = os.path.join(self.home.path, "dev")
        os.makedirs(os.path.join(self.dev, "serial", "by-id"))
        for name in ("ttyUSB0", "ttyS0", "sda"):
            open(os.path.join(self.dev, name), "w").close()
        os.symlink("../../ttyUSB0", os.path.join(self.dev, "serial", "by-id", "usb-FTDI_A1-if00"))
        for name in ("board", "lab.example"):
            open(os.path.join(self.home.path, ".pelconf." + name), "w").close()
        self.helped = self.help_options()

    def help_options(self):
        _, out, _ = harness.run_cli(["-h"], self.home.env())
        helped = set()
        for line in out.splitlines():
            m = re.match(r"^ +(?:(-\w), )?(--[\w-]+)", line)
            if m:
                helped.update(g for g in m.groups() if g)
        return helped

    def cases(self):
        d = self.dev
        return [
            ("pelorin -b 11", ["115200", "1152000"]),
            ("pelorin --baudrate=96", ["9600"]),
            ("pelorin -c ", ["off", "on"]),
            ("pelorin -D %s/serial/" % d, ["%s/serial/by-id/usb-FTDI_A1-if00" % d]),
            ("pelorin --list-p", ["--list-ports"]),
            ("pelorin bo", ["board"]),
        ]

    def zsh_matches(self, line):
        """The matches zsh's completion adds when Tab is pressed after line."""
        out = os.path.join(self.home.path, "zsh-matches")
        if os.path.exists(out):
            os.unlink(out)
        env = self.home.env(_pelorin_devdir=self.dev)
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(self.home.path)
            os.execvpe("zsh", ["zsh", "-f", "-i"], env)
        try:
            # Every match given to compadd is noted in a file as well.
            setup = ("PS1='%% '; fpath=(%s $fpath); autoload -Uz compinit; compinit -u -d %s/zcd; "
                     "compadd() { if (( ${@[(I)-[OAD]*]} )); then builtin compadd \"$@\"; return; "
                     "fi; local -a h; builtin compadd -A h \"$@\"; print -rl -- $h >> %s; "
                     "builtin compadd \"$@\"; }; print RE''ADY\n") % (
                         harness.shquote(COMPLETIONS), harness.shquote(self.home.path),
                         harness.shquote(out))
            os.write(fd, setup.encode())
            self.read_until(fd, b"READY")
            os.write(fd, line.encode() + b"\t")
            deadline = time.time() + 10
            while not os.path.exists(out) and time.time() < deadline:
                self.read_until(fd, None, 0.1)
            self.read_until(fd, None, 0.3)
            os.write(fd, b"\x15exit\n")
        finally:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            os.close(fd)
        if not os.path.exists(out):
            return None
        with open(out) as f:
            return sorted({m for m in f.read().split("\n") if m})

    def read_until(self, fd, token, timeout=10):
        data = b""
        deadline = time.time() + timeout
        while time.time() < deadline:
            r, _, _ = select.select([fd], [], [], 0.05)
            if r:
                try:
                    data += os.read(fd, 4096)
                except OSError:
                    break
                if token is not None and token in data:
                    return data
        if token is not None:
            raise AssertionError("zsh never said %r: %r" % (token, data))
        return data

    def fish_matches(self, line):
        script = "set -g __pelorin_devdir %s; source %s; complete -C %s" % (
            harness.shquote(self.dev), harness.shquote(os.path.join(COMPLETIONS, "pelorin.fish")),
            harness.shquote(line))
        p = subprocess.run(["fish", "--no-config", "-c", script], env=self.home.env(),
                           capture_output=True, timeout=20, cwd=self.home.path)
        self.assertEqual(p.stderr.decode(), "")
        return sorted({m.split("\t")[0] for m in p.stdout.decode().splitlines()
                       if m.split("\t")[0]})

    def test_zsh(self):
        if not shutil.which("zsh"):
            self.skipTest("zsh is not installed")
        for line, want in self.cases():
            with self.subTest(line=line):
                got = self.zsh_matches(line)
                if line.startswith("pelorin --baudrate="):
                    want = ["9600"]
                self.assertEqual(got, want)
        self.assertEqual(set(self.zsh_matches("pelorin -")) - {"-"}, self.helped)

    def test_fish(self):
        if not shutil.which("fish"):
            self.skipTest("fish is not installed")
        for line, want in self.cases():
            with self.subTest(line=line):
                got = self.fish_matches(line)
                if line.startswith("pelorin --baudrate="):
                    want = ["--baudrate=9600"]
                if line.startswith("pelorin -D"):
                    # fish offers the files under the directory too.
                    self.assertIn(want[0], got)
                    continue
                self.assertEqual(got, want)
        self.assertEqual(set(self.fish_matches("pelorin -")) | set(self.fish_matches("pelorin --")),
                         self.helped)


if __name__ == "__main__":
    harness.main()
