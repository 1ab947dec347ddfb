#!/usr/bin/env python3
"""Whole-process benchmark of a terminal program on a serial line.

Megabytes of typical terminal output (plain text, coloured text,
cursor-addressed full-screen frames, UTF-8 text, long lines) go through a pty
line into the program, which runs on an 80x24 pty of its own (the user's
terminal, drained by this script). For each workload it reports the wall
time, the CPU seconds per MiB received (the program and all its processes)
and the bytes written to the user's terminal per byte received.

Programs, all in the same run:
  pelorin -c on      colours reach the terminal (as with screen)
  pelorin -c off     colours off
  screen             GNU screen on the line (`screen PTY 115200`)
  picocom            no emulation at all (`picocom -b 115200 --noreset PTY`)
  relay              a process that only copies the line to the terminal (cat)
With --cases, pelorin also runs with a capture file (-C), with time stamps on
every line (Ctrl-A N), and with both, colours on.
Long lines are sent twice: with line wrap off (pelorin's default, screen with
`wrap off`) and with line wrap on (`-w` for pelorin, screen's default).

At each size, with capture on (-C, alone and with time stamps), the text
workloads are also sent at --loss-rate bytes a second (2 MB/s) as a serial
port delivers them, without waiting for the program: the bytes the line could
not take in time (lost, as a UART overruns) and those missing from the
capture file are counted. And pelorin's screen after each workload
(--screen-mb of it) is compared, row by row with every cell's renditions and
the cursor, with tmux showing the same bytes itself (in a pane of the size of
pelorin's terminal window).

CPU time is the scheduler's own count of each process (/proc/PID/schedstat,
in nanoseconds), so that even the relay's few milliseconds a MiB are
measured.

Then:
  peak RSS (VmHWM) of pelorin with `histlines 5000` in its personal
  configuration, and of screen with `-h 5000`, after the same 20 MiB of text;
  paste: the time for 1 MiB typed into the user's pty to reach the line,
  complete and in order (pelorin and picocom).

    bench/throughput.py --pelorin build/pelorin [--mb 8] [--cores 12,13]
    bench/throughput.py --pelorin build/pelorin --quick      # in about 20 seconds
    bench/throughput.py --pelorin build/pelorin --sizes 80x24,80x25,200x60,400x120 --cases

--sizes runs every program at each window size (rows x columns) in turn; the
workloads are the same bytes at every size (made for 80x24), so the figures
of one size compare with those of another.

--cores runs the whole benchmark (this script included) on those CPUs, e.g.
`--cores 12,13` for 2-core figures; `taskset -c 12,13 bench/throughput.py`
does the same. screen and picocom are Debian packages (apt-get install
screen picocom); a program that is missing is left out with a note.
"""
import argparse
import fcntl
import os
import pty
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

ROWS, COLS = 24, 80
MiB = 1 << 20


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



def workload_long(size, rnd):
    """Lines of 100 to 400 columns, as a log with long records or a build
    with long command lines sends them: cut at the edge with wrap off,
    folded onto the next rows with wrap on."""
    words = ["gcc", "-O2", "-Wall", "-I../include", "-DNDEBUG", "-c", "src/module.c", "-o",
             "obj/module.o", "-fPIC", "-MMD", "-MP", "-MF", "deps/module.d", "--param=x=1"]
    out, n = [], 0
    while n < size:
        width = rnd.randint(100, 400)
        parts, w = [], 0
        while w < width:
            word = rnd.choice(words)
            parts.append(word)
            w += len(word) + 1
        data = (" ".join(parts)[:width] + "\r\n").encode()
        out.append(data)
        n += len(data)
    return b"".join(out)


# name, generator, sent with line wrap on
WORKLOADS = [("plain", workload_plain, False), ("colour", workload_colour, False),
             ("fullscreen", workload_fullscreen, False), ("utf8", workload_utf8, False),
             ("long-nowrap", workload_long, False), ("long-wrap", workload_long, True)]


def run_ns(pid):
    """Nanoseconds a process has run on a CPU, all its threads, from the
    scheduler's own count (far finer than the clock ticks of /proc/PID/stat,
    which a plain relay's few milliseconds per MiB would drown in), or None
    where the kernel does not keep it."""
    total = 0
    try:
        for tid in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                total += int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None
    return total


