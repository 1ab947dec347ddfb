"""Sharing the line (--share) as its users meet it: programs connected to the
socket see what the line delivers and type into it, one that never reads is
dropped while nothing is lost on the user's screen or to the others, the
socket is the user's alone (mode 0600) and goes at the end, a TCP share
listens on the loopback address only, and a place that cannot be used is
refused before the line is claimed."""
import os
import socket
import stat
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"


class Reader(threading.Thread):
    """A client that reads everything the share sends it until it closes."""

    def __init__(self, sock):
        super().__init__(daemon=True)
        self.sock = sock
        self.data = bytearray()
        self.lock = threading.Lock()
        self.closed = False

    def run(self):
        while True:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            with self.lock:
                self.data += chunk
        self.closed = True

    def wait_for(self, needle, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            with self.lock:
                if needle in self.data:
                    return True
            time.sleep(0.02)
        return False


def connect_unix(path, timeout=10):
    end = time.time() + timeout
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(path)
            return s
        except OSError:
            s.close()
            if time.time() > end:
                raise
            time.sleep(0.05)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class ShareTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.home.personal("pu lock %s\npu rtscts No\n" % self.home.lockdir)
        self.socks = []

    def tearDown(self):
        for s in self.socks:
            s.close()
        super().tearDown()

    def start(self, line, share, *extra):
        s = harness.Session("%s -D %s --share %s %s %s" % (
            harness.BIN, line.name, harness.shquote(share), " ".join(extra),
            self.home.confname), self.home.env(TERM="xterm"), height=25)
        self.sessions.append(s)
        return s

    def client(self, path, **kw):
        c = connect_unix(path, **kw)
        self.socks.append(c)
        return c

    def test_clients_see_the_line_and_type_into_it_and_a_stuck_one_is_dropped(self):
        line = harness.PtyLine()
        self.lines.append(line)
        path = os.path.join(self.home.short, "share.sock")
        capture = os.path.join(self.home.path, "cap")
        s = self.start(line, "unix:" + path, "-C", capture)
        s.wait_for("Welcome to pelorin")
        self.assertEqual(stat.S_IMODE(os.lstat(path).st_mode), 0o600)

        # The third client never reads, and takes little.
        stuck = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        stuck.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stuck.connect(path)
        self.socks.append(stuck)
        a, b = Reader(self.client(path)), Reader(self.client(path))
        a.start()
        b.start()
        time.sleep(0.3)  # all three accepted

        # The line-control window says where the line is shared.
        s.send_keys(CTRL_A, "v")
        s.wait_for("Shared    %s, 3 connected" % ("unix:" + path)[:24])
        s.send_keys("Escape")
        s.wait_gone("Line control")

        line.send("hello shared\r\n")
        s.wait_for("hello shared")
        self.assertTrue(a.wait_for(b"hello shared\r\n"), a.data)
        self.assertTrue(b.wait_for(b"hello shared\r\n"), b.data)

        # What the clients send reaches the line, each as it was sent.
        a.sock.sendall(b"typed by a\r")
        self.assertTrue(line.wait_received("typed by a\r"), line.received)
        b.sock.sendall(b"typed by b\r")
        self.assertTrue(line.wait_received("typed by b\r"), line.received)
        s.send_literal("typed by the user")
        self.assertTrue(line.wait_received("typed by the user"), line.received)

        # A burst far larger than the stuck client can hold: it is dropped,
        # the others get it all, and so does the user's screen.
        flood = b"".join(b"flood line %06d\r\n" % i for i in range(60000))
        line.send(flood)
        line.send("end of the flood\r\n")
        s.wait_for("end of the flood", timeout=60)
        want = b"hello shared\r\n" + flood + b"end of the flood\r\n"
        for c in (a, b):
            self.assertTrue(c.wait_for(b"end of the flood\r\n", timeout=30))
            with c.lock:
                self.assertTrue(bytes(c.data) == want, "a reading client gets it all")
        stuck.setblocking(False)
        got = b""
        end = time.time() + 10
        while time.time() < end:
            try:
                chunk = stuck.recv(65536)
            except BlockingIOError:
                time.sleep(0.05)
                continue
            if not chunk:
                break
            got += chunk
        else:
            self.fail("the client that never read was not dropped")
        self.assertLess(len(got), len(want))
        self.assertTrue(want.startswith(got), "what it got is a start of the stream")

        # A client that goes away does not disturb the session.
        a.sock.close()
        line.send("after a left\r\n")
        s.wait_for("after a left")
        self.assertTrue(b.wait_for(b"after a left\r\n"))
        self.assertEqual(s.leave(), 0)
        self.assertFalse(os.path.exists(path), "the socket goes with the program")
        # The capture file keeps the text as the screen showed it (line ends
        # without their carriage returns).
        with open(capture, "rb") as f:
            self.assertTrue(want.replace(b"\r", b"") in f.read(),
                            "nothing lost on the user's screen")

    def test_tcp_share_listens_on_loopback_only(self):
        line = harness.PtyLine()
        self.lines.append(line)
        port = free_port()
        s = self.start(line, "tcp:%d" % port)
        s.wait_for("Welcome to pelorin")
        listening = []
        with open("/proc/net/tcp") as f:
            for row in f.read().splitlines()[1:]:
                local, state = row.split()[1], row.split()[3]
                if state == "0A" and int(local.split(":")[1], 16) == port:
                    listening.append(local.split(":")[0])
        self.assertEqual(listening, ["0100007F"], "bound to 127.0.0.1 alone")
        c = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.socks.append(c)
        r = Reader(c)
        r.start()
        time.sleep(0.3)
        line.send("over tcp\r\n")
        self.assertTrue(r.wait_for(b"over tcp\r\n"))
        c.sendall(b"back\r")
        self.assertTrue(line.wait_received("back\r"))
        self.assertEqual(s.leave(), 0)

    def test_a_place_that_cannot_be_used_is_refused_before_the_line_is_claimed(self):
        line = harness.PtyLine()
        self.lines.append(line)
        taken = os.path.join(self.home.short, "a-file")
        with open(taken, "w") as f:
            f.write("mine")
        cases = [
            ("unix:" + taken, "File exists"),
            ("unix:" + os.path.join(self.home.short, "no", "such", "dir"), "No such file"),
            ("pipe:/tmp/x", "not unix:PATH or tcp:[HOST:]PORT"),
            ("tcp:host:with:colons", "Invalid argument"),
        ]
        for where, why in cases:
            with self.subTest(where=where):
                rc, out, err = harness.run_cli(["-D", line.name, "--share", where,
                                                self.home.confname], self.home.env())
                self.assertEqual(rc, 1)
                self.assertIn("cannot share the line on %s: %s" % (where, why), err)
                self.assertEqual(os.listdir(self.home.lockdir), [])
        with open(taken) as f:
            self.assertEqual(f.read(), "mine", "a file in the way is left alone")


if __name__ == "__main__":
    harness.main()
