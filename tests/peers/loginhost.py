#!/usr/bin/env python3
"""A scripted host on the far side of a line, for tests that log in.

  loginhost.py pty  [OPTIONS]        make a pty pair; the program opens the slave
  loginhost.py unix PATH [OPTIONS]   listen on a Unix-domain socket ("unix#PATH")

Options:
  --user NAME        the account's user name (default "demo")
  --password TEXT    its password (default "secret")
  --reject-first     the first password typed is refused, right or not
  --boot SECONDS     start as a boot loader that counts SECONDS down to
                     autoboot; any key stops it at its prompt "=> "
  --power-on-when PATH
                     the board is switched on once the file PATH exists:
                     silent and deaf until then
  --link-after N     the shell's "link" says "eth0: link down" until the
                     N-th time it is asked (default 1), then "eth0: link up"
  --log FILE         append what happens, one event a line ("login demo",
                     "password wrong", "command uname -a"); never a password

Behaviour: after the connection (or at once on a pty) the host sends
"\\r\\ntesthost login: " (again after an empty line). The user name is echoed,
the password is not. A wrong password (or the first one with --reject-first)
gets "Login incorrect" and the login prompt again; the right one a shell
whose prompt is "testhost$ ". The shell knows "uname -a" ("TestOS testhost 1.0 armv7l"),
"echo TEXT", "whoami", "link" and "exit" (back to the login prompt); other commands
get "sh: NAME: not found". The boot loader knows "printenv bootcmd",
"version" and "boot" (which goes on to the login). A line ends with CR or LF
(an LF right after a CR is part of the same line end). The pty name (or
socket path) is the first line on standard output, then "ready". The host
runs until killed.

LoginHost is also used by the modem simulator for what answers once a dial
has connected.
"""
import argparse
import os
import pty
import select
import socket
import sys
import time
import tty

PROMPT = b"testhost$ "
LOGIN = b"\r\ntesthost login: "


def add_options(p):
    p.add_argument("--user", default="demo")
    p.add_argument("--password", default="secret")
    p.add_argument("--reject-first", action="store_true")
    p.add_argument("--boot", type=int, default=0)
    p.add_argument("--power-on-when")
    p.add_argument("--link-after", type=int, default=1)
    p.add_argument("--log")


def host_from(argv):
    """A LoginHost with the options in argv, for other peers."""
    p = argparse.ArgumentParser(prog="loginhost")
    add_options(p)
    return LoginHost(p.parse_args(argv))


