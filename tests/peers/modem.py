#!/usr/bin/env python3
"""A Hayes-style modem on the far side of a line, for tests that dial.

  modem.py pty  [OPTIONS]        make a pty pair; the program opens the slave
  modem.py unix PATH [OPTIONS]   listen on a Unix-domain socket ("unix#PATH")

Options:
  --link PATH          also make PATH a symbolic link to the pty slave
  --answer NUM=TEXT    the answer to dialling NUM (repeatable), for example
                       555=BUSY, 777="NO CARRIER", 123="CONNECT 38400/ARQ",
                       or NUM=SILENT for a modem that never answers
  --default TEXT       the answer for other numbers (default "CONNECT 9600")
  --delay SECONDS      time between the dial command and its answer (0.5)
  --log FILE           append every command line received, one per line
  --banner TEXT        sent by the far end right after a connection, in the
                       same write as the connect answer; backslash escapes
                       (\\r, \\n) are understood
  --no-echo            do not echo command characters (as after ATE0)
  --host "OPTIONS"     once connected, the far end is the scripted login host
                       of loginhost.py with these options (for example
                       "--user demo --password secret --reject-first")

Behaviour: command lines end with a carriage return and are echoed; lines
starting with "AT" are answered "OK" (ATH hangs up, ATZ resets; ATD<number>
dials, with T or P after the D and the number ending at ";" or the line's
end). Any byte arriving while a dial is pending aborts it with "NO CARRIER".
Online, the far end echoes back what it receives; "+++" after a second of
silence, followed by a second of silence, returns to command mode with "OK".
Answers are sent as "\\r\\nTEXT\\r\\n". The pty name (or socket path) is the
first line on standard output, then "ready". The modem runs until killed.
"""
import argparse
import os
import shlex
import pty
import select
import socket
import sys
import time
import tty

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loginhost  # noqa: E402


class Modem:
    def __init__(self, args):
        self.args = args
        self.answers = {}
        for a in args.answer:
            num, _, text = a.partition("=")
            self.answers[num] = text
        self.echo = not args.no_echo
        self.host = None
        self.fd = None
        self.listener = None
        self.reset_state()

    def reset_state(self):
        self.line = b""
        self.online = False
        self.host = None
        self.pending = None  # (time due, answer text)
        self.last_rx = time.time()
        self.plus = 0
        self.plus_time = 0.0

    # ---- the line ----
    def open(self):
        if self.args.mode == "pty":
            self.master, self.slave = pty.openpty()
            tty.setraw(self.master)
            tty.setraw(self.slave)
            name = os.ttyname(self.slave)
            if self.args.link:
                try:
                    os.unlink(self.args.link)
                except FileNotFoundError:
                    pass
                os.symlink(name, self.args.link)
            print(name, flush=True)
            self.fd = self.master
        else:
            path = self.args.path
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
            self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.listener.bind(path)
            self.listener.listen(1)
            print(path, flush=True)
        print("ready", flush=True)

    def send(self, data):
        if self.fd is None:
            return
        try:
            if self.listener is not None:
                self.conn.sendall(data)
            else:
                os.write(self.fd, data)
        except OSError:
            pass

    def answer(self, text, then=b""):
        self.send(b"\r\n" + text.encode() + b"\r\n" + then)

    def log(self, text):
        if self.args.log:
            with open(self.args.log, "a") as f:
                f.write(text + "\n")

    # ---- commands ----
    def command(self, raw):
        text = raw.decode("latin-1").strip()
        if not text:
            return
        self.log(text)
        up = text.upper()
        if not up.startswith("AT"):
            return
        body = up[2:]
        d = body.find("D")
        if d >= 0:
            rest = text[2 + d + 1:]
            if rest[:1].upper() in ("T", "P"):
                rest = rest[1:]
            number = rest.split(";")[0].strip()
            reply = self.answers.get(number, self.args.default)
            self.pending = (time.time() + self.args.delay, reply)
            return
        if body.startswith("H"):
            self.online = False
            self.host = None
        self.answer("OK")

    def dial_due(self):
        _, reply = self.pending
        self.pending = None
        if reply == "SILENT":
            return
        if not reply.startswith("CONNECT"):
            self.answer(reply)
            return
        # A host that greets at once: its first bytes travel with the answer.
        banner = b""
        if self.args.banner:
            banner = self.args.banner.encode("latin-1").decode("unicode_escape").encode("latin-1")
        self.answer(reply, banner)
        self.online = True
        self.plus = 0
        if self.args.host is not None:
            self.host = loginhost.host_from(shlex.split(self.args.host))
            self.send(self.host.start())

    def received(self, data):
        now = time.time()
        for b in data:
            byte = bytes([b])
            if self.pending is not None:
                # Any key aborts a dial in progress.
                self.pending = None
                self.answer("NO CARRIER")
                self.line = b""
                continue
            if self.online:
                if byte == b"+" and (self.plus > 0 or now - self.last_rx >= 1.0):
                    self.plus += 1
                    self.plus_time = now
                    continue
                if self.plus:
                    self.send(self.online_answer(b"+" * self.plus))
                    self.plus = 0
                self.send(self.online_answer(byte))
                continue
            if self.echo:
                self.send(byte)
            if byte in (b"\r", b"\n"):
                line, self.line = self.line, b""
                self.command(line)
            elif byte in (b"\x08", b"\x7f"):
                self.line = self.line[:-1]
            else:
                self.line += byte
        self.last_rx = now

    def online_answer(self, data):
        """What the far end says to data once connected: an echo, or the
        login host's answer."""
        return self.host.feed(data) if self.host else data

    def tick(self):
        now = time.time()
        if self.online and self.host:
            self.send(self.host.tick())
        if self.pending is not None and now >= self.pending[0]:
            self.dial_due()
        if self.online and self.plus >= 3 and now - self.plus_time >= 1.0:
            self.plus = 0
            self.online = False
            self.host = None
            self.answer("OK")

    def run(self):
        self.open()
        while True:
            if self.listener is not None and self.fd is None:
                r, _, _ = select.select([self.listener], [], [], 0.1)
                if r:
                    self.conn, _ = self.listener.accept()
                    self.fd = self.conn.fileno()
                    self.reset_state()
                continue
            r, _, _ = select.select([self.fd], [], [], 0.05)
            if r:
                try:
                    if self.listener is not None:
                        data = self.conn.recv(4096)
                    else:
                        data = os.read(self.fd, 4096)
                except OSError:
                    data = b""
                if not data:
                    if self.listener is not None:
                        self.conn.close()
                        self.fd = None
                        continue
                    # The slave side was closed; wait for it to be reopened.
                    time.sleep(0.05)
                else:
                    self.received(data)
            self.tick()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["pty", "unix"])
    p.add_argument("path", nargs="?")
    p.add_argument("--link")
    p.add_argument("--answer", action="append", default=[])
    p.add_argument("--default", default="CONNECT 9600")
    p.add_argument("--delay", type=float, default=0.5)
    p.add_argument("--log")
    p.add_argument("--banner")
    p.add_argument("--no-echo", action="store_true")
    p.add_argument("--host")
    args = p.parse_args()
    if args.mode == "unix" and not args.path:
        p.error("unix needs a socket path")
    Modem(args).run()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
