"""How pelorin runs a script and looks after it while it runs: -S at start-up,
the descriptors a script starts with, what its messages may (not) make the
terminal send, how its end is told, the command key while it runs, and the
termination signals and a closed terminal while it keeps pelorin busy."""
import fcntl
import os
import pty
import signal
import struct
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import test_talvo  # noqa: E402
from test_signals import ScreenReader  # noqa: E402

CTRL_A = "C-a"


class ScriptRunTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.line = harness.PtyLine()

    def write(self, name, text, directory=None):
        path = os.path.join(directory or self.home.path, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def start(self, *options, extra_conf="", height=25):
        self.home.use_build_programs()
        self.home.personal("pu lock %s\npu rtscts No\npu hasdcd No\npu sound No\n"
                           "pu scriptdir %s\n%s" % (self.home.lockdir, self.home.path, extra_conf))
        cmd = "%s -D %s %s %s" % (harness.BIN, self.line.name, " ".join(options),
                                  self.home.confname)
        s = harness.Session(cmd, self.home.env(), height=height)
        self.sessions.append(s)
        return s

    def activity_log(self):
        try:
            with open(os.path.join(self.home.path, "pelorin.log")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def run_script(self, s, name):
        """Runs the script through the script dialog."""
        test_talvo.PelorinScriptTest.run_script(self, s, name)

    def wait_file(self, path, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if os.path.exists(path):
                time.sleep(0.2)  # let the writer finish
                with open(path) as f:
                    return f.read()
            time.sleep(0.05)
        self.fail("%s never appeared" % path)


class StartUpScriptTest(ScriptRunTest):
    def test_dash_s_runs_the_script(self):
        self.write("hello.lua", "print('the start-up script runs')\nsend('ping\\r')\n")
        s = self.start("-S", "hello.lua")
        s.wait_for("the start-up script runs", timeout=15)
        self.assertTrue(self.line.wait_received(b"ping\r"), self.line.received)
        self.assertNotIn("TALVO_TRAILING", s.screen())
        self.assertEqual(s.leave(), 0)


class DescriptorTest(ScriptRunTest):
    def test_script_has_the_line_only_as_its_standard_input_and_output(self):
        # An interpreter of our own that lists where its descriptors lead,
        # in the short directory: its name must fit the interpreter setting.
        report = os.path.join(self.home.short, "fds.txt")
        lister = self.write("fds.py",
                            "import os\n"
                            "with open(%r + '.tmp', 'w') as out:\n"
                            "    for fd in sorted(int(n) for n in os.listdir('/proc/self/fd')):\n"
                            "        try:\n"
                            "            out.write('%%d %%s\\n' %% (fd, os.readlink("
                            "'/proc/self/fd/%%d' %% fd)))\n"
                            "        except OSError:\n"
                            "            pass\n"
                            "os.rename(%r + '.tmp', %r)\n" % (report, report, report),
                            directory=self.home.short)
        capture = os.path.join(self.home.path, "capture.txt")
        s = self.start("-C", capture,
                       extra_conf="pu scriptprog %s %s\n" % (sys.executable, lister))
        s.wait_for("Welcome to pelorin")
        s.send_keys(CTRL_A, "g")
        s.wait_for("Run a script")
        s.send_keys("c")
        s.send_literal("any")
        s.send_keys("Enter", "Enter")
        fds = dict(l.split(" ", 1) for l in self.wait_file(report).splitlines())
        line = os.path.realpath(self.line.name)
        self.assertEqual(fds.get("0"), line, fds)
        self.assertEqual(fds.get("1"), line, fds)
        on_line = sorted(fd for fd, target in fds.items() if target == line)
        self.assertEqual(on_line, ["0", "1"], fds)
        self.assertNotIn(capture, fds.values())
        self.assertEqual(s.leave(), 0)


class ScriptEndTest(ScriptRunTest):
    """How a script ended is told on screen and in the activity log."""

    def test_each_kind_of_end_is_told(self):
        cases = [
            ("three.lua", "print('working')\nexit(3)\n", None,
             "Script three.lua ended: exit status 3"),
            ("broken.lua", "print('working')\nsned('typo')\n", None,
             "Script broken.lua ended: broken.lua:2: attempt to call a nil value (global 'sned')"),
            ("wait.lua", "print('working')\nexpect('never', 600)\n", "C-c",
             "Script wait.lua stopped by Ctrl-C"),
        ]
        for name, text, key, told in cases:
            with self.subTest(name):
                self.write(name, text)
                s = self.start(height=25)
                try:
                    s.wait_for("Welcome to pelorin")
                    self.run_script(s, name)
                    s.wait_for("working")
                    if key:
                        s.wait_for("script " + name[:7])
                        s.send_keys(key)
                    # Told in full in the log; on screen as far as the line goes.
                    shown = told[:79]
                    s.wait_for(shown, timeout=10)
                    self.assertIn(told, self.activity_log())
                    # The report stays: it is not covered when the script is over.
                    time.sleep(2.5)
                    self.assertIn(shown, s.screen())
                    self.assertEqual(s.leave(), 0)
                finally:
                    s.close()

    def test_a_script_that_succeeds_is_logged(self):
        self.write("fine.lua", "print('all done')\n")
        s = self.start()
        s.wait_for("Welcome to pelorin")
        self.run_script(s, "fine.lua")
        s.wait_for("all done")
        end = time.time() + 10
        while time.time() < end and "Script fine.lua ended" not in self.activity_log():
            time.sleep(0.05)
        self.assertIn("Script fine.lua ended: exit status 0", self.activity_log())
        self.assertEqual(s.leave(), 0)


class ScriptOutputTest(ScriptRunTest):
    def test_requests_in_a_scripts_messages_are_not_answered(self):
        self.write("ask.lua", "io.stderr:write('asking\\27[c\\27[6n\\5\\27Z\\r\\n')\n"
                              "send('done\\r')\n")
        s = self.start(extra_conf="pu answerback answer-from-pelorin\n")
        s.wait_for("Welcome to pelorin")
        self.run_script(s, "ask.lua")
        s.wait_for("asking")
        self.assertTrue(self.line.wait_received(b"done\r"))
        time.sleep(0.5)
        self.assertEqual(self.line.read_available(), b"done\r")
        self.assertEqual(s.leave(), 0)


class CommandKeyTest(ScriptRunTest):
    """The command key while a script runs opens a choice."""

    def start_waiting_script(self):
        self.write("wait.lua", "print('waiting for the board')\nexpect('never', 600)\n")
        s = self.start()
        s.wait_for("Welcome to pelorin")
        self.run_script(s, "wait.lua")
        s.wait_for("waiting for the board")
        return s

    def test_send_the_command_key_then_stop_the_script(self):
        s = self.start_waiting_script()
        s.send_keys(CTRL_A)
        s.wait_for("Script running")
        s.wait_for("Stop the script")
        self.assertIn("Leave Pelorin", s.screen())
        s.send_keys("Down", "Enter")  # send CTRL-A to the line
        s.wait_gone("Script running")
        s.send_literal("z")
        self.assertTrue(self.line.wait_received(b"\x01z"), self.line.received)
        s.send_keys(CTRL_A)
        s.wait_for("Script running")
        s.send_keys("Escape")  # nothing chosen: the script goes on
        s.wait_gone("Script running")
        s.send_keys(CTRL_A)
        s.wait_for("Script running")
        s.send_keys("Enter")  # stop the script
        s.wait_for("Script wait.lua stopped")
        s.wait_gone("script wait.lu", timeout=5)
        self.assertEqual(self.line.read_available(), b"\x01z")
        # The session has the command key again.
        self.assertEqual(s.leave(), 0)

    def test_leave_from_the_choice(self):
        s = self.start_waiting_script()
        s.send_keys(CTRL_A)
        s.wait_for("Script running")
        s.send_keys("Up", "Enter")  # the last choice: leave
        s.wait_for("Leave Pelorin?")
        s.send_keys("Enter")
        self.assertEqual(s.exit_status(), 0)
        self.assertEqual(self.line.read_available(), b"")


class BusyScriptSignalTest(ScriptRunTest):
    """A script that keeps the screen busy: termination, suspension and a
    closed terminal are acted on at once."""

    def launch(self, *options):
        self.write("busy.lua", "while true do io.stderr:write('busy busy busy busy\\r\\n') end\n")
        self.home.use_build_programs()
        self.home.personal("pu lock %s\npu rtscts No\npu hasdcd No\npu scriptdir %s\n"
                           % (self.home.lockdir, self.home.path))
        pid, fd = pty.fork()
        if pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
                os.execve(harness.BIN, [harness.BIN, "-D", self.line.name, "-S", "busy.lua"]
                          + list(options) + [self.home.confname], self.home.env())
            finally:
                os._exit(127)
        self.pid, self.fd = pid, fd
        self.screen = ScreenReader(fd)
        self.assertTrue(self.screen.wait_for(b"busy busy", 15), self.screen.got[-300:])
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            self.children = [int(c) for c in f.read().split()]
        self.assertNotEqual(self.children, [])
        self.lock = os.path.join(self.home.lockdir, "LCK.." + self.line.name[5:].replace("/", "_"))
        self.assertTrue(os.path.exists(self.lock))

    def tearDown(self):
        if getattr(self, "pid", None):
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except (ProcessLookupError, ChildProcessError):
                pass
            for c in self.children:
                try:
                    os.kill(c, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.screen.stop()
            try:
                os.close(self.fd)
            except OSError:
                pass
        super().tearDown()

    def wait_end(self, timeout=2.5):
        """The program's wait status once it has ended, within `timeout`."""
        end = time.time() + timeout
        while time.time() < end:
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.pid = None
                return status
            time.sleep(0.01)
        self.fail("still running %.1f s after the signal" % timeout)

    def assert_all_gone(self):
        end = time.time() + 2
        while time.time() < end and any(os.path.exists("/proc/%d" % c) for c in self.children):
            time.sleep(0.05)
        self.assertEqual([c for c in self.children if os.path.exists("/proc/%d/stat" % c)
                          and open("/proc/%d/stat" % c).read().split()[2] != "Z"], [])
        self.assertFalse(os.path.exists(self.lock), "lock file left behind")

    def test_termination_signals_end_the_script_and_the_program(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig):
                self.launch()
                os.kill(self.pid, sig)
                status = self.wait_end()
                self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1, hex(status))
                self.assert_all_gone()
                self.screen.stop()
                os.close(self.fd)
                self.pid = None

    def test_termination_ends_the_program_when_the_capture_has_failed_meanwhile(self):
        # The script's messages fill the capture's buffer and its write to
        # the full device fails while the script runs; the termination then
        # finds the failure untold, and must not wait for a key to tell it.
        self.launch("-C", "/dev/full")
        time.sleep(0.5)
        os.kill(self.pid, signal.SIGTERM)
        status = self.wait_end()
        self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1, hex(status))
        self.assert_all_gone()

    def test_closing_the_terminal_ends_the_script_and_the_program(self):
        self.launch()
        self.screen.stop()
        os.close(self.fd)
        self.wait_end()
        self.assert_all_gone()

    def test_suspension_is_acted_on(self):
        self.write("busy.lua", "while true do io.stderr:write('busy busy busy busy\\r\\n') end\n")
        sh = harness.ShellSession(self.home.env())
        self.sessions.append(sh)
        self.home.use_build_programs()
        self.home.personal("pu lock %s\npu rtscts No\npu hasdcd No\npu scriptdir %s\n"
                           % (self.home.lockdir, self.home.path))
        sh.start("%s -D %s -S busy.lua %s" % (harness.BIN, self.line.name, self.home.confname))
        sh.wait_for("busy busy", timeout=15)
        pid = sh.program_pid()
        self.assertIsNotNone(pid)
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            script = [int(c) for c in f.read().split()]
        self.assertNotEqual(script, [])
        os.kill(pid, signal.SIGTSTP)
        sh.wait_for('Suspended. Type "fg" to resume.', timeout=3)
        sh.wait_for("Stopped", timeout=3)
        sh.send_literal("fg")
        sh.send_keys("Enter")
        sh.wait_for("busy busy")
        # Leaving from the choice the command key opens ends the script too.
        sh.send_keys(CTRL_A)
        sh.wait_for("Script running")
        sh.send_keys("Up", "Enter")
        sh.wait_for("Leave Pelorin?")
        sh.send_keys("Enter")
        sh.finish()
        self.assertEqual(sh.exit_status(), 0)
        end = time.time() + 5
        while time.time() < end and any(os.path.exists("/proc/%d" % p) for p in [pid] + script):
            time.sleep(0.05)
        self.assertEqual([p for p in [pid] + script if os.path.exists("/proc/%d" % p)], [])

if __name__ == "__main__":
    harness.main()
