"""Line speed and format as the line runs them: any speed (74880, 250000)
from the command line, the configuration and Ctrl-A P, read back from the
line and shown on the status line; a format the device ignores is said;
values of the configuration that are no values of their setting are said
with the value used instead."""
import fcntl
import os
import struct
import sys
import termios

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"
# struct termios2: four flag words, the line discipline, 19 control
# characters, then the input and output speeds in bit/s.
TERMIOS2 = struct.Struct("=IIIIB19sII")
TCGETS2 = 0x80000000 | (TERMIOS2.size << 16) | (ord("T") << 8) | 0x2A


def line_speed(fd):
    """What the line runs at, in bit/s, read with TCGETS2 (ioctls on a pty's
    master act on the side pelorin holds)."""
    buf = fcntl.ioctl(fd, TCGETS2, bytes(TERMIOS2.size))
    fields = TERMIOS2.unpack(buf)
    return fields[6], fields[7]


class LineSpeedTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.line = harness.PtyLine()

    def start(self, *args, conf="", stderr=None):
        self.home.personal("pu lock %s\npu rtscts No\n%s" % (self.home.lockdir, conf))
        redirect = " 2>%s" % harness.shquote(stderr) if stderr else ""
        s = harness.Session("%s -D %s %s %s%s" % (harness.BIN, self.line.name, " ".join(args),
                                                  self.home.confname, redirect),
                            self.home.env(TERM="xterm"), height=25)
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        return s

    def status_line(self, s):
        return s.screen_lines()[24]

    def test_speeds_without_a_standard_code_run_the_line_at_them(self):
        for speed in ("74880", "250000"):
            with self.subTest(speed=speed):
                s = self.start("-b", speed)
                s.wait_for("| %s 8N1 |" % speed)
                self.assertEqual(line_speed(self.line.master), (int(speed), int(speed)))
                # The standard interface has no code for it (stty shows 0).
                self.assertNotIn(termios.tcgetattr(self.line.master)[5],
                                 (termios.B115200, termios.B0))
                self.line.send(b"speed ok\r\n")
                s.wait_for("speed ok")
                self.assertEqual(s.leave(), 0)

    def test_configured_speed_and_a_speed_of_ones_own_at_ctrl_a_p(self):
        s = self.start(conf="pu baudrate 115299\n")
        # Exactly the speed asked for, not the table speed below it.
        s.wait_for("| 115299 8N1 |")
        self.assertEqual(line_speed(self.line.master)[1], 115299)
        s.send_keys(CTRL_A, "p")
        s.wait_for("F: <other>")
        s.send_keys("F")
        s.wait_for("Speed in bit/s:")
        s.send_keys("C-u")
        s.send_literal("250000")
        s.send_keys("Enter")
        s.wait_for("Current: 250000 8N1")
        s.send_keys("Enter")
        s.wait_gone("Comm Parameters")
        s.wait_for("| 250000 8N1 |")
        self.assertEqual(line_speed(self.line.master), (250000, 250000))
        # A text that is no speed is said, and the speed stays.
        s.send_keys(CTRL_A, "p")
        s.wait_for("F: <other>")
        s.send_keys("F")
        s.wait_for("Speed in bit/s:")
        s.send_keys("C-u")
        s.send_literal("fast")
        s.send_keys("Enter")
        s.wait_for('"fast" is not a value of baudrate')
        s.wait_gone('"fast" is not a value of baudrate')
        s.wait_for("Current: 250000 8N1")
        s.send_keys("Enter")
        s.wait_gone("Comm Parameters")
        self.assertEqual(line_speed(self.line.master)[1], 250000)
        self.assertEqual(s.leave(), 0)

    def test_a_format_the_device_ignores_is_said_and_the_line_shown(self):
        # A pseudo terminal runs 8 bits without parity whatever it is asked.
        s = self.start(conf="pu bits 7\npu parity E\n")
        s.wait_for("The line runs at 8N1: the device ignored 7E1")
        s.wait_for("| 115200 8N1 |")
        self.assertEqual(s.leave(), 0)

    def test_values_of_the_configuration_are_checked_where_they_are_read(self):
        err = os.path.join(self.home.path, "stderr")
        s = self.start(conf="pu baudrate 12x45\npu rtscts yes\npu localecho YES\n"
                            "pu bits 9\npu histlines many\n", stderr=err)
        s.wait_for("| 115200 8N1 |")
        with open(err) as f:
            said = f.read()
        personal = os.path.join(self.home.path, ".pelconf." + self.home.confname)
        for line, key, value, used in ((3, "baudrate", "12x45", "115200"),
                                       (6, "bits", "9", "8"), (7, "histlines", "many", "2000")):
            self.assertIn('** Line %d of %s: "%s" is not a value of %s' % (line, personal, value,
                                                                          key), said)
            self.assertIn("; %s is used." % used, said)
        # Yes words in any case turn hardware flow control and local echo on.
        self.assertTrue(termios.tcgetattr(self.line.master)[2] & termios.CRTSCTS)
        s.send_literal("x")
        s.wait_for("x")
        self.assertEqual(s.leave(), 0)


if __name__ == "__main__":
    harness.main()
