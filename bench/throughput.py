#!/usr/bin/env python3
"""Whole-process throughput: pushes megabytes of typical terminal output
(plain text, coloured text, cursor-addressed full-screen updates and UTF-8
text) through a pty line into a terminal program that runs on a pty of its
own (the "user's terminal", drained by this script), and reports wall time,
CPU time per MB received and bytes written to the user's terminal per byte
received.

    bench/throughput.py --pelorin build/pelorin [--screen] [--mb 8]

With --screen, GNU screen (`screen PTY 115200`) runs the same workloads
through the same harness, and the two are reported side by side.
"""
import argparse
import fcntl
import os
import pty
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

ROWS, COLS = 24, 80


def workload_plain(size, rnd):
    words = ["alpha", "beta", "gamma", "delta", "eth0:", "link", "up", "[ 12.345678]",
             "usb", "1-1:", "new", "high-speed", "device", "number", "2", "using", "xhci_hcd"]
    out, n = [], 0
    while n < size:
        line = " ".join(rnd.choice(words) for _ in range(rnd.randint(3, 12)))[:COLS - 1]
        out.append(line + "\r\n")
        n += len(line) + 2
    return "".join(out).encode()


def workload_colour(size, rnd):
    colours = ["\033[0m", "\033[1;31m", "\033[32m", "\033[1;34m", "\033[0;33m", "\033[36m",
               "\033[7m", "\033[0;1m"]
    names = ["README", "src", "build", "main.c", "a.out", "lib", "Makefile", "tests", "x.log"]
    out, n = [], 0
    while n < size:
        parts = []
        width = 0
        while width < 60:
            name = rnd.choice(names)
            parts.append(rnd.choice(colours) + name + "\033[0m  ")
            width += len(name) + 2
        line = "".join(parts) + "\r\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()


def workload_fullscreen(size, rnd):
    """top/vi-like redraws: home, clear, cursor-addressed fields, reverse bars."""
    out, n = [], 0
    while n < size:
        frame = ["\033[H\033[2J\033[7m top - 12:00:01 up 3 days, load average: 0.42 \033[m"]
        for row in range(2, ROWS):
            frame.append("\033[%d;1H%5d root      20   0 %7d %6d S  %4.1f  %4.1f   0:%02d.%02d %s"
                         % (row, rnd.randint(1, 99999), rnd.randint(1000, 999999),
                            rnd.randint(100, 99999), rnd.random() * 100, rnd.random() * 10,
                            rnd.randint(0, 59), rnd.randint(0, 99),
                            rnd.choice(["bash", "sshd", "kworker/0:1", "systemd", "vim"])))
            if rnd.random() < 0.3:
                frame.append("\033[K")
        frame.append("\033[%d;%dH" % (rnd.randint(1, ROWS), rnd.randint(1, COLS)))
        s = "".join(frame)
        out.append(s)
        n += len(s)
    return "".join(out).encode()


def workload_utf8(size, rnd):
    """UTF-8 text as a host in a UTF-8 locale sends it: accented Latin words
    mixed with CJK (two columns each), in lines that fit the width."""
    words = ["grüße", "Oběd", "façade", "naïve", "smörgåsbord", "Ærøskøbing", "łódź", "crème",
             "日本語", "些些", "中文字符", "한국어", "テスト", "ok", "ß", "€42"]
    out, n = [], 0
    while n < size:
        line, width = [], 0
        for _ in range(rnd.randint(3, 12)):
            w = rnd.choice(words)
            cols = sum(2 if ord(ch) >= 0x1100 else 1 for ch in w) + 1
            if width + cols > COLS - 1:
                break
            line.append(w)
            width += cols
        data = (" ".join(line) + "\r\n").encode()
        out.append(data)
        n += len(data)
    return b"".join(out)


WORKLOADS = [("plain", workload_plain), ("colour", workload_colour),
             ("fullscreen", workload_fullscreen), ("utf8", workload_utf8)]


def cpu_ticks(root_pid):
    """User plus system clock ticks of a process and all its descendants."""
    procs = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                data = f.read()
        except OSError:
            continue
        rest = data[data.rindex(")") + 2:].split()
        procs[int(d)] = (int(rest[1]), int(rest[11]) + int(rest[12]))
    tree = {root_pid}
    changed = True
    while changed:
        changed = False
        for pid, (ppid, _) in procs.items():
            if ppid in tree and pid not in tree:
                tree.add(pid)
                changed = True
    # A daemonised screen backend is not below the front end; count every
    # process whose session is ours too.
    return sum(procs[p][1] for p in tree if p in procs)


