"""Bash completion as a user meets it at the Tab key: the completion file is
loaded into a bash, the words typed so far are put in COMP_WORDS and
COMP_CWORD, and the completion function's answer is read back from
COMPREPLY. Serial ports come from a directory of stand-ins for /dev, the
configurations from the test's own home and configuration directory."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

# The copy the build writes (and installs), which names the configuration
# directory of the program under test.
COMPLETION = os.path.join(os.path.dirname(harness.BIN), "completion", "pelorin")

SPEEDS = ["300", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200", "230400",
          "460800", "500000", "576000", "921600", "1000000", "1152000", "1500000", "2000000",
          "2500000", "3000000", "3500000", "4000000"]


class CompletionTest(harness.E2ETest):

    def setUp(self):
        super().setUp()
        self.dev = tempfile.mkdtemp(prefix="peldev.", dir=self.home.path)
        byid = os.path.join(self.dev, "serial", "by-id")
        os.makedirs(byid)
        for name in ("ttyUSB0", "ttyACM1", "ttyS0", "tty8", "null", "sda"):
            open(os.path.join(self.dev, name), "w").close()
        os.symlink("../../ttyUSB0", os.path.join(byid, "usb-FTDI_TTL232R_FT12AB-if00-port0"))

    def complete(self, *words, cword=None, **env):
        """COMPREPLY for the words typed so far; the last word is the one
        under the cursor unless cword says otherwise."""
        cword = len(words) - 1 if cword is None else cword
        script = ('_pelorin_devdir=%s; . %s; complete -p pelorin; COMP_WORDS=(%s); COMP_CWORD=%d; '
                  '_pelorin; for w in "${COMPREPLY[@]}"; do printf "<%%s>\\n" "$w"; done' % (
                      harness.shquote(self.dev), harness.shquote(COMPLETION),
                      " ".join(harness.shquote(w) for w in words), cword))
        p = subprocess.run(["bash", "--norc", "--noprofile", "-c", script],
                           env=self.home.env(**env), capture_output=True, timeout=20,
                           cwd=self.home.path)
        out = p.stdout.decode()
        self.assertEqual(p.stderr.decode(), "")
        first, _, rest = out.partition("\n")
        self.assertEqual(first, "complete -F _pelorin pelorin")
        return re.findall(r"^<(.*)>$", rest, re.M)

    def test_values_of_options(self):
        d = self.dev
        cases = [
            (["pelorin", "-b", "1"], [s for s in SPEEDS if s.startswith("1")]),
            (["pelorin", "-b", ""], SPEEDS),
            (["pelorin", "--baudrate", "=", "96"], ["9600"]),
            (["pelorin", "-b", "7"], []),
            (["pelorin", "-c", ""], ["on", "off"]),
            (["pelorin", "-a", "of"], ["off"]),
            (["pelorin", "--color", "=", "o"], ["on", "off"]),
            (["pelorin", "--attrib", "="], ["on", "off"]),
            (["pelorin", "-w", "-D", ""], [d + "/serial/by-id/usb-FTDI_TTL232R_FT12AB-if00-port0",
                                           d + "/ttyUSB0", d + "/ttyACM1", d + "/ttyS0"]),
            (["pelorin", "-D", d + "/ttyA"], [d + "/ttyACM1"]),
            (["pelorin", "--device", "=", d + "/serial/"],
             [d + "/serial/by-id/usb-FTDI_TTL232R_FT12AB-if00-port0"]),
            (["pelorin", "-t", ""], []),
            (["pelorin", "-d", ""], []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.complete(*words), expected)

    def test_unix_socket_path(self):
        sock = os.path.join(self.home.path, "vm-console.sock")
        open(sock, "w").close()
        got = self.complete("pelorin", "-D", "unix#" + os.path.join(self.home.path, "vm-"))
        self.assertEqual(got, ["unix#" + sock])

    def test_options_are_those_of_the_help(self):
        _, out, _ = harness.run_cli(["-h"], self.home.env())
        helped = set()
        for line in out.splitlines():
            m = re.match(r"^ +(?:(-\w), )?(--[\w-]+)", line)
            if m:
                helped.update(g for g in m.groups() if g)
        self.assertIn("--statlinefmt", helped)
        self.assertEqual(set(self.complete("pelorin", "-")), helped)
        self.assertEqual(self.complete("pelorin", "-c", "on", "--disp"), ["--displayhex"])

    def test_configuration_names(self):
        n = self.home.confname
        self.home.global_conf("")                       # pelconf.N in the configuration dir
        self.home.global_files.append(os.path.join(harness.CONFDIR, "pelconf.%sg.example" % n))
        open(self.home.global_files[-1], "w").close()    # the installed example: not a name
        for name in ("%sp" % n, "%sq" % n, n, "%s$(touch pwned)" % n):
            open(os.path.join(self.home.path, ".pelconf." + name), "w").close()
        # A name in both places comes once; names are offered as they are,
        # never expanded.
        self.assertEqual(sorted(self.complete("pelorin", n)),
                         sorted([n, n + "p", n + "q", n + "$(touch pwned)"]))
        self.assertFalse(os.path.exists(os.path.join(self.home.path, "pwned")))
        # After an option that takes no value, and after one whose value is
        # given, a configuration name is offered again.
        self.assertEqual(self.complete("pelorin", "-s", n + "p"), [n + "p"])
        self.assertEqual(self.complete("pelorin", "-b", "9600", n + "q"), [n + "q"])

    def test_tab_in_an_interactive_bash(self):
        s = harness.ShellSession(self.home.env())
        self.sessions.append(s)
        s.send_literal(". %s" % harness.shquote(COMPLETION))
        s.send_keys("Enter")
        # Tab twice lists the choices...
        s.send_literal("pelorin -b 1")
        s.send_keys("Tab", "Tab")
        screen = s.wait_for("1152000")
        listed = set(screen.split()) & set(SPEEDS)
        self.assertEqual(listed, {sp for sp in SPEEDS if sp.startswith("1")})
        s.send_keys("C-c")
        # ...and a single choice is filled in, with a blank after it.
        s.send_literal("pelorin -b 2304")
        s.send_keys("Tab")
        s.tmux("send-keys", "-t", "main", "-l", "--", "--color=of")
        s.send_keys("Tab")
        s.wait_for("$ pelorin -b 230400 --color=off")


if __name__ == "__main__":
    harness.main()