def read_procs():
    """pid -> (ppid, session, CPU seconds) of every process."""
    procs = {}
    tick = os.sysconf("SC_CLK_TCK")
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % d) as f:
                data = f.read()
        except OSError:
            continue
        rest = data[data.rindex(")") + 2:].split()
        procs[int(d)] = (int(rest[1]), int(rest[3]), (int(rest[11]) + int(rest[12])) / tick)
    return procs


def process_tree(root_pid, procs=None):
    """root_pid and its descendants, and every process of its session (a
    daemonised screen backend leaves the front end's tree)."""
    procs = procs if procs is not None else read_procs()
    tree = {root_pid}
    changed = True
    while changed:
        changed = False
        for pid, (ppid, _, _) in procs.items():
            if ppid in tree and pid not in tree:
                tree.add(pid)
                changed = True
    return tree


def cpu_seconds(pids):
    """CPU seconds used so far by the processes that still run."""
    total = 0.0
    procs = None
    for p in pids:
        ns = run_ns(p)
        if ns is not None:
            total += ns / 1e9
            continue
        procs = procs if procs is not None else read_procs()
        if p in procs:
            total += procs[p][2]
    return total


def vm_hwm_kib(pid):
    """Peak resident set of a process in KiB (0 once it has gone)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


# The window size the programs run at (the workloads keep ROWS x COLS).
WINDOW = [ROWS, COLS]


class Terminal:
    """Runs argv on a fresh pty of the WINDOW size and drains its output."""

    def __init__(self, argv, env):
        self.master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", WINDOW[0], WINDOW[1], 0, 0))
        self.proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=env,
                                     start_new_session=True, close_fds=True)
        os.close(slave)
        self.count = 0
        self.tail = b""
        self.lock = threading.Lock()
        self.event = threading.Condition(self.lock)
        self.running = True
        self.pids = {self.proc.pid}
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
                self.event.notify_all()

    def wait_for(self, marker, timeout):
        end = time.time() + timeout
        with self.lock:
            while marker not in self.tail:
                left = end - time.time()
                if left <= 0 or not self.thread.is_alive():
                    return False
                self.event.wait(min(left, 0.5))
            return True

    def reset_counters(self):
        with self.lock:
            self.count = 0
            self.tail = b""

    def note_processes(self):
        """Remembers the processes the program has started (so that close
        can end them even when they have left the session)."""
        self.pids |= process_tree(self.proc.pid)
        return self.pids

    def close(self, extra_stop=None):
        self.note_processes()
        self.running = False
        if extra_stop is not None:
            extra_stop()
        for pid in sorted(self.pids, reverse=True):
            try:
                os.kill(pid, 15)
            except OSError:
                pass
        try:
            self.proc.wait(timeout=5)
        except Exception:
            self.proc.kill()
            self.proc.wait(timeout=5)
        try:
            os.close(self.master)
        except OSError:
            pass


class Line:
    """The far end of the serial line: a raw pty pair whose slave the
    program opens by name."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        self.name = os.ttyname(self.slave)

    def send(self, data):
        view = memoryview(data)
        while view:
            n = os.write(self.master, view[:65536])
            view = view[n:]

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class Program:
    """How to start one program on a line, and how to know it is ready."""

    def __init__(self, label, argv, ready, wrap_argv=None, stop=None, settle=0.5, keys=b""):
        self.label = label
        self.argv = argv            # line name, wrap on -> argv
        self.ready = ready          # text it shows once it runs
        self.stop = stop            # extra clean-up at close
        self.settle = settle
        self.keys = keys            # typed once it runs (a mode switched on)


def start(prog, line, env, wrap=False, hist=None):
    term = Terminal(prog.argv(line.name, wrap, hist), env)
    if not term.wait_for(prog.ready, 20):
        term.close(prog.stop)
        raise RuntimeError("%s did not start (output: %r)" % (prog.label, term.tail[-300:]))
    if prog.keys:
        os.write(term.master, prog.keys)
        time.sleep(0.3)
    # A warm-up line through the whole path, so that start-up work is done.
    # Sent again until it shows: a program may still be opening the line,
    # and may throw away what came before.
    marker = b"WARMUP%06d" % random.randint(0, 999999)
    for _ in range(40):
        line.send(b"\r\n" + marker + b"\r\n")
        if term.wait_for(marker, 0.5):
            break
    else:
        term.close(prog.stop)
        raise RuntimeError("%s shows nothing from the line" % prog.label)
    time.sleep(prog.settle)
    term.note_processes()
    return term


