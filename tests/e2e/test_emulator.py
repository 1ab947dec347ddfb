"""The emulator on a real terminal: what full-screen programs send must look
the same inside pelorin as it does on tmux itself.

Each case's bytes are shown twice at the same size: once by tmux directly
(`cat` in a pane) and once by pelorin, which receives them from its line. tmux
is a VT100-family terminal, so the two screens must match cell for cell.
Real programs (vim, less, top) are recorded at test time on a pty of the
same size with TERM=vt102; generated streams cover the sequences the
programs may not use."""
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

ROWS, COLS = 24, 80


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
        + esc + "[1;4;7mall" + esc + "[m\r\n")
    streams["wrap_and_tabs"] = (
        esc + "[H" + esc + "[2J" + esc + "[?7h" + "x" * 100 + "\r\n"
        + "a\tb\tc\td\r\n" + esc + "[10;1H" + esc + "H" + esc + "[3g" + esc + "[10;13H" + esc + "H"
        + "\r\tT1\r\n" + esc + "[?7l" + "y" * 100 + "\r\n" + esc + "[?7h"
        + esc + "#8" + esc + "[12;1H" + esc + "[K" + "after alignment")
    streams["origin_and_save"] = (
        esc + "[H" + esc + "[2J" + esc + "[3;20r" + esc + "[?6h" + esc + "[1;1Horigin home"
        + esc + "7" + esc + "[10;10Hsaved" + esc + "8" + "restored" + esc + "[?6l" + esc + "[r"
        + esc + "[22;1H" + esc + "(0" + "lqqk" + esc + "(B" + " x" + "\016" + "qq" + "\017")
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
    return streams


class EmulatorScreenTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.home.personal("pu lock %s\npu rtscts No\n" % self.home.lockdir)

    def reference_screen(self, data):
        path = os.path.join(self.home.path, "stream")
        with open(path, "wb") as f:
            f.write(b"\033[H\033[2J" + data)
        s = harness.Session("stty raw -echo; cat %s; sleep 600" % path,
                            self.home.env(TERM="vt102"), width=COLS, height=ROWS)
        self.sessions.append(s)
        return s.settled_screen()

    def pelorin_screen(self, data):
        line = harness.PtyLine()
        self.lines.append(line)
        s = harness.Session("%s -o -D %s %s" % (harness.BIN, line.name, self.home.confname),
                            self.home.env(TERM="xterm"), width=COLS, height=ROWS)
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        line.send(b"\033[H\033[2J" + data)
        return s.settled_screen()

    def compare(self, name, data):
        # On a terminal with automatic margins the bottom-right cell is held
        # back (writing it would scroll the screen), so it is not compared.
        ref = self.reference_screen(data).split("\n")
        got = self.pelorin_screen(data).split("\n")
        for rows in (ref, got):
            if len(rows) >= ROWS:
                rows[ROWS - 1] = rows[ROWS - 1][:COLS - 1].rstrip()
        if ref != got:
            diff = []
            for i, (a, b) in enumerate(zip(ref, got)):
                if a != b:
                    diff.append("row %2d tmux:    %r\n       pelorin: %r" % (i, a, b))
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
        for key, expected in [("F1", b"\033OP"), ("F5", b"\033[16~"), ("F12", b"\033[24~"),
                              ("Home", b"\033[1~"), ("End", b"\033[4~"), ("PPage", b"\033[5~"),
                              ("NPage", b"\033[6~"), ("IC", b"\033[2~"), ("DC", b"\033[3~"),
                              ("BSpace", b"\010")]:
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
