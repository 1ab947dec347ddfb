"""The line commands of a running session as a user meets them on an 80x24
screen: send BREAK, hang up, initialise the modem, the comm parameters and
the terminal settings. Each test looks at what the far end of the line gets
(bytes, or the line's settings seen from the far side of the pty) and at what
the screen shows."""
import os
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from dialdir_records import dialdir_file, record  # noqa: E402

CTRL_A = "C-a"


class SpeedWatch:
    """Samples the output speed of a pty line from the far side until
    stopped: a hang-up by DTR shows there as the speed 0 for a while."""

    def __init__(self, fd):
        self.fd = fd
        self.seen = []
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            try:
                speed = termios.tcgetattr(self.fd)[5]
            except termios.error:
                speed = None
            if not self.seen or self.seen[-1] != speed:
                self.seen.append(speed)
            time.sleep(0.01)

    def wait_for(self, speed, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if speed in self.seen:
                return True
            time.sleep(0.02)
        return False

    def wait_settled(self, speed, timeout=10):
        """True once the last speed sampled is `speed`: the sampler may
        run behind a loaded machine."""
        end = time.time() + timeout
        while time.time() < end:
            if self.seen and self.seen[-1] == speed:
                return True
            time.sleep(0.02)
        return False

    def stop(self):
        self.running = False
        self.thread.join(timeout=5)
        return self.seen


class CommandsTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.watches = []

    def tearDown(self):
        for w in self.watches:
            w.stop()
        super().tearDown()

    def configure(self, extra=""):
        self.home.personal("pu lock %s\npu rtscts No\npu sound No\n%s" %
                           (self.home.lockdir, extra))

    def start(self, line, *args, extra=""):
        self.configure(extra)
        s = harness.Session("%s -D %s %s %s" % (harness.BIN, line.name, " ".join(args),
                                                self.home.confname),
                            self.home.env(TERM="xterm"))
        self.sessions.append(s)
        s.wait_for("Press CTRL-A Z for help")
        return s

    def pty(self):
        self.line = harness.PtyLine()
        return self.line

    def socket(self):
        self.line = harness.SocketLine(self.home.short)
        return self.line

    def modem(self, *args):
        """A Hayes-style modem on a pty of its own; returns a line whose name
        is its device, with `log` the file of the commands it got."""
        self.modem_log = os.path.join(self.home.path, "modem.log")
        p = subprocess.Popen([sys.executable, os.path.join(harness.PEERS, "modem.py"), "pty",
                              "--log", self.modem_log] + list(args),
                             stdout=subprocess.PIPE, text=True)
        self.procs.append(p)
        device = p.stdout.readline().strip()
        self.assertEqual(p.stdout.readline().strip(), "ready")

        class Device:
            name = device
        return Device

    def modem_got(self, command, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            try:
                with open(self.modem_log) as f:
                    if command in f.read().split("\n"):
                        return True
            except FileNotFoundError:
                pass
            time.sleep(0.05)
        return False

    def watch(self):
        w = SpeedWatch(self.line.master)
        self.watches.append(w)
        return w

    def received_before(self, marker, s):
        """Types `marker` and returns what the far end got before it: all
        that the command before it sent."""
        s.send_literal(marker)
        self.assertTrue(self.line.wait_received(marker), self.line.received)
        data = self.line.received
        return data[:data.index(marker.encode())]

    def temporary_status_line(self, s):
        """The status line as the command key shows it on a 24-line screen;
        the key after it does nothing."""
        s.send_keys(CTRL_A)
        s.wait_for("Pelorin 2.7")
        last = s.settled_screen().split("\n")[23]
        s.send_keys("1")
        s.wait_gone("Pelorin 2.7")
        return last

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

    # ---- Send BREAK ----

    def test_break_on_a_pty_sends_no_byte_and_the_session_goes_on(self):
        # A pseudo terminal carries no BREAK condition; what must not happen
        # is a byte (a NUL) in its place, or a screen left behind.
        self.pty()
        s = self.start(self.line)
        self.line.send("before the break\r\n")
        screen = s.wait_for("before the break")
        s.send_keys(CTRL_A, "f")
        self.assertEqual(self.received_before("after", s), b"")
        s.wait_gone("Pelorin 2.7")
        self.assertEqual(s.settled_screen(), screen)
        self.line.send("still here\r\n")
        s.wait_for("still here")
        self.assertEqual(s.leave(), 0)

    def test_break_on_a_socket_line_says_it_cannot_be_sent(self):
        self.socket()
        s = self.start(self.line)
        s.send_keys(CTRL_A, "f")
        s.wait_for("This line cannot send a BREAK")
        self.assertNotIn("Sending BREAK", s.screen())
        s.wait_gone("This line cannot send a BREAK")
        self.assertEqual(self.received_before("typed", s), b"")
        self.assertEqual(s.leave(), 0)

    # ---- Hang up ----

    def test_hang_up_by_dtr_is_seen_by_the_far_end_only_after_yes(self):
        self.pty()
        # Three seconds of DTR low: long enough to be seen from a loaded
        # machine.
        s = self.start(self.line, extra="pu mdropdtr 3\n")
        watch = self.watch()
        s.send_keys(CTRL_A, "h")
        s.wait_for("Hang-up line?")
        s.send_keys("Right", "Enter")
        s.wait_gone("Hang-up line?")
        self.assertEqual(self.received_before("a", s), b"")
        self.assertNotIn(termios.B0, watch.seen)
        self.line.received = b""

        s.send_keys(CTRL_A, "h")
        s.wait_for("Hang-up line?")
        s.send_keys("Enter")
        # DTR drops (the speed 0), then the line comes back at its speed;
        # nothing is sent.
        self.assertTrue(watch.wait_for(termios.B0), watch.seen)
        s.wait_gone("Hanging up")
        self.assertEqual(self.received_before("b", s), b"")
        self.assertTrue(watch.wait_settled(termios.B115200), watch.seen)
        self.assertEqual(s.leave(), 0)

    def test_hang_up_string_when_dtr_is_not_used(self):
        self.pty()
        s = self.start(self.line, extra="pu mdropdtr No\npu mhangup ~+++~ATH0^M\n")
        watch = self.watch()
        s.send_keys(CTRL_A, "h")
        s.wait_for("Hang-up line?")
        s.send_keys("Enter")
        self.assertTrue(self.line.wait_received(b"+++ATH0\r"), self.line.received)
        s.wait_gone("Hanging up")
        self.assertEqual(self.received_before("x", s), b"+++ATH0\r")
        self.assertNotIn(termios.B0, watch.seen)
        self.assertEqual(s.leave(), 0)

    def test_hang_up_of_a_dialed_call_ends_the_online_time(self):
        # Without carrier detect the call is online from the connect answer
        # of the modem until the hang-up.
        device = self.modem("--default", "CONNECT 9600")
        activity = os.path.join(self.home.path, "activity.log")
        s = self.start(device, extra="pu hasdcd No\npu mdropdtr No\npu logconn Yes\n"
                                     "pu logfname %s\n" % activity)
        self.assertIn("OFFLINE", self.temporary_status_line(s))

        s.send_keys(CTRL_A, "d")
        s.wait_for("Dialing Directory")
        s.send_keys("m")
        s.wait_for("Enter number")
        s.send_literal("5551234")
        s.send_keys("Enter")
        s.wait_for("CONNECT 9600", timeout=20)
        s.wait_gone("Autodial")
        self.assertIn("ONLINE 0:0", self.temporary_status_line(s))

        s.send_keys(CTRL_A, "h")
        s.wait_for("Hang-up line?")
        s.send_keys("Enter")
        s.wait_for("Hanging up")
        s.wait_gone("Hanging up", timeout=15)
        status = self.temporary_status_line(s)
        self.assertIn("OFFLINE", status)
        self.assertNotIn("ONLINE", status)
        self.assertTrue(self.modem_got("ATH"))
        with open(activity) as f:
            self.assertRegex(f.read(), r"Hangup \(0:00:\d\d\)")
        self.assertEqual(s.leave(), 0)

    def test_what_a_dialed_entry_sets_is_not_saved(self):
        # The entry's speed, format and backspace key are for its call: the
        # line runs with them, but a save afterwards keeps what the file
        # gave (the speed the modem announced too).
        entry = record(b"Lab", b"777", baud=b"38400", parity=b"E", bits=b"7", stopb=b"2")
        with open(os.path.join(self.home.path, ".dialdir"), "wb") as f:
            f.write(dialdir_file(entry))
        device = self.modem("--default", "CONNECT 2400")
        s = self.start(device, "-d", "Lab",
                       extra="pu hasdcd No\npu baudrate 9600\npu backspace BS\n"
                             "pu mautobaud Yes\n")
        s.wait_for("CONNECT 2400", timeout=20)
        s.wait_gone("Autodial")
        self.assertTrue(self.modem_got("ATDT777"))
        # The entry asks for 7E2; a pty runs 8 bits without parity.
        self.assertIn("2400 8N2", self.temporary_status_line(s))
        self.save_setup(s)
        saved = self.personal_file()
        self.assertIn("pu baudrate         9600\n", saved)
        self.assertIn("pu backspace        BS\n", saved)
        for key in ("bits", "parity", "stopbits"):
            self.assertNotIn("pu " + key, saved)
        self.assertEqual(s.leave(), 0)

    # ---- Initialise the modem ----

    def test_initialise_sends_the_init_string_with_its_escapes(self):
        # ^M is a carriage return, ~ a pause of a second that sends nothing,
        # ^^ one caret, two backslashes one backslash, and a backslash
        # before an unknown letter drops both.
        self.pty()
        s = self.start(self.line, "-o", extra="pu minit AT&F^M~ATZ^^\\\\\\q^M\n")
        watch = self.watch()
        self.assertEqual(self.received_before("ready", s), b"")
        self.line.received = b""
        s.send_keys(CTRL_A, "m")
        s.wait_for("Initializing Modem")
        self.assertTrue(self.line.wait_received(b"ATZ^\\\r"), self.line.received)
        s.wait_gone("Initializing Modem")
        self.assertEqual(self.received_before("x", s), b"AT&F\rATZ^\\\r")
        # The modem is hung up by DTR before it is initialised.
        self.assertIn(termios.B0, watch.seen)
        self.assertTrue(watch.wait_settled(termios.B115200), watch.seen)
        self.assertEqual(s.leave(), 0)

    def test_init_string_can_hand_over_to_a_script(self):
        # Backslash-g runs the rest of the string as a script (with the
        # build's interpreter); what follows it is not sent.
        scripts = os.path.join(self.home.path, "scripts")
        os.mkdir(scripts)
        with open(os.path.join(scripts, "init.scr"), "w") as f:
            f.write("send('AT&C1\\r')\n")
        self.home.use_build_programs()
        self.pty()
        s = self.start(self.line, "-o",
                       extra="pu scriptdir scripts\npu minit ATZ^M\\ginit.scr ^MATX^M\n")
        s.send_keys(CTRL_A, "m")
        self.assertTrue(self.line.wait_received(b"AT&C1\r"), self.line.received)
        s.wait_gone("Initializing Modem")
        self.assertEqual(self.received_before("x", s), b"ATZ\rAT&C1\r")
        self.assertEqual(s.leave(), 0)

    def test_initialise_while_online_asks_first(self):
        # A connected socket line with carrier detect in use is online.
        self.socket()
        s = self.start(self.line, extra="pu hasdcd Yes\npu minit ATZ^M\n")
        # Start-up initialises the modem too.
        self.assertTrue(self.line.wait_received(b"ATZ\r"))
        self.line.received = b""
        s.send_keys(CTRL_A, "m")
        s.wait_for("You are online. Really initialize?")
        s.send_keys("Right", "Enter")
        s.wait_gone("You are online")
        self.assertEqual(self.received_before("no", s), b"")
        self.line.received = b""
        s.send_keys(CTRL_A, "m")
        s.wait_for("You are online. Really initialize?")
        s.send_keys("Enter")
        self.assertTrue(self.line.wait_received(b"ATZ\r"))
        self.assertEqual(self.received_before("yes", s), b"ATZ\r")
        self.assertEqual(s.leave(), 0)

    def test_empty_init_string_does_nothing(self):
        self.pty()
        s = self.start(self.line)
        watch = self.watch()
        s.send_keys(CTRL_A, "m")
        self.assertEqual(self.received_before("x", s), b"")
        self.assertNotIn("Initializing Modem", s.screen())
        self.assertNotIn(termios.B0, watch.seen)
        self.assertEqual(s.leave(), 0)

    # ---- Comm parameters ----

    def test_comm_parameter_letters_reach_the_status_line_and_the_line(self):
        # Each row: the letters typed in the window, what the window shows,
        # the speed the line runs at, what the far end gets for a typed "A"
        # (mark parity sets the eighth bit), and what the status line shows
        # when the line runs otherwise (a pty ignores hardware parity and
        # 7 bits, which is said).
        cases = [
            ("C", "9600 8N1", termios.B9600, b"A", None),
            ("DO", "38400 8M1", termios.B38400, b"\xc1", None),
            ("EUP", "115200 7S1", termios.B115200, b"A", None),
            ("BR", "57600 7E1", termios.B57600, b"A", "57600 8N1"),
            ("CBX", "4800 8N2", termios.B4800, b"A", None),
        ]
        self.pty()
        s = self.start(self.line)
        for keys, shown, speed, sent, runs in cases:
            with self.subTest(keys=keys):
                s.send_keys(CTRL_A, "p")
                s.wait_for("Comm Parameters")
                s.send_keys("Q")  # 8-N-1 to start from
                for k in keys:
                    s.send_keys(k)
                s.wait_for("Current: %5s %s" % tuple(shown.split()))
                s.send_keys("Enter")
                s.wait_gone("Comm Parameters")
                if runs:
                    told = "The line runs at %s: the device ignored %s" % (
                        runs.split()[1], shown.split()[1])
                    s.wait_for(told)
                    s.wait_gone(told)
                self.assertIn("| %s |" % (runs or shown), self.temporary_status_line(s))
                self.assertEqual(termios.tcgetattr(self.line.master)[5], speed)
                self.line.received = b""
                s.send_literal("A")
                self.assertTrue(self.line.wait_received(sent))
                self.assertEqual(self.line.received, sent)
        self.assertEqual(s.leave(), 0)

    def test_comm_parameters_chosen_are_saved_like_the_setup_screens(self):
        # The file gave the speed; bits and parity were built in. What the
        # user changes with the command is written by a save, all of it;
        # what the user only looked at keeps what the file gave.
        self.pty()
        s = self.start(self.line, "-b", "19200", extra="pu baudrate 9600\n")
        s.send_keys(CTRL_A, "p")
        s.wait_for("Current: 19200 8N1")
        s.send_keys("Enter")
        s.wait_gone("Comm Parameters")
        self.save_setup(s)
        saved = self.personal_file()
        self.assertIn("pu baudrate         9600\n", saved)
        self.assertNotIn("pu bits", saved)

        s.send_keys(CTRL_A, "p")
        s.wait_for("Current: 19200 8N1")
        s.send_keys("D", "R")
        s.wait_for("Current: 38400 7E1")
        s.send_keys("Enter")
        s.wait_gone("Comm Parameters")
        s.wait_for("the device ignored 7E1")  # a pty runs 8N1
        s.wait_gone("the device ignored 7E1")
        self.save_setup(s)
        saved = self.personal_file()
        self.assertIn("pu baudrate         38400\n", saved)
        self.assertIn("pu bits             7\n", saved)
        self.assertIn("pu parity           E\n", saved)
        self.assertNotIn("pu stopbits", saved)
        self.assertEqual(s.leave(), 0)

    # ---- Terminal settings ----

    def terminal_settings(self, s, *keys, expect=None):
        s.send_keys(CTRL_A, "t")
        s.wait_for("Terminal settings")
        for k in keys:
            s.send_keys(k)
        if expect:
            s.wait_for(expect)
        s.send_keys("Escape")
        s.wait_gone("Terminal settings")

    def test_backspace_key_follows_the_setting(self):
        # The file sets BS; each press of B in the window flips it, and the
        # key sends what the window shows.
        codes = {"BS": b"\x08", "DEL": b"\x7f"}
        self.pty()
        s = self.start(self.line, extra="pu backspace BS\n")
        s.send_keys("BSpace")
        self.assertEqual(self.received_before("|", s), codes["BS"])
        for label in ("DEL", "BS", "DEL"):
            with self.subTest(backspace=label):
                self.terminal_settings(s, "B", expect="Backspace key sends : %s" % label)
                self.line.received = b""
                s.send_keys("BSpace")
                self.assertEqual(self.received_before("|", s), codes[label])
        self.assertEqual(s.leave(), 0)

    def test_answerback_edited_is_sent_for_enq(self):
        self.pty()
        s = self.start(self.line)
        self.line.send(b"\x05")
        self.assertTrue(self.line.wait_received(b"Pelorin2.7"))
        self.line.received = b""
        s.send_keys(CTRL_A, "t")
        s.wait_for("ENQ answerback : Pelorin2.7")
        s.send_keys("E")
        for _ in range(len("Pelorin2.7")):
            s.send_keys("BSpace")
        s.send_literal("lab-7")
        s.send_keys("Enter")
        s.wait_for("ENQ answerback : lab-7")
        s.send_keys("Escape")
        s.wait_gone("Terminal settings")
        self.line.send(b"\x05")
        self.assertTrue(self.line.wait_received(b"lab-7"))
        self.assertEqual(self.received_before("x", s), b"lab-7")
        self.assertEqual(s.leave(), 0)

    def test_character_delay_spaces_out_what_is_typed(self):
        # Five bytes, four pauses of 300 ms. A lower bound only, with room
        # for noticing the first byte late: a loaded machine can make the
        # bytes later, never earlier.
        self.pty()
        s = self.start(self.line)
        s.send_keys(CTRL_A, "t")
        s.wait_for("Character tx delay (ms) : 0")
        s.send_keys("F", "BSpace")
        s.send_literal("300")
        s.send_keys("Enter")
        s.wait_for("Character tx delay (ms) : 300")
        s.send_keys("Escape")
        s.wait_gone("Terminal settings")
        s.send_literal("abcde")
        self.assertTrue(self.line.wait_received(b"a"))
        first = time.time()
        self.assertTrue(self.line.wait_received(b"abcde"))
        self.assertGreaterEqual(time.time() - first, 0.6)
        self.assertEqual(self.line.received, b"abcde")
        self.assertEqual(s.leave(), 0)


if __name__ == "__main__":
    harness.main()
