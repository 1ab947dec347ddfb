"""The command line as a user meets it: help, version, usage errors, options
from the PELORIN variable, and what start-up reads before the screen opens."""
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

HELP_OPTIONS = [
    ("-b, --baudrate", "set baudrate (ignore the value from config)"),
    ("-D, --device", "set device name (ignore the value from config)"),
    ("-s, --setup", "enter setup mode"),
    ("-o, --noinit", "do not initialize modem & lockfiles at startup"),
    ("-m, --metakey", "use meta or alt key for commands"),
    ("-M, --metakey8", "use 8bit meta key for commands"),
    ("-l, --ansi", "literal; assume screen uses non IBM-PC character set"),
    ("-L, --iso", "don't assume screen uses ISO8859"),
    ("-w, --wrap", "Linewrap on"),
    ("-H, --displayhex", "display output in hex"),
    ("-z, --statline", "try to use terminal's status line"),
    ("-7, --7bit", "force 7bit mode"),
    ("-8, --8bit", "force 8bit mode"),
    ("-c, --color=on/off", "ANSI style color usage on or off"),
    ("-a, --attrib=on/off", "use reverse or highlight attributes on or off"),
    ("-t, --term=TERM", "override TERM environment variable"),
    ("-S, --script=SCRIPT", "run SCRIPT at startup"),
    ("-d, --dial=ENTRY", "dial ENTRY from the dialing directory"),
    ("-p, --ptty=TTYP", "connect to pseudo terminal"),
    ("-C, --capturefile=FILE", "start capturing to FILE"),
    ("-F, --statlinefmt", "format of status line"),
    ("-R, --remotecharset", "character set of communication partner"),
    ("    --list-ports", "list the serial ports, what they are and who holds them"),
    ("    --share=WHERE", "share the line on unix:PATH or tcp:[HOST:]PORT"),
    ("-v, --version", "output version information and exit"),
    ("-h, --help", "show help"),
    ("configuration", "configuration file to use"),
]


def expected_help(env_value):
    lines = ["Usage: pelorin [OPTION]... [configuration]",
             "A terminal program for Linux and other unix-like systems.", ""]
    lines += ["  %-23s: %s" % row for row in HELP_OPTIONS]
    lines += ["", "These options can also be specified in the PELORIN environment variable."]
    if env_value is None:
        lines.append("This variable is currently unset.")
    else:
        lines.append('This variable is currently set to "%s".' % env_value)
    lines += ["The configuration directory for the access file and the configurations",
              "is compiled to %s." % harness.CONFDIR, ""]
    return "\n".join(lines) + "\n"


