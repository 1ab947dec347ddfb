"""How pelorin runs a script and looks after it while it runs: -S at start-up,
the descriptors a script starts with, what its messages may (not) make the
terminal send, how its end is told, the command key while it runs, and the
termination signals and a closed terminal while it keeps pelorin busy."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"


class ScriptRunTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.line = harness.PtyLine()

    def write(self, name, text):
        path = os.path.join(self.home.path, name)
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
        # An interpreter of our own that lists where its descriptors lead.
        report = os.path.join(self.home.path, "fds.txt")
        lister = self.write("fds.py",
                            "import os\n"
                            "with open(%r + '.tmp', 'w') as out:\n"
                            "    for fd in sorted(int(n) for n in os.listdir('/proc/self/fd')):\n"
                            "        try:\n"
                            "            out.write('%%d %%s\\n' %% (fd, os.readlink("
                            "'/proc/self/fd/%%d' %% fd)))\n"
                            "        except OSError:\n"
                            "            pass\n"
                            "os.rename(%r + '.tmp', %r)\n" % (report, report, report))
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


if __name__ == "__main__":
    harness.main()
