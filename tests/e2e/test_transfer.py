"""Transfers and scripts as a user meets them: zmodem uploads and downloads
with lrzsz on both ends of the line, the automatic download when the far
side starts sz, a transfer the far side breaks off, a script run through the
script dialog, the interactive kermit, and a file pasted to the line.

The zmodem tests run on a socket line. On a pty pair, lrzsz discards its
own last bytes (the closing "OO") when it flushes its terminal on exit, so
now and then the other end waits for them in vain; that is lrzsz's race,
not the terminal's, and a socket has no such flush."""
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"


class TransferTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.conf = self.transfer_dirs("No")
        self.line = harness.SocketLine(self.home.short)

    def start(self, extra_conf="", height=24):
        self.home.personal(self.conf + extra_conf)
        s = harness.Session("%s -D %s %s" % (harness.BIN, self.line.name, self.home.confname),
                            self.home.env(), height=height)
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        return s

    def far_side(self, *argv):
        """Runs a program on the far end of the line."""
        os.set_blocking(self.line.master, True)
        p = subprocess.Popen(list(argv), stdin=self.line.master, stdout=self.line.master,
                             stderr=subprocess.DEVNULL, cwd=self.far)
        self.procs.append(p)
        return p

    def wait_proc(self, p, timeout=30):
        try:
            return p.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail("far side still running")

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def wait_session(self, s):
        """The transfer window has gone and the terminal is back."""
        s.wait_gone("Press CTRL-C to quit", timeout=30)

    def test_zmodem_upload_of_several_files(self):
        files = {"one.txt": b"first file\n" * 100, "two.bin": bytes(range(256)) * 64,
                 "three": b""}
        for name, data in files.items():
            self.write(os.path.join(self.up, name), data)
        s = self.start()
        s.send_keys(CTRL_A, "s")
        s.wait_for("Upload")
        s.wait_for("zmodem")
        s.send_keys("Enter")
        s.wait_for("Please enter file names")
        s.send_literal("one.txt two.bin three")
        s.send_keys("Enter")
        s.wait_for("zmodem upload - Press CTRL-C to quit")
        far = self.far_side("rz", "-b", "-y")
        self.assertEqual(self.wait_proc(far), 0)
        self.wait_session(s)
        for name, data in files.items():
            self.assertEqual(self.read(os.path.join(self.far, name)), data, name)
        log = self.read(os.path.join(self.home.path, "log")).decode()
        self.assertIn("/usr/bin/sz -vv -b one.txt two.bin three", log)
        self.assertIn("Sending", log)
        self.assertEqual(s.leave(), 0)

    def test_zmodem_download_from_the_menu(self):
        files = {"a.dat": os.urandom(20000), "b.txt": b"hello\r\nworld\r\n"}
        for name, data in files.items():
            self.write(os.path.join(self.far, name), data)
        s = self.start("pu zauto\n")
        s.send_keys(CTRL_A, "r")
        s.wait_for("Download")
        s.wait_for("zmodem")
        far = self.far_side("sz", "-b", "a.dat", "b.txt")
        s.send_keys("Enter")
        self.assertEqual(self.wait_proc(far), 0)
        self.wait_session(s)
        for name, data in files.items():
            self.assertEqual(self.read(os.path.join(self.down, name)), data, name)
        self.assertEqual(s.leave(), 0)

    def test_lock_is_handed_to_the_protocol_program_and_taken_back(self):
        # A pty line has a lock file; the protocol program (a stand-in that
        # notes what is in the lock directory) runs without it.
        self.line.close()
        self.line = harness.PtyLine()
        during = os.path.join(self.home.path, "during")
        prog = os.path.join(self.home.short, "fake-sz")  # in a setting
        with open(prog, "w") as f:
            f.write("#!/bin/sh\nls %s > %s\necho \"$@\" >> %s\n"
                    % (self.home.lockdir, during, during))
        os.chmod(prog, 0o755)
        s = self.start("pu pprog1 %s\n" % prog)
        lock = os.path.join(self.home.lockdir, "LCK.." + self.line.name[5:].replace("/", "_"))
        self.assertTrue(os.path.exists(lock))
        s.send_keys(CTRL_A, "s")
        s.wait_for("zmodem")
        s.send_keys("Enter")
        s.wait_for("Please enter file names")
        s.send_literal("one.txt")
        s.send_keys("Enter")
        s.wait_gone("Please enter file names")
        s.wait_gone("Press CTRL-C to quit", timeout=15)
        with open(during) as f:
            self.assertEqual(f.read(), "one.txt\n")
        with open(lock) as f:
            self.assertEqual(int(f.read()), s.program_pid())
        self.assertEqual(s.leave(), 0)

    def test_automatic_download_when_the_far_side_starts_sz(self):
        data = os.urandom(50000)
        self.write(os.path.join(self.far, "auto.bin"), data)
        s = self.start()
        far = self.far_side("sz", "-b", "auto.bin")
        s.wait_for("zmodem download - Press CTRL-C to quit")
        self.assertEqual(self.wait_proc(far), 0)
        self.wait_session(s)
        self.assertEqual(self.read(os.path.join(self.down, "auto.bin")), data)
        # Back in the session: typed text reaches the line again.
        os.set_blocking(self.line.master, False)
        self.line.read_available()
        s.send_literal("after")
        self.assertTrue(self.line.wait_received("after"))
        self.assertEqual(s.leave(), 0)

    def test_transfer_broken_off_by_the_far_side(self):
        total = 4 * 1024 * 1024
        self.write(os.path.join(self.far, "big.bin"), os.urandom(total))
        s = self.start()
        # The far side's sz talks through a slow relay, then breaks off with
        # the zmodem abort sequence (CAN characters) and goes away.
        os.set_blocking(self.line.master, True)
        far = subprocess.Popen(["sz", "-b", "big.bin"], stdin=self.line.master,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=self.far)
        self.procs.append(far)
        end = time.time() + 2.0
        while time.time() < end:
            chunk = os.read(far.stdout.fileno(), 1024)
            if not chunk:
                break
            os.write(self.line.master, chunk)
            time.sleep(0.01)
        far.kill()
        far.wait()
        far.stdout.close()
        os.write(self.line.master, b"\x18" * 10 + b"\x08" * 10)
        # rz ends with an error: the window says so, and never "READY".
        screen = s.wait_for("FAILED: press any key to continue...", timeout=30)
        self.assertIn("/usr/bin/rz ended with exit status", screen)
        self.assertNotIn("READY", screen)
        s.send_keys("Space")
        self.wait_session(s)
        got = os.path.join(self.down, "big.bin")
        size = os.path.getsize(got) if os.path.exists(got) else 0
        self.assertLess(size, total)
        os.set_blocking(self.line.master, False)
        self.line.read_available()
        s.send_literal("still here")
        self.assertTrue(self.line.wait_received("still here"))
        self.assertEqual(s.leave(), 0)

    def test_script_through_the_script_dialog(self):
        scripts = os.path.join(self.home.path, "scripts")
        os.mkdir(scripts)
        with open(os.path.join(scripts, "hello.scr"), "w") as f:
            f.write("print('script for ' .. user .. ' started')\nsend('ATZ\\r')\n"
                    "expect('OK')\nprint('the far side said OK')\n")
        # 25 lines: the permanent status line names the running script. The
        # interpreter is the build's talvo, named by the personal file.
        self.home.use_build_programs()
        s = self.start("pu scriptdir scripts\n", height=25)
        status_before = s.screen_lines()[24]
        s.send_keys(CTRL_A, "g")
        s.wait_for("Run a script")
        s.send_keys("a")
        s.send_literal("tester")
        s.send_keys("Enter")
        s.send_keys("c")
        s.send_literal("hello.scr")
        s.send_keys("Enter")
        s.wait_for("hello.scr")
        s.send_keys("Enter")
        s.wait_for("script for tester started")
        self.assertTrue(self.line.wait_received("ATZ\r"))
        # The script waits for the answer: meanwhile the status line names it.
        s.wait_for("script hello.s")
        self.assertIn("script hello.s", s.screen_lines()[24])
        self.line.send("OK\r\n")
        s.wait_for("the far side said OK")
        # The interpreter ends with its script: the status line tells so for
        # a moment, then names the program again, and the command key works.
        s.wait_gone("script hello.s")
        s.wait_for("Script hello.scr ended: exit status 0")
        end = time.time() + 5
        while time.time() < end and s.screen_lines()[24] != status_before:
            time.sleep(0.05)
        self.assertEqual(s.screen_lines()[24], status_before)
        self.assertEqual(s.leave(), 0)

    def test_uploads_stopped_with_ctrl_c_say_failed_and_are_logged(self):
        # Nobody answers on the far side: zmodem waits for its receiver and
        # the ASCII upload for the echo of each line, until Ctrl-C.
        self.home.use_build_programs()
        self.write(os.path.join(self.up, "f.txt"), b"a line of text\n" * 5000)
        for moves, program in ((0, "sz"), (4, "textpump")):
            with self.subTest(program):
                s = self.start("pu updir %s\n" % self.up)
                try:
                    s.send_keys(CTRL_A, "s")
                    s.wait_for("zmodem")
                    s.send_keys(*(["j"] * moves + ["Enter"]))
                    s.wait_for("Please enter file names")
                    s.send_literal("f.txt")
                    s.send_keys("Enter")
                    s.wait_for("Press CTRL-C to quit")
                    time.sleep(1)
                    s.send_keys("C-c")
                    screen = s.wait_for("FAILED: press any key to continue")
                    self.assertIn("stopped by Ctrl-C", screen)
                    with open(os.path.join(self.home.path, "log")) as f:
                        self.assertIn("%s stopped by Ctrl-C" % program, f.read())
                    s.send_keys("Space")
                    s.wait_gone("Press CTRL-C to quit")
                    self.assertEqual(s.leave(), 0)
                finally:
                    s.close()

    def test_termination_during_a_busy_transfer_ends_it_and_the_program(self):
        # A protocol program whose progress never stops keeps the window
        # busy: a termination signal must still end it and the program.
        busy = os.path.join(self.home.short, "busy.sh")  # in a setting
        pidfile = os.path.join(self.home.path, "busy.pid")
        with open(busy, "w") as f:
            f.write("echo $$ > %s\nwhile :; do echo 'Bytes Sent: 1/2' >&2; done\n" % pidfile)
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig):
                if os.path.exists(pidfile):
                    os.unlink(pidfile)
                s = self.start("pu pname10 NUNYNbusy\npu pprog10 /bin/sh %s\n" % busy)
                try:
                    s.send_keys(CTRL_A, "s")
                    s.wait_for("busy")
                    s.send_keys("Up", "Enter")  # the last row: busy
                    s.wait_for("busy upload - Press CTRL-C to quit")
                    s.wait_for("Bytes Sent")
                    with open(pidfile) as f:
                        child = int(f.read())
                    pid = s.program_pid()
                    self.assertIsNotNone(pid)
                    t0 = time.time()
                    os.kill(pid, sig)
                    self.assertEqual(s.exit_status(timeout=5), 1)
                    self.assertLess(time.time() - t0, 3)
                    end = time.time() + 3
                    while time.time() < end and os.path.exists("/proc/%d" % child):
                        time.sleep(0.05)
                    self.assertFalse(os.path.exists("/proc/%d" % child), "the program runs on")
                    self.assertEqual(os.listdir(self.home.lockdir), [])
                finally:
                    s.close()

    def test_kermit_command_gives_kermit_the_whole_screen(self):
        # The real C-Kermit, with escapes in its command line; it is kept from
        # opening the device, which would lock it in the system's lock
        # directory.
        s = self.start('pu kermit /usr/bin/kermit -Y -C "echo kermit for %l at %b"\n',
                       height=25)
        s.send_keys(CTRL_A, "k")
        s.wait_for("kermit for %s at 115200" % self.line.name)
        s.wait_for("C-Kermit>")
        s.send_literal("exit")
        s.send_keys("Enter")
        # Back: the terminal window and the status line are drawn again.
        s.wait_for("Welcome to pelorin")
        s.wait_for("Pelorin 2.7")
        self.assertNotIn("C-Kermit>", s.screen())
        self.assertEqual(s.leave(), 0)

    def test_paste_file_sends_it_line_by_line(self):
        text = b"line one\nline two\nlast line\n"
        self.write(os.path.join(self.up, "paste.txt"), text)
        s = self.start()
        s.send_keys(CTRL_A, "y")
        s.wait_for("paste.txt")
        # The selector starts in the upload directory: ".." then the file.
        s.send_keys("j", "Space")
        s.send_keys("Enter")
        self.assertTrue(self.line.wait_received(b"last line"), self.line.received)
        self.assertIn(b"line one\nline two\nlast line\n".replace(b"\n", b"\r"),
                      self.line.received.replace(b"\n", b"\r"))
        self.assertEqual(s.leave(), 0)


if __name__ == "__main__":
    harness.main()
