"""Finding the user's serial ports: the pick list of the serial port setup
screen and the message when the configured port cannot be opened, both from
a directory that stands in for /dev (and one for /sys/class/tty)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"
FTDI = "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"


class PortsTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.home.personal("pu lock %s\npu rtscts No\n" % self.home.lockdir)
        # The pick list shows these names whole only when they are short.
        self.dev = os.path.join(self.home.short, "dev")
        self.sys = os.path.join(self.home.short, "sys")
        os.makedirs(os.path.join(self.dev, "serial", "by-id"))
        os.makedirs(os.path.join(self.sys, "ttyS0"))
        for name in ("ttyUSB0", "ttyUSB1", "ttyS0", "ttyS1"):
            open(os.path.join(self.dev, name), "w").close()
        os.symlink("../../ttyUSB0", os.path.join(self.dev, "serial", "by-id", FTDI))
        with open(os.path.join(self.sys, "ttyS0", "type"), "w") as f:
            f.write("4\n")

    def env(self, **extra):
        return self.home.env(PELORIN_DEVDIR=self.dev, PELORIN_SYSTTYDIR=self.sys, **extra)

    def test_a_port_that_cannot_be_opened_names_the_ports_here(self):
        missing = os.path.join(self.dev, "ttyUSB7")
        rc, out, err = harness.run_cli(["-D", missing, self.home.confname], self.env())
        self.assertEqual(rc, 1)
        self.assertEqual(err, "pelorin: cannot open %s: No such file or directory\n"
                         "Serial ports here: %s/serial/by-id/%s (ttyUSB0), %s/ttyUSB1, %s/ttyS0\n"
                         % (missing, self.dev, FTDI, self.dev, self.dev))
        # With nothing there, it says so.
        empty = os.path.join(self.home.path, "empty")
        os.mkdir(empty)
        rc, out, err = harness.run_cli(["-D", missing, self.home.confname],
                                       self.home.env(PELORIN_DEVDIR=empty,
                                                     PELORIN_SYSTTYDIR=self.sys))
        self.assertEqual(rc, 1)
        self.assertTrue(err.endswith("No serial ports were found here.\n"), err)

    def open_serial_screen(self, s):
        s.send_keys(CTRL_A, "o")
        s.wait_for("configuration")
        s.send_keys("Down", "Down", "Enter")  # "Serial port setup"
        s.wait_for("Serial Device")

    def test_the_serial_device_is_picked_from_the_ports_present(self):
        line = harness.PtyLine()
        self.lines.append(line)
        s = harness.Session("%s -D %s %s" % (harness.BIN, line.name, self.home.confname),
                            self.env(TERM="xterm"), height=25)
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        self.open_serial_screen(s)
        s.send_keys("A")
        s.wait_for("Serial ports")
        screen = s.screen()
        for text in ("%s (ttyUSB0)" % FTDI, "%s/ttyUSB1" % self.dev, "%s/ttyS0" % self.dev,
                     "Type a name"):
            self.assertIn(text, screen)
        self.assertNotIn("ttyS1", screen, "a ttyS port without a UART is not offered")
        # Escape leaves the setting as it was.
        s.send_keys("Escape")
        s.wait_gone("Serial ports")
        self.assertIn("Serial Device      : %s" % line.name[:41], s.screen())
        # The second port is taken.
        s.send_keys("A")
        s.wait_for("Serial ports")
        s.send_keys("Down", "Enter")
        s.wait_gone("Serial ports")
        s.wait_for("Serial Device      : %s" % (self.dev + "/ttyUSB1")[:41])
        # "Type a name" edits it by hand.
        s.send_keys("A")
        s.wait_for("Serial ports")
        s.send_keys("Up", "Enter")  # from the first entry round to the last
        s.wait_gone("Serial ports")
        s.send_literal("/dev/ttyTYPED")  # the first key replaces the text
        s.send_keys("Enter")
        s.wait_for("Serial Device      : /dev/ttyTYPED")
        s.send_keys("Escape")
        s.wait_gone("Serial Device")
        s.send_keys("Escape")
        s.wait_gone("configuration")
        self.assertEqual(s.leave(), 0)


if __name__ == "__main__":
    harness.main()
