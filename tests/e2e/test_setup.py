"""The setup screens as a user meets them: setup mode and its exit, the
configuration menu of a session and saving it, a switch in the modem screen's
second column, the comm parameters reaching the line and the status line, the
terminal settings, saving under a new name, what the command line sets for
one run, and the files the program must not save over."""
import os
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"


class SetupTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.home.personal("pu lock %s\npu rtscts No\npu baudrate 9600\n" % self.home.lockdir)

    def line(self):
        line = harness.PtyLine()
        self.lines.append(line)
        return line

    def start(self, *args, height=25):
        s = harness.Session("%s %s %s" % (harness.BIN, " ".join(args), self.home.confname),
                            self.home.env(TERM="xterm"), height=height)
        self.sessions.append(s)
        return s

    def personal_file(self, name=None):
        return os.path.join(self.home.path, ".pelconf." + (name or self.home.confname))

    def joined_screen(self, s):
        """The pane with wrapped lines joined, for messages longer than a row."""
        r = s.tmux("capture-pane", "-p", "-J", "-t", "main", check=False)
        return r.stdout.decode("utf-8", "replace")

    def wait_for_joined(self, s, text, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.joined_screen(s):
                return
            time.sleep(0.05)
        self.fail("timed out waiting for %r; screen was:\n%s" % (text, self.joined_screen(s)))

    def save_from_menu(self, s, expect="Configuration saved"):
        """Ctrl-A O, "Save setup as NAME", then out of the menu."""
        s.send_keys(CTRL_A, "o")
        s.wait_for("configuration")
        for _ in range(5):
            s.send_keys("Down")
        s.send_keys("Enter")
        s.wait_for_message(expect)
        s.wait_message_gone(expect)
        s.send_keys("Escape")
        s.wait_gone("configuration")

    def test_setup_mode_exit_from_pelorin_leaves_the_line_alone(self):
        line = self.line()
        s = self.start("-s", "-D", line.name)
        s.wait_for("Exit from Pelorin")
        screen = s.screen()
        self.assertIn("Save setup as %s" % self.home.confname, screen)
        self.assertIn("Filenames and paths", screen)
        s.send_keys("Up")  # from the first entry round to the last
        s.wait_for("Exit from Pelorin")
        s.send_keys("Enter")
        self.assertEqual(s.exit_status(), 0)
        # No lock file was made and nothing was sent on the line.
        self.assertEqual(os.listdir(self.home.lockdir), [])
        self.assertEqual(line.read_available(), b"")

    def test_configure_command_saves_a_changed_setting_byte_exact(self):
        line = self.line()
        s = self.start("-D", line.name)
        s.wait_for("Welcome to pelorin")
        s.send_keys(CTRL_A, "o")
        s.wait_for("configuration")
        self.assertNotIn("Exit from Pelorin", s.screen())
        # "Screen and keyboard", then B switches the backspace code.
        for _ in range(4):
            s.send_keys("Down")
        s.send_keys("Enter")
        s.wait_for("Backspace key sends    : DEL")  # the built-in value
        s.send_keys("B")
        s.wait_for("Backspace key sends    : BS")
        s.send_keys("Escape")
        s.wait_gone("Backspace key sends")
        # "Save setup as NAME".
        s.send_keys("Down")
        s.send_keys("Enter")
        s.wait_for("Configuration saved")
        s.wait_gone("Configuration saved")
        s.send_keys("Escape")
        s.wait_gone("configuration")
        with open(self.personal_file()) as f:
            self.assertEqual(
                f.read(),
                "# Machine-generated file - use setup menu in pelorin to change parameters.\n"
                "pu lock             %s\n"
                "pu baudrate         9600\n"
                "pu backspace        BS\n"
                "pu rtscts           No\n" % self.home.lockdir)
        self.assertEqual(s.leave(), 0)

    def test_modem_switch_in_the_second_column_is_saved(self):
        line = self.line()
        s = self.start("-D", line.name)
        s.wait_for("Welcome to pelorin")
        s.send_keys(CTRL_A, "o")
        s.wait_for("configuration")
        for _ in range(3):
            s.send_keys("Down")
        s.send_keys("Enter")
        s.wait_for("Modem has DCD line .. Yes")
        self.assertIn(" M - Dial time ........... 45", s.screen())
        s.send_keys("R")
        s.wait_for("Modem has DCD line .. No")
        # The first column beside it is untouched.
        row = [l for l in s.screen_lines() if "Modem has DCD line" in l][0]
        self.assertIn(" N - Delay before redial . 2", row)
        s.send_keys("Escape")
        s.wait_gone("Modem has DCD line")
        s.send_keys("Down", "Down")  # past "Screen and keyboard" to "Save setup as"
        s.send_keys("Enter")
        s.wait_for("Configuration saved")
        s.wait_gone("Configuration saved")
        s.send_keys("Escape")
        s.wait_gone("configuration")
        with open(self.personal_file()) as f:
            self.assertIn("pu hasdcd           No \n", f.read())
        self.assertEqual(s.leave(), 0)

    def test_comm_parameters_change_the_status_line_and_the_line(self):
        line = self.line()
        s = self.start("-D", line.name)
        s.wait_for("9600 8N1")
        s.send_keys(CTRL_A, "p")
        s.wait_for("Comm Parameters")
        s.wait_for("Current:  9600 8N1")
        s.send_keys("E")
        s.wait_for("Current: 115200 8N1")
        s.send_keys("X")
        s.wait_for("Current: 115200 8N2")
        s.send_keys("Enter")
        s.wait_gone("Comm Parameters")
        s.wait_for("115200 8N2")
        fd = os.open(line.name, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            attrs = termios.tcgetattr(fd)
        finally:
            os.close(fd)
        self.assertEqual(attrs[4], termios.B115200)
        self.assertEqual(attrs[5], termios.B115200)
        # A pty keeps the speed and the stop bits (it forces 8 bits and no
        # parity whatever is asked).
        self.assertTrue(attrs[2] & termios.CSTOPB)
        self.assertEqual(s.leave(), 0)

    def test_terminal_settings_switch_the_emulation(self):
        line = self.line()
        s = self.start("-D", line.name)
        s.wait_for("VT102")
        s.send_keys(CTRL_A, "t")
        s.wait_for("Terminal settings")
        s.wait_for("Terminal emulation : VT102")
        s.send_keys("A")
        s.wait_for("Terminal emulation : ANSI")
        s.wait_for("Backspace key sends : BS")
        s.send_keys("Enter")
        s.wait_gone("Terminal settings")
        s.wait_for("ANSI")
        # The backspace key now sends BS to the line.
        s.send_keys("BSpace")
        deadline = time.time() + 5
        got = b""
        while time.time() < deadline and b"\x08" not in got:
            got += line.read_available()
            time.sleep(0.05)
        self.assertIn(b"\x08", got)
        self.assertEqual(s.leave(), 0)

    def test_save_setup_as_writes_the_file_of_the_new_name(self):
        before = "pu lock %s\npu rtscts No\npu baudrate 9600\n" % self.home.lockdir
        line = self.line()
        s = self.start("-D", line.name)
        s.wait_for("Welcome to pelorin")
        s.send_keys(CTRL_A, "o")
        s.wait_for("configuration")
        for _ in range(6):
            s.send_keys("Down")
        s.send_keys("Enter")
        s.wait_for("Give name to save this configuration?")
        s.send_literal("lab")
        s.send_keys("Enter")
        s.wait_for("Configuration saved")
        s.wait_gone("Configuration saved")
        s.send_keys("Escape")
        s.wait_gone("configuration")
        # The menu's own save entry names the new file from then on.
        s.send_keys(CTRL_A, "o")
        s.wait_for("Save setup as lab")
        s.send_keys("Escape")
        s.wait_gone("configuration")
        with open(self.personal_file("lab")) as f:
            self.assertEqual(
                f.read(),
                "# Machine-generated file - use setup menu in pelorin to change parameters.\n"
                "pu lock             %s\n"
                "pu baudrate         9600\n"
                "pu rtscts           No\n" % self.home.lockdir)
        with open(self.personal_file()) as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(s.leave(), 0)

    def test_what_the_command_line_sets_for_one_run_is_not_saved(self):
        self.home.personal("pu port /dev/ttyS9\npu lock %s\npu rtscts No\npu baudrate 9600\n"
                           % self.home.lockdir)
        line = self.line()
        s = self.start("-D", line.name, "-b", "38400")
        s.wait_for("Welcome to pelorin")
        s.wait_for("Port %s" % line.name)  # the run uses what the command line said
        s.wait_for("38400 8N1")
        self.save_from_menu(s)
        with open(self.personal_file()) as f:
            self.assertEqual(
                f.read(),
                "# Machine-generated file - use setup menu in pelorin to change parameters.\n"
                "pu port             /dev/ttyS9\n"
                "pu lock             %s\n"
                "pu baudrate         9600\n"
                "pu rtscts           No\n" % self.home.lockdir)
        self.assertEqual(s.leave(), 0)

    def test_value_too_long_for_its_setting_is_refused_and_kept_in_the_file(self):
        ran = os.path.join(self.home.path, "ran")
        callin = ("touch %s # " % ran).ljust(208, "x")
        self.home.personal("pu lock %s\npu rtscts No\npu baudrate 9600\npu callin %s\n"
                           % (self.home.lockdir, callin))
        line = self.line()
        s = self.start("-D", line.name)
        self.wait_for_joined(s, "** Line 4 of %s: the value of callin is longer than 127 "
                                "characters; it is not used." % self.personal_file())
        s.wait_for("Welcome to pelorin", timeout=15)
        self.save_from_menu(s)
        with open(self.personal_file()) as f:
            self.assertIn("pu callin           %s\n" % callin, f.read())
        self.assertEqual(s.leave(), 0)
        # Cut short, the command would have run at exit; refused, it does not.
        self.assertFalse(os.path.exists(ran))

    def test_personal_file_that_cannot_be_read_is_said_and_never_saved_over(self):
        self.home.global_conf("pu lock %s\npu rtscts No\n" % self.home.lockdir)
        os.unlink(self.personal_file())
        os.symlink(os.path.basename(self.personal_file()), self.personal_file())  # a loop
        line = self.line()
        s = self.start("-D", line.name)
        self.wait_for_joined(s, "pelorin: cannot read %s: Too many levels of symbolic links "
                                "(it is left unchanged)" % self.personal_file())
        s.wait_for("Welcome to pelorin", timeout=15)
        self.save_from_menu(s, expect="Not saved (it could not be read)")
        self.assertEqual(os.readlink(self.personal_file()),
                         os.path.basename(self.personal_file()))
        self.assertEqual(s.leave(), 0)

    def test_read_only_personal_file_is_not_replaced_by_a_save(self):
        """Run by an ordinary user: nobody, when the tests run as root, for
        whom every file is writable."""
        line = self.line()
        path = self.personal_file()
        before = "pu lock %s\npu rtscts No\npu baudrate 9600\n" % self.home.lockdir
        os.chmod(path, 0o444)
        prefix = []
        if os.geteuid() == 0:
            for top in {self.home.path, self.home.lockdir}:
                for d, _dirs, files in os.walk(top):
                    os.chown(d, 65534, 65534)
                    for f in files:
                        os.chown(os.path.join(d, f), 65534, 65534)
            os.chown(line.name, 65534, 65534)
            prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        s = harness.Session("%s %s -D %s %s" % (" ".join(prefix), harness.BIN, line.name,
                                                 self.home.confname),
                            self.home.env(TERM="xterm"), height=25)
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        self.save_from_menu(s, expect="Cannot write to %s: Permission denied" % path)
        with open(path) as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(os.stat(path).st_mode & 0o7777, 0o444)
        # Nothing new beside the file (the lock directory may be there too).
        self.assertEqual(sorted(n for n in os.listdir(self.home.path) if n != "lock"),
                         [os.path.basename(path)])
        self.assertEqual(s.leave(), 0)


if __name__ == "__main__":
    harness.main()
