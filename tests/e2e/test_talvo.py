"""Scripts as a user meets them: talvo running the shipped examples on its own
against a scripted host (a login prompt, a password prompt that refuses the
first password, a shell; a boot loader counting down to autoboot), and inside
pelorin through the script command and through a dialing-directory entry
with a script, user name and password; Ctrl-C stopping a script that waits;
a script error naming its line; an interpreter that cannot be started."""
import os
import shutil
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_dial import dialdir_file, record  # noqa: E402

LOGINHOST = os.path.join(harness.PEERS, "loginhost.py")
MODEM = os.path.join(harness.PEERS, "modem.py")
CTRL_A = "C-a"


class HostTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.hostlog = os.path.join(self.home.path, "host.log")

    def host(self, *args, mode="pty"):
        """Starts the scripted host; returns the line's name."""
        argv = [sys.executable, LOGINHOST, mode]
        if mode == "unix":
            argv.append(os.path.join(self.home.short, "host.sock"))
        p = subprocess.Popen(argv + ["--log", self.hostlog] + list(args),
                             stdout=subprocess.PIPE, text=True)
        self.procs.append(p)
        self.addCleanup(p.stdout.close)
        name = p.stdout.readline().strip()
        self.assertEqual(p.stdout.readline().strip(), "ready")
        return name

    def host_events(self):
        try:
            with open(self.hostlog) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def write_script(self, name, text, directory=None):
        path = os.path.join(directory or self.home.path, name)
        with open(path, "w") as f:
            f.write(text)
        return path


class StandaloneTest(HostTest):
    """talvo on its own, with the line on standard input and output."""

    maxDiff = None  # a sanitizer's report after a message shows whole

    def talvo(self, line, *argv, env=None, timeout=60):
        if line.startswith("unix#"):
            import socket
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            sock.connect(line[5:])
            fd = os.dup(sock.fileno())
            sock.close()
        else:
            fd = os.open(line, os.O_RDWR | os.O_NOCTTY)
        e = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home.path}
        e.update(env or {})
        try:
            p = subprocess.run([harness.TALVO] + list(argv), stdin=fd, stdout=fd,
                               stderr=subprocess.PIPE, env=e, timeout=timeout,
                               cwd=harness.EXAMPLES)
        finally:
            os.close(fd)
        return p.returncode, p.stderr.decode("utf-8", "replace")

    def test_login_example_tries_again_after_a_refused_password(self):
        line = self.host("--reject-first")
        rc, err = self.talvo(line, "login.lua", env={"LOGIN": "demo", "PASS": "secret"})
        self.assertEqual(rc, 0, err)
        self.assertIn("login.lua: login refused (try 1 of 3)\r\n", err)
        self.assertIn("login.lua: logged in as demo\r\n", err)
        self.assertIn("Last login:", err)  # show(true): the user watched it happen
        self.assertNotIn("secret", err)
        self.assertEqual(self.host_events(),
                         ["login demo", "password wrong", "login demo", "password right"])

    def test_login_example_gives_up_on_a_wrong_password(self):
        line = self.host()
        rc, err = self.talvo(line, "login.lua", env={"LOGIN": "demo", "PASS": "guess"})
        self.assertEqual(rc, 1, err)
        self.assertIn("login.lua: giving up after 3 tries", err)
        self.assertEqual(self.host_events(), ["login demo", "password wrong"] * 3)

    def test_autoboot_example_stops_the_countdown_and_runs_a_command(self):
        line = self.host("--boot", "5")
        t0 = time.time()
        rc, err = self.talvo(line, "autoboot.lua", "printenv", "bootcmd")
        self.assertEqual(rc, 0, err)
        self.assertLess(time.time() - t0, 5, "stopped before the countdown ran out")
        self.assertIn("autoboot.lua: autoboot stopped\r\nbootcmd=run distro_bootcmd\r\n", err)
        self.assertEqual(self.host_events(), ["autoboot stopped", "boot command printenv bootcmd"])

    def test_autoboot_reset_on_a_socket_says_there_are_no_modem_lines(self):
        line = self.host("--boot", "3", mode="unix")
        rc, err = self.talvo("unix#" + line, "autoboot.lua", "reset")
        self.assertEqual(rc, 1)
        self.assertEqual(err, "autoboot.lua:16: set_dtr: the line is a socket, which has no "
                              "modem lines\r\n")

    def test_command_example_prints_the_answer_after_logging_in(self):
        line = self.host()
        rc, err = self.talvo(line, "login.lua", env={"LOGIN": "demo", "PASS": "secret"})
        self.assertEqual(rc, 0, err)
        rc, err = self.talvo(line, "command.lua", "uname", "-a")
        self.assertEqual(rc, 0, err)
        self.assertEqual(err, "TestOS testhost 1.0 armv7l\r\n")
        rc, err = self.talvo(line, "command.lua", "echo", "two", "words")
        self.assertEqual((rc, err), (0, "two words\r\n"))
        # Each run wakes the shell with an empty line first.
        self.assertEqual(self.host_events()[-4:], ["command ", "command uname -a", "command ",
                                                   "command echo two words"])

    def test_check_and_exit_codes(self):
        for example in sorted(os.listdir(harness.EXAMPLES)):
            if example.endswith(".lua"):
                rc, err = self.talvo("/dev/null", "--check", example)
                self.assertEqual((rc, err), (0, "talvo: %s: no errors found\r\n" % example))
        # Lua shortens a longer script name in its messages.
        broken = self.write_script("broken.lua", "send('x')\n\nif then\n", self.home.short)
        rc, err = self.talvo("/dev/null", "--check", broken)
        self.assertEqual(rc, 1)
        self.assertTrue(err.startswith(broken + ":3: unexpected symbol near 'then'"), err)
        seven = self.write_script("seven.lua", "exit(7)\nprint('not reached')\n")
        self.assertEqual(self.talvo("/dev/null", seven), (7, ""))
        rc, err = self.talvo("/dev/null")
        self.assertEqual(rc, 2)
        self.assertIn("talvo: no script named", err)


