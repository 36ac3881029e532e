#!/usr/bin/env python3
"""A scripted HTTP server for transfer tests. Listens on 127.0.0.1 only.

  patch_server.py start --port P --docroot DIR --log FILE [--tls PORT:CERT ...]
                                                            start in the background, return once listening
  patch_server.py stop --port P                             stop the server started on that port, and wait
                                                            until it is gone
  patch_server.py serve --port P --docroot DIR --log FILE   run in the foreground

A server started in the background writes its own errors to LOG.errors; start says them, and what
holds a port, when it fails. A server of this script left on one of its ports by an earlier run is
ended first.

With --tls, the same server also answers over TLS on each PORT with CERT.pem and CERT.key from
--certs DIR (see make_certs.sh).

Every request's head (request line and header lines) is appended to the log, followed by an
empty line. Paths select behaviours (a query string is ignored, so tests can make a path unique):

  /files/NAME          the file NAME under the document root, with Content-Length; 404 if missing
  /f_windows/PATH      the file f_windows/PATH under the document root, the same way; when a file
                       PATH.delay is beside it, the answer waits that many seconds first; when a
                       file PATH.seconds is beside it, the body is spread over that many seconds;
                       when a file PATH.date-offset is beside it, the Date header is that many
                       seconds off the server's clock; while a file PATH.hold is beside it (at
                       most two minutes), the answer waits; when a file PATH.drop is beside it, the
                       connection is reset without an answer; when a file PATH.cut is beside it,
                       the whole Content-Length is announced and half the body sent before the
                       connection closes
  /status/CODE         status CODE, a short body, with Content-Length
  /status-nocl/CODE    status CODE, a short body, closed without Content-Length
  /nocl/N              200, N bytes, no Content-Length: the body ends when the connection closes
  /chunked/N           200 as HTTP/1.1 with chunked encoding, N bytes
  /short/CL/N          Content-Length CL, then only N bytes and the connection closes mid-body
  /long/CL/N           Content-Length CL, then N bytes (more than CL)
  /stall/CL/N/SECONDS  Content-Length CL, N bytes, then nothing for SECONDS before closing
  /drip/CL/N/MS[/...] Content-Length CL, then N bytes every MS milliseconds until CL are sent (or
                       the client goes); what follows MS names nothing (a log's tile path, say)
  /liar/SIZE/N         the size query (agent getFileSize) is told Content-Length SIZE; the download
                       gets N bytes with a true Content-Length
  /redirect/PATH       302 to /PATH
  /hops/CODE/N/PATH    N redirects in a row with status CODE (each to /hops/CODE/N-1/PATH, keeping
                       the query string), then /PATH
  /loop/NAME           302 to itself, for ever
  /to/SCHEME/PORT/PATH 302 to SCHEME://127.0.0.1:PORT/PATH
  /garbage/N           no status line: N bytes of text, then close
  /endless             200 without Content-Length, and a body that never ends
Body byte i is (i * 7 + 3) % 251, so tests can check every byte.
"""
import argparse
import os
import signal
import socket
import socketserver
import stat
import ssl
import struct
import subprocess
import sys
import threading
import time
import http.server


