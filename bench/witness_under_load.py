#!/usr/bin/env python3
"""A witness under attack: three witnesses on loopback, and the time an honest add-checkpoint (from
127.0.0.1) takes to be answered, and the wall time of `patchlist log add` cosigned by the three:
 - with no other client;
 - under a flood: eight networks (127.10.0.0/24 to 127.17.0.0/24), two addresses each, holding every
   connection the witness gives them and trickling their requests' heads a byte a second, connecting
   again whenever the witness cuts one off;
 - under replays: 64 clients sending the witness's current checkpoint again, as fast as it answers.
Medians of RUNS. usage: bench/witness_under_load.py [PATCHLIST] [RUNS]"""
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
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
                note = f.read()
            body = b"old 0\n\n" + note  # answered 409 with the witness's size: read, checked, answered
            figures = {"alone": (statistics.median(post(ports[0], body) for _ in range(RUNS)),
                                 statistics.median(log_add() for _ in range(RUNS)))}

            stop = threading.Event()

            def flood(port, network):
                """Two addresses of `network` hold all they may, trickling; cut off, they come back."""
                held = []
                while not stop.is_set():
                    while len(held) < 64:
                        try:
                            held.append(socket.create_connection(
                                ("127.0.0.1", port), timeout=5,
                                source_address=("127.%d.0.%d" % (10 + network, 1 + len(held) % 2), 0)))
                        except OSError:
                            break
                    for s in list(held):
                        try:
                            s.send(b"X")
                        except OSError:
                            held.remove(s)
                            s.close()
                    stop.wait(1)
                for s in held:
                    s.close()

            def replay(port, client):
                """The current checkpoint sent again, over and over, from an address of its own."""
                while not stop.is_set():
                    try:
                        with socket.create_connection(("127.0.0.1", port), timeout=5,
                                                      source_address=("127.20.%d.1" % client, 0)) as s:
                            s.sendall(b"POST /add-checkpoint HTTP/1.1\r\nContent-Length: %d\r\nConnection: close"
                                      b"\r\n\r\n" % len(again) + again)
                            while s.recv(65536):
                                pass
                    except OSError:
                        pass

            for name, attack, count in (("flood", flood, 8), ("replays", replay, 64)):
                with open("log-files/checkpoint", "rb") as f:
                    again = b"old %d\n\n" % version[0] + f.read()
                stop.clear()
                threads = [threading.Thread(target=attack, args=(port, n)) for port in ports for n in range(count)]
                for t in threads:
                    t.start()
                time.sleep(2)
                try:
                    figures[name] = (statistics.median(post(ports[0], body) for _ in range(RUNS)),
                                     statistics.median(log_add() for _ in range(RUNS)))
                finally:
                    stop.set()
                    for t in threads:
                        t.join()
        finally:
            for process in witnesses:
                process.kill()
                process.communicate()
    print("median of %d          add-checkpoint answered   log add, three witnesses" % RUNS)
    for name, (answer, add) in figures.items():
        print("%-20s %10.4f s %24.4f s" % (name, answer, add))

if __name__ == "__main__":
    main()
