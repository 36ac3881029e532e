#!/usr/bin/env python3
"""The scripted test server's stop ends only the server it started: a stale pid file, or one that
names another process, signals nothing; the pid files live in a folder of this user's alone."""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "patch_server.py")
sys.path.insert(0, os.path.dirname(SERVER))
import patch_server  # noqa: E402


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class StopTest(unittest.TestCase):
    def server(self, action, port, *more):
        return subprocess.run([sys.executable, SERVER, action, "--port", str(port)] + list(more), capture_output=True,
                              text=True, timeout=60)

    def test_stop_ends_its_own_server_and_nothing_else(self):
        port = free_port()
        with tempfile.TemporaryDirectory() as work:
            started = self.server("start", port, "--docroot", os.path.join(work, "files"), "--log",
                                  os.path.join(work, "log"))
            self.assertEqual(started.returncode, 0, started.stderr)
            with open(patch_server.pid_file(port)) as f:
                pid = int(f.read().split()[0])
            self.assertEqual(self.server("stop", port).returncode, 0)
            self.assertTrue(patch_server.gone(pid, 5))
        folder = patch_server.private_folder()
        self.assertEqual(os.stat(folder).st_mode & 0o777, 0o700)
        # An unrelated process named by a stale pid file, with or without a start time that fits.
        bystander = subprocess.Popen(["sleep", "60"])
        try:
            for what, text in [("a planted pid", "%d 0" % bystander.pid),
                               ("its own start time", "%d %s" % (bystander.pid, patch_server.started_at(bystander.pid))),
                               ("no start time", str(bystander.pid))]:
                with self.subTest(what):
                    with open(patch_server.pid_file(port), "w") as f:
                        f.write(text)
                    self.server("stop", port)
                    self.assertIsNone(bystander.poll(), "stop ended an unrelated process")
        finally:
            bystander.kill()
            bystander.wait()


if __name__ == "__main__":
    unittest.main(verbosity=2)
