"""ASCII uploads as a user meets them: the default ascii protocol (the
build's textpump, paced by the device's echo) sending 200 KB of text through
a device that takes 960 bytes a second into a 256-byte buffer and loses what
overruns it; the same device losing text from a sender that does not wait;
an upload program that cannot be started, and one that fails."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SLOWHOST = os.path.join(harness.PEERS, "slowhost.py")
CTRL_A = "C-a"


def window_text(screen):
    """The text inside the transfer window's borders, its lines joined, so
    that a message the window wrapped reads as one."""
    rows = [l[l.index("|") + 1:l.rindex("|")] for l in screen.split("\n") if l.count("|") >= 2]
    return "".join(r.rstrip() if len(r.rstrip()) < len(r) - 1 else r for r in rows)


def text_of(size):
    """Numbered lines of 20 to 100 bytes, `size` bytes in all."""
    out = bytearray()
    n = 0
    while len(out) < size:
        n += 1
        line = b"line %06d " % n + b"abcdefghijklmnopqrstuvwxyz0123456789" * 3
        line = line[:20 + (n * 37) % 80] + b"\n"
        out += line
    out = out[:size - 1] + b"\n"
    return bytes(out)


class AsciiUploadTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.conf = self.transfer_dirs("No")
        self.received = os.path.join(self.home.path, "received")
        self.stats_file = os.path.join(self.home.path, "stats")

    def slow_host(self, *args):
        p = subprocess.Popen([sys.executable, SLOWHOST, "pty", "--out", self.received,
                              "--stats", self.stats_file] + list(args),
                             stdout=subprocess.PIPE, text=True)
        self.procs.append(p)
        name = p.stdout.readline().strip()
        self.assertEqual(p.stdout.readline().strip(), "ready")
        return name

    def stats(self):
        try:
            with open(self.stats_file) as f:
                _, taken, _, lost = f.read().split()
            return int(taken), int(lost)
        except (OSError, ValueError):
            return 0, 0

    def start(self, line, extra_conf=""):
        self.home.use_build_programs()
        self.home.personal(self.conf + extra_conf)
        s = harness.Session("%s -D %s %s" % (harness.BIN, line, self.home.confname),
                            self.home.env())
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        return s

    def upload_ascii(self, s, names):
        s.send_keys(CTRL_A, "s")
        s.wait_for("ascii")
        s.send_keys("j", "j", "j", "j", "Enter")  # the fifth: zmodem ymodem xmodem kermit ascii
        s.wait_for("Please enter file names")
        s.send_literal(names)
        s.send_keys("Enter")
        s.wait_for("ascii upload - Press CTRL-C to quit")

    def log(self):
        with open(os.path.join(self.home.path, "log")) as f:
            return f.read()

    def test_200_kb_through_a_slow_device_arrive_complete_and_in_order(self):
        data = text_of(200 * 1024)
        with open(os.path.join(self.up, "big.txt"), "wb") as f:
            f.write(data)
        s = self.start(self.slow_host("--bps", "9600", "--buffer", "256"), "pu sound Yes\n")
        self.upload_ascii(s, "big.txt")
        # 9600 baud: some 215 seconds.
        screen = s.wait_for("READY: press any key to continue...", timeout=420)
        self.assertIn("Bytes Sent: 204800/204800", screen)
        self.assertNotIn("FAILED", screen)
        s.send_keys("Space")
        s.wait_gone("Press CTRL-C to quit")
        with open(self.received, "rb") as f:
            got = f.read()
        self.assertEqual(self.stats()[1], 0, "the device lost bytes")
        self.assertEqual(len(got), len(data))
        self.assertEqual(got, data.replace(b"\n", b"\r"))
        log = self.log()
        self.assertIn("textpump -dsv big.txt\n", log)
        self.assertIn(" Sending big.txt\n", log)
        self.assertIn(" Bytes Sent: 204800/204800\n", log)
        self.assertEqual(s.leave(), 0)

    def test_the_slow_device_loses_text_from_a_sender_that_does_not_wait(self):
        # The same device with textpump's pacing off: the upload test above
        # passes because of the pacing, not because the device is lenient.
        line = self.slow_host("--bps", "9600", "--buffer", "256")
        data = text_of(20 * 1024)
        path = os.path.join(self.up, "fast.txt")
        with open(path, "wb") as f:
            f.write(data)
        fd = os.open(line, os.O_RDWR | os.O_NOCTTY)
        try:
            p = subprocess.run([harness.TEXTPUMP, "-d", path], stdout=fd, stdin=fd,
                               capture_output=False, timeout=60)
        finally:
            os.close(fd)
        self.assertEqual(p.returncode, 0)
        end = time.time() + 10
        while self.stats()[1] == 0 and time.time() < end:
            time.sleep(0.05)
        self.assertGreater(self.stats()[1], 0)

    def test_upload_program_that_cannot_be_started_is_named(self):
        missing = os.path.join(self.home.path, "bin", "textpump")
        s = self.start(self.slow_host(), "pu pprog9 %s -dsv\npu sound Yes\n" % missing)
        with open(os.path.join(self.up, "a.txt"), "w") as f:
            f.write("text\n")
        self.upload_ascii(s, "a.txt")
        screen = s.wait_for("FAILED: press any key to continue...")
        msg = "Cannot run %s: No such file or directory" % missing
        self.assertIn(msg, window_text(screen))
        self.assertNotIn("READY", screen)
        s.send_keys("Space")
        s.wait_gone("Press CTRL-C to quit")
        self.assertIn(msg + "\n", self.log())
        self.assertEqual(self.stats()[0], 0, "nothing reached the line")
        self.assertEqual(s.leave(), 0)

    def test_upload_that_fails_says_so(self):
        s = self.start(self.slow_host(), "pu sound Yes\n")
        self.upload_ascii(s, "no-such-file.txt")
        screen = s.wait_for("FAILED: press any key to continue...")
        text = window_text(screen)
        self.assertIn("textpump: no-such-file.txt: No such file or directory", text)
        self.assertIn("%s ended with exit status 1" % harness.TEXTPUMP, text)
        self.assertNotIn("READY", screen)
        s.send_keys("Space")
        s.wait_gone("Press CTRL-C to quit")
        self.assertEqual(s.leave(), 0)


if __name__ == "__main__":
    harness.main()