def body(n):
    return bytes((i * 7 + 3) % 251 for i in range(n))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    server_version = "patch-test"

    def log_message(self, *args):
        pass

    def record(self):
        with self.server.log_lock, open(self.server.log_path, "a", encoding="latin-1", newline="") as log:
            log.write(self.requestline + "\r\n" + self.headers.as_string().replace("\n", "\r\n").rstrip("\r\n") + "\r\n\r\n")

    def send_raw(self, data):
        self.wfile.write(data)
        self.wfile.flush()

    def head(self, code, length=None, extra=()):
        lines = ["HTTP/1.0 %d %s" % (code, self.responses.get(code, ("Status",))[0]), "Date: " + self.date_time_string()]
        if length is not None:
            lines.append("Content-Length: %d" % length)
        lines.extend(extra)
        lines.append("Connection: close")
        self.send_raw(("\r\n".join(lines) + "\r\n\r\n").encode())

    def do_GET(self):
        self.record()
        self.close_connection = True
        path, _, self.query = self.path.partition("?")
        parts = path.strip("/").split("/")
        kind, args = parts[0], parts[1:]
        try:
            getattr(self, "route_" + kind.replace("-", "_"))(*args)
        except (AttributeError, TypeError, ValueError):
            self.head(404, 9)
            self.send_raw(b"not found")
        except (BrokenPipeError, ConnectionResetError):
            pass

    def route_files(self, *name):
        path = os.path.join(self.server.docroot, *name)
        if not os.path.isfile(path):
            self.head(404, 9)
            return self.send_raw(b"not found")
        with open(path, "rb") as f:
            data = f.read()
        self.head(200, len(data))
        self.send_raw(data)

    def date_time_string(self, timestamp=None):
        """The Date header, moved by this answer's clock offset (PATH.date-offset, in seconds)."""
        return super().date_time_string((timestamp or time.time()) + getattr(self, "date_offset", 0))

    def route_f_windows(self, *name):
        path = os.path.join(self.server.docroot, "f_windows", *name)
        if os.path.isfile(path + ".date-offset"):
            with open(path + ".date-offset") as f:
                self.date_offset = float(f.read())
        deadline = time.time() + 120
        while os.path.isfile(path + ".hold") and time.time() < deadline:
            time.sleep(0.05)
        if os.path.isfile(path + ".delay"):
            with open(path + ".delay") as f:
                time.sleep(float(f.read()))
        if os.path.isfile(path + ".drop"):
            # A reset rather than an orderly close, as a connection that fails does.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        if os.path.isfile(path + ".cut") and os.path.isfile(path):
            with open(path, "rb") as f:
                data = f.read()
            self.head(200, len(data))
            self.send_raw(data[:len(data) // 2])
            return
        if os.path.isfile(path + ".seconds") and os.path.isfile(path):
            with open(path + ".seconds") as f:
                seconds = float(f.read())
            with open(path, "rb") as f:
                data = f.read()
            self.head(200, len(data))
            pieces = 50
            for i in range(pieces):
                self.send_raw(data[len(data) * i // pieces:len(data) * (i + 1) // pieces])
                time.sleep(seconds / pieces)
            return
        self.route_files("f_windows", *name)

    def route_status(self, code):
        data = b"status " + code.encode()
        self.head(int(code), len(data))
        self.send_raw(data)

    def route_status_nocl(self, code):
        self.head(int(code))
        self.send_raw(b"status " + code.encode())

    def route_nocl(self, n):
        self.head(200)
        self.send_raw(body(int(n)))

    def route_chunked(self, n):
        data = body(int(n))
        self.send_raw(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n")
        for at in range(0, len(data), 1000):
            piece = data[at:at + 1000]
            self.send_raw(b"%x\r\n" % len(piece) + piece + b"\r\n")
        self.send_raw(b"0\r\n\r\n")

    def route_short(self, cl, n):
        self.head(200, int(cl))
        self.send_raw(body(int(n)))

    route_long = route_short

    def route_stall(self, cl, n, seconds):
        self.head(200, int(cl))
        self.send_raw(body(int(n)))
        time.sleep(float(seconds))

    def route_drip(self, cl, n, ms, *_):
        self.head(200, int(cl))
        data = body(int(cl))
        for at in range(0, len(data), int(n)):
            time.sleep(int(ms) / 1000)
            self.send_raw(data[at:at + int(n)])

    def route_liar(self, size, n):
        if self.headers.get("User-Agent") == "getFileSize":
            self.head(200, int(size))
            return self.send_raw(body(int(size)))
        self.head(200, int(n))
        self.send_raw(body(int(n)))

    def route_redirect(self, *target):
        self.head(302, 0, ["Location: /" + "/".join(target)])

    def route_endless(self):
        self.head(200)
        piece = body(65536)
        while True:
            self.send_raw(piece)

    def route_hops(self, code, n, *target):
        if int(n) > 0:
            query = "?" + self.query if self.query else ""
            return self.head(int(code), 0, ["Location: /hops/%s/%d/%s%s" % (code, int(n) - 1, "/".join(target), query)])
        getattr(self, "route_" + target[0].replace("-", "_"))(*target[1:])

    def route_to(self, scheme, port, *target):
        self.head(302, 0, ["Location: %s://127.0.0.1:%d/%s" % (scheme, int(port), "/".join(target))])

    def route_loop(self, name):
        self.head(302, 0, ["Location: /loop/" + name])

    def route_garbage(self, n):
        self.send_raw(b"GARBAGE" + body(int(n))[7:] if int(n) > 7 else b"GARBAGE"[: int(n)])


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # Connections wait in the queue, not refused, while a busy machine is slow to accept them.
    request_queue_size = 128


def serve(args):
    lock = threading.Lock()
    servers = []
    # Every certificate is read before any port is opened, so a server that cannot start never
    # answers at all.
    listeners = []
    for port, cert in [(args.port, None)] + [(int(p), c) for p, c in (t.split(":", 1) for t in args.tls)]:
        context = None
        if cert:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(args.certs, cert + ".pem"), os.path.join(args.certs, cert + ".key"))
        listeners.append((port, context))
    for port, context in listeners:
        server = Server(("127.0.0.1", port), Handler)
        server.docroot, server.log_path, server.log_lock = args.docroot, args.log, lock
        if context:
            server.socket = context.wrap_socket(server.socket, server_side=True)
        servers.append(server)

    def shutdown(*_):
        for each in servers:
            threading.Thread(target=each.shutdown).start()

    signal.signal(signal.SIGTERM, shutdown)
    threads = [threading.Thread(target=each.serve_forever) for each in servers]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def private_folder():
    """A folder only this user can write, for the pid files: a pid file that anyone could plant or
    change would make stop signal whatever process it names."""
    base = os.environ.get("XDG_RUNTIME_DIR") or os.environ.get("TMPDIR") or "/tmp"
    path = os.path.join(base, "launch-patch-server-%d" % os.getuid())
    try:
        os.mkdir(path, 0o700)
    except FileExistsError:
        pass
    info = os.lstat(path)
    if not stat.S_ISDIR(info.st_mode) or info.st_uid != os.getuid() or info.st_mode & 0o022:
        raise SystemExit("patch_server: %s is not a folder of this user's alone; remove it" % path)
    return path


def pid_file(port):
    return os.path.join(private_folder(), "%d.pid" % port)


def started_at(pid):
    """The process's start time in clock ticks since boot (/proc/PID/stat), or None."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[19]
    except (OSError, IndexError):
        return None


def is_our_server(pid, port, started):
    """Whether `pid` is still the server this script started on `port`: the same start time, and
    the command line of this script serving that port."""
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            arguments = f.read().split(b"\0")
    except OSError:
        return False
    if started_at(pid) != started or os.path.abspath(__file__).encode() not in arguments or b"--port" not in arguments:
        return False
    return b"serve" in arguments and arguments[arguments.index(b"--port") + 1:][:1] == [str(port).encode()]


def errors_file(args):
    """Where the server started in the background writes its own errors."""
    return (args.log if args.log != os.devnull else pid_file(args.port)) + ".errors"


def listening(port):
    """The pid and command line of the process listening on 127.0.0.1:`port` (or any address), or
    None: read from /proc, so a server whose pid file is gone is found too."""
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                for line in f.readlines()[1:]:
                    fields = line.split()
                    if int(fields[1].rsplit(":", 1)[1], 16) == port and fields[3] == "0A":
                        inodes.add(fields[9])
        except OSError:
            pass
    if not inodes:
        return None
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            for fd in os.listdir("/proc/%s/fd" % pid):
                link = os.readlink("/proc/%s/fd/%s" % (pid, fd))
                if link.startswith("socket:[") and link[8:-1] in inodes:
                    with open("/proc/%s/cmdline" % pid, "rb") as f:
                        return int(pid), f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except OSError:
            continue
    return -1, "a process this user cannot see"


def gone(pid, seconds=10.0):
    """Waits, bounded, until `pid` has ended; True when it has."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return True
        except PermissionError:
            return False
        time.sleep(0.05)
    return False


def end(pid):
    """Ends a server: asked first, then made to, and waited for either way."""
    try:
        os.kill(pid, signal.SIGTERM)
        if not gone(pid):
            os.kill(pid, signal.SIGKILL)
            gone(pid)
    except OSError:
        pass


def start(args):
    stop(args)
    ports = [args.port] + [int(each.split(":")[0]) for each in args.tls]
    # A server of this script for the same document root left on one of the ports by an earlier
    # run (its pid file gone) is ended; anything else there is named, since the tests cannot run
    # beside it.
    for port in ports:
        holder = listening(port)
        if holder and os.path.basename(__file__) + " serve " in holder[1] and " --docroot %s " % args.docroot in holder[1]:
            end(holder[0])
            holder = listening(port)
        if holder:
            print("patch_server: port %d is held by pid %d: %s" % (port, holder[0], holder[1]), file=sys.stderr)
            return 1
    os.makedirs(args.docroot, exist_ok=True)
    open(args.log, "w").close()
    tls = [option for each in args.tls for option in ("--tls", each)]
    with open(errors_file(args), "w") as errors:
        child = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", "--port", str(args.port),
                                  "--docroot", args.docroot, "--log", args.log, "--certs", args.certs] + tls,
                                 stdin=subprocess.DEVNULL, stdout=errors, stderr=errors, start_new_session=True)
    with open(pid_file(args.port), "w") as f:
        f.write("%d %s" % (child.pid, started_at(child.pid)))
    for _ in range(200):
        try:
            for port in ports:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return 0
        except OSError:
            if child.poll() is not None:
                break
            time.sleep(0.05)
    with open(errors_file(args)) as f:
        said = f.read().strip()
    print("patch_server: could not start on port %d (%s): %s" % (
        args.port, "it ended with %s" % child.returncode if child.poll() is not None else "not listening after 10 s",
        said or "it said nothing"), file=sys.stderr)
    for port in ports:
        holder = listening(port)
        if holder and holder[0] != child.pid:
            print("patch_server: port %d is held by pid %d: %s" % (port, holder[0], holder[1]), file=sys.stderr)
    end(child.pid)
    return 1


def stop(args):
    """Ends the server started on the port, and returns once it is gone. A pid file that does not
    name that server (a stale one, its process gone or another in its place) signals nothing."""
    try:
        with open(pid_file(args.port)) as f:
            pid, started = f.read().split()
        pid = int(pid)
    except (OSError, ValueError):
        return 0
    os.remove(pid_file(args.port))
    if is_our_server(pid, args.port, started):
        end(pid)
    else:
        print("patch_server: process %d is not the server started on port %d; it is left alone" % (pid, args.port),
              file=sys.stderr)
    return 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["start", "stop", "serve"])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--docroot", default="")
    parser.add_argument("--log", default=os.devnull)
    parser.add_argument("--certs", default="")
    parser.add_argument("--tls", action="append", default=[], help="PORT:CERT, a TLS listener")
    args = parser.parse_args()
    sys.exit({"start": start, "stop": stop, "serve": lambda a: serve(a) or 0}[args.action](args))
