#!/usr/bin/python3
"""An FTP server on 127.0.0.1 for the upgrader's tests (pyftpdlib).

Writes its port to --port-file once it listens. Faults on request:
  --no-size            answers SIZE with 500, as servers without it do
  --refuse NAME        lists NAME but answers its RETR with 550
  --drop NAME:BYTES    the whole server dies after sending BYTES of NAME
  --short NAME:BYTES   sends only BYTES of NAME and reports success
  --rate BYTES         limits every transfer to BYTES per second
  --log FILE           one line per command received
"""
import argparse
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--user", default="upgrade")
    p.add_argument("--password", default="secret")
    p.add_argument("--home", default="", help="home folder below the root")
    p.add_argument("--port-file", required=True)
    p.add_argument("--no-size", action="store_true")
    p.add_argument("--refuse", action="append", default=[])
    p.add_argument("--drop", action="append", default=[])
    p.add_argument("--short", action="append", default=[])
    p.add_argument("--rate", type=int, default=0)
    p.add_argument("--log", default="")
    a = p.parse_args()

    drops = {n: int(b) for n, b in (x.rsplit(":", 1) for x in a.drop)}
    shorts = {n: int(b) for n, b in (x.rsplit(":", 1) for x in a.short)}
    log = open(a.log, "a", buffering=1) if a.log else None

    class Limited:
        """A file that ends early, or kills the server, after `limit` bytes."""

        def __init__(self, f, limit, die):
            self.f, self.left, self.die = f, limit, die
            self.name, self.closed = f.name, False

        def read(self, n):
            if self.left <= 0:
                if self.die:
                    os._exit(0)
                return b""
            data = self.f.read(min(n, self.left))
            self.left -= len(data)
            return data

        def close(self):
            self.closed = True
            self.f.close()

        def seek(self, *args):
            return self.f.seek(*args)

    class Handler(FTPHandler):
        def pre_process_command(self, line, cmd, arg):
            if log:
                log.write(("PASS ****" if cmd == "PASS" else line) + "\n")
            if cmd == "SIZE" and a.no_size:
                self.respond("500 SIZE not understood.")
                return
            return super().pre_process_command(line, cmd, arg)

        def ftp_RETR(self, file):
            name = os.path.basename(file)
            if name in a.refuse:
                self.respond("550 Not available.")
                return
            return super().ftp_RETR(file)

        def run_as_current_user(self, function, *args, **kwargs):
            result = super().run_as_current_user(function, *args, **kwargs)
            if function == self.fs.open and args and args[1] == "rb":
                name = os.path.basename(args[0])
                if name in drops:
                    return Limited(result, drops[name], True)
                if name in shorts:
                    return Limited(result, shorts[name], False)
            return result

    authorizer = DummyAuthorizer()
    home = os.path.join(a.root, a.home) if a.home else a.root
    authorizer.add_user(a.user, a.password, home, perm="elr")
    Handler.authorizer = authorizer
    Handler.banner = "test server ready"
    Handler.auth_failed_timeout = 0.05  # a refused login answers at once
    if a.rate:
        dtp = ThrottledDTPHandler
        dtp.read_limit = a.rate
        dtp.write_limit = a.rate  # what the server sends: downloads
        Handler.dtp_handler = dtp
    server = FTPServer(("127.0.0.1", 0), Handler)
    port = server.socket.getsockname()[1]
    tmp = a.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, a.port_file)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    sys.exit(main())
