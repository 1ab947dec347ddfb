"""vttest on the demo line: the screens of its VT100 menus (cursor
movements, screen features, character sets, terminal reports, VT102
features) and of the ECMA-48 and VT220 tests that a VT102 can pass look in
pelorin as they do in a tmux pane of the same size running vttest itself,
cell for cell with attributes, colours and line drawing.

Where tmux itself is wrong, pelorin must give the VT102's answer instead,
and that is what is checked there: tmux takes a cursor movement after a
character written in the last column from one column further right, it
homes the cursor in origin mode to the top of the screen, it does not send
CR LF for Return in new-line mode, and it does not answer ENQ or
DECREQTPARM. The bottom-right cell is not compared: on a terminal with
automatic margins pelorin holds it back, as writing it might scroll.

The ECMA-48 and VT220 screens are in test_vttest_later.py.
"""
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_emulator import COLS, ROWS, pane_cells, row_text  # noqa: E402

VTTEST = shutil.which("vttest")
MENU = "Enter choice number"


class Side:
    """vttest seen through one terminal: its tmux session."""

    def __init__(self, session):
        self.s = session

    def text(self):
        return self.s.screen()

    def changed(self, before, expect):
        cur = self.text()
        return cur != before and (expect is None or expect in cur)

    def press(self, key):
        """Types `key` (a tmux key name or, with a leading '=', literal
        text); returns the screen before it."""
        before = self.text()
        if key.startswith("="):
            self.s.send_literal(key[1:])
        else:
            self.s.send_keys(key)
        return before

    def settle(self, before, expect=None, timeout=10):
        """The cells once the screen has changed from `before`, shows
        `expect` and has stopped changing."""
        end = time.time() + timeout
        while time.time() < end and not self.changed(before, expect):
            time.sleep(0.05)
        return pane_cells(self.s)

    def key(self, key, expect=None):
        return self.settle(self.press(key), expect)

    def cells(self):
        return pane_cells(self.s)


def both_settled(sides, befores, expect, quiet=0.4, timeout=10):
    """The cells of every side once each has changed, shows `expect` and
    has stopped changing for `quiet` seconds; the sides are watched
    together."""
    end = time.time() + timeout
    while time.time() < end and not all(s.changed(b, expect) for s, b in zip(sides, befores)):
        time.sleep(0.05)
    last = [None] * len(sides)
    since = time.time()
    while time.time() < end:
        cur = [s.s.tmux("capture-pane", "-p", "-e", "-N", "-t", "main",
                        check=False).stdout for s in sides]
        if cur != last:
            last, since = cur, time.time()
        elif time.time() - since >= quiet:
            break
        time.sleep(0.05)
    return [pane_cells(s.s, quiet=0) for s in sides]


