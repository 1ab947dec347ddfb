"""The scroll-back viewer and the command summary as a user meets them: 200
numbered lines arrive from the line, the command key and B open the viewer,
paging, searching with and without regard to case, citing lines back to the
line, and the summary whose keys start their commands."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"
BROWSE = "HISTORY: U=Up D=Down F=PgDn B=PgUp s=Srch S=CaseLess N=Next C=Cite ESC=Exit"
HIST = 150


def numbered(i):
    text = "row %03d" % i
    if i in (50, 200):
        text += " Needle"
    if i == 120:
        text += " needle"
    return text


class ViewerTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.home.personal("pu lock %s\npu rtscts No\npu histlines %d\n" %
                           (self.home.lockdir, HIST))
        self.line = harness.PtyLine()

    def start(self):
        s = harness.Session("%s -D %s %s" % (harness.BIN, self.line.name, self.home.confname),
                            self.home.env(TERM="xterm"))
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        return s

    def filled(self):
        """A session whose screen has received 200 numbered lines: the screen
        shows row 178 to row 200, the history the 150 lines before them."""
        s = self.start()
        self.line.send("".join(numbered(i) + "\r\n" for i in range(1, 201)))
        s.wait_for(numbered(200))
        s.settled_screen()
        return s

    def open_viewer(self, s):
        s.send_keys(CTRL_A, "b")
        s.wait_for(BROWSE)

    def top(self, s):
        return s.settled_screen().split("\n")[0]

    def to_the_top(self, s):
        """Pages up to the oldest line of the history (row 028)."""
        for _ in range(8):
            s.send_keys("b")
        s.wait_for("row 028")
        self.assertTrue(self.top(s).startswith("row 028"), s.screen())

    def test_paging_and_escape(self):
        s = self.filled()
        screen_before = s.settled_screen().split("\n")[:23]
        self.open_viewer(s)
        lines = s.settled_screen().split("\n")
        self.assertEqual(lines[:23], screen_before)  # opens on the current screen
        self.assertTrue(lines[23].startswith(BROWSE), lines[23])
        s.send_keys("PageUp")
        s.wait_gone(numbered(200))
        lines = s.settled_screen().split("\n")
        self.assertEqual(lines[0], numbered(155))
        self.assertEqual(lines[22], numbered(177))
        s.send_keys("u")
        s.wait_for(numbered(154))
        self.assertEqual(self.top(s), numbered(154))
        # Paging down stops at the current screen.
        for _ in range(3):
            s.send_keys("f")
        s.wait_for(numbered(200))
        self.assertEqual(self.top(s), numbered(178))
        s.send_keys("Escape")
        s.wait_gone("HISTORY:")
        self.assertEqual(s.settled_screen().split("\n")[:23], screen_before)
        # The session goes on: a new line still arrives on the screen.
        self.line.send("after the viewer\r\n")
        s.wait_for("after the viewer")
        self.assertEqual(s.leave(), 0)

    def test_search_with_and_without_case_and_wrapping(self):
        s = self.filled()
        self.open_viewer(s)
        self.to_the_top(s)
        # s regards case: "needle" is only in row 120.
        s.send_keys("s")
        s.wait_for("SEARCH FOR (ESC=Exit)(30):")
        s.send_literal("needle")
        s.send_keys("Enter")
        s.wait_for(BROWSE)
        s.wait_gone("row 028")
        self.assertEqual(self.top(s), numbered(120))
        # S ignores case, from the top it finds row 050 first; the search text
        # is offered again, so Enter alone takes it.
        self.to_the_top(s)
        s.send_keys("S")
        screen = s.wait_for("SEARCH FOR (ESC=Exit)(30): needle")
        s.send_keys("Enter")
        s.wait_gone("row 028")
        self.assertEqual(self.top(s), numbered(50))
        s.send_keys("n")
        s.wait_gone(numbered(50))
        self.assertEqual(self.top(s), numbered(120))
        # With case again, "Needle" from row 120 is the last screen line,
        # row 200; the next search wraps round to the start and finds row 050.
        s.send_keys("s")
        s.wait_for("SEARCH FOR")
        s.send_literal("Needle")
        s.send_keys("Enter")
        s.wait_gone(numbered(120))
        lines = s.settled_screen().split("\n")
        self.assertEqual(lines[0], numbered(200))
        self.assertEqual(lines[1], "~")  # past the screen: out-of-range lines
        s.send_keys("n")
        s.wait_for("Search Wrapping Around to Start!")
        s.wait_gone("Search Wrapping Around to Start!", timeout=5)
        s.wait_for(numbered(50))
        self.assertEqual(self.top(s), numbered(50))
        s.send_keys("Escape")
        s.wait_gone("HISTORY:")
        s.wait_for(numbered(200))
        self.assertEqual(s.leave(), 0)

    def test_citation_sends_the_chosen_lines(self):
        s = self.filled()
        self.open_viewer(s)
        s.send_keys("PageUp")
        s.wait_for(numbered(155))
        s.send_keys("c")
        s.wait_for("CITATION: ENTER=select start line ESC=exit")
        s.send_keys("Down", "Down")
        s.settled_screen()
        s.send_keys("Enter")
        s.wait_for("CITATION: ENTER=select end line ESC=exit")
        s.send_keys("d", "d")
        s.settled_screen()
        self.line.read_available()
        self.line.received = b""
        s.send_keys("Enter")
        s.wait_gone("CITATION:")
        want = b"> row 157\r> row 158\r> row 159\r"
        self.assertTrue(self.line.wait_received(want), self.line.received)
        self.assertEqual(self.line.received, want)
        # The viewer is closed and the current screen is back.
        self.assertIn(numbered(200), s.settled_screen())
        self.assertEqual(s.leave(), 0)

    def test_summary_and_a_command_chosen_there(self):
        s = self.filled()
        s.send_keys(CTRL_A, "z")
        screen = s.wait_for("Pelorin Command Summary")
        self.assertIn("Commands can be called by CTRL-A <key>", screen)
        self.assertIn("Select function or press Enter for none.", screen)
        self.assertIn(" scroll Back........B", screen)
        # Enter closes it and nothing more happens.
        s.send_keys("Enter")
        s.wait_gone("Pelorin Command Summary")
        self.assertNotIn("HISTORY:", s.settled_screen())
        # Z shows it again; z closes it.
        s.send_keys(CTRL_A, "Z")
        s.wait_for("Pelorin Command Summary")
        s.send_keys("Z")
        self.assertIn("Pelorin Command Summary", s.settled_screen())
        s.send_keys("z")
        s.wait_gone("Pelorin Command Summary")
        # A key chosen there runs its command: B opens the viewer.
        s.send_keys(CTRL_A, "z")
        s.wait_for("Pelorin Command Summary")
        s.send_keys("B")
        s.wait_gone("Pelorin Command Summary")
        s.wait_for(BROWSE)
        s.send_keys("Escape")
        s.wait_gone("HISTORY:")
        # And x from the summary asks to leave.
        s.send_keys(CTRL_A, "z")
        s.wait_for("Pelorin Command Summary")
        s.send_keys("x")
        s.wait_for("Leave Pelorin?")
        s.send_keys("Enter")
        self.assertEqual(s.exit_status(), 0)


if __name__ == "__main__":
    harness.main()
