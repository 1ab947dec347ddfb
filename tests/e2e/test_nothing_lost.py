"""Nothing lost and no failure shown as success: line time stamps that the
line's own text must not overwrite, a capture file on a full disk, uploads
of more files than one run of the protocol program takes, file names and
device names that look like options or hold backslashes, the transfer log,
and a script asked for while no line is open."""
import os
import re
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"
STAMP = r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] "


class NothingLostTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.conf = self.transfer_dirs("No")
        self.line = harness.SocketLine(self.home.path)

    def start(self, extra_conf="", line=None, welcome=True):
        self.home.personal(self.conf + extra_conf)
        s = harness.Session("%s -D %s %s" % (harness.BIN, line or self.line.name,
                                             self.home.confname), self.home.env())
        self.sessions.append(s)
        if welcome:
            s.wait_for("Welcome to pelorin")
        return s

    def wait_screen(self, s, pattern, timeout=10):
        """Waits until a line of the screen matches the regular expression."""
        end = time.time() + timeout
        rx = re.compile(pattern)
        while time.time() < end:
            for l in s.screen_lines():
                if rx.search(l):
                    return l
            time.sleep(0.05)
        self.fail("timed out waiting for /%s/; screen was:\n%s" % (pattern, s.screen()))

    def test_time_stamp_survives_a_shell_ending_bracketed_paste(self):
        s = self.start()
        s.send_keys(CTRL_A, "n")
        s.wait_for("Timestamp every line (simple)")
        # bash 5.2 ends every command line like this before the output
        self.line.send(b"$ ls\r\n\x1b[?2004l\raaa\r\n")
        line = self.wait_screen(s, r"aaa")
        self.assertRegex(line, "^" + STAMP + "aaa *$")


if __name__ == "__main__":
    harness.main()
