#!/usr/bin/env python3
"""The launcher end to end: the real program against the scripted server, the real test patcher.

Each scenario copies the launcher into a fresh game directory, publishes a manifest (and the
test patcher as Patch.exe) under /f_windows/client/, runs the launcher and looks at what the
player sees (its boxes), at what the patcher received, and at the server's request log.
On POSIX the boxes are the "caption: text" lines on standard error; under Wine a watcher of
ours reads each dialog on the virtual display and presses OK."""
import argparse
import base64
import hashlib
import json
import os
import pty
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from manifest_bytes import (FAR, FRESHNESS, RELEASE, content, key_set, log_proof, manifest, md5_twins,  # noqa: E402
                            read_log_proof, signed_list, split_proof, with_proof)
from traced import STRACE, renames_traced, untraced_leaks  # noqa: E402
from under_wine import lost_to_wine, png_from_bmp, run_once_more_if_lost, windows_path  # noqa: E402

ARGS = None
WATCH = {}
NGINX = shutil.which("nginx") or "/usr/sbin/nginx"
PREFIX = "qx-launcher://"
ALREADY_RUNNING = "이미 실행중입니다."
SERVER_DOWN = "서버가 작동하지 않습니다."
NOT_SIGNED = "패치 목록의 서명을 확인할 수 없습니다."
ROLLED_BACK = "서버가 이전보다 오래된 패치 목록을 보냈습니다."
EXPIRED = "패치 목록의 유효 기간이 지났습니다. 컴퓨터의 날짜와 시간을 확인해 주세요."
MISMATCH = "받은 파일이 패치 목록과 일치하지 않습니다."
NOT_STARTED = "패치 프로그램을 실행하지 못했습니다."
NOT_VERIFIED = "패치 프로그램을 확인할 수 없어 실행하지 않았습니다."
DAY = 86400
DOWNLOADING = "패치 프로그램을 받는 중입니다."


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
        self.progress = []
        self.native = windows_path if ARGS.watcher else (lambda path: path)
        # What a signed launcher remembers, and the run log: in the player's state folder natively
        # (one for the test), under the prefix's ProgramData under Wine (emptied for the test).
        os.environ["XDG_STATE_HOME"] = os.path.join(self.tmp.name, "state")
        # Natively the single-instance marker is a lock in the runtime folder: the launchers get one
        # of the test's own, so that a suite running beside this one (another build's, another
        # checkout's) never holds it.
        self.runtime = os.path.join(self.tmp.name, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        shutil.rmtree(os.path.dirname(self.log_path()), ignore_errors=True)
        if ARGS.watcher:  # what a signed launcher remembers lives in the prefix's registry: start afresh
            subprocess.run(ARGS.runner + ["reg", "delete", "HKLM\\SOFTWARE\\Launch\\Launcher memory", "/f"],
                           capture_output=True)

    def tearDown(self):
        self.tmp.cleanup()

    # --- the patch server's side
    def patcher_entry(self, name="Patch.exe", md5=None):
        return (name, len(self.patcher), 1700000000, md5 or hashlib.md5(self.patcher).hexdigest())

    def publish(self, entries, tail=b""):
        with open(os.path.join(self.client, "list.bin"), "wb") as f:
            f.write(manifest(entries) + tail)

    # The signed launcher's keys: release keys "first" and "second", both needed, and the refresh key.
    SIGNERS = [(RELEASE, "first"), (RELEASE, "second"), (FRESHNESS, "refresh")]

    def publish_signed(self, release, issued=None, expires=None, channel="live", entries=None, hashes=None,
                       signers=SIGNERS, over=None, release_expires=FAR, keys=b""):
        """A whole signed list (times relative to now by default), signed with the openssl command by
        the (role, key name) pairs of `signers`."""
        now = int(time.time())
        entries = entries or [self.patcher_entry()]
        hashes = hashes or [hashlib.sha256(self.patcher).digest()] * len(entries)
        issued = now - 60 if issued is None else issued
        expires = now + DAY if expires is None else expires
        signing = [(role, os.path.join(ARGS.keys, name + ".key"), os.path.join(ARGS.keys, name + ".pub"))
                   for role, name in signers]
        with open(os.path.join(self.client, "list.bin"), "wb") as f:
            f.write(signed_list(entries, hashes, release, issued, expires, channel, signing, over, release_expires, keys))

    def patchlist(self, *args):
        """Runs the publishing tool on paths under the test's directories (keys named by their stem)."""
        shown = [self.native(os.path.join(ARGS.keys, a[1:])) if a.startswith("@") else
                 self.native(a) if a.startswith("/") else a for a in args]
        result = run_once_more_if_lost(ARGS.runner + [ARGS.patchlist] + shown, "launcher_test", ARGS.watcher)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def requests(self, path):
        with open(ARGS.log, "rb") as f:
            f.seek(self.log_start)
            log = f.read().decode("latin-1")
        return [line for line in log.split("\r\n") if line.startswith("GET " + path + " ")]

    def heads(self, name):
        """The whole heads of the requests since the test's start whose request line names `name`."""
        with open(ARGS.log, "rb") as f:
            f.seek(self.log_start)
            log = f.read().decode("latin-1")
        return [head for head in log.split("\r\n\r\n") if name in head.split("\r\n")[0]]

    # --- the run log
    @staticmethod
    def log_path():
        if not ARGS.watcher:
            return os.path.join(os.environ["XDG_STATE_HOME"], "Launch", "launcher.log")
        prefix = next(part.split("=", 1)[1] for part in ARGS.runner if part.startswith("LAUNCH_WINEPREFIX="))
        return os.path.join(prefix, "drive_c", "ProgramData", "Launch", "launcher.log")

    def last_record(self):
        """The run log's last record, or "" when there is none."""
        if not os.path.isfile(self.log_path()):
            return ""
        with open(self.log_path(), encoding="utf-8") as f:
            return "=== run" + f.read().split("=== run")[-1]

    def assert_said(self, record, *parts):
        for part in parts:
            self.assertIn(part, record)

    # --- the player's side
    def environment(self):
        """What the launchers (and a holder of their name) run with: natively, the test's runtime folder."""
        return dict(os.environ) if ARGS.runner else dict(os.environ, XDG_RUNTIME_DIR=self.runtime)

    def launch(self, *arguments, wait=True, trace=None):
        """The launcher started as a player starts it; with `trace`, a folder, under strace writing there."""
        command = ARGS.runner + [os.path.join(self.game, os.path.basename(ARGS.launcher))] + list(arguments)
        if trace:
            command = STRACE + [os.path.join(trace, "t")] + command
        logged = self.run_log_size()
        process = subprocess.Popen(command, cwd=self.game, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   env=untraced_leaks(self.environment()) if trace else self.environment())
        if not wait:
            return process
        return self.finish(process, again=lambda: self.launch(*arguments, wait=False, trace=trace), logged=logged)

    def run_log_size(self):
        return os.path.getsize(self.log_path()) if os.path.isfile(self.log_path()) else 0

    def finish(self, process, again=None, logged=None):
        """What the launcher wrote and the boxes it showed, once it has ended. With `again`: a run
        that Wine lost before the launcher did anything a player or the test could see (it failed
        with nothing written, no record in the run log and no window) is started once more
        (`again`) and finished, and said so where CTest shows it; the launcher itself always ends
        with 0."""
        try:
            out, err = process.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            # A launcher that hangs must not outlive the test: it would hold CTest's output open.
            process.kill()
            out, err = process.communicate()
            # With the watcher, what it saw meanwhile: which box or window was left.
            seen = unseen_watch_log()[-2000:].decode("utf-8", "replace") if ARGS.watcher else ""
            self.fail("the launcher did not end within 120 s: %r %r\n%s" % (out[-2000:], err[-2000:], seen))
        if (again and ARGS.watcher and lost_to_wine(process.returncode, out, err)
                and self.run_log_size() == logged and not unseen_watch_log()):
            print("launcher_test: a run lost under Wine (exit %d), run again" % process.returncode, file=sys.stderr)
            return self.finish(again())
        self.assertEqual(process.returncode, 0, err)
        if ARGS.watcher:
            return out.decode("cp949", "replace"), self.watched_boxes()
        return out.decode("utf-8", "replace"), self.boxes(err.decode("utf-8", "replace"))

    def watched_boxes(self):
        """The boxes the watcher saw since the last look: (caption, text); icons kept aside. The
        watcher writes a box down before it presses its OK, so every box is there once the launcher
        has ended; a progress window that it saw is seen closed by its next look, which is waited for
        (at most 5 s)."""
        deadline = time.monotonic() + 5
        while True:
            data = unseen_watch_log()
            complete = data[: data.rfind(b"\n") + 1]
            found = [json.loads(line) for line in complete.decode("utf-8").splitlines()]
            shown = [line for line in found if line.get("progress")]
            if not shown or shown[-1].get("closed") or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        WATCH["seen"] += len(complete)
        self.progress += [line for line in found if line.get("progress")]
        found = [line for line in found if not line.get("progress") and not line.get("again")]
        self.icons = [box["icon"] for box in found]
        return [(box["caption"], box["text"]) for box in found]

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
        self.assertEqual(self.requests("/f_windows/client/list.bin.sig"), [])  # built without keys
        self.assertEqual([head for head in self.heads("list.bin") if "Pragma" in head], [])  # and nothing asked of caches

        self.progress = []
        out, boxes = self.launch(PREFIX + "again")
        self.assertIn("[Patch.exe] 파일은 새로 받지 않습니다.", out)
        self.assertEqual(boxes, [])
        self.assertEqual(self.progress, [])  # nothing to download: no progress window
        self.assertEqual(self.patcher_runs(2)[1]["args"], ["again"])
        self.assertEqual(len(self.requests("/f_windows/client/Patch.exe")), 1)

    def test_each_run_leaves_a_record_with_its_cause(self):
        url = "http://127.0.0.1:%s/f_windows/client/" % ARGS.port
        self.publish([self.patcher_entry()])
        with open(os.path.join(self.client, "list.bin"), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        out, boxes = self.launch(PREFIX + "play?server=eu&token=s3cret", "--fullscreen")
        self.assertEqual(boxes, [])
        record = self.last_record()
        self.assert_said(record, "Launch ", 'product "Launch", server http://127.0.0.1:%s, unsigned list' % ARGS.port,
                         "arguments: " + PREFIX + "play?server=&token= --fullscreen",
                         "GET %slist.bin: status 200" % url, "SHA-256 %s, 1 entries" % digest,
                         "Patch.exe: missing or stale", "replaced the old file",
                         "hand-off: Patch.exe play?server=&token= --fullscreen: started",
                         "end: handed off to the patcher")
        # Values of a link's query (a token) are nowhere in the log.
        with open(self.log_path(), encoding="utf-8") as f:
            self.assertNotIn("s3cret", f.read())
        # No list: the server's answer is the cause.
        os.remove(os.path.join(self.client, "list.bin"))
        out, boxes = self.launch(PREFIX + "again")
        self.assertEqual(boxes, [("Launch", SERVER_DOWN)])
        self.assert_said(self.last_record(), "GET %slist.bin: status 404" % url, "box: " + SERVER_DOWN,
                         "end: no usable list")
        with open(self.log_path(), encoding="utf-8") as f:
            self.assertEqual(f.read().count("=== run"), 2)

    def test_version_alone_prints_the_build_and_starts_nothing(self):
        """No link is ever just --version: the build's identity and settings, as the run log's first
        line; nothing fetched, nothing started, no box. With anything else it is the patcher's."""
        self.publish([self.patcher_entry()])
        out, boxes = self.launch("--version")
        self.assertIn('product "Launch", server http://127.0.0.1:%s, unsigned list' % ARGS.port, out)
        self.assertEqual(boxes, [])
        self.assertEqual(self.requests("/f_windows/client/list.bin"), [])
        self.assertFalse(os.path.exists(os.path.join(self.game, "patcher-log.txt")))
        self.launch("--version", "x")
        self.assertEqual(self.patcher_runs()[0]["args"], ["--version", "x"])

    def test_the_log_never_turns_into_a_way_in(self):
        """A link planted under the log's name leaves what it leads to untouched; a log that
        cannot be written (a directory in its place), or a folder another account made, changes
        nothing else of the run."""
        self.publish([self.patcher_entry()])
        folder = os.path.dirname(self.log_path())
        outside = os.path.join(self.tmp.name, "outside.txt")
        with open(outside, "w") as f:
            f.write("not the log's")
        os.makedirs(folder)
        os.symlink(outside, self.log_path())
        out, boxes = self.launch(PREFIX + "linked")
        self.assertEqual(boxes, [])
        with open(outside) as f:
            self.assertEqual(f.read(), "not the log's")
        self.assertFalse(os.path.islink(self.log_path()))
        self.assertIn("end: handed off to the patcher", self.last_record())
        os.remove(self.log_path())
        os.makedirs(self.log_path())
        out, boxes = self.launch(PREFIX + "blocked")
        self.assertEqual(boxes, [])
        self.assertEqual(os.listdir(self.log_path()), [])
        runs = 2
        if ARGS.watcher and os.geteuid() == 0:
            # Every user may make folders in ProgramData: one that another account made is not used.
            shutil.rmtree(folder)
            os.makedirs(folder)
            os.chown(folder, 65534, 65534)
            os.chmod(folder, 0o777)
            out, boxes = self.launch(PREFIX + "foreign")
            self.assertEqual(boxes, [])
            self.assertEqual(os.listdir(folder), [])
            # One of administrators (here the Unix user the prefix runs as) that anyone may change
            # gets administrators-only rights before anything is written in it.
            shutil.rmtree(folder)
            os.makedirs(folder)
            os.chmod(folder, 0o777)
            out, boxes = self.launch(PREFIX + "repaired")
            self.assertEqual(boxes, [])
            self.assertEqual(os.stat(folder).st_mode & 0o002, 0)
            self.assertIn("end: handed off to the patcher", self.last_record())
            runs = 4
        self.assertEqual(len(self.patcher_runs(runs)), runs)

    def test_a_launcher_without_keys_never_reads_a_trailer(self):
        # Whatever follows the counted entries, well formed or not, changes nothing without keys.
        for what, tail in [("a trailer", content([b"\0" * 32], 1)), ("garbage", b"garbage")]:
            with self.subTest(what):
                self.log_start = os.path.getsize(ARGS.log)
                self.publish([self.patcher_entry()], tail)
                out, boxes = self.launch(PREFIX + "plain")
                self.assertEqual(boxes, [])
                self.assertEqual(self.requests("/f_windows/client/list.bin.sig"), [])
        self.assertEqual(len(self.patcher_runs(2)), 2)

    def test_a_link_planted_as_the_temporary_file_is_never_followed(self):
        outside = os.path.join(self.tmp.name, "outside.txt")
        with open(outside, "wb") as f:
            f.write(b"not the launcher's")
        with open(os.path.join(self.game, "Patch.exe"), "wb") as f:
            f.write(b"a stale patcher")
        os.symlink(outside, os.path.join(self.game, "Patch.exe.part"))
        self.publish([self.patcher_entry()])
        out, boxes = self.launch(PREFIX + "linked")
        with open(outside, "rb") as f:
            self.assertEqual(f.read(), b"not the launcher's")
        patcher = os.path.join(self.game, "Patch.exe")
        self.assertFalse(os.path.islink(patcher))
        if ARGS.watcher:
            # Under Wine a link looks like the file it leads to: the name is refused (the file's
            # own box), the old patcher stays and nothing is started.
            self.assertEqual(len(boxes), 1)
            self.assertEqual(boxes[0][0], "Launch")
            self.assertIn("Patch.exe.part", boxes[0][1])
            with open(patcher, "rb") as f:
                self.assertEqual(f.read(), b"a stale patcher")
            self.assertEqual(self.recorded_runs(), 0)
            return
        self.assertEqual(boxes, [])
        with open(patcher, "rb") as f:
            self.assertEqual(f.read(), self.patcher)
        self.assertFalse(os.path.lexists(patcher + ".part"))
        self.assertEqual(self.patcher_runs()[0]["args"], ["linked"])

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
        marker = os.path.join(self.tmp.name, "holding")
        holder = subprocess.Popen(ARGS.runner + [ARGS.patcher, "--hold-name", "60", self.native(marker)],
                                  env=self.environment())
        try:
            deadline = time.time() + 120
            while not os.path.exists(marker) and time.time() < deadline:
                time.sleep(0.05)
            self.assertTrue(os.path.exists(marker), "the holder never took the name")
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
        if ARGS.watcher:
            self.assertEqual(self.icons, ["exclamation"])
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
            if ARGS.watcher:  # a plain box for the transfer, the framework's exclamation box after it
                self.assertEqual(self.icons, ["none", "exclamation"])
        finally:
            subprocess.run([sys.executable, ARGS.server, "start", "--port", ARGS.port, "--docroot", ARGS.docroot,
                            "--log", ARGS.log], check=True)
            self.log_start = 0

    def test_a_patcher_that_cannot_be_started_is_reported(self):
        # The manifest names the patcher, the server has none (404): nothing is written, the
        # hand-off still follows, and there is no Patch.exe to start.
        self.publish([self.patcher_entry()])
        os.remove(os.path.join(self.client, "Patch.exe"))
        out, boxes = self.launch(PREFIX + "x")
        self.assertEqual(boxes, [("Launch", "패치 프로그램을 실행하지 못했습니다.")])
        self.assertFalse(os.path.exists(os.path.join(self.game, "Patch.exe")))

    def test_a_manifest_without_the_patcher_starts_nothing(self):
        self.publish([("data\\other.bin", 3, 0, "0" * 32), ("sub\\Patch.exe", 3, 0, "0" * 32), ("Patch.exe ", 3, 0, "0" * 32)])
        out, boxes = self.launch(PREFIX + "x")
        self.assertEqual(boxes, [])
        self.assertEqual(self.recorded_runs(), 0)  # nothing started
        self.assertEqual(self.requests("/f_windows/client/Patch.exe"), [])

    def test_every_patcher_entry_is_downloaded(self):
        # The first two do not match what the server sends, so each is fetched and refused.
        self.publish([self.patcher_entry("PATCH.EXE", md5="f" * 32), self.patcher_entry("patch.exe", md5="e" * 32),
                      self.patcher_entry("Patch.exe")])
        out, boxes = self.launch(PREFIX + "x")
        self.assertEqual(len(self.requests("/f_windows/client/Patch.exe")), 3)
        self.assertEqual(boxes, [("Launch", "받은 파일이 패치 목록과 일치하지 않습니다.")] * 2)
        self.assertEqual(self.patcher_runs()[0]["args"], ["x"])

    def test_a_patch_tree_made_with_patchlist_on_a_real_nginx(self):
        tree = os.path.join(self.tmp.name, "www")
        client = os.path.join(tree, "f_windows", "client")
        os.makedirs(os.path.join(client, "data"))
        with open(os.path.join(client, "Patch.exe"), "wb") as f:
            f.write(self.patcher)
        with open(os.path.join(client, "data", "readme.txt"), "w") as f:
            f.write("not fetched by the launcher")
        native = windows_path if ARGS.watcher else (lambda path: path)
        subprocess.run(ARGS.runner + [ARGS.patchlist, "make", native(client), "-o", native(os.path.join(client, "list.bin"))],
                       check=True, capture_output=True)
        for directory, _, _ in os.walk(self.tmp.name):  # nginx's workers read as another user
            os.chmod(directory, 0o755)
        conf = os.path.join(self.tmp.name, "nginx.conf")
        with open(conf, "w") as f:
            f.write("daemon on; pid %s/nginx.pid; error_log %s/error.log;\nevents {}\n"
                    "http { access_log off; server { listen 127.0.0.1:%s; root %s; } }\n"
                    % (self.tmp.name, self.tmp.name, ARGS.nginx_port, tree))
        subprocess.run([NGINX, "-p", self.tmp.name, "-c", conf], check=True)
        try:
            shutil.copy(ARGS.nginx_launcher, os.path.join(self.game, os.path.basename(ARGS.launcher)))
            out, boxes = self.launch(PREFIX + "from-nginx")
            self.assertEqual(boxes, [])
            self.assertEqual(self.patcher_runs()[0]["args"], ["from-nginx"])
            self.assertFalse(os.path.exists(os.path.join(self.game, "data")))  # only the patcher is fetched
        finally:
            subprocess.run([NGINX, "-p", self.tmp.name, "-c", conf, "-s", "stop"])

    def recorded_runs(self, settle=True):
        """The patcher's starts written down so far; with `settle`, after half a second in which a
        patcher that was started wrongly would have written its own."""
        path = os.path.join(self.game, "patcher-log.txt")
        if settle:
            time.sleep(0.5)
        if not os.path.exists(path):
            return 0
        with open(path, encoding="utf-8") as f:
            return f.read().count("\n")

    def test_a_signed_launcher_trusts_only_a_list_its_keys_signed(self):
        shutil.copy(ARGS.signed_launcher, os.path.join(self.game, os.path.basename(ARGS.launcher)))
        self.publish_signed(1)
        out, boxes = self.launch(PREFIX + "signed")
        self.assertEqual(boxes, [])
        self.assertEqual(self.patcher_runs()[0]["args"], ["signed"])
        # Two requests, the list's size query and GET, each asking caches for the origin's list.
        heads = self.heads("/f_windows/client/list.bin")
        self.assertEqual(len(heads), 2)
        for head in heads:
            self.assertIn("\r\nPragma: no-cache", head)
        self.assertEqual(self.requests("/f_windows/client/list.bin.sig"), [])

        def changed_byte():
            self.publish_signed(2)
            with open(os.path.join(self.client, "list.bin"), "r+b") as f:
                f.seek(12)
                f.write(b"\x7f")

        def earlier_layout():
            """A list as launchers signed it before: a trailer of layout 1 and a signature beside it."""
            now = int(time.time())
            tail = (b"PLTR\1\0\4\0live" + (2).to_bytes(8, "little") + now.to_bytes(8, "little") +
                    (now + DAY).to_bytes(8, "little") + (1).to_bytes(4, "little") + hashlib.sha256(self.patcher).digest())
            self.publish([self.patcher_entry()], tail)
            list_bin = os.path.join(self.client, "list.bin")
            subprocess.run(["openssl", "dgst", "-sha256", "-sign", os.path.join(ARGS.keys, "first.key"), "-out",
                            list_bin + ".sig", list_bin], check=True)

        other = manifest([self.patcher_entry(md5="0" * 32)]) + content([hashlib.sha256(self.patcher).digest()], 2, "live")
        cases = {
            "one changed byte": changed_byte,
            "one release key of the two": lambda: self.publish_signed(2, signers=[(RELEASE, "first"), (FRESHNESS, "refresh")]),
            "one release key twice": lambda: self.publish_signed(
                2, signers=[(RELEASE, "first"), (RELEASE, "first"), (FRESHNESS, "refresh")]),
            "a key not built in": lambda: self.publish_signed(
                2, signers=[(RELEASE, "first"), (RELEASE, "stranger"), (FRESHNESS, "refresh")]),
            "freshness by a release key": lambda: self.publish_signed(
                2, signers=[(RELEASE, "first"), (RELEASE, "second"), (FRESHNESS, "first")]),
            "the refresh key's signature of another list": lambda: self.publish_signed(
                2, over={FRESHNESS: other + (0).to_bytes(16, "little")}),
            "no trailer": lambda: self.publish([self.patcher_entry()]),
            "bytes after the signatures": lambda: (self.publish_signed(2),
                                                   open(os.path.join(self.client, "list.bin"), "ab").write(b"\0")),
            "another channel": lambda: self.publish_signed(2, channel="beta"),
            "the earlier layout with its signature": earlier_layout,
        }
        os.remove(os.path.join(self.game, "Patch.exe"))
        for what, prepare in cases.items():
            with self.subTest(what):
                prepare()
                self.log_start = os.path.getsize(ARGS.log)
                out, boxes = self.launch(PREFIX + "refused")
                self.assertEqual(boxes, [("Launch", NOT_SIGNED)])
                if ARGS.watcher:
                    self.assertEqual(self.icons, ["exclamation"])
                self.assertEqual(self.requests("/f_windows/client/Patch.exe"), [])
                self.assertEqual(self.requests("/f_windows/client/list.bin.sig"), [])
                self.assertFalse(os.path.exists(os.path.join(self.game, "Patch.exe")))
                self.assertEqual(self.recorded_runs(), 1)  # nothing started

    def refused(self, what, box):
        """Runs the signed launcher and expects `box`, no request for the patcher and nothing started."""
        with self.subTest(what):
            runs = self.recorded_runs(settle=False)  # every start before this one was waited for
            self.log_start = os.path.getsize(ARGS.log)
            out, boxes = self.launch(PREFIX + "refused")
            self.assertEqual(boxes, [("Launch", box)])
            self.assertEqual(self.requests("/f_windows/client/Patch.exe"), [])
            self.assertEqual(self.recorded_runs(), runs)

    def accepted(self, what, trace=None):
        with self.subTest(what):
            runs = self.recorded_runs(settle=False)  # every start before this one was waited for
            out, boxes = self.launch(PREFIX + "accepted", trace=trace)
            self.assertEqual(boxes, [])
            self.assertEqual(len(self.patcher_runs(runs + 1)), runs + 1)

    def test_a_state_folder_another_account_can_write_starts_nothing(self):
        """The launcher keeps its memory in the player's state folder only while no other account can
        write it: a state folder every account can write starts nothing, with the folder and why on
        standard error; once it is the player's alone, the start goes on."""
        if ARGS.runner:
            self.skipTest("the state folder is the POSIX build's; Windows keeps the memory in the registry")
        shutil.copy(ARGS.signed_launcher, os.path.join(self.game, os.path.basename(ARGS.launcher)))
        self.publish_signed(3)
        state = os.environ["XDG_STATE_HOME"]
        os.makedirs(state, exist_ok=True)
        os.chmod(state, 0o777)
        try:
            runs = self.recorded_runs()
            process = self.launch(PREFIX + "refused", wait=False)
            _, err = process.communicate(timeout=120)
            err = err.decode("utf-8", "replace")
            self.assertEqual(self.boxes(err), [("Launch", NOT_STARTED)])
            self.assertIn(state + ": every account can write it", err)
            self.assertEqual(self.requests("/f_windows/client/list.bin"), [])
            self.assertEqual(self.recorded_runs(), runs)
        finally:
            os.chmod(state, 0o700)
        self.accepted("a state folder of the player's alone")

    def test_a_signed_launcher_refuses_old_and_expired_lists(self):
        shutil.copy(ARGS.signed_launcher, os.path.join(self.game, os.path.basename(ARGS.launcher)))
        now = int(time.time())
        self.publish_signed(7)
        self.accepted("a fresh list")
        self.publish_signed(5)
        self.refused("release 5 after release 7, freshly refreshed", ROLLED_BACK)
        self.publish_signed(7, issued=now - 3600, expires=now + DAY)
        self.accepted("an older freshness of the same release")
        self.publish_signed(100)
        self.accepted("a newer release")
        self.publish_signed(200, issued=now - 2 * DAY, expires=now - 60)
        self.refused("expired", EXPIRED)
        # A list issued a little ahead of the clock holds the reference time there: a list that
        # expires before it is refused, though the clock has not reached its expiry.
        self.publish_signed(300, issued=now + 12 * 3600, expires=now + 3 * DAY)
        self.accepted("issued ahead of the clock")
        self.publish_signed(301, issued=now - 60, expires=now + 6 * 3600)
        self.refused("expires before the latest issued time seen", EXPIRED)
        # A publisher's clock (or a stolen refresh key) in the year 2100: accepted, but it never
        # turns the next correct list away.
        self.publish_signed(302, issued=4102444800, expires=4102444800 + DAY)
        self.accepted("issued in the year 2100")
        self.publish_signed(303, issued=now - 60, expires=now + 3 * DAY)
        self.accepted("a correct list after it")
        self.publish_signed(5)
        self.refused("the memory survived every run", ROLLED_BACK)
        # A newer release whose release keys' word has run out: a refresh key's fresh times cannot
        # carry it (an archived list re-signed by a stolen refresh key, say).
        self.publish_signed(400, issued=now - 60, expires=now + DAY, release_expires=now - 30)
        self.refused("a release past its own expiry", EXPIRED)
        self.assert_said(self.last_record(), "refused as an expired release: the release keys vouch for release 400")

    def key_set(self, version, roots=("root1", "root2"), release=("first", "second"), refresh=("refresh",),
                expires=None):
        """A key set of the test keys (by name), signed by the named root keys."""
        pub = lambda name: os.path.join(ARGS.keys, name + ".pub")  # noqa: E731
        return key_set(version, int(time.time()) + DAY if expires is None else expires, [pub(n) for n in release], 2,
                       [pub(n) for n in refresh], [(os.path.join(ARGS.keys, n + ".key"), pub(n)) for n in roots])

    def test_a_launcher_with_root_keys_takes_the_keys_its_list_carries(self):
        """Built with two root keys, both needed, and key set 2 as its floor: the key set a list
        carries names its release and refresh keys; a key set the root keys did not both sign, an
        expired one, one below the floor or older than seen, or another key set of the version seen,
        is refused before any entry is read, and a retired key stays retired."""
        shutil.copy(ARGS.root_launcher, os.path.join(self.game, os.path.basename(ARGS.launcher)))
        now = int(time.time())
        self.publish_signed(1, keys=self.key_set(1))
        self.refused("key set 1 on a fresh install, below the build's floor", NOT_SIGNED)
        self.assert_said(self.last_record(), "key set floor 2", "nothing remembered",
                         "a key set below the build's floor (key set 1 is below 2)")
        self.publish_signed(1, keys=self.key_set(2))
        self.log_start = os.path.getsize(ARGS.log)
        self.accepted("key set 2 signed by both root keys")
        self.assertEqual(len(self.heads("/f_windows/client/list.bin")), 2)  # the key set costs no request
        self.assert_said(self.last_record(), "root key(s), root threshold 2", "key set 2 (statement SHA-256",
                         "remembered key set 2")
        self.publish_signed(2, keys=self.key_set(3))
        self.accepted("key set 3")
        for what, keys, cause, box in [
            ("one root key twice", self.key_set(4, roots=("root1", "root1")), "signed by 1 of the root keys; 2 are needed",
             NOT_SIGNED),
            ("a key that is not a root key", self.key_set(4, roots=("root1", "stranger")), "signed by 1 of the root keys",
             NOT_SIGNED),
            ("expired", self.key_set(4, expires=now - 60), "key set 4 expired at", EXPIRED),
            ("older than the one remembered", self.key_set(2), "key set 2 is below the remembered 3", NOT_SIGNED),
            ("the remembered version naming other keys", self.key_set(3, release=("first", "stranger")),
             "another key set of the remembered version (key set 3 with statement SHA-256", NOT_SIGNED),
            ("none at all", b"", "no key set", NOT_SIGNED),
        ]:
            self.publish_signed(3, keys=keys)
            self.refused(what, box)
            self.assert_said(self.last_record(), cause, "box: " + box)
        # The refresh key is retired: key set 4 names "stranger" in its place. A list refreshed by
        # the old key is refused; patchlist refresh puts the newer key set in with the new key.
        retired = self.key_set(4, refresh=("stranger",))
        self.publish_signed(4, keys=retired)
        self.refused("signed by a refresh key the key set no longer names", NOT_SIGNED)
        self.publish_signed(4, keys=self.key_set(3))
        keyset_file = os.path.join(self.tmp.name, "keyset-4.bin")
        with open(keyset_file, "wb") as f:
            f.write(retired)
        self.patchlist("refresh", os.path.join(self.client, "list.bin"), "--key", "@stranger.key", "--keys", keyset_file,
                       "--root-pub", "@root1.pub", "--root-pub", "@root2.pub", "--root-threshold", "2",
                       "--pub", "@first.pub", "--pub", "@second.pub", "--threshold", "2",
                       "--allow-expiring")  # the test's key sets last a day
        self.accepted("key set 4 put in by refresh, with the new refresh key")
        self.publish_signed(5, keys=self.key_set(3))
        self.refused("the retired key's key set after the newer one", NOT_SIGNED)
        self.assert_said(self.last_record(), "key set 3 is below the remembered 4")

    def test_a_launcher_with_a_log_key_needs_its_release_in_the_log(self):
        """Built with a log key: a list is accepted only with a proof that the release computed from
        its own bytes is in that log's signed tree; any other proof is refused before anything else
        is fetched, and the cause is in the run log. The proof costs no request."""
        shutil.copy(ARGS.logged_launcher, os.path.join(self.game, os.path.basename(ARGS.launcher)))
        list_bin = os.path.join(self.client, "list.bin")
        logs = {name: os.path.join(self.tmp.name, name) for name in ("impostor", "elsewhere")}
        logs["log"] = os.path.join(ARGS.docroot, "log")  # served, for the monitor
        shutil.rmtree(logs["log"], ignore_errors=True)
        self.patchlist("keygen", "--log", "elsewhere.test/releases", os.path.join(self.tmp.name, "elsewhere"))
        for name, origin, key in [("log", "launch.test/releases", "@log.key"),
                                  ("impostor", "launch.test/releases", "@impostor.key"),
                                  ("elsewhere", "elsewhere.test/releases", os.path.join(self.tmp.name, "elsewhere.key"))]:
            self.patchlist("log", "init", logs[name], "--origin", origin, "--key", key)

        def logged(release, log="log", key="@log.key"):
            self.publish_signed(release)
            self.patchlist("log", "add", logs[log], list_bin, "--key", key)
            with open(list_bin, "rb") as f:
                return f.read()

        six = logged(6)
        seven = logged(7)
        self.log_start = os.path.getsize(ARGS.log)
        self.accepted("release 7 with its proof")
        self.assertEqual(len(self.heads("/f_windows/client/list.bin")), 2)
        self.assert_said(self.last_record(), "release log launch.test/releases+",
                         'release log "launch.test/releases": leaf 1 of a tree of 2')
        # The publisher's side reads the served log over HTTP.
        url = "http://127.0.0.1:%s/files/log" % ARGS.port
        self.assertIn(b"2 release(s)", self.patchlist("log", "verify", url, "--log-pub", "@log.vkey").stdout)
        monitored = self.patchlist("log", "monitor", url, "--log-pub", "@log.vkey", "--state",
                                   os.path.join(self.tmp.name, "monitor-state")).stdout
        self.assertIn(b'release leaf 1: channel "live", release 7', monitored)
        index, hashes, note = read_log_proof(split_proof(seven)[1])
        lines = note.split(b"\n")
        root = bytearray(base64.b64decode(lines[2]))
        root[0] ^= 1
        changed_root = b"\n".join(lines[:2] + [base64.b64encode(bytes(root))] + lines[3:])
        changed_hash = [bytes([hashes[0][0] ^ 1]) + hashes[0][1:]] + hashes[1:]
        for what, data, cause in [
            ("no proof", with_proof(seven, b""), "the list carries no log proof"),
            ("the proof of another release of the same log", with_proof(seven, split_proof(six)[1]),
             "the release is not in the log"),
            ("a proof from another log", logged(7, "elsewhere", os.path.join(self.tmp.name, "elsewhere.key")),
             'the checkpoint is of another log (origin "elsewhere.test/releases"'),
            ("a checkpoint signed by another key", logged(7, "impostor", "@impostor.key"),
             "the checkpoint is not signed by the log key"),
            ("its root hash changed", with_proof(seven, log_proof(index, hashes, changed_root)),
             "the checkpoint is not signed by the log key"),
            ("one proof hash changed", with_proof(seven, log_proof(index, changed_hash, note)),
             "the release is not in the log"),
            ("the index off by one", with_proof(seven, log_proof(index - 1, hashes, note)),
             "the release is not in the log"),
            ("a tree size below the index", with_proof(seven, log_proof(2, hashes, note)),
             "no leaf 2 with its hash"),
        ]:
            with open(list_bin, "wb") as f:
                f.write(data)
            self.refused(what, NOT_SIGNED)
            self.assert_said(self.last_record(), "refused: not in the release log", cause)

    def cosignature(self, witness, text, when, key_id=None):
        """A witness's cosignature line over the checkpoint text `text` at `when`, made by OpenSSL."""
        with open(os.path.join(ARGS.keys, witness + ".vkey")) as f:
            name, vkey_id, _ = f.read().strip().split("+", 2)
        message = os.path.join(self.tmp.name, "cosigned-message")
        with open(message, "wb") as f:
            f.write(b"cosignature/v1\ntime %d\n" % when + text)
        signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", os.path.join(ARGS.keys, witness + ".pem"),
                                    "-rawin", "-in", message], capture_output=True, check=True).stdout
        stamp = struct.pack(">Q", when)
        return ("\u2014 %s " % name).encode() + base64.b64encode(bytes.fromhex(key_id or vkey_id) + stamp + signature) + b"\n"

    def test_a_launcher_with_witnesses_needs_a_quorum_of_them(self):
        """Built with three witnesses and a threshold of 2: the log's checkpoint must carry valid
        cosignatures (made here by OpenSSL) of two distinct ones; one twice, a stranger, a cosignature
        of another checkpoint, a wrong key id or a changed time does not count."""
        shutil.copy(ARGS.witnessed_launcher, os.path.join(self.game, os.path.basename(ARGS.launcher)))
        list_bin = os.path.join(self.client, "list.bin")
        log = os.path.join(self.tmp.name, "log")
        self.patchlist("log", "init", log, "--origin", "launch.test/releases", "--key", "@log.key")
        self.publish_signed(7)
        self.patchlist("log", "add", log, list_bin, "--key", "@log.key")
        with open(list_bin, "rb") as f:
            seven = f.read()
        index, hashes, note = read_log_proof(split_proof(seven)[1])
        text = note[:note.rindex(b"\n\n") + 1]
        other = text.replace(b"\n1\n", b"\n2\n")
        now = int(time.time())
        sign = self.cosignature
        changed = bytearray(sign("w2", text, now))
        stamp = base64.b64decode(changed.split(b" ")[2])
        stamp = stamp[:4] + struct.pack(">Q", now + 1) + stamp[12:]
        changed_time = b" ".join(bytes(changed).split(b" ")[:2] + [base64.b64encode(stamp) + b"\n"])
        for what, lines, accepted, cause in [
            ("two witnesses", sign("w1", text, now) + sign("w3", text, now), True, "cosigned by 2 witness(es)"),
            ("one witness", sign("w1", text, now), False, "cosigned by 1 of the witnesses; 2 are needed"),
            ("one witness twice", sign("w1", text, now) + sign("w1", text, now - 5), False, "cosigned by 1 of"),
            ("a stranger and one witness", sign("w4", text, now) + sign("w1", text, now), False, "cosigned by 1 of"),
            ("a cosignature of another checkpoint", sign("w1", text, now) + sign("w2", other, now), False,
             "cosigned by 1 of"),
            ("a wrong key id", sign("w1", text, now) + sign("w2", text, now, key_id="00000000"), False,
             "cosigned by 1 of"),
            ("a changed time", sign("w1", text, now) + changed_time, False, "cosigned by 1 of"),
        ]:
            with open(list_bin, "wb") as f:
                f.write(with_proof(seven, log_proof(index, hashes, note + lines)))
            if accepted:
                self.accepted(what)
                self.assert_said(self.last_record(), "3 witness(es), threshold 2", cause, "missing: w2.witness.test")
            else:
                self.refused(what, NOT_SIGNED)
                self.assert_said(self.last_record(), "refused: not in the release log", cause)

    def test_a_launcher_remembers_the_log_and_refuses_a_fork(self):
        """A launcher that accepted a release in the log's tree of 5 remembers that tree: another tree
        that does not extend it (larger, smaller or of its size), each cosigned by two of its
        witnesses, is refused and changes nothing it remembers; a log whose tiles are not served
        refuses the start; the tree of 6 that extends it is proven from the served tiles, accepted
        and remembered; the next start asks for no tile."""
        shutil.copy(ARGS.witnessed_launcher, os.path.join(self.game, os.path.basename(ARGS.launcher)))
        list_bin = os.path.join(self.client, "list.bin")
        served = os.path.join(ARGS.docroot, "log")  # where the launcher reads the log's tiles

        def log_of(name, releases):
            """A log `name` of signed lists of `releases` (a tuple: another channel, so that no two
            logs share a leaf); the last list, with its proof cosigned by w1 and w3."""
            folder = os.path.join(self.tmp.name, name)
            self.patchlist("log", "init", folder, "--origin", "launch.test/releases", "--key", "@log.key")
            for release in releases:
                if isinstance(release, tuple):
                    self.publish_signed(release[0], channel=release[1])
                else:
                    self.publish_signed(release)
                self.patchlist("log", "add", folder, list_bin, "--key", "@log.key")
            with open(list_bin, "rb") as f:
                data = f.read()
            index, hashes, note = read_log_proof(split_proof(data)[1])
            text = note[:note.rindex(b"\n\n") + 1]
            now = int(time.time())
            lines = self.cosignature("w1", text, now) + self.cosignature("w3", text, now)
            return folder, with_proof(data, log_proof(index, hashes, note + lines))

        def serve(folder, data):
            shutil.rmtree(served, ignore_errors=True)
            if folder:
                shutil.copytree(folder, served)
            with open(list_bin, "wb") as f:
                f.write(data)

        five_log, five = log_of("a", [1, 2, 3, 4, 5])
        serve(five_log, five)
        self.accepted("release 5 in the tree of 5")
        self.assert_said(self.last_record(), "nothing remembered", "remembered the log's tree of 5")
        root5 = self.last_record().split("remembered the log's tree of 5, root ")[1].split()[0]

        # The honest log grows by release 6; three forks of it, each as well cosigned.
        shutil.copytree(five_log, os.path.join(self.tmp.name, "a6"))
        self.publish_signed(6)
        self.patchlist("log", "add", os.path.join(self.tmp.name, "a6"), list_bin, "--key", "@log.key")
        with open(list_bin, "rb") as f:
            data = f.read()
        index, hashes, note = read_log_proof(split_proof(data)[1])
        text = note[:note.rindex(b"\n\n") + 1]
        now = int(time.time())
        six = with_proof(data, log_proof(index, hashes, note + self.cosignature("w1", text, now) +
                                         self.cosignature("w2", text, now)))
        forks = [("a tree of 6 that does not extend it", log_of("b", [(1, "beta"), 2, 3, 4, 5, 6]),
                  "its tiles do not prove it extends the remembered tree"),
                 ("a tree of 3", log_of("c", [(1, "beta"), (2, "beta"), 6]), "a smaller tree than one already seen"),
                 ("the tree of 5 with another root", log_of("d", [(1, "beta"), 2, 3, 4, 6]),
                  "another tree of the same size")]
        for what, (folder, data), cause in forks:
            serve(folder, data)
            self.refused(what, NOT_SIGNED)
            self.assert_said(self.last_record(), "the tree of 5 with root " + root5,
                             "refused: a fork of the release log \"launch.test/releases\"", cause)
        serve(None, six)
        self.refused("the tree of 6 with its tiles not served", SERVER_DOWN)
        self.assert_said(self.last_record(), "tile/0/000.p/6, nor its full tile tile/0/000, is not served")
        serve(os.path.join(self.tmp.name, "a6"), six)
        self.accepted("the tree of 6 that extends it")
        self.assert_said(self.last_record(), "the tree of 5 with root " + root5,
                         "the log's tree of 6 extends the remembered tree of 5", "remembered the log's tree of 6")
        self.log_start = os.path.getsize(ARGS.log)
        self.accepted("the same tree again")
        self.assertEqual(len(self.heads("/f_windows/client/list.bin")), 2)
        self.assertEqual(self.heads("/files/log/"), [])

    def test_a_log_under_a_new_key_is_a_new_log_to_a_returning_player(self):
        """The key sets name the release log. A player whose launcher remembers the tree of 2 of the
        log under its first key takes release 3, the first of a log under a new key that a newer key
        set names (here under the same origin, as a deployer could make it before the tools refused
        that), and remembers it beside the first."""
        shutil.copy(ARGS.root_launcher, os.path.join(self.game, os.path.basename(ARGS.launcher)))
        work, list_bin = self.tmp.name, os.path.join(self.client, "list.bin")
        self.patchlist("keygen", "--log", "launch.test/releases", os.path.join(work, "log2"))

        def key_set(version, log_vkey):
            path = os.path.join(work, "keyset-%d.bin" % version)
            self.patchlist("keys", "make", path, "--root-key", "@root1.key", "--root-key", "@root2.key",
                           "--release-pub", "@first.pub", "--release-pub", "@second.pub", "--threshold", "2",
                           "--refresh-pub", "@refresh.pub", "--version", str(version), "--log-pub", log_vkey)
            with open(path, "rb") as f:
                return f.read()

        logs = {"first": ("@log.key", "@log.vkey"), "second": (os.path.join(work, "log2.key"), os.path.join(work, "log2.vkey"))}
        for name, (key, _) in logs.items():
            self.patchlist("log", "init", os.path.join(work, name), "--origin", "launch.test/releases", "--key", key)
        first = key_set(2, logs["first"][1])
        for release in (1, 2):
            self.publish_signed(release, keys=first)
            self.patchlist("log", "add", os.path.join(work, "first"), list_bin, "--key", logs["first"][0])
        self.accepted("release 2 in the first log's tree of 2")
        self.assert_said(self.last_record(), "nothing remembered", "remembered the log's tree of 2")
        self.publish_signed(3, keys=key_set(3, logs["second"][1]))
        self.patchlist("log", "add", os.path.join(work, "second"), list_bin, "--key", logs["second"][0])
        # Natively, under strace: the release, the key set and the new log are each remembered
        # durably, the state folder synced after each rename into it, before the patcher starts.
        trace = tempfile.mkdtemp(prefix="trace-", dir=work) if not ARGS.runner and shutil.which("strace") else None
        self.accepted("release 3 in the second log's tree of 1", trace=trace)
        self.assert_said(self.last_record(), "nothing remembered", "remembered the log's tree of 1")
        if trace:
            unsynced, renamed_into = renames_traced(trace)
            self.assertEqual(unsynced, [])
            self.assertGreaterEqual(renamed_into.count(os.path.join(os.environ["XDG_STATE_HOME"], "Launch")), 3)

    def test_a_release_signed_with_keys_in_tokens_starts_the_patcher(self):
        """The witnessed launcher's release key "first", refresh key, log key and witness w1's key
        imported into two SoftHSM2 tokens; "second" and witness w2 stay key files. The list made,
        logged, cosigned and refreshed with them is accepted and the patcher starts."""
        softhsm = "/usr/lib/softhsm/libsofthsm2.so"
        if ARGS.runner or not os.path.exists(softhsm):
            self.skipTest("tokens are tried on Linux, with SoftHSM2")
        shutil.copy(ARGS.witnessed_launcher, os.path.join(self.game, os.path.basename(ARGS.launcher)))
        tokens, pin = os.path.join(self.tmp.name, "tokens"), os.path.join(self.tmp.name, "pin")
        os.makedirs(tokens)
        with open(os.path.join(self.tmp.name, "softhsm2.conf"), "w") as f:
            f.write("directories.tokendir = %s\n" % tokens)
        with open(pin, "w") as f:
            f.write("24681357\n")
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        # (For the sanitizer build: the driver's own leaks are not ours.)
        leaks = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "softhsm-leaks.supp")
        os.environ.update(SOFTHSM2_CONF=os.path.join(self.tmp.name, "softhsm2.conf"), PATCHLIST_PKCS11_MODULE=softhsm,
                          LSAN_OPTIONS="suppressions=%s:fast_unwind_on_malloc=0:print_suppressions=0" % leaks)
        for token, keys in (("publisher", ("first.key", "refresh.key")), ("log", ("log.pem", "w1.pem"))):
            subprocess.run(["softhsm2-util", "--init-token", "--free", "--label", token, "--pin", "24681357",
                            "--so-pin", "13572468"], check=True, capture_output=True)
            for number, key in enumerate(keys):
                subprocess.run(["softhsm2-util", "--import", os.path.join(ARGS.keys, key), "--token", token, "--label",
                                key.split(".")[0], "--id", "%02x" % (number + 1), "--pin", "24681357"],
                               check=True, capture_output=True)

        def uri(token, label):
            return "pkcs11:token=%s;object=%s?pin-source=%s" % (token, label, pin)

        def witness(key, *more):
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                port = s.getsockname()[1]
            process = subprocess.Popen([ARGS.patchlist, "witness", "serve", "--key", key, "--log",
                                        os.path.join(ARGS.keys, "log.vkey"), "--state",
                                        os.path.join(self.tmp.name, "state-%d" % port), "--listen",
                                        "127.0.0.1:%d" % port] + list(more), stderr=subprocess.PIPE)
            self.addCleanup(lambda: (process.kill(), process.communicate()))
            self.assertIn(b"listening on", process.stderr.readline())
            return "http://127.0.0.1:%d" % port

        w1 = witness(uri("log", "w1"), "--name", "w1.witness.test")
        w2 = witness(os.path.join(ARGS.keys, "w2.key"))
        list_bin, log = os.path.join(self.client, "list.bin"), os.path.join(ARGS.docroot, "log")
        shutil.rmtree(log, ignore_errors=True)
        self.patchlist("make", self.client, "-o", list_bin, "--key", uri("publisher", "first"), "--key", "@second.key",
                       "--refresh-key", uri("publisher", "refresh"), "--channel", "live")
        self.patchlist("log", "init", log, "--origin", "launch.test/releases", "--key", uri("log", "log"))
        self.patchlist("log", "add", log, list_bin, "--key", uri("log", "log"), "--witness-threshold", "2",
                       "--witness", "%s=%s" % (w1, os.path.join(ARGS.keys, "w1.vkey")),
                       "--witness", "%s=%s" % (w2, os.path.join(ARGS.keys, "w2.vkey")))
        self.patchlist("refresh", list_bin, "--key", uri("publisher", "refresh"), "--pub", "@first.pub",
                       "--pub", "@second.pub", "--threshold", "2")
        self.accepted("a release signed, logged and cosigned with keys in tokens")
        self.assert_said(self.last_record(), "cosigned by 2 witness(es)")

    def test_a_refused_list_is_recorded_by_its_rule_and_the_clocks_are_named(self):
        shutil.copy(ARGS.signed_launcher, os.path.join(self.game, os.path.basename(ARGS.launcher)))
        self.publish_signed(9, signers=[(RELEASE, "first"), (FRESHNESS, "refresh")])
        self.refused("one release key of the two", NOT_SIGNED)
        self.assert_said(self.last_record(), "refused: release signatures below the threshold",
                         "signed by 1 of the release keys; 2 are needed", "box: " + NOT_SIGNED)
        # Expired, and the server's clock a day ahead of the player's: the box names both times.
        now = int(time.time())
        self.publish_signed(9, issued=now - 2 * DAY, expires=now - 60)
        with open(os.path.join(self.client, "list.bin.date-offset"), "w") as f:
            f.write(str(DAY))
        process = self.launch(PREFIX + "expired", wait=False)
        try:
            out, err = process.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            process.kill()
            raise
        shown = self.watched_boxes() if ARGS.watcher else [("Launch", err.decode("utf-8", "replace").strip())]
        self.assertEqual(len(shown), 1, shown)
        caption, text = shown[0]
        self.assertEqual(caption, "Launch")
        lines = [line.strip() for line in text.replace("Launch: ", "", 1).splitlines() if line.strip()]
        self.assertEqual(lines[0], EXPIRED)
        self.assertTrue(lines[1].startswith("이 컴퓨터의 시각: ") and lines[2].startswith("서버의 시각: "), lines)
        mine = time.mktime(time.strptime(lines[1].split(": ", 1)[1], "%Y-%m-%d %H:%M:%S"))
        theirs = time.mktime(time.strptime(lines[2].split(": ", 1)[1], "%Y-%m-%d %H:%M:%S"))
        self.assertAlmostEqual(theirs - mine, DAY, delta=120)
        self.assert_said(self.last_record(), "refused as expired", "server " + time.strftime(
            "%Y-%m-%d", time.gmtime(now + DAY)), "list.bin: status 200")

    def test_the_memory_outlives_the_launchers_folder(self):
        """An upgrade installs the launcher in a new folder (/opt/launch-VERSION-...): what it
        remembered stays in the player's state folder (natively) or the machine's registry."""
        old = os.path.join(self.game, os.path.basename(ARGS.launcher))
        shutil.copy(ARGS.signed_launcher, old)
        self.publish_signed(7)
        self.accepted("release 7 from the old folder")
        self.assertEqual(sorted(os.listdir(self.game)), sorted([os.path.basename(old), "Patch.exe", "patcher-log.txt"]))
        if not ARGS.watcher:
            with open(os.path.join(os.environ["XDG_STATE_HOME"], "Launch", "launcher-memory")) as f:
                self.assertEqual(f.read().split("=")[0], "release.live")
        self.game = os.path.join(self.tmp.name, "upgraded")
        os.makedirs(self.game)
        shutil.copy(ARGS.signed_launcher, os.path.join(self.game, os.path.basename(ARGS.launcher)))
        shutil.copy(os.path.join(self.tmp.name, "game", "Patch.exe"), self.game)
        self.publish_signed(5)
        self.refused("release 5 after the upgrade", ROLLED_BACK)

    def test_the_two_roles_with_patchlist(self):
        """As the manual's deployer works: make on one offline machine, a second release signature
        on another, the freshness from the publishing machine's refresh key, then daily refreshes."""
        shutil.copy(ARGS.signed_launcher, os.path.join(self.game, os.path.basename(ARGS.launcher)))
        list_bin = os.path.join(self.client, "list.bin")
        self.patchlist("make", self.client, "-o", list_bin, "--key", "@first.key", "--channel", "live", "--expires", "1h",
                       "--allow-short")
        self.refused("one release signature of the two needed", NOT_SIGNED)
        self.patchlist("sign", list_bin, "--key", "@second.key")
        self.refused("freshness by a release key, where a refresh key is built in", NOT_SIGNED)
        release = ("--pub", "@first.pub", "--pub", "@second.pub", "--threshold", "2")
        self.patchlist("refresh", list_bin, "--key", "@refresh.key", "--expires", "30d", *release)
        self.accepted("both release keys and the refresh key")
        self.patchlist("refresh", list_bin, "--key", "@refresh.key", *release)
        self.accepted("the next day's refresh")
        self.patchlist("make", self.client, "-o", list_bin, "--key", "@first.key", "--key", "@second.key",
                       "--refresh-key", "@refresh.key", "--channel", "live")
        self.accepted("a new release made on one machine with every key")

    def caching_proxy(self, honour_client):
        """nginx with proxy_cache between the player and the test server, as a CDN's edge: it keeps
        every answer for ten minutes; with `honour_client` it asks the origin whenever the request
        says "Pragma: no-cache", as a cache told to revalidate would. Returns its stop command and
        its log of (request line, status, cache status)."""
        work = tempfile.mkdtemp(prefix="cache-", dir=self.tmp.name)
        for directory in (self.tmp.name, work):  # nginx's workers keep the cache as another user
            os.chmod(directory, 0o755)
        conf, log = os.path.join(work, "nginx.conf"), os.path.join(work, "cache.log")
        with open(conf, "w") as f:
            f.write("daemon on; pid %s/nginx.pid; error_log %s/error.log;\nevents {}\nhttp {\n"
                    "  log_format cache '$request $status $upstream_cache_status';\n"
                    "  proxy_cache_path %s/cache keys_zone=edge:1m;\n"
                    "  server { listen 127.0.0.1:%s; access_log %s cache;\n"
                    "    location / { proxy_pass http://127.0.0.1:%s; proxy_cache edge; proxy_cache_valid 200 10m;\n"
                    "      proxy_cache_lock on; %s } } }\n"
                    % (work, work, work, ARGS.cache_port, log, ARGS.port,
                       "proxy_cache_bypass $http_pragma;" if honour_client else ""))
        subprocess.run([NGINX, "-p", work, "-c", conf], check=True)
        return [NGINX, "-p", work, "-c", conf, "-s", "stop"], log

    @staticmethod
    def cache_said(log):
        """What a caching proxy logged, for a failure's message."""
        if not log:
            return "no cache"
        said = ""
        for name in (log, os.path.join(os.path.dirname(log), "error.log")):
            if os.path.exists(name):
                with open(name) as f:
                    said += f.read()[-2000:]
        return said

    def test_publishing_while_players_start(self):
        """The list refreshed, and re-made with new content, in a loop while the launcher starts
        again and again: directly, through a cache that asks the origin when the player does, and
        through one that ignores what the player asks. Every start hands off."""
        starts = 8 if ARGS.watcher else 20
        list_bin = os.path.join(self.client, "list.bin")
        data = os.path.join(self.client, "data")
        os.makedirs(data)
        make = ("make", self.client, "-o", list_bin, "--key", "@first.key", "--key", "@second.key",
                "--refresh-key", "@refresh.key", "--channel", "live")
        for route in ("direct", "a cache that honours the player", "a cache that ignores the player"):
            with self.subTest(route):
                launcher = ARGS.signed_launcher if route == "direct" else ARGS.signed_cache_launcher
                shutil.copy(launcher, os.path.join(self.game, os.path.basename(ARGS.launcher)))
                stop_cache, cache_log = (None, None) if route == "direct" else self.caching_proxy("honours" in route)
                self.patchlist(*make)
                runs = self.recorded_runs()
                done = threading.Event()
                published = {"refresh": 0, "make": 0}
                failures = []

                def publish():
                    try:
                        while not done.is_set():
                            if published["refresh"] % 3 == 2:  # new content: a file changes, the release rises
                                with open(os.path.join(data, "n.txt"), "w") as f:
                                    f.write(str(published["make"]))
                                self.patchlist(*make)
                                published["make"] += 1
                            else:
                                self.patchlist("refresh", list_bin, "--key", "@refresh.key", "--pub", "@first.pub",
                                               "--pub", "@second.pub", "--threshold", "2")
                            published["refresh"] += 1
                            time.sleep(0.05)
                    except Exception as failure:  # reported by the test's own thread
                        failures.append(failure)

                publisher = threading.Thread(target=publish)
                publisher.start()
                try:
                    for n in range(starts):
                        out, boxes = self.launch(PREFIX + "start%d" % n)
                        self.assertEqual(boxes, [], "start %d, after %s; %s\n%s" % (
                            n, published, self.cache_said(cache_log), self.last_record()))
                finally:
                    done.set()
                    publisher.join()
                    if stop_cache:
                        subprocess.run(stop_cache)
                self.assertEqual(failures, [])
                self.assertEqual(len(self.patcher_runs(runs + starts)), runs + starts)
                self.assertGreater(published["make"], 0)
                if cache_log:
                    with open(cache_log) as f:
                        seen = [line.split() for line in f]
                    lists = [line[-1] for line in seen if "/list.bin" in line[1]]
                    self.assertEqual(len(lists), 2 * starts)
                    # Asked for the origin's list, a cache that honours it never answers from its copy.
                    if "honours" in route:
                        self.assertEqual(set(lists), {"BYPASS"})
                    else:
                        self.assertIn("HIT", lists)

    def test_a_signed_launcher_starts_only_the_listed_patcher(self):
        """Whatever keeps the listed patcher from arriving, a signed launcher keeps the old file and
        starts nothing: it says the patcher could not be verified, and the run log names the cause."""
        shutil.copy(ARGS.signed_launcher, os.path.join(self.game, os.path.basename(ARGS.launcher)))
        signed, twin = md5_twins(self.patcher)
        served = os.path.join(self.client, "Patch.exe")
        old = b"an older patcher, possibly vulnerable"
        twin_entry = ("Patch.exe", len(signed), 1700000000, hashlib.md5(signed).hexdigest())

        def other_bytes():
            with open(served, "wb") as f:
                f.write(bytes(b ^ 1 for b in self.patcher))

        def flag(suffix):
            return lambda: open(served + suffix, "w").close()

        cases = [
            # (what, how the server fails, the local file, the list's patcher entry and hash, what the log says)
            ("404", lambda: os.remove(served), old, None, "the server answered status 404"),
            ("a dropped connection", flag(".drop"), old, None, "the transfer failed"),
            ("a cut transfer", flag(".cut"), old, None, "is not the listed patcher"),
            ("other bytes", other_bytes, old, None, "does not match the list"),
            ("an MD5 twin on disk", lambda: os.remove(served), twin, (twin_entry, signed), "is not the listed patcher"),
        ]
        if not ARGS.watcher:  # names differ by case only where the file system tells them apart
            cases.append(("the list names PATCH.EXE", lambda: None, old,
                          (("PATCH.EXE",) + self.patcher_entry()[1:], self.patcher), "is not the listed patcher"))
        for n, (what, fail, local, listed, cause) in enumerate(cases):
            with self.subTest(what):
                with open(os.path.join(self.game, "Patch.exe"), "wb") as f:
                    f.write(local)
                for name in os.listdir(self.client):
                    os.remove(os.path.join(self.client, name))
                with open(served, "wb") as f:
                    f.write(self.patcher)
                entry, listed_bytes = listed or (self.patcher_entry(), self.patcher)
                self.publish_signed(10 + n, entries=[entry], hashes=[hashlib.sha256(listed_bytes).digest()])
                fail()
                out, boxes = self.launch(PREFIX + "unverified")
                self.assertTrue(boxes and boxes[-1] == ("Launch", NOT_VERIFIED), boxes)
                if what == "other bytes":  # the download's own box comes first
                    self.assertEqual(boxes[0], ("Launch", MISMATCH))
                with open(os.path.join(self.game, "Patch.exe"), "rb") as f:
                    self.assertEqual(f.read(), local)  # kept
                self.assertEqual(self.recorded_runs(), 0)  # nothing started
                self.assert_said(self.last_record(), "hand-off: Patch.exe unverified: refused", cause,
                                 "box: " + NOT_VERIFIED, "end: the patcher is not the one the list names")
        # The listed patcher itself starts, from the file that was checked.
        for name in os.listdir(self.client):
            os.remove(os.path.join(self.client, name))
        with open(served, "wb") as f:
            f.write(self.patcher)
        self.publish_signed(20)
        out, boxes = self.launch(PREFIX + "listed")
        self.assertEqual(boxes, [])
        self.assertEqual(self.patcher_runs()[0]["args"], ["listed"])
        self.assertIn("started, the listed patcher", self.last_record())
        # The start as it happened: a patcher that started is logged as started, one that did not
        # is a box and never "handed off".
        starts = [("the listed program, up to date", self.patcher, "patcher-log.txt", "Patch.exe: up to date")]
        if ARGS.watcher:
            starts.append(("a listed file that is not a program", b"not a program at all\r\n", None, "replaced"))
        else:
            # A script finds its folder by its own path ($0), from anywhere.
            starts += [("a listed script",
                        b"#!/bin/sh\ncd / && printf '%s\\n' \"$*\" > \"$(dirname \"$0\")/script-ran.txt\"\n",
                        "script-ran.txt", "replaced"),
                       ("a listed script whose interpreter is missing", b"#!/nonexistent/sh\n", None, "replaced")]
        for n, (what, program, output, fetched) in enumerate(starts):
            with self.subTest(what):
                with open(served, "wb") as f:
                    f.write(program)
                self.publish_signed(30 + n, entries=[("Patch.exe", len(program), 1700000000,
                                                      hashlib.md5(program).hexdigest())],
                                    hashes=[hashlib.sha256(program).digest()])
                for name in ("patcher-log.txt", "script-ran.txt"):
                    if os.path.exists(os.path.join(self.game, name)):
                        os.remove(os.path.join(self.game, name))
                out, boxes = self.launch(PREFIX + "started")
                record = self.last_record()
                self.assertIn(fetched, record)
                if output:
                    self.assertEqual(boxes, [])
                    self.assert_said(record, "hand-off: Patch.exe started: started, the listed patcher",
                                     "end: handed off to the patcher")
                    deadline = time.time() + 20
                    while not os.path.exists(os.path.join(self.game, output)) and time.time() < deadline:
                        time.sleep(0.05)
                    with open(os.path.join(self.game, output), encoding="utf-8") as f:
                        self.assertIn("started", f.read())
                else:
                    self.assertEqual(boxes, [("Launch", NOT_STARTED)])
                    self.assert_said(record, "hand-off: Patch.exe started: the listed patcher could not be started",
                                     "end: the patcher did not start")

    def slow_patcher(self, seconds):
        """The server spreads Patch.exe's body over `seconds`."""
        with open(os.path.join(self.client, "Patch.exe.seconds"), "w") as f:
            f.write(str(seconds))

    def on_terminal(self, *arguments):
        """Runs the launcher under a pseudo-terminal (script); what it drew there."""
        command = shlex.join([os.path.join(self.game, os.path.basename(ARGS.launcher))] + list(arguments))
        # The terminal stays a moment after the launcher, so the patcher it started is not hung up.
        command += "; status=$?; sleep 1; exit $status"
        result = subprocess.run(["script", "-qefc", command, "/dev/null"], cwd=self.game, capture_output=True,
                                timeout=120, env=self.environment())
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.decode("utf-8", "replace")

    def test_a_slow_download_shows_its_progress_until_it_ends(self):
        self.publish([self.patcher_entry()])
        self.slow_patcher(4)
        if ARGS.watcher:
            out, boxes = self.launch(PREFIX + "slow")
            self.assertEqual(boxes, [])
            moves = [line for line in self.progress if "heading" in line]
            self.assertGreaterEqual(len(moves), 3, self.progress)
            self.assertEqual({(m["caption"], m["heading"], m["button"]) for m in moves}, {("Launch", DOWNLOADING, "취소")})
            positions = [m["position"] for m in moves]
            self.assertEqual(positions, sorted(positions))
            self.assertGreater(positions[-1], positions[0])
            self.assertIn("MB", moves[-1]["detail"])
            self.assertIn("%)", moves[-1]["detail"])
            self.assertTrue(self.progress[-1].get("closed"), "the window stayed after the download")
        else:
            drawn = self.on_terminal(PREFIX + "slow")
            lines = drawn.split("\n")
            progress = [line for line in lines if "%)" in line]
            self.assertTrue(progress, drawn)
            self.assertGreaterEqual(progress[-1].count("\r"), 2, "the line was not redrawn in place")
            self.assertIn("100%)", progress[-1])  # the final line, ended by a new line
        self.assertEqual(self.patcher_runs()[0]["args"], ["slow"])
        with open(os.path.join(self.game, "Patch.exe"), "rb") as f:
            self.assertEqual(f.read(), self.patcher)

    def test_cancel_keeps_the_old_patcher_and_starts_nothing(self):
        old = b"the old patcher, byte for byte"
        with open(os.path.join(self.game, "Patch.exe"), "wb") as f:
            f.write(old)
        self.publish([self.patcher_entry()])
        # A download that the server spreads over a minute: a launcher that went on after Cancel
        # would still be receiving long after the bound below, however slow the machine.
        self.slow_patcher(60)
        if ARGS.watcher:
            with open(WATCH["cancel"], "w") as f:
                f.write("5")
        if ARGS.watcher:
            process = self.launch(PREFIX + "cancelled", wait=False)
            pressed = None
            deadline = time.time() + 30
            while pressed is None and time.time() < deadline and process.poll() is None:
                with open(WATCH["log"], "rb") as f:
                    if b'"cancel": true' in f.read()[WATCH["seen"]:]:
                        pressed = time.time()
                time.sleep(0.05)
            self.assertIsNotNone(pressed, "the progress window never reached its cancel point")
            out, boxes = self.finish(process)
        else:
            # Ctrl+C once the progress line is on the terminal: the launcher is then taking it as
            # Cancel, however long it took to get there.
            primary, secondary = pty.openpty()
            process = subprocess.Popen([os.path.join(self.game, os.path.basename(ARGS.launcher)), PREFIX + "cancelled"],
                                       cwd=self.game, stdout=subprocess.PIPE, stderr=secondary, env=self.environment())
            os.close(secondary)
            drawn = self.read_terminal(primary, lambda text: b"%)" in text or process.poll() is not None)
            self.assertIn(b"%)", drawn, "no progress line was drawn")
            process.send_signal(signal.SIGINT)
            pressed = time.time()
            try:
                process.communicate(timeout=120)
            finally:
                drawn += self.read_terminal(primary, lambda text: False, seconds=1)
                os.close(primary)
            self.assertEqual(process.returncode, 0, drawn)
            boxes = self.boxes(drawn.decode("utf-8", "replace").replace("\r\n", "\n"))
        self.assertLess(time.time() - pressed, 30, "the launcher went on after Cancel")
        self.assertEqual(boxes, [])
        with open(os.path.join(self.game, "Patch.exe"), "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual([name for name in os.listdir(self.game) if name.endswith(".part")], [])
        self.assertEqual(self.recorded_runs(), 0)  # nothing started

    @staticmethod
    def read_terminal(primary, enough, seconds=60):
        """What a terminal's primary side gives until `enough(text)`, for at most `seconds`."""
        text = b""
        deadline = time.time() + seconds
        while not enough(text) and time.time() < deadline:
            if select.select([primary], [], [], 0.2)[0]:
                try:
                    chunk = os.read(primary, 4096)
                except OSError:  # the other side is gone
                    break
                if not chunk:
                    break
                text += chunk
        return text

    def test_twenty_launchers_at_once_one_proceeds(self):
        self.publish([self.patcher_entry()])
        # The server holds the list back until every launcher but the one with the name has ended,
        # however long they take to start.
        hold = os.path.join(self.client, "list.bin.hold")
        open(hold, "w").close()
        processes = [self.launch(PREFIX + "n%d" % i, wait=False) for i in range(20)]
        deadline = time.time() + 120
        while sum(process.poll() is not None for process in processes) < 19 and time.time() < deadline:
            time.sleep(0.1)
        os.remove(hold)
        boxes = [box for process in processes for box in self.finish(process)[1]]
        self.assertEqual(boxes, [("Launch", ALREADY_RUNNING)] * 19)
        self.assertEqual(len(self.requests("/f_windows/client/list.bin")), 2)  # one size query, one download
        self.assertEqual(len(self.patcher_runs()), 1)



def start_watcher():
    work = tempfile.mkdtemp(prefix="box-watcher-")
    WATCH.update(dir=work, log=os.path.join(work, "boxes.log"), stop=os.path.join(work, "stop"), seen=0,
                 bmp=os.path.join(work, "boxes.bmp"), progress_bmp=os.path.join(work, "progress.bmp"),
                 cancel=os.path.join(work, "cancel"))
    open(WATCH["log"], "w").close()
    WATCH["process"] = subprocess.Popen(ARGS.runner + [ARGS.watcher] + [windows_path(WATCH[key]) for key in
                                                                         ("log", "stop", "bmp", "progress_bmp", "cancel")])


def unseen_watch_log():
    """What the watcher wrote since the last look."""
    with open(WATCH["log"], "rb") as f:
        f.seek(WATCH["seen"])
        return f.read()


def stop_watcher():
    open(WATCH["stop"], "w").close()
    WATCH["process"].wait(timeout=30)
    if ARGS.screenshot and os.path.exists(WATCH["bmp"]):
        png_from_bmp(WATCH["bmp"], ARGS.screenshot)
    if ARGS.progress_screenshot and os.path.exists(WATCH["progress_bmp"]):
        png_from_bmp(WATCH["progress_bmp"], ARGS.progress_screenshot)
    shutil.rmtree(WATCH["dir"], ignore_errors=True)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    for option in ("launcher", "patcher", "server", "port", "docroot", "log", "nginx-launcher", "nginx-port", "patchlist",
                   "signed-launcher", "signed-cache-launcher", "cache-port", "keys", "root-launcher", "logged-launcher", "witnessed-launcher"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--runner", default="")
    parser.add_argument("--watcher", default="", help="the Windows box watcher: boxes are real dialogs")
    parser.add_argument("--screenshot", default="", help="where to save a picture of the first box (PNG)")
    parser.add_argument("--progress-screenshot", default="", help="where to save a picture of the progress window (PNG)")
    ARGS, rest = parser.parse_known_args()
    ARGS.runner = [part for part in ARGS.runner.split(";") if part]
    if ARGS.watcher and not os.environ.get("DISPLAY"):
        print("skipped: the Windows launcher's boxes need a display (scripts/test-all.sh starts Xvfb)")
        sys.exit(0)
    if ARGS.watcher:
        start_watcher()
    try:
        result = unittest.main(argv=[sys.argv[0]] + rest, verbosity=2, exit=False).result
    finally:
        if ARGS.watcher:
            stop_watcher()
    sys.exit(0 if result.wasSuccessful() else 1)
