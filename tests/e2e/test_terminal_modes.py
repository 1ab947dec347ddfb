"""Modes a full-screen program on the host asks for and pelorin passes on to
the user's terminal (tmux here) while the terminal window is shown:
bracketed paste and mouse reporting. Off in menus, on suspend and at exit;
what the terminal sends comes to the host in the host's own form."""
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"


class TerminalModesTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.home.personal("pu lock %s\npu rtscts No\n" % self.home.lockdir)
        self.line = harness.PtyLine()

    def command(self):
        return "%s -D %s %s" % (harness.BIN, self.line.name, self.home.confname)

    def start(self, height=25):
        s = harness.Session(self.command(), self.home.env(TERM="tmux-256color"), height=height)
        self.sessions.append(s)
        s.wait_for("for help on special keys")
        return s

    def mouse_flags(self, s):
        r = s.tmux("display-message", "-p", "-t", "main",
                   "#{mouse_standard_flag}#{mouse_button_flag}#{mouse_all_flag}#{mouse_sgr_flag}",
                   check=False)
        return r.stdout.decode().strip()

    def wait_flags(self, s, want, timeout=5):
        end = time.time() + timeout
        while time.time() < end and self.mouse_flags(s) != want:
            time.sleep(0.05)
        return self.mouse_flags(s)

    def host_asks(self, s, modes, marker):
        """The host switches modes, then shows a marker once they are in."""
        self.line.send("\033[%s%s\r\n" % (modes, marker))
        s.wait_for(marker)

    def paste(self, s, text):
        s.tmux("set-buffer", "-b", "p", text)
        s.tmux("paste-buffer", "-p", "-b", "p", "-t", "main")

    def sent_after(self, action, until, timeout=5):
        """What the host receives from `action` up to the bytes `until`."""
        self.line.read_available()
        self.line.received = b""
        action()
        self.assertTrue(self.line.wait_received(until, timeout), self.line.received)
        return self.line.received

    def test_bracketed_paste_reaches_the_host_between_its_markers(self):
        s = self.start()
        self.host_asks(s, "?2004h", "asked-for-paste")
        # Ctrl-A and a B inside the paste are text for the host: no
        # scroll-back viewer opens.
        got = self.sent_after(lambda: self.paste(s, "echo one\n\001b two"), b"\033[201~")
        self.assertEqual(got, b"\033[200~echo one\r\001b two\033[201~")
        self.assertNotIn("SEARCH", s.screen())
        # The host switched it off: tmux sends a plain paste.
        self.host_asks(s, "?2004l", "no-more-paste")
        got = self.sent_after(lambda: self.paste(s, "plain"), b"plain")
        self.assertEqual(got, b"plain")
        # Markers the host did not ask for are dropped; what is between them
        # is still text, never a command.
        got = self.sent_after(lambda: s.send_keys("-l", "\033[200~x\001zy\033[201~|"), b"|")
        self.assertEqual(got, b"x\001zy|")
        self.assertNotIn("Pelorin Command Summary", s.screen())
        self.assertEqual(s.leave(), 0)

    def test_mouse_events_reach_the_host_in_its_form(self):
        s = self.start()
        self.assertEqual(self.mouse_flags(s), "0000")
        self.host_asks(s, "?1002h\033[?1006h", "sgr-mouse")
        self.assertEqual(self.wait_flags(s, "0101"), "0101", "the terminal is asked for SGR reports")
        # What the terminal reports is passed on as the host asked; the
        # status line's row (the last) is not the host's.
        for report, want in [("\033[<0;5;3M", b"\033[<0;5;3M"), ("\033[<0;5;3m", b"\033[<0;5;3m"),
                             ("\033[<32;7;4M", b"\033[<32;7;4M")]:
            got = self.sent_after(lambda: s.send_keys("-l", report + "|"), b"|")
            self.assertEqual(got, want + b"|")
        got = self.sent_after(lambda: s.send_keys("-l", "\033[<0;5;25M|"), b"|")
        self.assertEqual(got, b"|")
        # The host's X10 form, and the standard tracking mode.
        self.host_asks(s, "?1006l\033[?1002l\033[?1000h", "x10-mouse")
        self.assertEqual(self.wait_flags(s, "1001"), "1001")
        got = self.sent_after(lambda: s.send_keys("-l", "\033[<0;5;3M\033[<0;5;3m|"), b"|")
        self.assertEqual(got, b"\033[M %#\033[M#%#|")
        # Menus have the mouse to themselves: it is off while one is up.
        s.send_keys(CTRL_A, "o")
        s.wait_for("configuration")
        self.assertEqual(self.wait_flags(s, "0000"), "0000")
        s.send_keys("Escape")
        s.wait_gone("configuration")
        self.assertEqual(self.wait_flags(s, "1001"), "1001")
        # And at the end it is off.
        self.assertEqual(s.leave(), 0)
        self.assertEqual(self.wait_flags(s, "0000"), "0000")

    def test_modes_are_off_after_a_termination_signal(self):
        for sig in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=sig):
                s = self.start()
                self.host_asks(s, "?1000h\033[?2004h", "asked-%d" % sig)
                self.assertEqual(self.wait_flags(s, "1001"), "1001")
                os.kill(s.program_pid(), sig)
                self.assertEqual(s.exit_status(), 1)
                self.assertEqual(self.wait_flags(s, "0000"), "0000")
                s.close()
                self.sessions.remove(s)
                self.line.close()
                self.line = harness.PtyLine()

    def test_modes_are_off_while_suspended(self):
        s = harness.ShellSession(self.home.env(TERM="tmux-256color"))
        self.sessions.append(s)
        s.start(self.command())
        s.wait_for("for help on special keys")
        self.host_asks(s, "?1003h\033[?1006h", "any-mouse")
        self.assertEqual(self.wait_flags(s, "0011"), "0011")
        s.send_keys(CTRL_A, "j")
        s.wait_for("Stopped")
        self.assertEqual(self.wait_flags(s, "0000"), "0000")
        s.send_literal("fg")
        s.send_keys("Enter")
        s.wait_gone("Suspended.")
        self.assertEqual(self.wait_flags(s, "0011"), "0011")
        self.assertEqual(s.leave(), 0)
        self.assertEqual(self.wait_flags(s, "0000"), "0000")


if __name__ == "__main__":
    harness.main()
