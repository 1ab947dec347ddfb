"""Modem strings and macros as the far end of a pty line gets them: the same
bytes in the same order, the pauses of a string between the bytes they stand
between; a macro that changes the line settings changes them for the run and
a later "Save setup" keeps the configured ones; keys typed while a script runs
reach the far end as typed."""
import os
import select
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"


class Arrivals:
    """What the far end of the line gets, with the time each piece came."""

    def __init__(self, line):
        self.line = line
        self.pieces = []  # (time, bytes)

    def data(self):
        return b"".join(p for _, p in self.pieces)

    def wait_for(self, needle, timeout=20):
        """Reads until `needle` has arrived; returns the time of the piece
        that completed it."""
        end = time.monotonic() + timeout
        while needle not in self.data():
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out waiting for %r; got %r" % (needle, self.data()))
            r, _, _ = select.select([self.line.master], [], [], left)
            if not r:
                continue
            try:
                chunk = os.read(self.line.master, 4096)
            except BlockingIOError:
                continue
            except OSError:
                # No one holds the line's device open yet.
                time.sleep(0.01)
                continue
            if chunk:
                self.pieces.append((time.monotonic(), chunk))
        return self.pieces[-1][0]


class ModemStringTest(harness.E2ETest):
    def start(self, extra="", programs=False, height=24):
        self.line = harness.PtyLine()
        if programs:
            self.home.use_build_programs()
        self.home.personal("pu lock %s\npu rtscts No\npu sound No\npu hasdcd No\n%s" %
                           (self.home.lockdir, extra))
        self.arrivals = Arrivals(self.line)
        s = harness.Session("%s -D %s %s" % (harness.BIN, self.line.name, self.home.confname),
                            self.home.env(TERM="xterm"), height=height)
        self.sessions.append(s)
        return s

    def macros(self, text):
        with open(os.path.join(self.home.path, ".macros"), "w") as f:
            f.write(text)

    def personal_file(self):
        with open(os.path.join(self.home.path, ".pelconf." + self.home.confname)) as f:
            return f.read()

    def save_setup(self, s):
        """Ctrl-A O, "Save setup as NAME", and out of the menu again."""
        s.send_keys(CTRL_A, "o")
        s.wait_for("Save setup as")
        for _ in range(5):
            s.send_keys("Down")
        s.send_keys("Enter")
        s.wait_for("Configuration saved")
        s.wait_gone("Configuration saved")
        s.send_keys("Escape")
        s.wait_gone("Save setup as")

    def line_speed(self, speed, timeout=10):
        """Waits until the line runs at `speed` (a termios constant) as the
        far side of the pty sees it."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if termios.tcgetattr(self.line.master)[5] == speed:
                return True
            time.sleep(0.02)
        return False

    def test_init_string_pauses_where_its_tildes_stand(self):
        s = self.start("pu minit AT~~Z^M\n")
        t_at = self.arrivals.wait_for(b"AT")
        t_z = self.arrivals.wait_for(b"Z\r")
        self.assertEqual(self.arrivals.data(), b"ATZ\r")
        # Two pauses of a second each stand between the two pieces; the far
        # end may see the first piece late, never the second one early.
        self.assertGreaterEqual(t_z - t_at, 1.5)
        s.wait_for("Press CTRL-A Z for help")
        self.assertEqual(s.leave(), 0)

    def test_macro_pause_and_keys_around_it(self):
        self.macros("pu pmac2 ab^~cd\n")
        s = self.start()
        s.wait_for("Press CTRL-A Z for help")
        s.send_keys("F2")
        t_ab = self.arrivals.wait_for(b"ab")
        t_cd = self.arrivals.wait_for(b"abcd")
        self.assertGreaterEqual(t_cd - t_ab, 0.7)
        s.send_literal("!")
        self.arrivals.wait_for(b"!")
        self.assertEqual(self.arrivals.data(), b"abcd!")
        self.assertEqual(s.leave(), 0)

    def test_macro_line_settings_last_for_the_run(self):
        # F1 asks for 38400 and even parity; the personal file says 19200,
        # no parity.
        self.macros("pu pmac1 \\bDM\n")
        # 25 lines: the status line stays and shows what the line runs at
        # (a pty ignores parity, which is said).
        s = self.start("pu baudrate 19200\npu parity N\n", height=25)
        s.wait_for("19200 8N1")
        self.assertTrue(self.line_speed(termios.B19200))
        s.send_keys("F1")
        s.wait_for("The line runs at 8N1: the device ignored 8E1")
        s.wait_gone("The line runs at 8N1: the device ignored 8E1")
        s.wait_for("38400 8N1")
        self.assertTrue(self.line_speed(termios.B38400))
        self.save_setup(s)
        saved = self.personal_file()
        self.assertRegex(saved, r"\npu baudrate +19200\n")
        self.assertNotIn("38400", saved)
        # The file's parity is the built-in one: no row for it, and none for
        # the macro's either.
        self.assertNotIn("parity", saved)
        # The session goes on at the speed the macro asked for.
        self.assertTrue(self.line_speed(termios.B38400))
        self.assertIn("38400 8N1", s.screen())
        s.send_literal("x")
        self.arrivals.wait_for(b"x")
        self.assertEqual(s.leave(), 0)

    def test_keys_typed_while_a_script_runs_reach_the_far_end_as_typed(self):
        with open(os.path.join(self.home.path, "keys.lua"), "w") as f:
            f.write("print('script waiting')\nexpect('bye', 60)\nprint('script done')\n")
        s = self.start("pu scriptdir %s\n" % self.home.path, programs=True, height=25)
        s.wait_for("Welcome to pelorin")
        s.send_keys(CTRL_A, "g")
        s.wait_for("Run a script")
        s.send_keys("c")
        s.send_literal("keys.lua")
        s.send_keys("Enter")
        s.wait_for("keys.lua")
        s.send_keys("Enter")
        s.wait_for("script waiting")
        typed = "hello, far side ~^\\b"
        s.send_literal(typed)
        self.arrivals.wait_for(typed.encode())
        self.assertEqual(self.arrivals.data(), typed.encode())
        self.line.send("bye")
        s.wait_for("script done")
        s.wait_gone("script keys.l", timeout=10)
        self.assertEqual(s.leave(), 0)


if __name__ == "__main__":
    harness.main()
