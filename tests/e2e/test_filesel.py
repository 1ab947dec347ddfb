"""The file selection window as a user meets it in a transfer: tagging files
with awkward names for an upload, filtering with a pattern, and choosing the
directory a download runs in. The protocol programs are stand-ins that write
down the arguments and the directory they were started with."""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"


class FileSelectorTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.conf = self.transfer_dirs("Yes")
        # Stand-in protocol programs that write down their arguments and
        # their working directory, one argument between angle brackets.
        self.showargs = os.path.join(self.home.path, "showargs")
        with open(self.showargs, "w") as f:
            f.write('#!/bin/sh\nfor a in "$@"; do printf "<%s>" "$a"; done > "$HOME/args.tmp"\n'
                    'printf "\\n%s\\n" "$(pwd)" >> "$HOME/args.tmp"\n'
                    'mv "$HOME/args.tmp" "$HOME/args"\n')
        os.chmod(self.showargs, 0o755)
        self.conf += ("pu pname10 YUNNYshowargs\npu pprog10 %s\n"
                      "pu pname11 NDNNYgrabber\npu pprog11 %s\n" % (self.showargs, self.showargs))
        self.line = harness.PtyLine()

    def start(self, extra_conf=""):
        self.home.personal(self.conf + extra_conf)
        s = harness.Session("%s -D %s %s" % (harness.BIN, self.line.name, self.home.confname),
                            self.home.env())
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        return s

    def choose_protocol(self, s, key, name, downs):
        """Opens the upload ("s") or download ("r") menu and picks `name`,
        `downs` rows below the first."""
        s.send_keys(CTRL_A, key)
        s.wait_for(name)
        for _ in range(downs):
            s.send_keys("Down")
        s.send_keys("Enter")

    def wait_file(self, name, timeout=10):
        path = os.path.join(self.home.path, name)
        end = time.time() + timeout
        while time.time() < end:
            if os.path.exists(path):
                with open(path) as f:
                    return f.read()
            time.sleep(0.05)
        self.fail("%s never written" % name)

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_upload_of_tagged_files_with_blanks_quotes_and_a_dash(self):
        for name in ("a b.txt", "it's.txt", "-x.txt", "skip.md"):
            self.write(os.path.join(self.up, name), b"x")
        s = self.start()
        self.choose_protocol(s, "s", "showargs", 5)
        s.wait_for("Select one or more files for upload")
        s.wait_for("[Okay]")
        # [Tag] with a pattern tags the three text files.
        s.send_keys("T")
        s.wait_for("Tag pattern:")
        s.send_literal("*.txt")
        s.send_keys("Enter")
        s.wait_gone("Tag pattern:")
        # [Tag] is now the current command; "O" picks [Okay].
        s.send_keys("O")
        # Each file is one argument; the dashed one is no option.
        self.assertEqual(self.wait_file("args"),
                         "<./-x.txt><a b.txt><it's.txt>\n%s\n" % self.up)
        self.assertEqual(s.leave(), 0)

    def test_show_filters_and_escape_cancels(self):
        for name in ("keep.c", "other.h"):
            self.write(os.path.join(self.up, name), b"x")
        os.mkdir(os.path.join(self.up, "lib.c"))
        s = self.start()
        s.send_keys(CTRL_A, "s")
        s.wait_for("zmodem")
        s.send_keys("Enter")
        s.wait_for("other.h")
        s.send_keys("S")
        s.wait_for("Filename pattern:")
        s.send_literal("*.c")
        s.send_keys("Enter")
        s.wait_gone("other.h")
        screen = s.screen()
        self.assertIn("[..]", screen)
        self.assertIn("[lib.c]", screen)
        self.assertIn("keep.c", screen)
        s.send_keys("Escape")
        s.wait_gone("Select one or more files")
        # Nothing was started; the session goes on.
        s.send_literal("hello")
        self.assertTrue(self.line.wait_received("hello"))
        self.assertEqual(s.leave(), 0)

    def test_download_runs_in_the_directory_chosen(self):
        os.mkdir(os.path.join(self.down, "inbox"))
        s = self.start("pu askdndir Yes\n")
        self.choose_protocol(s, "r", "grabber", 4)
        s.wait_for("Select a directory for download")
        s.wait_for("[inbox]")
        # "..", then "inbox": a double Space enters it.
        s.send_keys("j")
        s.send_keys("Space")
        s.send_keys("Space")
        s.wait_for("down/inbox")
        s.send_keys("Enter")
        # No names for a directory: the program runs in the directory.
        self.assertEqual(self.wait_file("args"), "\n%s\n" % os.path.join(self.down, "inbox"))
        self.assertEqual(s.leave(), 0)


if __name__ == "__main__":
    harness.main()