def feed(term, line, data, label, timeout=600):
    """Sends data and waits for the end marker on the terminal; returns
    (wall seconds, CPU seconds, bytes written to the terminal)."""
    term.reset_counters()
    marker = b"ENDMARK%06d" % random.randint(0, 999999)
    pids = term.note_processes()
    t0 = time.time()
    c0 = cpu_seconds(pids)
    line.send(data + b"\033[H\033[2J" + marker)
    if not term.wait_for(marker, timeout):
        raise RuntimeError("%s: end marker never shown" % label)
    wall = time.time() - t0
    cpu = cpu_seconds(term.note_processes()) - c0
    return wall, cpu, term.count


def run_throughput(prog, env, workloads, results, size):
    for wrap in (False, True):
        todo = [w for w in workloads if w[2] == wrap]
        if not todo:
            continue
        line = Line()
        term = start(prog, line, env, wrap)
        try:
            for wname, data, _ in todo:
                wall, cpu, out = feed(term, line, data, "%s %s" % (prog.label, wname))
                results[(size, prog.label, wname)] = (wall, cpu / (len(data) / MiB),
                                                      out / len(data))
        finally:
            term.close(prog.stop)
            line.close()


def run_rss(prog, env, data, hist):
    """Peak RSS in KiB after data: (the largest process, all its processes)."""
    line = Line()
    term = start(prog, line, env, False, hist)
    try:
        feed(term, line, data, "%s rss" % prog.label)
        pids = term.note_processes()
        sizes = [vm_hwm_kib(p) for p in pids]
        return max(sizes), sum(sizes)
    finally:
        term.close(prog.stop)
        line.close()


def run_paste(prog, env, data):
    """Seconds for data typed on the user's terminal to reach the line, or
    None when what arrived differs from what was typed."""
    line = Line()
    term = start(prog, line, env)
    got = bytearray()
    try:
        # Whatever the program sent on its own at start-up is not the paste.
        fl = fcntl.fcntl(line.master, fcntl.F_GETFL)
        fcntl.fcntl(line.master, fcntl.F_SETFL, fl | os.O_NONBLOCK)
        try:
            while os.read(line.master, 65536):
                pass
        except BlockingIOError:
            pass
        fcntl.fcntl(line.master, fcntl.F_SETFL, fl)

        def typist():
            view = memoryview(data)
            while view:
                try:
                    n = os.write(term.master, view[:4096])
                except OSError:
                    return
                view = view[n:]

        t0 = time.time()
        writer = threading.Thread(target=typist, daemon=True)
        writer.start()
        import select
        deadline = t0 + 300
        while len(got) < len(data) and time.time() < deadline:
            r, _, _ = select.select([line.master], [], [], 1.0)
            if r:
                got += os.read(line.master, 65536)
        elapsed = time.time() - t0
        writer.join(timeout=5)
        return elapsed if bytes(got[:len(data)]) == data else None
    finally:
        term.close(prog.stop)
        line.close()


# What a time stamp at the start of a captured line looks like.
# The most a line delivers at once after a pause of the loss run's sender.
BURST = 8192
STAMP = re.compile(rb"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{3})?\] ", re.M)


