"""Installing, as a packager or an administrator does: "cmake --install" into
a staging directory puts pelorin's companion programs (the script interpreter
talvo and the ASCII upload program textpump), their manual pages and the
example scripts where the built-in defaults of pelorin look for them, and the
staged programs run."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

BUILD = os.environ.get("PELORIN_BUILD", os.getcwd())
BINDIR = os.environ.get("PELORIN_BINDIR", "/usr/local/bin")


class InstallTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.stage = tempfile.mkdtemp(prefix="pelstage.")
        env = dict(os.environ, DESTDIR=self.stage)
        p = subprocess.run(["cmake", "--install", BUILD], env=env, capture_output=True,
                           timeout=120)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        self.prefix = os.path.join(self.stage, os.path.dirname(BINDIR).lstrip("/"))

    def tearDown(self):
        shutil.rmtree(self.stage, ignore_errors=True)
        super().tearDown()

    def staged(self, *parts):
        return os.path.join(self.prefix, *parts)

    def test_programs_manual_pages_and_examples_are_installed(self):
        for prog in ("pelorin", "talvo", "textpump"):
            path = self.staged("bin", prog)
            self.assertTrue(os.access(path, os.X_OK), path)
        for page in ("talvo.1", "textpump.1"):
            path = self.staged("share", "man", "man1", page)
            with open(path) as f:
                self.assertTrue(f.read().startswith(".TH "), path)
        examples = self.staged("share", "doc", "pelorin", "examples")
        self.assertEqual(sorted(os.listdir(examples)),
                         ["autoboot.lua", "command.lua", "linkup.lua", "login.lua",
                          "sendlines.lua", "state.lua"])
        # The whole script API is in talvo's page.
        with open(self.staged("share", "man", "man1", "talvo.1")) as f:
            page = f.read()
        for name in ("send(", "expect(", "pattern(", "read_line(", "set_timeout(", "sleep(",
                     "print(", "log(", "exit(", "set_dtr(", "set_rts(", "pulse_dtr(",
                     "pulse_rts(", "send_break()", "show(", "terminal_lines", "TALVO_TRAILING",
                     "before()", "dropped()", "set_buffer_size(", "quiet(", "flush()", "clock()",
                     "transcript(", "set_speed(", "set_format(", "modem_lines()", "ask(",
                     "interact(", "TALVO_PASS_FD", "TALVO_ASK_FD",
                     "login.lua", "autoboot.lua", "command.lua", "linkup.lua", "state.lua",
                     "sendlines.lua"):
            self.assertIn(name, page)

    def test_staged_programs_run_and_are_where_the_defaults_point(self):
        # pelorin's built-in scriptprog and ascii protocol name these paths.
        talvo = os.path.join(self.stage, BINDIR.lstrip("/"), "talvo")
        textpump = os.path.join(self.stage, BINDIR.lstrip("/"), "textpump")
        with open(self.staged("bin", "pelorin"), "rb") as f:
            binary = f.read()
        self.assertIn((BINDIR + "/talvo").encode() + b"\0", binary)
        self.assertIn((BINDIR + "/textpump -dsv").encode() + b"\0", binary)
        p = subprocess.run([talvo, "--version"], capture_output=True, timeout=10)
        self.assertEqual(p.returncode, 0)
        self.assertRegex(p.stdout.decode(), r"^talvo 2\.7 \(Lua 5\.4")
        script = os.path.join(self.home.path, "hello.lua")
        with open(script, "w") as f:
            f.write("print('hello from ' .. arg[1])\n")
        p = subprocess.run([talvo, script, "stage"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=10)
        self.assertEqual((p.returncode, p.stderr), (0, b"hello from stage\r\n"))
        text = os.path.join(self.home.path, "t.txt")
        with open(text, "w") as f:
            f.write("one\ntwo\n")
        p = subprocess.run([textpump, "-d", text], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=10)
        self.assertEqual((p.returncode, p.stdout), (0, b"one\rtwo\r"))


if __name__ == "__main__":
    harness.main()
