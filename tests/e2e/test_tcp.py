"""A TCP line as a user meets it: "tcp#HOST:PORT" to a listener on a loopback
address, which may come after the program and may go away and come back;
IPv6 in brackets; the status line's label; no lock file."""
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"


def free_port(family=socket.AF_INET, host="127.0.0.1"):
    """A port nobody listens on just now."""
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class TcpLineTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.home.personal("pu lock %s\npu rtscts No\n" % self.home.lockdir)

    def start(self, device, height=25):
        s = harness.Session("%s -D %s %s" % (harness.BIN, device, self.home.confname),
                            self.home.env(TERM="xterm"), height=height)
        self.sessions.append(s)
        return s

    def peer(self, address, *actions):
        p = subprocess.Popen([sys.executable, os.path.join(harness.PEERS, "linepeer.py"),
                              "tcp", address] + list(actions),
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.procs.append(p)
        where = p.stdout.readline().decode().strip()
        p.stdout.readline()  # "ready"
        return p, where

    def test_listener_that_comes_later_goes_away_and_comes_back(self):
        port = free_port()
        device = "tcp#127.0.0.1:%d" % port
        s = self.start(device)
        s.wait_for("Welcome to pelorin")
        s.wait_for("Cannot open %s!" % device)
        s.wait_for("tcp-socket")  # the status line's label in place of the speed
        first, _ = self.peer("127.0.0.1:%d" % port, "wait", "send:hello over tcp\\r\\n",
                             "echo:20")
        s.wait_for("hello over tcp", timeout=15)
        s.wait_gone("Cannot open")
        s.send_literal("ping")
        s.wait_for("ping")  # echoed by the far side
        # The far side goes away: the line waits for it again.
        first.kill()
        first.wait()
        s.wait_for("Cannot open %s!" % device, timeout=10)
        self.peer("127.0.0.1:%d" % port, "wait", "send:back again\\r\\n", "echo:20")
        s.wait_for("back again", timeout=15)
        s.wait_gone("Cannot open")
        self.assertEqual(os.listdir(self.home.lockdir), [], "a TCP line has no lock file")
        self.assertEqual(s.leave(), 0)

    def test_ipv6_address_in_brackets(self):
        try:
            free_port(socket.AF_INET6, "::1")
        except OSError:
            self.skipTest("no IPv6 loopback address here")
        _, where = self.peer("[::1]:0", "wait", "send:over six\\r\\n", "echo:20")
        s = self.start("tcp#" + where)
        s.wait_for("over six")
        s.send_literal("typed")
        s.wait_for("typed")
        self.assertEqual(s.leave(), 0)

    def test_name_that_is_no_address_is_refused(self):
        for device in ("tcp#::1:4555", "tcp#nohostport"):
            with self.subTest(device=device):
                rc, out, err = harness.run_cli(["-D", device, self.home.confname],
                                               self.home.env())
                self.assertEqual(rc, 1)
                self.assertIn("pelorin: cannot open %s: Invalid argument" % device, err)


if __name__ == "__main__":
    harness.main()