def run_loss(prog, env, data, rate, capture):
    """Sends data at `rate` bytes a second as a serial port delivers it: a
    byte the line cannot take when it comes (its buffer full because the
    program did not read in time) is lost, as a UART overruns. A pause of
    this script itself (it shares the cores) is not made up for by a burst
    larger than BURST, which no port sends: the bytes come later instead.
    Returns (bytes lost on the line, bytes missing or wrong in the capture
    file, the rate reached in bytes a second)."""
    if os.path.exists(capture):
        os.unlink(capture)
    line = Line()
    term = start(prog, line, env)
    try:
        with open(capture, "rb") as f:
            start_at = len(f.read())
        fl = fcntl.fcntl(line.master, fcntl.F_GETFL)
        fcntl.fcntl(line.master, fcntl.F_SETFL, fl | os.O_NONBLOCK)
        taken, lost, pos = [], 0, 0
        t0 = t_start = time.monotonic()
        while pos < len(data):
            due = int((time.monotonic() - t0) * rate)
            if due - pos > BURST:
                t0 += (due - pos - BURST) / rate
                due = pos + BURST
            due = min(len(data), due)
            if due <= pos:
                time.sleep(0.0005)
                continue
            chunk = data[pos:due]
            try:
                n = os.write(line.master, chunk)
            except BlockingIOError:
                n = 0
            taken.append(chunk[:n])
            lost += len(chunk) - n
            pos = due
        reached = len(data) / (time.monotonic() - t_start)
        fcntl.fcntl(line.master, fcntl.F_SETFL, fl)
        marker = b"ENDMARK%06d" % random.randint(0, 999999)
        line.send(b"\r\n" + marker + b"\r\n")
        if not term.wait_for(marker, 60):
            raise RuntimeError("%s: end marker never shown" % prog.label)
        want = (b"".join(taken) + b"\r\n" + marker + b"\n").replace(b"\r", b"")
        got = b""
        end = time.time() + 10
        while time.time() < end:
            with open(capture, "rb") as f:
                got = STAMP.sub(b"", f.read()[start_at:])
            if got.endswith(marker + b"\n"):
                break
            time.sleep(0.1)
        # The capture may begin with the rest of the warm-up's line.
        if got.endswith(want):
            wrong = 0
        else:
            same = 0
            while same < min(len(got), len(want)) and got[-1 - same] == want[-1 - same]:
                same += 1
            wrong = len(want) - same
        return lost, wrong, reached
    finally:
        term.close(prog.stop)
        line.close()


