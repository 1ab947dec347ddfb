"""The scroll-back viewer and the command summary as a user meets them: 200
numbered lines arrive from the line, the command key and B open the viewer,
paging, searching toward older lines with and without regard to case (hits
shown in reverse video), citing lines back to the line, and the summary whose
keys start their commands."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"
BROWSE = "HISTORY: U=Up D=Down F=PgDn B=PgUp s=Srch S=CaseLess N=Next C=Cite ESC=Exit"
HIST = 150


def attributed_rows(s):
    """The pane's rows as lists of (character, in reverse video), read from
    tmux's capture with attributes (-e), whose escape sequences carry the
    state over from cell to cell and from row to row."""
    r = s.tmux("capture-pane", "-p", "-e", "-t", "main", check=False)
    text = r.stdout.decode("utf-8", "replace")
    rows, cur, rev, i = [], [], False, 0
    while i < len(text):
        ch = text[i]
        if ch == "\x1b" and text.startswith("[", i + 1):
            j = i + 2
            while j < len(text) and not ("\x40" <= text[j] <= "\x7e"):
                j += 1
            if j < len(text) and text[j] == "m":
                params = text[i + 2:j].split(";")
                k = 0
                while k < len(params):
                    p = params[k]
                    if p in ("", "0", "27"):
                        rev = False
                    elif p == "7":
                        rev = True
                    elif p in ("38", "48", "58"):  # extended colours take more
                        k += 2 if k + 1 < len(params) and params[k + 1] == "5" else 4
                    k += 1
            i = j + 1
            continue
        if ch == "\n":
            rows.append(cur)
            cur = []
        else:
            cur.append((ch, rev))
        i += 1
    rows.append(cur)
    return rows


def highlighted(row):
    """True when the row's text after its first column is all in reverse
    video (the viewer leaves the first and last column plain)."""
    text = [c for c in row[1:]]
    while text and text[-1][0] == " " and not text[-1][1]:
        text.pop()
    return bool(text) and all(rev for _, rev in text[:-1])


def any_reverse(row):
    return any(rev for _, rev in row)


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

    def start(self, *extra):
        s = harness.Session("%s -D %s %s %s" % (harness.BIN, self.line.name, " ".join(extra),
                                                self.home.confname),
                            self.home.env(TERM="xterm"))
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        return s

    def filled(self, *extra):
        """A session whose screen has received 200 numbered lines: the screen
        shows row 178 to row 200, the history the 150 lines before them."""
        s = self.start(*extra)
        self.line.send("".join(numbered(i) + "\r\n" for i in range(1, 201)))
        s.wait_for(numbered(200))
        s.settled_screen()
        return s

    def open_viewer(self, s):
        s.send_keys(CTRL_A, "b")
        s.wait_for(BROWSE)

    def top(self, s):
        return s.settled_screen().split("\n")[0]

    def wait_top(self, s, text, timeout=10):
        """Waits until the top row shows text; returns the screen then."""
        end = time.time() + timeout
        while time.time() < end:
            screen = s.screen()
            if screen.split("\n")[0].startswith(text):
                return screen
            time.sleep(0.05)
        raise AssertionError("top row never became %r:\n%s" % (text, s.screen()))

    def search(self, s, key, text=None):
        """Starts a search with key; types text when given, then Enter."""
        s.send_keys(key)
        s.wait_for("SEARCH FOR (ESC=Exit)(30):")
        if text is not None:
            s.send_literal(text)
        s.send_keys("Enter")
        s.wait_gone("SEARCH FOR")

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

    def test_the_history_stays_when_the_status_line_goes_and_comes_back(self):
        s = self.filled()
        for want in ("disabled", "enabled"):
            s.send_keys(CTRL_A, "o")
            s.wait_for("configuration")
            for _ in range(4):
                s.send_keys("Down")
            s.send_keys("Enter")
            s.wait_for("Status line is")
            s.send_keys("C")
            s.wait_for("Status line is         : " + want)
            s.send_keys("Escape")
            s.wait_gone("Status line is")
            s.send_keys("Escape")
            s.wait_gone("configuration")
            # The screen shows what it showed, and the scroll-back still
            # reaches its oldest line.
            s.wait_for(numbered(200))
            self.assertIn(numbered(180), s.settled_screen())
            self.open_viewer(s)
            self.to_the_top(s)
            s.send_keys("Escape")
            s.wait_gone("HISTORY:")
        self.line.send("after the changes\r\n")
        s.wait_for("after the changes")
        self.assertEqual(s.leave(), 0)

    def test_search_from_the_bottom_toward_older_lines(self):
        # Colours are off (no -c on): the hits must still stand out.
        s = self.filled()
        self.open_viewer(s)
        # s regards case: "Needle" in row 200 on the screen is no match for
        # "needle"; the search goes on into the history and finds row 120,
        # which becomes the top line, in reverse video.
        self.search(s, "s", "needle")
        self.wait_top(s, numbered(120))
        rows = attributed_rows(s)
        self.assertTrue(highlighted(rows[0]), rows[0])
        self.assertFalse(any_reverse(rows[1]), rows[1])
        self.assertTrue(s.screen_lines()[23].startswith(BROWSE))
        # S ignores case; the search text is offered again, so Enter alone
        # takes it. The next older match is row 050.
        s.send_keys("S")
        s.wait_for("SEARCH FOR (ESC=Exit)(30): needle")
        s.send_keys("Enter")
        self.wait_top(s, numbered(50))
        self.assertTrue(highlighted(attributed_rows(s)[0]))
        # Nothing is older: N wraps round, once, to the newest line, row 200
        # on the current screen, and says so.
        s.send_keys("n")
        s.wait_for("Search wrapped around: continuing at the newest line")
        s.wait_gone("Search wrapped around", timeout=5)
        screen = self.wait_top(s, numbered(178))
        lines = screen.split("\n")
        self.assertEqual(lines[22], numbered(200))
        rows = attributed_rows(s)
        self.assertTrue(highlighted(rows[22]), rows[22])
        self.assertFalse(any_reverse(rows[21]), rows[21])
        # And on again toward older lines.
        s.send_keys("n")
        self.wait_top(s, numbered(120))
        # A text found nowhere: "not found", and the view stays as it was.
        self.search(s, "s", "haystack")
        s.wait_for("Search text not found!")
        s.wait_gone("Search text not found!", timeout=5)
        self.assertEqual(self.top(s), numbered(120))
        s.send_keys("Escape")
        s.wait_gone("HISTORY:")
        s.wait_for(numbered(200))
        # Nothing of the highlighting is left on the session's screen.
        self.assertFalse(any(any_reverse(r) for r in attributed_rows(s)[:23]))
        self.assertEqual(s.leave(), 0)

    def test_search_after_paging_up(self):
        s = self.filled()
        self.open_viewer(s)
        self.to_the_top(s)
        # From the first page the search goes through it toward older lines,
        # then wraps round to the newest: row 120 is the first "needle".
        self.search(s, "s", "needle")
        s.wait_for("Search wrapped around")
        s.wait_gone("Search wrapped around", timeout=5)
        self.wait_top(s, numbered(120))
        s.send_keys("Escape")
        s.wait_gone("HISTORY:")
        self.assertEqual(s.leave(), 0)

    def test_citation_sends_the_chosen_lines(self):
        # With colours on, the marked row is in reverse video too.
        s = self.filled("-c", "on")
        self.open_viewer(s)
        s.send_keys("PageUp")
        s.wait_for(numbered(155))
        s.send_keys("c")
        s.wait_for("CITATION: ENTER=select start line ESC=exit")
        s.send_keys("Down", "Down")
        s.settled_screen()
        s.send_keys("Enter")
        s.wait_for("CITATION: ENTER=select end line ESC=exit")
        rows = attributed_rows(s)
        self.assertTrue(highlighted(rows[2]), rows[2])  # row 157, the start
        self.assertFalse(any_reverse(rows[1]), rows[1])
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
