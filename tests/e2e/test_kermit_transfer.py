"""The kermit rows of the upload and download menus, with the real C-Kermit on
both ends of the line: a file sent and a file received arrive byte for byte.

These rows have kermit open the device itself, and C-Kermit then claims it
with a lock file in the system's lock directory. So that a test never
touches the real system, pelorin (and the kermit it starts) runs with a
private, empty lock directory of its own (a mount namespace); where the
machine allows no such namespace the tests are skipped. The far end is a
kermit in remote mode whose controlling terminal is the other side of the
line, which needs no lock."""
import fcntl
import os
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"

# Runs the rest of its command line with an empty lock directory of its own.
PRIVATE_LOCKS = ["unshare", "-rm", "sh", "-c", 'mount -t tmpfs tmpfs /var/lock && exec "$@"', "sh"]


def private_locks_work():
    try:
        return subprocess.run(PRIVATE_LOCKS + ["true"], capture_output=True,
                              timeout=20).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


@unittest.skipUnless(private_locks_work(), "no private lock directory can be made here")
class KermitTransferTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.conf = self.transfer_dirs("No")
        # Two ptys joined back to back: pelorin and its kermit use one, the
        # far end's kermit the other.
        self.near = os.path.join(self.home.path, "ttyNear")
        self.far_tty = os.path.join(self.home.path, "ttyFar")
        p = subprocess.Popen(["socat", "pty,raw,echo=0,link=%s" % self.near,
                              "pty,raw,echo=0,link=%s" % self.far_tty],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        end = time.time() + 10
        while time.time() < end and not (os.path.exists(self.near) and
                                         os.path.exists(self.far_tty)):
            time.sleep(0.05)
        self.assertTrue(os.path.exists(self.far_tty))

    def start(self):
        self.home.personal(self.conf + "pu sound No\n")
        cmd = " ".join(harness.shquote(w) for w in PRIVATE_LOCKS + [
            harness.BIN, "-D", self.near, self.home.confname])
        s = harness.Session(cmd, self.home.env())
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        return s

    def far_kermit(self, *args):
        """C-Kermit in remote mode on the far end of the line."""
        fd = os.open(self.far_tty, os.O_RDWR | os.O_NOCTTY)

        def own_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        p = subprocess.Popen(["kermit", "-Y", "-i", "-q"] + list(args), stdin=fd, stdout=fd,
                             stderr=subprocess.DEVNULL, cwd=self.far, preexec_fn=own_terminal)
        os.close(fd)
        self.procs.append(p)
        return p

    def choose_kermit(self, s, command, title):
        s.send_keys(CTRL_A, command)
        s.wait_for(title)
        s.wait_for("kermit")
        for _ in range(3):
            s.send_keys("Down")
        s.send_keys("Enter")

    def wait_far(self, p):
        try:
            return p.wait(60)
        except subprocess.TimeoutExpired:
            self.fail("the far end's kermit is still running")

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_upload_through_the_kermit_row(self):
        data = os.urandom(40000) + b"\r\n\x00\x1a\xff" * 100
        with open(os.path.join(self.up, "sent.bin"), "wb") as f:
            f.write(data)
        s = self.start()
        far = self.far_kermit("-r")
        self.choose_kermit(s, "s", "Upload")
        s.wait_for("Please enter file names")
        s.send_literal("sent.bin")
        s.send_keys("Enter")
        self.assertEqual(self.wait_far(far), 0)
        s.wait_for("Welcome to pelorin", timeout=30)
        self.assertEqual(self.read(os.path.join(self.far, "sent.bin")), data)
        self.assertEqual(s.leave(), 0)

    def test_download_through_the_kermit_row(self):
        data = os.urandom(40000) + b"\r\n\x00\x1a\xff" * 100
        with open(os.path.join(self.far, "got.bin"), "wb") as f:
            f.write(data)
        s = self.start()
        self.choose_kermit(s, "r", "Download")
        far = self.far_kermit("-s", "got.bin")
        self.assertEqual(self.wait_far(far), 0)
        s.wait_for("Welcome to pelorin", timeout=30)
        self.assertEqual(self.read(os.path.join(self.down, "got.bin")), data)
        self.assertEqual(s.leave(), 0)


if __name__ == "__main__":
    harness.main()