def line_attrs(path):
    """The terminal attributes a pseudo terminal is left with."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    try:
        return termios.tcgetattr(fd)
    finally:
        os.close(fd)


class OwnLineTest(HostTest):
    """talvo opening the line itself (-D) with pelorin's names and locking: one
    command and its answer as one line of shell."""

    def run_talvo(self, *argv, env=None, timeout=30):
        e = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home.path}
        e.update(env or {})
        p = subprocess.run([harness.TALVO] + list(argv), stdin=subprocess.DEVNULL,
                           capture_output=True, env=e, timeout=timeout, cwd=self.home.path)
        return p.returncode, p.stdout.decode("utf-8", "replace"), \
            p.stderr.decode("utf-8", "replace")

    def test_one_command_on_a_pty_prints_its_answer(self):
        line = self.host()
        lock = os.path.join(self.home.lockdir, "LCK.." + line[len("/dev/"):].replace("/", "_"))
        chunk = 'send("demo\\r") print(select(2, expect("Password: ", 5)))'
        rc, out, err = self.run_talvo("-D", line, "--lock", self.home.lockdir, "-b", "9600",
                                      "-f", "8N2", "-e", chunk)
        self.assertEqual((rc, err), (0, ""))
        # The answer on standard output, in the shell's line ends; what the
        # host said before talvo came (its login prompt) is part of it.
        self.assertEqual(out, "\r\ntesthost login: demo\r\nPassword: \tPassword: \n")
        self.assertFalse(os.path.exists(lock), "the lock is given up at the end")
        attrs = line_attrs(line)
        self.assertEqual(attrs[4], termios.B9600)
        self.assertEqual(attrs[2] & (termios.CSIZE | termios.PARENB | termios.CSTOPB),
                         termios.CS8 | termios.CSTOPB)
        # A pseudo terminal keeps 8 data bits without parity: said, not
        # taken for done.
        rc, out, err = self.run_talvo("-D", line, "--lock", self.home.lockdir, "-f", "7E1",
                                      "-e", chunk)
        self.assertEqual((rc, out), (2, ""))
        self.assertEqual(err, "talvo: cannot set up %s: the line does not take the format 7E1: "
                              "it keeps 8N1\n" % line)
        self.assertFalse(os.path.exists(lock))

    def test_a_time_out_fails_the_command(self):
        line = self.host()
        t0 = time.time()
        rc, out, err = self.run_talvo("-D", line, "--lock", self.home.lockdir, "-e",
                                      'print(select(2, expect("never", 1)))')
        self.assertEqual((rc, out, err), (1, "\n", ""))
        self.assertLess(time.time() - t0, 5)
        # A chunk that ends itself says so with its own code.
        rc, out, err = self.run_talvo("-D", line, "--lock", self.home.lockdir, "-e",
                                      'if not expect("never", 0.2) then exit(3) end')
        self.assertEqual(rc, 3)

    def test_a_line_held_by_another_program_is_refused(self):
        line = self.host()
        name = line[len("/dev/"):].replace("/", "_")
        with open(os.path.join(self.home.lockdir, "LCK.." + name), "w") as f:
            f.write("%10d\n" % os.getppid())  # a live process holds it
        rc, out, err = self.run_talvo("-D", line, "--lock", self.home.lockdir, "-e", "x()")
        self.assertEqual((rc, out), (2, ""))
        self.assertEqual(err, "talvo: %s is locked: another program uses it\n" % line)

    def test_socket_lines_and_their_errors(self):
        sock = self.host(mode="unix")
        rc, out, err = self.run_talvo("-D", "unix#" + sock, "-e",
                                      'send("\\r") local i, t = expect("login: ", 5) print(t)')
        self.assertEqual((rc, err), (0, ""))
        self.assertIn("testhost login: ", out)
        p = subprocess.Popen([sys.executable, os.path.join(harness.PEERS, "linepeer.py"), "tcp",
                              "127.0.0.1:0", "wait", "echo:10"], stdout=subprocess.PIPE,
                             text=True)
        self.procs.append(p)
        self.addCleanup(p.stdout.close)
        addr = p.stdout.readline().strip()
        self.assertEqual(p.stdout.readline().strip(), "ready")
        rc, out, err = self.run_talvo("-D", "tcp#" + addr, "-e",
                                      'send("ping\\n") local i, t = expect("ping", 5) print(t)')
        self.assertEqual((rc, out, err), (0, "ping\n", ""))
        missing = os.path.join(self.home.short, "nobody.sock")  # a socket name must be short
        cases = [
            (["-D", "unix#" + missing, "-e", "x()"],
             "talvo: cannot connect to unix#%s: No such file or directory\n" % missing),
            (["-D", os.path.join(self.home.path, "ttyNONE"), "--lock", self.home.lockdir,
              "-e", "x()"],
             "talvo: cannot open %s: No such file or directory\n"
             % os.path.join(self.home.path, "ttyNONE")),
            (["-D", "unix#" + missing, "-b", "4000001", "-e", "x()"],
             "talvo: the line cannot run at \"4000001\" bit/s\r\nTry \"talvo --help\".\r\n"),
            (["-D", "unix#" + missing, "-f", "8X1", "-e", "x()"],
             "talvo: the format \"8X1\" gives the parity X; give N (none), E (even), O (odd), "
             "M (mark) or S (space)\r\nTry \"talvo --help\".\r\n"),
        ]
        for argv, says in cases:
            rc, out, err = self.run_talvo(*argv)
            self.assertEqual((rc, out, err), (2, "", says), argv)

    def test_ctrl_c_gives_the_lock_up(self):
        line = self.host()
        lock = os.path.join(self.home.lockdir, "LCK.." + line[len("/dev/"):].replace("/", "_"))
        e = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": self.home.path}
        p = subprocess.Popen([harness.TALVO, "-D", line, "--lock", self.home.lockdir, "-e",
                              'print("waiting") expect("never", math.huge)'],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, env=e)
        self.procs.append(p)
        self.addCleanup(p.stderr.close)
        self.addCleanup(p.stdout.close)
        self.assertEqual(p.stdout.readline(), b"waiting\n")
        self.assertTrue(os.path.exists(lock))
        import signal
        p.send_signal(signal.SIGINT)
        rc = p.wait(timeout=5)
        self.assertEqual(rc, 128 + signal.SIGINT)
        self.assertIn(b"interrupted", p.stderr.read())
        self.assertFalse(os.path.exists(lock))

    def example(self, line, *argv, env=None):
        """An example script run as a shell user runs it: talvo -D LINE."""
        return self.run_talvo("-D", line, "--lock", self.home.lockdir,
                              os.path.join(harness.EXAMPLES, argv[0]), *argv[1:], env=env)

    def log_in(self, line, *argv):
        rc, out, err = self.example(line, "login.lua", *argv,
                                    env={"LOGIN": "demo", "PASS": "secret"})
        self.assertEqual(rc, 0, err)
        return out, err

    def test_login_example_keeps_a_transcript_without_the_password(self):
        line = self.host("--reject-first")
        kept = os.path.join(self.home.path, "login.txt")
        out, err = self.log_in(line, kept)
        self.assertIn("login.lua: logged in as demo\n", out)
        with open(kept, "rb") as f:
            text = f.read()
        # Both sides, in order: the name typed, the host's echo, the refusal,
        # the second try; the password masked where it was sent.
        self.assertNotIn(b"secret", text)
        self.assertEqual(text.count(b"********\r"), 2, text)
        self.assertRegex(text, rb"login: demo\rdemo\r\nPassword: \*{8}\r\r\nLogin incorrect")
        self.assertTrue(text.endswith(b"testhost$ "), text)
        self.assertEqual(os.stat(kept).st_mode & 0o777, 0o600)

    def test_autoboot_example_from_a_shell(self):
        line = self.host("--boot", "5")
        rc, out, err = self.example(line, "autoboot.lua", "version", ";", "printenv", "bootcmd")
        self.assertEqual((rc, err), (0, ""))
        self.assertEqual(out, "autoboot.lua: waiting for the boot loader\n"
                              "autoboot.lua: autoboot stopped\n"
                              "U-Boot 2024.01 (test board)\n"
                              "bootcmd=run distro_bootcmd\n")
        self.assertEqual(self.host_events(), ["autoboot stopped", "boot command version",
                                              "boot command printenv bootcmd"])

    def test_linkup_example_retries_until_the_link_is_up(self):
        line = self.host("--link-after", "3")
        self.log_in(line)
        rc, out, err = self.example(line, "linkup.lua", "20")
        self.assertEqual((rc, err), (0, ""))
        self.assertRegex(out, r"^linkup.lua: link up after 3 tries \(\d+\.\d s\)\n$")
        self.assertEqual(self.host_events()[-3:], ["command link"] * 3)
        # A link that never comes up: the limit ends it.
        line = self.host("--link-after", "100")
        self.log_in(line)
        t0 = time.time()
        rc, out, err = self.example(line, "linkup.lua", "2.5")
        self.assertEqual(rc, 1, err)
        self.assertRegex(out, r"^linkup.lua: no link up within 2.5 s \(\d tries\)\n$")
        self.assertLess(time.time() - t0, 10)

    def test_state_example_tells_the_five_states_apart(self):
        boot = self.host("--boot", "30")
        rc, out, err = self.example(boot, "state.lua")
        self.assertEqual((rc, out), (1, "state.lua: autoboot countdown\n"), err)
        # A key stops the countdown (state.lua has seen its words).
        rc, out, err = self.run_talvo("-D", boot, "--lock", self.home.lockdir, "-e",
                                      'send(" ") assert(expect("=> ", 5))')
        self.assertEqual(rc, 0, err)
        rc, out, err = self.example(boot, "state.lua")
        self.assertEqual((rc, out), (2, "state.lua: boot loader prompt\n"), err)
        line = self.host()
        rc, out, err = self.example(line, "state.lua")
        self.assertEqual((rc, out), (3, "state.lua: login prompt\n"), err)
        # The user name typed and left: the host's question waits on the line.
        rc, out, err = self.run_talvo("-D", line, "--lock", self.home.lockdir, "-e",
                                      'send("demo\\r")')
        self.assertEqual(rc, 0, err)
        rc, out, err = self.example(line, "state.lua")
        self.assertEqual((rc, out), (4, "state.lua: password prompt\n"), err)
        self.run_talvo("-D", line, "--lock", self.home.lockdir, "-e",
                       'send("\\r") expect("login: ", 5)')
        self.log_in(line)
        rc, out, err = self.example(line, "state.lua")
        self.assertEqual((rc, out), (0, "state.lua: shell prompt\n"), err)

    def test_sendlines_example_waits_for_the_prompt_and_stops_at_an_error(self):
        line = self.host()
        self.log_in(line)
        commands = self.write_script("commands.txt", "echo one\necho two\nbogus\necho never\n")
        rc, out, err = self.example(line, "sendlines.lua", commands)
        self.assertEqual((rc, err), (1, ""))
        self.assertEqual(out, "sendlines.lua: line 3 failed: bogus\n")
        self.assertEqual(self.host_events()[-4:],
                         ["command ", "command echo one", "command echo two", "command bogus"])

    def test_line_settings_in_mid_script_on_a_pty(self):
        line = self.host()
        chunk = ('set_speed(19200) print(pcall(set_format, "7E1")) set_format("8N2") '
                 'print(modem_lines())')
        rc, out, err = self.run_talvo("-D", line, "--lock", self.home.lockdir, "-e", chunk)
        self.assertEqual((rc, err), (0, ""))
        # A pseudo terminal keeps 8 bits without parity and has no modem
        # lines: both said, neither pretended.
        self.assertEqual(out, "false\tset_format: the line refuses the format 7E1: Invalid "
                              "argument\nnil\n")
        attrs = line_attrs(line)
        self.assertEqual(attrs[5], termios.B19200)
        self.assertTrue(attrs[2] & termios.CSTOPB)

    def test_interact_hands_the_line_to_the_keyboard_until_the_escape(self):
        line = self.host()
        chunk = 'print("over to you") print("back:", interact()) print(expect("x", 0))'
        s = harness.Session("%s -D %s --lock %s -e %s" % (
            harness.TALVO, line, self.home.lockdir, harness.shquote(chunk)),
            self.home.env(), height=12)
        self.sessions.append(s)
        s.wait_for("over to you")
        s.send_literal("demo")
        s.send_keys("Enter")
        s.wait_for("Password:")
        s.send_keys("C-]")
        s.wait_for("back:")
        s.wait_for("nil")
        self.assertRegex(s.screen(), r"back:\s+true\n")
        self.assertEqual(self.host_events(), ["login demo"])

    def test_ask_on_the_terminal_with_a_hidden_answer(self):
        line = self.host()
        chunk = ('local who = ask("Your name? ") local code = ask("Code: ", true) '
                 'print("name " .. who .. ", code " .. code .. " of " .. #code)')
        s = harness.Session("%s -D %s --lock %s -e %s" % (
            harness.TALVO, line, self.home.lockdir, harness.shquote(chunk)),
            self.home.env(), height=12)
        self.sessions.append(s)
        s.wait_for("Your name?")
        s.send_literal("bob")
        s.send_keys("Enter")
        s.wait_for("Code:")
        s.send_literal("4711")
        time.sleep(0.3)
        self.assertNotIn("4711", s.screen())  # typed without echo
        s.send_keys("Enter")
        # The hidden answer is masked in what talvo shows, as the password.
        s.wait_for("name bob, code ******** of 4")
        self.assertNotIn("4711", s.screen())

    def test_the_users_terminal_is_not_taken_for_a_line(self):
        self.write_script("hello.lua", "send('hello')\n")
        s = harness.Session("%s %s" % (harness.TALVO, os.path.join(self.home.path, "hello.lua")),
                            self.home.env(), height=10)
        self.sessions.append(s)
        s.wait_for("standard input is your terminal, not a line")
        self.assertNotIn("hello", s.screen().replace("hello.lua", ""))


class PelorinScriptTest(HostTest):
    """Scripts started by pelorin: the dialog, a dialing entry, Ctrl-C."""

    def start(self, line, extra_conf=""):
        self.home.use_build_programs()
        self.home.personal("pu lock %s\npu rtscts No\npu hasdcd No\npu sound No\n"
                           "pu scriptdir %s\n%s" % (self.home.lockdir, harness.EXAMPLES,
                                                     extra_conf))
        # 25 lines: the status line names the running script.
        s = harness.Session("%s -D %s %s" % (harness.BIN, line, self.home.confname),
                            self.home.env(), height=25)
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        return s

    def activity_log(self):
        try:
            with open(os.path.join(self.home.path, "pelorin.log")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def run_script(self, s, name, user=None, password=None):
        s.send_keys(CTRL_A, "g")
        s.wait_for("Run a script")
        if user is not None:
            s.send_keys("a")
            s.send_literal(user)
            s.send_keys("Enter")
        if password is not None:
            s.send_keys("b")
            s.send_literal(password)
            s.send_keys("Enter")
        s.send_keys("c")
        s.send_literal(name)
        s.send_keys("Enter")
        s.wait_for(name[-25:])  # a longer one scrolls in its field
        s.send_keys("Enter")
        s.wait_gone("Run a script")

    def test_login_through_the_script_command(self):
        s = self.start(self.host("--reject-first"))
        self.run_script(s, "login.lua", "demo", "secret")
        s.wait_for("login.lua: login refused (try 1 of 3)", timeout=15)
        s.wait_for("login.lua: logged in as demo", timeout=15)
        s.wait_gone("script login.l", timeout=10)  # the interpreter has ended
        self.assertNotIn("secret", s.screen())
        # The session is logged in: what the user types reaches the shell.
        s.send_literal("whoami")
        s.send_keys("Enter")
        s.wait_for("demo\n")
        self.assertEqual(self.host_events(), ["login demo", "password wrong", "login demo",
                                              "password right", "command whoami"])
        log = self.activity_log()
        self.assertRegex(log, r"\n?\d{8} \d\d:\d\d:\d\d login.lua: logged in as demo\n")
        self.assertNotIn("secret", log)
        self.assertEqual(s.leave(), 0)

    def test_login_through_a_dialing_entry_with_a_script(self):
        modemlog = os.path.join(self.home.path, "modem.log")
        p = subprocess.Popen([sys.executable, MODEM, "pty", "--log", modemlog, "--host",
                              "--user demo --password secret --reject-first --log %s"
                              % self.hostlog], stdout=subprocess.PIPE, text=True)
        self.procs.append(p)
        line = p.stdout.readline().strip()
        self.assertEqual(p.stdout.readline().strip(), "ready")
        with open(os.path.join(self.home.path, ".dialdir"), "wb") as f:
            f.write(dialdir_file(record(b"Test host", b"5551234", password=b"secret",
                                        script=b"login.lua", username=b"demo")))
        s = self.start(line)
        s.send_keys(CTRL_A, "d")
        s.wait_for("Test host")
        s.send_keys("d")
        s.wait_for("login.lua: logged in as demo", timeout=30)
        self.assertEqual(self.host_events(),
                         ["login demo", "password wrong", "login demo", "password right"])
        with open(modemlog) as f:
            self.assertIn("ATDT5551234", f.read())
        self.assertNotIn("secret", s.screen())
        self.assertNotIn("secret", self.activity_log())
        s.wait_gone("script login.l", timeout=10)
        s.send_literal("echo online")
        s.send_keys("Enter")
        s.wait_for("online\n")
        self.assertEqual(s.leave(), 0)

    def test_the_five_tasks_of_the_examples_through_the_script_command(self):
        # One board from power-on to a shell: stop autoboot and run two
        # commands, tell the state, boot, log in with a transcript, capture
        # uname -a, wait for the link, send a file a line at a time.
        # The board is switched on once the script waits for it.
        power = os.path.join(self.home.path, "power-on")
        line = self.host("--power-on-when", power, "--boot", "30", "--link-after", "2",
                         "--reject-first")
        work = self.home.short  # field C and the interpreter's name share 127 characters
        for name in ("autoboot.lua", "state.lua", "login.lua", "command.lua", "linkup.lua",
                     "sendlines.lua"):
            shutil.copy(os.path.join(harness.EXAMPLES, name), work)
        self.write_script("commands.txt", "echo one\necho two\n", directory=work)
        s = self.start(line, "pu scriptdir %s\n" % work)

        def run(field_c, *shows, user=None, password=None, then=None):
            self.run_script(s, field_c, user, password)
            if then:
                then()
            for text in shows:
                s.wait_for(text, timeout=30)
            s.wait_gone("script " + field_c.split()[0][:7], timeout=10)

        def switch_on():
            s.wait_for("autoboot.lua: waiting for the boot loader")
            open(power, "w").close()

        run("autoboot.lua version ; printenv bootcmd", "autoboot.lua: autoboot stopped",
            "U-Boot 2024.01 (test board)", "bootcmd=run distro_bootcmd", then=switch_on)
        run("state.lua", "state.lua: boot loader prompt",
            "Script state.lua ended: exit status 2")
        s.send_literal("boot")
        s.send_keys("Enter")
        s.wait_for("testhost login:")
        run("login.lua login.txt", "login.lua: login refused (try 1 of 3)",
            "login.lua: logged in as demo", user="demo", password="secret")
        run("command.lua uname -a", "TestOS testhost 1.0 armv7l")
        run("linkup.lua 20", "linkup.lua: link up after 2 tries")
        run("sendlines.lua commands.txt", "sendlines.lua: 2 lines sent")
        run("state.lua", "state.lua: shell prompt")
        self.assertNotIn("secret", s.screen())
        self.assertEqual(s.leave(), 0)
        # The transcript is in the script directory, where the script ran.
        with open(os.path.join(work, "login.txt"), "rb") as f:
            kept = f.read()
        self.assertIn(b"Login incorrect", kept)
        self.assertNotIn(b"secret", kept)
        self.assertEqual(self.host_events()[:3], ["autoboot stopped", "boot command version",
                                                  "boot command printenv bootcmd"])
        self.assertIn("command uname -a", self.host_events())
        self.assertEqual(self.host_events()[-3:],
                         ["command echo one", "command echo two", "command "])

    def test_ctrl_c_stops_a_script_that_waits(self):
        self.write_script("wait.lua", "print('waiting for a prompt that never comes')\n"
                                      "expect('never', 600)\n", self.home.short)
        s = self.start(self.host(), "pu scriptdir %s\n" % self.home.short)
        self.run_script(s, "wait.lua")
        s.wait_for("waiting for a prompt that never comes")
        s.wait_for("script wait.lu")
        t0 = time.time()
        s.send_keys("C-c")
        s.wait_gone("script wait.lu", timeout=5)
        self.assertLess(time.time() - t0, 5)
        # Back in the session: keys reach the line again.
        s.send_literal("demo")
        s.send_keys("Enter")
        s.wait_for("Password:")
        rc = s.leave()
        self.assertEqual(rc, 0, s.screen())

    def test_script_error_shows_its_line_number(self):
        self.write_script("broken.lua", "print('starting')\nsend('\\r')\n\nsned('typo')\n", self.home.short)
        s = self.start(self.host(), "pu scriptdir %s\n" % self.home.short)
        self.run_script(s, "broken.lua")
        s.wait_for("starting")
        s.wait_for("broken.lua:4: attempt to call a nil value (global 'sned')")
        s.wait_gone("script broken.l", timeout=10)
        self.assertEqual(s.leave(), 0)

    def test_ask_opens_a_dialog_and_the_password_is_not_in_the_environment(self):
        self.write_script("ask.lua",
                          "local a = ask('Flash the new image?')\n"
                          "local code = ask('One-time code:', true)\n"
                          "local declined = ask('Escape this one')\n"
                          "print('answer: ' .. tostring(a))\n"
                          "print('code of ' .. #code .. ' characters')\n"
                          "print('declined: ' .. tostring(declined))\n"
                          "local f = io.open('/proc/self/environ')\n"
                          "local env = f:read('a')\n"
                          "f:close()\n"
                          "print('environment clean: ' .. tostring(not env:find('s3cr3t')))\n"
                          "print('password ' .. #password .. ' long')\n", self.home.short)
        s = self.start(self.host(), "pu scriptdir %s\n" % self.home.short)
        self.run_script(s, "ask.lua", "demo", "s3cr3t")
        s.wait_for("Flash the new image?")
        s.send_literal("yes")
        s.send_keys("Enter")
        s.wait_for("One-time code:")
        s.send_literal("4711")
        time.sleep(0.3)
        self.assertNotIn("4711", s.screen())
        s.send_keys("Enter")
        s.wait_for("Escape this one")
        s.send_keys("Escape")
        s.wait_for("answer: yes")
        s.wait_for("code of 4 characters")
        s.wait_for("declined: nil")
        s.wait_for("environment clean: true")
        s.wait_for("password 6 long")
        s.wait_gone("script ask.lu", timeout=10)
        self.assertEqual(s.leave(), 0)

    def test_the_password_stays_off_the_screen_and_out_of_the_capture(self):
        # The host echoes what is typed at its login prompt: sent there, the
        # password comes back under show(true). The script also writes it
        # to its standard error and through print, changed.
        self.write_script("leak.lua",
                          "show(true)\n"
                          "expect('login: ', 5)\n"
                          "send(password .. '\\r')\n"
                          "expect('assword:', 5)\n"
                          "show(false)\n"
                          "io.stderr:write('err ', password, '\\n')\n"
                          "print('upper ' .. password:upper())\n"
                          "print('leak.lua done')\n", self.home.short)
        capture = os.path.join(self.home.short, "capture.txt")  # typed in a dialog field
        s = self.start(self.host(), "pu scriptdir %s\n" % self.home.short)
        s.send_keys(CTRL_A, "l")
        s.wait_for("Capture to which file?")
        s.send_keys("C-u")
        s.send_literal(capture)
        s.send_keys("Enter")
        s.wait_gone("Capture to which file?")
        self.run_script(s, "leak.lua", "demo", "s3cr3t")
        s.wait_for("leak.lua done", timeout=15)
        s.wait_gone("script leak.lu", timeout=10)
        screen = s.screen()
        self.assertEqual(s.leave(), 0)
        with open(capture, "rb") as f:
            kept = f.read()
        self.assertIn(b"leak.lua done", kept)  # the script's messages are captured
        self.assertNotIn(b"s3cr3t", kept.lower())
        self.assertIn("upper ", screen)
        self.assertNotIn("s3cr3t", screen.lower())

    def test_a_long_script_name_stays_in_its_box_and_its_status_field(self):
        name = "wait_for_the_board_to_finish_booting.lua"  # 40 characters
        self.write_script(name, "print('started')\nexpect('never', 600)\n", self.home.short)
        s = self.start(self.host(), "pu scriptdir %s\n" % self.home.short)
        s.send_keys(CTRL_A, "g")
        s.wait_for("Run a script")
        s.send_keys("c")
        s.send_literal(name)
        s.wait_for("finish_booting.lua")  # the field scrolls with the typing
        s.send_keys("Enter")
        s.send_keys("Enter")
        s.wait_for("started")
        # The status line names the script's file in the version's field:
        # its separators stay, the name does not run into the next field.
        s.wait_for("script wait_for_the_boa | VT102 |")
        s.send_keys("C-c")
        s.wait_gone("script wait_for", timeout=5)
        # The dialog again: the name remembered, shown as far as the box
        # allows; editing it leaves nothing of the longer text behind.
        s.send_keys(CTRL_A, "g")
        s.wait_for("Run a script")

        def name_row():
            return [l for l in s.screen_lines() if "Name of script" in l][0]

        row = name_row()
        self.assertIn("Name of script  : " + name[:32], row)
        self.assertNotIn(name[:33], row)
        self.assertTrue(row.rstrip()[-1] in "|\u2551", row)  # the box's right edge
        s.send_keys("c")
        s.send_keys("BSpace", "BSpace", "BSpace", "BSpace")
        time.sleep(0.5)
        row = name_row()
        self.assertTrue(row.rstrip()[-1] in "|\u2551", row)
        self.assertNotIn(".lua", row)  # the four characters are gone from the screen too
        s.send_keys("Escape")
        s.send_keys("Escape")
        s.wait_gone("Run a script")
        self.assertEqual(s.leave(), 0)

    def test_interpreter_that_cannot_be_started_is_named(self):
        # The message is a line of the terminal, cut at its edge as any.
        missing = os.path.join(self.home.short, "bin", "talvo")
        s = self.start(self.host(), "pu scriptprog %s\n" % missing)
        self.run_script(s, "login.lua", "demo", "secret")
        msg = "Cannot run %s: No such file or directory" % missing
        s.wait_for(msg)
        self.assertIn(msg, self.activity_log())
        self.assertEqual(s.leave(), 0)


if __name__ == "__main__":
    harness.main()
