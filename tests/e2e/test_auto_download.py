"""The automatic zmodem download with lrzsz on both ends of a socket line:
the read that brings the start of the sender's stream also holds text before
it and the rest of the sender's first header. The text is shown, the
receiver gets the header whole (signature included) and the files arrive
intact; an ordinary download from the menu keeps the receiver on the line
itself."""
import hashlib
import os
import subprocess
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"
SIGNATURE = b"**\x18B00"

RECORDING_RECEIVER = """#!%s
import os, subprocess, sys, threading
with open(%r, "w") as f:
    f.write(os.readlink("/proc/self/fd/0"))
seen = open(%r, "wb")
rz = subprocess.Popen(["/usr/bin/rz", "-vv", "-b"], stdin=subprocess.PIPE)


def pump():
    while True:
        data = os.read(0, 65536)
        if not data:
            break
        seen.write(data)
        seen.flush()
        try:
            rz.stdin.write(data)
            rz.stdin.flush()
        except OSError:
            break


threading.Thread(target=pump, daemon=True).start()
os._exit(rz.wait())
"""


class AutoDownloadTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.conf = self.transfer_dirs("No")
        self.line = harness.SocketLine(self.home.short)
        # Inside the protocol command line, which holds 127 characters.
        self.fd0 = os.path.join(self.home.short, "fd0")
        self.seen = os.path.join(self.home.path, "receiver-input")

    def recording_receiver(self):
        """A receiver that notes what its standard input is and what it
        reads there, and passes that on to rz; it ends when rz does."""
        path = os.path.join(self.home.path, "recording-rz")
        with open(path, "w") as f:
            f.write(RECORDING_RECEIVER % (sys.executable, self.fd0, self.seen))
        os.chmod(path, 0o755)
        return path

    def start(self, receiver, extra=""):
        self.home.personal(self.conf + extra + "pu pprog4 %s\n" % receiver)
        s = harness.Session("%s -D %s %s" % (harness.BIN, self.line.name, self.home.confname),
                            self.home.env())
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        return s

    def write_files(self, files):
        for name, data in files.items():
            with open(os.path.join(self.far, name), "wb") as f:
                f.write(data)

    def assert_arrived(self, files):
        for name, data in files.items():
            with open(os.path.join(self.down, name), "rb") as f:
                got = f.read()
            self.assertEqual(hashlib.sha256(got).hexdigest(), hashlib.sha256(data).hexdigest(),
                             name)

    def far_sz(self, names, before=b""):
        """sz on the far side. Its stream goes through a relay that sends
        `before` and sz's whole first header in one write, so that one read
        holds text, the signature and the bytes after it."""
        os.set_blocking(self.line.master, True)
        sz = subprocess.Popen(["sz", "-b"] + names, stdin=self.line.master,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, cwd=self.far)
        self.procs.append(sz)
        out = sz.stdout.fileno()

        def relay():
            first = b""
            # sz waits for an answer after its first header: gather it whole.
            while True:
                k = first.find(SIGNATURE)
                if k >= 0 and len(first) - k - len(SIGNATURE) >= 14:
                    break
                chunk = os.read(out, 4096)
                if not chunk:
                    break
                first += chunk
            self.line.send(before + first)
            while True:
                chunk = os.read(out, 65536)
                if not chunk:
                    break
                self.line.send(chunk)

        t = threading.Thread(target=relay, daemon=True)
        t.start()
        return sz, t

    def finish(self, s, sz, relay):
        try:
            self.assertEqual(sz.wait(60), 0)
        except subprocess.TimeoutExpired:
            self.fail("sz still running")
        relay.join(10)
        s.wait_gone("Press CTRL-C to quit", timeout=30)

    def test_receiver_gets_the_read_that_held_the_signature(self):
        files = {"one.bin": os.urandom(70000), "two.txt": b"two\r\n" * 3000}
        self.write_files(files)
        # The receiver notes what its standard input is and what it reads.
        s = self.start(self.recording_receiver())
        sz, relay = self.far_sz(list(files), before=b"Starting the transfer now\r\n")
        s.wait_for("zmodem download - Press CTRL-C to quit")
        self.finish(s, sz, relay)
        self.assert_arrived(files)
        with open(self.fd0) as f:
            self.assertTrue(f.read().startswith("pipe:"))
        with open(self.seen, "rb") as f:
            seen = f.read()
        # The whole first header: the signature, and the rest of that read
        # (the header's flags and check bytes), which used to be dropped.
        self.assertTrue(seen.startswith(SIGNATURE + b"000000000000\r"), seen[:40])
        self.assertIn("Starting the transfer now", s.screen())
        # The session has the line again: both ways.
        os.set_blocking(self.line.master, False)
        self.line.read_available()
        self.line.send("back at the prompt\r\n")
        s.wait_for("back at the prompt")
        s.send_literal("typed after")
        self.assertTrue(self.line.wait_received("typed after"))
        self.assertEqual(s.leave(), 0)

    def test_download_from_the_menu_keeps_the_receiver_on_the_line(self):
        files = {"menu.bin": os.urandom(30000)}
        self.write_files(files)
        s = self.start("/bin/sh -c 'readlink /proc/$$/fd/0 > %s; exec /usr/bin/rz -vv -b'"
                       % self.fd0, extra="pu zauto\n")
        s.send_keys(CTRL_A, "r")
        s.wait_for("Download")
        s.wait_for("zmodem")
        os.set_blocking(self.line.master, True)
        sz = subprocess.Popen(["sz", "-b", "menu.bin"], stdin=self.line.master,
                              stdout=self.line.master, stderr=subprocess.DEVNULL, cwd=self.far)
        self.procs.append(sz)
        s.send_keys("Enter")
        try:
            self.assertEqual(sz.wait(60), 0)
        except subprocess.TimeoutExpired:
            self.fail("sz still running")
        s.wait_gone("Press CTRL-C to quit", timeout=30)
        self.assert_arrived(files)
        with open(self.fd0) as f:
            self.assertTrue(f.read().startswith("socket:"))
        self.assertEqual(s.leave(), 0)


if __name__ == "__main__":
    harness.main()
