"""Messages stay where the user can read them: what says why the program
ends or refuses something is on the terminal once the screen is given back
(a termination signal, a character set that cannot be converted), a script's
first message starts a row of its own, and the start-up warning of an old
option leaves the welcome text in its place."""
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import test_talvo  # noqa: E402


class MessagesSeenTest(harness.E2ETest):

    def start(self, *options):
        self.line = harness.PtyLine()
        self.home.personal("pu lock %s\npu rtscts No\npu hasdcd No\npu scriptdir %s\n"
                           % (self.home.lockdir, self.home.path))
        s = harness.Session("%s -D %s %s %s" % (harness.BIN, self.line.name, " ".join(options),
                                                self.home.confname), self.home.env())
        self.sessions.append(s)
        return s

    def test_termination_signal_is_told_on_the_terminal_given_back(self):
        s = self.start()
        s.wait_for("Welcome to pelorin")
        pid = None
        end = time.time() + 10
        while pid is None and time.time() < end:
            pid = s.program_pid()
            time.sleep(0.05)
        self.assertIsNotNone(pid)
        os.kill(pid, signal.SIGTERM)
        self.assertEqual(s.exit_status(), 1)
        # The screen of the session is gone; the reason is what is left.
        screen = s.settled_screen(quiet=0.5)
        self.assertIn("Killed by signal 15 !", screen)
        self.assertNotIn("Welcome to pelorin", screen)
        self.assertEqual(os.listdir(self.home.lockdir), [])

    def test_character_set_that_cannot_be_converted_is_refused(self):
        want = "pelorin: cannot convert from BOGUS (-R): Invalid argument"
        s = self.start("-R", "BOGUS")
        self.assertEqual(s.exit_status(), 1)
        screen = s.settled_screen(quiet=0.5)
        self.assertIn(want, screen)
        self.assertNotIn("Welcome to pelorin", screen)
        # Without a terminal too, on the error stream; the line was never
        # claimed.
        rc, out, err = harness.run_cli(["-D", self.line.name, "-R", "BOGUS", self.home.confname],
                                       self.home.env())
        self.assertEqual((rc, err), (1, want + "\n"))
        self.assertEqual(os.listdir(self.home.lockdir), [])

    def test_a_scripts_first_message_starts_a_row_of_its_own(self):
        with open(os.path.join(self.home.path, "hello.lua"), "w") as f:
            f.write("print('hello from the script')\n")
        self.home.use_build_programs()
        s = self.start()
        s.wait_for("Welcome to pelorin")
        self.line.send("prompt$ ")
        s.wait_for("prompt$")
        test_talvo.PelorinScriptTest.run_script(self, s, "hello.lua")
        s.wait_for("hello from the script", timeout=15)
        rows = s.screen_lines()
        self.assertIn("prompt$", [r.rstrip() for r in rows])
        self.assertTrue(any(r.startswith("hello from the script") for r in rows), rows)
        self.assertEqual(s.leave(), 0)

    def test_old_status_line_option_warns_and_the_welcome_text_stays_in_place(self):
        s = self.start("-T")
        s.wait_for("Welcome to pelorin")
        rows = s.screen_lines()
        self.assertIn("WARNING: Option -T ignored, use -F now", rows)
        self.assertTrue(any(r.startswith("Welcome to pelorin") for r in rows), rows)
        self.assertTrue(any(r.startswith("Press CTRL-A Z for help") for r in rows), rows)
        self.assertEqual(s.leave(), 0)


if __name__ == "__main__":
    harness.main()
