"""A remote serial port over RFC 2217 as a user meets it, against ser2net's
telnet(rfc2217) accepter on a pseudo terminal: zmodem transfers through it
arrive byte for byte both ways (0xFF bytes included, which telnet doubles),
a Ctrl-A P speed change reaches the far pty (a speed without a
termios code such as 74880 too), text typed and received passes
with its 0xFF bytes, and the line connects again when the server comes
back.

ser2net cannot set DTR on a pseudo terminal and never acknowledges that
command; pelorin never waits for acknowledgements, which these tests show
by working at all."""
import fcntl
import os
import shutil
import socket
import struct
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

CTRL_A = "C-a"
SER2NET = shutil.which("ser2net") or "/usr/sbin/ser2net"
# struct termios2, whose last two words are the speeds in bit/s.
TERMIOS2 = struct.Struct("=IIIIB19sII")
TCGETS2 = 0x80000000 | (TERMIOS2.size << 16) | (ord("T") << 8) | 0x2A


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class FarProgram:
    """A program on the far pty, through a socket pair: lrzsz flushes a
    terminal it runs on when it ends and may throw its own last bytes away,
    a socket has nothing to flush."""

    def __init__(self, master, argv, cwd):
        self.master = master
        self.mine, theirs = socket.socketpair()
        self.proc = subprocess.Popen(argv, stdin=theirs, stdout=theirs,
                                     stderr=subprocess.DEVNULL, cwd=cwd)
        theirs.close()
        self.done = False
        self.thread = threading.Thread(target=self.copy, daemon=True)
        self.thread.start()

    def copy(self):
        """Copies both ways until the program has ended and everything it
        wrote has reached the pty."""
        import select
        os.set_blocking(self.master, False)
        self.mine.setblocking(False)
        to_prog, to_line, ended = b"", b"", False
        while not self.done and not (ended and not to_line):
            readers = [self.master] + ([] if ended else [self.mine])
            writers = ([self.master] if to_line else []) + ([self.mine] if to_prog else [])
            r, w, _ = select.select(readers, writers, [], 0.1)
            try:
                if self.master in r:
                    to_prog += os.read(self.master, 65536)
                if self.mine in r:
                    chunk = self.mine.recv(65536)
                    if chunk:
                        to_line += chunk
                    else:
                        ended = True
                if self.master in w and to_line:
                    to_line = to_line[os.write(self.master, to_line):]
                if self.mine in w and to_prog:
                    to_prog = to_prog[self.mine.send(to_prog):]
            except (BlockingIOError, InterruptedError):
                pass
            except OSError:
                if self.mine in r or self.mine in w:
                    ended = True
                    to_prog = b""

    def wait(self, timeout=60):
        try:
            return self.proc.wait(timeout)
        finally:
            self.thread.join(10)  # the last bytes reach the line
            self.done = True
            self.mine.close()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.done = True