class CliTest(harness.E2ETest):

    def run_pel(self, *args, **env):
        return harness.run_cli(list(args), self.home.env(**env))

    def test_help_text_and_status(self):
        for env_value in (None, "-w -H"):
            with self.subTest(PELORIN=env_value):
                rc, out, err = self.run_pel("-h", PELORIN=env_value)
                self.assertEqual(rc, 1)
                exp = expected_help(env_value)
                # Everything but the closing line about where to report
                # problems is fixed text.
                self.assertTrue(out.startswith(exp), out)
                self.assertEqual(out.count("\n"), exp.count("\n") + 1)
                self.assertEqual(err, "")
        # The closing line names a section of the README that is there.
        last = out.rstrip("\n").split("\n")[-1]
        self.assertNotIn("@", last)
        section = re.search(r'"([^"]+)" in pelorin\'s README', last)
        self.assertIsNotNone(section, last)
        with open(os.path.join(harness.SRC, "README.md")) as f:
            self.assertIn("\n## %s\n" % section.group(1), f.read())
        rc, out, _ = self.run_pel("--help")
        self.assertEqual(rc, 1)
        self.assertTrue(out.startswith("Usage: pelorin [OPTION]..."))

    def test_version(self):
        for opt in ("-v", "--version"):
            rc, out, err = self.run_pel(opt)
            self.assertEqual(rc, 1)
            first = out.split("\n")[0]
            self.assertRegex(first, r"^pelorin version 2\.7 \(compiled .+\)$")
            self.assertGreaterEqual(len(out.strip().split("\n")), 4)

    def test_usage_errors(self):
        cases = [
            # args, PELORIN, expect the environment line
            (["-Q"], None, False),
            (["--bogus"], None, False),
            (["-b"], None, False),
            (["-c", "maybe"], None, False),
            (["-a", "yes"], None, False),
            ([], "-Q", True),
            ([], "-c maybe", True),
            (["-Q"], "-w", False),
            # A fault on the command line is not blamed on the variable,
            # whatever the variable holds, and one in the variable is.
            (["-cbad"], "-o", False),
            (["-c", "bad"], "-o -w", False),
            (["-w"], "-oQ", True),
            (["-o"], "-cbad", True),
        ]
        for args, env, env_line in cases:
            with self.subTest(args=args, PELORIN=env):
                rc, out, err = self.run_pel(*args, PELORIN=env)
                self.assertEqual(rc, 1)
                self.assertTrue(err.endswith('Type "pelorin --help" for help.\n'), err)
                wrong = 'Wrong option in environment PELORIN="%s"\n' % env
                self.assertEqual(wrong in err, env_line, err)
                self.assertEqual(out, "")
        # The parser's own diagnostic comes first.
        _, _, err = self.run_pel("-Q")
        self.assertIn("invalid option", err)
        _, _, err = self.run_pel("-b")
        self.assertIn("requires an argument", err)

    def test_pty_argument(self):
        for name in ("ttyS0", "sda", "pt", "/dev/ttyS1"):
            with self.subTest(name=name):
                rc, out, err = self.run_pel("-p", name)
                self.assertEqual(rc, 1)
                self.assertEqual(err, "pelorin: argument to -p must be a pty\n")

    def test_capture_file_cannot_be_opened(self):
        path = os.path.join(self.home.path, "no", "such", "dir")
        rc, out, err = self.run_pel("-C", path)
        self.assertEqual(rc, 1)
        self.assertEqual(err, "Cannot open capture file %s: No such file or directory\n" % path)

    def test_a_speed_that_is_not_valid_is_named_with_the_speed_used(self):
        # The line cannot be opened here, so each run ends after the check.
        missing = os.path.join(self.home.path, "ttyNONE")
        self.home.personal("pu baudrate 9600\n")
        for speed, complaint in (("junk", True), ("12345x", True), ("0", True), ("-5", True),
                                 ("4000001", True), ("12345", False), ("74880", False),
                                 ("0x2580", False), ("115200", False)):
            with self.subTest(speed=speed):
                rc, out, err = self.run_pel("-b", speed, "-D", missing, self.home.confname)
                self.assertEqual(rc, 1)
                msg = "Speed %s is not valid; using 9600" % speed
                if complaint:
                    self.assertIn(msg, err)
                else:
                    self.assertNotIn("is not valid", err)

    def test_too_few_descriptors_is_not_called_a_missing_terminal_description(self):
        # With every descriptor but the standard three in use, the terminal
        # description cannot be read: the message says so.
        line = harness.PtyLine()
        self.lines.append(line)
        script = ("import os, resource, sys\n"
                  "resource.setrlimit(resource.RLIMIT_NOFILE, (8, 8))\n"
                  "fds = []\n"
                  "try:\n"
                  "    while True:\n"
                  "        fds.append(os.open('/dev/null', os.O_RDONLY))\n"
                  "        os.set_inheritable(fds[-1], True)\n"
                  "except OSError: pass\n"
                  "os.close(fds.pop())\n"  # one left for the line
                  "os.execv(sys.argv[1], sys.argv[1:])\n")
        p = subprocess.run([sys.executable, "-c", script, harness.BIN, "-D", line.name,
                            self.home.confname], env=self.home.env(TERM="xterm"),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        err = p.stderr.decode()
        self.assertEqual(p.returncode, 1)
        self.assertNotIn("No termcap entry", err)
        self.assertIn("Cannot read the terminal description for xterm", err)

    def test_a_line_that_cannot_be_opened_is_reported(self):
        # Also with -o, where the open reports through the timed message
        # box that the screen does not have yet.
        missing = os.path.join(self.home.path, "ttyNONE")
        for extra in ([], ["-o"]):
            with self.subTest(extra=extra):
                rc, out, err = self.run_pel(*extra, "-D", missing, self.home.confname)
                self.assertEqual(rc, 1)
                self.assertIn(missing, err)

    def test_environment_words_split_at_any_white_space(self):
        rc, out, _ = self.run_pel(PELORIN="\t-v\r")
        self.assertEqual(rc, 1)
        self.assertTrue(out.startswith("pelorin version 2.7"), out)

    def test_unparsable_lines_named_by_file_and_number(self):
        self.home.global_conf("# global\npu  port /dev/null\n")
        self.home.personal("pu lock %s\n\n\n\n\n\npu portx 1\n" % self.home.lockdir)
        rc, out, err = self.run_pel("-D", os.path.join(self.home.path, "missing-device"),
                                    self.home.confname)
        self.assertEqual(rc, 1)
        self.assertIn("** Line 2 of the global config file is unparsable.\n", err)
        self.assertIn("** Line 7 of the personal config file is unparsable.\n", err)

    def test_configuration_name_slashes_and_last_wins(self):
        # The personal file of the last name on the command line is read;
        # "/" in a name becomes "_".
        name = self.home.confname
        with open(os.path.join(self.home.path, ".pelconf.%s_b" % name), "w") as f:
            f.write("pu bogus-key-for-test 1\n")
        rc, _, err = self.run_pel("-D", os.path.join(self.home.path, "missing"), "first",
                                  "%s/b" % name)
        self.assertEqual(rc, 1)
        self.assertIn("** Line 1 of the personal config file is unparsable.", err)
        rc, _, err = self.run_pel("-D", os.path.join(self.home.path, "missing"),
                                  "%s/b" % name, "first")
        self.assertNotIn("unparsable", err)


if __name__ == "__main__":
    harness.main()
