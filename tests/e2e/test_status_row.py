"""The status line a command shows on a screen of 24 lines (which has no
status line of its own) is never part of the terminal's text: not after the
command, not in the scroll-back, whatever the command drew into the terminal
window while it was up (a cleared screen, a pasted file's echo, a dial's
answer)."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_dial import dialdir_file, record  # noqa: E402

CTRL_A = "C-a"
# A piece of the status line ("CTRL-A Z for help | 115200 8N1 | NOR | Pelorin
# 2.7 | VT102 | OFFLINE | pts/1") that text drawn over its start leaves.
STATUS = "| VT102 |"


class StatusRowTest(harness.E2ETest):

    def setUp(self):
        super().setUp()
        self.up = os.path.join(self.home.path, "up")
        os.mkdir(self.up)

    def start(self, device, extra=""):
        self.home.personal("pu lock %s\npu rtscts No\npu hasdcd No\npu sound No\n"
                           "pu updir %s\n%s" % (self.home.lockdir, self.up, extra))
        s = harness.Session("%s -D %s %s" % (harness.BIN, device, self.home.confname),
                            self.home.env(), height=24)
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        return s

    def pty_with_text(self):
        """A pty line whose far side has filled the screen and more."""
        self.line = harness.PtyLine()
        s = self.start(self.line.name)
        for i in range(30):
            self.line.send("received line %d\r\n" % i)
        s.wait_for("received line 29")
        return s

    def assert_no_status_row(self, s):
        """Neither the screen, once the command is over, nor any page of the
        scroll-back holds the status line."""
        screen = s.settled_screen(quiet=0.5)
        self.assertNotIn(STATUS, screen)
        s.send_keys(CTRL_A, "b")
        s.wait_for("HISTORY:")
        pages, last = [], None
        for _ in range(12):
            page = s.settled_screen(quiet=0.3)
            if page == last:
                break
            pages.append(page)
            last = page
            s.send_keys("b")  # a page up
        s.send_keys("Escape")
        s.wait_gone("HISTORY:")
        text = "\n".join(pages)
        self.assertIn("received line 0", text, "the scroll-back was not read to its start")
        self.assertNotIn(STATUS, text)

    def test_clear_screen(self):
        s = self.pty_with_text()
        for n in (1, 2):
            s.send_keys(CTRL_A, "c")
            s.wait_gone("received line 29")
            self.line.send("after clear %d\r\n" % n)
            s.wait_for("after clear %d" % n)
        self.assert_no_status_row(s)
        self.assertEqual(s.leave(), 0)

    def test_paste_of_a_file_the_far_side_echoes(self):
        with open(os.path.join(self.up, "three.txt"), "w") as f:
            f.write("pasted one\npasted two\npasted three\n")
        s = self.pty_with_text()
        s.send_keys(CTRL_A, "y")
        s.wait_for("three.txt")
        s.send_keys("j", "Space", "Enter")  # ".." then the file
        # The far side echoes each line as it comes, as a shell does.
        echoed, end = 0, time.time() + 10
        while b"pasted three" not in self.line.received[:echoed] and time.time() < end:
            got = self.line.read_available()
            if len(got) > echoed:
                self.line.send(got[echoed:].replace(b"\r", b"\n").replace(b"\n", b"\r\n"))
                echoed = len(got)
            time.sleep(0.02)
        s.wait_for("pasted three")
        self.assert_no_status_row(s)
        self.assertEqual(s.leave(), 0)

    def test_dial_that_connects(self):
        modem = subprocess.Popen([sys.executable, os.path.join(harness.PEERS, "modem.py"), "pty",
                                  "--answer", "5550123=CONNECT 38400"],
                                 stdout=subprocess.PIPE, text=True)
        self.procs.append(modem)
        device = modem.stdout.readline().strip()
        self.assertEqual(modem.stdout.readline().strip(), "ready")
        with open(os.path.join(self.home.path, ".dialdir"), "wb") as f:
            f.write(dialdir_file(record(b"Office", b"5550123")))
        s = self.start(device)
        s.send_keys(CTRL_A, "d")
        s.wait_for("Office")
        s.send_keys("d")
        s.wait_for("CONNECT 38400")
        s.wait_gone("Autodial")
        s.wait_gone("Dialing Directory")
        screen = s.settled_screen(quiet=0.5)
        self.assertNotIn(STATUS, screen)
        # The answer stays where it was drawn, also once the status line of
        # the next command has come and gone.
        s.send_keys(CTRL_A, "c")
        s.wait_gone("CONNECT 38400")
        s.send_keys(CTRL_A, "b")
        s.wait_for("HISTORY:")
        history = ""
        for _ in range(4):
            history += s.settled_screen(quiet=0.3)
            s.send_keys("b")
        s.send_keys("Escape")
        s.wait_gone("HISTORY:")
        self.assertIn("CONNECT 38400", history)
        self.assertNotIn(STATUS, history)
        self.assertEqual(s.leave(), 0)


if __name__ == "__main__":
    harness.main()
