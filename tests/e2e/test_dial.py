"""Dialing as a user meets it: the dialing directory window on the command key
and D, an entry added and dialled through a Hayes-style modem, a busy number
retried until the retries run out, the -d option dialling at start-up, and the
directory file kept across runs."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from dialdir_records import HEADER, RECORD, dialdir_file, entries, field, record  # noqa: E402

MODEM = os.path.join(harness.PEERS, "modem.py")


def v0_record(name, number):
    """One entry of the oldest, headerless directory form."""
    return record(name, number, version=0)


class DialTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.modemlog = os.path.join(self.home.path, "modem.log")
        self.dialdir = os.path.join(self.home.path, ".dialdir")


    def config(self, extra=""):
        self.home.personal("pu lock %s\npu rtscts No\npu hasdcd No\npu sound No\n"
                           "pu statusline enabled\n%s" % (self.home.lockdir, extra))

    def modem(self, *args):
        p = subprocess.Popen([sys.executable, MODEM, "pty", "--log", self.modemlog] + list(args),
                             stdout=subprocess.PIPE, text=True)
        self.procs.append(p)
        name = p.stdout.readline().strip()
        self.assertEqual(p.stdout.readline().strip(), "ready")
        return name

    def start(self, device, *extra):
        s = harness.Session("%s -D %s %s %s" % (harness.BIN, device, " ".join(extra),
                                                self.home.confname),
                            self.home.env(TERM="xterm"), height=25)
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        return s

    def modem_commands(self):
        try:
            with open(self.modemlog) as f:
                return f.read().split("\n")
        except FileNotFoundError:
            return []

    def activity_log(self):
        try:
            with open(os.path.join(self.home.path, "pelorin.log")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def status_line(self, s):
        return s.screen_lines()[24]

    def wait_online(self, s, timeout=5):
        # Without carrier detect the line is shown as "ONLINE" in capitals.
        end = time.time() + timeout
        while time.time() < end:
            if "ONLINE" in self.status_line(s).upper().replace("OFFLINE", ""):
                return
            time.sleep(0.05)
        self.fail("not online; status line: %r" % self.status_line(s))

    def test_add_an_entry_and_dial_it(self):
        self.config()
        s = self.start(self.modem("--answer", "5550123=CONNECT 38400/ARQ"))
        s.send_keys("C-a", "d")
        s.wait_for("Dialing Directory")
        s.wait_for("Dial    Find     Add    Edit   Remove   moVe   Manual")
        s.send_keys("a")  # Add: a second entry, now current
        s.wait_for("  2 ")
        s.send_keys("e")
        s.wait_for("Change which setting?")
        s.send_keys("A")
        s.send_literal("Office")
        s.send_keys("Enter", "B")
        s.send_literal("5550123")
        s.send_keys("Enter", "G")
        s.send_literal("hunter2")
        s.send_keys("Enter")
        screen = s.wait_for("*******")
        self.assertNotIn("hunter2", screen)  # the password is only ever masked
        s.send_keys("Escape")
        s.wait_gone("Change which setting?")
        s.wait_for("  2  Office          5550123")
        s.send_keys("Enter")  # Edit is still highlighted: the editor again
        s.wait_for("Change which setting?")
        s.send_keys("Escape")
        s.wait_gone("Change which setting?")
        s.send_keys("d")
        s.wait_for("Autodial")
        s.wait_for("CONNECT 38400/ARQ")
        s.wait_gone("Autodial")
        self.wait_online(s)
        self.assertIn("ATDT5550123", self.modem_commands())
        self.assertRegex(self.activity_log(), r"CONNECT 38400/ARQ Office, 5550123")
        self.assertNotIn("hunter2", self.activity_log())

        # The connection was recorded and the directory saved, for the user only.
        with open(self.dialdir, "rb") as f:
            data = f.read()
        self.assertEqual(os.stat(self.dialdir).st_mode & 0o777, 0o600)
        self.assertEqual(entries(data), [("", "", 0), ("Office", "5550123", 1)])
        self.assertEqual(field(data, 1, "password"), b"hunter2")
        date = time.strftime("%Y%m%d").encode()
        self.assertEqual(field(data, 1, "lastdate"), date)

        # The directory shows the count and the date of the connection.
        s.send_keys("C-a", "d")
        s.wait_for("Office          5550123         %s" % date.decode())
        s.send_keys("Escape")
        s.wait_gone("Dialing Directory")
        self.assertEqual(s.leave(), 0)

    def test_busy_number_is_retried_until_the_retries_run_out(self):
        self.config("pu mretries 3\npu mrdelay 1\n")
        with open(self.dialdir, "wb") as f:
            f.write(dialdir_file(record(b"Busy line", b"555")))
        s = self.start(self.modem("--answer", "555=BUSY", "--delay", "0.2"))
        s.send_keys("C-a", "d")
        s.wait_for("Busy line")
        s.send_keys("d")
        s.wait_for("No connection: BUSY.")
        s.wait_for("Attempt #3", timeout=15)
        s.wait_for("No connection: Max retries.", timeout=15)
        s.wait_for("Press any key to continue")
        self.assertEqual(self.modem_commands().count("ATDT555"), 3)
        s.send_keys("Enter")
        s.wait_gone("Autodial")
        self.assertIn("OFFLINE", self.status_line(s).upper())
        self.assertEqual(s.leave(), 0)
        self.assertEqual(self.modem_commands().count("ATDT555"), 3)

    def test_escape_cancels_a_dial_without_connecting(self):
        self.config()
        with open(self.dialdir, "wb") as f:
            f.write(dialdir_file(record(b"Silent", b"999")))
        s = self.start(self.modem("--answer", "999=SILENT"))
        s.send_keys("C-a", "d")
        s.wait_for("Silent")
        s.send_keys("Enter")
        s.wait_for("Escape to cancel, space to retry.")
        s.send_keys("Escape")
        s.wait_gone("Autodial")
        # The dial command reached the modem.
        end = time.time() + 10
        while time.time() < end and "ATDT999" not in self.modem_commands():
            time.sleep(0.05)
        self.assertIn("ATDT999", self.modem_commands())
        self.assertIn("OFFLINE", self.status_line(s).upper())
        self.assertEqual(s.leave(), 0)

    def test_an_entrys_value_that_is_no_value_of_its_setting_is_said_and_not_used(self):
        # A directory written by hand or by another program may hold
        # anything in an entry's speed and format fields.
        self.config()
        with open(self.dialdir, "wb") as f:
            f.write(dialdir_file(record(b"Odd", b"999", baud=b"12x45", bits=b"9")))
        s = self.start(self.modem("--answer", "999=SILENT"))
        s.send_keys("C-a", "d")
        s.wait_for("Odd")
        s.send_keys("Enter")
        s.wait_for('Entry Odd: "12x45" is not a value of')
        s.wait_for('"9" is not a value of', timeout=10)
        s.wait_for("Escape to cancel, space to retry.", timeout=10)
        self.assertIn("115200 8N1", self.status_line(s), "the session's own speed and format")
        s.send_keys("Escape")
        s.wait_gone("Autodial")
        s.send_keys("Escape")
        s.wait_gone("Dialing Directory")
        self.assertEqual(s.leave(), 0)

    def test_a_cancelled_dial_leaves_the_session_as_it_was(self):
        # The entry would switch to 2400 bit/s, ANSI, Backspace sending BS
        # (the session's sends DEL) and local echo: none of it stays when
        # its dial is cancelled.
        self.config()
        with open(self.dialdir, "wb") as f:
            f.write(dialdir_file(record(b"Silent", b"999", baud=b"2400", term=3, flags=0x01)))
        s = self.start(self.modem("--answer", "999=SILENT"))
        before = self.status_line(s)
        self.assertIn("115200 8N1", before)
        s.send_keys("C-a", "d")
        s.wait_for("Silent")
        s.send_keys("Enter")
        s.wait_for("Escape to cancel, space to retry.")
        self.assertIn("2400 8N1", self.status_line(s), "the modem is dialled at the entry's speed")
        s.send_keys("Escape")
        s.wait_gone("Autodial")
        s.send_keys("Escape")
        s.wait_gone("Dialing Directory")
        s.wait_for("115200 8N1")
        self.assertEqual(self.status_line(s), before)
        s.send_keys("C-a", "t")
        s.wait_for("Terminal settings")
        s.wait_for("Backspace key sends : DEL")
        s.send_keys("Escape")
        s.wait_gone("Terminal settings")
        self.assertEqual(s.leave(), 0)

    def test_dial_option_dials_an_entry_at_start_up(self):
        self.config()
        with open(self.dialdir, "wb") as f:
            f.write(dialdir_file(record(b"Home", b"111"), record(b"Work", b"222")))
        dev = self.modem("--answer", "222=CONNECT 19200")
        s = harness.Session("%s -D %s -d Work %s" % (harness.BIN, dev, self.home.confname),
                            self.home.env(TERM="xterm"), height=25)
        self.sessions.append(s)
        s.wait_for("CONNECT 19200", timeout=15)
        self.wait_online(s)
        self.assertIn("ATDT222", self.modem_commands())
        self.assertNotIn("ATDT111", self.modem_commands())
        with open(self.dialdir, "rb") as f:
            self.assertEqual(entries(f.read()), [("Home", "111", 0), ("Work", "222", 1)])
        self.assertEqual(s.leave(), 0)

    def test_dial_option_naming_no_entry_asks_for_the_directory(self):
        self.config()
        with open(self.dialdir, "wb") as f:
            f.write(dialdir_file(record(b"Home", b"111")))
        dev = self.modem()
        s = harness.Session("%s -D %s -d nowhere,Home2 %s" % (harness.BIN, dev,
                                                              self.home.confname),
                            self.home.env(TERM="xterm"), height=25)
        self.sessions.append(s)
        s.wait_for('Entry "nowhere" not found. Enter dialdir?')
        s.send_keys("Enter")  # Yes
        s.wait_for("Dialing Directory")
        s.send_keys("Escape")
        s.wait_gone("Dialing Directory")
        self.assertEqual(self.modem_commands(), [])
        self.assertEqual(s.leave(), 0)

    def test_greeting_sent_with_the_connect_answer_is_shown(self):
        self.config()
        with open(self.dialdir, "wb") as f:
            f.write(dialdir_file(record(b"Host", b"777")))
        s = self.start(self.modem("--answer", "777=CONNECT 9600",
                                  "--banner", "Welcome to the far side\\r\\nlogin: "))
        s.send_keys("C-a", "d")
        s.wait_for("Host")
        s.send_keys("d")
        s.wait_for("CONNECT 9600")
        s.wait_gone("Autodial")
        screen = s.wait_for("Welcome to the far side")
        self.assertIn("login:", screen)
        # Online, the far side echoes what is typed after its prompt.
        s.send_literal("me")
        s.wait_for("login: me")
        self.assertEqual(s.leave(), 0)

    def test_login_script_of_an_entry_sees_the_prompt_that_came_with_connect(self):
        scripts = os.path.join(self.home.path, "scripts")
        os.mkdir(scripts)
        with open(os.path.join(scripts, "login.lua"), "w") as f:
            f.write("if not expect('login:') then print('timed out') exit(1) end\n"
                    "print('prompt seen, sending ' .. user)\nsend(user)\n")
        # The interpreter is the build's talvo, named by the personal file.
        self.home.use_build_programs()
        self.config("pu scriptdir scripts\n")
        with open(self.dialdir, "wb") as f:
            f.write(dialdir_file(record(b"Host", b"777", script=b"login.lua",
                                        username=b"tester")))
        s = self.start(self.modem("--answer", "777=CONNECT 9600", "--banner", "login: "))
        s.send_keys("C-a", "d")
        s.wait_for("Host")
        s.send_keys("d")
        s.wait_for("prompt seen, sending tester", timeout=15)
        self.assertNotIn("timed out", s.screen())
        self.assertEqual(s.leave(), 0)

    def test_old_directory_is_converted_and_the_copy_named_on_screen(self):
        self.config()
        old = v0_record(b"Old one", b"123") + v0_record(b"Old two", b"456")
        with open(self.dialdir, "wb") as f:
            f.write(old)
        with open(self.dialdir + ".v0", "wb") as f:
            f.write(b"the copy of an earlier conversion")
        s = self.start(self.modem())
        s.wait_for("Converted dialdir to new format, old saved as ~/.dialdir.v0.1")
        # The directory window opens once start-up, the rewrite included, is
        # done (a key typed while the message is up would only end it).
        s.wait_gone("Converted dialdir", timeout=5)
        s.send_keys("C-a", "d")
        s.wait_for("  2  Old two         456")
        with open(self.dialdir + ".v0", "rb") as f:
            self.assertEqual(f.read(), b"the copy of an earlier conversion")
        with open(self.dialdir + ".v0.1", "rb") as f:
            self.assertEqual(f.read(), old)
        with open(self.dialdir, "rb") as f:
            self.assertEqual(entries(f.read()), [("Old one", "123", 0), ("Old two", "456", 0)])
        s.send_keys("Escape")
        s.wait_gone("Dialing Directory")
        self.assertEqual(s.leave(), 0)

    def test_directory_that_cannot_be_read_is_reported_and_kept(self):
        self.config()
        dev = self.modem()
        noise = bytes((i * 151 + 7) % 256 for i in range(148 * 3))

        def write_noise():
            with open(self.dialdir, "wb") as f:
                f.write(noise)
        cases = [
            ("a link to itself", lambda: os.symlink(".dialdir", self.dialdir),
             "Cannot read ~/.dialdir: Too many levels of symbolic links (left unchanged)"),
            ("no directory at all", write_noise,
             "~/.dialdir is not a dialing directory (entry 1 garbled); left unchanged"),
        ]
        for what, make, message in cases:
            with self.subTest(what):
                if os.path.lexists(self.dialdir):
                    os.unlink(self.dialdir)
                make()
                s = self.start(dev)
                s.wait_for_message(message)
                s.wait_message_gone(message, timeout=5)
                # An entry added and the window left: nothing is written.
                s.send_keys("C-a", "d")
                s.wait_for("Dialing Directory")
                s.send_keys("a")
                s.wait_for("  2 ")
                s.send_keys("Escape")
                s.wait_gone("Dialing Directory")
                self.assertEqual(s.leave(), 0)
                if what == "a link to itself":
                    self.assertEqual(os.readlink(self.dialdir), ".dialdir")
                else:
                    with open(self.dialdir, "rb") as f:
                        self.assertEqual(f.read(), noise)
                self.assertEqual(sorted(n for n in os.listdir(self.home.path)
                                        if n.startswith(".dialdir")), [".dialdir"])

    def test_find_makes_the_first_match_current_and_dial_takes_it(self):
        self.config()
        names = [b"Entry %02d" % i for i in range(1, 31)]
        with open(self.dialdir, "wb") as f:
            f.write(dialdir_file(*[record(n, b"%d" % (100 + i)) for i, n in enumerate(names)]))
        s = self.start(self.modem("--answer", "126=CONNECT 2400"))
        s.send_keys("C-a", "d")
        s.wait_for("  1  Entry 01")
        # A text that matches nothing leaves Find highlighted: Enter asks again.
        s.send_keys("f")
        s.wait_for("Find an entry")
        s.send_literal("nowhere")
        s.send_keys("Enter")
        s.wait_gone("Find an entry")
        s.send_keys("Enter")
        s.wait_for("Find an entry")
        s.send_keys("C-u")  # clear the remembered text
        s.send_literal("try 27")
        s.send_keys("Enter")
        # Entry 27 is below the visible rows: the list scrolls to show it.
        screen = s.wait_for(" 27  Entry 27")
        self.assertNotIn("  1  Entry 01", screen)
        s.send_keys("d")  # Dial takes the entry found
        s.wait_for("CONNECT 2400")
        self.assertIn("ATDT126", self.modem_commands())
        self.assertEqual([c for c in self.modem_commands() if c.startswith("ATD")], ["ATDT126"])
        self.assertEqual(s.leave(), 0)

    def test_remove_entries_down_to_one_default_entry(self):
        self.config()
        with open(self.dialdir, "wb") as f:
            f.write(dialdir_file(record(b"Alpha", b"1"), record(b"Beta", b"2"),
                                 record(b"Gamma", b"3")))
        s = self.start(self.modem())
        s.send_keys("C-a", "d")
        s.wait_for("Gamma")
        # Escape at the question removes nothing.
        s.send_keys("r")
        s.wait_for("Remove entry?")
        s.send_keys("Escape")
        s.wait_gone("Remove entry?")
        self.assertIn("  1  Alpha", s.screen())
        # Removing the last entry moves the cursor up: the next Remove takes
        # Beta, then Alpha, whose place an empty entry takes.
        s.send_keys("j", "j", "r")
        s.wait_for("Remove entry?")
        s.send_keys("Enter")
        s.wait_gone("Gamma")
        s.send_keys("r")
        s.wait_for("Remove entry?")
        s.send_keys("Enter")
        s.wait_gone("Beta")
        s.send_keys("r")
        s.wait_for("Remove entry?")
        s.send_keys("Enter")
        s.wait_gone("Alpha")
        self.assertRegex(s.screen(), r"\|  1 {52}0 ")
        s.send_keys("Escape")
        s.wait_gone("Dialing Directory")
        with open(self.dialdir, "rb") as f:
            self.assertEqual(entries(f.read()), [("", "", 0)])
        self.assertEqual(s.leave(), 0)

    def test_manual_number_and_a_move_back_save_nothing(self):
        self.config()
        original = dialdir_file(record(b"Alpha", b"1"), record(b"Beta", b"2"))
        with open(self.dialdir, "wb") as f:
            f.write(original)
        s = self.start(self.modem("--answer", "5551234=CONNECT 1200"))
        s.send_keys("C-a", "d")
        s.wait_for("Beta")
        # An entry moved down and back up again has not changed the list.
        s.send_keys("v")
        s.wait_for("Move entry up/down, Escape to exit")
        s.send_keys("Down")
        s.wait_for("  1  Beta")
        s.send_keys("Up")
        s.wait_for("  1  Alpha")
        s.send_keys("Escape")
        s.wait_for("( Escape to exit, Space to tag )")
        s.send_keys("m")
        s.wait_for("Enter number")
        s.send_literal("5551234")
        s.send_keys("Enter")
        s.wait_for("Autodial")
        s.wait_for("CONNECT 1200")
        s.wait_gone("Autodial")
        self.wait_online(s)
        self.assertIn("ATDT5551234", self.modem_commands())
        # Nothing was saved: no entry changed and the manual entry is not one.
        with open(self.dialdir, "rb") as f:
            self.assertEqual(f.read(), original)
        # The number typed is offered again.
        s.send_keys("C-a", "d")
        s.wait_for("Beta")
        s.send_keys("m")
        s.wait_for("Enter number")
        s.wait_for("5551234")
        s.send_keys("Escape")
        s.wait_gone("Enter number")
        s.send_keys("Escape")
        s.wait_gone("Dialing Directory")
        with open(self.dialdir, "rb") as f:
            self.assertEqual(f.read(), original)
        self.assertEqual(s.leave(), 0)

    def test_directory_file_round_trips(self):
        self.config()
        original = dialdir_file(
            record(b"Alpha", b"100", password=b"pw1", count=7, lastdate=b"20240102",
                   lasttime=b"10:11"),
            record(b"Beta", b"200", flags=0x05))
        with open(self.dialdir, "wb") as f:
            f.write(original)
        os.chmod(self.dialdir, 0o640)
        dev = self.modem()

        # Looking only: leaving saves nothing.
        s = self.start(dev)
        s.send_keys("C-a", "d")
        screen = s.wait_for("Beta")
        self.assertIn("  1  Alpha           100             20240102 10:11    7", screen)
        self.assertNotIn("pw1", screen)
        s.send_keys("Escape")
        s.wait_gone("Dialing Directory")
        with open(self.dialdir, "rb") as f:
            self.assertEqual(f.read(), original)

        # Moving Beta to the top rewrites the file with both records intact.
        s.send_keys("C-a", "d")
        s.wait_for("Beta")
        s.send_keys("Down", "v")
        s.wait_for("Move entry up/down, Escape to exit")
        s.send_keys("Up")
        s.wait_for("  1  Beta")
        s.send_keys("Enter")
        s.wait_for("( Escape to exit, Space to tag )")
        s.send_keys("Escape")
        s.wait_gone("Dialing Directory")
        self.assertEqual(s.leave(), 0)
        with open(self.dialdir, "rb") as f:
            data = f.read()
        self.assertEqual(data, original[:HEADER] + original[HEADER + RECORD:] + original[HEADER:HEADER + RECORD])
        self.assertEqual(os.stat(self.dialdir).st_mode & 0o777, 0o640)

        # A new run reads back what was written.
        s2 = self.start(dev)
        s2.send_keys("C-a", "d")
        screen = s2.wait_for("Alpha")
        self.assertIn("  1  Beta ", screen)
        self.assertIn("  2  Alpha ", screen)
        s2.send_keys("Escape")
        s2.wait_gone("Dialing Directory")
        self.assertEqual(s2.leave(), 0)


if __name__ == "__main__":
    harness.main()
