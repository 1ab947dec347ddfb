"""The Debian package as a packager makes it and a user installs it: built
from a copy of the tree with the one documented command, unpacked into a
scratch root and run from there, installed and removed with dpkg in a
scratch root of its own, checked by lintian, and made twice with the same
bytes."""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_install import XX_PO, build_dirs  # noqa: E402

EPOCH = "1735819200"  # Jan 02 2025 12:00:00 UTC


def run(*cmd, **kw):
    p = subprocess.run(list(cmd), capture_output=True, timeout=kw.pop("timeout", 120), **kw)
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


@unittest.skipUnless(shutil.which("dpkg-deb") and shutil.which("cpack"),
                     "dpkg-deb and cpack are needed to make the package")
class PackageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="peldeb.")
        cls.src = os.path.join(cls.tmp, "src")
        shutil.copytree(harness.SRC, cls.src, ignore=build_dirs, symlinks=True)
        os.makedirs(os.path.join(cls.src, "po"), exist_ok=True)
        # A catalogue of a real language, as a translated tree has.
        with open(os.path.join(cls.src, "po", "eo.po"), "w") as f:
            f.write(XX_PO.replace("Language: xx", "Language: eo"))
        cls.build = os.path.join(cls.tmp, "build")
        cls.env = dict(os.environ, SOURCE_DATE_EPOCH=EPOCH, TZ="UTC", LANG="C.UTF-8")
        rc, out, err = run(os.path.join(cls.src, "scripts", "build-deb"), cls.build,
                           env=cls.env, timeout=900)
        if rc != 0:
            raise AssertionError("build-deb failed:\n" + out + err)
        debs = glob.glob(os.path.join(cls.build, "pelorin_*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.root = os.path.join(cls.tmp, "root")
        rc, out, err = run("dpkg-deb", "-x", cls.deb, cls.root)
        assert rc == 0, err

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def field(self, name):
        rc, out, err = run("dpkg-deb", "-f", self.deb, name)
        self.assertEqual(rc, 0, err)
        return out.strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "pelorin")
        self.assertEqual(os.path.basename(self.deb),
                         "pelorin_%s_%s.deb" % (self.field("Version"), self.field("Architecture")))
        depends = self.field("Depends")
        # Found from the programs' own libraries, not written by hand.
        for lib in ("libc6", "libtinfo", "liblua5.4"):
            self.assertIn(lib, depends)
        self.assertEqual(self.field("Suggests"), "lrzsz, ckermit")
        rc, out, err = run("dpkg-deb", "-I", self.deb, "conffiles")
        self.assertEqual((rc, out), (0, "/etc/pelconf.dfl\n"), err)

    def test_files_laid_out_for_debian(self):
        want = [
            "usr/bin/pelorin", "usr/bin/talvo", "usr/bin/textpump",
            "usr/share/man/man1/pelorin.1.gz", "usr/share/man/man1/talvo.1.gz",
            "usr/share/man/man1/textpump.1.gz",
            "usr/share/bash-completion/completions/pelorin",
            "usr/share/zsh/vendor-completions/_pelorin",
            "usr/share/fish/vendor_completions.d/pelorin.fish",
            "usr/share/terminfo/p/pelorin", "usr/share/terminfo/p/pelorin-256color",
            "usr/share/locale/eo/LC_MESSAGES/pelorin.mo",
            "usr/share/doc/pelorin/copyright", "usr/share/doc/pelorin/changelog.gz",
            "etc/pelconf.dfl",
        ]
        for path in want:
            self.assertTrue(os.path.isfile(os.path.join(self.root, path)), path)
        self.assertEqual(glob.glob(os.path.join(self.root, "usr/share/man/man1/*.1")), [])
        self.assertEqual(glob.glob(os.path.join(self.root, "etc/*.example")), [])
        with open(os.path.join(self.root, "usr/share/bash-completion/completions/pelorin")) as f:
            self.assertIn("\n_pelorin_confdir=/etc\n", f.read())

    def test_programs_run_from_the_package(self):
        env = {"PATH": "/usr/bin:/bin", "HOME": self.tmp, "LANG": "C.UTF-8"}
        rc, out, err = run(os.path.join(self.root, "usr/bin/pelorin"), "-v", env=env)
        self.assertTrue(out.startswith("pelorin version %s" % self.field("Version")), out + err)
        rc, out, err = run(os.path.join(self.root, "usr/bin/pelorin"), "-h", env=env)
        self.assertIn("is compiled to /etc.", out)
        examples = glob.glob(os.path.join(self.root, "usr/share/doc/pelorin/examples/*.lua"))
        self.assertTrue(examples)
        for script in examples:
            rc, out, err = run(os.path.join(self.root, "usr/bin/talvo"), "--check", script, env=env)
            self.assertEqual(rc, 0, out + err)
            self.assertIn("no errors found", out + err)

    @unittest.skipUnless(os.geteuid() == 0, "dpkg installs files owned by root")
    def test_installs_and_removes_cleanly(self):
        root = os.path.join(self.tmp, "dpkgroot")
        for d in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers"):
            os.makedirs(os.path.join(root, d))
        open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
        dpkg = ["dpkg", "--root=" + root, "--force-depends", "--force-script-chrootless",
                "--log=/dev/null"]
        rc, out, err = run(*dpkg, "-i", self.deb)
        self.assertEqual(rc, 0, out + err)
        self.assertTrue(os.path.isfile(os.path.join(root, "usr/bin/pelorin")))
        # A configuration the user changed stays when the package is removed,
        # and goes when it is purged.
        with open(os.path.join(root, "etc/pelconf.dfl"), "a") as f:
            f.write("pu baudrate 9600\n")
        rc, out, err = run(*dpkg, "-r", "pelorin")
        self.assertEqual(rc, 0, out + err)
        self.assertFalse(os.path.exists(os.path.join(root, "usr/bin/pelorin")))
        self.assertTrue(os.path.isfile(os.path.join(root, "etc/pelconf.dfl")))
        rc, out, err = run(*dpkg, "-P", "pelorin")
        self.assertEqual(rc, 0, out + err)
        left = [os.path.join(d, f) for d, _, files in os.walk(root) for f in files
                if "/var/lib/dpkg/" not in os.path.join(d, f)]
        self.assertEqual(left, [])

    @unittest.skipUnless(shutil.which("lintian"), "lintian is not installed")
    def test_lintian_finds_no_errors_or_warnings(self):
        rc, out, err = run("lintian", self.deb, timeout=300)
        findings = [l for l in (out + err).splitlines() if l[:2] in ("E:", "W:")]
        self.assertEqual(findings, [])

    def test_made_again_it_is_the_same_bytes(self):
        with open(self.deb, "rb") as f:
            first = f.read()
        time.sleep(1.1)  # files installed anew get other times
        rc, out, err = run("cpack", "-G", "DEB", cwd=self.build, env=self.env, timeout=300)
        self.assertEqual(rc, 0, out + err)
        with open(self.deb, "rb") as f:
            self.assertEqual(f.read(), first)


if __name__ == "__main__":
    unittest.main(verbosity=2)
