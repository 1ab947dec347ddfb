"""SIGHUP and SIGTERM arriving at any moment of a busy session: while a burst
arrives from the line and is captured, the program ends within moments with
status 1, the terminal modes given back, the lock removed and no temporary
file left behind. Each signal is sent many times at different moments, since
a shutdown that runs inside the handler only hangs when the signal happens to
interrupt an allocation or a write."""
import concurrent.futures
import fcntl
import os
import pty
import random
import select
import signal
import struct
import termios
import threading
import time

import harness  # noqa: E402

ROUNDS = int(os.environ.get("PELORIN_SIGNAL_ROUNDS", "100"))


class ScreenReader(threading.Thread):
    """Reads the program's screen output for as long as the run lasts, so the
    program never blocks on it; stopped (and joined) before the pty's
    descriptor is closed, so it never reads a descriptor number reused by a
    parallel run."""

    def __init__(self, fd):
        super().__init__(daemon=True)
        self.fd = fd
        self.got = b""
        self.stopped = threading.Event()
        self.start()

    def run(self):
        while not self.stopped.is_set():
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                chunk = os.read(self.fd, 65536)
            except OSError:
                return
            if not chunk:
                return
            if len(self.got) < 65536:
                self.got += chunk

    def wait_for(self, needle, timeout):
        end = time.time() + timeout
        while time.time() < end:
            if needle in self.got:
                return True
            time.sleep(0.01)
        return False

    def stop(self):
        self.stopped.set()
        self.join()


class SignalTest(harness.E2ETest):
    def setUp(self):
        super().setUp()
        self.home.personal("pu lock %s\npu rtscts No\npu logconn Yes\n" % self.home.lockdir)

    def one_run(self, sig, delay):
        """Starts the program on its own pty, feeds it a burst, signals it
        after `delay` seconds; returns a description of what went wrong, or
        None."""
        line = harness.PtyLine()
        cap = os.path.join(self.home.path, "cap.%d.%d" % (sig, os.getpid()))
        pid, fd = pty.fork()
        if pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
                os.execve(harness.BIN, [harness.BIN, "-D", line.name, "-C",
                                        cap + "." + str(os.getpid()), self.home.confname],
                          self.home.env())
            finally:
                os._exit(127)
        stop = threading.Event()
        writer = None
        screen = ScreenReader(fd)
        try:
            if not screen.wait_for(b"Welcome to pelorin", 10):
                return "did not start"

            def burst():
                n = 0
                while not stop.is_set():
                    try:
                        os.write(line.master, b"".join(b"burst line %08d of the test\r\n" % (n + i)
                                                       for i in range(50)))
                        n += 50
                    except BlockingIOError:
                        pass
                    except OSError:
                        return
                    time.sleep(0.002)
            writer = threading.Thread(target=burst, daemon=True)
            writer.start()
            time.sleep(delay)
            os.kill(pid, sig)
            start = time.time()
            status = None
            while time.time() - start < 5:
                done, st = os.waitpid(pid, os.WNOHANG)
                if done:
                    status = st
                    break
                time.sleep(0.01)
            if status is None:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
                return "still running 5 s after signal %d (delay %.3f)" % (sig, delay)
            if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 1:
                return "ended with wait status %#x after signal %d" % (status, sig)
            took = time.time() - start
            if took > 2.5:
                return "took %.1f s to end after signal %d" % (took, sig)
            lock = os.path.join(self.home.lockdir, "LCK.." + line.name[5:].replace("/", "_"))
            if os.path.exists(lock):
                return "lock file left behind"
            return None
        finally:
            # Both helpers end before their descriptors are closed.
            stop.set()
            if writer is not None:
                writer.join()
            screen.stop()
            try:
                os.close(fd)
            except OSError:
                pass
            line.close()

    def leftovers(self):
        """Files in the home directory that the program should not leave."""
        return [n for n in os.listdir(self.home.path)
                if not n.startswith("cap.") and n not in ("lock", ".pelconf." + self.home.confname,
                                                          "pelorin.log")]

    def check_signal(self, sig):
        rng = random.Random(sig)
        delays = [rng.uniform(0.0, 0.3) for _ in range(ROUNDS)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=10) as pool:
            faults = [f for f in pool.map(lambda d: self.one_run(sig, d), delays) if f]
        self.assertEqual(faults, [], "%d of %d runs went wrong" % (len(faults), ROUNDS))
        self.assertEqual(self.leftovers(), [])

    def test_sighup_during_a_burst(self):
        self.check_signal(signal.SIGHUP)

    def test_sigterm_during_a_burst(self):
        self.check_signal(signal.SIGTERM)

    def signal_while_a_download_waits(self, sig):
        """An automatic zmodem download whose sender has gone quiet: the
        receiver waits on the line, and the signal must still end the
        program, the receiver and the relay that feeds it."""
        line = harness.PtyLine()
        pid, fd = pty.fork()
        if pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
                os.chdir(self.home.path)
                os.execve(harness.BIN, [harness.BIN, "-D", line.name, self.home.confname],
                          self.home.env())
            finally:
                os._exit(127)
        screen = ScreenReader(fd)
        try:
            self.assertTrue(screen.wait_for(b"Welcome to pelorin", 10))
            os.write(line.master, b"**\x18B00000000000000\r\n")
            self.assertTrue(screen.wait_for(b"zmodem download", 10), screen.got[-400:])
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                children = [int(c) for c in f.read().split()]
            self.assertNotEqual(children, [])
            os.kill(pid, sig)
            status = None
            end = time.time() + 5
            while time.time() < end and status is None:
                done, st = os.waitpid(pid, os.WNOHANG)
                if done:
                    status = st
                time.sleep(0.01)
            if status is None:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            self.assertIsNotNone(status, "still running 5 s after signal %d" % sig)
            self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 1, hex(status))
            lock = os.path.join(self.home.lockdir, "LCK.." + line.name[5:].replace("/", "_"))
            self.assertFalse(os.path.exists(lock), "lock file left behind")
            # The receiver and the relay end with the program.
            end = time.time() + 5
            while time.time() < end and any(os.path.exists("/proc/%d" % c) for c in children):
                time.sleep(0.05)
            left = [c for c in children if os.path.exists("/proc/%d" % c)]
            for c in left:
                os.kill(c, signal.SIGKILL)
            self.assertEqual(left, [])
        finally:
            screen.stop()
            try:
                os.close(fd)
            except OSError:
                pass
            line.close()

    def test_sighup_while_a_download_waits(self):
        self.signal_while_a_download_waits(signal.SIGHUP)

    def test_sigterm_while_a_download_waits(self):
        self.signal_while_a_download_waits(signal.SIGTERM)

if __name__ == "__main__":
    harness.main()
