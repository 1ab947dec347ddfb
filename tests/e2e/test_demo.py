"""The demo session that ./run.sh starts (scripts/demo): a shell behind
pelorin on a pseudo terminal. Its first prompt shows without a key press,
the shell knows the size of pelorin's terminal window and follows it when
the window is resized, Ctrl-A J suspends to the user's own shell and fg
brings it back, everything is cleaned up at the end, and --keep keeps the
settings saved in the demo for the next time."""
import glob
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

DEMO = os.path.join(harness.SRC, "scripts", "demo")


def demo_line_running(directory):
    """True while a far-side program of the demo in this directory runs."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if any(a.endswith(b"demo-line") for a in args) and directory.encode() in args:
            return True
    return False


class DemoTest(harness.E2ETest):

    def shell(self, width=80, height=30):
        # The demo's line and lock directory are named in its settings, which
        # hold 127 characters: its directory goes into the short one.
        s = harness.ShellSession(self.home.env(TMPDIR=self.home.short), width, height)
        self.sessions.append(s)
        return s

    def wait_size(self, s, rows, cols, timeout=10):
        """Asks the demo shell for its size until it reports rows and cols;
        the new size reaches it a moment after the window changed."""
        want = "%d %d" % (rows, cols)
        end = time.time() + timeout
        while time.time() < end:
            s.send_keys("C-l")
            s.send_literal("stty size")
            s.send_keys("Enter")
            try:
                s.wait_for(want, timeout=1.5)
                return
            except AssertionError:
                pass
        self.fail("the demo shell never reported %s; screen:\n%s" % (want, s.screen()))

    def suspend_and_resume(self, s):
        """Ctrl-A J to the user's shell, fg back, and the demo shell answers."""
        s.send_keys("C-a", "j")
        s.wait_for('Suspended. Type "fg" to resume.')
        s.wait_for("Stopped")
        s.send_literal("fg")
        s.send_keys("Enter")
        s.wait_gone("Suspended.")
        s.send_literal("echo back-$((6*7))")
        s.send_keys("Enter")
        s.wait_for("back-42")

    def wait_until(self, predicate, what, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if predicate():
                return
            time.sleep(0.05)
        self.fail("timed out waiting until " + what)

    def test_prompt_size_suspend_and_cleanup(self):
        s = self.shell()
        s.start("%s %s" % (DEMO, harness.BIN))
        # The first prompt, with no key pressed.
        s.wait_for("Welcome to pelorin")
        s.wait_for("demo$")
        demo_dirs = glob.glob(os.path.join(self.home.short, "pelorin-demo.*"))
        self.assertEqual(len(demo_dirs), 1)
        # 30 lines: 29 for the terminal window, one for the status line.
        self.wait_size(s, 29, 80)
        s.tmux("resize-window", "-t", "main", "-x", "100", "-y", "40")
        self.wait_size(s, 39, 100)

        self.suspend_and_resume(s)

        self.assertEqual(s.leave(), 0)
        self.wait_until(lambda: not os.path.exists(demo_dirs[0]), "the demo directory is gone")
        self.wait_until(lambda: not demo_line_running(demo_dirs[0]), "the far side has ended")

    def test_contained_in_its_directory_and_removed_on_a_hang_up(self):
        s = self.shell()
        s.start("%s %s" % (DEMO, harness.BIN))
        s.wait_for("demo$")
        demo_dirs = glob.glob(os.path.join(self.home.short, "pelorin-demo.*"))
        self.assertEqual(len(demo_dirs), 1)
        home = os.path.join(demo_dirs[0], "home")
        # The shell, and pelorin (where captures and downloads land), start
        # in the demo's own home directory.
        s.send_literal("pwd; echo ~")
        s.send_keys("Enter")
        s.wait_for("\n%s\n%s\n" % (home, home))
        self.assertEqual(os.readlink("/proc/%d/cwd" % s.program_pid()), home)
        # Suspended and resumed, then the terminal hangs up: the demo's
        # directory goes with it.
        self.suspend_and_resume(s)
        s.tmux("kill-server", check=False)
        self.wait_until(lambda: not os.path.exists(demo_dirs[0]), "the demo directory is gone",
                        timeout=20)
        self.wait_until(lambda: not demo_line_running(demo_dirs[0]), "the far side has ended")

    def test_kept_settings(self):
        kept = os.path.join(self.home.short, "kept")
        s = self.shell()
        s.start("%s --keep %s %s" % (DEMO, kept, harness.BIN))
        s.wait_for("demo$")
        # Switch the status line off and save, as a user would.
        s.send_keys("C-a", "o")
        s.wait_for("Screen and keyboard")
        for _ in range(4):
            s.send_keys("Down")
        s.send_keys("Enter")
        s.wait_for("Status line is         : enabled")
        s.send_keys("C")
        s.wait_for("Status line is         : disabled")
        s.send_keys("Escape")
        s.wait_gone("Status line is")
        s.send_keys("Down")
        s.send_keys("Enter")
        s.wait_for("Configuration saved")
        s.wait_gone("Configuration saved")
        s.send_keys("Escape")
        s.wait_gone("Save setup as")
        self.assertEqual(s.leave(), 0)
        self.wait_until(lambda: not demo_line_running(kept), "the far side has ended")
        with open(os.path.join(kept, "home", ".pelconf.demo")) as f:
            self.assertRegex(f.read(), r"(?m)^pu statusline +disabled$")

        # The next kept demo starts with it: the terminal window has the
        # whole screen, and the shell is told so.
        s2 = self.shell()
        s2.start("%s --keep %s %s" % (DEMO, kept, harness.BIN))
        s2.wait_for("demo$")
        self.wait_size(s2, 30, 80)
        self.assertNotIn("for help |", s2.screen())
        self.assertEqual(s2.leave(), 0)
        self.wait_until(lambda: not demo_line_running(kept), "the far side has ended")
        self.assertTrue(os.path.isdir(os.path.join(kept, "home")))
        self.assertFalse(os.path.lexists(os.path.join(kept, "line")))


if __name__ == "__main__":
    harness.main()
