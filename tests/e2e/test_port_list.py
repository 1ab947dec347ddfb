"""Finding a port from the shell: "pelorin --list-ports" lists the ports of
a stand-in /dev and sysfs with what identifies them and who holds them; and a
device the user may not open is explained, group and all."""
import grp
import os
import pwd
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

FTDI = "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0"


class PortListTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.home.personal("pu lock %s\n" % self.home.lockdir)
        self.dev = os.path.join(self.home.path, "dev")
        self.sys = os.path.join(self.home.path, "sys")
        os.makedirs(os.path.join(self.dev, "serial", "by-id"))
        port = os.path.join(self.sys, "devices", "usb1", "1-1", "1-1:1.0", "ttyUSB0")
        os.makedirs(port)
        for name, value in (("idVendor", "0403"), ("idProduct", "6001"), ("manufacturer", "FTDI"),
                            ("product", "FT232R USB UART"), ("serial", "A10K1234")):
            with open(os.path.join(self.sys, "devices", "usb1", "1-1", name), "w") as f:
                f.write(value + "\n")
        driver = os.path.join(self.sys, "bus", "usb-serial", "drivers", "ftdi_sio")
        os.makedirs(driver)
        os.symlink(driver, os.path.join(port, "driver"))
        os.makedirs(os.path.join(self.sys, "class", "tty", "ttyUSB0"))
        os.symlink(port, os.path.join(self.sys, "class", "tty", "ttyUSB0", "device"))
        open(os.path.join(self.dev, "ttyUSB0"), "w").close()
        open(os.path.join(self.dev, "ttyUSB1"), "w").close()
        os.symlink("../../ttyUSB0", os.path.join(self.dev, "serial", "by-id", FTDI))

    def env(self, devdir=None):
        return self.home.env(PELORIN_DEVDIR=devdir or self.dev,
                             PELORIN_SYSTTYDIR=os.path.join(self.sys, "class", "tty"))

    def test_ports_are_listed_with_adapter_and_lock_holder(self):
        holder = subprocess.Popen(["sleep", "60"])
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        with open(os.path.join(self.home.lockdir, "LCK..ttyUSB0"), "w") as f:
            f.write("%10d\n" % holder.pid)
        rc, out, err = harness.run_cli(["--list-ports", self.home.confname], self.env())
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out.splitlines(), [
            '%s/serial/by-id/%s: ttyUSB0, driver ftdi_sio, USB 0403:6001 "FTDI" '
            '"FT232R USB UART", serial A10K1234, in use by process %d' % (self.dev, FTDI, holder.pid),
            "%s/ttyUSB1: ttyUSB1" % self.dev,
        ])
        # Nothing was opened or claimed: the lock is the holder's still.
        with open(os.path.join(self.home.lockdir, "LCK..ttyUSB0")) as f:
            self.assertEqual(int(f.read()), holder.pid)
        self.assertEqual(sorted(os.listdir(self.home.lockdir)), ["LCK..ttyUSB0"])

    def test_no_ports_is_said_and_is_no_failure(self):
        empty = os.path.join(self.home.path, "empty")
        os.mkdir(empty)
        rc, out, err = harness.run_cli(["--list-ports", self.home.confname], self.env(empty))
        self.assertEqual((rc, out, err), (0, "No serial ports found\n", ""))
        rc, out, _ = harness.run_cli(["--help"], self.env())
        self.assertIn("--list-ports", out)

    def test_a_device_the_user_may_not_open_is_explained(self):
        line = harness.PtyLine()
        self.lines.append(line)
        empty = os.path.join(self.home.path, "empty")
        os.mkdir(empty)
        env = self.env(empty)
        if os.geteuid() == 0:
            # Root opens everything: the program runs as nobody, in no group,
            # on a device of the group dialout.
            if not shutil.which("setpriv"):
                self.skipTest("setpriv is needed to run as another user")
            group = "dialout"
            try:
                gid = grp.getgrnam(group).gr_gid
            except KeyError:
                group, gid = "tty", grp.getgrnam("tty").gr_gid
            os.chown(line.name, 0, gid)
            os.chmod(line.name, 0o660)
            user = pwd.getpwuid(65534).pw_name
            cmd = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                   harness.BIN, "-o", "-D", line.name]
            says = ["belongs to the group %s (crw-rw----), and you (%s) are not in that group"
                    % (group, user), "sudo adduser %s %s" % (user, group), "log out and in again"]
        else:
            # Our own device with no rights at all: no group would help.
            os.chmod(line.name, 0)
            group = grp.getgrgid(os.stat(line.name).st_gid).gr_name
            cmd = [harness.BIN, "-o", "-D", line.name]
            says = ["belongs to the group %s, which may not read and write it (c---------)" % group,
                    "joining the group would not help"]
        p = subprocess.run(cmd, env=env, capture_output=True, timeout=20,
                           stdin=subprocess.DEVNULL)
        err = p.stderr.decode()
        self.assertEqual(p.returncode, 1, err)
        self.assertIn("Cannot open %s!" % line.name, err)
        for text in says:
            self.assertIn(text, err)


if __name__ == "__main__":
    harness.main()
