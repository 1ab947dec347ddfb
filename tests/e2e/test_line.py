"""The line as a user meets it: lock files, a locked device, parity and the
hexadecimal display, a socket line whose listener comes late, a line that
vanishes and comes back, and a multi-megabyte burst arriving whole."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"


def lock_name(dev):
    return "LCK.." + dev[len("/dev/"):].replace("/", "_")


class LineTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.conf = "pu lock %s\npu rtscts No\n" % self.home.lockdir
        self.home.personal(self.conf)

    def start(self, device, *extra, height=24):
        s = harness.Session("%s -D %s %s %s" % (harness.BIN, device, " ".join(extra),
                                                self.home.confname),
                            self.home.env(TERM="xterm"), height=height)
        self.sessions.append(s)
        return s

    def leave(self, s):
        self.assertEqual(s.leave(), 0)

    def test_lock_file_while_running_and_gone_after_exit(self):
        line = harness.PtyLine()
        s = self.start(line.name)
        s.wait_for("Welcome to pelorin")
        path = os.path.join(self.home.lockdir, lock_name(line.name))
        with open(path) as f:
            content = f.read()
        pid = s.program_pid()
        self.assertEqual(content, "%10d\n" % pid)
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o644)
        self.leave(s)
        self.assertFalse(os.path.exists(path))
        line.close()

    def test_device_locked_by_a_live_program_is_refused(self):
        line = harness.PtyLine()
        path = os.path.join(self.home.lockdir, lock_name(line.name))
        with open(path, "w") as f:
            f.write("%10d\n" % os.getpid())
        rc, out, err = harness.run_cli(["-D", line.name, self.home.confname], self.home.env())
        self.assertEqual(rc, 1)
        self.assertIn("Device %s is locked." % line.name, err)
        with open(path) as f:
            self.assertEqual(f.read(), "%10d\n" % os.getpid())
        line.close()

    def test_the_same_device_under_another_name_is_locked_too(self):
        line = harness.PtyLine()
        link = os.path.join(self.home.short, "modem.tty")
        os.symlink(line.name, link)
        s = self.start(link)
        s.wait_for("Welcome to pelorin")
        # The lock is named after the device itself, not the link.
        self.assertEqual(os.listdir(self.home.lockdir), [lock_name(line.name)])
        rc, out, err = harness.run_cli(["-D", line.name, self.home.confname], self.home.env())
        self.assertEqual((rc, err), (1, "Device %s is locked.\n" % line.name))
        # A program that uses no lock files but the device's advisory lock is
        # kept out too: with the lock file gone, the device is still refused.
        os.unlink(os.path.join(self.home.lockdir, lock_name(line.name)))
        rc, out, err = harness.run_cli(["-D", line.name, self.home.confname], self.home.env())
        self.assertEqual((rc, err), (1, "Device %s is locked.\n" % line.name))
        self.assertEqual(os.listdir(self.home.lockdir), [], "the refused program's lock is gone")
        line.send("still ours\r\n")
        s.wait_for("still ours")
        self.leave(s)
        line.close()

    def test_a_lock_that_cannot_be_made_keeps_the_device_closed(self):
        line = harness.PtyLine()
        planted = os.path.join(self.home.path, "planted")
        lock = os.path.join(self.home.lockdir, lock_name(line.name))
        # A dangling symbolic link at the lock name is a lock held, never
        # followed; a lock directory that is no directory cannot hold a lock.
        os.symlink(planted, lock)
        rc, out, err = harness.run_cli(["-D", line.name, self.home.confname], self.home.env())
        self.assertEqual((rc, err), (1, "Device %s is locked.\n" % line.name))
        self.assertFalse(os.path.exists(planted))
        self.assertTrue(os.path.islink(lock))
        os.unlink(lock)
        notdir = os.path.join(self.home.short, "notdir")
        with open(notdir, "w") as f:
            f.write("x")
        self.home.personal("pu lock %s\npu rtscts No\n" % notdir)
        rc, out, err = harness.run_cli(["-D", line.name, self.home.confname], self.home.env())
        self.assertEqual(rc, 1)
        self.assertEqual(err, "pelorin: cannot create lock file %s/%s: Not a directory\n"
                         % (notdir, lock_name(line.name)))
        line.close()

    def test_stale_lock_of_a_dead_program_is_taken_over(self):
        line = harness.PtyLine()
        dead = subprocess.Popen(["true"])
        dead.wait()
        path = os.path.join(self.home.lockdir, lock_name(line.name))
        with open(path, "w") as f:
            f.write("%10d\n" % dead.pid)
        s = self.start(line.name)
        s.wait_for("Welcome to pelorin")
        with open(path) as f:
            self.assertEqual(f.read(), "%10d\n" % s.program_pid())
        self.leave(s)
        line.close()

    def test_port_list_is_tried_in_turn_and_p_names_a_pty(self):
        line = harness.PtyLine()
        missing = os.path.join(self.home.short, "ttyUSB9")
        self.home.personal(self.conf + "pu port %s,%s\n" % (missing, line.name))
        s = harness.Session("%s %s" % (harness.BIN, self.home.confname),
                            self.home.env(TERM="xterm"))
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        line.send("reached the second port\r\n")
        s.wait_for("reached the second port")
        self.leave(s)
        # -p takes the name without /dev/ as well.
        s = self.start_p(line.name[len("/dev/"):])
        s.wait_for("Welcome to pelorin")
        line.send("through -p\r\n")
        s.wait_for("through -p")
        self.leave(s)
        # The port shown is the one -p opened, not the configured one.
        self.home.personal(self.conf + "pu port %s\n" % missing)
        s = self.start_p(line.name[len("/dev/"):], height=25)
        screen = s.wait_for("Welcome to pelorin")
        self.assertIn("Port %s, " % line.name, screen)
        self.assertNotIn("ttyUSB9", screen)
        self.assertTrue(s.screen_lines()[24].rstrip().endswith(" | " + line.name[len("/dev/"):]),
                        s.screen_lines()[24])
        self.leave(s)
        line.close()

    def test_setup_mode_keeps_the_screen_when_the_first_port_fails(self):
        line = harness.PtyLine()
        missing = os.path.join(self.home.short, "missing")
        self.home.personal(self.conf + "pu port %s,%s\n" % (missing, line.name))
        s = harness.Session("%s -s %s" % (harness.BIN, self.home.confname),
                            self.home.env(TERM="xterm"))
        self.sessions.append(s)
        s.wait_for("Exit from Pelorin")
        s.send_keys("Escape")
        # The failure is shown on the screen, which stays for the next port.
        s.wait_for_message("cannot open %s: No such file or directory" % missing)
        s.wait_for("Welcome to pelorin")
        line.send("from the second port\r\n")
        s.wait_for("from the second port")
        s.send_keys(CTRL_A, "z")
        s.wait_for("Capture on/off")  # the command summary is drawn
        s.send_keys("Escape")
        s.wait_gone("Capture on/off")
        self.assertEqual(os.listdir(self.home.lockdir), [lock_name(line.name)])
        self.leave(s)
        line.close()

    def test_a_port_list_without_a_device_is_reported_and_the_console_restored(self):
        nodev = os.path.join(self.home.path, "nodev")  # stands in for /dev: no ports here
        os.mkdir(nodev)
        env = self.home.env(TERM="xterm", PELORIN_DEVDIR=nodev)
        for ports in ("", " ,; ,"):
            with self.subTest(ports=ports):
                self.home.personal(self.conf + "pu port %s\n" % ports)
                want = ("pelorin: the port setting names no device to open (\"%s\")"
                        % ports.strip())
                rc, out, err = harness.run_cli([self.home.confname], env)
                self.assertEqual((rc, err), (1, want + "\nNo serial ports were found here.\n"))
                s = harness.Session("%s -s %s" % (harness.BIN, self.home.confname), env)
                self.sessions.append(s)
                s.wait_for("Exit from Pelorin")
                s.send_keys("Escape")
                self.assertEqual(s.exit_status(), 1)
                s.wait_for(want)
                same, before, after = s.modes_restored()
                self.assertTrue(same, "terminal modes differ:\n%s\n%s" % (before, after))

    def start_p(self, name, height=24):
        s = harness.Session("%s -p %s %s" % (harness.BIN, name, self.home.confname),
                            self.home.env(TERM="xterm"), height=height)
        self.sessions.append(s)
        return s

    def test_mark_parity_strips_received_and_marks_sent_bytes(self):
        self.home.personal(self.conf + "pu parity M\n")
        line = harness.PtyLine()
        s = self.start(line.name)
        s.wait_for("Welcome to pelorin")
        line.send(b"\xc8\xc9\r\n")  # "HI" with the parity bit set
        s.wait_for("HI")
        line.read_available()
        line.received = b""
        s.send_literal("A")
        self.assertTrue(line.wait_received(b"\xc1"), line.received)
        self.leave(s)
        line.close()

    def test_hexadecimal_display(self):
        line = harness.PtyLine()
        s = self.start(line.name, "-H")
        s.wait_for("Welcome to pelorin")
        line.send(b"AZ\x00")
        s.wait_for("41 5a 00")
        self.leave(s)
        line.close()

    def test_command_line_speed_is_checked(self):
        line = harness.PtyLine()
        for speed, shown in (("0x2580", "9600 8N1"), ("12345", "12345 8N1"), ("fast", "115200 8N1")):
            with self.subTest(speed=speed):
                s = self.start(line.name, "-b", speed, height=25)
                s.wait_for(shown)
                self.leave(s)
        line.close()

    def test_socket_line_whose_listener_comes_later(self):
        path = os.path.join(self.home.short, "console.sock")
        s = self.start("unix#" + path, height=25)
        s.wait_for("Welcome to pelorin")
        s.wait_for("Cannot open unix#%s!" % path)
        peer = subprocess.Popen([sys.executable, os.path.join(harness.PEERS, "linepeer.py"),
                                 "unix", path, "wait", "send:hello over the socket\\r\\n",
                                 "echo:20"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.procs.append(peer)
        s.wait_for("hello over the socket", timeout=15)
        s.wait_gone("Cannot open")
        s.send_literal("ping")
        s.wait_for("ping")  # echoed by the peer
        self.leave(s)

    def test_line_that_vanishes_and_comes_back(self):
        link = os.path.join(self.home.short, "ttyDEMO")

        def peer(text):
            p = subprocess.Popen([sys.executable, os.path.join(harness.PEERS, "linepeer.py"),
                                  "pty", "--link", link, "sleep:3", "send:" + text, "echo:60"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.procs.append(p)
            p.stdout.readline()
            return p

        first = peer("first line\\r\\n")
        s = self.start(link)
        s.wait_for("first line")
        first.kill()
        first.wait()
        s.wait_for_message("Cannot open %s!" % link, timeout=10)
        s.send_keys(CTRL_A)  # commands are still taken while the line is gone
        s.wait_for("for help")
        s.send_keys("c")
        peer("back again\\r\\n")
        s.wait_for("back again", timeout=15)
        s.wait_gone("Cannot open")
        # The device that came back is claimed like the first one.
        lock = os.path.join(self.home.lockdir, lock_name(os.path.realpath(link)))
        with open(lock) as f:
            self.assertEqual(f.read(), "%10d\n" % s.program_pid())
        self.assertEqual(os.listdir(self.home.lockdir), [os.path.basename(lock)])
        self.leave(s)

    def test_a_reopen_that_cannot_lock_shows_why_and_keeps_the_device_closed(self):
        link = os.path.join(self.home.short, "ttyDEMO")

        def peer(text):
            p = subprocess.Popen([sys.executable, os.path.join(harness.PEERS, "linepeer.py"),
                                  "pty", "--link", link, "sleep:1", "send:" + text, "echo:60"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.procs.append(p)
            p.stdout.readline()
            return p

        first = peer("first line\\r\\n")
        s = self.start(link)
        s.wait_for("first line")
        # The lock directory becomes unusable, then the device goes and
        # comes back: it must not be used without its lock.
        for name in os.listdir(self.home.lockdir):
            os.unlink(os.path.join(self.home.lockdir, name))
        os.rmdir(self.home.lockdir)
        with open(self.home.lockdir, "w") as f:
            f.write("not a directory")
        first.kill()
        first.wait()
        peer("unlocked line\\r\\n")
        s.wait_for_message("Cannot create lock file for %s: Not a directory" % link, timeout=10)
        self.assertNotIn("unlocked line", s.settled_screen(quiet=1.5))
        # A lock directory again: the device is claimed and used.
        os.unlink(self.home.lockdir)
        os.mkdir(self.home.lockdir)
        s.wait_gone("Cannot create lock file", timeout=10)
        s.send_literal("typed")
        s.wait_for("typed")  # echoed by the far side
        self.assertEqual(os.listdir(self.home.lockdir), [lock_name(os.path.realpath(link))])
        self.leave(s)

    def test_burst_of_megabytes_arrives_whole(self):
        line = harness.PtyLine()
        cap = os.path.join(self.home.path, "burst.cap")
        s = self.start(line.name, "-C", cap)
        s.wait_for("Welcome to pelorin")
        size_before = os.path.getsize(cap)
        lines = [("%08d the quick brown fox jumps over the lazy dog %s" %
                  (i, "0123456789"[: i % 11])) for i in range(80000)]
        payload = "".join(l + "\r\n" for l in lines).encode()
        line.send(payload)
        line.send(b"END-OF-BURST\r\n")
        expected = "".join(l + "\n" for l in lines).encode() + b"END-OF-BURST\n"
        deadline = time.time() + 120
        while time.time() < deadline and os.path.getsize(cap) - size_before < len(expected):
            time.sleep(0.2)
        s.wait_for("END-OF-BURST", timeout=30)
        self.leave(s)
        with open(cap, "rb") as f:
            got = f.read()[size_before:]
        self.assertEqual(len(got), len(expected))
        self.assertTrue(got == expected, "capture differs from what was sent")
        line.close()


if __name__ == "__main__":
    harness.main()
