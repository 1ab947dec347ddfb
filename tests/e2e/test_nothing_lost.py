"""Nothing lost and no failure shown as success: line time stamps that the
line's own text must not overwrite, a capture file on a full disk, uploads
of more files than one run of the protocol program takes, file names and
device names that look like options or hold backslashes, the transfer log,
and a script asked for while no line is open."""
import os
import re
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"
STAMP = r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] "


class NothingLostTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.conf = self.transfer_dirs("No")
        self.line = harness.SocketLine(self.home.short)

    def start(self, extra_conf="", line=None, welcome=True, env=None, options=""):
        self.home.personal(self.conf + extra_conf)
        s = harness.Session("%s %s -D %s %s" % (harness.BIN, options, line or self.line.name,
                                                self.home.confname), env or self.home.env())
        self.sessions.append(s)
        if welcome:
            s.wait_for("Welcome to pelorin")
        return s

    def wait_screen(self, s, pattern, timeout=10):
        """Waits until a line of the screen matches the regular expression."""
        end = time.time() + timeout
        rx = re.compile(pattern)
        while time.time() < end:
            for l in s.screen_lines():
                if rx.search(l):
                    return l
            time.sleep(0.05)
        self.fail("timed out waiting for /%s/; screen was:\n%s" % (pattern, s.screen()))

    def test_time_stamp_survives_a_shell_ending_bracketed_paste(self):
        s = self.start()
        s.send_keys(CTRL_A, "n")
        s.wait_for("Timestamp every line (simple)")
        # bash 5.2 ends every command line like this before the output
        self.line.send(b"$ ls\r\n\x1b[?2004l\raaa\r\n")
        line = self.wait_screen(s, r"aaa")
        self.assertRegex(line, "^" + STAMP + "aaa *$")

    def far_side(self, *argv):
        """Runs a program on the far end of the line."""
        os.set_blocking(self.line.master, True)
        p = subprocess.Popen(list(argv), stdin=self.line.master, stdout=self.line.master,
                             stderr=subprocess.DEVNULL, cwd=self.far)
        self.procs.append(p)
        return p

    def wait_proc(self, p, timeout=60):
        try:
            return p.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail("far side still running")

    def log_lines(self):
        with open(os.path.join(self.home.path, "log")) as f:
            return [l[18:] for l in f.read().splitlines()]

    def tag_130_files(self, s, downs=0):
        """Picks the upload protocol `downs` rows below the first and tags
        130 files in the file selector; returns their names."""
        names = ["f%03d.txt" % i for i in range(130)]
        for n in names:
            with open(os.path.join(self.up, n), "w") as f:
                f.write("contents of %s\n" % n)
        s.send_keys(CTRL_A, "s")
        s.wait_for("zmodem")
        for _ in range(downs):
            s.send_keys("Down")
        s.send_keys("Enter")
        s.wait_for("[Okay]")
        s.send_keys("T")
        s.wait_for("Tag pattern:")
        s.send_literal("*.txt")
        s.send_keys("Enter")
        s.wait_gone("Tag pattern:")
        return names

    def test_upload_of_130_tagged_files_sends_every_one(self):
        self.conf = self.conf.replace("pu fselw No", "pu fselw Yes")
        s = self.start()
        names = self.tag_130_files(s)
        # One run of sz takes 123 names with its own three words: the far
        # side receives two batches.
        far = self.far_side("sh", "-c", "rz -b -y && rz -b -y")
        s.send_keys("O")
        self.assertEqual(self.wait_proc(far), 0)
        s.wait_gone("Press CTRL-C to quit", timeout=60)
        self.assertEqual(sorted(os.listdir(self.far)), names)
        for n in names:
            with open(os.path.join(self.far, n)) as f:
                self.assertEqual(f.read(), "contents of %s\n" % n)
        log = self.log_lines()
        runs = [l for l in log if l.startswith("/usr/bin/sz -vv -b ")]
        self.assertEqual([r.split()[3:] for r in runs], [names[:123], names[123:]])
        self.assertEqual(sorted(l.split()[1] for l in log if l.startswith("Sending")), names)
        self.assertNotIn("FAILED", s.screen())

    def test_upload_in_several_runs_stops_at_the_first_that_fails(self):
        # A stand-in upload program, found through PATH so that its command
        # line can hold many words of its own: 62 words leave 64 names per
        # run, three runs for 130 files. Its second run fails.
        bindir = os.path.join(self.home.path, "bin")
        os.mkdir(bindir)
        with open(os.path.join(bindir, "upl"), "w") as f:
            f.write('#!/bin/sh\necho "$#" >> "$HOME/runs"\n'
                    '[ "$(wc -l < "$HOME/runs")" -lt 2 ]\n')
        os.chmod(os.path.join(bindir, "upl"), 0o755)
        self.conf = self.conf.replace("pu fselw No", "pu fselw Yes")
        self.conf += "pu pname10 YUNNYupl\npu pprog10 upl%s\n" % (" a" * 61)
        env = self.home.env(PATH=bindir + ":" + os.environ.get("PATH", "/usr/bin:/bin"))
        s = self.start(env=env)
        self.tag_130_files(s, downs=5)
        s.send_keys("O")
        s.wait_for("FAILED: press any key")
        screen = s.screen()
        self.assertIn("upl ended with exit status 1", screen)
        self.assertIn("66 of 130 files not sent", screen)
        self.assertNotIn("READY", screen)
        with open(os.path.join(self.home.path, "runs")) as f:
            self.assertEqual(f.read(), "125\n125\n", "the third run never started")
        self.assertIn("66 of 130 files not sent", self.log_lines())
        s.send_keys("Space")
        s.wait_gone("FAILED")

    # ---- Capture on a full disk ----

    def test_capture_to_a_full_device_stops_and_says_so(self):
        # /dev/full refuses every write with "No space left on device", for
        # any user.
        link = os.path.join(self.home.path, "cap")
        os.symlink("/dev/full", link)
        s = self.start()
        s.send_keys(CTRL_A, "l")
        s.wait_for("Capture to which file?")
        s.send_keys("C-u")
        s.send_literal(link)
        s.send_keys("Enter")
        s.wait_gone("Capture to which file?")
        self.line.send(b"hello\r\n")
        s.wait_for_message("Capture to %s stopped: No space left on device" % link)
        # The message stays until a key closes it; the session goes on
        # then, without a capture file: the command asks for a new one.
        time.sleep(2.5)
        self.assertTrue(s.shows_message("stopped: No space left"))
        s.send_keys("Space")
        s.wait_message_gone("stopped: No space left")
        self.assertIn("hello", s.screen())
        self.line.send(b"still here\r\n")
        s.wait_for("still here")
        s.send_keys(CTRL_A, "l")
        s.wait_for("Capture to which file?")
        s.send_keys("Escape")
        s.wait_gone("Capture to which file?")
        self.assertEqual(s.leave(), 1, "the lost capture shows in the exit status")

    def test_capture_started_by_the_option_stops_on_a_full_device_too(self):
        link = os.path.join(self.home.path, "cap")
        os.symlink("/dev/full", link)
        s = self.start(options="-C " + link)
        self.line.send(b"hello\r\n")
        s.wait_for_message("Capture to %s stopped: No space left on device" % link)
        s.send_keys("Space")
        s.wait_message_gone("stopped: No space left")
        self.assertEqual(s.leave(), 1)

    def test_capture_on_a_disk_that_fills_up_keeps_what_was_written(self):
        # A file system of 64 KiB; mounting it needs root (CI runs as root).
        if os.geteuid() != 0:
            self.skipTest("mounting a small file system needs root")
        mnt = os.path.join(self.home.path, "small")
        os.mkdir(mnt)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", mnt],
                          capture_output=True).returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", mnt], capture_output=True)
        cap = os.path.join(mnt, "c.cap")
        s = self.start()
        s.send_keys(CTRL_A, "l")
        s.wait_for("Capture to which file?")
        s.send_keys("C-u")
        s.send_literal(cap)
        s.send_keys("Enter")
        s.wait_gone("Capture to which file?")
        lines = ["line %06d of the text the far side sends, %s" % (i, "x" * 20)
                 for i in range(3500)]
        self.line.send("".join(l + "\r\n" for l in lines))
        s.wait_for_message("Capture to %s stopped: No space left on device" % cap, timeout=30)
        with open(cap) as f:
            saved = f.read()
        wanted = "".join(l + "\n" for l in lines)
        self.assertGreater(len(wanted), 200000)
        self.assertGreater(len(saved), 30000)
        self.assertEqual(saved, wanted[:len(saved)], "what was saved is whole and in order")
        s.send_keys("Space")
        s.wait_message_gone("stopped: No space left")
        self.assertEqual(s.leave(), 1)

    # ---- A script with no line ----

    def test_script_with_no_line_open_is_refused(self):
        # A socket line whose far side is not there: the session starts
        # without an open line.
        missing = "unix#" + os.path.join(self.home.short, "nobody.sock")
        rec = os.path.join(self.home.path, "ran")
        interp = os.path.join(self.home.path, "interp")
        with open(interp, "w") as f:
            f.write("#!/bin/sh\ntouch %s\nread x\n" % rec)
        os.chmod(interp, 0o755)
        s = self.start("pu scriptprog %s\n" % interp, line=missing, welcome=False)
        s.wait_for("Welcome to pelorin", timeout=15)
        s.send_keys(CTRL_A, "g")
        # Straight to the message: no dialog is asked for first.
        s.wait_for("Cannot run a script: no line is open")
        self.assertNotIn("Run a script", s.screen())
        s.wait_gone("Cannot run a script", timeout=15)
        self.assertFalse(os.path.exists(rec), "the interpreter never ran")
        # The terminal is the program's still: the command key works.
        s.send_keys(CTRL_A, "z")
        s.wait_for("Pelorin Command Summary")
        s.send_keys("Escape")
        s.wait_gone("Pelorin Command Summary")
        self.assertEqual(s.leave(), 0)
        self.assertTrue(s.modes_restored())


if __name__ == "__main__":
    harness.main()
