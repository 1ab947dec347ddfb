"""The emulator on a real terminal: what full-screen programs send must look
the same inside pelorin as it does on tmux itself.

Each case's bytes are shown twice at the same size: once by tmux directly
(`cat` in a pane) and once by pelorin, which receives them from its line. tmux
is a VT100-family terminal, so the two screens must match cell for cell: the
character, its attributes and colours, and whether it is a line-drawing
character (read with `capture-pane -e`, where tmux marks its alternate
character set; pelorin draws lines with box-drawing characters on a UTF-8
terminal, so both are compared as those characters). Real programs (vim,
less, top, dialog, htop) are recorded at test time on a pty of the same size
with TERM=vt102; generated streams cover the sequences the programs may not
use."""
import fcntl
import os
import pty
import select
import shutil
import struct
import subprocess
import sys
import termios
import time
import unicodedata

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

ROWS, COLS = 24, 80

# The VT100 graphics characters '_' to '~' as the box-drawing and other
# characters that stand for them ('_' is a blank).
DEC_GRAPHICS = dict(zip(
    "_`abcdefghijklmnopqrstuvwxyz{|}~",
    " \u25c6\u2592\u2409\u240c\u240d\u240a\u00b0\u00b1\u2424\u240b\u2518\u2510\u250c\u2514"
    "\u253c\u23ba\u23bb\u2500\u23bc\u23bd\u251c\u2524\u2534\u252c\u2502\u2264\u2265\u03c0"
    "\u2260\u00a3\u00b7"))
LINE_DRAWING = set(DEC_GRAPHICS.values()) - {" "}


class Cell:
    __slots__ = ("text", "bold", "italic", "underline", "blink", "reverse", "fg", "bg",
                 "linedraw")

    def __init__(self, text=" ", pen=None):
        self.text = text
        pen = pen or {}
        self.bold = pen.get("bold", False)
        self.italic = pen.get("italic", False)
        self.underline = pen.get("underline", False)
        self.blink = pen.get("blink", False)
        self.reverse = pen.get("reverse", False)
        # Colours exactly as given: the default (None) apart from explicit
        # white and black, a palette colour in the 256-colour form apart
        # from the same colour given as 30-37 or 90-97, 24-bit colours.
        self.fg, self.bg = pen.get("fg"), pen.get("bg")
        self.linedraw = text in LINE_DRAWING
        # The foreground of a blank shows only through its attributes.
        if text == " " and not (self.reverse or self.underline):
            self.fg = None

    def key(self):
        return tuple(getattr(self, k) for k in self.__slots__)

    def __repr__(self):
        attrs = "".join(c for c, on in zip("BIUFR", (self.bold, self.italic, self.underline,
                                                     self.blink, self.reverse)) if on)
        return "%r%s%s%s" % (self.text, attrs and "/" + attrs,
                             "" if self.fg is None and self.bg is None
                             else "/%s:%s" % (self.fg, self.bg), "/L" if self.linedraw else "")


def apply_sgr(pen, params):
    ps = [int(p) if p.isdigit() else 0 for p in params.replace(":", ";").split(";")] or [0]
    i = 0
    while i < len(ps):
        p = ps[i]
        if p == 0:
            pen.clear()
        elif p == 1:
            pen["bold"] = True
        elif p == 3:
            pen["italic"] = True
        elif p == 4:
            pen["underline"] = True
        elif p == 5:
            pen["blink"] = True
        elif p == 7:
            pen["reverse"] = True
        elif p == 22:
            pen["bold"] = False
        elif p == 23:
            pen["italic"] = False
        elif p == 24:
            pen["underline"] = False
        elif p == 25:
            pen["blink"] = False
        elif p == 27:
            pen["reverse"] = False
        elif 30 <= p <= 37:
            pen["fg"] = p - 30
        elif p == 39:
            pen.pop("fg", None)
        elif 40 <= p <= 47:
            pen["bg"] = p - 40
        elif p == 49:
            pen.pop("bg", None)
        elif 90 <= p <= 97:
            pen["fg"] = p - 90 + 8
        elif 100 <= p <= 107:
            pen["bg"] = p - 100 + 8
        elif p in (38, 48) and i + 1 < len(ps):
            which = "fg" if p == 38 else "bg"
            if ps[i + 1] == 5 and i + 2 < len(ps):
                pen[which] = ("256", min(ps[i + 2], 255))
                i += 2
            elif ps[i + 1] == 2 and i + 4 < len(ps):
                pen[which] = tuple(ps[i + 2:i + 5])
                i += 4
        i += 1


