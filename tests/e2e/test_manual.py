"""The manual page as a user reads it: it renders without a warning, it
describes every option that "pelorin -h" lists and every command of the
command summary, and the copy the build installs names the configuration
directory compiled into the program."""
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

SOURCE_PAGE = os.path.join(harness.SRC, "man", "pelorin.1")
# The build writes its copy beside the program.
BUILT_PAGE = os.path.join(os.path.dirname(harness.BIN), "man", "pelorin.1")

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMAND KEYS", "SETUP SCREENS",
            "CONFIGURATION", "ENVIRONMENT", "LOCK FILES", "EXTERNAL PROGRAMS", "EXIT STATUS",
            "FILES", "EXAMPLES", "SEE ALSO"]


def render(page, width=80):
    """The page as plain text, and what groff said while rendering it (every
    warning switched on)."""
    env = dict(os.environ, GROFF_NO_SGR="1", LANG="C.UTF-8")
    p = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-P-bou", "-rLL=%dn" % width, page],
                       capture_output=True, env=env, timeout=30)
    return p.returncode, p.stdout.decode("utf-8"), p.stderr.decode("utf-8")


def warnings_of_own_text(err, page):
    """groff's warnings, less the lines it could not fit because they hold a
    directory compiled into the build: a build directory may be any length,
    and a path is a single word groff cannot break."""
    with open(page) as f:
        lines = f.read().splitlines()
    dirs = [d for d in (harness.CONFDIR, cache_value("PELORIN_LOCALEDIR")) if d]
    kept = []
    for w in err.splitlines():
        m = re.search(r":(\d+): warning .*(cannot adjust line|can't break line)", w)
        if m and 0 < int(m.group(1)) <= len(lines) and any(
                d in lines[int(m.group(1)) - 1] for d in dirs):
            continue
        kept.append(w)
    return "\n".join(kept)


def section(text, name):
    """The body of one section of the rendered page."""
    m = re.search(r"^%s\n(.*?)(?=^[A-Z][A-Z ]+\n|\Z)" % re.escape(name), text, re.S | re.M)
    return m.group(1) if m else ""


def cache_value(name):
    """A setting of the build that made the program under test."""
    with open(os.path.join(os.path.dirname(harness.BIN), "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise KeyError(name)


def help_options(env):
    """The options as "pelorin -h" lists them: short and long forms."""
    _, out, _ = harness.run_cli(["-h"], env)
    opts = []
    for line in out.splitlines():
        m = re.match(r"^  (-\w), (--[\w-]+)", line)
        if m:
            opts += [m.group(1), m.group(2)]
    return opts


class ManualTest(harness.E2ETest):

    def test_renders_without_warnings(self):
        for page in (SOURCE_PAGE, BUILT_PAGE):
            for width in (64, 80, 120):
                with self.subTest(page=page, width=width):
                    rc, out, err = render(page, width)
                    self.assertEqual(rc, 0)
                    self.assertEqual(warnings_of_own_text(err, page), "")
                    self.assertIn("pelorin - menu-driven serial terminal program",
                                  " ".join(out.split()))
        if shutil.which("man"):
            p = subprocess.run(["man", "--warnings", "-l", BUILT_PAGE], capture_output=True,
                               env=dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat"),
                               timeout=30)
            self.assertEqual(p.returncode, 0)
            self.assertEqual(warnings_of_own_text(p.stderr.decode(), BUILT_PAGE), "")
            self.assertIn(b"SYNOPSIS", p.stdout)

    def test_every_option_of_the_help_is_described(self):
        opts = help_options(self.home.env())
        # The parser above must have found the whole list, long forms
        # included, or this test would prove nothing.
        self.assertIn("--baudrate", opts)
        self.assertIn("--remotecharset", opts)
        self.assertGreaterEqual(len(opts), 48)
        _, text, _ = render(BUILT_PAGE)
        options = section(text, "OPTIONS")
        # Each option heads an entry of its own: at the start of a line,
        # short form first, long form after it.
        heads = [l.strip() for l in options.splitlines() if l.startswith("       -")]
        for short, long_ in zip(opts[0::2], opts[1::2]):
            with self.subTest(option=long_):
                self.assertTrue(any(h.startswith(short + " ") or h.startswith(short + ",")
                                    for h in heads if long_ in h), heads)
        self.assertIn("configuration", options)

    def test_sections_and_references(self):
        _, text, _ = render(BUILT_PAGE)
        headings = [l for l in text.splitlines() if re.match(r"^[A-Z][A-Z ]+$", l)]
        for name in SECTIONS:
            self.assertIn(name, headings)
        see_also = section(text, "SEE ALSO")
        for ref in ("talvo(1)", "textpump(1)", "sz(1)", "kermit(1)"):
            self.assertIn(ref, see_also)
        for var in ("PELORIN", "TERM", "HOME", "LANG", "LOGIN", "PASS", "TERMLIN"):
            self.assertRegex(section(text, "ENVIRONMENT"), r"\b%s\b" % var)

    def test_built_copy_names_the_compiled_configuration_directory(self):
        with open(BUILT_PAGE) as f:
            built = f.read()
        with open(SOURCE_PAGE) as f:
            source = f.read()
        self.assertIn("/usr/local/etc/pelconf.", source)
        self.assertIn(".BI %s/pelconf. name" % harness.CONFDIR, built)
        self.assertIn("%s/pelconf.dfl.example" % harness.CONFDIR, built)
        # Nothing else differs.
        localedir = cache_value("PELORIN_LOCALEDIR")
        self.assertEqual(built, source.replace("/usr/local/etc", harness.CONFDIR)
                         .replace("/usr/local/share/locale", localedir))

    def test_every_command_of_the_summary_is_described(self):
        line = harness.PtyLine()
        self.lines.append(line)
        self.home.personal("pu lock %s\npu rtscts No\n" % self.home.lockdir)
        s = harness.Session("%s -D %s %s" % (harness.BIN, line.name, self.home.confname),
                            self.home.env())
        self.sessions.append(s)
        s.wait_for("Press CTRL-A Z for help")
        s.send_keys("C-a", "z")
        screen = s.wait_for("Select function or press Enter for none.")
        # Entries are "Dialing directory..D": dots and the command letter.
        letters = set(re.findall(r"\.([A-Z])(?![A-Za-z])", screen))
        self.assertGreaterEqual(len(letters), 25, screen)
        _, text, _ = render(BUILT_PAGE)
        keys = section(text, "COMMAND KEYS")
        described = set(re.findall(r"^       ([A-Z])  ", keys, re.M))
        self.assertEqual(letters, described)
        s.send_keys("Enter")
        s.wait_gone("Select function")
        self.assertEqual(s.leave(), 0)


if __name__ == "__main__":
    harness.main()
