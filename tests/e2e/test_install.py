"""Building and installing as a user or a packager does: a Release build of a
copy of the source tree on a machine where CMake finds no GoogleTest and no
Google Benchmark, installed into a staging directory with DESTDIR and into a
prefix of its own, never into the real system.

The copy gets one translation of its own (po/xx.po), so that the message
catalogue machinery has something to compile and install. The build runs
with SOURCE_DATE_EPOCH set, so the build date it records is known."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

FIRST_EPOCH = "1735819200"    # Jan 02 2025 12:00:00 UTC
SECOND_EPOCH = "1741780800"   # Mar 12 2025 12:00:00 UTC

XX_PO = r'''msgid ""
msgstr ""
"Project-Id-Version: pelorin 2.7\n"
"Language: xx\n"
"MIME-Version: 1.0\n"
"Content-Type: text/plain; charset=UTF-8\n"
"Content-Transfer-Encoding: 8bit\n"

msgid "Usage: %s [OPTION]... [configuration]\n"
msgstr "XX-usage: %s [OPTION]... [configuration]\n"
'''

COMPANIONS = ("talvo", "textpump")


def build_dirs(directory, names):
    """Leaves the version control data and every build tree out of the copy."""
    return [n for n in names
            if n in (".git", "__pycache__")
            or os.path.exists(os.path.join(directory, n, "CMakeCache.txt"))]


def has_symbol_table(path):
    """True when the ELF file still has a symbol table (SHT_SYMTAB), that is
    when it was not stripped."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\x7fELF" and data[4] == 2, "not a 64-bit ELF file: %s" % path
    order = "little" if data[5] == 1 else "big"
    shoff = int.from_bytes(data[0x28:0x30], order)
    shentsize = int.from_bytes(data[0x3A:0x3C], order)
    shnum = int.from_bytes(data[0x3C:0x3E], order)
    for i in range(shnum):
        sh = data[shoff + i * shentsize:shoff + (i + 1) * shentsize]
        if int.from_bytes(sh[4:8], order) == 2:
            return True
    return False


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return None