@unittest.skipIf(VTTEST is None, "vttest is not installed (Debian package vttest)")
class VttestBase(harness.E2ETest):
    """vttest on the demo line in pelorin, and in a tmux pane of its own."""

    def setUp(self):
        super().setUp()
        self.home.personal("pu lock %s\npu rtscts No\npu linewrap Yes\n" % self.home.lockdir)
        # The demo line: socat joins a pseudo terminal, which pelorin opens,
        # to vttest on a pseudo terminal of its own.
        line = os.path.join(self.home.path, "line")
        self.procs.append(subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=%s" % line,
             "exec:vttest 24x80,pty,setsid,ctty,stderr,sane"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        end = time.time() + 10
        while not os.path.exists(line) and time.time() < end:
            time.sleep(0.05)
        pel = harness.Session("%s -o -c on -D %s %s" % (harness.BIN, line, self.home.confname),
                              self.home.env(TERM="xterm"), width=COLS, height=ROWS)
        ref = harness.Session("vttest 24x80", self.home.env(TERM="vt100"), width=COLS,
                              height=ROWS)
        self.sessions += [pel, ref]
        self.pel, self.ref = Side(pel), Side(ref)
        pel.wait_for(MENU)
        ref.wait_for(MENU)

    @staticmethod
    def differences(ref, got):
        diff = []
        for y in range(min(len(ref), len(got))):
            a = [c.key() for c in ref[y]]
            b = [c.key() for c in got[y]]
            if y == ROWS - 1:
                a, b = a[:COLS - 1], b[:COLS - 1]
            if a != b:
                x = next(i for i in range(len(a)) if a[i] != b[i])
                diff.append("row %2d col %2d tmux:    %r %r\n              pelorin: %r %r"
                            % (y, x, row_text(ref[y]), ref[y][x], row_text(got[y]), got[y][x]))
        return diff

    def compare(self, what, ref, got, timeout=10):
        """The two screens are alike, or become so: a side that paused for
        longer than the quiet time of a settled screen on a loaded machine
        is still drawing, and is read again until it has finished; a screen
        that stays different fails."""
        diff = self.differences(ref, got)
        end = time.time() + timeout
        while diff and time.time() < end:
            time.sleep(0.5)
            ref, got = self.ref.cells(), self.pel.cells()
            diff = self.differences(ref, got)
        if diff:
            self.fail("%s: screens differ\n%s" % (what, "\n".join(diff)))

    def both(self, key, expect=None):
        """The key on both sides; the two screens afterwards."""
        before = self.ref.press(key), self.pel.press(key)
        ref, got = both_settled((self.ref, self.pel), before, expect)
        return ref, got

    def choose(self, number, expect):
        self.both("=" + number)
        return self.both("Enter", expect)

    def through_screens(self, what, check=None, last=MENU):
        """Return on both sides until `last` shows, comparing every screen on
        the way; `check(screen, cells)` may take a screen over (True: done)."""
        for n in range(30):
            ref, got = self.both("Enter")
            text = row_text(sum(got, []))
            if last in text and last in row_text(sum(ref, [])):
                return
            if check is not None and check(text, got):
                continue
            self.compare("%s, screen %d" % (what, n + 1), ref, got)
        self.fail("%s: never came back to %r" % (what, last))


class VttestTest(VttestBase):
    # ---- Menu 1 ----

    def test_cursor_movements(self):
        autowrap = []

        def check(text, got):
            if "autowrap" not in text:
                return False
            # tmux breaks the pattern; it is letters in order down both
            # margins.
            rows = [row_text(r) for r in got]
            letters = [(r[0], r[COLS - 1]) for r in rows[2:20]]
            self.assertEqual(letters, [(chr(65 + i), chr(97 + i)) for i in range(8, 26)],
                             "\n".join(rows))
            autowrap.append(text)
            return True

        ref, got = self.choose("1", "Push <RETURN>")
        self.compare("the frame of *, + and E", ref, got)
        # The same frame drawn for 132 columns, which neither terminal
        # switches to: pelorin keeps it inside the margins, tmux draws the
        # right-hand side one column too far.
        ref, got = self.both("Enter", "Push <RETURN>")
        rows = [row_text(r) for r in got]
        for y in (2, 3, 4, 16, 17, 18, 19, 20, 21):
            self.assertTrue(rows[y].startswith("*+") and rows[y].endswith("+*"), rows[y])
        self.through_screens("cursor movements", check)
        self.assertEqual(len(autowrap), 2, "the autowrap test at 80 and at 132 columns")

    # ---- Menu 2 ----

    def test_screen_features(self):
        def check(text, got):
            if "Origin mode test" not in text:
                return False
            rows = [row_text(r).rstrip() for r in got]
            self.assertEqual(rows[ROWS - 1],
                             "Origin mode test. This line should be at the bottom of the screen.")
            return True

        self.choose("2", "Push <RETURN>")
        self.through_screens("screen features", check)

    # ---- Menu 3 ----

    def test_character_sets(self):
        ref, got = self.choose("3", "Push <RETURN>")
        self.compare("character sets", ref, got)
        rows = [row_text(r) for r in got]
        self.assertIn("\u2518\u2510\u250c\u2514\u253c", "".join(rows), "line drawing is drawn")

    # ---- Menu 6 ----

    def test_terminal_reports(self):
        self.choose("6", "Menu 6")
        # ENQ: tmux does not answer; pelorin sends its answerback.
        self.pel.key("=1")
        got = self.pel.key("Enter", "Push <RETURN>")
        self.assertIn("P e l o r i n 2 . 7", row_text(sum(got, [])))
        self.pel.key("Enter", MENU)
        self.ref.key("=1")
        self.ref.key("Enter", "ANSWERBACK")
        self.ref.key("Enter", "Push <RETURN>")
        self.ref.key("Enter", MENU)
        self.compare("report menu", self.ref.cells(), self.pel.cells())

        # New-line mode: Return sends CR LF while it is set.
        for side in (self.pel, self.ref):
            side.key("=2")
            side.key("Enter", "Push the RETURN key")
            side.key("Enter", "NewLine mode reset")
        text = row_text(sum(self.pel.cells(), []))
        self.assertIn("<13> <10>  -- OK", text)
        for side in (self.pel, self.ref):
            side.key("Enter", "Push <RETURN>")
            side.key("Enter", MENU)

        # Status, cursor position and device attributes: as tmux has them.
        for item in ("3", "4"):
            ref, got = self.choose(item, "Push <RETURN>")
            self.compare("report %s" % item, ref, got)
            self.both("Enter", MENU)

        # DECREQTPARM: tmux does not answer; pelorin does, for both
        # arguments.
        self.pel.key("=7")
        got = self.pel.key("Enter", "argument 1")
        end = time.time() + 10
        text = row_text(sum(got, []))
        while text.count("-- OK") < 2 and time.time() < end:
            time.sleep(0.05)
            text = row_text(sum(self.pel.cells(), []))
        self.assertEqual(text.count("-- OK"), 2, text)

    # ---- Menu 8 ----

    def test_vt102_features(self):
        ref, got = self.choose("8", "Push <RETURN>")
        self.compare("VT102 features, screen 0", ref, got)
        self.through_screens("VT102 features")


if __name__ == "__main__":
    harness.main()
