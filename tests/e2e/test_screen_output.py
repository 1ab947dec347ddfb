"""What pelorin writes to its terminal shows what the host sent, exactly as
tmux shows the host's bytes itself: runs of attribute and colour changes
(which pelorin sends merged, leaving out the colours a reset already
shows), text running past the last column with line wrap off, and the
bottom-right cell on terminals whose description has "xn" (xterm, vt100)
and lacks it (ansi).

The panes are compared as `capture-pane -e` gives them, row by row: the
characters and every cell's attributes and colours, default colours apart
from explicit ones, and the cursor position. The bottom-right cell is
compared as text (a vt100 description asks for padding, so pelorin sends
it the colours of its terminal window as they are)."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

ROWS, COLS = 24, 80
ESC = "\033"


def renditions():
    """Text whose renditions change at every word, as `ls --color`, compiler
    diagnostics and prompts send them."""
    colours = [ESC + "[0m", ESC + "[1;31m", ESC + "[32m", ESC + "[1;34;43m", ESC + "[0;33m",
               ESC + "[36;41m", ESC + "[7m", ESC + "[0;1m", ESC + "[4;35m", ESC + "[24m",
               ESC + "[27;39m", ESC + "[49m", ESC + "[5;1;7;32;44m", ESC + "[22;25m",
               ESC + "[m", ESC + "[39;49;1m"]
    words = ["README", "src", "build", "main.c", "a.out", "warning:", "error", "ok", "x.log"]
    lines = []
    for i in range(20):
        parts = []
        for j in range(7):
            parts.append(colours[(i * 7 + j * 3) % len(colours)] + words[(i + j) % len(words)])
            parts.append(" ")
        lines.append("".join(parts) + ESC + "[m")
    return ("\r\n".join(lines) + "\r\n" + ESC + "[1;33;44mlast" + ESC + "[mdone").encode()


def past_the_last_column():
    """Lines far longer than the screen is wide, their ends in several
    renditions; the last line has no line end."""
    lines = []
    for i in range(6):
        body = "".join("%-10s" % ("w%d.%d" % (i, k)) for k in range(9))
        lines.append(body + ESC + "[1;31m" + "tail%d" % i + ESC + "[m" + "end%d" % i)
    lines.append("short line")
    lines.append("x" * 95 + ESC + "[7;32mR" + ESC + "[m")
    return "\r\n".join(lines).encode()


def long_lines_wrapping():
    """Lines of one to three screen widths that wrap on the last line, their
    renditions changing here and there, some right at a wrap."""
    lines = []
    for i in range(40):
        width = 60 + (i * 37) % 190
        body = "".join(chr(ord("a") + (i + k) % 26) for k in range(width))
        if i % 3 == 0:
            body = body[:COLS - 1] + ESC + "[1;32m" + body[COLS - 1:COLS + 5] + ESC + "[m" + \
                body[COLS + 5:]
        elif i % 3 == 1:
            body = body[:COLS] + ESC + "[44m" + body[COLS:] + ESC + "[m"
        lines.append("%02d " % i + body)
    return ("\r\n".join(lines) + "\r\nfinished").encode()


def full_screen():
    """Every row filled to the last column, wrapping onto the next, up to
    the bottom-right cell."""
    rows = []
    for y in range(ROWS):
        text = ("row%02d " % y) + "".join(chr(ord("a") + (y + x) % 26) for x in range(COLS - 7))
        rows.append(text + "|")
    rows[-1] = rows[-1][:-1] + "Z"
    return "".join(rows).encode()


def colours_256():
    """Every colour of the 256-colour palette as foreground and background,
    the bright colours of 90-97 and 100-107, and explicit white and black
    beside the default colours."""
    rows = []
    for base in range(0, 256, 32):
        rows.append("".join(ESC + "[38;5;%dm%02x" % (n, n % 256) for n in range(base, base + 32, 2))
                    + ESC + "[m")
        rows.append("".join(ESC + "[48;5;%dm%02x" % (n, n % 256) for n in range(base + 1, base + 33, 2))
                    + ESC + "[m")
    rows.append("".join(ESC + "[%dm%d" % (90 + i, i) for i in range(8)) +
                "".join(ESC + "[%dm%d" % (100 + i, i) for i in range(8)) + ESC + "[m")
    rows.append(ESC + "[37;40mwhite on black" + ESC + "[m default " + ESC + "[30;47minverse" +
                ESC + "[39mdefault fg" + ESC + "[49;37m white fg" + ESC + "[m")
    rows.append(ESC + "[2mdim" + ESC + "[22;9mstrike" + ESC + "[29;21mdouble" + ESC +
                "[24;4:3mcurly" + ESC + "[4:0;3mitalic" + ESC + "[m end256")
    return "\r\n".join(rows).encode()


def colours_24bit():
    """Gradients of red, green and blue parts, foreground and background."""
    rows = []
    for y in range(8):
        cells = []
        for x in range(26):
            r, g, b = (x * 10) % 256, (y * 33) % 256, (255 - x * 9) % 256
            cells.append(ESC + "[38;2;%d;%d;%d;48;2;%d;%d;%dm%s" % (r, g, b, b, r, g,
                                                                     chr(ord("a") + x)))
        rows.append("".join(cells) + ESC + "[m")
    rows.append(ESC + "[38:2::1:2:3mcolon form" + ESC + "[m end24")
    return "\r\n".join(rows).encode()


def strip_sgr(row):
    return re.sub("\033\\[[0-9;]*m", "", row)


class ScreenOutputTest(harness.E2ETest):
    def setUp(self):
        super().setUp()

    def capture(self, session):
        r = session.tmux("capture-pane", "-p", "-e", "-N", "-t", "main", check=False)
        rows = r.stdout.decode("utf-8", "replace").split("\n")[:ROWS]
        cur = session.tmux("display-message", "-p", "-t", "main", "#{cursor_x},#{cursor_y}",
                           check=False).stdout.decode().strip()
        return rows, cur

    def settled(self, session, marker, timeout=20):
        """The pane once `marker` is on it and it has stopped changing."""
        session.wait_for(marker, timeout=timeout)
        end = time.time() + timeout
        last, since = None, time.time()
        while time.time() < end:
            cur = self.capture(session)
            if cur != last:
                last, since = cur, time.time()
            elif time.time() - since >= 0.5:
                break
            time.sleep(0.05)
        return last

    def reference(self, data, marker, prefix=b""):
        """tmux showing the bytes itself."""
        path = os.path.join(self.home.path, "stream%d" % len(self.sessions))
        with open(path, "wb") as f:
            f.write(b"\033[H\033[2J" + prefix + data)
        s = harness.Session("stty raw -echo; cat %s; sleep 600" % path,
                            self.home.env(TERM="xterm"), width=COLS, height=ROWS)
        self.sessions.append(s)
        return self.settled(s, marker)

    def pelorin(self, term, wrap, colorterm=None):
        self.home.personal("pu lock %s\npu rtscts No\npu linewrap %s\n"
                           % (self.home.lockdir, "Yes" if wrap else "No"))
        line = harness.PtyLine()
        self.lines.append(line)
        s = harness.Session("%s -o -c on -D %s %s" % (harness.BIN, line.name, self.home.confname),
                            self.home.env(TERM=term, COLORTERM=colorterm), width=COLS,
                            height=ROWS)
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        line.send(b"\033[H\033[2J")
        s.wait_gone("Welcome to pelorin")
        return s, line

    def assertSameScreen(self, want, got, skip_corner=False, what="", text_only=False):
        (wrows, wcur), (grows, gcur) = want, got
        if text_only:
            wrows, grows = [strip_sgr(r) for r in wrows], [strip_sgr(r) for r in grows]
        diff = []
        for y in range(ROWS):
            a, b = wrows[y] if y < len(wrows) else "", grows[y] if y < len(grows) else ""
            if a != b and not (skip_corner and y == ROWS - 1):
                diff.append("row %2d tmux:    %r\n       pelorin: %r" % (y, a, b))
        if not skip_corner and wcur != gcur:
            diff.append("cursor tmux %s, pelorin %s" % (wcur, gcur))
        if diff:
            self.fail("%s: screens differ\n%s" % (what, "\n".join(diff)))

    def test_rendition_changes_look_as_on_tmux(self):
        data = renditions()
        want = self.reference(data, "lastdone")
        for term in ("xterm", "ansi", "screen"):
            with self.subTest(term=term):
                s, line = self.pelorin(term, wrap=True)
                line.send(data)
                self.assertSameScreen(want, self.settled(s, "lastdone"), what=term)

    def test_colours_exactly_as_the_host_sent_them(self):
        # A 256-colour file on a 256-colour terminal, and a 24-bit one on a
        # terminal that takes 24-bit colour (tmux does, whether COLORTERM
        # says so or not): every cell as tmux shows the host's bytes itself.
        for data, marker, colorterm in ((colours_256(), "end256", None),
                                        (colours_24bit(), "end24", "truecolor"),
                                        (colours_24bit(), "end24", None)):
            want = self.reference(data, marker)
            with self.subTest(marker=marker, colorterm=colorterm):
                s, line = self.pelorin("tmux-256color", wrap=True, colorterm=colorterm)
                line.send(data)
                self.assertSameScreen(want, self.settled(s, marker), what=marker)

    def test_joined_characters_keep_the_columns_the_host_counts(self):
        # A family picture (three pictures joined by zero-width joiners) is
        # six columns for the host; what follows it stays where the host
        # put it, and a redraw (the help window opened and closed over it)
        # shows the row as it was.
        family = "\U0001F468\u200d\U0001F469\u200d\U0001F467"
        s, line = self.pelorin("tmux-256color", wrap=True)
        line.send(("A" + family + "B\r\n" + "\u2764\ufe0fC" + ESC + "[1;9HE").encode())
        rows, cur = self.settled(s, "E")
        self.assertEqual(cur, "9,0")
        self.assertTrue(strip_sgr(rows[1]).startswith("\u2764C"), rows[1])
        s.send_keys("C-a", "z")
        s.wait_for("Select function")
        s.send_keys("Enter")
        s.wait_gone("Select function")
        again, cur_again = self.settled(s, "E")
        for y in (0, 1):
            self.assertEqual(strip_sgr(again[y]).rstrip(), strip_sgr(rows[y]).rstrip())
        self.assertEqual(cur_again, "9,0")
        self.assertEqual(strip_sgr(rows[0]).count("\U0001F469"), 1, rows[0])

    def test_long_lines_wrapping_on_the_last_line(self):
        data = long_lines_wrapping()
        want = self.reference(data, "finished")
        for term in ("xterm", "ansi"):
            with self.subTest(term=term):
                s, line = self.pelorin(term, wrap=True)
                line.send(data)
                self.assertSameScreen(want, self.settled(s, "finished"), what=term)

    def test_text_past_the_last_column_without_wrap(self):
        # The last line has no end: the character that stays in the last
        # column must be shown once pelorin has nothing more to read.
        data = past_the_last_column()
        after = b"\r\nafter"
        want = self.reference(data, "xxxxxxxxxxR", prefix=b"\033[?7l")
        want_after = self.reference(data + after, "after", prefix=b"\033[?7l")
        for term in ("xterm", "ansi"):
            with self.subTest(term=term):
                s, line = self.pelorin(term, wrap=False)
                line.send(data)
                self.assertSameScreen(want, self.settled(s, "xxxxxxxxxxR"), what=term)
                # The output after it starts where the host put it.
                line.send(after)
                self.assertSameScreen(want_after, self.settled(s, "after"),
                                      what=term + " after the line")

    def test_the_bottom_right_cell(self):
        data = full_screen()
        more = b"\r\nmore"
        want = self.reference(data, "row23 ")
        want_scrolled = self.reference(data + more, "more")
        for term, has_xn in (("xterm", True), ("vt100", True), ("ansi", False)):
            with self.subTest(term=term):
                s, line = self.pelorin(term, wrap=True)
                line.send(data)
                got = self.settled(s, "row23 ")
                # Where writing it would scroll, the corner waits for the
                # next scroll; elsewhere it is on the screen at once.
                self.assertSameScreen(want, got, skip_corner=not has_xn, what=term,
                                      text_only=True)
                bottom = strip_sgr(got[0][ROWS - 1])
                self.assertEqual(bottom.endswith("Z"), has_xn, bottom[-20:])
                line.send(more)
                self.assertSameScreen(want_scrolled, self.settled(s, "more"),
                                      what=term + " after a scroll", text_only=True)


if __name__ == "__main__":
    harness.main()
