"""The capture file as a user relies on it: what arrived is in the file as soon
as it is on the screen (a prompt without a line end too), and a capture that
stops by itself stays told until the user has seen it."""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402


class CaptureFileTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.line = harness.PtyLine()
        self.home.personal("pu lock %s\npu rtscts No\npu hasdcd No\n" % self.home.lockdir)

    def start(self, capture, height=25):
        s = harness.Session("%s -D %s -C %s %s" % (harness.BIN, self.line.name, capture,
                                                   self.home.confname),
                            self.home.env(), height=height)
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        return s

    def wait_content(self, path, wanted, timeout=3):
        end = time.time() + timeout
        got = None
        while time.time() < end:
            with open(path, "rb") as f:
                got = f.read()
            if got == wanted:
                return
            time.sleep(0.05)
        self.assertEqual(got, wanted)

    def test_what_arrived_is_in_the_file_at_once(self):
        cap = os.path.join(self.home.path, "board.cap")
        s = self.start(cap)
        # A prompt has no line end: it is in the file all the same.
        self.line.send(b"login: ")
        s.wait_for("login:")
        self.wait_content(cap, b"login: ")
        self.line.send(b"root\r\nPassword: ")
        s.wait_for("Password:")
        self.wait_content(cap, b"login: root\nPassword: ")
        self.assertEqual(s.leave(), 0)
        self.wait_content(cap, b"login: root\nPassword: ")

    def test_the_input_table_applies_to_the_capture_as_set(self):
        # A table that shows every "a" received as "e": with convcap the file
        # gets what the screen shows, without it what the line sent.
        table = os.path.join(self.home.path, "a-to-e.tbl")
        inmap = bytearray(range(256))
        inmap[ord("a")] = ord("e")
        with open(table, "wb") as f:
            f.write(bytes(inmap) + bytes(range(256)))
        for convcap, wanted in (("Yes", b"benene split\n"), ("No", b"banana split\n")):
            with self.subTest(convcap=convcap):
                self.home.personal("pu lock %s\npu rtscts No\npu hasdcd No\npu convf %s\n"
                                   "pu convcap %s\n" % (self.home.lockdir, table, convcap))
                cap = os.path.join(self.home.path, "table-%s.cap" % convcap)
                s = self.start(cap)
                self.line.send(b"banana split\r\n")
                s.wait_for("benene split")
                self.wait_content(cap, wanted)
                self.assertEqual(s.leave(), 0)

    def test_a_capture_that_stops_stays_told_until_a_key(self):
        # /dev/full refuses every write with "No space left on device", for
        # any user.
        s = self.start("/dev/full")
        told = "Capture to /dev/full stopped: No space left on device"
        self.line.send(b"first line\r\n")
        s.wait_for(told)
        # Text keeps arriving: the message stays, and the status line says
        # that nothing is captured any more.
        end = time.time() + 3
        n = 0
        while time.time() < end:
            self.line.send(b"more text %d\r\n" % n)
            n += 1
            screen = s.screen()
            self.assertIn(told, screen)
            self.assertIn("CAPTURE STOPPED", s.screen_lines()[24])
            time.sleep(0.1)
        s.send_keys("q")
        s.wait_gone(told)
        s.wait_for("more text %d" % (n - 1))
        self.assertIn("CAPTURE STOPPED", s.screen_lines()[24])
        # The key closed the message: it was not sent to the line.
        time.sleep(0.3)
        self.assertEqual(self.line.read_available(), b"")
        self.assertEqual(s.leave(), 1, "the lost capture shows in the exit status")

    def test_termination_while_the_message_waits_ends_the_program(self):
        s = self.start("/dev/full")
        self.line.send(b"first line\r\n")
        s.wait_for_message("stopped: No space left on device")
        pid = s.program_pid()
        self.assertIsNotNone(pid)
        t0 = time.time()
        os.kill(pid, signal.SIGTERM)
        self.assertEqual(s.exit_status(timeout=5), 1)
        self.assertLess(time.time() - t0, 3)

    def test_a_new_capture_takes_the_mark_away(self):
        s = self.start("/dev/full")
        self.line.send(b"first line\r\n")
        s.wait_for("stopped: No space left on device")
        s.send_keys("Enter")
        s.wait_gone("stopped: No space left on device")
        self.assertIn("CAPTURE STOPPED", s.screen_lines()[24])
        cap = os.path.join(self.home.path, "again.cap")
        s.send_keys("C-a", "l")
        s.wait_for("Capture to which file?")
        s.send_keys("C-u")
        s.send_literal(cap)
        s.send_keys("Enter")
        s.wait_gone("Capture to which file?")
        s.wait_gone("CAPTURE STOPPED")
        self.line.send(b"kept\r\n")
        s.wait_for("kept")
        self.wait_content(cap, b"kept\n")
        self.assertEqual(s.leave(), 1)


if __name__ == "__main__":
    harness.main()