class InstallTest(unittest.TestCase):

    @classmethod
    def run_step(cls, *cmd, **env):
        e = dict(os.environ, TZ="UTC", SOURCE_DATE_EPOCH=FIRST_EPOCH, LANG="C.UTF-8")
        e.update(env)
        p = subprocess.run(list(cmd), env=e, capture_output=True, timeout=240)
        out = p.stdout.decode("utf-8", "replace") + p.stderr.decode("utf-8", "replace")
        if p.returncode != 0:
            raise AssertionError("%s failed:\n%s" % (" ".join(cmd), out))
        return out

    @classmethod
    def setUpClass(cls):
        # The prefix ends up in the defaults of settings (the companion
        # programs' names), which hold 127 characters: under a long TMPDIR
        # the tree goes into a short directory.
        short = "/tmp" if len(tempfile.gettempdir()) > 40 else None
        cls.tmp = tempfile.mkdtemp(prefix="pelinst.", dir=short)
        cls.src = os.path.join(cls.tmp, "src")
        shutil.copytree(harness.SRC, cls.src, ignore=build_dirs, symlinks=True)
        os.makedirs(os.path.join(cls.src, "po"), exist_ok=True)
        with open(os.path.join(cls.src, "po", "xx.po"), "w") as f:
            f.write(XX_PO)
        cls.rel = os.path.join(cls.tmp, "rel")
        cls.prefix = os.path.join(cls.tmp, "prefix")
        cls.stage = os.path.join(cls.tmp, "stage")
        jobs = str(max(1, min(4, len(os.sched_getaffinity(0)))))

        configure = ["cmake", "-S", cls.src, "-B", cls.rel, "-DCMAKE_BUILD_TYPE=Release",
                     "-DCMAKE_INSTALL_PREFIX=" + cls.prefix,
                     "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON",
                     "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"]
        cls.run_step(*configure)
        cls.run_step("cmake", "--build", cls.rel, "-j", jobs)
        # Configured and built again with nothing changed, as ./test.sh and
        # ./run.sh do every time, a minute later.
        cls.run_step(*configure, SOURCE_DATE_EPOCH=str(int(FIRST_EPOCH) + 60))
        cls.second_build = cls.run_step("cmake", "--build", cls.rel, "-j", jobs,
                                        SOURCE_DATE_EPOCH=str(int(FIRST_EPOCH) + 60))
        cls.confdir = cache_value(cls.rel, "PELORIN_CONFDIR")

        # An administrator's own global configuration is already there.
        cls.own_dfl = cls.stage + os.path.join(cls.confdir, "pelconf.dfl")
        os.makedirs(os.path.dirname(cls.own_dfl))
        with open(cls.own_dfl, "w") as f:
            f.write("pu baudrate 9600\n")
        cls.run_step("cmake", "--install", cls.rel, DESTDIR=cls.stage)
        cls.installed = set()
        for root, _, files in os.walk(cls.stage):
            for name in files:
                cls.installed.add(os.path.relpath(os.path.join(root, name), cls.stage))
        # The same, installed into the prefix itself, to be run.
        cls.run_step("cmake", "--install", cls.rel)
        cls.first_version = cls.run_version()

        # A change to one source file, compiled on another day.
        os.utime(os.path.join(cls.src, "src", "session", "commands.cpp"))
        cls.third_build = cls.run_step("cmake", "--build", cls.rel, "-j", jobs,
                                       SOURCE_DATE_EPOCH=SECOND_EPOCH)
        cls.second_version = cls.run_version()

    @classmethod
    def run_version(cls):
        p = subprocess.run([os.path.join(cls.rel, "pelorin"), "-v"], capture_output=True,
                           timeout=20, env={"PATH": "/usr/bin:/bin", "HOME": cls.tmp})
        return p.stdout.decode().split("\n")[0]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def staged(self, path):
        """The staging-directory name of an installed absolute path."""
        return os.path.relpath(path, "/")

    def test_release_build_has_no_tests(self):
        self.assertEqual(cache_value(self.rel, "PELORIN_TESTS"), "OFF")
        self.assertFalse(os.path.exists(os.path.join(self.rel, "tests")))
        self.assertFalse(os.path.exists(os.path.join(self.rel, "bench")))

    def test_installed_files(self):
        completions = cache_value(self.rel, "PELORIN_BASH_COMPLETION_DIR")
        localedir = cache_value(self.rel, "PELORIN_LOCALEDIR")
        expected = {
            self.staged(os.path.join(self.prefix, "bin", "pelorin")),
            self.staged(os.path.join(self.prefix, "share", "man", "man1", "pelorin.1")),
            self.staged(os.path.join(self.prefix, completions, "pelorin")),
            self.staged(os.path.join(self.prefix, cache_value(self.rel, "PELORIN_ZSH_COMPLETION_DIR"),
                                     "_pelorin")),
            self.staged(os.path.join(self.prefix, cache_value(self.rel, "PELORIN_FISH_COMPLETION_DIR"),
                                     "pelorin.fish")),
            self.staged(os.path.join(self.confdir, "pelconf.dfl.example")),
            self.staged(os.path.join(self.confdir, "pelconf.dfl")),
            self.staged(os.path.join(localedir, "xx", "LC_MESSAGES", "pelorin.mo")),
            self.staged(os.path.join(self.prefix, "share", "terminfo", "p", "pelorin")),
            self.staged(os.path.join(self.prefix, "share", "terminfo", "p", "pelorin-256color")),
        }
        # The companion programs and their manual pages, where the tree has
        # them; they may install more files of their own.
        for prog in COMPANIONS:
            if os.path.exists(os.path.join(self.src, prog, "CMakeLists.txt")):
                expected.add(self.staged(os.path.join(self.prefix, "bin", prog)))
            for root, _, files in os.walk(self.src):
                if prog + ".1" in files:
                    expected.add(self.staged(os.path.join(self.prefix, "share", "man", "man1",
                                                          prog + ".1")))
        # The example scripts, where the tree has them.
        examples = os.path.join(self.src, "examples")
        if os.path.isdir(examples):
            for name in os.listdir(examples):
                expected.add(self.staged(os.path.join(self.prefix, "share", "doc", "pelorin",
                                                      "examples", name)))
        self.assertEqual(self.confdir, os.path.join(self.prefix, "etc"))
        self.assertEqual(expected - self.installed, set())
        extra = {p for p in self.installed - expected
                 if not any(prog in p for prog in COMPANIONS)}
        self.assertEqual(extra, set())

    def test_programs_are_installed_stripped(self):
        self.assertTrue(has_symbol_table(os.path.join(self.rel, "pelorin")))
        for prog in ("pelorin",) + COMPANIONS:
            path = os.path.join(self.stage + self.prefix, "bin", prog)
            if prog == "pelorin" or os.path.exists(path):
                with self.subTest(program=prog):
                    self.assertFalse(has_symbol_table(path))
                    self.assertTrue(os.access(path, os.X_OK))

    def test_an_existing_global_configuration_is_kept(self):
        with open(self.own_dfl) as f:
            self.assertEqual(f.read(), "pu baudrate 9600\n")
        with open(os.path.join(self.stage + self.confdir, "pelconf.dfl.example")) as f:
            example = f.read()
        with open(os.path.join(harness.SRC, "etc", "pelconf.dfl.example")) as f:
            self.assertEqual(example, f.read())

    def test_installed_program_uses_the_installed_catalogue_and_directories(self):
        prog = os.path.join(self.prefix, "bin", "pelorin")
        env = {"PATH": "/usr/bin:/bin", "HOME": self.tmp, "LANG": "C.UTF-8"}
        rc, out, _ = run(prog, "-h", env=dict(env, LANGUAGE="xx"))
        self.assertEqual(rc, 1)
        self.assertTrue(out.startswith("XX-usage: pelorin [OPTION]... [configuration]\n"), out)
        self.assertIn("is compiled to %s.\n" % self.confdir, out)
        rc, out, _ = run(prog, "-h", env=env)
        self.assertTrue(out.startswith("Usage: pelorin"), out)

    def test_manual_and_completion_name_the_configuration_directory(self):
        with open(os.path.join(self.stage + self.prefix, "share", "man", "man1",
                               "pelorin.1")) as f:
            page = f.read()
        self.assertIn(".BI %s/pelconf. name" % self.confdir, page)
        self.assertNotIn("/usr/local/etc", page)
        completions = cache_value(self.rel, "PELORIN_BASH_COMPLETION_DIR")
        with open(os.path.join(self.stage + self.prefix, completions, "pelorin")) as f:
            self.assertIn("\n_pelorin_confdir=%s\n" % self.confdir, f.read())
        zsh = cache_value(self.rel, "PELORIN_ZSH_COMPLETION_DIR")
        with open(os.path.join(self.stage + self.prefix, zsh, "_pelorin")) as f:
            self.assertIn("\nlocal _pelorin_confdir=%s\n" % self.confdir, f.read())
        fish = cache_value(self.rel, "PELORIN_FISH_COMPLETION_DIR")
        with open(os.path.join(self.stage + self.prefix, fish, "pelorin.fish")) as f:
            self.assertIn("\nset -g __pelorin_confdir %s\n" % self.confdir, f.read())

    def test_build_date_and_rebuilds(self):
        # Nothing changed: nothing is compiled, linked or regenerated.
        self.assertNotRegex(self.second_build, r"Building|Linking|Noting|Compiling")
        self.assertEqual(self.first_version, "pelorin version 2.7 (compiled Jan 02 2025)")
        # One file changed: it and the build date are compiled, and the date
        # is that of the new build.
        built = re.findall(r"Building CXX object (\S+)", self.third_build)
        self.assertEqual(sorted(os.path.basename(b) for b in built),
                         ["build_date.cpp.o", "commands.cpp.o"])
        self.assertEqual(self.second_version, "pelorin version 2.7 (compiled Mar 12 2025)")

    def test_template_and_translations_kept_up_to_date(self):
        with open(os.path.join(self.rel, "pelorin.pot")) as f:
            pot = f.read()
        self.assertIn('msgid "Leave Pelorin?"', pot)
        self.run_step("cmake", "--build", self.rel, "--target", "update-po")
        with open(os.path.join(self.src, "po", "xx.po")) as f:
            merged = f.read()
        self.assertIn('msgid "Leave Pelorin?"', merged)
        self.assertIn('msgstr "XX-usage: %s [OPTION]... [configuration]\\n"', merged)


class ExampleConfigurationTest(harness.E2ETest):

    def test_every_line_of_the_example_is_understood(self):
        with open(os.path.join(harness.SRC, "etc", "pelconf.dfl.example")) as f:
            self.home.global_conf(f.read())
        # The home's lock directory, and a device that does not exist, so
        # that nothing of the machine's own is touched.
        self.home.personal("pu lock %s\n" % self.home.lockdir)
        missing = os.path.join(self.home.path, "ttyNONE")
        rc, out, err = harness.run_cli(["-D", missing, self.home.confname], self.home.env())
        self.assertEqual(rc, 1)
        self.assertNotIn("unparsable", err)
        self.assertIn("cannot open %s" % missing, err)


def run(*cmd, env):
    p = subprocess.run(list(cmd), env=env, capture_output=True, timeout=20)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


if __name__ == "__main__":
    harness.main()
