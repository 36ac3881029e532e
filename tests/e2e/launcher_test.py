#!/usr/bin/env python3
"""The launcher end to end: the real program against the scripted server, the real test patcher.

Each scenario copies the launcher into a fresh game directory, publishes a manifest (and the
test patcher as Patch.exe) under /f_windows/client/, runs the launcher and looks at what the
player sees (its boxes), at what the patcher received, and at the server's request log.
On POSIX the boxes are the "caption: text" lines on standard error; under Wine a watcher of
ours reads each dialog on the virtual display and presses OK."""
import argparse
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

ARGS = None
PREFIX = "qx-launcher://"
ALREADY_RUNNING = "이미 실행중입니다."
SERVER_DOWN = "서버가 작동하지 않습니다."


def manifest(entries):
    """list.bin bytes for (name, size, time, md5) entries."""
    out = struct.pack("<ii", 0, len(entries))
    for name, size, mtime, md5 in entries:
        n, m = name.encode("utf-16-le"), md5.encode("utf-16-le")
        out += struct.pack("<iiii", size, mtime, 0, len(name)) + n + struct.pack("<i", len(md5)) + m
    return out


class LauncherTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="launcher-e2e-")
        self.game = os.path.join(self.tmp.name, "game")
        os.makedirs(self.game)
        shutil.copy(ARGS.launcher, os.path.join(self.game, os.path.basename(ARGS.launcher)))
        self.client = os.path.join(ARGS.docroot, "f_windows", "client")
        shutil.rmtree(os.path.join(ARGS.docroot, "f_windows"), ignore_errors=True)
        os.makedirs(self.client)
        with open(ARGS.patcher, "rb") as f:
            self.patcher = f.read()
        with open(os.path.join(self.client, "Patch.exe"), "wb") as f:
            f.write(self.patcher)
        self.log_start = os.path.getsize(ARGS.log)

    def tearDown(self):
        self.tmp.cleanup()

    # --- the patch server's side
    def patcher_entry(self, name="Patch.exe", md5=None):
        return (name, len(self.patcher), 1700000000, md5 or hashlib.md5(self.patcher).hexdigest())

    def publish(self, entries):
        with open(os.path.join(self.client, "list.bin"), "wb") as f:
            f.write(manifest(entries))

    def requests(self, path):
        with open(ARGS.log, "rb") as f:
            f.seek(self.log_start)
            log = f.read().decode("latin-1")
        return [line for line in log.split("\r\n") if line.startswith("GET " + path + " ")]

    # --- the player's side
    def launch(self, *arguments, wait=True):
        command = ARGS.runner + [os.path.join(self.game, os.path.basename(ARGS.launcher))] + list(arguments)
        process = subprocess.Popen(command, cwd=self.game, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if not wait:
            return process
        return self.finish(process)

    def finish(self, process):
        out, err = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 0, err)
        return out.decode("utf-8", "replace"), self.boxes(err.decode("utf-8", "replace"))

    CAPTIONS = ["Launch", "ORVELLO"] + [cls + " : download " + what for cls in
                                         ("CInternetException", "CFileException", "CMemoryException")
                                         for what in ("list", "file")]

    def boxes(self, stderr):
        """The "caption: text" lines of the known captions."""
        found = []
        for line in stderr.splitlines():
            for caption in sorted(self.CAPTIONS, key=len, reverse=True):
                if line.startswith(caption + ": "):
                    found.append((caption, line[len(caption) + 2:]))
                    break
        return found

    def patcher_runs(self, count=1):
        path = os.path.join(self.game, "patcher-log.txt")
        deadline = time.time() + 20
        while time.time() < deadline:
            if os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    runs = [json.loads(line) for line in f if line.endswith("\n")]
                if len(runs) >= count:
                    return runs
            time.sleep(0.05)
        return []

    # --- scenarios
    def test_first_run_downloads_and_hands_over_second_run_keeps(self):
        self.publish([self.patcher_entry()])
        out, boxes = self.launch(PREFIX + "play?server=1", "x")
        self.assertEqual(boxes, [])
        runs = self.patcher_runs()
        self.assertEqual(runs[0]["args"], ["play?server=1", "x"])
        self.assertTrue(runs[0]["tookName"], "the launcher still held the name when the patcher started")
        with open(os.path.join(self.game, "Patch.exe"), "rb") as f:
            self.assertEqual(f.read(), self.patcher)
        self.assertEqual(len(self.requests("/f_windows/client/Patch.exe")), 1)

        out, boxes = self.launch(PREFIX + "again")
        self.assertIn("[Patch.exe] 파일은 새로 받지 않습니다.", out)
        self.assertEqual(boxes, [])
        self.assertEqual(self.patcher_runs(2)[1]["args"], ["again"])
        self.assertEqual(len(self.requests("/f_windows/client/Patch.exe")), 1)

    def test_command_lines_reach_the_patcher_without_the_prefix(self):
        self.publish([self.patcher_entry()])
        cases = [
            ([], []),
            (['say "hi"', PREFIX + "a b"], ['say "hi"', "a b"]),
            (["--server", PREFIX + "eu", "x" + PREFIX + "y" + PREFIX], ["--server", "eu", "xy"]),
            (["QX-LAUNCHER://upper", "qx-lqx-launcher://auncher://z"], ["QX-LAUNCHER://upper", PREFIX + "z"]),
        ]
        for i, (arguments, expected) in enumerate(cases):
            with self.subTest(arguments=arguments):
                self.launch(*arguments)
                self.assertEqual(self.patcher_runs(i + 1)[i]["args"], expected)

    def test_a_second_launcher_is_refused_and_sends_nothing(self):
        self.publish([self.patcher_entry()])
        holder = subprocess.Popen(ARGS.runner + [ARGS.patcher, "--hold-name", "15"])
        try:
            time.sleep(2)
            out, boxes = self.launch(PREFIX + "x")
            self.assertEqual(boxes, [("Launch", ALREADY_RUNNING)])
            self.assertEqual(self.requests("/f_windows/client/list.bin"), [])
        finally:
            holder.kill()
            holder.wait()

    def test_no_usable_manifest_means_the_server_is_not_working(self):
        # 404 for list.bin, then an empty manifest: no transfer box, just the message.
        out, boxes = self.launch()
        self.assertEqual(boxes, [("Launch", SERVER_DOWN)])
        self.publish([])
        out, boxes = self.launch()
        self.assertEqual(boxes, [("Launch", SERVER_DOWN)])
        # A server that is down: the transfer box first.
        subprocess.run([sys.executable, ARGS.server, "stop", "--port", ARGS.port], check=True)
        try:
            out, boxes = self.launch()
            self.assertEqual(len(boxes), 2, boxes)
            self.assertEqual(boxes[0][0], "CInternetException : download list")
            self.assertEqual(boxes[1], ("Launch", SERVER_DOWN))
        finally:
            subprocess.run([sys.executable, ARGS.server, "start", "--port", ARGS.port, "--docroot", ARGS.docroot,
                            "--log", ARGS.log], check=True)
            self.log_start = 0

    def test_a_manifest_without_the_patcher_starts_nothing(self):
        self.publish([("data\\other.bin", 3, 0, "0" * 32), ("sub\\Patch.exe", 3, 0, "0" * 32), ("Patch.exe ", 3, 0, "0" * 32)])
        out, boxes = self.launch(PREFIX + "x")
        self.assertEqual(boxes, [])
        self.assertEqual(self.patcher_runs(), [])
        self.assertEqual(self.requests("/f_windows/client/Patch.exe"), [])

    def test_every_patcher_entry_is_downloaded(self):
        # The first two do not match what the server sends, so each is fetched and refused.
        self.publish([self.patcher_entry("PATCH.EXE", md5="f" * 32), self.patcher_entry("patch.exe", md5="e" * 32),
                      self.patcher_entry("Patch.exe")])
        out, boxes = self.launch(PREFIX + "x")
        self.assertEqual(len(self.requests("/f_windows/client/Patch.exe")), 3)
        self.assertEqual(boxes, [("Launch", "받은 파일이 패치 목록과 일치하지 않습니다.")] * 2)
        self.assertEqual(self.patcher_runs()[0]["args"], ["x"])

    def test_twenty_launchers_at_once_one_proceeds(self):
        self.publish([self.patcher_entry()])
        with open(os.path.join(self.client, "list.bin.delay"), "w") as f:
            f.write("3")
        processes = [self.launch(PREFIX + "n%d" % i, wait=False) for i in range(20)]
        results = [self.finish(p) for p in processes]
        refused = [boxes for _, boxes in results if boxes == [("Launch", ALREADY_RUNNING)]]
        self.assertEqual(len(refused), 19)
        self.assertEqual(len(self.requests("/f_windows/client/list.bin")), 2)  # one size query, one download
        self.assertEqual(len(self.patcher_runs()), 1)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("launcher", "patcher", "server", "port", "docroot", "log"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--runner", default="")
    ARGS, rest = parser.parse_known_args()
    ARGS.runner = [part for part in ARGS.runner.split(";") if part]
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
