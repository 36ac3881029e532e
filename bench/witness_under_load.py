#!/usr/bin/env python3
"""A witness under clients that hold connections: three witnesses on loopback, and
 - the time an add-checkpoint from another client takes to be answered, with no other client and
   with 100 idle connections (and a client trickling its request) held open against the witness;
 - the wall time of `patchlist log add` cosigned by the three, with and without 100 idle
   connections held against each of them.
Medians of RUNS. usage: bench/witness_under_load.py [PATCHLIST] [RUNS]"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PATCHLIST = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "build", "linux",
                                                                                  "PatchSystem", "patchlist"))
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 9


def tool(*args):
    subprocess.run([PATCHLIST] + list(args), check=True, capture_output=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def post(port, body):
    """Seconds until the witness's whole answer to one add-checkpoint is in."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=60) as s:
        s.sendall(b"POST /add-checkpoint HTTP/1.1\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        while s.recv(65536):
            pass
    return time.monotonic() - start


def main():
    with tempfile.TemporaryDirectory() as work:
        os.chdir(work)
        tool("keygen", "--log", "bench.test/releases", "log")
        tool("keygen", "release")
        tool("log", "init", "log-files", "--origin", "bench.test/releases", "--key", "log.key")
        os.makedirs("tree")
        with open("tree/Patch.exe", "w") as f:
            f.write("patcher\n")
        witnesses, ports = [], []
        for name in ("w1", "w2", "w3"):
            tool("keygen", "--witness", name)
            port = free_port()
            process = subprocess.Popen([PATCHLIST, "witness", "serve", "--key", name + ".key", "--log", "log.vkey",
                                        "--state", name + "-state", "--listen", "127.0.0.1:%d" % port],
                                       stderr=subprocess.PIPE)
            assert b"listening" in process.stderr.readline()
            witnesses.append(process)
            ports.append(port)
        peers = [a for name, port in zip(("w1", "w2", "w3"), ports)
                 for a in ("--witness", "http://127.0.0.1:%d=%s.vkey" % (port, name))]
        version = [0]

        def log_add():
            version[0] += 1
            tool("make", "tree", "-o", "list.bin", "--key", "release.key", "--channel", "live", "--version",
                 str(version[0]))
            start = time.monotonic()
            tool("log", "add", "log-files", "list.bin", "--key", "log.key", "--witness-threshold", "3", *peers)
            return time.monotonic() - start

        try:
            log_add()
            with open("log-files/checkpoint", "rb") as f:
                body = b"old 0\n\n" + f.read()  # answered 409 with the witness's size: read, checked, answered
            quiet = statistics.median(post(ports[0], body) for _ in range(RUNS))
            adds_quiet = statistics.median(log_add() for _ in range(RUNS))
            held = [socket.create_connection(("127.0.0.1", port)) for port in ports for _ in range(100)]
            trickling = socket.create_connection(("127.0.0.1", ports[0]))
            trickling.sendall(b"POST /add-checkpoint HTTP/1.1\r\nContent-Length: 100\r\n\r\nold")
            time.sleep(0.5)
            busy = statistics.median(post(ports[0], body) for _ in range(RUNS))
            adds_busy = statistics.median(log_add() for _ in range(RUNS))
            for s in held + [trickling]:
                s.close()
        finally:
            for process in witnesses:
                process.kill()
                process.communicate()
    print("add-checkpoint answered (median of %d):   alone %.4f s, beside 100 idle connections and a trickling "
          "client %.4f s" % (RUNS, quiet, busy))
    print("log add with three witnesses (median of %d): alone %.4f s, with 100 idle connections on each witness "
          "%.4f s" % (RUNS, adds_quiet, adds_busy))


if __name__ == "__main__":
    main()
