#!/usr/bin/env python3
"""Scripted far side of a line for end-to-end tests.

Either makes a pty pair (the program opens the printed slave name) or listens
on a Unix-domain socket (the program opens "unix#PATH") or a TCP port on a
loopback address (the program opens "tcp#HOST:PORT"), then plays a script:

  linepeer.py pty  [--link PATH] ACTIONS...
  linepeer.py unix PATH ACTIONS...
  linepeer.py tcp  HOST:PORT ACTIONS...     (an IPv6 HOST in brackets; PORT 0: any free one)

Actions, run in order:
  send:TEXT       send TEXT (Python escapes allowed, e.g. send:\\xc1)
  pattern:N       send N bytes of the fixed pattern (byte i = (i*7 + i//251) & 255)
  echo:SECONDS    echo what arrives for SECONDS
  record:FILE     append everything received from now on to FILE
  sleep:SECONDS   wait
  close           close the connection (socket: accept the next one)
  wait            wait until the program connects (socket) or opens (pty)

The pty slave name (or socket path, or HOST:PORT) is printed on the first line of standard
output, then "ready". The far side ends when the script does.
"""
import os
import pty
import select
import socket
import sys
import time
import tty


def pattern(n):
    return bytes(((i * 7 + i // 251) & 0xFF) for i in range(n))


class Peer:
    def __init__(self, mode, arg):
        self.mode = mode
        self.record = None
        if mode == "pty":
            self.master, slave = pty.openpty()
            tty.setraw(self.master)
            tty.setraw(slave)
            name = os.ttyname(slave)
            # Keep the slave open so the pair survives until the program opens it.
            self.slave = slave
            if arg:
                try:
                    os.unlink(arg)
                except FileNotFoundError:
                    pass
                os.symlink(name, arg)
            print(name, flush=True)
            self.fd = self.master
        elif mode == "tcp":
            host, _, port = arg.rpartition(":")
            family = socket.AF_INET6 if host.startswith("[") else socket.AF_INET
            host = host.strip("[]")
            self.listener = socket.socket(family, socket.SOCK_STREAM)
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.listener.bind((host, int(port)))
            self.listener.listen(1)
            port = self.listener.getsockname()[1]
            print(("[%s]:%d" if family == socket.AF_INET6 else "%s:%d") % (host, port),
                  flush=True)
            self.conn = None
            self.fd = None
        else:
            self.path = arg
            try:
                os.unlink(arg)
            except FileNotFoundError:
                pass
            self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.listener.bind(arg)
            self.listener.listen(1)
            print(arg, flush=True)
            self.conn = None
            self.fd = None

    def connected(self):
        if self.mode == "pty":
            return True
        if self.conn is None:
            self.conn, _ = self.listener.accept()
            self.fd = self.conn.fileno()
        return True

    def send(self, data):
        self.connected()
        view = memoryview(data)
        while view:
            # Keep reading while sending, so neither side can block the other.
            self.pump(0)
            _, w, _ = select.select([], [self.fd], [], 5)
            if w:
                n = os.write(self.fd, view[:65536])
                view = view[n:]

    def pump(self, timeout, echo=False):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return False
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            data = b""
        if not data:
            return False
        if self.record:
            with open(self.record, "ab") as f:
                f.write(data)
        if echo:
            os.write(self.fd, data)
        return True

    def run_for(self, seconds, echo=False):
        self.connected()
        end = time.time() + seconds
        while time.time() < end:
            self.pump(min(0.1, max(0, end - time.time())), echo)

    def close(self):
        if self.mode == "pty":
            os.close(self.master)
            os.close(self.slave)
        elif self.conn:
            self.conn.close()
            self.conn = None
            self.fd = None


def main(argv):
    if len(argv) < 2 or argv[1] not in ("pty", "unix", "tcp"):
        print(__doc__, file=sys.stderr)
        return 2
    mode = argv[1]
    rest = argv[2:]
    arg = None
    if mode in ("unix", "tcp"):
        arg, rest = rest[0], rest[1:]
    elif rest[:1] == ["--link"]:
        arg, rest = rest[1], rest[2:]
    peer = Peer(mode, arg)
    print("ready", flush=True)
    for action in rest:
        verb, _, val = action.partition(":")
        if verb == "send":
            peer.send(val.encode("latin-1").decode("unicode_escape").encode("latin-1"))
        elif verb == "pattern":
            peer.send(pattern(int(val)))
        elif verb == "echo":
            peer.run_for(float(val), echo=True)
        elif verb == "record":
            peer.record = val
        elif verb == "sleep":
            peer.run_for(float(val))
        elif verb == "close":
            peer.close()
        elif verb == "wait":
            peer.connected()
        else:
            print("unknown action " + action, file=sys.stderr)
            return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