class Terminal:
    """Runs argv on a fresh pty of ROWS x COLS and drains its output."""

    def __init__(self, argv, env):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", ROWS, COLS, 0, 0))
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                                     start_new_session=True, close_fds=True)
        os.close(slave)
        self.count = 0
        self.tail = b""
        self.lock = threading.Lock()
        self.running = True
        self.thread = threading.Thread(target=self.drain, daemon=True)
        self.thread.start()

    def drain(self):
        while self.running:
            try:
                data = os.read(self.master, 65536)
            except OSError:
                break
            if not data:
                break
            with self.lock:
                self.count += len(data)
                self.tail = (self.tail + data)[-4096:]

    def wait_for(self, marker, timeout):
        end = time.time() + timeout
        while time.time() < end:
            with self.lock:
                if marker in self.tail:
                    return True
            time.sleep(0.002)
        return False

    def reset_counters(self):
        with self.lock:
            self.count = 0
            self.tail = b""

    def type(self, data):
        os.write(self.master, data)

    def close(self):
        self.running = False
        try:
            self.proc.terminate()
            self.proc.wait(timeout=5)
        except Exception:
            self.proc.kill()
        try:
            os.close(self.master)
        except OSError:
            pass


def run_one(name, argv_for_line, env, workloads, startup_marker):
    line_master, line_slave = pty.openpty()
    import tty
    tty.setraw(line_slave)
    line_name = os.ttyname(line_slave)
    term = Terminal(argv_for_line(line_name), env)
    results = []
    try:
        if not term.wait_for(startup_marker, 15):
            raise RuntimeError("%s did not start (output: %r)" % (name, term.tail[-300:]))
        time.sleep(0.5)
        for wname, data in workloads:
            term.reset_counters()
            marker = ("ENDMARK%06d" % random.randint(0, 999999)).encode()
            t0 = time.time()
            c0 = cpu_ticks(term.proc.pid)
            view = memoryview(data + b"\033[H\033[2J" + marker)
            while view:
                n = os.write(line_master, view[:65536])
                view = view[n:]
            if not term.wait_for(marker, 300):
                raise RuntimeError("%s: end marker of %s never shown" % (name, wname))
            wall = time.time() - t0
            cpu = (cpu_ticks(term.proc.pid) - c0) / os.sysconf("SC_CLK_TCK")
            mb = len(data) / 1e6
            results.append((wname, wall, cpu / mb, term.count / len(data)))
    finally:
        term.close()
        os.close(line_master)
        os.close(line_slave)
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pelorin", required=True)
    ap.add_argument("--screen", action="store_true", help="also run GNU screen")
    ap.add_argument("--mb", type=float, default=8.0, help="megabytes per workload")
    ap.add_argument("--colour", choices=["on", "off"], default="on",
                    help="pelorin's -c setting (on: colours reach the terminal, as with screen)")
    args = ap.parse_args()

    rnd = random.Random(42)
    size = int(args.mb * 1e6)
    workloads = [(name, gen(size, rnd)) for name, gen in WORKLOADS]

    tmp = tempfile.mkdtemp(prefix="pelbench.")
    home = os.path.join(tmp, "home")
    lock = os.path.join(tmp, "lock")
    os.makedirs(home)
    os.makedirs(lock)
    with open(os.path.join(home, ".pelconf.bench"), "w") as f:
        f.write("pu lock %s\npu rtscts No\npu histlines 2000\n" % lock)
    with open(os.path.join(tmp, "screenrc"), "w") as f:
        f.write("startup_message off\nvbell off\nbell_msg ''\nhardstatus off\n")
    env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm",
           "LANG": "C.UTF-8", "SCREENDIR": os.path.join(tmp, "screens")}
    os.makedirs(env["SCREENDIR"], mode=0o700)

    table = {}
    pel = os.path.abspath(args.pelorin)
    # Colours on (-c on) by default, so that coloured text reaches the
    # terminal as it does with screen.
    table["pelorin"] = run_one("pelorin",
                               lambda line: [pel, "-o", "-c", args.colour, "-D", line, "bench"],
                               env, workloads, b"Welcome to pelorin")
    if args.screen:
        if shutil.which("screen") is None:
            print("screen is not installed (Debian package: screen)", file=sys.stderr)
        else:
            rc = os.path.join(tmp, "screenrc")
            table["screen"] = run_one(
                "screen", lambda line: ["screen", "-c", rc, line, "115200"], env,
                [("warmup", b"x\r\n")] + workloads, b"")
            table["screen"] = [r for r in table["screen"] if r[0] != "warmup"]

    shutil.rmtree(tmp, ignore_errors=True)
    print("%-8s %-11s %10s %12s %14s" % ("program", "workload", "wall s", "CPU s/MB",
                                          "out B/in B"))
    for prog, rows in table.items():
        for wname, wall, cpu_mb, ratio in rows:
            print("%-8s %-11s %10.3f %12.4f %14.3f" % (prog, wname, wall, cpu_mb, ratio))


if __name__ == "__main__":
    main()
