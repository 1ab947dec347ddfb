"""What the command-line options change in a running session on an 80x24
screen: the -T warning, the status line's format (-F) and place (-z), the
terminal type (-t), line wrap (-w), the frame characters (-l, -L, -7, -8) and
the command key (-m, -M). One fixture runs every case of a table: the options,
what the far end sends and the user types, and what the screen shows or the
far end receives."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

DEFAULT_STATUS = "CTRL-A Z for help | 115200 8N1 | NOR | Pelorin 2.7 | VT102 | Offline | {port}"

# The exit question's box, as tmux reports it: ASCII frames, the
# terminal's line-drawing set, whose cells tmux names by their letters (q a
# horizontal line, x a vertical one, l k m j the corners), or the Unicode
# box-drawing characters.
ASCII_BOX = ("+" + "-" * 22 + "+", "|    Leave Pelorin?    |")
LINE_DRAWING_BOX = ("l" + "q" * 22 + "k", "x    Leave Pelorin?    x")
BOX_DRAWING_BOX = ("\u250c" + "\u2500" * 22 + "\u2510", "\u2502    Leave Pelorin?    \u2502")

CTRL_A_X = ("C-a", "x")

# The status line after the comm parameters changed to 38400.
STATUS_38400 = b"CTRL-A Z for help | 38400 8N1"

# Each case: options; environment; what the far end sends (shown up to the
# marker "<end>"); texts the screen must show and must not; the status line
# the command key shows; the exit question's box; keys typed, each with what
# the far end must then receive; the keys that open the exit question.
CASES = [
    dict(name="-T warns and changes nothing else", args=["-T"],
         screen=["WARNING: Option -T ignored, use -F now"], status=DEFAULT_STATUS),
    dict(name="without -T there is no warning", args=[], absent=["WARNING"],
         status=DEFAULT_STATUS),
    dict(name="-F sets the status line's format",
         args=["-F", "'[%b] %C %T %V %t %H %D %Q 100%% %'"],
         status="[115200 8N1] NOR VT102 2.7 Offline CTRL-A Z {port} ?Q 100% %"),
    dict(name="-w wraps long lines", args=["-w"], feed=b"a" * 85 + b"<end>\r\n",
         screen=["a" * 80 + "\naaaaa<end>"]),
    dict(name="without -w long lines end in the last column", args=[],
         feed=b"a" * 85 + b"<end>\r\n", screen=["a" * 79 + ">"], absent=["<end>"]),
    dict(name="-7 draws frames from the line-drawing set", args=["-7"],
         feed="café <end>\r\n".encode(), screen=["café <end>"], box=LINE_DRAWING_BOX),
    dict(name="-8 draws ASCII frames", args=["-8"], feed="café <end>\r\n".encode(),
         screen=["café <end>"], box=ASCII_BOX),
    dict(name="-8 draws ASCII frames in the C locale too", args=["-8"], env={"LANG": "C"},
         box=ASCII_BOX),
    dict(name="the C locale draws line-drawing frames", args=[], env={"LANG": "C"},
         box=LINE_DRAWING_BOX),
    dict(name="-l alone keeps ASCII frames", args=["-l"], box=ASCII_BOX),
    dict(name="-l with -L draws line-drawing frames", args=["-l", "-L"], box=LINE_DRAWING_BOX),
    dict(name="-L alone draws box-drawing frames on a UTF-8 screen", args=["-L"],
         box=BOX_DRAWING_BOX),
    dict(name="-L in the C locale draws line-drawing frames", args=["-L"], env={"LANG": "C"},
         box=LINE_DRAWING_BOX),
    dict(name="-m makes Alt the command key", args=["-m"],
         screen=["Press Meta-Z for help on special keys"],
         typed=[(("C-a",), b"\x01")], leave=("M-x",)),
    dict(name="-M makes the eighth bit the command key", args=["-M"],
         screen=["Press Meta-Z for help on special keys"],
         typed=[(("C-a",), b"\x01"), (("-H", "fc"), b"\xfc")], leave=("-H", "f8")),
    dict(name="-m is overridden by a later -M", args=["-m", "-M"],
         typed=[(("M-x",), b"\x1bx")], leave=("-H", "f8")),
]


class OptionsTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.line = harness.PtyLine()
        # Line wrap off in the file, so that -w is seen to override it.
        self.home.personal('pu lock %s\npu rtscts No\npu linewrap No\n'
                           'pu kermit /bin/sh -c "echo child TERM is $TERM; read x"\n'
                           % self.home.lockdir)

    def start(self, args, env=None, term="xterm"):
        s = harness.Session("%s -D %s %s %s" % (harness.BIN, self.line.name, " ".join(args),
                                                self.home.confname),
                            self.home.env(TERM=term, **(env or {})))
        self.sessions.append(s)
        return s

    def received_before(self, s, marker):
        """Types `marker`; returns what the far end got before it."""
        s.send_literal(marker)
        self.assertTrue(self.line.wait_received(marker), self.line.received)
        data = self.line.received
        self.line.received = b""
        return data[:data.index(marker.encode())]

    def temporary_status_line(self, s):
        """The status line the command key shows on a 24-line screen; the
        key after it is no command."""
        s.send_keys("C-a")
        end = time.time() + 10
        while time.time() < end and not s.screen_lines()[23].strip():
            time.sleep(0.05)
        last = s.settled_screen().split("\n")[23]
        s.send_keys("1")
        if last.strip():
            s.wait_gone(last)
        return last.rstrip()

    def run_case(self, case):
        # A line of its own: a case that failed cannot leave its lock behind
        # for the next one.
        self.line = harness.PtyLine()
        self.lines.append(self.line)
        port = self.line.name[len("/dev/"):]
        s = self.start(case["args"], case.get("env"))
        s.wait_for("for help on special keys")
        if "feed" in case:
            self.line.send(case["feed"])
            s.wait_for(">")
        for text in case.get("screen", []):
            s.wait_for(text)
        for text in case.get("absent", []):
            self.assertNotIn(text, s.screen())
        for keys, sent in case.get("typed", []):
            s.send_keys(*keys)
            self.assertEqual(self.received_before(s, "|"), sent, keys)
        if "status" in case:
            self.assertEqual(self.temporary_status_line(s), case["status"].format(port=port))
        s.send_keys(*case.get("leave", CTRL_A_X))
        screen = s.wait_for("Leave Pelorin?")
        if "box" in case:
            top, middle = case["box"]
            self.assertIn(top, screen)
            self.assertIn(middle, screen)
        s.send_keys("Enter")
        self.assertEqual(s.exit_status(), 0)
        s.close()

    def test_options_in_a_running_session(self):
        for case in CASES:
            with self.subTest(case["name"]):
                self.run_case(case)

    def test_terminal_type_is_the_one_children_see(self):
        s = self.start(["-t", "vt100"])
        s.wait_for("for help on special keys")
        s.send_keys("C-a", "k")
        s.wait_for("child TERM is vt100")
        s.send_keys("Enter")
        s.wait_for("for help on special keys")
        self.assertEqual(s.leave(), 0)

    def test_terminal_type_without_a_description_is_refused(self):
        s = self.start(["-t", "no-such-terminal"])
        s.wait_for("No termcap entry for no-such-terminal")
        self.assertEqual(s.exit_status(), 1)

    # ---- -z: the terminal's own status line ----

    def status_line_terminal(self):
        """A terminal description with a status line of its own (the
        window's title), compiled into the test's home."""
        src = os.path.join(self.home.path, "pelsl.src")
        with open(src, "w") as f:
            f.write("xterm-pelsl|xterm whose title is a status line,\n"
                    "\ths, eslok, tsl=\\E]2;, fsl=^G, dsl=\\E]2;\\007, use=xterm,\n")
        terminfo = os.path.join(self.home.path, "terminfo")
        subprocess.run(["tic", "-o", terminfo, src], check=True, capture_output=True)
        return terminfo

    def start_on_status_line_terminal(self):
        """pelorin -z on that terminal, with what it writes to the terminal
        recorded; returns the session and the recording's path."""
        terminfo = self.status_line_terminal()
        s = self.start(["-z"], {"TERMINFO": terminfo}, term="xterm-pelsl")
        raw = os.path.join(self.home.path, "raw")
        s.tmux("pipe-pane", "-t", "main", "-o", "cat >> %s" % raw)
        s.wait_for("for help on special keys")
        self.line.send("".join("line %d\r\n" % i for i in range(40)) + "last")
        s.wait_for("last")
        return s, raw

    def change_speed(self, s):
        s.send_keys("C-a", "p")
        s.wait_for("Comm Parameters")
        s.send_keys("D", "Enter")
        s.wait_gone("Comm Parameters")

    def test_statline_gives_the_terminal_window_every_row(self):
        s, raw = self.start_on_status_line_terminal()
        rows = s.screen().split("\n")
        self.assertEqual(rows[0].rstrip(), "line 17")
        self.assertEqual(rows[23].rstrip(), "last")
        # A new speed is written to the terminal's status line: after the
        # sequence that moves there, and before the one that comes back.
        self.change_speed(s)
        end = time.time() + 10
        data = b""
        while time.time() < end and STATUS_38400 not in data:
            with open(raw, "rb") as f:
                data = f.read()
            time.sleep(0.05)
        at = data.find(STATUS_38400)
        self.assertGreaterEqual(at, 0, data[-400:])
        to_status = data.rfind(b"\x1b]2;", 0, at)
        self.assertGreaterEqual(to_status, 0, data[-400:])
        self.assertGreater(to_status, data.rfind(b"\x07", 0, at))
        self.assertIn(b"\x07", data[at:])
        self.assertEqual(s.leave(), 0)

    # Only text goes between the start and the end of the status line: a
    # terminal whose status line is its title would take any control
    # sequence there as the end of the title and show the rest in the
    # terminal window.
    def test_statline_redrawn_leaves_the_terminal_window_alone(self):
        s, _ = self.start_on_status_line_terminal()
        self.change_speed(s)
        screen = s.settled_screen()
        rows = screen.split("\n")
        self.assertNotIn("for help", screen)
        self.assertEqual(rows[23].rstrip(), "last")
        title = s.tmux("display-message", "-p", "-t", "main", "#{pane_title}").stdout.decode()
        self.assertIn("38400 8N1", title)

    def test_statline_on_a_terminal_without_one_keeps_the_last_row(self):
        s = self.start(["-z"])
        s.wait_for("for help on special keys")
        port = self.line.name[len("/dev/"):]
        self.assertEqual(self.temporary_status_line(s), DEFAULT_STATUS.format(port=port))
        self.assertEqual(s.leave(), 0)


if __name__ == "__main__":
    harness.main()
