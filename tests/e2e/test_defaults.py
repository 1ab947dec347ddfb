"""What a session does with nothing configured, for today's hosts: colours
where the user's terminal has them, long lines wrapped, Backspace sending
DEL; and a saved file or the command line that says otherwise wins."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

RED = "red-text"


class DefaultsTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.line = harness.PtyLine()

    def start(self, settings="", args=(), term="xterm"):
        self.home.personal("pu lock %s\npu rtscts No\n%s" % (self.home.lockdir, settings))
        s = harness.Session("%s -D %s %s %s" % (harness.BIN, self.line.name, " ".join(args),
                                                self.home.confname),
                            self.home.env(TERM=term))
        self.sessions.append(s)
        s.wait_for("for help on special keys")
        return s

    def coloured(self, s):
        """Whether red text from the host reaches the terminal in red."""
        self.line.send("\033[31m%s\033[m\r\n" % RED)
        s.wait_for(RED)
        shown = s.tmux("capture-pane", "-p", "-e", "-t", "main").stdout.decode()
        line = next(l for l in shown.split("\n") if RED in l)
        return "\033[31m" in line

    def backspace_sends(self, s):
        self.line.received = b""
        s.send_keys("BSpace")
        s.send_literal("|")
        self.assertTrue(self.line.wait_received(b"|"), self.line.received)
        return self.line.received[:self.line.received.index(b"|")]

    def wraps(self, s):
        self.line.send(b"w" * 85 + b"<end>\r\n")
        s.wait_for(">")
        return "w" * 80 + "\nwwwww<end>" in s.settled_screen()

    def test_nothing_configured(self):
        s = self.start()
        self.assertTrue(self.coloured(s), s.screen())
        self.assertTrue(self.wraps(s), s.screen())
        self.assertEqual(self.backspace_sends(s), b"\x7f")
        self.assertEqual(s.leave(), 0)

    def test_what_the_file_or_command_line_says_wins(self):
        cases = [
            dict(name="settings of old", settings="pu color No\npu linewrap No\n"
                 "pu backspace BS\n", colour=False, wrap=False, bs=b"\x08"),
            dict(name="-c off", args=["-c", "off"], colour=False, wrap=True, bs=b"\x7f"),
            dict(name="-c on over the setting", settings="pu color No\n", args=["-c", "on"],
                 colour=True, wrap=True, bs=b"\x7f"),
            dict(name="a terminal without colours", term="vt100", colour=False, wrap=True,
                 bs=b"\x7f"),
        ]
        for case in cases:
            with self.subTest(case["name"]):
                s = self.start(case.get("settings", ""), case.get("args", ()),
                               case.get("term", "xterm"))
                self.assertEqual(self.coloured(s), case["colour"], s.screen())
                self.assertEqual(self.wraps(s), case["wrap"], s.screen())
                self.assertEqual(self.backspace_sends(s), case["bs"])
                self.assertEqual(s.leave(), 0)
                s.close()
                self.sessions.remove(s)


if __name__ == "__main__":
    harness.main()
