"""Full-screen programs on the host behind pelorin look as they do run
directly in a tmux pane of the same size, cell for cell with attributes and
colours, while they run and after they have ended: less (which draws on the
alternate screen), dialog (which leaves ?1049 once more at its end), vim with
its colours, htop (its meters aside) and mc, whose selection follows a mouse
click.

The host is a shell on a pseudo terminal of its own, joined to pelorin's
line by socat, with TERM=tmux-256color as in the reference pane."""
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_emulator import COLS, ROWS, pane_cells, row_text  # noqa: E402

PROGRAMS = [p for p in ("less", "dialog", "vim", "htop", "mc") if shutil.which(p)]
HOST = ("stty rows %d cols %d; HOME=%s TERM=tmux-256color PS1='$ ' LANG=C.UTF-8 "
        "exec bash --norc --noprofile -i")


@unittest.skipUnless(PROGRAMS and shutil.which("socat"), "less, dialog and socat are needed")
class FullScreenProgramsTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.home.personal("pu lock %s\npu rtscts No\n" % self.home.lockdir)
        script = os.path.join(self.home.path, "host.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\n" + HOST % (ROWS, COLS, self.home.path) + "\n")
        os.chmod(script, 0o755)
        line = os.path.join(self.home.path, "line")
        self.procs.append(subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=%s" % line, "exec:%s,pty,setsid,ctty,stderr" % script],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        end = time.time() + 10
        while not os.path.exists(line) and time.time() < end:
            time.sleep(0.05)
        env = self.home.env(TERM="tmux-256color", LANG="C.UTF-8")
        self.pel = harness.Session("%s -o -D %s %s" % (harness.BIN, line, self.home.confname),
                                   env, width=COLS, height=ROWS)
        host = HOST % (ROWS, COLS, self.home.path)
        self.ref = harness.Session("env " + host.split("; ", 1)[1].replace("exec ", ""),
                                   env, width=COLS, height=ROWS)
        self.sessions += [self.pel, self.ref]
        self.pel.wait_for("for help on special keys")
        self.text = os.path.join(self.home.path, "text")
        with open(self.text, "w") as f:
            f.write("".join("line %d of the text\n" % i for i in range(200)))
        # Both start from a cleared shell.
        for s in (self.pel, self.ref):
            s.wait_for("$")
            s.send_literal("clear")
            s.send_keys("Enter")
            s.wait_gone("Welcome")

    def both(self, keys, expect):
        for s in (self.ref, self.pel):
            for k in keys:
                if k.startswith("="):
                    s.send_literal(k[1:])
                else:
                    s.send_keys(k)
        for s in (self.ref, self.pel):
            s.wait_for(expect)
        return pane_cells(self.ref, quiet=0.8), pane_cells(self.pel, quiet=0.8)

    def assert_same(self, what, ref, got, first_row=0):
        diff = []
        for y in range(first_row, min(len(ref), len(got))):
            # The bottom-right cell may be held back on a terminal with
            # automatic margins.
            n = COLS - 1 if y == ROWS - 1 else COLS
            a = [c.key() for c in ref[y][:n]]
            b = [c.key() for c in got[y][:n]]
            if a != b:
                diff.append("row %2d tmux:    %r\n       pelorin: %r"
                            % (y, row_text(ref[y]), row_text(got[y])))
        self.assertEqual(diff, [], "%s: screens differ\n%s" % (what, "\n".join(diff)))

    @unittest.skipUnless("less" in PROGRAMS, "less is not installed")
    def test_less_and_the_shell_after_it(self):
        ref, got = self.both(["=less -R %s" % self.text, "Enter"], "line 22 of the text")
        self.assert_same("less", ref, got)
        ref, got = self.both(["Space"], "line 44 of the text")
        self.assert_same("less, a page on", ref, got)
        ref, got = self.both(["q", "=echo after-less", "Enter"], "after-less\n")
        self.assert_same("the shell after less", ref, got)
        self.assertNotIn("line 22", self.pel.screen())

    @unittest.skipUnless("dialog" in PROGRAMS, "dialog is not installed")
    def test_dialog_and_the_shell_after_it(self):
        ref, got = self.both(["=dialog --yesno 'Is this a question?' 10 40", "Enter"],
                             "Is this a question?")
        self.assert_same("dialog", ref, got)
        ref, got = self.both(["Enter", "=echo after-dialog", "Enter"], "after-dialog\n")
        self.assert_same("the shell after dialog", ref, got)

    @unittest.skipUnless("vim" in PROGRAMS, "vim is not installed")
    def test_vim_and_the_shell_after_it(self):
        source = os.path.join(self.home.path, "prog.c")
        with open(source, "w") as f:
            f.write("".join("/* comment %d */\nint v%d = %d; char *s%d = \"text\";\n"
                            % (i, i, i, i) for i in range(40)))
        ref, got = self.both(["=vim -n -u NONE -N -i NONE '+syntax on' %s" % source, "Enter"],
                             "int v10")
        self.assert_same("vim", ref, got)
        ref, got = self.both(["=:set nu cul", "Enter", "=30j"], "comment 15")
        self.assert_same("vim, numbered and a page on", ref, got)
        ref, got = self.both(["=:vsplit", "Enter"], "prog.c  ")
        self.assert_same("vim, split", ref, got)
        # The next command is typed once the program has ended, so that
        # the terminal does not echo it before the shell's prompt.
        self.both(["=:qa!", "Enter"], "$ vim -n")
        ref, got = self.both(["=echo after-vim", "Enter"], "after-vim\n")
        self.assert_same("the shell after vim", ref, got)

    @unittest.skipUnless("htop" in PROGRAMS, "htop is not installed")
    def test_htop_and_the_shell_after_it(self):
        # Only a sleeping process of the test's own is listed, so that both
        # show the same rows; the meters above the header change.
        sleeper = subprocess.Popen(["sleep", "600"])
        self.procs.append(sleeper)
        ref, got = self.both(["=htop -p %d" % sleeper.pid, "Enter"], "PID USER")
        header = next(y for y, r in enumerate(ref) if "PID USER" in row_text(r))
        self.assert_same("htop", ref, got, first_row=header)
        ref, got = self.both(["F1"], "Hisham")
        self.assert_same("htop's help", ref, got)
        ref, got = self.both(["q"], "PID USER")
        self.both(["q"], "$ htop -p")
        ref, got = self.both(["=echo after-htop", "Enter"], "after-htop\n")
        self.assert_same("the shell after htop", ref, got)

    @unittest.skipUnless("mc" in PROGRAMS, "mc is not installed")
    def test_mc_its_mouse_and_the_shell_after_it(self):
        top = os.path.join(self.home.path, "dir")
        os.makedirs(os.path.join(top, "sub"))
        for name in ("alpha", "beta", "gamma"):
            with open(os.path.join(top, name + ".txt"), "w") as f:
                f.write(name + "\n")
        ref, got = self.both(["=mc -u %s %s" % (top, top), "Enter"], "gamma.txt")
        self.assert_same("mc", ref, got)
        row = next(y for y, r in enumerate(got) if "beta.txt" in row_text(r))
        # A click on beta.txt: the user's terminal reports it to pelorin in
        # the form pelorin asked it for (SGR); tmux reports it to mc itself in
        # the form mc asked for (the original one).
        self.pel.send_literal("\033[<0;5;%dM\033[<0;5;%dm" % (row + 1, row + 1))
        self.ref.send_literal("\033[M %s%s\033[M#%s%s" % (chr(32 + 5), chr(32 + row + 1),
                                                        chr(32 + 5), chr(32 + row + 1)))
        ref, got = pane_cells(self.ref, quiet=0.8), pane_cells(self.pel, quiet=0.8)
        beta = [c for c in got[row] if c.text == "b"][0]
        self.assertEqual((beta.fg, beta.bg), (0, 6), "beta.txt is selected: %r" % got[row])
        self.assert_same("mc after a click", ref, got)
        ref, got = self.both(["F3"], "beta")
        self.assert_same("mc's viewer", ref, got)
        ref, got = self.both(["q"], "gamma.txt")
        self.both(["F10"], "$ mc -u")
        ref, got = self.both(["=echo after-mc", "Enter"], "after-mc\n")
        self.assert_same("the shell after mc", ref, got)


if __name__ == "__main__":
    harness.main()