class Rfc2217Test(harness.E2ETest):
    def setUp(self):
        super().setUp()
        # Never skipped: scripts/setup.sh installs ser2net, and a machine
        # without it is one the tests must not pass on.
        self.assertTrue(os.path.exists(SER2NET),
                        "ser2net is not installed (scripts/setup.sh installs it)")
        self.conf = self.transfer_dirs("No") + "pu baudrate 115200\n"
        self.pty = harness.PtyLine()
        self.lines.append(self.pty)
        self.port = free_port()
        self.far_programs = []
        self.ser2net = None
        self.start_ser2net()

    def tearDown(self):
        for p in self.far_programs:
            p.kill()
        self.stop_ser2net()
        super().tearDown()

    def start_ser2net(self):
        conf = os.path.join(self.home.path, "ser2net.yaml")
        with open(conf, "w") as f:
            f.write("connection: &far\n"
                    "  accepter: telnet(rfc2217),tcp,127.0.0.1,%d\n"
                    "  connector: serialdev,%s,115200n81,local\n"
                    "  options:\n"
                    "    kickolduser: true\n" % (self.port, self.pty.name))
        self.ser2net = subprocess.Popen(
            [SER2NET, "-n", "-u", "-c", conf, "-P", os.path.join(self.home.path, "ser2net.pid")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Waits for the listening socket without connecting to it: a
        # connection of the test's own would have ser2net open the far pty,
        # drop it again and kick that user when pelorin comes, while the
        # test already talks to the port.
        end = time.time() + 10
        while time.time() < end:
            if self.listening():
                return
            time.sleep(0.05)
        self.fail("ser2net does not listen")

    def listening(self):
        """True when something listens on 127.0.0.1 at self.port."""
        local = "0100007F:%04X" % self.port
        with open("/proc/net/tcp") as f:
            for row in f.readlines()[1:]:
                fields = row.split()
                if fields[1] == local and fields[3] == "0A":  # LISTEN
                    return True
        return False

    def stop_ser2net(self):
        if self.ser2net and self.ser2net.poll() is None:
            self.ser2net.terminate()
            try:
                self.ser2net.wait(5)
            except subprocess.TimeoutExpired:
                self.ser2net.kill()
                self.ser2net.wait()

    def start(self, *extra):
        self.home.personal(self.conf)
        s = harness.Session("%s -D rfc2217#127.0.0.1:%d %s %s" % (
            harness.BIN, self.port, " ".join(extra), self.home.confname),
                            self.home.env(), height=25)
        self.sessions.append(s)
        s.wait_for("Welcome to pelorin")
        return s

    def far_side(self, *argv):
        p = FarProgram(self.pty.master, list(argv), self.far)
        self.far_programs.append(p)
        return p

    def far_speed(self):
        fd = os.open(self.pty.name, os.O_RDWR | os.O_NOCTTY)
        try:
            return termios.tcgetattr(fd)[5]
        finally:
            os.close(fd)

    def wait_far_speed(self, speed, timeout=10):
        end = time.time() + timeout
        while time.time() < end:
            if self.far_speed() == speed:
                return
            time.sleep(0.05)
        self.fail("the far pty runs at %r, not %r" % (self.far_speed(), speed))

    def far_bps(self):
        """The far pty's speed in bit/s, any speed (TCGETS2 on its master)."""
        return TERMIOS2.unpack(fcntl.ioctl(self.pty.master, TCGETS2, bytes(TERMIOS2.size)))[7]

    def write(self, path, data):
        with open(path, "wb") as f:
            f.write(data)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_text_with_ff_bytes_both_ways_and_the_speed_change(self):
        capture = os.path.join(self.home.path, "cap")
        s = self.start("-C", capture)
        self.wait_far_speed(termios.B115200)
        s.wait_for("115200 8N1")  # the status line shows the port's speed
        self.pty.send(b"from the port \xff\xfe end\r\n")
        s.wait_for("from the port")
        s.send_literal("abc")
        self.assertTrue(self.pty.wait_received("abc"),
                        "the port received %r; pelorin shows:\n%s" % (self.pty.received, s.screen()))
        self.assertNotIn(b"\xff", self.pty.received, "no telnet bytes reach the port")

        s.send_keys(CTRL_A, "p")
        s.wait_for("Comm Parameters")
        s.send_keys("C")  # 9600
        s.wait_for("Current:  9600")
        s.send_keys("Enter")
        s.wait_gone("Comm Parameters")
        self.wait_far_speed(termios.B9600)

        # The line-control window shows the remote port's settings and
        # modem lines.
        s.send_keys(CTRL_A, "v")
        s.wait_for("Settings  9600 8N1")
        self.assertNotIn("no modem lines", s.screen())
        s.send_keys("p")  # a DTR pulse ser2net cannot do on a pty: no hang
        s.wait_for("DTR pulsed.")
        s.send_keys("b")
        s.wait_for("BREAK sent.")
        s.send_keys("Escape")
        s.wait_gone("Line control")
        self.pty.send("still here\r\n")
        s.wait_for("still here")
        self.assertEqual(s.leave(), 0)
        # The bytes as the port sent them: telnet's doubled 0xFF made one.
        with open(capture, "rb") as f:
            self.assertIn(b"from the port \xff\xfe end\n", f.read())

    def test_a_speed_without_a_code_reaches_the_far_pty(self):
        s = self.start("-b", "74880")
        s.wait_for("| 74880 8N1 |")
        end = time.time() + 10
        while time.time() < end and self.far_bps() != 74880:
            time.sleep(0.05)
        self.assertEqual(self.far_bps(), 74880)
        s.send_keys(CTRL_A, "p")
        s.wait_for("F: <other>")
        s.send_keys("F")
        s.wait_for("Speed in bit/s:")
        s.send_keys("C-u")
        s.send_literal("250000")
        s.send_keys("Enter")
        s.wait_for("Current: 250000 8N1")
        s.send_keys("Enter")
        s.wait_gone("Comm Parameters")
        s.wait_for("| 250000 8N1 |")
        end = time.time() + 10
        while time.time() < end and self.far_bps() != 250000:
            time.sleep(0.05)
        self.assertEqual(self.far_bps(), 250000)
        self.pty.send("at that speed\r\n")
        s.wait_for("at that speed")
        self.assertEqual(s.leave(), 0)

    def talvo(self, *chunks, speed="74880"):
        """Starts talvo on the remote port with the chunks given."""
        argv = [harness.TALVO, "-D", "rfc2217#127.0.0.1:%d" % self.port, "-b", speed,
                "--lock", self.home.lockdir]
        for c in chunks:
            argv += ["-e", c]
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             env=self.home.env())
        self.procs.append(p)
        return p

    def test_talvo_runs_one_command_on_the_remote_port(self):
        # The pty stays open on this side too, so that what ser2net writes
        # to it stays there when ser2net lets it go.
        held = os.open(self.pty.name, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, held)
        p = self.talvo('send("version\\r") print(select(2, expect("> ", 10)))',
                       'set_speed(9600) set_format("8N2") set_dtr(false) send_break()',
                       'local m = modem_lines() print(m.dtr, m.rts)',
                       'send("done\\r") expect("bye", 10)')
        self.assertTrue(self.pty.wait_received("version\r"), self.pty.received)
        self.assertEqual(self.far_bps(), 74880, "the speed asked for, read back at the far pty")
        self.pty.send(b"fw \xff 1.2\r\n> ")
        self.assertTrue(self.pty.wait_received("done\r"), self.pty.received)
        # The port's settings while talvo has it (ser2net puts the pty back
        # as it was when the connection ends).
        self.wait_far_speed(termios.B9600)
        # A pty keeps the stop bits of a format (it runs 8 bits without
        # parity whatever it is told).
        self.assertTrue(termios.tcgetattr(held)[2] & termios.CSTOPB)
        self.pty.send("bye")
        out, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 0, err)
        # The answer as the port sent it (telnet's doubled 0xFF made one),
        # and the modem lines as set.
        self.assertEqual(out, b"fw \xff 1.2\r\n> \t> \nfalse\ttrue\n")
        self.assertNotIn(b"\xff", self.pty.received, "no telnet bytes reach the port")

    def test_talvo_exits_1_when_the_remote_port_does_not_answer(self):
        p = self.talvo('send("version\\r") print(select(2, expect("> ", 1)))', speed="115200")
        out, err = p.communicate(timeout=30)
        self.assertEqual(p.returncode, 1, err)
        self.assertEqual(out, b"\n")
        self.assertTrue(self.pty.wait_received("version\r"))

    def test_zmodem_upload_and_download_arrive_byte_for_byte(self):
        up = os.urandom(40000) + b"\xff" * 300
        down = b"\xff\xff" + os.urandom(30000)
        self.write(os.path.join(self.up, "up.bin"), up)
        self.write(os.path.join(self.far, "down.bin"), down)
        s = self.start()
        s.send_keys(CTRL_A, "s")
        s.wait_for("zmodem")
        s.send_keys("Enter")
        s.wait_for("Please enter file names")
        s.send_literal("up.bin")
        s.send_keys("Enter")
        s.wait_for("zmodem upload - Press CTRL-C to quit")
        far = self.far_side("rz", "-b", "-y")
        self.assertEqual(far.wait(), 0)
        s.wait_gone("Press CTRL-C to quit", timeout=30)
        self.assertTrue(self.read(os.path.join(self.far, "up.bin")) == up, "upload intact")

        s.send_keys(CTRL_A, "r")
        s.wait_for("zmodem")
        far = self.far_side("sz", "-b", "down.bin")
        s.send_keys("Enter")
        self.assertEqual(far.wait(), 0)
        s.wait_gone("Press CTRL-C to quit", timeout=30)
        self.assertTrue(self.read(os.path.join(self.down, "down.bin")) == down,
                        "download intact")
        # The session has the line again afterwards.
        self.pty.send("after the transfers\r\n")
        s.wait_for("after the transfers")
        self.assertEqual(s.leave(), 0)

    def test_connects_again_when_the_server_comes_back(self):
        s = self.start()
        self.pty.send("first\r\n")
        s.wait_for("first")
        self.stop_ser2net()
        s.wait_for("Cannot open", timeout=15)
        self.start_ser2net()
        s.wait_gone("Cannot open", timeout=15)
        # The new connection gets the port's settings again.
        self.wait_far_speed(termios.B115200)
        self.pty.send("second\r\n")
        s.wait_for("second")
        self.assertEqual(s.leave(), 0)


    def test_talvo_opens_the_remote_port_itself(self):
        # The far side answers a ping with 0xFF bytes in both, which telnet
        # doubles on the way; talvo sets the remote port's speed with -b.
        got, speeds = [], []

        def far():
            data = b""
            end = time.time() + 20
            while not data.endswith(b"\r") and time.time() < end:
                try:
                    data += os.read(self.pty.master, 1024)
                except (BlockingIOError, OSError):
                    time.sleep(0.05)  # EIO until ser2net has opened the pty
            got.append(data)
            # Read while talvo is still connected: ser2net may give the pty
            # its own settings back once the connection ends.
            speeds.append(self.far_speed())
            os.write(self.pty.master, b"pong \xff\xfe done\n")

        t = threading.Thread(target=far, daemon=True)
        t.start()
        chunk = ('send("ping \\255\\r") local i, text = expect("done", 5) '
                 'io.stdout:write(before())')
        p = subprocess.run([harness.TALVO, "-D", "rfc2217#127.0.0.1:%d" % self.port, "-b", "9600",
                            "-e", chunk], stdin=subprocess.DEVNULL, capture_output=True,
                           timeout=30, env=self.home.env())
        t.join(5)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertEqual(got, [b"ping \xff\r"])
        self.assertEqual(p.stdout, b"pong \xff\xfe ")
        self.assertEqual(speeds, [termios.B9600])
        # A speed without a standard code reaches the port in bit/s.
        p = subprocess.run([harness.TALVO, "-D", "rfc2217#127.0.0.1:%d" % self.port, "-b",
                            "74880", "-e", "send('x')"], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=30, env=self.home.env())
        self.assertEqual((p.returncode, p.stderr), (0, b""))

if __name__ == "__main__":
    harness.main()
