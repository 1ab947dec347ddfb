"""The full-screen session on a real terminal: start, the exit and quit
questions, the temporary status line, suspend and resume, termination by
signal and end of keyboard input. Each way out must give the terminal back
exactly as it was."""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"


class SessionTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        # Line wrap off, as the toggles below expect to find it.
        self.home.personal("pu lock %s\npu rtscts No\npu linewrap No\n" % self.home.lockdir)
        self.line = harness.PtyLine()

    def command(self, *extra):
        return "%s -D %s %s %s" % (harness.BIN, self.line.name, " ".join(extra),
                                   self.home.confname)

    def start(self, *extra, term="xterm", height=24, width=80, stdin=None):
        cmd = self.command(*extra)
        if stdin:
            cmd += " < " + stdin
        s = harness.Session(cmd, self.home.env(TERM=term), width=width, height=height)
        self.sessions.append(s)
        return s

    def assert_restored(self, s):
        same, before, after = s.modes_restored()
        self.assertTrue(same, "terminal modes differ:\n%s\n%s" % (before, after))
        flags = s.pane_flags()
        self.assertEqual(flags.get("cursor"), "1", flags)
        self.assertEqual(flags.get("keypad_cursor"), "0", flags)
        self.assertEqual(flags.get("insert"), "0", flags)

    def test_start_and_exit_with_reset(self):
        for term in ("xterm", "screen", "vt100", "linux"):
            with self.subTest(term=term):
                s = self.start(term=term)
                s.wait_for("Welcome to pelorin 2.7")
                s.wait_for("Press CTRL-A Z for help on special keys")
                self.assertEqual(s.leave(), 0)
                self.assert_restored(s)

    def test_exit_question_no_stays_capital_letter_works(self):
        s = self.start()
        s.wait_for("Welcome to pelorin")
        s.send_keys(CTRL_A, "X")
        s.wait_for("Leave Pelorin?")
        s.send_keys("Right", "Enter")
        s.wait_gone("Leave Pelorin?")
        self.assertIsNone(s.exit_status(timeout=1))
        self.assertEqual(s.leave(), 0)

    def test_quit_without_reset(self):
        s = self.start()
        s.wait_for("Welcome to pelorin")
        s.send_keys(CTRL_A, "q")
        s.wait_for("Leave without reset?")
        s.send_keys("Escape")
        s.wait_gone("Leave without reset?")
        self.assertIsNone(s.exit_status(timeout=1))
        s.send_keys(CTRL_A, "q")
        s.wait_for("Leave without reset?")
        s.send_keys("Enter")
        self.assertEqual(s.exit_status(), 0)
        self.assert_restored(s)

    def test_bytes_both_ways_and_ctrl_a_twice_sends_one(self):
        s = self.start()
        s.wait_for("Welcome to pelorin")
        self.line.send("hello from the far side\r\n")
        s.wait_for("hello from the far side")
        s.send_literal("typed")
        self.assertTrue(self.line.wait_received(b"typed"))
        s.send_keys(CTRL_A, CTRL_A)
        self.assertTrue(self.line.wait_received(b"typed\x01"))
        self.assertEqual(s.leave(), 0)

    def test_temporary_status_line_on_24_lines(self):
        s = self.start(height=24)
        s.wait_for("Welcome to pelorin")
        last = s.screen_lines()[23]
        self.assertNotIn("for help", last)
        s.send_keys(CTRL_A)
        # The banner also names the help key: wait for the status line's own
        # fields.
        s.wait_for("| VT102 |")
        self.assertIn("CTRL-A Z for help", s.screen_lines()[23])
        s.send_keys("c")  # clear screen: the temporary line goes with the command
        s.wait_gone("| VT102 |")
        self.assertEqual(s.leave(), 0)

    def test_status_line_and_timed_message_on_25_lines(self):
        s = self.start(height=25)
        s.wait_for("| VT102 |")
        self.assertIn("CTRL-A Z for help", s.screen_lines()[24])
        s.send_keys(CTRL_A, "e")
        s.wait_for("Local echo ON")
        s.wait_gone("Local echo ON", timeout=6)
        s.send_literal("echoed")
        s.wait_for("echoed")
        self.assertEqual(s.leave(), 0)

    def stays(self, s, text, seconds):
        """True when text is on the screen for the whole of `seconds`."""
        end = time.time() + seconds
        while time.time() < end:
            if text not in s.screen():
                return False
            time.sleep(0.05)
        return True

    def test_toggle_messages_on_24_lines(self):
        # The status line is only the command's own on 24 lines; what a
        # toggle did stays up on it as long as a timed message lasts, or
        # until the next key, which then does what it does.
        s = self.start(height=24)
        s.wait_for("Welcome to pelorin")
        s.send_keys(CTRL_A, "e")
        s.wait_for("Local echo ON")
        self.assertIn("Local echo ON", s.screen_lines()[23])
        self.assertTrue(self.stays(s, "Local echo ON", 1.0), s.screen())
        s.wait_gone("Local echo ON", timeout=5)
        self.assertNotIn("Local echo", s.screen_lines()[23])
        # Each toggle in turn; the command key of the next ends the message
        # of the one before.
        toggles = [("a", "Add linefeed ON"), ("w", "Linewrap ON"),
                   ("u", "Add carriage return ON"),
                   ("n", "Timestamp every line (simple)"),
                   ("n", "Timestamp every line (extended)"),
                   ("n", "Timestamp lines every second"), ("n", "Timestamp OFF"),
                   ("e", "Local echo OFF")]
        for key, message in toggles:
            with self.subTest(message=message):
                s.send_keys(CTRL_A, key)
                s.wait_for(message)
                self.assertIn(message, s.screen_lines()[23])
        # A key typed while the message is up ends it and reaches the line.
        self.line.read_available()
        self.line.received = b""
        s.send_literal("k")
        s.wait_gone("Local echo OFF", timeout=2)
        self.assertTrue(self.line.wait_received(b"k"))
        # So do bytes from the line: they are shown at once, not held back.
        s.send_keys(CTRL_A, "e")
        s.wait_for("Local echo ON")
        self.line.send("from the line\r\n")
        s.wait_for("from the line", timeout=2)
        s.wait_gone("Local echo ON", timeout=2)
        self.assertEqual(s.leave(), 0)

    def test_terminated_by_signal(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig=sig):
                s = self.start()
                s.wait_for("Welcome to pelorin")
                pid = s.program_pid()
                self.assertIsNotNone(pid)
                os.kill(pid, sig)
                self.assertEqual(s.exit_status(timeout=10), 1)
                self.assert_restored(s)
                self.assertEqual(os.listdir(self.home.lockdir), [])

    def test_end_of_keyboard_input_is_an_orderly_exit(self):
        s = self.start(stdin="/dev/null")
        self.assertEqual(s.exit_status(timeout=10), 0)

    def test_suspend_and_resume(self):
        s = harness.ShellSession(self.home.env())
        self.sessions.append(s)
        s.start(self.command())
        s.wait_for("Welcome to pelorin")
        s.send_keys(CTRL_A, "j")
        s.wait_for('Suspended. Type "fg" to resume.')
        s.wait_for("Stopped")
        s.send_literal("fg")
        s.send_keys("Enter")
        # Back in full-screen mode, repainted from the screen map.
        s.wait_gone("Suspended.")
        s.wait_for("Welcome to pelorin")
        self.line.send("after resume\r\n")
        s.wait_for("after resume")
        self.assertEqual(s.leave(), 0)
        self.assert_restored(s)

    def test_capture_dialog_open_pause_unpause_close(self):
        cap = os.path.join(self.home.path, "session.cap")
        s = self.start()
        s.wait_for("Welcome to pelorin")
        s.send_keys(CTRL_A, "l")
        s.wait_for("Capture to which file?")
        s.wait_for("pelorin.cap")
        s.send_literal(cap)  # the first key replaces the suggested name
        s.send_keys("Enter")
        s.wait_gone("Capture to which file?")
        self.line.send("captured text\r\n")
        s.wait_for("captured text")

        def choose(button_moves):
            s.send_keys(CTRL_A, "l")
            s.wait_for("Capture file")
            s.send_keys(*(["Right"] * button_moves + ["Enter"]))
            s.wait_gone("Capture file")

        choose(1)  # Pause
        self.line.send("while paused\r\n")
        s.wait_for("while paused")
        s.send_keys(CTRL_A, "l")
        s.wait_for("Unpause")
        s.send_keys("Right", "Enter")
        s.wait_gone("Unpause")
        self.line.send("after unpause\r\n")
        s.wait_for("after unpause")
        choose(0)  # Close
        self.line.send("after close\r\n")
        s.wait_for("after close")
        with open(cap) as f:
            self.assertEqual(f.read(), "captured text\nafter unpause\n")
        # Closed: the next capture command asks for a file again.
        s.send_keys(CTRL_A, "l")
        s.wait_for("Capture to which file?")
        s.send_keys("Escape")
        s.wait_gone("Capture to which file?")
        self.assertEqual(s.leave(), 0)

    def test_remote_character_set_conversion(self):
        s = self.start("-R", "ISO-8859-1")
        s.wait_for("Using character set conversion")
        self.line.send(b"caf\xe9 cr\xe8me\r\n")
        s.wait_for("café crème")
        self.assertEqual(s.leave(), 0)

    def test_window_size_change_rebuilds_the_screen(self):
        s = self.start(height=24)
        s.wait_for("Welcome to pelorin")
        self.assertNotIn("for help", s.screen_lines()[23])
        s.tmux("resize-window", "-t", "main", "-x", "100", "-y", "30")
        # More than 24 lines: the status line is there for good now.
        s.wait_for("| VT102 |")
        lines = s.screen_lines()
        self.assertIn("CTRL-A Z for help", lines[29])
        self.line.send("wide " + "x" * 90 + "\r\n")
        s.wait_for("wide " + "x" * 90)
        self.assertEqual(s.leave(), 0)
        self.assert_restored(s)

    def test_a_key_ends_an_error_message_and_is_taken_by_it(self):
        # With no kermit program set, Ctrl-A K shows a timed error message.
        self.home.personal("pu lock %s\npu rtscts No\npu kermit\n" % self.home.lockdir)
        s = self.start()
        s.wait_for("Welcome to pelorin")
        self.line.read_available()
        self.line.received = b""
        s.send_keys(CTRL_A, "k")
        s.wait_for("No kermit path defined!")
        start = time.time()
        s.send_keys("z")
        s.wait_gone("No kermit path defined!", timeout=5)
        self.assertLess(time.time() - start, 1.5, "the key ended the pause")
        # The key was the message's: it never reached the line. The next key
        # does.
        s.send_keys("y")
        self.assertTrue(self.line.wait_received(b"y"))
        self.assertEqual(self.line.received, b"y")
        self.assertEqual(s.leave(), 0)

    def test_too_small_screen(self):
        s = self.start(width=39, height=24)
        self.assertEqual(s.exit_status(), 1)
        s.wait_for("Sorry. Your screen is too small.")
        self.assert_restored(s)


if __name__ == "__main__":
    harness.main()
