"""The line-control window (Ctrl-A V) as a user meets it: the counts of bytes
received and sent moving while text arrives, what arrived meanwhile shown
once the window closes, the speed and format read back from the line, a
pseudo terminal and a socket saying they have no modem lines, and the
status-line codes for the counts."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"


class LineControlTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.home.personal("pu lock %s\npu rtscts No\npu baudrate 57600\npu parity E\n"
                           "pu bits 7\npu stopbits 2\n" % self.home.lockdir)

    def start(self, device, *extra, height=25):
        s = harness.Session("%s -D %s %s %s" % (harness.BIN, device, " ".join(extra),
                                                self.home.confname),
                            self.home.env(TERM="xterm"), height=height)
        self.sessions.append(s)
        return s

    def counts(self, s):
        screen = s.screen()
        rx = re.search(r"Received +(\d+) bytes", screen)
        tx = re.search(r"Sent +(\d+) bytes", screen)
        self.assertTrue(rx and tx, screen)
        return int(rx.group(1)), int(tx.group(1))

    def wait_counts(self, s, received, sent, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if self.counts(s) == (received, sent):
                return
            time.sleep(0.05)
        self.fail("counts %r, wanted %r; screen:\n%s" % (self.counts(s), (received, sent),
                                                          s.screen()))

    def test_counts_move_while_text_arrives_and_the_text_is_kept(self):
        line = harness.PtyLine()
        self.lines.append(line)
        s = self.start(line.name, "-F", "'RX %r TX %s | %b'")
        s.wait_for("Welcome to pelorin")
        line.send("first\r\n")
        s.wait_for("first")
        s.send_literal("abc")
        self.assertTrue(line.wait_received("abc"))
        # The status line counts what passed.
        s.wait_for("RX 7 TX 3")

        s.send_keys(CTRL_A, "v")
        s.wait_for("Line control")
        # Read back from the driver: a pseudo terminal keeps the speed and
        # the stop bits, but always runs 8 data bits without parity.
        self.assertIn("Settings  57600 8N2, flow control none", s.screen())
        self.assertIn("This line has no modem lines.", s.screen())
        self.wait_counts(s, 7, 3)
        # Text arriving while the window is open moves the count at once...
        line.send("while open 1\r\n")
        self.wait_counts(s, 7 + 14, 3)
        line.send("while open 2\r\n")
        self.wait_counts(s, 7 + 28, 3)
        # ...and the keys for the modem lines say there are none.
        s.send_keys("d")
        s.wait_for("This line has no modem lines.")
        # Clearing the counts starts them again from zero.
        s.send_keys("c")
        s.wait_for("Counts cleared.")
        self.wait_counts(s, 0, 0)
        line.send("after clear\r\n")
        self.wait_counts(s, 13, 0)

        s.send_keys("Escape")
        s.wait_gone("Line control")
        # What came while the window was open is on the screen, in order.
        screen = s.wait_for("after clear")
        self.assertLess(screen.index("first"), screen.index("while open 1"))
        self.assertLess(screen.index("while open 1"), screen.index("while open 2"))
        self.assertLess(screen.index("while open 2"), screen.index("after clear"))
        s.wait_for("RX 13 TX 0")
        self.assertEqual(s.leave(), 0)

    def test_socket_line_has_no_settings_or_modem_lines(self):
        line = harness.SocketLine(self.home.short)
        self.lines.append(line)
        s = self.start(line.name)
        line.master  # accepted
        s.wait_for("Welcome to pelorin")
        s.send_keys(CTRL_A, "v")
        s.wait_for("Line control")
        self.assertIn("Settings  none: a unix-socket line", s.screen())
        self.assertIn("This line has no modem lines.", s.screen())
        s.send_keys("b")
        s.wait_for("This line cannot send a BREAK.")
        s.send_keys("Escape")
        s.wait_gone("Line control")
        self.assertEqual(s.leave(), 0)

    def test_command_summary_names_the_window(self):
        line = harness.PtyLine()
        self.lines.append(line)
        s = self.start(line.name)
        s.wait_for("Welcome to pelorin")
        s.send_keys(CTRL_A, "z")
        s.wait_for("Line control.......V")
        s.send_keys("v")
        s.wait_for("Received")
        s.send_keys("Escape")
        s.wait_gone("Received")
        self.assertEqual(s.leave(), 0)


if __name__ == "__main__":
    harness.main()