class LoginHost:
    """The host's side of the conversation: start() gives what it says first,
    feed() what it answers to received bytes, tick() what time brings."""

    def __init__(self, args):
        self.args = args
        self.state = None
        self.line = b""
        self.after_cr = False
        self.user = ""
        self.attempts = 0
        self.link_asked = 0
        self.countdown = 0
        self.next_tick = 0.0

    def log(self, text):
        if self.args.log:
            with open(self.args.log, "a") as f:
                f.write(text + "\n")

    def start(self):
        if self.args.power_on_when:
            self.state = "off"
            return b""
        return self.power_on()

    def power_on(self):
        if self.args.boot > 0:
            self.state = "countdown"
            self.countdown = self.args.boot
            self.next_tick = time.time() + 1.0
            return (b"\r\nU-Boot 2024.01 (test board)\r\nDRAM:  512 MiB\r\n"
                    b"Hit any key to stop autoboot: %2d" % self.countdown)
        return self.login_prompt()

    def login_prompt(self):
        self.state = "login"
        return LOGIN

    def tick(self):
        if self.state == "off":
            return self.power_on() if os.path.exists(self.args.power_on_when) else b""
        if self.state != "countdown" or time.time() < self.next_tick:
            return b""
        self.countdown -= 1
        self.next_tick = time.time() + 1.0
        if self.countdown > 0:
            return b"\b\b%2d" % self.countdown
        self.log("autoboot")
        return b"\b\b 0\r\nStarting kernel ...\r\n" + self.login_prompt()

    def feed(self, data):
        out = b""
        for b in data:
            c = bytes([b])
            if self.state == "off":
                continue
            if self.state == "countdown":
                # Any key stops the countdown; the key itself is not kept.
                self.state = "boot"
                self.log("autoboot stopped")
                out += b"\b\b 0\r\n=> "
                continue
            if c == b"\n" and self.after_cr:
                self.after_cr = False
                continue
            self.after_cr = c == b"\r"
            if c in (b"\r", b"\n"):
                line, self.line = self.line.decode("latin-1"), b""
                out += self.end_of_line(line)
            elif c in (b"\x08", b"\x7f"):
                if self.line:
                    self.line = self.line[:-1]
                    if self.state != "password":
                        out += b"\b \b"
            else:
                self.line += c
                if self.state != "password":
                    out += c
        return out

    def end_of_line(self, line):
        if self.state == "login":
            if not line.strip():  # as getty does: an empty name asks again
                return LOGIN
            self.user = line.strip()
            self.log("login " + self.user)
            self.state = "password"
            return b"\r\nPassword: "
        if self.state == "password":
            self.attempts += 1
            right = self.user == self.args.user and line == self.args.password
            if right and not (self.args.reject_first and self.attempts == 1):
                self.log("password right")
                self.state = "shell"
                return b"\r\nLast login: Mon Jan  1 00:00:00 on ttyS0\r\n" + PROMPT
            self.log("password wrong")
            time.sleep(0.2)
            return b"\r\nLogin incorrect" + self.login_prompt()
        if self.state == "boot":
            return b"\r\n" + self.boot_command(line.strip())
        if self.state == "shell":
            return b"\r\n" + self.shell_command(line.strip())
        return b""

    def boot_command(self, cmd):
        self.log("boot command " + cmd)
        if cmd == "printenv bootcmd":
            return b"bootcmd=run distro_bootcmd\r\n=> "
        if cmd == "version":
            return b"U-Boot 2024.01 (test board)\r\n=> "
        if cmd == "boot":
            return b"Starting kernel ...\r\n" + self.login_prompt()
        if not cmd:
            return b"=> "
        return b"Unknown command '%s' - try 'help'\r\n=> " % cmd.split()[0].encode()

    def shell_command(self, cmd):
        self.log("command " + cmd)
        if cmd == "exit":
            return b"logout\r\n" + self.login_prompt()
        if cmd == "uname -a":
            out = b"TestOS testhost 1.0 armv7l\r\n"
        elif cmd == "link":
            self.link_asked += 1
            up = self.link_asked >= self.args.link_after
            out = b"eth0: link %s\r\n" % (b"up" if up else b"down")
        elif cmd == "whoami":
            out = self.user.encode() + b"\r\n"
        elif cmd.startswith("echo "):
            out = cmd[5:].encode() + b"\r\n"
        elif not cmd:
            out = b""
        else:
            out = b"sh: %s: not found\r\n" % cmd.split()[0].encode()
        return out + PROMPT


def serve(fd, host, is_socket):
    """Talks on fd until it closes (a socket) or forever (a pty master)."""
    def send(data):
        if data:
            try:
                os.write(fd, data)
            except OSError:
                pass
    send(host.start())
    while True:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                data = os.read(fd, 4096)
            except OSError:
                data = b""
            if not data:
                if is_socket:
                    return
                # The pty's slave was closed; wait for it to be opened again.
                time.sleep(0.05)
            else:
                send(host.feed(data))
        send(host.tick())


def main():
    parser = argparse.ArgumentParser()
    add_options(parser)
    parser.add_argument("mode", choices=["pty", "unix"])
    parser.add_argument("path", nargs="?")
    args = parser.parse_args()
    if args.mode == "pty":
        master, slave = pty.openpty()
        tty.setraw(master)
        tty.setraw(slave)
        print(os.ttyname(slave), flush=True)
        print("ready", flush=True)
        serve(master, LoginHost(args), False)
        return
    if not args.path:
        parser.error("unix needs a socket path")
    try:
        os.unlink(args.path)
    except FileNotFoundError:
        pass
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(args.path)
    listener.listen(1)
    print(args.path, flush=True)
    print("ready", flush=True)
    while True:
        conn, _ = listener.accept()
        serve(conn.fileno(), LoginHost(args), True)
        conn.close()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        sys.exit(0)
