#!/usr/bin/env python3
"""A slow device on the far side of a line, for upload tests.

  slowhost.py pty  [OPTIONS]        make a pty pair; the program opens the slave
  slowhost.py unix PATH [OPTIONS]   listen on a Unix-domain socket ("unix#PATH")

Options:
  --bps N        the pace at which the device takes bytes in, in bits per
                 second at 10 bits a byte (default 9600: 960 bytes a second)
  --buffer N     its receive buffer in bytes (default 256); what arrives while
                 it is full is lost, as in a UART that is overrun
  --out FILE     every byte it takes in, in order, is appended here
  --stats FILE   rewritten after every change: "taken N lost M"
  --no-echo      do not echo what it takes in

The device empties the line as fast as bytes arrive (the line itself
buffers nothing on its behalf), keeps at most --buffer of them, and takes
them from there at the --bps pace, echoing each (a CR as CR LF), like a
shell reading a typed text. The pty name (or socket path) is the first line
on standard output, then "ready". It runs until killed.
"""
import argparse
import os
import pty
import select
import socket
import sys
import time
import tty


class SlowHost:
    def __init__(self, args, fd):
        self.args = args
        self.fd = fd
        self.buffer = bytearray()
        self.taken = 0
        self.lost = 0
        self.budget = 0.0
        self.last = time.time()
        self.out = open(args.out, "ab") if args.out else None

    def stats(self):
        if self.args.stats:
            tmp = self.args.stats + ".tmp"
            with open(tmp, "w") as f:
                f.write("taken %d lost %d\n" % (self.taken, self.lost))
            os.replace(tmp, self.args.stats)

    def receive(self, data):
        room = self.args.buffer - len(self.buffer)
        self.buffer += data[:max(room, 0)]
        if len(data) > room:
            self.lost += len(data) - max(room, 0)
            self.stats()

    def take(self):
        now = time.time()
        self.budget = min(self.budget + (now - self.last) * self.args.bps / 10.0,
                          float(self.args.buffer))
        self.last = now
        n = min(int(self.budget), len(self.buffer))
        if n <= 0:
            return
        self.budget -= n
        chunk = bytes(self.buffer[:n])
        del self.buffer[:n]
        self.taken += n
        if self.out:
            self.out.write(chunk)
            self.out.flush()
        if not self.args.no_echo:
            try:
                os.write(self.fd, chunk.replace(b"\r", b"\r\n"))
            except OSError:
                pass
        self.stats()

    def run(self, is_socket):
        while True:
            r, _, _ = select.select([self.fd], [], [], 0.005)
            if r:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    data = b""
                if not data:
                    if is_socket:
                        return
                    time.sleep(0.01)
                else:
                    self.receive(data)
            self.take()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["pty", "unix"])
    p.add_argument("path", nargs="?")
    p.add_argument("--bps", type=int, default=9600)
    p.add_argument("--buffer", type=int, default=256)
    p.add_argument("--out")
    p.add_argument("--stats")
    p.add_argument("--no-echo", action="store_true")
    args = p.parse_args()
    if args.mode == "pty":
        master, slave = pty.openpty()
        tty.setraw(master)
        tty.setraw(slave)
        print(os.ttyname(slave), flush=True)
        print("ready", flush=True)
        SlowHost(args, master).run(False)
        return
    if not args.path:
        p.error("unix needs a socket path")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(args.path)
    listener.listen(1)
    print(args.path, flush=True)
    print("ready", flush=True)
    while True:
        conn, _ = listener.accept()
        SlowHost(args, conn.fileno()).run(True)
        conn.close()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
