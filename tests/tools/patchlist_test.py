#!/usr/bin/env python3
"""The publishing tool as a user runs it: make, show and their errors, on real temporary trees.

Run by CTest with the tool's path and, for the Windows build, the Wine runner."""
import argparse
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest

ARGS = None


def native(path):
    """A path as the tool under test sees it (Wine maps the Unix root to drive Z:)."""
    return "Z:" + path.replace("/", "\\") if ARGS.windows else path


def run(*args):
    command = ARGS.runner + [ARGS.patchlist] + [a if a.startswith("-") or a in ("make", "show", "check") else native(a) for a in args]
    return subprocess.run(command, capture_output=True, timeout=120)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class PatchlistTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="patchlist-test-")
        self.root = self.dir.name
        self.tree = os.path.join(self.root, "tree")
        self.files = {
            "Patch.exe": b"MZ" + bytes(range(256)) * 40,
            "data/sub/x.bin": b"",
            "data/\ud55c\uae00.txt": "\ud55c\uae00".encode("utf-8") * 3,
        }
        for name, data in self.files.items():
            write(os.path.join(self.tree, name), data)
        os.utime(os.path.join(self.tree, "Patch.exe"), (1700000000, 1700000000))
        self.list = os.path.join(self.root, "list.bin")

    def tearDown(self):
        self.dir.cleanup()

    def show_json(self, path):
        result = run("show", path, "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout.decode("utf-8"))

    def test_make_lists_every_regular_file(self):
        result = run("make", self.tree, "-o", self.list)
        self.assertEqual(result.returncode, 0, result.stderr)
        entries = self.show_json(self.list)
        expected = []
        for name, data in self.files.items():
            path = os.path.join(self.tree, name)
            expected.append({"name": name.replace("/", "\\"), "size": len(data),
                             "time": int(os.stat(path).st_mtime), "md5": hashlib.md5(data).hexdigest()})
        self.assertEqual(sorted(entries, key=lambda e: e["name"]), sorted(expected, key=lambda e: e["name"]))
        self.assertIn({"name": "Patch.exe", "size": len(self.files["Patch.exe"]), "time": 1700000000,
                       "md5": hashlib.md5(self.files["Patch.exe"]).hexdigest()}, entries)

    def test_list_inside_the_tree_leaves_itself_out(self):
        inside = os.path.join(self.tree, "list.bin")
        for _ in range(2):  # the second run finds the first run's list in the tree
            result = run("make", self.tree, "-o", inside)
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertNotIn("list.bin", [e["name"] for e in self.show_json(inside)])
        self.assertEqual(sorted(os.listdir(self.tree)), ["Patch.exe", "data", "list.bin"])

    def test_show_prints_an_aligned_table(self):
        self.assertEqual(run("make", self.tree, "-o", self.list).returncode, 0)
        result = run("show", self.list)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode("utf-8").splitlines()
        self.assertEqual(len(lines), 1 + len(self.files))
        self.assertTrue(lines[0].split() == ["SIZE", "TIME", "(UTC)", "MD5", "NAME"], lines[0])
        md5_column = lines[0].index("MD5")
        digest = hashlib.md5(self.files["Patch.exe"]).hexdigest()
        row = next(line for line in lines if line.endswith("Patch.exe"))
        self.assertEqual(row[md5_column:md5_column + 32], digest)
        self.assertIn("2023-11-14 22:13:20", row)

    def test_bad_manifests_get_one_clear_line(self):
        self.assertEqual(run("make", self.tree, "-o", self.list).returncode, 0)
        with open(self.list, "rb") as f:
            good = f.read()
        cases = {"truncated": good[:-1], "empty": b"", "negative length": good[:20] + b"\xff\xff\xff\xff" + good[24:]}
        for what, data in cases.items():
            with self.subTest(what):
                write(self.list, data)
                result = run("show", self.list)
                self.assertEqual(result.returncode, 1)
                message = result.stderr.decode("utf-8").strip()
                self.assertEqual(len(message.splitlines()), 1, message)
                self.assertIn("malformed manifest", message)
        result = run("show", os.path.join(self.root, "missing.bin"))
        self.assertEqual(result.returncode, 1)
        self.assertIn("cannot be opened", result.stderr.decode())

    def test_failed_make_keeps_the_old_list(self):
        self.assertEqual(run("make", self.tree, "-o", self.list).returncode, 0)
        with open(self.list, "rb") as f:
            before = f.read()
        with open(os.path.join(self.tree, "huge.bin"), "wb") as f:
            f.truncate(2 ** 31)  # sparse: the manifest cannot hold it
        result = run("make", self.tree, "-o", self.list)
        self.assertEqual(result.returncode, 1)
        self.assertIn("2 GiB", result.stderr.decode())
        with open(self.list, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(sorted(os.listdir(self.root)), ["list.bin", "tree"])

        result = run("make", os.path.join(self.root, "no-such-dir"), "-o", self.list)
        self.assertEqual(result.returncode, 1)
        self.assertIn("not a directory", result.stderr.decode())

    def test_check_lists_missing_and_stale_files(self):
        self.assertEqual(run("make", self.tree, "-o", self.list).returncode, 0)
        result = run("check", self.tree, self.list)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"")
        write(os.path.join(self.tree, "Patch.exe"), b"changed")
        os.remove(os.path.join(self.tree, "data/sub/x.bin"))
        result = run("check", self.tree, self.list)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(sorted(result.stdout.decode().split()), sorted(["stale", "Patch.exe", "missing", "data\\sub\\x.bin"]))
        self.assertIn("1 of 3 files up to date", result.stderr.decode())

    @unittest.skipIf(sys.platform != "linux", "POSIX names only")
    def test_names_that_are_not_text_are_refused(self):
        if ARGS.windows:
            self.skipTest("Wine converts names itself")
        write(os.path.join(self.tree.encode(), b"bad\xff.bin"), b"x")
        result = run("make", self.tree, "-o", self.list)
        self.assertEqual(result.returncode, 1)
        self.assertIn("not valid text", result.stderr.decode("utf-8", "replace"))
        self.assertFalse(os.path.exists(self.list))

    def test_usage(self):
        for args in [(), ("make", self.tree), ("show",), ("check", self.tree), ("frobnicate", self.tree)]:
            self.assertEqual(run(*args).returncode, 2, args)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--patchlist", required=True)
    parser.add_argument("--runner", default="", help="';'-separated command that runs the tool (Wine)")
    ARGS, rest = parser.parse_known_args()
    ARGS.runner = [part for part in ARGS.runner.split(";") if part]
    ARGS.windows = ARGS.patchlist.endswith(".exe")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