def parse_pane(text):
    """The rows of `capture-pane -p -e` output as ROWS rows of COLS cells."""
    rows = []
    # tmux carries the pen and the character set from one line to the next.
    pen, acs = {}, False
    for line in text.split("\n")[:ROWS]:
        cells = []
        i = 0
        while i < len(line):
            ch = line[i]
            if ch == "\033" and i + 1 < len(line) and line[i + 1] == "[":
                j = i + 2
                while j < len(line) and not ("@" <= line[j] <= "~"):
                    j += 1
                if j < len(line) and line[j] == "m":
                    apply_sgr(pen, line[i + 2:j])
                i = j + 1
                continue
            if ch in "\016\017":
                acs = ch == "\016"
                i += 1
                continue
            i += 1
            if unicodedata.combining(ch) and cells:
                k = len(cells) - 1
                while k > 0 and cells[k] is None:
                    k -= 1
                cells[k].text += ch
                continue
            if acs:
                ch = DEC_GRAPHICS.get(ch, ch)
            cells.append(Cell(ch, pen))
            if unicodedata.east_asian_width(ch) in "WF":
                cells.append(None)  # the right half
        rows.append(cells)
    while len(rows) < ROWS:
        rows.append([])
    out = []
    for cells in rows:
        cells = [c if c is not None else Cell("") for c in cells][:COLS]
        cells += [Cell() for _ in range(COLS - len(cells))]
        out.append(cells)
    return out


def pane_cells(session, quiet=0.4, timeout=10):
    """The pane's cells once it has stopped changing for `quiet` seconds."""
    end = time.time() + timeout
    last, since = None, time.time()
    while time.time() < end:
        # -N: trailing blanks too, which may carry attributes.
        r = session.tmux("capture-pane", "-p", "-e", "-N", "-t", "main", check=False)
        cur = r.stdout.decode("utf-8", "replace")
        if cur != last:
            last, since = cur, time.time()
        elif time.time() - since >= quiet:
            break
        time.sleep(0.05)
    return parse_pane(last or "")


def row_text(cells):
    return "".join(c.text for c in cells)