class Pane:
    """A command in a private tmux server of a fixed size, for the screens."""

    def __init__(self, command, env, width, height, tmp):
        self.sock = "pelbench%d" % random.randint(0, 99999999)
        conf = os.path.join(tmp, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g escape-time 0\nset -g history-limit 100\n")
        self.rows = height
        self.run("-f", conf, "new-session", "-d", "-x", str(width), "-y", str(height), "-s",
                 "main", command, env=env)

    def run(self, *args, env=None):
        return subprocess.run(["tmux", "-L", self.sock] + list(args), env=env,
                              capture_output=True, timeout=30)

    def picture(self):
        """The rows with their renditions, and the cursor."""
        rows = self.run("capture-pane", "-p", "-e", "-N", "-t", "main").stdout
        cur = self.run("display-message", "-p", "-t", "main", "#{cursor_x},#{cursor_y}").stdout
        return rows.decode("utf-8", "replace").split("\n")[:self.rows], cur.decode().strip()

    def settled(self, marker, timeout=60):
        """The picture once marker shows and it has stopped changing."""
        end = time.time() + timeout
        last, since = None, time.time()
        while time.time() < end:
            cur = self.picture()
            if cur != last:
                last, since = cur, time.time()
            elif marker in "\n".join(cur[0]) and time.time() - since >= 0.5:
                return cur
            time.sleep(0.1)
        return last

    def close(self):
        self.run("kill-server")


def shell_quote(s):
    return "'" + str(s).replace("'", "'\\''") + "'"


def run_screen_check(pel, env, tmp, data, wrap, size):
    """pelorin's screen after data, against tmux showing the same bytes
    itself on a pane of the size of pelorin's terminal window (the status
    line, where there is one, apart): a list of the rows that differ."""
    rows, cols = size
    host_rows = rows - 1 if rows > 24 else rows
    marker = b"SCREENEND%06d" % random.randint(0, 999999)
    stream = os.path.join(tmp, "stream")
    with open(stream, "wb") as f:
        f.write(b"\033[H\033[2J" + (b"" if wrap else b"\033[?7l") + data + b"\r\n" + marker)
    env = dict(env, TERM="xterm")
    envs = " ".join("%s=%s" % (k, shell_quote(v)) for k, v in env.items())
    ref = Pane("env %s sh -c %s" % (envs, shell_quote("stty raw -echo; cat %s; sleep 600"
                                                      % stream)),
               env, cols, host_rows, tmp)
    line = Line()
    argv = [pel, "-o", "-c", "on", "-D", line.name] + (["-w"] if wrap else []) + ["bench"]
    pane = Pane("env %s %s" % (envs, " ".join(shell_quote(a) for a in argv)), env, cols, rows,
                tmp)
    try:
        want = ref.settled(marker.decode())
        end = time.time() + 20
        while b"Welcome to pelorin" not in pane.run("capture-pane", "-p", "-t", "main").stdout:
            if time.time() > end:
                raise RuntimeError("pelorin did not start in tmux")
            time.sleep(0.1)
        with open(stream, "rb") as f:
            line.send(f.read())
        got = pane.settled(marker.decode())
        diff = []
        for y in range(host_rows):
            a = want[0][y] if y < len(want[0]) else ""
            b = got[0][y] if y < len(got[0]) else ""
            if a != b:
                diff.append("row %d: tmux %r, pelorin %r" % (y, a[:120], b[:120]))
        if want[1] != got[1]:
            diff.append("cursor: tmux %s, pelorin %s" % (want[1], got[1]))
        return diff
    finally:
        pane.close()
        ref.close()
        line.close()


def paste_text(size, rnd):
    """Printable text in lines ended by a carriage return, as a paste of a
    file from the clipboard arrives; no control character a program could
    take for a command."""
    out, n = [], 0
    while n < size:
        s = "".join(chr(rnd.randint(32, 126)) for _ in range(rnd.randint(10, 78))) + "\r"
        out.append(s)
        n += len(s)
    return "".join(out).encode()[:size]


def main():
    ap = argparse.ArgumentParser(description="Whole-process terminal benchmark.")
    ap.add_argument("--pelorin", required=True, help="the pelorin binary")
    ap.add_argument("--mb", type=float, default=8.0, help="MiB per workload")
    ap.add_argument("--rss-mb", type=float, default=20.0, help="MiB of text before peak RSS")
    ap.add_argument("--paste-kb", type=int, default=1024, help="KiB pasted")
    ap.add_argument("--cores", help="CPU list to run on, e.g. 12,13 or 6-13")
    ap.add_argument("--quick", action="store_true", help="small sizes: about 20 seconds in all")
    ap.add_argument("--only", help="comma-separated programs: pelorin,screen,picocom,relay")
    ap.add_argument("--workloads",
                    help="comma-separated workloads (default all: %s)"
                    % ",".join(name for name, _, _ in WORKLOADS))
    ap.add_argument("--sizes", default="%dx%d" % (COLS, ROWS),
                    help="window sizes COLSxROWS, comma-separated (default 80x24)")
    ap.add_argument("--cases", action="store_true",
                    help="pelorin with capture, time stamps, and both, as well")
    ap.add_argument("--loss-rate", type=float, default=2e6,
                    help="bytes a second of the loss run with capture (0: none)")
    ap.add_argument("--screen-mb", type=float,
                    help="MiB per workload of the screen check against tmux (default --mb; 0: none)")
    args = ap.parse_args()
    sizes = []
    for part in args.sizes.split(","):
        c, _, r = part.partition("x")
        sizes.append((int(r), int(c)))
    if args.quick:
        args.mb, args.rss_mb, args.paste_kb = 0.25, 1.0, 64
    if args.cores:
        cpus = set()
        for part in args.cores.split(","):
            lo, _, hi = part.partition("-")
            cpus.update(range(int(lo), int(hi or lo) + 1))
        os.sched_setaffinity(0, cpus)
    only = set(args.only.split(",")) if args.only else {"pelorin", "screen", "picocom", "relay"}

    rnd = random.Random(42)
    size = int(args.mb * MiB)
    workloads = []
    made = {}
    chosen = set(args.workloads.split(",")) if args.workloads else None
    if chosen is not None and not chosen <= {name for name, _, _ in WORKLOADS}:
        ap.error("unknown workload in --workloads: %s" % args.workloads)
    for name, gen, wrap in WORKLOADS:
        # Every workload is made, so that each has the same bytes whichever
        # are run.
        if gen not in made:
            made[gen] = gen(size, rnd)
        if chosen is None or name in chosen:
            workloads.append((name, made[gen], wrap))
    rss_data = workload_plain(int(args.rss_mb * MiB), random.Random(7))
    paste = paste_text(args.paste_kb * 1024, random.Random(9))

    tmp = tempfile.mkdtemp(prefix="pelbench.")
    home = os.path.join(tmp, "home")
    lock = os.path.join(tmp, "lock")
    os.makedirs(home)
    os.makedirs(lock)
    for conf, hist in (("bench", 2000), ("bench5000", 5000)):
        with open(os.path.join(home, ".pelconf." + conf), "w") as f:
            f.write("pu lock %s\npu rtscts No\npu histlines %d\n" % (lock, hist))
    for rcname, extra in (("screenrc", ""), ("screenrc.nowrap", "wrap off\n")):
        with open(os.path.join(tmp, rcname), "w") as f:
            f.write("startup_message off\nvbell off\nbell_msg ''\nhardstatus off\n" + extra)
    env = {"HOME": home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TERM": "xterm",
           "LANG": "C.UTF-8", "SCREENDIR": os.path.join(tmp, "screens")}
    os.makedirs(env["SCREENDIR"], mode=0o700)

    pel = os.path.abspath(args.pelorin)

    def pelorin(colour, case=""):
        capture = os.path.join(tmp, "capture.txt")

        def argv(line, wrap, hist):
            a = [pel, "-o", "-c", colour, "-D", line]
            if wrap:
                a.append("-w")
            if "capture" in case:
                a += ["-C", capture]
            return a + ["bench5000" if hist else "bench"]
        # Ctrl-A N: a time stamp on every line.
        keys = b"\x01n" if "stamps" in case else b""
        label = "pelorin-c-" + colour + ("-" + case if case else "")
        prog = Program(label, argv, b"Welcome to pelorin", keys=keys)
        prog.capture = capture if "capture" in case else None
        return prog

    def screen_argv(line, wrap, hist):
        rc = os.path.join(tmp, "screenrc" if wrap else "screenrc.nowrap")
        a = ["screen", "-S", "pelbench", "-c", rc]
        if hist:
            a += ["-h", str(hist)]
        return a + [line, "115200"]

    def screen_stop():
        subprocess.run(["screen", "-S", "pelbench", "-X", "quit"], env=env, timeout=10,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    screen = Program("screen", screen_argv, b"", stop=screen_stop)
    picocom = Program("picocom",
                      lambda line, wrap, hist: ["picocom", "-b", "115200", "--noreset", line],
                      b"Terminal ready")

    relay = Program("relay", lambda line, wrap, hist: ["cat", line], b"", settle=0.2)

    progs = []
    if "pelorin" in only:
        progs += [pelorin("on"), pelorin("off")]
        if args.cases:
            progs += [pelorin("on", "capture"), pelorin("on", "stamps"),
                      pelorin("on", "capture-stamps")]
    if "relay" in only:
        progs.append(relay)
    for name, prog, package in (("screen", screen, "screen"), ("picocom", picocom, "picocom")):
        if name not in only:
            continue
        if shutil.which(name) is None:
            print("%s is not installed (Debian package: %s): left out" % (name, package),
                  file=sys.stderr)
        else:
            progs.append(prog)

    screen_mb = args.mb if args.screen_mb is None else args.screen_mb
    def first_part(data, size):
        """data up to a line end or frame start near size: no sequence cut."""
        if size >= len(data):
            return data
        cut = max(data.rfind(b"\r\n", 0, size) + 2, data.rfind(b"\033[H\033[2J", 0, size))
        return data[:cut]
    screen_data = {name: first_part(data, int(screen_mb * MiB)) for name, data, _ in workloads}
    loss_names = ("plain", "utf8", "long-nowrap")
    results = {}
    rss = {}
    pastes = {}
    losses = {}
    screens = {}
    try:
        for size in sizes:
            WINDOW[:] = size
            if "pelorin" in only and screen_mb > 0 and shutil.which("tmux"):
                for wname, _, wrap in workloads:
                    print("screen check of %s at %dx%d ..." % (wname, size[1], size[0]),
                          file=sys.stderr, flush=True)
                    screens[(size, wname)] = run_screen_check(pel, env, tmp, screen_data[wname],
                                                              wrap, size)
            for prog in progs:
                if getattr(prog, "capture", None) and args.loss_rate > 0:
                    for wname, data, _ in workloads:
                        if wname in loss_names:
                            print("loss of %s with %s at %dx%d ..." % (wname, prog.label, size[1],
                                                                       size[0]),
                                  file=sys.stderr, flush=True)
                            losses[(size, prog.label, wname)] = run_loss(prog, env, data,
                                                                        args.loss_rate,
                                                                        prog.capture)
                print("running %s at %dx%d ..." % (prog.label, size[1], size[0]),
                      file=sys.stderr, flush=True)
                run_throughput(prog, env, workloads, results, size)
                if size != sizes[0]:
                    continue
                if prog.label in ("pelorin-c-on", "screen"):
                    rss[prog.label] = run_rss(prog, env, rss_data, 5000)
                if prog.label in ("pelorin-c-on", "picocom"):
                    pastes[prog.label] = run_paste(prog, env, paste)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)

    cpus = sorted(os.sched_getaffinity(0))
    print("cores: %s; %.2f MiB per workload" % (",".join(map(str, cpus)), args.mb))
    labels = [p.label for p in progs]
    lw = max([14] + [len(l) for l in labels])
    pel_labels = [l for l in labels if l.startswith("pelorin")]
    for size in sizes:
        if len(sizes) > 1:
            print("\n== window %dx%d ==" % (size[1], size[0]))
        print("%-*s %-12s %9s %10s %11s" % (lw, "program", "workload", "wall s", "CPU s/MiB",
                                            "out B/in B"))
        for label in labels:
            for wname, _, _ in workloads:
                if (size, label, wname) in results:
                    wall, cpu, ratio = results[(size, label, wname)]
                    print("%-*s %-12s %9.3f %10.4f %11.3f" % (lw, label, wname, wall, cpu,
                                                               ratio))
        for other in ("screen", "picocom", "relay"):
            if other not in labels:
                continue
            print("\nCPU ratio pelorin / %s (below 1: pelorin uses less)" % other)
            print("%-12s %s" % ("workload", " ".join("%14s" % l[8:] for l in pel_labels)))
            for wname, _, _ in workloads:
                cells = []
                for label in pel_labels:
                    a, b = results.get((size, label, wname)), results.get((size, other, wname))
                    cells.append("%14.2f" % (a[1] / b[1]) if a and b and b[1] > 0
                                 else "%14s" % "-")
                print("%-12s %s" % (wname, " ".join(cells)))
        if any(k[0] == size for k in losses):
            print("\nloss at %.1f MB/s with capture, %.2f MiB each" % (args.loss_rate / 1e6,
                                                                     args.mb))
            print("%-*s %-12s %11s %11s %10s" % (lw, "program", "workload", "line overran",
                                                "capture bad", "MB/s sent"))
            for (sz, label, wname), (lost, wrong, reached) in sorted(losses.items()):
                if sz == size:
                    print("%-*s %-12s %11d %11d %10.2f" % (lw, label, wname, lost, wrong,
                                                          reached / 1e6))
        if any(k[0] == size for k in screens):
            print("\nscreen of pelorin-c-on after %.2f MiB, against tmux showing the same bytes"
                  % screen_mb)
            for wname, _, _ in workloads:
                diff = screens.get((size, wname))
                if diff is None:
                    continue
                print("%-12s %s" % (wname, "identical" if not diff
                                    else "DIFFERS in %d rows" % len(diff)))
                for d in diff[:5]:
                    print("    " + d)
    if rss:
        print("\npeak RSS after %.0f MiB of text, 5000 lines of history" % args.rss_mb)
        for label, (largest, total) in rss.items():
            print("%-14s %8.2f MiB (all its processes: %.2f MiB)" % (label, largest / 1024,
                                                                   total / 1024))
        if "pelorin-c-on" in rss and "screen" in rss:
            # screen runs as two processes, the one the user started and the
            # server that holds the windows and their scroll-back.
            pel_kib, (largest, total) = rss["pelorin-c-on"][1], rss["screen"]
            print("%-14s %8.2f (screen's server alone: %.2f)" % ("pelorin/screen",
                                                               pel_kib / total, pel_kib / largest))
    if pastes:
        print("\npaste of %d KiB typed to the line" % args.paste_kb)
        for label, secs in pastes.items():
            print("%-14s %s" % (label, "%.3f s" % secs if secs is not None
                                else "FAILED: what reached the line differs"))


if __name__ == "__main__":
    main()