def record(argv, keys_after=(), settle=1.0, env_extra=None):
    """Runs a program on a ROWS x COLS pty with TERM=vt102 and returns what
    it wrote until it settled; keys_after are typed afterwards (each followed
    by another settle) and their output is recorded too."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "vt102",
           "LANG": "C", "HOME": "/nonexistent", "LINES": str(ROWS), "COLUMNS": str(COLS)}
    if env_extra:
        env.update(env_extra)
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
    p = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                         start_new_session=True)
    os.close(slave)
    out = b""

    def drain(seconds):
        nonlocal out
        end = time.time() + seconds
        while time.time() < end:
            r, _, _ = select.select([master], [], [], 0.05)
            if r:
                try:
                    out += os.read(master, 65536)
                except OSError:
                    return

    drain(settle)
    for k in keys_after:
        os.write(master, k)
        drain(settle)
    p.kill()
    p.wait()
    os.close(master)
    return out


def generated_streams():
    esc = "\033"
    streams = {}
    streams["scroll_region"] = (
        esc + "[H" + esc + "[2J" + "".join("line %02d\r\n" % i for i in range(30))
        + esc + "[5;10r" + esc + "[10;1H" + "".join("region %d\r\n" % i for i in range(8))
        + esc + "[5;1H" + esc + "M" + esc + "M" + "top of region" + esc + "[r"
        + esc + "[24;1H" + "bottom")
    streams["insert_delete"] = (
        esc + "[H" + esc + "[2J" + "".join("row %02d abcdefghijklmnopqrstuvwxyz\r\n" % i
                                           for i in range(20))
        + esc + "[3;5H" + esc + "[3@" + "XYZ" + esc + "[6;1H" + esc + "[2M"
        + esc + "[8;1H" + esc + "[3L" + "inserted" + esc + "[12;10H" + esc + "[5P"
        + esc + "[14;3H" + esc + "[4h" + "INS" + esc + "[4l" + esc + "[16;20H" + esc + "[1K"
        + esc + "[17;20H" + esc + "[0K" + esc + "[20;1H" + esc + "[0J")
    streams["attributes_colours"] = (
        esc + "[H" + esc + "[2J"
        + "".join(esc + "[%dm colour %d " % (30 + c, c) + esc + "[0m" for c in range(8)) + "\r\n"
        + "".join(esc + "[%dm bg %d " % (40 + c, c) + esc + "[0m" for c in range(8)) + "\r\n"
        + esc + "[1mbold" + esc + "[0m " + esc + "[4munder" + esc + "[0m "
        + esc + "[7mreverse" + esc + "[0m " + esc + "[5mblink" + esc + "[0m "
        + esc + "[1;4;7mall" + esc + "[m " + esc + "[3mitalic" + esc + "[23m\r\n"
        + "".join(esc + "[%dm br%d" % (90 + c, c) for c in range(8)) + esc + "[0m\r\n"
        + "".join(esc + "[%dm bb%d" % (100 + c, c) for c in range(8)) + esc + "[0m\r\n"
        + esc + "[38;5;1m p1 " + esc + "[38;5;12m p12 " + esc + "[48;5;21m p21 "
        + esc + "[38;5;231;48;5;16m p231 " + esc + "[0m"
        + esc + "[38;2;255;0;0m rgb " + esc + "[48;2;0;0;255m on blue " + esc + "[0m"
        + esc + "[38:5:2m colon " + esc + "[39;49m default\r\n"
        + esc + "[1;31m" + esc + "[22mnot bold " + esc + "[4;24mnot under " + esc + "[0m")
    streams["wrap_and_tabs"] = (
        esc + "[H" + esc + "[2J" + esc + "[?7h" + "x" * 100 + "\r\n"
        + "a\tb\tc\td\r\n" + esc + "[10;1H" + esc + "H" + esc + "[3g" + esc + "[10;13H" + esc + "H"
        + "\r\tT1\r\n" + esc + "[?7l" + "y" * 100 + "\r\n" + esc + "[?7h"
        + esc + "#8" + esc + "[12;1H" + esc + "[K" + "after alignment")
    streams["origin_and_save"] = (
        esc + "[H" + esc + "[2J" + esc + "[3;20r" + esc + "[?6h" + esc + "[1;1Horigin home"
        + esc + "7" + esc + "[10;10Hsaved" + esc + "8" + "restored" + esc + "[?6l" + esc + "[r"
        + esc + "[22;1H" + esc + "(0" + "lqqk" + esc + "(B" + " x" + esc + ")B" + "\016" + "qq"
        + "\017")
    streams["line_drawing"] = (
        esc + "[H" + esc + "[2J" + esc + "(0" + "`abcdefghijklmnopqrstuvwxyz{|}~_" + esc + "(B"
        + "\r\n" + esc + ")0" + "\016lqwqk\r\nx x x\r\ntqnqu\r\nmqvqj\017 box\r\n"
        + esc + "[7m" + esc + "(0lqk" + esc + "(B reverse" + esc + "[0m")
    streams["cursor_controls"] = (
        esc + "[H" + esc + "[2J" + "".join("%02d........................................\r\n"
                                           % i for i in range(22))
        + esc + "[5;10H" + esc + "[3GG" + esc + "[7dD" + esc + "[20`H" + esc + "[2EE"
        + esc + "[1FF" + esc + "[20`" + esc + "[2ZB" + esc + "[4XX" + "r" + esc + "[3b"
        + esc + "[15;1H" + esc + "[2S" + esc + "[18;5H" + esc + "[T" + esc + "[2 q" + "q"
        + "\013v\014f" + esc + "[3@" + esc + "[2P")
    streams["unknown_sequences"] = (
        esc + "[H" + esc + "[2J" + "a" + esc + "[>c" + "b" + esc + "[>4;1m" + "c" + esc + "[2 q"
        + "d" + esc + "]0;title\007" + "e" + esc + "]2;other" + esc + "\\" + "f" + esc + "*B"
        + "g" + esc + "+B" + "h" + esc + "_apc" + esc + "\\" + "i" + esc + "^pm" + esc + "\\"
        + "j" + esc + "Xsos" + esc + "\\" + "k" + esc + "[?2004h" + "l" + esc + "[1;2$p" + "m"
        + esc + "[38:2::1:2:3m" + "n" + esc + "[0m" + "o" + esc + "P+q544e" + esc + "\\" + "p")
    # Text as a UTF-8 host sends it: accents, CJK and emoji (two columns),
    # combining marks, and a wide character that reaches the last column.
    streams["utf8"] = (
        esc + "[H" + esc + "[2J" + esc + "[?7h" + "Oběd grüße façade naïve 些些Z\r\n"
        + "日本語のテキスト | 한국어 | 😀 emoji 🎉 end\r\n"
        + "cafe\u0301 nai\u0308ve e\u0301\u0302 x\u20dd\r\n"
        + "\u250c\u2500\u2500\u2510 box drawing from UTF-8 \u2502\r\n"
        + esc + "[5;79H" + "些next line\r\n"
        + esc + "[7;1H" + "ab些cd" + esc + "[7;4H" + "X" + esc + "[7;8H" + "é")
    return {k: v.encode() for k, v in streams.items()}


def recorded_streams():
    streams = {}
    if shutil.which("vim"):
        # -n: no swap file, so the killed editor leaves nothing behind.
        streams["vim"] = record(["vim", "-u", "NONE", "-N", "-n", "-i", "NONE", "-R",
                                 "/etc/services"],
                                keys_after=[b"40G", b"/http\r", b"Otyped line\033"])
    if shutil.which("less"):
        streams["less"] = record(["less", "/etc/services"], keys_after=[b" ", b"/tcp\r"])
    if shutil.which("top"):
        streams["top"] = record(["top", "-d", "10"], settle=1.5)
    if shutil.which("dialog"):
        streams["dialog"] = record(
            ["dialog", "--title", "Pick one", "--menu", "Choose a fruit (é, 些):", "15", "50",
             "4", "1", "Apple", "2", "Banana", "3", "Cherry été", "4", "Date"],
            keys_after=[b"\033[B", b"\033[B"], env_extra={"LANG": "C.UTF-8"})
        streams["dialog_checklist"] = record(
            ["dialog", "--checklist", "Toppings", "12", "40", "3", "a", "cheese", "on", "b",
             "olives", "off", "c", "peppers", "off"], keys_after=[b" ", b"\033[B", b" "])
    if shutil.which("htop"):
        streams["htop"] = record(["htop", "-d", "100"], settle=1.5,
                                 env_extra={"LANG": "C.UTF-8"})
    return streams


class EmulatorScreenTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        # Line wrap on, as tmux has it.
        self.home.personal("pu lock %s\npu rtscts No\npu linewrap Yes\n" % self.home.lockdir)

    def reference_screen(self, data):
        path = os.path.join(self.home.path, "stream")
        with open(path, "wb") as f:
            f.write(b"\033[H\033[2J" + data)
        s = harness.Session("stty raw -echo; cat %s; sleep 600" % path,
                            self.home.env(TERM="vt102"), width=COLS, height=ROWS)
        self.sessions.append(s)
        return pane_cells(s)

    def pelorin_screen(self, data):
        line = harness.PtyLine()
        self.lines.append(line)
        # A terminal of today's kind, which shows every colour the host
        # may send as it sent it.
        s = harness.Session("%s -o -c on -D %s %s" % (harness.BIN, line.name,
                                                      self.home.confname),
                            self.home.env(TERM="tmux-256color", COLORTERM="truecolor"),
                            width=COLS, height=ROWS)
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        line.send(b"\033[H\033[2J" + data)
        return pane_cells(s)

    def compare(self, name, data):
        # On a terminal with automatic margins the bottom-right cell is held
        # back (writing it would scroll the screen), so it is not compared.
        ref = self.reference_screen(data)
        got = self.pelorin_screen(data)
        diff = []
        for y in range(ROWS):
            a = [c.key() for c in ref[y]]
            b = [c.key() for c in got[y]]
            if y == ROWS - 1:
                a, b = a[:COLS - 1], b[:COLS - 1]
            if a != b:
                x = next(i for i in range(len(a)) if a[i] != b[i])
                diff.append("row %2d col %2d tmux:    %r %r\n              pelorin: %r %r"
                            % (y, x, row_text(ref[y]), ref[y][x], row_text(got[y]), got[y][x]))
        if diff:
            self.fail("%s: screens differ\n%s" % (name, "\n".join(diff)))

    def test_generated_sequences(self):
        for name, data in generated_streams().items():
            with self.subTest(stream=name):
                self.compare(name, data)

    def test_full_screen_programs(self):
        streams = recorded_streams()
        if not streams:
            self.skipTest("no full-screen programs installed")
        for name, data in streams.items():
            with self.subTest(program=name):
                self.assertGreater(len(data), 200, "nothing recorded from %s" % name)
                self.compare(name, data)

    def test_invalid_utf8_shows_replacement_characters(self):
        # tmux drops invalid bytes; pelorin shows one replacement character
        # for each invalid sequence, and what follows is unharmed.
        got = self.pelorin_screen(b"a\xffb\xc3c\xe4\xbad\xed\xa0\x80e\xc2\x9bf\x9b5Ag")
        self.assertEqual(row_text(got[0]).rstrip(),
                         "a\ufffdb\ufffdc\ufffdd\ufffd\ufffd\ufffdef\ufffd5Ag")


class HostConversationTest(harness.E2ETest):
    """What the host receives: answers to its queries and the typed keys."""

    def setUp(self):
        super().setUp()
        self.home.personal("pu lock %s\npu rtscts No\n" % self.home.lockdir)
        self.line = harness.PtyLine()
        self.s = harness.Session("%s -o -D %s %s" % (harness.BIN, self.line.name,
                                                     self.home.confname),
                                 self.home.env(TERM="xterm"), width=COLS, height=25)
        self.sessions.append(self.s)
        self.s.wait_for("Welcome to pelorin")
        self.line.read_available()

    def exchange(self, query, answer):
        self.line.received = b""
        self.line.send(query)
        self.assertTrue(self.line.wait_received(answer, timeout=5),
                        "sent %r, got %r" % (query, self.line.received))

    def key(self, tmux_key, expected):
        self.line.received = b""
        self.s.send_keys(tmux_key)
        self.assertTrue(self.line.wait_received(expected, timeout=5),
                        "key %s: got %r" % (tmux_key, self.line.received))

    def test_answers(self):
        self.exchange(b"\033[c", b"\033[?1;2c")
        self.exchange(b"\033[5n", b"\033[0n")
        self.exchange(b"\033[H\033[2J\033[5;12H\033[6n", b"\033[5;12R")
        self.exchange(b"\033[x", b"\033[2;1;1;120;120;1;0x")
        self.exchange(b"\005", b"Pelorin2.7")
        # Requests of later terminals are consumed without an answer: the
        # next answer is the first thing that arrives.
        self.exchange(b"\033[>c\033[>0c\033[=c\033[5n", b"\033[0n")
        self.assertEqual(self.line.received, b"\033[0n")

    def test_cursor_keys_follow_the_host_mode(self):
        self.s.wait_for("NOR")
        self.key("Up", b"\033[A")
        self.line.send(b"\033[?1h")
        self.s.wait_for("APP")
        self.key("Up", b"\033OA")
        self.key("Left", b"\033OD")
        self.line.send(b"\033[?1l")
        self.s.wait_for("NOR")
        self.key("Down", b"\033[B")

    def test_function_and_editing_keys(self):
        for key, expected in [("F1", b"\033OP"), ("F5", b"\033[15~"), ("F12", b"\033[24~"),
                              ("Home", b"\033[1~"), ("End", b"\033[4~"), ("PPage", b"\033[5~"),
                              ("NPage", b"\033[6~"), ("IC", b"\033[2~"), ("DC", b"\033[3~"),
                              ("BSpace", b"\177")]:  # DEL, as Linux hosts erase
            with self.subTest(key=key):
                self.key(key, expected)

    def test_return_in_new_line_mode(self):
        self.key("Enter", b"\r")
        self.line.send(b"\033[20hnew-line-mode")
        self.s.wait_for("new-line-mode")
        self.key("Enter", b"\r\n")


class ResizeTest(harness.E2ETest):
    """A change of the window size keeps the user's terminal as it was (no
    reset, no title) and draws the terminal window again at the new size."""

    def setUp(self):
        super().setUp()
        self.home.personal("pu lock %s\npu rtscts No\npu histlines 200\n" % self.home.lockdir)
        self.line = harness.PtyLine()

    def start(self, term):
        s = harness.Session("%s -o -D %s %s" % (harness.BIN, self.line.name, self.home.confname),
                            self.home.env(TERM=term), width=COLS, height=ROWS)
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        return s

    def wait_lines(self, s, height, first):
        """The screen once pelorin has drawn it again at `height` lines with
        `first` on the top row."""
        end = time.time() + 10
        lines = []
        while time.time() < end:
            lines = s.screen_lines()
            if len(lines) >= height and lines[0].rstrip() == first:
                return lines
            time.sleep(0.05)
        self.fail("the screen was not drawn again; it shows:\n" + "\n".join(lines))

    def flags(self, s):
        r = s.tmux("display-message", "-p", "-t", "main", "#{origin_flag} #{pane_title}",
                   check=False)
        return r.stdout.decode().strip()

    def test_resize_keeps_the_terminal_state_and_the_content(self):
        for term in ("screen", "xterm"):
            with self.subTest(term=term):
                s = self.start(term)
                self.line.send(b"\033[H\033[2J" + b"".join(b"line %02d\r\n" % i
                                                            for i in range(40)) + b"prompt$ ")
                s.wait_for("prompt$")
                # Some state of the user's terminal that pelorin never sets:
                # origin mode and a title, set behind its back.
                tty = s.tmux("display-message", "-p", "-t", "main",
                             "#{pane_tty}").stdout.decode().strip()
                s.tmux("select-pane", "-t", "main", "-T", "my title")
                with open(tty, "wb") as f:
                    f.write(b"\033[?6h")
                end = time.time() + 5
                while self.flags(s) != "1 my title" and time.time() < end:
                    time.sleep(0.05)
                self.assertEqual(self.flags(s), "1 my title")

                s.tmux("resize-window", "-t", "main", "-x", "60", "-y", "16")
                # Lower: the top goes to the history and the cursor line
                # stays at the bottom; narrower: lines are cut.
                lines = self.wait_lines(s, 16, "line 25")
                self.assertEqual(lines[15].rstrip(), "prompt$")
                self.assertEqual(lines[14].rstrip(), "line 39")
                self.assertEqual(self.flags(s), "1 my title", "the terminal was reset")

                s.tmux("resize-window", "-t", "main", "-x", "100", "-y", "30")
                # Higher: rows come back from the history (the status line
                # now takes the last row).
                lines = self.wait_lines(s, 30, "line 12")
                self.assertEqual(lines[28].rstrip(), "prompt$")
                self.assertIn("| VT102 |", lines[29])
                self.assertEqual(self.flags(s), "1 my title", "the terminal was reset")
                # The session goes on at the new size.
                self.line.send(b"\r\nwide " + b"x" * 90 + b"\r\n")
                s.wait_for("wide " + "x" * 90)
                self.assertEqual(s.leave(), 0)
                s.close()
                self.sessions.remove(s)


if __name__ == "__main__":
    harness.main()
