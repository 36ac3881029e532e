#!/usr/bin/env python3
"""The publishing tool as a user runs it: make, show, check, the signing commands, the signed
trailer in its two roles (make --key, sign, refresh, verify) and their errors, on real temporary
trees; signatures are checked against the openssl command both ways.

Run by CTest with the tool's path and, for the Windows build, the Wine runner."""
import argparse
import base64
import concurrent.futures
import hashlib
import json
import os
import pty
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from manifest_bytes import FRESHNESS, RELEASE, CONTEXT, key_id, md5_twins, signatures_of, signed_list  # noqa: E402
from traced import STRACE, renames_traced, untraced_leaks  # noqa: E402
from under_wine import run_once_more_if_lost, windows_path  # noqa: E402

ARGS = None
COMMANDS = ("help", "make", "refresh", "show", "check", "keygen", "sign", "verify", "keys", "log", "init", "add", "monitor",
            "witness", "serve", "publish", "keyid", "pubkey")


def native(path):
    """A path as the tool under test sees it (Wine maps the Unix root to drive Z:)."""
    return windows_path(path) if ARGS.windows else path


TEXT_OPTIONS = ("--channel", "--expires", "--version", "--threshold", "--release-expires", "--origin", "--listen", "--warn",
                "--witness-threshold",
                "--root-threshold", "--name", "--pkcs11-module")  # values that are not paths (a driver's is given native)


def command_line(args):
    def shown(i, a):
        # keygen --log takes the log's origin; log add --witness a URL and a path, made native by the caller.
        text = TEXT_OPTIONS + {"keygen": ("--log",), "log": ("--witness",)}.get(args[0], ())
        plain = (a.startswith(("-", "http://", "pkcs11:")) or a in COMMANDS or (i > 0 and args[i - 1] in text))
        return a if plain else native(a)

    return ARGS.runner + [ARGS.patchlist] + [shown(i, a) for i, a in enumerate(args)]


def run(*args):
    return run_once_more_if_lost(command_line(args), "patchlist_test", ARGS.windows)


def traced(test, *args):
    """The tool run under strace: (result, the folders it renamed into that it left unsynced, the count
    of renames). Where it cannot be traced (Windows, no strace) it is only run: (result, None, None)."""
    if ARGS.windows or not shutil.which("strace"):
        return run(*args), None, None
    folder = tempfile.mkdtemp(prefix="trace-", dir=test.root)
    result = subprocess.run(STRACE + [os.path.join(folder, "t")] + command_line(args), capture_output=True,
                            env=untraced_leaks())
    unsynced, renamed_into = renames_traced(folder)
    return result, unsynced, len(renamed_into)


def start(*args, **env):
    """The tool started in the background with more environment; its output is read by the caller."""
    return subprocess.Popen(command_line(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=dict(os.environ, **env))


def paused(*args):
    """The tool started with a pause between reading the list and replacing it; returns once it has
    read the list and holds its lock (it says so before the pause)."""
    process = start(*args, PATCHLIST_TEST_PAUSE_MS="6000")
    line = process.stderr.readline()
    assert b"test pause" in line, line + process.stderr.read()
    return process


def describe(result):
    """What a failed run needs to be explained: the command line, the exit code and both streams."""
    return "command: %r\nexit code: %s\nstdout: %r\nstderr: %r" % (result.args, result.returncode, result.stdout,
                                                                    result.stderr)


def stat_mode(path):
    return os.stat(path).st_mode if not ARGS.windows else 0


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
        # Neither the list nor the lock the tool keeps beside it is listed.
        self.assertEqual([e["name"] for e in self.show_json(inside) if e["name"].startswith("list.bin")], [])
        # The lock sits beside the folder, never in it (the folder may be the one that is served).
        self.assertEqual(sorted(os.listdir(self.tree)), ["Patch.exe", "data", "list.bin"])
        self.assertTrue(os.path.isfile(self.tree + ".lock"))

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

    def test_show_reads_what_a_launcher_without_keys_reads(self):
        """Bytes after the entries that are not a trailer: the entries, and one line on why."""
        self.assertEqual(run("make", self.tree, "-o", self.list).returncode, 0)
        with open(self.list, "rb") as f:
            good = f.read()
        write(self.list, good + b"not a trailer")
        result = run("show", self.list)
        self.assertEqual(result.returncode, 0, describe(result))
        lines = result.stdout.decode("utf-8").splitlines()
        self.assertIn("trailer: malformed (the trailer's tag is wrong)", lines[0])
        self.assertEqual(len([line for line in lines if line.startswith("trailer")]), 1)
        self.assertTrue(any(line.endswith("Patch.exe") for line in lines))
        shown = self.show_json(self.list)
        self.assertIsNone(shown["trailer"])
        self.assertEqual(shown["trailer_error"], "the trailer's tag is wrong")
        self.assertEqual(len(shown["entries"]), len(self.files))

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
        if not ARGS.windows:  # a stage copied with cp -r from LIVE, a relative link: the way out is named
            os.symlink("live.release-1-1", os.path.join(self.root, "stage"))
            result = run("make", os.path.join(self.root, "stage"), "-o", self.list)
            self.assertEqual(result.returncode, 1)
            self.assertIn("a link to live.release-1-1, which is not a folder from here", result.stderr.decode())
            self.assertIn("cp -rL copies the files", result.stderr.decode())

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
        for args in [(), ("make", self.tree), ("show",), ("check", self.tree), ("frobnicate", self.tree),
                     ("sign", self.list), ("verify", self.list), ("keygen",), ("make", self.tree, "-o")]:
            self.assertEqual(run(*args).returncode, 2, args)
        # A usage error is one line and the usage of its own command, not of every command.
        error = run("log", "add", self.tree, "--key", "log.key").stderr.decode().splitlines()
        self.assertEqual(error[0], "patchlist: log add: expected 2 argument(s), got 1")
        self.assertEqual(error[1:], ["usage: patchlist log add DIR LIST.BIN --key LOG.key [--buildinfo BUILDINFO ...]",
                                     " " * 25 + "[--witness URL=W.vkey ... | --witness-file FILE] [--witness-threshold N]",
                                     "patchlist log add --help explains more."])
        # An option that means nothing without another is refused, and names it.
        for args, line in [(("make", self.tree, "-o", self.list, "--root-threshold", "2"), "make: --root-threshold needs --root-pub"),
                           (("refresh", self.list, "--key", "k", "--pub", "p", "--log", "d"), "refresh: --log needs --log-pub"),
                           (("verify", self.list, "--pub", "p", "--warn", "3d"), "verify: --warn needs --buildinfo")]:
            refused = run(*args)
            self.assertEqual((refused.returncode, refused.stderr.decode().splitlines()[0]), (2, "patchlist: " + line))
        error = run("keys", "serve", self.tree).stderr.decode().splitlines()
        self.assertEqual(error[0], "patchlist: keys: make, sign or show, not serve")
        for asking in [("make", "--help"), ("help", "make"), ("make", self.tree, "-h")]:
            shown = run(*asking)
            self.assertEqual(shown.returncode, 0, asking)
            self.assertIn("patchlist make DIR -o LIST.BIN", shown.stdout.decode())
            self.assertIn("--allow-short", shown.stdout.decode())
            self.assertNotIn("patchlist keys", shown.stdout.decode())
        for asking in [("keys", "sign", "--help"), ("help", "keys", "sign")]:
            shown = run(*asking).stdout.decode()
            self.assertIn("patchlist keys sign KEYSET --root-key ROOT.key", shown)
            self.assertNotIn("patchlist keys make", shown)

    def test_each_command_explains_itself(self):
        """Each command's --help gives its usage, each option it takes with a line on what it does,
        what it changes and its exit codes; the parser takes every option the help names, and
        refuses as unknown every option of the tool that the help does not name."""
        overview = run("--help").stdout.decode().replace("\r\n", "\n")
        commands = []
        for line in overview.splitlines():
            words = line.replace("usage:", "").split()
            if len(words) < 2 or words[0] != "patchlist" or words[1].startswith("-") or words[1].isupper():
                continue
            group = "patchlist %s VERB --help" % words[1] in run(words[1], "--help").stdout.decode()
            command = tuple(words[1:3] if group else words[1:2])
            if command not in commands:
                commands.append(command)
        self.assertIn(("keys", "sign"), commands)
        self.assertIn(("witness", "serve"), commands)
        helps = {}
        for command in commands:
            shown = run(*command, "--help")
            self.assertEqual(shown.returncode, 0, command)
            text = shown.stdout.decode().replace("\r\n", "\n")  # Windows' text mode
            usage, _, rest = text.partition("\n\n")
            self.assertTrue(usage.startswith("usage: patchlist " + " ".join(command)), text)
            self.assertIn("What it changes: ", rest, command)
            self.assertIn("Exit codes: ", rest, command)
            options = {}  # each option its help describes: whether a value follows it
            if "\nOptions:\n" in rest:
                lines = rest.split("\nOptions:\n")[1].split("\n\n")[0].splitlines()
                for at, line in enumerate(lines):
                    if line.startswith("  -"):
                        cell, _, what = line[2:].partition("  ")  # NAME [VALUE] [...], then what it does
                        words = cell.split()
                        options[words[0]] = len(words) > 1 and words[1] != "..."
                        what = what.strip() or (lines[at + 1].strip() if at + 1 < len(lines) else "")
                        self.assertGreater(len(what), 10, (command, line))
            for named in set(re.findall(r"(?<![\w-])(--[a-z0-9-]+|-o)\b", usage)) - {"--help", "--"}:
                self.assertIn(named, options, (command, "the usage names it, the options do not"))
            helps[command] = options
        every = set().union(*helps.values())
        for command, options in helps.items():
            # All its options at once, each with a value where the help shows one, and more operands
            # than any command with options takes: the parser takes them all and stops at the
            # operands, so nothing runs.
            given = [word for option, value in options.items() for word in ([option, "x"] if value else [option])]
            if not given:
                continue
            taken = run(*command, *given, *["x"] * 5)
            self.assertEqual(taken.returncode, 2, command)
            self.assertNotIn("unknown option", taken.stderr.decode(), command)
            if ARGS.windows:
                continue  # the same parser; one process for each option below is slow under Wine
            for option in sorted(every - set(options)):
                refused = run(*command, option, "x")
                self.assertIn("unknown option " + option, refused.stderr.decode(), (command, option))

    def test_options_before_or_after_the_arguments(self):
        self.assertEqual(run("make", "-o", self.list, self.tree).returncode, 0)
        after = run("show", self.list, "--json")
        before = run("show", "--json", self.list)
        self.assertEqual(before.returncode, 0, before.stderr)
        self.assertEqual(before.stdout, after.stdout)
        self.assertEqual(run("show", "--", self.list).returncode, 0)
        unknown = run("show", "--colour", self.list)
        self.assertEqual(unknown.returncode, 2)
        self.assertIn("unknown option --colour", unknown.stderr.decode())
        help_text = run("--help")
        self.assertEqual(help_text.returncode, 0)
        self.assertIn("2 usage", help_text.stdout.decode())
        version = run("--version")
        self.assertEqual(version.returncode, 0)
        self.assertEqual(version.stdout.decode().strip(), "patchlist " + ARGS.version)


def openssl(*args):
    return subprocess.run(["openssl"] + list(args), capture_output=True, timeout=60)


class SigningTest(unittest.TestCase):
    """keygen, sign, verify and make --key, with keys of our own and of the openssl command."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="patchlist-sign-")
        self.root = self.dir.name
        self.tree = os.path.join(self.root, "tree")
        write(os.path.join(self.tree, "Patch.exe"), b"MZ" + bytes(range(256)) * 4)
        self.list = os.path.join(self.root, "list.bin")
        self.sig = self.list + ".sig"
        self.assertEqual(run("make", self.tree, "-o", self.list).returncode, 0)

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name):
        return os.path.join(self.root, name)

    def openssl_key(self, name, *genkey):
        """A P-256 private key written by openssl (PKCS#8 by default), and its public key."""
        key, pub = self.path(name + ".key"), self.path(name + ".pub")
        made = openssl(*(genkey or ("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256")), "-out", key)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(openssl("pkey", "-in", key, "-pubout", "-out", pub).returncode, 0)
        return key, pub

    def assert_one_line_failure(self, result, text, code=1):
        self.assertEqual(result.returncode, code, describe(result))
        message = result.stderr.decode("utf-8").strip()
        self.assertEqual(len(message.splitlines()), 1, describe(result))
        self.assertIn(text, message)

    def make_signed(self, key, *options):
        result = run("make", self.tree, "-o", self.list, "--key", key, *options)
        self.assertEqual(result.returncode, 0, describe(result))

    def trailer(self):
        result = run("show", self.list, "--json")
        self.assertEqual(result.returncode, 0, describe(result))
        return json.loads(result.stdout)

    def test_keygen_makes_keys_that_openssl_reads_and_never_replaces_them(self):
        name = self.path("publisher")
        result = run("keygen", name)
        self.assertEqual(result.returncode, 0, result.stderr)
        mode = os.stat(name + ".key").st_mode
        # Readable by its owner only (Wine maps the owner-only access list to no rights for others).
        self.assertEqual(mode & (0o007 if ARGS.windows else 0o077), 0, oct(mode))
        derived = openssl("pkey", "-in", name + ".key", "-pubout")
        self.assertEqual(derived.returncode, 0, derived.stderr)
        with open(name + ".pub", "rb") as f:
            public = f.read()
        self.assertEqual(derived.stdout, public.replace(b"\r\n", b"\n"))
        self.assertIn(b"prime256v1", openssl("pkey", "-in", name + ".key", "-noout", "-text").stdout)
        with open(name + ".key", "rb") as f:
            private = f.read()

        again = run("keygen", name)
        self.assertEqual(again.returncode, 1)
        self.assertIn("already exists", again.stderr.decode())
        with open(name + ".key", "rb") as f:
            self.assertEqual(f.read(), private)

    def openssl_verifies(self, pub, message, der):
        write(self.path("message"), message)
        write(self.path("signature.der"), der)
        return openssl("dgst", "-sha256", "-verify", pub, "-signature", self.path("signature.der"), self.path("message"))

    def test_signatures_cross_between_patchlist_and_openssl(self):
        for what, genkey in [("PKCS#8", ()), ("SEC1", ("ecparam", "-name", "prime256v1", "-genkey"))]:
            with self.subTest(what):
                key, pub = self.openssl_key(what.replace("#", ""), *genkey)
                # Signed by us, checked by openssl: each role over its own part, named by the key's id.
                os.remove(self.list)
                self.make_signed(key)
                with open(self.list, "rb") as f:
                    data = f.read()
                content_end, freshness_end, signatures = signatures_of(data)
                self.assertEqual([(role, k) for role, k, _ in signatures], [(RELEASE, key_id(pub)), (FRESHNESS, key_id(pub))])
                for role, _, der in signatures:
                    message = CONTEXT[role] + data[:content_end if role == RELEASE else freshness_end]
                    checked = self.openssl_verifies(pub, message, der)
                    self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                # Signed by openssl as docs/list-trailer.md shows, checked by us.
                now = int(time.time())
                write(self.list, signed_list([("Patch.exe", 3, 0, "0" * 32)], [b"\1" * 32], 5, now, now + 60, "live",
                                             [(RELEASE, key, pub), (FRESHNESS, key, pub)]))
                result = run("verify", self.list, "--pub", pub, "--channel", "live")
                self.assertEqual(result.returncode, 0, describe(result))
                # A detached signature of any other file, both ways.
                sums = self.path("SHA256SUMS")
                write(sums, b"0" * 64 + b"  Launch.exe\n")
                self.assertEqual(run("sign", sums, "--key", key, "--signature-only").returncode, 0)
                checked = openssl("dgst", "-sha256", "-verify", pub, "-signature", sums + ".sig", sums)
                self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)
                self.assertEqual(openssl("dgst", "-sha256", "-sign", key, "-out", sums + ".sig", sums).returncode, 0)
                self.assertEqual(run("verify", sums, "--pub", pub, "--signature-only").returncode, 0)
        self.assertFalse(os.path.exists(self.sig))

    def test_make_with_a_key_writes_one_file(self):
        key, pub = self.openssl_key("release")
        inside = os.path.join(self.tree, "list.bin")
        for _ in range(2):  # the second run finds the first run's list in the tree
            result = run("make", self.tree, "-o", inside, "--key", key)
            self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(sorted(os.listdir(self.tree)), ["Patch.exe", "list.bin"])
        self.assertEqual(run("verify", inside, "--pub", pub).returncode, 0)

        with open(inside, "r+b") as f:  # one changed byte
            f.seek(30)
            byte = f.read(1)
            f.seek(30)
            f.write(bytes([byte[0] ^ 1]))
        self.assert_one_line_failure(run("verify", inside, "--pub", pub), "signed by 0 of the release keys", 3)

    def test_verify_tells_why_it_fails(self):
        key, pub = self.openssl_key("mine")
        _, other = self.openssl_key("other")
        _, refresh = self.openssl_key("refresh")
        with open(self.list, "rb") as f:
            bare = f.read()

        def made(*options):
            return lambda: self.make_signed(key, *options)

        def appended(extra):
            self.make_signed(key)
            with open(self.list, "ab") as f:
                f.write(extra)

        mine = ["--pub", pub]
        cases = [
            ("another key", made(), ["--pub", other], 3, "signed by 0 of the release keys; 1 are needed"),
            ("below the threshold", made(), mine + ["--pub", other, "--threshold", "2"], 3,
             "signed by 1 of the release keys"),
            ("the same key twice", made(), mine + mine + ["--threshold", "2"], 3, "signed by 1 of the release keys"),
            ("no refresh key's freshness", made(), mine + ["--refresh-pub", refresh], 7, "no refresh key signed the times"),
            ("no trailer", lambda: write(self.list, bare), mine, 4, "no trailer"),
            ("a byte after the footer", lambda: appended(b"\0"), mine, 4, "malformed trailer"),
            ("another channel", made("--channel", "beta"), mine, 5, 'for the channel "beta"'),
            ("the wrong channel asked", made(), mine + ["--channel", "live"], 5, 'not "live"'),
            ("expired", lambda: (made("--expires", "1s", "--allow-short")(), time.sleep(2)), mine, 6, "expired at"),
        ]
        for what, prepare, options, code, text in cases:
            with self.subTest(what):
                if os.path.exists(self.list):
                    os.remove(self.list)
                prepare()
                self.assert_one_line_failure(run("verify", self.list, *options), text, code)
        self.assert_one_line_failure(run("verify", self.path("missing.bin"), "--pub", pub), "cannot be opened")
        self.assertEqual(run("verify", self.list, "--pub", pub, "--threshold", "0").returncode, 1)

    def test_two_roles_from_make_to_refresh(self):
        """Release keys on separate machines sign in turn; the refresh key renews the times only."""
        r1, p1 = self.openssl_key("release1")
        r2, p2 = self.openssl_key("release2")
        fk, pf = self.openssl_key("refresh")
        keys = ["--pub", p1, "--pub", p2, "--threshold", "2", "--refresh-pub", pf, "--channel", "live"]
        os.remove(self.list)
        self.make_signed(r1, "--channel", "live")
        self.assert_one_line_failure(run("verify", self.list, *keys), "signed by 1 of the release keys", 3)
        for _ in range(2):  # signing again with the same key replaces its signature
            result = run("sign", self.list, "--key", r2)
            self.assertEqual(result.returncode, 0, describe(result))
        self.assert_one_line_failure(run("verify", self.list, *keys), "no refresh key signed the times", 7)
        with open(self.list, "rb") as f:
            signed = f.read()
        time.sleep(1.1)
        release = ["--pub", p1, "--pub", p2, "--threshold", "2"]
        result = run("refresh", self.list, "--key", fk, "--expires", "2d", *release)
        self.assertEqual(result.returncode, 0, describe(result))
        result = run("verify", self.list, *keys)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn("signed by 2 release key(s) of 2 needed", result.stdout.decode())
        with open(self.list, "rb") as f:
            refreshed = f.read()
        # The entries, the content part and the release signatures byte for byte; new times; the
        # release key's freshness replaced by the refresh key's.
        content_end, _, before = signatures_of(signed)
        self.assertEqual(refreshed[:content_end], signed[:content_end])
        self.assertNotEqual(refreshed[content_end:content_end + 16], signed[content_end:content_end + 16])
        _, _, after = signatures_of(refreshed)
        self.assertEqual([s for s in after if s[0] == RELEASE], [s for s in before if s[0] == RELEASE])
        self.assertEqual([(role, k) for role, k, _ in after],
                         [(RELEASE, key_id(p1)), (RELEASE, key_id(p2)), (FRESHNESS, key_id(pf))])
        shown = self.trailer()
        self.assertEqual([s["role"] for s in shown["signatures"]], ["release", "release", "freshness"])
        result = run("show", self.list, "--pub", p1, "--pub", p2, "--refresh-pub", pf)
        self.assertEqual(result.returncode, 0, describe(result))
        for line in ("release    %s  by %s" % (key_id(p1).hex(), native(p1)),
                     "freshness  %s  by %s" % (key_id(pf).hex(), native(pf))):
            self.assertIn(line, result.stdout.decode())
        # A list changed since the refresh key signed it is not signed again.
        with open(self.list, "r+b") as f:
            f.seek(content_end - 1)
            last = f.read(1)
            f.seek(content_end - 1)
            f.write(bytes([last[0] ^ 1]))
        with open(self.list, "rb") as f:
            changed = f.read()
        self.assert_one_line_failure(run("refresh", self.list, "--key", fk, *release), "is not refreshed")
        with open(self.list, "rb") as f:
            self.assertEqual(f.read(), changed)
        # A list without signatures is neither signed in place nor refreshed.
        self.assertEqual(run("make", self.tree, "-o", self.list).returncode, 0)
        self.assert_one_line_failure(run("sign", self.list, "--key", r1), "not a signed list")
        self.assert_one_line_failure(run("refresh", self.list, "--key", fk, *release), "not a signed list")

    def test_a_release_lives_as_long_as_its_keys_said_and_refresh_checks_first(self):
        """The release keys' expiry: make sets it and cuts the freshness to it, refresh keeps it and
        refuses past it, verify names it; refresh signs only content the given release keys signed."""
        key, pub = self.openssl_key("release")
        fk, _ = self.openssl_key("refresh")
        _, stranger = self.openssl_key("stranger")
        os.remove(self.list)
        result = run("make", self.tree, "-o", self.list, "--key", key, "--expires", "30d", "--release-expires", "10d")
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn("cut to the release's own", result.stderr.decode())
        shown = self.trailer()["trailer"]
        self.assertEqual(shown["expires"], shown["release_expires"])
        self.assertFalse(shown["release_expired"])
        with open(self.list, "rb") as f:
            made = f.read()
        # Within 30 days of the release's end refresh still signs, and warns.
        result = run("refresh", self.list, "--key", fk, "--pub", pub)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn("warning: the release", result.stderr.decode())
        self.assertEqual(self.trailer()["trailer"]["expires"], shown["release_expires"])
        # Refused, the list untouched: no --pub, another release key, one MD5 changed after signing.
        write(self.list, made)
        changed = bytearray(made)
        with open(os.path.join(self.tree, "Patch.exe"), "rb") as f:
            at = made.index(hashlib.md5(f.read()).hexdigest().encode("utf-16-le"))
        changed[at] = ord("0") if made[at] != ord("0") else ord("1")  # one digit of the patcher's MD5
        for what, data, options, text in [
            ("signed by another key", made, ["--pub", stranger], "signed by 0 of the given release keys"),
            ("two keys needed, one signed", made, ["--pub", pub, "--pub", stranger, "--threshold", "2"],
             "signed by 1 of the given release keys; 2 are needed"),
            ("an MD5 changed after signing", bytes(changed), ["--pub", pub], "is not refreshed"),
        ]:
            with self.subTest(what):
                write(self.list, data)
                self.assert_one_line_failure(run("refresh", self.list, "--key", fk, *options), text)
                with open(self.list, "rb") as f:
                    self.assertEqual(f.read(), data)
        # Without the release keys (or the root keys that name them): a usage error.
        result = run("refresh", self.list, "--key", fk)
        self.assertEqual(result.returncode, 2, describe(result))
        self.assertIn("or --root-pub ROOT.pub", result.stderr.decode())
        # An expired release: verify's own exit code, and refresh refuses it.
        os.remove(self.list)
        self.make_signed(key, "--release-expires", "1s", "--allow-expiring")
        time.sleep(2)
        self.assert_one_line_failure(run("verify", self.list, "--pub", pub), "the release keys' own expiry", 8)
        self.assertTrue(self.trailer()["trailer"]["release_expired"])
        self.assert_one_line_failure(run("refresh", self.list, "--key", fk, "--pub", pub), "it has expired")
        self.assert_one_line_failure(run("make", self.tree, "-o", self.list, "--key", key, "--release-expires", "9"),
                                     "--release-expires 9")

    def test_extreme_times_are_shown_as_numbers(self):
        key, pub = self.openssl_key("mine")
        lowest, highest = -2 ** 63, 2 ** 63 - 1
        write(self.list, signed_list([("Patch.exe", 1, 0, "0" * 32)], [b"\1" * 32], 7, lowest, highest, "",
                                     [(RELEASE, key, pub), (FRESHNESS, key, pub)], release_expires=lowest))
        for options in ((), ("--json",)):
            result = run("show", self.list, *options)
            self.assertEqual(result.returncode, 0, describe(result))
            for number in (str(lowest), str(highest)):
                self.assertIn(number, result.stdout.decode())
        self.assert_one_line_failure(run("verify", self.list, "--pub", pub), str(lowest), 8)

    def test_runs_that_meet_lose_nothing(self):
        """Runs of the tool that meet on one list, made certain by a pause between a run's read and
        its replacement: each run that exits 0 has its effect in the published list, the others
        say why, and a list renamed into place meanwhile is never replaced by an older one."""
        r1, p1 = self.openssl_key("release1")
        r2, p2 = self.openssl_key("release2")
        fk, pf = self.openssl_key("refresh")
        release = ("--pub", p1, "--pub", p2, "--threshold", "2")
        complete = ("--pub", p1, "--pub", p2, "--threshold", "2", "--refresh-pub", pf, "--channel", "live")
        os.remove(self.list)

        def made(version, *keys):
            self.make_signed(r1, "--refresh-key", fk, "--channel", "live", "--version", str(version), *keys)
            with open(self.list, "rb") as f:
                return f.read()

        newer = made(200, "--key", r2)
        os.remove(self.list)
        others = self.path("list.bin.tmp-1-2")  # another run's temporary file: never touched
        write(others, b"someone else's")

        def finished(process):
            out, err = process.communicate(timeout=120)
            return process.returncode, err.decode("utf-8", "replace")

        # A publish renames release 200 into place while refresh holds release 100.
        write(self.list, made(100, "--key", r2))
        refresh = paused("refresh", self.list, "--key", fk, *release)
        write(self.path("incoming.bin"), newer)
        os.replace(self.path("incoming.bin"), self.list)
        code, said = finished(refresh)
        self.assertEqual(code, 1, said)
        self.assertIn("was replaced while this command ran", said)
        with open(self.list, "rb") as f:
            self.assertEqual(f.read(), newer)

        # sign and refresh, and two refreshes: the second waits for the first, then works on its list.
        for version, what, first, second in [
            (300, "sign, then refresh", ("sign", self.list, "--key", r2), ("refresh", self.list, "--key", fk) + release),
            (400, "two refreshes", ("refresh", self.list, "--key", fk) + release,
             ("refresh", self.list, "--key", fk) + release),
        ]:
            with self.subTest(what):
                write(self.list, made(version))  # the first release key only
                if first[0] == "refresh":
                    self.assertEqual(run("sign", self.list, "--key", r2).returncode, 0)
                a = paused(*first)
                b = start(*second)
                code, said = finished(a)
                self.assertEqual(code, 0, said)
                code, said = finished(b)
                self.assertEqual(code, 0, said)
                self.assertIn("lock is held by patchlist " + first[0], said)  # it says what it waits for
                self.assertIn("waiting up to", said)
                result = run("verify", self.list, *complete)
                self.assertEqual(result.returncode, 0, describe(result))  # both release keys, the refresh key

        # A run that cannot have the lock in time fails, names the holder and changes nothing.
        with open(self.list, "rb") as f:
            before = f.read()
        a = paused("refresh", self.list, "--key", fk, *release)
        b = start("sign", self.list, "--key", r1, PATCHLIST_LOCK_WAIT="0")
        code, said = finished(b)
        self.assertEqual(code, 1, said)
        self.assertIn("held by patchlist refresh (process", said)
        self.assertEqual(finished(a)[0], 0)
        result = run("verify", self.list, *complete)
        self.assertEqual(result.returncode, 0, describe(result))
        with open(self.list, "rb") as f:
            self.assertNotEqual(f.read(), before)  # the refresh's effect
        with open(others, "rb") as f:
            self.assertEqual(f.read(), b"someone else's")
        self.assertEqual(sorted(name for name in os.listdir(self.root) if name.startswith("list.bin.tmp")),
                         ["list.bin.tmp-1-2"])

    # --- the release log
    def release_log(self):
        """A log key, an empty log and a release key: (log folder, log key, verifier key, release key)."""
        key = self.path("log")
        self.assertEqual(run("keygen", "--log", "t.test/releases", key).returncode, 0)
        log = self.path("log-files")
        result = run("log", "init", log, "--origin", "t.test/releases", "--key", key + ".key")
        self.assertEqual(result.returncode, 0, describe(result))
        release, _ = self.openssl_key("release")
        return log, key + ".key", key + ".vkey", release

    def logged_list(self, name, version, log, log_key, release):
        """A signed list of release `version`, added to the log: its path."""
        path = self.path(name)
        result = run("make", self.tree, "-o", path, "--key", release, "--channel", "live", "--version", str(version))
        self.assertEqual(result.returncode, 0, describe(result))
        result = run("log", "add", log, path, "--key", log_key)
        self.assertEqual(result.returncode, 0, describe(result))
        return path

    def proof_of(self, path):
        result = run("show", path, "--json")
        self.assertEqual(result.returncode, 0, describe(result))
        return json.loads(result.stdout)["log_proof"]

    def test_a_release_log_from_init_to_monitor(self):
        """log init, add (once per release), verify, refresh --log, sign, show; and the monitor: new
        releases printed, an alarm for one that no expected list holds and for a log that forked or
        shrank after it looked, and its state kept until the alarm is answered."""
        log, log_key, vkey, release = self.release_log()
        pub = self.path("release.pub")
        self.assertEqual(stat_mode(log_key) & 0o077, 0, "the log key is readable by its owner only")
        a = self.logged_list("a.bin", 1, log, log_key, release)
        b = self.logged_list("b.bin", 2, log, log_key, release)
        again = run("log", "add", log, a, "--key", log_key)
        self.assertIn(b"already leaf 0", again.stderr)
        self.assertEqual(self.proof_of(a)["tree_size"], 2)
        self.assertEqual(self.proof_of(b), {"leaf": 1, "tree_size": 2, "origin": "t.test/releases",
                                            "signatures": ["t.test/releases"], "proven": None})
        for path in (a, b):
            result = run("verify", path, "--pub", pub, "--channel", "live", "--log-pub", vkey)
            self.assertEqual(result.returncode, 0, describe(result))
        result = run("log", "verify", log, "--log-pub", vkey)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn(b"2 release(s)", result.stdout)
        # The documented check, with Python and OpenSSL alone, of b's proof and its record in the log.
        with open(os.path.join(log, "tile", "entries", "000.p", "2"), "rb") as f:
            bundle = f.read()
        first = struct.unpack(">H", bundle[:2])[0]
        write(self.path("leaf-1.txt"), bundle[4 + first:])
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "check_log_proof.py")
        checked = subprocess.run([sys.executable, script, b, self.path("leaf-1.txt"), vkey], capture_output=True)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        self.assertIn(b"leaf 1 of a tree of 2, signed by its key", checked.stdout)
        # refresh keeps the proof, or with --log takes the latest checkpoint's; sign keeps it.
        c = self.logged_list("c.bin", 3, log, log_key, release)
        result = run("refresh", b, "--key", release, "--pub", pub)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertEqual(self.proof_of(b)["tree_size"], 2)
        result = run("refresh", b, "--key", release, "--pub", pub, "--log", log, "--log-pub", vkey)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertEqual(self.proof_of(b)["tree_size"], 3)
        other, _ = self.openssl_key("other")
        self.assertEqual(run("sign", b, "--key", other).returncode, 0)
        result = run("verify", b, "--pub", pub, "--channel", "live", "--log-pub", vkey)
        self.assertEqual(result.returncode, 0, describe(result))
        # A list whose release is not in the log is refused with exit 13.
        result = run("make", self.tree, "-o", self.list, "--key", release, "--channel", "live", "--version", "9")
        result = run("verify", self.list, "--pub", pub, "--channel", "live", "--log-pub", vkey)
        self.assert_one_line_failure(result, "the list carries no log proof", code=13)

        # The monitor where the tools' record of what they logged is not (another machine): the
        # lists in --expect alone are what it expects.
        shutil.rmtree(log + ".lists")
        expect = self.path("expected")
        os.makedirs(expect)
        for path in (a, b):
            os.link(path, os.path.join(expect, os.path.basename(path)))
        state = self.path("monitor.state")

        def monitor():
            return run("log", "monitor", log, "--log-pub", vkey, "--state", state, "--expect", expect)

        result = monitor()
        self.assertEqual(result.returncode, 3, describe(result))  # c is in the log, not in the expected lists
        self.assertIn(b"ALARM: a release that none of the lists in", result.stdout)
        self.assertIn(b'leaf 2: channel "live", release 3', result.stdout)
        self.assertFalse(os.path.exists(state), "the state waits until the alarm is answered")
        os.link(c, os.path.join(expect, "c.bin"))
        result = monitor()
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertEqual(result.stdout.count(b"release leaf "), 3)
        patcher = b"MZ" + bytes(range(256)) * 4
        self.assertIn(b"Patch.exe %d bytes SHA-256 %s" % (len(patcher), hashlib.sha256(patcher).hexdigest().encode()),
                      result.stdout)
        result = monitor()
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn(b"3 release(s), 0 new", result.stdout)
        with open(state, "rb") as f:
            seen = f.read()

        # The log rewritten behind the monitor's back: another tree of the same size (a fork), then
        # a shorter one. The state stays as it was.
        for what, versions in [("forked", (1, 2, 4)), ("shrank", (1, 2))]:
            with self.subTest(what):
                shutil.rmtree(log)
                self.assertEqual(run("log", "init", log, "--origin", "t.test/releases", "--key", log_key).returncode, 0)
                for i, version in enumerate(versions):
                    self.logged_list("%s-%d.bin" % (what, i), version, log, log_key, release)
                result = monitor()
                self.assertEqual(result.returncode, 4, describe(result))
                self.assertIn(b"ALARM: ", result.stdout)
                with open(state, "rb") as f:
                    self.assertEqual(f.read(), seen)

    def test_log_adds_that_meet_or_die_leave_a_valid_log(self):
        """Two log add at once both land; a log add killed before any of its writes leaves a log
        that is valid at its last checkpoint, and the next add lands on it."""
        log, log_key, vkey, release = self.release_log()
        pub = self.path("release.pub")
        lists = [self.path("l%d.bin" % i) for i in range(10)]
        for i, path in enumerate(lists):
            result = run("make", self.tree, "-o", path, "--key", release, "--channel", "live", "--version", str(i + 1))
            self.assertEqual(result.returncode, 0, describe(result))
        self.assertEqual(run("log", "add", log, lists[0], "--key", log_key).returncode, 0)
        first = paused("log", "add", log, lists[1], "--key", log_key)
        second = start("log", "add", log, lists[2], "--key", log_key)
        for process in (first, second):
            out, err = process.communicate(timeout=120)
            self.assertEqual(process.returncode, 0, err)
        result = run("log", "verify", log, "--log-pub", vkey)
        self.assertIn(b"3 release(s)", result.stdout, describe(result))
        for path in lists[:3]:
            result = run("verify", path, "--pub", pub, "--channel", "live", "--log-pub", vkey)
            self.assertEqual(result.returncode, 0, describe(result))
        if ARGS.windows:
            return  # killing a Windows program through Wine's loader is not a kill at a known step
        step, added = 0, 3
        while True:
            process = start("log", "add", log, lists[added], "--key", log_key, PATCHLIST_TEST_PAUSE_MS="400")
            pauses = 0
            for line in process.stderr:
                if b"test pause before" in line:
                    if pauses == step:
                        process.kill()
                        break
                    pauses += 1
            process.communicate(timeout=60)
            killed = process.returncode != 0
            with self.subTest(step=step):
                result = run("log", "verify", log, "--log-pub", vkey)
                self.assertEqual(result.returncode, 0, describe(result))
            if not killed:
                break  # the run ended before its next step: every step was tried
            step += 1
            result = run("log", "add", log, lists[added], "--key", log_key)
            self.assertEqual(result.returncode, 0, describe(result))
            result = run("verify", lists[added], "--pub", pub, "--channel", "live", "--log-pub", vkey)
            self.assertEqual(result.returncode, 0, describe(result))
            added += 1
        self.assertGreaterEqual(step, 5)  # the entries, a tile, the checkpoint, the retired tiles and the list

    def test_a_log_grows_by_its_edge_and_retires_partial_tiles(self):
        """A log of 255 releases (made by the test helper) takes the 256th: log add, killed before each
        of its steps (the entries, the full tile, the level-1 tile, the checkpoint, the retiring of the
        partial tiles, the list), leaves a log that log verify accepts, and the add run again lands;
        then no partial tile is left under the full one, and readers of the older checkpoint of 200
        read the full tile in its place."""
        if ARGS.windows:
            self.skipTest("killing a Windows program through Wine's loader is not a kill at a known step")
        log, log_key, vkey, release = self.release_log()
        make_log = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "make_log.py")
        shutil.rmtree(log)
        subprocess.run([sys.executable, make_log, log, log_key, "255"], check=True)
        saved = self.path("log-255")
        shutil.copytree(log, saved)
        listed = self.path("l256.bin")
        result = run("make", self.tree, "-o", listed, "--key", release, "--channel", "live", "--version", "1000")
        self.assertEqual(result.returncode, 0, describe(result))
        with open(listed, "rb") as f:
            unlogged = f.read()
        step = 0
        while True:
            shutil.rmtree(log)
            shutil.rmtree(log + ".lists", ignore_errors=True)
            shutil.copytree(saved, log)
            write(listed, unlogged)
            process = start("log", "add", log, listed, "--key", log_key, PATCHLIST_TEST_PAUSE_MS="200")
            pauses, paused_at = 0, b""
            for line in process.stderr:
                if b"test pause before" in line:
                    if pauses == step:
                        paused_at = line
                        process.kill()
                        break
                    pauses += 1
            process.communicate(timeout=60)
            with self.subTest(step=step, paused=paused_at):
                result = run("log", "verify", log, "--log-pub", vkey)
                self.assertEqual(result.returncode, 0, describe(result))
                if process.returncode == 0:
                    break
                result = run("log", "add", log, listed, "--key", log_key)
                self.assertEqual(result.returncode, 0, describe(result))
                result = run("log", "verify", log, "--log-pub", vkey)
                self.assertIn(b"256 release(s)", result.stdout, describe(result))
                for partial in ("tile/0/000.p", "tile/entries/000.p"):
                    self.assertFalse(os.path.exists(os.path.join(log, partial)), partial)
                self.assertTrue(os.path.exists(os.path.join(log, "tile/1/000.p/1")))
            step += 1
        self.assertGreaterEqual(step, 6)
        # Run again, the same release is found, not appended.
        result = run("log", "add", log, listed, "--key", log_key)
        self.assertIn(b"already leaf 255", result.stderr, describe(result))
        # A reader that holds the checkpoint of 200 (the log then grew): its partial tiles are gone.
        older = self.path("log-older")
        subprocess.run([sys.executable, make_log, older, log_key, "256", "--checkpoint", "200"], check=True)
        self.assertFalse(os.path.exists(os.path.join(older, "tile/0/000.p")))
        result = run("log", "verify", older, "--log-pub", vkey)
        self.assertIn(b"200 release(s)", result.stdout, describe(result))
        result = run("log", "monitor", older, "--log-pub", vkey, "--state", self.path("monitor-state"))
        self.assertEqual(result.returncode, 0, describe(result))

    # --- witnesses
    def serve_witness(self, name, log_vkeys, key=None, more=(), **env):
        """A witness of these logs on a free loopback port (its key NAME.key, or `key`): (process, URL)."""
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        logs = [arg for vkey in log_vkeys for arg in ("--log", vkey)]
        args = ("witness", "serve", "--key", key or self.path(name + ".key"), *logs, "--state",
                self.path(name + "-state"), "--listen", "127.0.0.1:%d" % port, *more)
        if ARGS.windows:
            # A witness is a server, and serves on Linux: the Linux build's patchlist serves it.
            if not os.path.exists(ARGS.host_patchlist or ""):
                self.skipTest("a witness serves on Linux, and the Linux build's patchlist is not built")
            process = subprocess.Popen([ARGS.host_patchlist] + list(args), stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, env=dict(os.environ, **env))
        else:
            process = start(*args, **env)
        line = process.stderr.readline()
        assert b"listening on" in line, line
        self.addCleanup(lambda: (process.kill(), process.communicate()))
        return process, "http://127.0.0.1:%d" % port

    def assert_cosigned_by_openssl(self, note, names):
        """Each named witness's cosignature on `note` verifies with OpenSSL's Ed25519."""
        text = note[:note.rindex(b"\n\n") + 1]
        for name in names:
            with open(self.path(name + ".vkey")) as f:
                _, _, key = f.read().strip().split("+", 2)
            line = next(l for l in note.splitlines() if l.startswith(("\u2014 " + name + " ").encode()))
            signature = base64.b64decode(line.split(b" ")[2])
            when = struct.unpack(">Q", signature[4:12])[0]
            write(self.path("cosigned"), b"cosignature/v1\ntime %d\n" % when + text)
            write(self.path("sig"), signature[12:])
            write(self.path("pub.der"), bytes.fromhex("302a300506032b6570032100") + base64.b64decode(key)[1:])
            checked = openssl("pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", self.path("pub.der"),
                              "-rawin", "-in", self.path("cosigned"), "-sigfile", self.path("sig"))
            self.assertEqual(checked.returncode, 0, (name, checked.stderr))

    def test_witnesses_cosign_only_what_extends_what_they_saw(self):
        """Three witnesses, two needed: log add gathers their cosignatures (each checked with
        OpenSSL), goes on with one down and fails, naming every answer, with two down; a witness
        never cosigns a second tree of a size it cosigned nor a smaller one; killed between keeping
        a checkpoint and answering, it still knows it; one witness serves two logs."""
        log, log_key, vkey, release = self.release_log()
        for name in ("w1", "w2", "w3"):
            self.assertEqual(run("keygen", "--witness", self.path(name)).returncode, 0)
        servers = {name: self.serve_witness(name, [vkey]) for name in ("w1", "w2", "w3")}
        witnesses = []
        for name in ("w1", "w2", "w3"):
            witnesses += ["--witness", "%s=%s" % (servers[name][1], native(self.path(name + ".vkey")))]
        quorum = witnesses + ["--witness-threshold", "2"]

        def make(version, path=None):
            path = path or self.path("l%d.bin" % version)
            result = run("make", self.tree, "-o", path, "--key", release, "--channel", "live", "--version", str(version))
            self.assertEqual(result.returncode, 0, describe(result))
            return path

        def checkpoint(folder=log):
            with open(os.path.join(folder, "checkpoint"), "rb") as f:
                return f.read()

        first = make(1)
        result = run("log", "add", log, first, "--key", log_key, *quorum)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assert_cosigned_by_openssl(checkpoint(), ["w1", "w2", "w3"])
        servers["w3"][0].kill()
        servers["w3"][0].communicate()
        result = run("log", "add", log, make(2), "--key", log_key, *quorum)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn(b"w3: ", result.stderr)
        servers["w2"][0].kill()
        servers["w2"][0].communicate()
        third = make(3)
        with open(third, "rb") as f:
            before = f.read()
        result = run("log", "add", log, third, "--key", log_key, *quorum)
        self.assertEqual(result.returncode, 1, describe(result))
        self.assertIn(b"1 of the 3 witnesses cosigned", result.stderr)
        self.assertIn(b"w1: cosigned; w2: ", result.stderr)
        with open(third, "rb") as f:
            self.assertEqual(f.read(), before, "the list waits for a quorum")
        # w3 comes back knowing tree 1: the log learns its size from its answer and proves from there.
        servers["w3"] = self.serve_witness("w3", [vkey])
        witnesses[5] = "%s=%s" % (servers["w3"][1], native(self.path("w3.vkey")))
        result = run("log", "add", log, third, "--key", log_key, *witnesses[:2], *witnesses[4:], "--witness-threshold", "2")
        self.assertEqual(result.returncode, 0, describe(result))
        self.assert_cosigned_by_openssl(checkpoint(), ["w1", "w3"])

        # A split view: another tree under the same log key, of the size w1 cosigned, and a smaller one.
        for what, versions in [("another tree of size 3", (7, 8, 9)), ("a smaller tree", (7,))]:
            with self.subTest(what):
                fork = self.path("fork-" + str(len(versions)))
                self.assertEqual(run("log", "init", fork, "--origin", "t.test/releases", "--key", log_key).returncode, 0)
                for version in versions:
                    result = run("log", "add", fork, make(version, self.path("fork-%d-%d.bin" % (len(versions), version))),
                                 "--key", log_key, *witnesses[:2])
                self.assertEqual(result.returncode, 1, describe(result))
                self.assertNotIn("\u2014 w1 ".encode(), checkpoint(fork))
        # w1 still stands at tree 3 of the real log: it cosigns its next checkpoint.
        result = run("log", "add", log, make(4), "--key", log_key, *witnesses[:2])
        self.assertEqual(result.returncode, 0, describe(result))

        if not ARGS.windows:
            # Killed after it kept the checkpoint and before it answered: it cosigns that tree again, never another.
            servers["w1"][0].kill()
            servers["w1"][0].communicate()
            paused_witness, url = self.serve_witness("w1", [vkey], PATCHLIST_TEST_PAUSE_MS="5000")
            adding = start("log", "add", log, make(5), "--key", log_key, "--witness", "%s=%s" % (url, self.path("w1.vkey")))
            for line in paused_witness.stderr:
                if b"test pause before the answer" in line:
                    paused_witness.kill()
                    break
            adding.communicate(timeout=120)
            self.assertNotEqual(adding.returncode, 0)
            servers["w1"] = self.serve_witness("w1", [vkey])
            result = run("log", "add", log, self.path("l5.bin"), "--key", log_key,
                         "--witness", "%s=%s" % (servers["w1"][1], self.path("w1.vkey")))
            self.assertEqual(result.returncode, 0, describe(result))
            self.assert_cosigned_by_openssl(checkpoint(), ["w1"])

        # One witness, two logs.
        other_key = self.path("other-log")
        self.assertEqual(run("keygen", "--log", "t.test/other", other_key).returncode, 0)
        other = self.path("other-log-files")
        self.assertEqual(run("log", "init", other, "--origin", "t.test/other", "--key", other_key + ".key").returncode, 0)
        both, url = self.serve_witness("w2", [vkey, other_key + ".vkey"])
        for folder, key in [(log, log_key), (other, other_key + ".key")]:
            result = run("log", "add", folder, make(6, folder + ".bin"), "--key", key,
                         "--witness", "%s=%s" % (url, native(self.path("w2.vkey"))))
            self.assertEqual(result.returncode, 0, describe(result))
            self.assert_cosigned_by_openssl(checkpoint(folder), ["w2"])

    def test_a_witness_serves_many_clients_and_none_can_silence_it(self):
        """Idle connections, a client trickling its request and an oversized body each hold only
        themselves: a valid add-checkpoint from another client is answered meanwhile, and log add
        gathers its cosignature. A body announced as too long is answered 413 before it is sent.
        Eight networks, each holding all the connections it may and trickling its requests a byte at
        a time, neither keep log add from being cosigned nor hold a connection past the request
        deadline. One address gets a bounded number of connections (the next is closed at once; once
        they go, it is served). 200 requests at once for one new checkpoint: one is cosigned, the
        others answered 409 with that size; that checkpoint sent again gets the same line back with
        nothing written; the witness killed and started again keeps it. A second witness on the same
        state stops at once."""
        if ARGS.windows:
            self.skipTest("the witness serves on Linux")
        log, log_key, vkey, release = self.release_log()
        self.logged_list("one.bin", 1, log, log_key, release)
        with open(os.path.join(log, "checkpoint"), "rb") as f:
            body = b"old 0\n\n" + f.read()
        self.assertEqual(run("keygen", "--witness", self.path("w1")).returncode, 0)
        process, url = self.serve_witness("w1", [vkey], more=("--request-seconds", "2"))
        port = int(url.rsplit(":", 1)[1])
        witness = ["--witness", "%s=%s" % (url, self.path("w1.vkey"))]

        def post(data=body, length=None, source="127.0.0.1"):
            """The witness's answer (status, body) to one add-checkpoint, or None when the connection
            is closed without one."""
            with socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0)) as s:
                s.sendall(b"POST /add-checkpoint HTTP/1.1\r\nHost: w\r\nContent-Length: %d\r\n"
                          b"Connection: close\r\n\r\n" % (len(data) if length is None else length) + data)
                answer = b""
                try:
                    while True:
                        more = s.recv(65536)
                        if not more:
                            break
                        answer += more
                except ConnectionResetError:
                    pass
            if not answer:
                return None
            head, _, rest = answer.partition(b"\r\n\r\n")
            return int(head.split()[1]), rest

        idle = [socket.create_connection(("127.0.0.1", port), source_address=("127.0.1.%d" % (1 + i % 4), 0))
                for i in range(100)]
        trickling = socket.create_connection(("127.0.0.1", port))
        trickling.sendall(b"POST /add-checkpoint HTTP/1.1\r\nContent-Length: 10\r\n\r\nold")
        try:
            self.assertEqual(post(b"x" * 70000)[0], 413)
            self.assertEqual(post(b"", length=70000)[0], 413)  # answered before a byte of the body is sent
            status, answer = post()
            self.assertEqual(status, 200, answer)
            self.assertIn("\u2014 w1 ".encode(), answer)
        finally:
            for s in idle + [trickling]:
                s.close()

        # Eight networks take all they may, two addresses each, and trickle their requests' heads a
        # byte at a time: a third address of one of them is turned away, log add from another network
        # is cosigned meanwhile, and every connection of theirs is cut off at the request deadline.
        flood = [socket.create_connection(("127.0.0.1", port), source_address=("127.%d.0.%d" % (10 + n, 1 + a), 0))
                 for n in range(8) for a in range(2) for _ in range(32)]
        try:
            self.assertIsNone(post(source="127.10.0.3"))
            more = self.logged_list("two.bin", 2, log, log_key, release)
            result = run("log", "add", log, more, "--key", log_key, *witness)
            self.assertEqual(result.returncode, 0, describe(result))
            head, cut, started = b"POST /add-checkpoint HTTP/1.1\r\nX-Pad: " + b"a" * 100, set(), time.monotonic()
            while len(cut) < len(flood) and time.monotonic() - started < 60:
                for i, s in enumerate(flood):
                    if i not in cut:
                        try:
                            s.send(head[int(time.monotonic() - started) % len(head):][:1])
                        except OSError:
                            cut.add(i)
                time.sleep(0.5)
            self.assertEqual(len(cut), len(flood), "connections trickling their heads are cut off")
        finally:
            for s in flood:
                s.close()

        # The cap of one address: past it, a connection is closed unanswered; once they go, served.
        held = [socket.create_connection(("127.0.0.1", port)) for _ in range(32)]
        time.sleep(0.5)
        try:
            self.assertIsNone(post())
        finally:
            for s in held:
                s.close()
        served = None
        for _ in range(100):  # the server notices the closed connections in its own time
            served = post()
            if served:
                break
            time.sleep(0.1)
        self.assertEqual(served[0], 409)

        # 200 at once for the checkpoint of a third release: one cosigned, the rest 409 with its size.
        self.logged_list("three.bin", 3, log, log_key, release)
        with open(os.path.join(log, "checkpoint"), "rb") as f:
            note = f.read()
        with open(os.path.join(log, "tile", "0", "000.p", "3"), "rb") as f:
            third_leaf = f.read()[64:96]  # the proof from the witness's tree of 2 to the tree of 3
        body = b"old 2\n" + base64.b64encode(third_leaf) + b"\n\n" + note
        with concurrent.futures.ThreadPoolExecutor(max_workers=200) as pool:
            answers = list(pool.map(lambda _: post(body), range(200)))
        self.assertEqual(sorted(a[0] for a in answers), [200] + [409] * 199)
        self.assertTrue(all(a[1].startswith(b"3\n") for a in answers if a[0] == 409))
        # Sent again, by anyone: the line it gave, byte for byte, with nothing written.
        line = next(a[1] for a in answers if a[0] == 200)
        state = [os.path.join(self.path("w1-state"), name) for name in os.listdir(self.path("w1-state"))
                 if name.startswith("log-")]
        before = [(os.stat(f).st_ino, os.stat(f).st_mtime_ns) for f in state]
        self.assertEqual(post(b"old 3\n\n" + note), (200, line))
        self.assertEqual([(os.stat(f).st_ino, os.stat(f).st_mtime_ns) for f in state], before)
        # Another witness on the same state stops at once; the first, killed and started again, keeps it.
        second = start("witness", "serve", "--key", self.path("w1.key"), "--log", vkey, "--state",
                       self.path("w1-state"), "--listen", "127.0.0.1:%d" % (port + 1))
        _, err = second.communicate(timeout=30)
        self.assertEqual(second.returncode, 1, err)
        self.assertIn(b"another witness serves this state folder", err)
        process.kill()
        process.communicate()
        _, url = self.serve_witness("w1", [vkey])
        port = int(url.rsplit(":", 1)[1])
        status, answer = post(body)
        self.assertEqual((status, answer.split(b"\n")[0]), (409, b"3"))

    def test_a_log_add_and_its_witness_commit_each_file_durably(self):
        """Every file log add writes (checkpoint, tiles, entries, the record of logged lists) and the
        witness's state: after each rename into place, its folder is synced before the process goes
        on."""
        if ARGS.windows or not shutil.which("strace"):
            self.skipTest("the system calls are traced on Linux, with strace")
        log, log_key, vkey, release = self.release_log()
        self.assertEqual(run("keygen", "--witness", self.path("w1")).returncode, 0)
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        trace = tempfile.mkdtemp(prefix="trace-", dir=self.root)
        serving = subprocess.Popen(STRACE + [os.path.join(trace, "w")] + command_line(("witness", "serve", "--key", self.path("w1.key"), "--log", vkey,
                                                 "--state", self.path("w1-state"), "--listen", "127.0.0.1:%d" % port)),
                                   stderr=subprocess.PIPE, start_new_session=True, env=untraced_leaks())

        def stop():
            if serving.returncode is None:
                os.killpg(serving.pid, signal.SIGTERM)
                serving.communicate()
        self.addCleanup(stop)
        self.assertIn(b"listening", serving.stderr.readline())
        path = self.path("one.bin")
        self.assertEqual(run("make", self.tree, "-o", path, "--key", release, "--channel", "live", "--version",
                             "1").returncode, 0)
        result, unsynced, renames = traced(self, "log", "add", log, path, "--key", log_key, "--witness",
                                           "http://127.0.0.1:%d=%s" % (port, self.path("w1.vkey")))
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertGreaterEqual(renames, 4)
        self.assertEqual(unsynced, [])
        stop()
        self.assertEqual(renames_traced(trace), ([], [self.path("w1-state")]))

    def test_a_key_set_names_the_log_and_its_witnesses(self):
        """With root keys the key set may name the release log and its witnesses instead of the
        build: verify --root-pub then requires a proof in that log, cosigned by that many of them."""
        log, log_key, vkey, release = self.release_log()
        root, root_pub = self.openssl_key("root")
        for name in ("w1", "w2"):
            self.assertEqual(run("keygen", "--witness", self.path(name)).returncode, 0)
        keyset = self.path("keyset.bin")
        result = run("keys", "make", keyset, "--root-key", root, "--release-pub", self.path("release.pub"),
                     "--version", "1", "--log-pub", vkey, "--witness-pub", self.path("w1.vkey"),
                     "--witness-pub", self.path("w2.vkey"), "--witness-threshold", "2")
        self.assertEqual(result.returncode, 0, describe(result))
        result = run("make", self.tree, "-o", self.list, "--key", release, "--channel", "live", "--keys", keyset,
                     "--root-pub", root_pub)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn(b"not in the release log yet", result.stderr)
        verify = ("verify", self.list, "--root-pub", root_pub, "--channel", "live")
        self.assert_one_line_failure(run(*verify), "the list carries no log proof", 13)
        # w1's key under another name is the same witness: refused wherever witnesses are named.
        with open(self.path("w1.vkey")) as f:
            public = f.read().strip().split("+", 2)[2]
        alias = self.path("w1-alias.vkey")
        with open(alias, "w") as f:
            f.write("w1-alias+%s+%s\n" % (hashlib.sha256(b"w1-alias\n" + base64.b64decode(public)).digest()[:4].hex(),
                                          public))
        self.assert_one_line_failure(run("keys", "make", self.path("twice.bin"), "--root-key", root, "--release-pub",
                                         self.path("release.pub"), "--version", "1", "--log-pub", vkey,
                                         "--witness-pub", self.path("w1.vkey"), "--witness-pub", alias,
                                         "--witness-threshold", "2"), "a witness counts once, whatever its name")
        servers = {name: self.serve_witness(name, [vkey]) for name in ("w1", "w2")}
        given = {name: ["--witness", "%s=%s" % (servers[name][1], native(self.path(name + ".vkey")))] for name in servers}
        result = run("log", "add", log, self.list, "--key", log_key, *given["w1"],
                     "--witness", "%s=%s" % (servers["w1"][1], native(alias)))
        self.assertEqual(result.returncode, 2, describe(result))
        self.assertIn(b"a witness counts once", result.stderr)
        # One of the two witnesses the key set requires: the release is logged, the list not changed.
        result = run("log", "add", log, self.list, "--key", log_key, *given["w1"])
        self.assertEqual(result.returncode, 1, describe(result))
        self.assertIn(b"cosigned by 1 of the witnesses; 2 are needed", result.stderr)
        self.assert_one_line_failure(run(*verify), "the list carries no log proof", 13)
        # With w1 down, w2's cosignature joins the one w1 gave before: together they are the quorum.
        servers["w1"][0].kill()
        servers["w1"][0].communicate()
        result = run("log", "add", log, self.list, "--key", log_key, *given["w1"], *given["w2"], "--witness-threshold", "2")
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn(b"w1: cosigned before; w2: cosigned", result.stderr)
        result = run(*verify)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertRegex(run("show", self.list).stdout.decode(), r"cosigned by w1 \(key id [0-9a-f]{8}\) at 20\d\d-")

        # The log moves on with a checkpoint only w2 cosigned: refresh --log keeps the stronger proof.
        second = self.path("second.bin")  # a list of the old key-set-less kind: log add cannot judge it
        result = run("make", self.tree, "-o", second, "--key", release, "--channel", "live", "--version", "2")
        self.assertEqual(result.returncode, 0, describe(result))
        result = run("log", "add", log, second, "--key", log_key, *given["w2"])
        self.assertEqual(result.returncode, 0, describe(result))
        proof = self.trailer()["log_proof"]
        self.assertEqual((proof["tree_size"], proof["signatures"]), (1, ["t.test/releases", "w1", "w2"]))
        result = run("refresh", self.list, "--key", release, "--root-pub", root_pub, "--log", log, "--log-pub", vkey)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn(b"fewer than the 2 of the proof the list carries; the list keeps its proof", result.stderr)
        self.assertEqual(self.trailer()["log_proof"], proof)
        result = run(*verify)
        self.assertEqual(result.returncode, 0, describe(result))

        # The log key changes: the key set that follows this list must name the new log by a new origin.
        for name, origin in (("same-origin", "t.test/releases"), ("new-origin", "t.test/releases-2")):
            self.assertEqual(run("keygen", "--log", origin, self.path(name)).returncode, 0)
        following = ("--root-key", root, "--release-pub", self.path("release.pub"), "--version", "2", "--list", self.list)
        self.assert_one_line_failure(run("keys", "make", self.path("ks2.bin"), *following, "--log-pub",
                                         self.path("same-origin.vkey")), "give the new log a new origin")
        self.assertFalse(os.path.exists(self.path("ks2.bin")))
        for vkey_given in (self.path("new-origin.vkey"), vkey):  # a new log, or the same log key again
            result = run("keys", "make", self.path("ks2.bin"), *following, "--log-pub", vkey_given)
            self.assertEqual(result.returncode, 0, describe(result))

    def test_a_key_set_from_root_keys_to_verify(self):
        """keys make and keys sign write a key set the root keys sign; make and refresh carry it,
        sign and refresh refuse a key it does not name, and verify --root-pub checks it first."""
        roots = [self.openssl_key("root%d" % i) for i in (1, 2)]
        r1, p1 = self.openssl_key("release1")
        fk, pf = self.openssl_key("refresh")
        sk, ps = self.openssl_key("stranger")
        keyset = self.path("keyset.bin")
        result = run("keys", "make", keyset, "--root-key", roots[0][0], "--release-pub", p1, "--refresh-pub", pf,
                     "--version", "3", "--expires", "60d")
        self.assertEqual(result.returncode, 0, describe(result))
        one = ("--root-pub", roots[0][1])
        both = ("--root-pub", roots[0][1], "--root-pub", roots[1][1], "--root-threshold", "2")
        os.remove(self.list)
        self.assert_one_line_failure(run("make", self.tree, "-o", self.list, "--key", sk, "--refresh-key", fk,
                                         "--keys", keyset, *one), "not a release key of key set 3")
        self.assertFalse(os.path.exists(self.list))
        self.assertEqual(run("make", self.tree, "-o", self.list, "--key", r1, "--keys", keyset).returncode, 2)
        self.make_signed(r1, "--refresh-key", fk, "--keys", keyset, "--channel", "live", *one)
        self.assert_one_line_failure(run("verify", self.list, *both, "--channel", "live"), "signed by 1 of the root keys; 2 are needed", 10)
        result = run("keys", "sign", keyset, "--root-key", roots[1][0])
        self.assertEqual(result.returncode, 0, describe(result))
        self.make_signed(r1, "--refresh-key", fk, "--keys", keyset, "--channel", "live", *both)
        result = run("verify", self.list, *both, "--channel", "live")
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn("keys from key set 3", result.stdout.decode())
        shown = self.trailer()["key_set"]
        self.assertEqual((shown["version"], shown["threshold"]), (3, 1))
        self.assertEqual([k["role"] for k in shown["keys"]], ["release", "refresh"])
        self.assertEqual([k["key"] for k in shown["keys"]], [key_id(p1).hex(), key_id(pf).hex()])
        self.assertEqual(len(shown["root_signatures"]), 2)
        result = run("show", self.list, "--root-pub", roots[0][1])
        self.assertIn("signed by " + native(roots[0][1]), result.stdout.decode())
        # show takes verify's key options, the thresholds too, and says whether each is met.
        for given, said in [(both, "root threshold 2: met (signed by 2 of"),
                            (("--root-pub", roots[0][1], "--root-threshold", "2"), "root threshold 2: NOT met (signed by 1"),
                            (("--pub", p1, "--threshold", "1"), "release threshold 1: met (signed by 1")]:
            result = run("show", self.list, *given)
            self.assertEqual(result.returncode, 0, describe(result))
            self.assertIn(said, result.stdout.decode())
        # make without --keys keeps the key set the list carries.
        self.make_signed(r1, "--refresh-key", fk, "--channel", "live", *both)
        self.assertEqual(self.trailer()["key_set"]["version"], 3)
        # Keys the key set does not name: refused, the list untouched.
        with open(self.list, "rb") as f:
            before = f.read()
        self.assert_one_line_failure(run("sign", self.list, "--key", sk), "not a release key of the list's key set 3")
        self.assert_one_line_failure(run("refresh", self.list, "--key", sk, "--pub", p1), "not a refresh key of key set 3")
        with open(self.list, "rb") as f:
            self.assertEqual(f.read(), before)
        # refresh keeps the key set, or puts a newer one in, never an older one.
        result = run("refresh", self.list, "--key", fk, "--pub", p1)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertEqual(self.trailer()["key_set"]["version"], 3)

        def key_set(name, version, *options, signers=(roots[0][0], roots[1][0])):
            path = self.path(name + ".bin")
            made = run("keys", "make", path, *[a for key in signers for a in ("--root-key", key)], *options,
                       "--version", str(version))
            self.assertEqual(made.returncode, 0, describe(made))
            return path
        newer = key_set("keyset4", 4, "--release-pub", p1, "--refresh-pub", ps, "--list", self.list)
        self.assert_one_line_failure(run("keys", "make", self.path("low.bin"), "--root-key", roots[0][0],
                                         "--release-pub", p1, "--version", "3", "--list", self.list), "is not above")
        self.assert_one_line_failure(run("refresh", self.list, "--key", fk, "--pub", p1, "--keys", newer, *both),
                                     "not a refresh key of key set 4")
        # Each key set that a root-keyed launcher refuses, from make and refresh: the list untouched.
        with open(self.list, "rb") as f:
            before = f.read()
        for what, path, text in [
            ("signed by a key that is not a root key",
             key_set("strange", 5, "--release-pub", p1, "--refresh-pub", pf, signers=(roots[0][0], sk)),
             "signed by 1 of the root keys; 2 are needed"),
            ("expired", key_set("expired", 5, "--release-pub", p1, "--refresh-pub", pf, "--expires", "1s",
                               "--allow-expiring"),
             "key set 5 (expires"),
            ("release keys that did not sign this content", key_set("others", 5, "--release-pub", ps, "--refresh-pub", pf),
             "signed by 0 of the release keys"),
            ("an older one", key_set("older", 2, "--release-pub", p1, "--refresh-pub", pf), "is not above the list's"),
            ("another key set of the same version",
             key_set("twin", 3, "--release-pub", p1, "--release-pub", ps, "--refresh-pub", pf),
             "another key set of the same version"),
        ]:
            with self.subTest(what):
                if what == "expired":
                    time.sleep(2)
                self.assert_one_line_failure(run("refresh", self.list, "--key", fk, "--pub", p1, "--keys", path, *both),
                                             text)
                if what != "release keys that did not sign this content":  # make signs with r1 itself
                    self.assert_one_line_failure(run("make", self.tree, "-o", self.list, "--key", r1, "--refresh-key",
                                                     fk, "--channel", "live", "--keys", path, *both), text)
                with open(self.list, "rb") as f:
                    self.assertEqual(f.read(), before)
        result = run("refresh", self.list, "--key", sk, "--pub", p1, "--keys", newer, *both)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertEqual(run("verify", self.list, *both, "--channel", "live").returncode, 0)
        # The key set's own causes in verify, each with its exit code.
        valid = key_set("valid", 6, "--release-pub", p1)
        single = key_set("single", 6, "--release-pub", p1, signers=(roots[0][0],))
        for what, prepare, code, text in [
            ("no key set", lambda: self.make_signed(r1, "--channel", "live"), 9, "no key set"),
            ("a malformed key set", lambda: (self.make_signed(r1, "--keys", valid, "--channel", "live", *both),
                                             self.damage_key_set()), 12, "malformed key set"),
            ("expired", lambda: (self.make_signed(r1, "--channel", "live", *both, "--allow-expiring", "--keys",
                                                  key_set("short", 6, "--release-pub", p1, "--expires", "5s",
                                                          "--allow-expiring")),
                                 time.sleep(6)), 11, "has expired"),
            ("one root key", lambda: self.make_signed(r1, "--keys", single, "--channel", "live", *one), 10,
             "signed by 1 of the root keys"),
        ]:
            with self.subTest(what):
                os.remove(self.list)
                prepare()
                self.assert_one_line_failure(run("verify", self.list, *both, "--channel", "live"), text, code)
        for bad in (("--release-pub", p1, "--version", "1", "--threshold", "2"), ("--version", "1"),
                    ("--release-pub", p1, "--release-pub", p1, "--version", "1"), ("--release-pub", p1)):
            with self.subTest(bad):
                self.assertEqual(run("keys", "make", self.path("bad.bin"), "--root-key", roots[0][0], *bad).returncode, 1)
                self.assertFalse(os.path.exists(self.path("bad.bin")))
        self.assertEqual(run("verify", self.list, "--root-pub", roots[0][1], "--pub", p1).returncode, 2)

    def damage_key_set(self):
        """Makes the key set the list carries name no release key (a count of 0), in place."""
        with open(self.list, "rb") as f:
            data = bytearray(f.read())
        key_set_length, block_length = struct.unpack("<II", data[-12:-4])
        start = len(data) - 12 - block_length - key_set_length
        data[start + 23] = 0
        write(self.list, bytes(data))

    def test_each_write_names_the_lists_sha256(self):
        """make, sign and refresh print the SHA-256 of the list they wrote, which the launcher's run
        log gives for the list it received."""
        key, pub = self.openssl_key("mine")
        for command in (("make", self.tree, "-o", self.list), ("make", self.tree, "-o", self.list, "--key", key),
                        ("sign", self.list, "--key", key), ("refresh", self.list, "--key", key, "--pub", pub)):
            with self.subTest(command[0]):
                result = run(*command)
                self.assertEqual(result.returncode, 0, describe(result))
                with open(self.list, "rb") as f:
                    digest = hashlib.sha256(f.read()).hexdigest()
                self.assertIn("%s SHA-256 %s" % (native(self.list), digest), result.stderr.decode("utf-8"))

    def test_make_and_refresh_keep_the_release_rising(self):
        key, pub = self.openssl_key("mine")
        os.remove(self.list)
        self.make_signed(key, "--channel", "live", "--version", "41", "--expires", "12h", "--allow-short")
        first = self.trailer()
        self.assertEqual(first["trailer"]["channel"], "live")
        self.assertEqual(first["trailer"]["release"], 41)
        patcher = os.path.join(self.tree, "Patch.exe")
        with open(patcher, "rb") as f:
            self.assertEqual(first["entries"][0]["sha256"], hashlib.sha256(f.read()).hexdigest())
        # Not above the release already there: refused, and the list stays.
        with open(self.list, "rb") as f:
            before = f.read()
        self.assert_one_line_failure(run("make", self.tree, "-o", self.list, "--key", key, "--version", "41"), "not above")
        with open(self.list, "rb") as f:
            self.assertEqual(f.read(), before)
        # refresh: the same entries, channel and release, a new expiry.
        result = run("refresh", self.list, "--key", key, "--expires", "2d", "--pub", pub)
        self.assertEqual(result.returncode, 0, describe(result))
        second = self.trailer()
        self.assertEqual(second["entries"], first["entries"])
        self.assertEqual(second["trailer"]["channel"], "live")
        self.assertEqual(second["trailer"]["release"], 41)
        self.assertNotEqual(second["trailer"]["expires"], first["trailer"]["expires"])
        self.assertEqual(run("verify", self.list, "--pub", pub, "--channel", "live").returncode, 0)
        # A new make rises past it.
        self.make_signed(key, "--channel", "live")
        self.assertGreater(self.trailer()["trailer"]["release"], 41)
        os.remove(self.list)
        for bad in (["--expires", "30"], ["--expires", "0d"], ["--version", "-1"]):
            with self.subTest(bad):
                self.assert_one_line_failure(run("make", self.tree, "-o", self.list, "--key", key, *bad), bad[0])
                self.assertFalse(os.path.exists(self.list))
        self.assertEqual(run("refresh", self.list, "--key", key, "--version", "42").returncode, 2)

    def test_a_clock_that_went_back_is_refused(self):
        """A list already there issued later than the clock: make and refresh refuse it in one line
        unless told the clock is right; verify says when a list is issued ahead."""
        key, pub = self.openssl_key("mine")
        ahead = int(time.time()) + 10 * 86400
        write(self.list, signed_list([("Patch.exe", 1, 0, "0" * 32)], [b"\1" * 32], 7, ahead, ahead + 86400, "",
                                     [(RELEASE, key, pub), (FRESHNESS, key, pub)]))
        with open(self.list, "rb") as f:
            before = f.read()
        result = run("verify", self.list, "--pub", pub)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn("ahead of this machine's clock", result.stdout.decode())
        for command in (("make", self.tree, "-o", self.list, "--key", key),
                        ("refresh", self.list, "--key", key, "--pub", pub)):
            with self.subTest(command[0]):
                self.assert_one_line_failure(run(*command), "later than this machine's clock")
                with open(self.list, "rb") as f:
                    self.assertEqual(f.read(), before)
        result = run("make", self.tree, "-o", self.list, "--key", key, "--accept-clock")
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertLessEqual(self.trailer()["trailer"]["issued"], time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()))

    def test_a_link_planted_beside_the_list_is_never_followed(self):
        """Temporary files have names of their own that nobody can plant beforehand: a link under
        the earlier fixed name is left alone and never written through. A link planted as the
        list's lock is refused, in one line, and never written through either."""
        key, pub = self.openssl_key("mine")
        outside = self.path("outside.txt")
        write(outside, b"not patchlist's")
        commands = [("make", ("make", self.tree, "-o", self.list, "--key", key)),
                    ("sign", ("sign", self.list, "--key", key)),
                    ("refresh", ("refresh", self.list, "--key", key, "--pub", pub))]
        os.symlink(outside, self.list + ".tmp")
        for what, command in commands:
            with self.subTest(what):
                result = run(*command)
                self.assertEqual(result.returncode, 0, describe(result))
                self.assertTrue(os.path.islink(self.list + ".tmp"))
                self.assertEqual(run("verify", self.list, "--pub", pub).returncode, 0)
        lock = os.path.dirname(self.list) + ".lock"  # the folder's lock, beside it
        os.remove(lock)
        os.symlink(outside, lock)
        with open(self.list, "rb") as f:
            before = f.read()
        for what, command in commands:
            with self.subTest(what + " with a link as the lock"):
                self.assert_one_line_failure(run(*command), "not a regular file of its own (a link")
                with open(self.list, "rb") as f:
                    self.assertEqual(f.read(), before)
        # The list itself under a second name as the lock: refused, the list never cut short.
        os.remove(lock)
        os.link(self.list, lock)
        for what, command in commands:
            with self.subTest(what + " with the list as the lock"):
                self.assert_one_line_failure(run(*command), "a second name of another file?")
                with open(self.list, "rb") as f:
                    self.assertEqual(f.read(), before)
        os.remove(lock)
        for wait in ("2147484", "-1", "1x"):
            with self.subTest("PATCHLIST_LOCK_WAIT=" + wait):
                result = subprocess.run(command_line(("sign", self.list, "--key", key)), capture_output=True,
                                        env=dict(os.environ, PATCHLIST_LOCK_WAIT=wait), timeout=120)
                self.assert_one_line_failure(result, "not a whole number of seconds from 0 to 86400")
        name = self.path("publisher")
        os.symlink(outside, name + ".key.tmp")
        self.assertEqual(run("keygen", name).returncode, 0)
        self.assertFalse(os.path.islink(name + ".key"))
        with open(outside, "rb") as f:
            self.assertEqual(f.read(), b"not patchlist's")

    def test_check_compares_sha256_where_the_trailer_gives_it(self):
        key, _ = self.openssl_key("mine")
        signed, twin = md5_twins(b"suffix" * 100)
        write(os.path.join(self.tree, "Patch.exe"), signed)
        os.remove(self.list)
        self.make_signed(key)
        self.assertEqual(run("check", self.tree, self.list).returncode, 0)
        write(os.path.join(self.tree, "Patch.exe"), twin)  # the same size and MD5
        result = run("check", self.tree, self.list)
        self.assertEqual(result.returncode, 1, describe(result))
        self.assertIn(b"stale", result.stdout)

    def test_bad_keys_and_lists_leave_no_file_behind(self):
        p384 = self.path("p384.key")
        openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384", "-out", p384)
        rsa = self.path("rsa.key")
        openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024", "-out", rsa)
        good, pub = self.openssl_key("good")
        with open(good) as f:
            text = f.read()
        damaged = self.path("damaged.key")
        write(damaged, (text[:40] + "*" + text[41:]).encode())
        cases = [
            ("missing key", self.path("missing.key"), "cannot be opened"),
            ("P-384 key", p384, "another curve"),
            ("RSA key", rsa, "not an elliptic-curve key"),
            ("damaged PEM", damaged, "damaged PEM"),
            ("public key", pub, "a public key, not a private key"),
        ]
        os.remove(self.list)
        before = sorted(os.listdir(self.root))
        for what, key, reason in cases:
            with self.subTest(what):
                self.assert_one_line_failure(run("make", self.tree, "-o", self.list, "--key", key), reason)
                write(self.list, b"\0" * 8)
                self.assert_one_line_failure(run("sign", self.list, "--key", key), reason)
                self.assert_one_line_failure(run("sign", self.list, "--key", key, "--signature-only"), reason)
                os.remove(self.list)
                self.assertEqual(sorted(os.listdir(self.root)), before)
        self.assert_one_line_failure(run("sign", self.list, "--key", good), "cannot be opened")
        self.assert_one_line_failure(run("sign", self.tree, "--key", good, "--signature-only"), "is a directory")
        self.assertEqual(sorted(os.listdir(self.root)), before)


BUILDINFO_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "buildinfo.py")
PATCH_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "patch_server.py")


SOFTHSM = "/usr/lib/softhsm/libsofthsm2.so"
# For the sanitizer build: the driver's own leaks are not ours.
SOFTHSM_LEAKS = "suppressions=%s:fast_unwind_on_malloc=0:print_suppressions=0" % os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "support", "softhsm-leaks.supp")
PIN = "73915086"


class TokenKeysTest(unittest.TestCase):
    """Keys in PKCS #11 tokens (two SoftHSM2 tokens in a temporary folder): made by keygen --pkcs11 and
    by pkcs11-tool, ECDSA P-256 and Ed25519, signing in every role; OpenSSL checks what they signed.
    Tokens are tried on Linux only: no token simulator runs under Wine."""

    path = SigningTest.path
    serve_witness = SigningTest.serve_witness
    assert_cosigned_by_openssl = SigningTest.assert_cosigned_by_openssl
    assert_one_line_failure = SigningTest.assert_one_line_failure

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="patchlist-token-")
        self.root = self.dir.name
        self.tree = os.path.join(self.root, "tree")
        write(os.path.join(self.tree, "Patch.exe"), b"MZ" + bytes(range(256)) * 4)
        if ARGS.windows:
            return
        if not os.path.exists(SOFTHSM) or not shutil.which("pkcs11-tool"):
            self.skipTest("SoftHSM2 and OpenSC are not installed (scripts/setup.sh installs them)")
        tokens = self.path("tokens")
        os.makedirs(tokens)
        write(self.path("softhsm2.conf"), ("directories.tokendir = %s\nobjectstore.backend = file\n" % tokens).encode())
        saved = dict(os.environ)
        self.addCleanup(lambda: (os.environ.clear(), os.environ.update(saved)))
        os.environ["SOFTHSM2_CONF"] = self.path("softhsm2.conf")
        os.environ["PATCHLIST_PKCS11_MODULE"] = SOFTHSM
        os.environ["LSAN_OPTIONS"] = SOFTHSM_LEAKS
        os.environ.pop("PATCHLIST_PKCS11_PIN", None)
        for token in ("alpha", "beta"):
            made = subprocess.run(["softhsm2-util", "--init-token", "--free", "--label", token, "--pin", PIN,
                                   "--so-pin", "5550123"], capture_output=True, timeout=60)
            self.assertEqual(made.returncode, 0, made.stderr)
        write(self.path("pin"), PIN.encode() + b"\n")
        write(self.path("wrong-pin"), b"11111111\n")
        os.chmod(self.path("pin"), 0o600)
        self.outputs = []

    def tearDown(self):
        self.dir.cleanup()

    def uri(self, token, key, pin="pin"):
        return "pkcs11:token=%s;object=%s?pin-source=%s" % (token, key, self.path(pin))

    def ok(self, *args):
        result = run(*args)
        self.assertEqual(result.returncode, 0, describe(result))
        self.outputs += [result.stdout, result.stderr]
        return result

    def pkcs11_tool(self, *args):
        made = subprocess.run(["pkcs11-tool", "--module", SOFTHSM, "--token-label", "beta", "--login", "--pin", PIN] +
                              list(args), capture_output=True, timeout=60)
        self.assertEqual(made.returncode, 0, made.stderr)

    def test_every_role_signs_with_a_key_in_a_token(self):
        """A list whose content a token key and a key file signed (threshold 2), refreshed by a token key,
        carrying a key set a token root key signed, logged with a token log key and cosigned by two
        witnesses serving with token keys; the keys of one token made by keygen --pkcs11, of the other
        by pkcs11-tool. The PIN shows nowhere: no output, no file written, no command line."""
        if ARGS.windows:
            self.skipTest("tokens are tried on Linux")
        self.ok("keygen", "--pkcs11", self.uri("alpha", "release"), self.path("release"))
        self.ok("keygen", "--pkcs11", self.uri("alpha", "refresh"), self.path("refresh"))
        self.ok("keygen", "--pkcs11", self.uri("alpha", "log"), "--log", "tokens.test/log", self.path("log"))
        self.ok("keygen", "--pkcs11", self.uri("alpha", "w1"), "--witness", self.path("w1"))
        self.pkcs11_tool("--keypairgen", "--key-type", "EC:prime256v1", "--label", "root", "--id", "0a")
        self.pkcs11_tool("--keypairgen", "--key-type", "EC:edwards25519", "--label", "w2", "--id", "0b")
        self.ok("pubkey", self.uri("beta", "root"), self.path("root"))
        self.ok("pubkey", self.uri("beta", "w2"), "--witness", self.path("w2"))
        self.ok("keygen", self.path("second"))
        self.assertFalse(os.path.exists(self.path("release.key")))
        # A key made in the token is marked sensitive and not extractable.
        listed = subprocess.run(["pkcs11-tool", "--module", SOFTHSM, "--token-label", "alpha", "--login", "--pin", PIN,
                                 "--list-objects", "--type", "privkey"], capture_output=True, timeout=60).stdout
        self.assertIn(b"sensitive", listed)
        self.assertIn(b"never extractable", listed)

        keyset, listed = self.path("keys.set"), self.path("list.bin")
        self.ok("keys", "make", keyset, "--root-key", self.uri("beta", "root"), "--release-pub", self.path("release.pub"),
                "--release-pub", self.path("second.pub"), "--threshold", "2", "--refresh-pub", self.path("refresh.pub"),
                "--version", "1", "--log-pub", self.path("log.vkey"), "--witness-pub", self.path("w1.vkey"),
                "--witness-pub", self.path("w2.vkey"), "--witness-threshold", "2")
        self.ok("make", self.tree, "-o", listed, "--key", self.uri("alpha", "release"), "--key", self.path("second.key"),
                "--refresh-key", self.uri("alpha", "refresh"), "--channel", "live", "--keys", keyset,
                "--root-pub", self.path("root.pub"))
        log = self.path("log-files")
        self.ok("log", "init", log, "--origin", "tokens.test/log", "--key", self.uri("alpha", "log"))
        witnesses = [self.serve_witness("w1", [self.path("log.vkey")], key=self.uri("alpha", "w1")),
                     self.serve_witness("w2", [self.path("log.vkey")], key="pkcs11:token=beta;id=%0b",
                                        more=("--name", "w2"), PATCHLIST_PKCS11_PIN=PIN)]
        for process, _ in witnesses:
            with open("/proc/%d/cmdline" % process.pid, "rb") as f:
                self.assertNotIn(PIN.encode(), f.read())
        self.ok("log", "add", log, listed, "--key", self.uri("alpha", "log"), "--witness-threshold", "2",
                "--witness", "%s=%s" % (witnesses[0][1], self.path("w1.vkey")),
                "--witness", "%s=%s" % (witnesses[1][1], self.path("w2.vkey")))
        self.ok("refresh", listed, "--key", self.uri("alpha", "refresh"), "--root-pub", self.path("root.pub"))
        shown = self.ok("verify", listed, "--root-pub", self.path("root.pub"), "--channel", "live",
                        "--log-pub", self.path("log.vkey"))
        self.assertIn(b"signed by 2 release key(s) of 2 needed", shown.stdout)
        with open(os.path.join(log, "checkpoint"), "rb") as f:
            self.assert_cosigned_by_openssl(f.read(), ["w1", "w2"])
        # OpenSSL checks what the token ECDSA keys signed.
        for token, key in (("alpha", "release"), ("beta", "root")):
            signed = self.path("signed-by-" + key)
            write(signed, key.encode() * 100)
            self.ok("sign", signed, "--key", self.uri(token, key), "--signature-only")
            checked = openssl("dgst", "-sha256", "-verify", self.path(key + ".pub"), "-signature", signed + ".sig", signed)
            self.assertEqual(checked.returncode, 0, checked.stderr)
        for process, _ in witnesses:
            process.kill()
            out, err = process.communicate()
            self.outputs += [out, err]
        self.assertFalse([o for o in self.outputs if PIN.encode() in o])
        for folder, _, names in os.walk(self.root):
            for name in names:
                path = os.path.join(folder, name)
                if path.startswith(self.path("tokens")) or name in ("pin", "softhsm2.conf"):
                    continue
                with open(path, "rb") as f:
                    self.assertNotIn(PIN.encode(), f.read(), path)

    def test_a_token_key_that_cannot_be_used_is_one_line_and_exit_2(self):
        """Each with its working twin; nothing is written."""
        if ARGS.windows:
            self.skipTest("tokens are tried on Linux")
        self.ok("keygen", "--pkcs11", self.uri("alpha", "release"), self.path("release"))
        self.ok("keygen", "--pkcs11", self.uri("alpha", "log"), "--log", "tokens.test/log", self.path("log"))
        good = self.uri("alpha", "release")
        out = self.path("out.bin")
        for what, key, more, text in [
            ("a wrong PIN", self.uri("alpha", "release", "wrong-pin"), (), 'the token "alpha" refused the PIN'),
            ("no such token", "pkcs11:token=gamma;object=release", (), 'no token "gamma" is present'),
            ("no such object", self.uri("alpha", "nothing"), (), 'no private key "nothing" in the token "alpha"'),
            ("a key of another type", self.uri("alpha", "log"), (), "is an Ed25519 key; this key must be an ECDSA P-256"),
            ("an unknown attribute", good.replace(";object", ";colour=red;object"), (), '"colour" is not an attribute'),
            ("a PIN on the command line", good.replace("pin-source=", "pin-value=%s&x=" % PIN), (), "pin-value would"),
            ("a PIN under a name in capitals", good.replace("pin-source=", "PIN-VALUE=%s&x=" % PIN), (), "pin-value would"),
            ("a PIN under an escaped name", good.replace("pin-source=", "pin%%2Dv%%41lue=%s&x=" % PIN), (),
             "pin-value would"),
            ("a PIN in the path", good.replace(";object", ";Pin-Value=%s;object" % PIN), (), "pin-value would"),
            ("a missing driver", good, ("--pkcs11-module", "/nonexistent/driver.so"), "/nonexistent/driver.so"),
            ("a library that is no driver", good, ("--pkcs11-module", "/lib/x86_64-linux-gnu/libz.so.1"),
             "not a PKCS #11 driver"),
        ]:
            with self.subTest(what):
                result = run("make", self.tree, "-o", out, "--key", key, *more)
                self.assert_one_line_failure(result, text, 2)
                self.assertNotIn(PIN.encode(), result.stderr)
                self.assertFalse(os.path.exists(out))
                twin = run("make", self.tree, "-o", out, "--key", good)
                self.assertEqual(twin.returncode, 0, describe(twin))
                os.remove(out)
        # No driver named: p11-kit's proxy, which reaches SoftHSM2 as registered with p11-kit.
        if os.path.exists("/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so"):
            proxied = dict(os.environ)
            del proxied["PATCHLIST_PKCS11_MODULE"]
            result = subprocess.run(command_line(("make", self.tree, "-o", out, "--key", good)), capture_output=True,
                                    timeout=60, env=proxied)
            self.assertEqual(result.returncode, 0, describe(result))
            os.remove(out)
        # No PIN given and no terminal to ask on.
        alone = subprocess.run(command_line(("make", self.tree, "-o", out, "--key", "pkcs11:token=alpha;object=release")),
                               capture_output=True, timeout=60, stdin=subprocess.DEVNULL, start_new_session=True)
        self.assert_one_line_failure(alone, "needs its PIN and there is no terminal to ask on", 2)
        self.assertFalse(os.path.exists(out))

    def test_the_pin_is_asked_on_the_terminal_without_echo(self):
        if ARGS.windows:
            self.skipTest("tokens are tried on Linux")
        self.ok("keygen", "--pkcs11", self.uri("alpha", "release"), self.path("release"))
        out = self.path("out.bin")
        pid, terminal = pty.fork()
        if pid == 0:
            os.execv(ARGS.patchlist, [ARGS.patchlist, "make", self.tree, "-o", out, "--key",
                                      "pkcs11:token=alpha;object=release"])
        shown = b""
        try:
            while b"PIN of the token" not in shown:
                shown += os.read(terminal, 1024)
            os.write(terminal, PIN.encode() + b"\n")
            while True:
                try:
                    more = os.read(terminal, 1024)
                except OSError:
                    break
                if not more:
                    break
                shown += more
        finally:
            _, status = os.waitpid(pid, 0)
            os.close(terminal)
        self.assertEqual(os.waitstatus_to_exitcode(status), 0, shown)
        self.assertIn(b'PIN of the token "alpha": ', shown)
        self.assertNotIn(PIN.encode(), shown)
        self.assertTrue(os.path.exists(out))

    def test_a_driver_that_cannot_be_loaded_is_one_line(self):
        """On both builds: the framework loads the driver (dlopen, LoadLibrary) or says why not."""
        system = "C:\\windows\\system32\\version.dll" if ARGS.windows else "/lib/x86_64-linux-gnu/libz.so.1"
        missing = "C:\\nonexistent\\driver.dll" if ARGS.windows else "/nonexistent/driver.so"
        for module, text in [(missing, "driver.")] + [(system, "not a PKCS #11 driver")]:
            with self.subTest(module):
                result = run("make", self.tree, "-o", self.path("out.bin"), "--key", "pkcs11:token=a;object=b",
                             "--pkcs11-module", module)
                self.assert_one_line_failure(result, text, 2)
                self.assertFalse(os.path.exists(self.path("out.bin")))


class DeployerTest(unittest.TestCase):
    """The deployer's path: BUILDINFO as every build writes it, verify --buildinfo judging a list as
    each launcher build does (from a file, and fetched from the test server as the launcher fetches
    it), publish STAGED LIVE with its refusals, the release it keeps and a rollback, and the
    inspection commands."""

    path = SigningTest.path
    assert_one_line_failure = SigningTest.assert_one_line_failure

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="patchlist-deploy-")
        self.addCleanup(self.dir.cleanup)
        self.root = self.dir.name
        for name in ("root", "stranger-root", "release", "refresh"):
            self.assertEqual(run("keygen", self.path(name)).returncode, 0)
        self.key_sets = {}
        for version in (1, 2):
            path = self.path("keyset-%d.bin" % version)
            result = run("keys", "make", path, "--root-key", self.path("root.key"), "--release-pub",
                         self.path("release.pub"), "--refresh-pub", self.path("refresh.pub"), "--version", str(version))
            self.assertEqual(result.returncode, 0, describe(result))
            self.key_sets[version] = path
        self.staged = self.path("staged")
        self.live = self.path("live")
        write(os.path.join(self.staged, "Patch.exe"), b"MZ patcher 10")
        write(os.path.join(self.staged, "data", "game.pak"), b"game data 10")

    def buildinfo(self, name, *settings, roots=("root.pub",)):
        """A BUILDINFO written by the build's own generator, for a launcher with these settings."""
        path = self.path(name + ".BUILDINFO")
        defaults = {"PATCH_SERVER_HOST": "127.0.0.1", "PATCH_CHANNEL": "live",
                    "PATCH_ROOT_KEYS": "|".join(self.path(r) for r in roots)}
        defaults.update(dict(setting.split("=", 1) for setting in settings))
        made = subprocess.run([sys.executable, BUILDINFO_SCRIPT, "--out", path] +
                              ["%s=%s" % item for item in defaults.items()], capture_output=True)
        self.assertEqual(made.returncode, 0, made.stderr)
        return path

    def stage(self, version, *options, keyset=2):
        """The staged release as the offline machine leaves it: made and signed by the release key."""
        if os.path.exists(os.path.join(self.staged, "list.bin")):
            os.remove(os.path.join(self.staged, "list.bin"))
        result = run("make", self.staged, "-o", os.path.join(self.staged, "list.bin"), "--key", self.path("release.key"),
                     "--refresh-key", self.path("refresh.key"), "--channel", "live", "--version", str(version),
                     "--keys", self.key_sets[keyset], "--root-pub", self.path("root.pub"), *options)
        self.assertEqual(result.returncode, 0, describe(result))
        return os.path.join(self.staged, "list.bin")

    def creating(self):
        """--create where LIVE is not there yet: the first release."""
        return [] if os.path.lexists(self.live) else ["--create"]

    def publish(self, *builds):
        return run("publish", self.staged, self.live, "--key", self.path("refresh.key"), *self.creating(),
                   *[a for b in (builds or (self.buildinfo("current"),)) for a in ("--buildinfo", b)])

    def assert_refused(self, result, text):
        """publish refreshes a copy of the staged list first (and says so); its refusal is the last line."""
        self.assertEqual(result.returncode, 1, describe(result))
        self.assertIn(text, result.stderr.decode().strip().splitlines()[-1])

    def test_buildinfo_names_every_key_whole_and_keyid_matches(self):
        info = self.buildinfo("current", "PATCH_MIN_KEYSET_VERSION=2", roots=("root.pub", "stranger-root.pub"))
        with open(info) as f:
            text = f.read()
        ids = run("keyid", self.path("root.pub"), self.path("stranger-root.pub"))
        self.assertEqual(ids.returncode, 0, describe(ids))
        root_ids = [line.split()[0] for line in ids.stdout.decode().splitlines()]
        self.assertIn("PATCH_ROOT_KEYS %s %s\n" % tuple(root_ids), text)
        self.assertIn("PATCH_ROOT_THRESHOLD 1\n", text)
        self.assertNotIn("release keys", text)  # a root-keyed build names its root keys instead
        self.assertNotIn(self.root, text)  # keys whole, never a path
        # A key that is not the one its id names is refused, not trusted.
        with open(info, "w") as f:
            f.write(text.replace("key root " + root_ids[0], "key root " + root_ids[1], 1))
        self.stage(10)
        result = run("verify", os.path.join(self.staged, "list.bin"), "--buildinfo", info)
        self.assertEqual(result.returncode, 2, describe(result))
        self.assertIn("is not the key", result.stderr.decode())
        # One that names keys by id alone (as earlier versions wrote it) is never taken for an unsigned build.
        with open(info, "w") as f:
            f.write("".join(line for line in text.splitlines(True) if not line.startswith("key ")))
        result = run("verify", os.path.join(self.staged, "list.bin"), "--buildinfo", info)
        self.assertEqual(result.returncode, 2, describe(result))
        self.assertIn("names keys by id alone", result.stderr.decode())

    def test_verify_buildinfo_gives_each_launchers_verdict(self):
        """A table of lists and builds, judged from a file and from the test server; exit 0, 1 or 2."""
        docroot = self.path("www")
        port = free_port()
        server = subprocess.Popen([sys.executable, PATCH_SERVER, "serve", "--port", str(port), "--docroot", docroot,
                                   "--log", self.path("server.log")])
        self.addCleanup(lambda: (server.terminate(), server.wait()))
        url = "http://127.0.0.1:%d/f_windows/client/list.bin" % port
        current = self.buildinfo("current", "PATCH_SERVER_PORT=%d" % port)
        cases = [
            ("good", (), current, 0, "accepted: channel \"live\", release 10, key set 2"),
            ("freshness within --warn", ("--expires", "3d"), current, 1, "WARNING: is the daily refresh running?"),
            ("another channel", (), self.buildinfo("beta", "PATCH_CHANNEL=beta"), 2, "refused: another channel"),
            ("expired freshness", ("--expires", "1s", "--allow-short"), current, 2, "refused as expired"),
            ("below the floor", (), self.buildinfo("floor", "PATCH_MIN_LIST_VERSION=11"), 2,
             "refused as older: release 10 is below 11"),
            ("an older key set", (), self.buildinfo("keyset-floor", "PATCH_MIN_KEYSET_VERSION=3"), 2,
             "a key set below the build's floor (key set 2 is below 3)"),
            ("an unknown root key", (), self.buildinfo("stranger", roots=("stranger-root.pub",)), 2,
             "root signatures below the threshold"),
        ]
        for what, options, build, code, text in cases:
            with self.subTest(what):
                listed = self.stage(10, *options)
                if what == "expired freshness":
                    time.sleep(2)
                shutil.rmtree(docroot, ignore_errors=True)
                shutil.copytree(self.staged, os.path.join(docroot, "f_windows", "client"))
                for source in (listed, url):
                    result = run("verify", source, "--buildinfo", build)
                    self.assertEqual(result.returncode, code, describe(result))
                    self.assertIn(text, result.stdout.decode())
                    self.assertIn("expires: freshness", result.stdout.decode())
        # Fetched as the launcher fetches it: its agents, and the caches asked for the origin's list.
        with open(self.path("server.log"), "rb") as f:
            requests = f.read().decode("latin-1")
        self.assertIn("ORVELLO PATCH", requests)
        self.assertIn("no-cache", requests.lower())
        # Several builds at once: one line each, and the worst verdict decides.
        result = run("verify", url, "--buildinfo", current, "--buildinfo", self.buildinfo("beta", "PATCH_CHANNEL=beta"))
        self.assertEqual(result.returncode, 2, describe(result))
        self.assertEqual(result.stdout.decode().count("BUILDINFO ("), 2)
        # The files as served: each changed, cut short or missing is a refusal naming it; --no-files skips them.
        served = os.path.join(docroot, "f_windows", "client")
        self.stage(10)
        shutil.rmtree(docroot)
        shutil.copytree(self.staged, served)
        result = run("verify", url, "--buildinfo", current)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn("files: the 2 file(s) the list names are served as it names them", result.stdout.decode())
        pak = os.path.join(served, "data", "game.pak")

        def altered(mode, action):
            def change():
                with open(pak, mode) as f:
                    action(f)
            return change

        for what, change, text in [
            ("a line appended", altered("ab", lambda f: f.write(b"hot-fix\n")), "more than the 12 bytes the list names"),
            ("cut short", altered("r+b", lambda f: f.truncate(5)), "5 bytes, not the 12 bytes"),
            ("other bytes", altered("r+b", lambda f: f.write(b"GAME")), "its bytes are not the ones the list names"),
            ("missing", lambda: os.remove(pak), "the server answered 404"),
        ]:
            with self.subTest(what):
                shutil.copy(os.path.join(self.staged, "data", "game.pak"), pak)
                change()
                result = run("verify", url, "--buildinfo", current)
                self.assertEqual(result.returncode, 2, describe(result))
                self.assertIn("files: refused: data\\game.pak (http://127.0.0.1:%d/f_windows/client/data/game.pak): %s"
                              % (port, text), result.stdout.decode())
                result = run("verify", url, "--buildinfo", current, "--no-files")
                self.assertEqual(result.returncode, 0, describe(result))
                self.assertNotIn("files:", result.stdout.decode())
        shutil.copy(os.path.join(self.staged, "data", "game.pak"), pak)
        shown = run("show", url, "--json")
        self.assertEqual(shown.returncode, 0, describe(shown))
        self.assertEqual(sorted(e["name"] for e in json.loads(shown.stdout)["entries"]), ["Patch.exe", "data\\game.pak"])
        # Nothing served there: refused as the player is.
        result = run("verify", "http://127.0.0.1:%d/f_windows/client/missing.bin" % port, "--buildinfo", current)
        self.assertEqual(result.returncode, 2, describe(result))
        self.assertIn("서버가 작동하지 않습니다", result.stdout.decode())

    def test_a_freshness_shorter_than_a_day_is_refused_unless_meant(self):
        """--expires 30m (a slip for 30d) in make, refresh and publish, and a key set that expires
        within 3 days from keys make: one line each, nothing written; each taken when meant."""
        listed = self.stage(10)
        refresh = ("refresh", listed, "--key", self.path("refresh.key"), "--root-pub", self.path("root.pub"))
        for what, args, flag in [
            ("make", ("make", self.staged, "-o", self.path("made.bin"), "--key", self.path("release.key"), "--channel",
                      "live", "--version", "11", "--keys", self.key_sets[2], "--root-pub", self.path("root.pub")),
             "--allow-short"),
            ("refresh", refresh, "--allow-short"),
            ("publish", ("publish", self.staged, self.live, "--key", self.path("refresh.key"), "--buildinfo",
                         self.buildinfo("current"), *self.creating()), "--allow-short"),
        ]:
            with self.subTest(what):
                with open(listed, "rb") as f:
                    before = f.read()
                result = run(*args, "--expires", "30m")
                self.assertEqual(result.returncode, 1, describe(result))
                self.assertIn("--expires 30m: a freshness shorter than a day", result.stderr.decode().splitlines()[-1])
                self.assertFalse(os.path.exists(self.path("made.bin")) or os.path.exists(self.live))
                with open(listed, "rb") as f:
                    self.assertEqual(f.read(), before)
                result = run(*args, "--expires", "30m", flag)
                self.assertEqual(result.returncode, 0, describe(result))
                if os.path.exists(self.path("made.bin")):
                    os.remove(self.path("made.bin"))
        keys = ("keys", "make", self.path("short.bin"), "--root-key", self.path("root.key"), "--release-pub",
                self.path("release.pub"), "--version", "3")
        self.assert_one_line_failure(run(*keys, "--expires", "2d"), "the key set would expire within 3 days")
        self.assertFalse(os.path.exists(self.path("short.bin")))
        result = run(*keys, "--expires", "2d", "--allow-expiring")
        self.assertEqual(result.returncode, 0, describe(result))
        os.remove(self.path("short.bin"))
        result = run(*keys, "--expires", "20d")
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn("warning: the key set expires in 20 day(s)", result.stderr.decode())

    def test_a_typo_or_a_reflex_reaches_no_player(self):
        """A LIVE that is not there is made only with --create: without it publish is refused with
        nothing made, logged or refreshed, and the refusal names the path and the flag. A refused
        publish leaves the staged list as it was. The release that is live, published again, changes
        nothing: LIVE.previous stays the release before it. make -o and sign refuse to write in LIVE
        and LIVE.previous; refresh renews the live list."""
        log, witnesses = self.path("log"), self.path("witnesses")
        self.assertEqual(run("keygen", "--log", "t.test/releases", self.path("log")).returncode, 0)
        self.assertEqual(run("log", "init", log, "--origin", "t.test/releases", "--key", self.path("log.key")).returncode, 0)
        staged_list = self.stage(10)
        current, beta = self.buildinfo("current"), self.buildinfo("beta", "PATCH_CHANNEL=beta")

        def state():
            """Every file of the stage, the log and the test's folder; the lock files that stay behind aside."""
            files = {}
            for root in (self.staged, log, self.root):
                for folder, _, names in os.walk(root):
                    for name in (n for n in names if not n.endswith(".lock")):
                        with open(os.path.join(folder, name), "rb") as f:
                            files[os.path.join(folder, name)] = f.read()
            return files

        before = state()
        mistyped = self.path("lvie")
        for dry in ((), ("--dry-run",)):
            result = run("publish", self.staged, mistyped, "--key", self.path("refresh.key"), "--buildinfo",
                         current, "--log", log, "--log-key", self.path("log.key"), *dry)
            self.assert_refused(result, "does not exist; if this is the first release, give --create")
            self.assertIn(native(mistyped).encode(), result.stderr.splitlines()[-1])
        self.assertFalse(os.path.lexists(mistyped))
        self.assertEqual(state(), before, "nothing made, logged or refreshed")
        # A refusal after the refresh leaves the stage as it was too; one by the refresh of its working
        # copy names the staged list.
        self.assert_refused(self.publish(beta), "another channel")
        self.assertEqual(state(), before)
        result = run("publish", self.staged, self.live, "--key", self.path("refresh.key"), "--buildinfo", current,
                     *self.creating(), "--expires", "30")
        self.assert_refused(result, native(staged_list) + " (its working copy): --expires 30: not a duration")
        self.assertEqual(state(), before)
        self.assertEqual(self.publish(current).returncode, 0)
        with open(staged_list, "rb") as f:
            self.assertEqual(f.read(), before[staged_list], "publish never changes the stage")

        # The same release again, and then the next: LIVE.previous is release 10 after both.
        write(os.path.join(self.staged, "Patch.exe"), b"MZ patcher 11")
        self.stage(11)
        self.assertEqual(self.publish(current).returncode, 0)
        again = self.publish(current)
        self.assertEqual(again.returncode, 0, describe(again))
        self.assertIn(b"release 11 is live in", again.stderr)
        self.assertIn(b"nothing was changed", again.stderr)
        with open(os.path.join(self.live + ".previous", "Patch.exe"), "rb") as f:
            self.assertEqual(f.read(), b"MZ patcher 10")

        # make -o and sign never write in what publish manages; the daily refresh does.
        served = state()
        for command in [("make", self.staged, "-o", os.path.join(self.live, "list.bin"), "--key", self.path("release.key")),
                        ("make", self.staged, "-o", os.path.join(self.live + ".previous", "list.bin"), "--key",
                         self.path("release.key")),
                        ("sign", os.path.join(self.live, "list.bin"), "--key", self.path("release.key"))]:
            self.assert_one_line_failure(run(*command), "is in the release that publish put live in")
        self.assertEqual(state(), served)
        result = run("refresh", os.path.join(self.live, "list.bin"), "--key", self.path("refresh.key"), "--root-pub",
                     self.path("root.pub"))
        self.assertEqual(result.returncode, 0, describe(result))

    def test_publish_keeps_the_last_releases_by_version(self):
        """Where LIVE is a link, the newest releases stay beside it, each in a folder named by its
        version (3, or --keep N), and LIVE.previous names the one before the live one; a republish
        changes neither; a rollback can start from any kept release."""
        current = self.buildinfo("current")

        def release(version, *more):
            write(os.path.join(self.staged, "Patch.exe"), b"MZ patcher %d" % version)
            self.stage(version)
            result = run("publish", self.staged, self.live, "--key", self.path("refresh.key"), "--buildinfo", current,
                         *self.creating(), *more)
            self.assertEqual(result.returncode, 0, describe(result))

        def kept():
            return sorted(int(name.split(".release-")[1].split("-")[0]) for name in os.listdir(self.root)
                          if name.startswith("live.release-"))

        def patcher(folder):
            with open(os.path.join(folder, "Patch.exe"), "rb") as f:
                return f.read()

        for version, more, expected in [(10, (), [10]), (11, (), [10, 11]), (12, (), [10, 11, 12]), (13, (), [11, 12, 13]),
                                        (14, ("--keep", "2"), [13, 14])]:
            release(version, *more)
            if not os.path.islink(self.live):
                self.skipTest("links to folders are not made here: LIVE is a folder, with LIVE.previous alone")
            self.assertEqual(kept(), expected, version)
            self.assertEqual(os.path.exists(self.live + ".previous"), version > 10)
            if version > 10:
                self.assertEqual(patcher(self.live + ".previous"), b"MZ patcher %d" % (version - 1))
        # The same stage published again: nothing changes.
        result = run("publish", self.staged, self.live, "--key", self.path("refresh.key"), "--buildinfo", current)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn(b"release 14 is live in", result.stderr)
        self.assertEqual((kept(), patcher(self.live + ".previous")), ([13, 14], b"MZ patcher 13"))
        # The rollback from a kept release: its content, made again as a higher release.
        shutil.rmtree(self.staged)
        shutil.copytree(next(os.path.join(self.root, n) for n in os.listdir(self.root) if n.startswith("live.release-13-")),
                        self.staged)
        self.stage(15)
        result = run("publish", self.staged, self.live, "--key", self.path("refresh.key"), "--buildinfo", current)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertEqual(patcher(self.live), b"MZ patcher 13")
        self.assertEqual(run("publish", self.staged, self.live, "--key", self.path("refresh.key"), "--buildinfo",
                             current, "--keep", "1").returncode, 2)

    def test_publish_moves_a_checked_release_live_and_keeps_the_one_it_replaced(self):
        self.stage(10)
        result = self.publish()
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertEqual(run("check", self.live, os.path.join(self.live, "list.bin")).returncode, 0)
        self.assertFalse(os.path.exists(os.path.join(self.live, "list.bin.lock")))  # the lock is beside LIVE
        # A build whose launcher would refuse it stops the publish; nothing live changes.
        with open(os.path.join(self.live, "list.bin"), "rb") as f:
            live10 = f.read()
        write(os.path.join(self.staged, "Patch.exe"), b"MZ patcher 11")
        self.stage(11)
        self.assert_refused(self.publish(self.buildinfo("current"), self.buildinfo("beta", "PATCH_CHANNEL=beta")),
                                     "its launcher would refuse the staged list: refused: another channel")
        with open(os.path.join(self.live, "list.bin"), "rb") as f:
            self.assertEqual(f.read(), live10)
        # A staged file that is not as the list names it stops it too.
        write(os.path.join(self.staged, "data", "game.pak"), b"changed after make")
        self.assert_refused(self.publish(), "data\\game.pak is missing or not as the list names it")
        write(os.path.join(self.staged, "data", "game.pak"), b"game data 10")
        result, unsynced, renames = traced(self, "publish", self.staged, self.live, "--key", self.path("refresh.key"),
                                           "--buildinfo", self.buildinfo("current"), *self.creating())
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn("1 replaced, 1 unchanged", result.stderr.decode())
        if unsynced is not None:  # each file and folder put in place, and the switch, made durable at once
            self.assertGreaterEqual(renames, 4)
            self.assertEqual(unsynced, [])
        previous = self.live + ".previous"
        with open(os.path.join(previous, "list.bin"), "rb") as f:
            self.assertEqual(f.read(), live10)
        with open(os.path.join(previous, "Patch.exe"), "rb") as f:
            self.assertEqual(f.read(), b"MZ patcher 10")
        # A lower release is refused: every player who saw 11 would refuse it.
        shutil.copy(os.path.join(previous, "list.bin"), os.path.join(self.staged, "list.bin"))
        write(os.path.join(self.staged, "Patch.exe"), b"MZ patcher 10")
        self.assert_refused(self.publish(), "release 10 is below the live release 11")
        # The rollback as the manual does it: the kept content, made again as a higher release.
        shutil.rmtree(self.staged)
        shutil.copytree(previous, self.staged)
        self.stage(12)
        result = run("publish", self.staged + os.sep, self.live + os.sep, "--key", self.path("refresh.key"), *self.creating(),
                     "--buildinfo", self.buildinfo("current"))  # a folder named with its closing separator
        self.assertEqual(result.returncode, 0, describe(result))
        with open(os.path.join(self.live, "Patch.exe"), "rb") as f:
            self.assertEqual(f.read(), b"MZ patcher 10")
        result = run("verify", os.path.join(self.live, "list.bin"), "--buildinfo", self.buildinfo("current"))
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn("release 12", result.stdout.decode())
        self.assertEqual(sorted(os.listdir(self.root)).count("live.previous"), 1)

    serve_witness = SigningTest.serve_witness

    def test_publish_through_the_log_logs_only_what_goes_live(self):
        """publish --log checks first, then logs, gathers the witnesses the key set names and checks
        again: a refused list is never logged; with a witness down nothing goes live but the release
        is recorded, the monitor stays quiet and the next publish completes; log add --buildinfo
        refuses what publish refuses; the monitor's alarm is for a release the tools never made."""
        log, state = self.path("log"), self.path("monitor-state")
        self.assertEqual(run("keygen", "--log", "t.test/releases", self.path("log")).returncode, 0)  # log.key, log.vkey
        for name in ("w1", "w2"):
            self.assertEqual(run("keygen", "--witness", self.path(name)).returncode, 0)
        keyset = self.path("keyset-3.bin")
        result = run("keys", "make", keyset, "--root-key", self.path("root.key"), "--release-pub",
                     self.path("release.pub"), "--refresh-pub", self.path("refresh.pub"), "--version", "3",
                     "--log-pub", self.path("log.vkey"), "--witness-pub", self.path("w1.vkey"), "--witness-pub",
                     self.path("w2.vkey"), "--witness-threshold", "2")
        self.assertEqual(result.returncode, 0, describe(result))
        self.key_sets[3] = keyset
        self.assertEqual(run("log", "init", log, "--origin", "t.test/releases", "--key", self.path("log.key")).returncode, 0)
        servers = {name: self.serve_witness(name, [self.path("log.vkey")]) for name in ("w1", "w2")}
        witnesses = self.path("witnesses")

        def name_witnesses():  # the witness file: "URL VKEY" a line
            with open(witnesses, "w") as f:
                for name in servers:
                    with open(self.path(name + ".vkey")) as key:
                        f.write("%s %s\n" % (servers[name][1], key.read().strip()))
        name_witnesses()
        current, beta = self.buildinfo("current"), self.buildinfo("beta", "PATCH_CHANNEL=beta")
        through_log = ("--log", log, "--log-key", self.path("log.key"), "--witness-file", witnesses)

        def publish(*builds):
            return run("publish", self.staged, self.live, "--key", self.path("refresh.key"), *through_log,
                       *self.creating(), *[a for b in builds for a in ("--buildinfo", b)])

        def logged():
            with open(os.path.join(log, "checkpoint")) as f:
                return int(f.read().split("\n")[1])

        # Refused before anything is logged, each beside its accepted twin.
        staged = self.stage(10, keyset=3)
        self.assert_refused(publish(current, beta), "its launcher would refuse the staged list: refused: another channel")
        result = run("log", "add", log, staged, "--key", self.path("log.key"), "--buildinfo", beta)
        self.assertEqual(result.returncode, 1, describe(result))
        self.assertIn("refused: another channel", result.stderr.decode())
        self.assertEqual(logged(), 0)
        # A witness down: the release is in the log and recorded, nothing is live, the monitor is quiet.
        servers["w2"][0].kill()
        servers["w2"][0].communicate()
        self.assert_refused(publish(current), "cosigned by 1 of the witnesses; 2 are needed")
        self.assertEqual(logged(), 1)
        self.assertFalse(os.path.exists(os.path.join(self.live, "list.bin")))
        self.assertEqual([n for n in os.listdir(log + ".lists") if n.endswith(".bin")], ["leaf-0.bin"])
        result = run("log", "monitor", log, "--log-pub", self.path("log.vkey"), "--state", state)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertNotIn(b"ALARM", result.stdout)
        # w2 back: w1's cosignature stays, w2's joins it, and the release goes live, proven.
        servers["w2"] = self.serve_witness("w2", [self.path("log.vkey")])
        name_witnesses()
        result = publish(current)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn(b"w1: cosigned before; w2: cosigned", result.stderr)
        self.assertEqual(logged(), 1)
        result = run("verify", os.path.join(self.live, "list.bin"), "--buildinfo", current)
        self.assertEqual(result.returncode, 0, describe(result))
        # log add with the same builds logs what publish would take; its list then goes live as it is.
        write(os.path.join(self.staged, "Patch.exe"), b"MZ patcher 11")
        staged = self.stage(11, keyset=3)
        result = run("log", "add", log, staged, "--key", self.path("log.key"), "--witness-file", witnesses,
                     "--buildinfo", current)
        self.assertEqual(result.returncode, 0, describe(result))
        result = publish(current)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn(b"already leaf 1", result.stderr)
        # Every release the tools made is expected; one they did not make raises the alarm.
        result = run("log", "monitor", log, "--log-pub", self.path("log.vkey"), "--state", state)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertNotIn(b"ALARM", result.stdout)
        os.remove(os.path.join(log + ".lists", "leaf-1.bin"))
        result = run("log", "monitor", log, "--log-pub", self.path("log.vkey"), "--state", self.path("fresh-state"))
        self.assertEqual(result.returncode, 3, describe(result))
        self.assertIn(b"ALARM: a release that none of the lists in", result.stdout)

        # Served, the list is judged with the log's tiles that a launcher which saw release 10 reads.
        docroot, port = self.path("www"), free_port()
        server = subprocess.Popen([sys.executable, PATCH_SERVER, "serve", "--port", str(port), "--docroot", docroot,
                                   "--log", self.path("server.log")])
        self.addCleanup(lambda: (server.terminate(), server.wait()))
        for _ in range(100):  # listening before the first request
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", port)) == 0:
                    break
            time.sleep(0.1)
        os.makedirs(os.path.join(docroot, "f_windows"))
        shutil.copytree(self.live, os.path.join(docroot, "f_windows", "client"))
        served = self.buildinfo("served", "PATCH_SERVER_PORT=%d" % port, "PATCH_LOG_URL=/files/log/")
        url = "http://127.0.0.1:%d/f_windows/client/list.bin" % port
        for what, tiles, code, text in [("the log served", True, 0, "accepted: channel \"live\", release 11"),
                                        ("the log not served", False, 2, "tile/0/000.p/2, nor its full tile tile/0/000, is not served")]:
            with self.subTest(what):
                shutil.rmtree(os.path.join(docroot, "log"), ignore_errors=True)
                if tiles:
                    shutil.copytree(log, os.path.join(docroot, "log"))
                result = run("verify", url, "--buildinfo", served)
                self.assertEqual(result.returncode, code, describe(result))
                self.assertIn(text, result.stdout.decode())

    @unittest.skipIf(sys.platform == "win32", "Linux only")
    def test_a_dry_run_changes_nothing_and_a_stage_holds_only_its_list(self):
        """publish --dry-run gives every verdict and what it would place, and changes nothing: not the
        staged list, not LIVE, no lock left. A file added to the stage after make is refused by name,
        in a dry run and for real; taken out, the release publishes."""
        build = self.buildinfo("current")
        listed = self.stage(10)
        with open(listed, "rb") as f:
            before = f.read()
        listing = sorted(os.listdir(self.root))
        result = run("publish", self.staged, self.live, "--key", self.path("refresh.key"), "--buildinfo", build,
                     "--dry-run", *self.creating())
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn("dry run: release 10 would be published", result.stderr.decode())
        self.assertIn("2 file(s) added, 0 replaced, 0 unchanged; nothing was changed", result.stderr.decode())
        with open(listed, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(sorted(os.listdir(self.root)), listing)
        # A refusal is the same in a dry run.
        result = run("publish", self.staged, self.live, "--key", self.path("refresh.key"), "--buildinfo",
                     self.buildinfo("beta", "PATCH_CHANNEL=beta"), "--dry-run", *self.creating())
        self.assertEqual(result.returncode, 1, describe(result))
        self.assertIn("refused: another channel", result.stderr.decode())
        extra = os.path.join(self.staged, "data", "late.pak")
        write(extra, b"added after make")
        for dry in (("--dry-run",), ()):
            with self.subTest(dry=bool(dry)):
                result = run("publish", self.staged, self.live, "--key", self.path("refresh.key"), "--buildinfo",
                             build, *dry, *self.creating())
                self.assertEqual(result.returncode, 1, describe(result))
                self.assertIn("holds 1 file(s) its list does not name (data\\late.pak)",
                              result.stderr.decode().splitlines()[-1])
                self.assertFalse(os.path.exists(self.live))
        os.remove(extra)
        self.assertEqual(self.publish(build).returncode, 0)

    def test_a_large_publish_says_each_step(self):
        """A release of 64 MiB or more names each long step as it starts, off a terminal too."""
        with open(os.path.join(self.staged, "data", "large.pak"), "wb") as f:
            f.truncate(64 << 20)
        build = self.buildinfo("current")
        self.stage(10)
        os.makedirs(self.live)
        result = self.publish(build)
        self.assertEqual(result.returncode, 0, describe(result))
        said = result.stderr.decode().replace("\r\n", "\n")
        for step in ("checking the staged files: 3 file(s), 64 MiB", "replacing the files of "):
            self.assertIn("patchlist: " + step, said)
        self.assertIn(": 3 file(s), 64 MiB\n", said[said.index("replacing the files of "):])
        self.assertLess(said.index("checking the staged files"), said.index("replacing the files"))
        self.assertIn("3 file(s) added, 0 replaced, 0 unchanged", said)
        self.assertNotIn("\r", said)  # no progress line off a terminal

    def test_publish_never_writes_through_a_link_planted_at_its_names(self):
        """A link to a file outside LIVE planted at the name publish writes Patch.exe through, while
        it runs (file by file into a LIVE folder, and into the release folder of link mode): the
        publish is refused and the outside file untouched; run again, it publishes."""
        if ARGS.windows:
            self.skipTest("the race is planted between two steps of a paused run, on Linux")
        outside = self.path("outside.txt")
        build = self.buildinfo("current")
        for mode, folder in (("a LIVE folder", self.live), ("link mode", self.live + ".release-10-1")):
            with self.subTest(mode):
                shutil.rmtree(self.live, ignore_errors=True)
                if mode == "a LIVE folder":
                    os.makedirs(self.live)
                write(outside, b"not the publisher's")
                self.stage(10)
                process = start("publish", self.staged, self.live, "--key", self.path("refresh.key"), "--buildinfo",
                                build, *self.creating(), PATCHLIST_TEST_PAUSE_MS="3000",
                                PATCHLIST_TEST_PAUSE_AT="place Patch.exe")
                while True:
                    line = process.stderr.readline()
                    self.assertTrue(line, "the publish ended before placing Patch.exe")
                    if line.strip().endswith(b"test pause before place Patch.exe"):
                        break
                os.symlink(outside, os.path.join(folder, ".Patch.exe.publish-%d" % process.pid))
                _, err = process.communicate(timeout=60)
                self.assertEqual(process.returncode, 1, err)
                self.assertIn(b"already exists", err)
                with open(outside, "rb") as f:
                    self.assertEqual(f.read(), b"not the publisher's")
                result = self.publish(build)
                self.assertEqual(result.returncode, 0, describe(result))
                live_patcher = os.path.join(self.live, "Patch.exe")
                self.assertFalse(os.path.islink(live_patcher))
                with open(live_patcher, "rb") as f:
                    self.assertEqual(f.read(), b"MZ patcher 10")
                with open(outside, "rb") as f:
                    self.assertEqual(f.read(), b"not the publisher's")

    def test_a_publish_killed_at_any_step_leaves_a_whole_release_live(self):
        """Killed before each of its steps, the live list is the old release's or the new one's,
        every file it names is there as it names it, and the next publish completes it: the new
        release is assembled beside the live one and the live link replaced in one rename."""
        if ARGS.windows:
            self.skipTest("a kill through Wine's loader does not land at a known step")
        build = self.buildinfo("current")
        self.stage(10)
        self.assertEqual(self.publish(build).returncode, 0)
        write(os.path.join(self.staged, "new.bin"), b"a file release 11 adds")
        write(os.path.join(self.staged, "data", "game.pak"), b"game data 11")
        self.stage(11)
        self.assertTrue(os.path.islink(self.live))
        for step in ("refresh", "file new.bin", "file data\\game.pak", "list", "swap"):
            with self.subTest(step):
                process = start("publish", self.staged, self.live, "--key", self.path("refresh.key"),
                                "--buildinfo", build, *self.creating(), PATCHLIST_TEST_PAUSE_MS="20000",
                                PATCHLIST_TEST_PAUSE_AT=step)
                while True:
                    line = process.stderr.readline()
                    self.assertTrue(line, "the publish ended before " + step)
                    if line.strip().endswith(b"test pause before " + step.encode()):
                        break
                process.kill()
                process.communicate()
                live = os.path.join(self.live, "list.bin")
                self.assertEqual(run("check", self.live, live).returncode, 0, step)
                result = run("verify", live, "--buildinfo", build)
                self.assertEqual(result.returncode, 0, describe(result))
        result = self.publish(build)
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn("release 11", run("verify", os.path.join(self.live, "list.bin"), "--buildinfo", build).stdout.decode())

    def test_keys_show_and_keys_sign_name_every_key(self):
        ids = {name: run("keyid", self.path(name + ".pub")).stdout.decode().split()[0]
               for name in ("root", "stranger-root", "release", "refresh")}
        listed = self.stage(10)
        for source in (self.key_sets[2], listed):  # a key set file, and the one a list carries
            result = run("keys", "show", source)
            self.assertEqual(result.returncode, 0, describe(result))
            shown = result.stdout.decode()
            for line in ("key set 2, expires", "release threshold 1 of 1 key(s)", "release key " + ids["release"],
                         "refresh key " + ids["refresh"], "signed by root key " + ids["root"]):
                self.assertIn(line, shown)
        result = run("keys", "sign", self.key_sets[2], "--root-key", self.path("stranger-root.key"))
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn("signing with root key " + ids["stranger-root"], result.stdout.decode())
        self.assertIn("release key " + ids["release"], result.stdout.decode())
        # show on a key set file is pointed to keys show instead of calling it a malformed manifest.
        result = run("show", self.key_sets[1])
        self.assertIn("keys show", result.stderr.decode())

    def test_refresh_with_root_keys_alone_and_its_expiry_warnings(self):
        listed = self.stage(10, "--release-expires", "20d")
        result = run("refresh", listed, "--key", self.path("refresh.key"), "--root-pub", self.path("root.pub"))
        self.assertEqual(result.returncode, 0, describe(result))
        self.assertIn("warning: the release 10 expires", result.stderr.decode())
        listed = self.stage(10, "--release-expires", "2d", "--allow-expiring")
        self.assert_one_line_failure(run("refresh", listed, "--key", self.path("refresh.key"), "--root-pub",
                                         self.path("root.pub")), "or give --allow-expiring")
        result = run("refresh", listed, "--key", self.path("refresh.key"), "--root-pub", self.path("root.pub"),
                     "--allow-expiring")
        self.assertEqual(result.returncode, 0, describe(result))


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--patchlist", required=True)
    parser.add_argument("--runner", default="", help="';'-separated command that runs the tool (Wine)")
    parser.add_argument("--version", required=True, help="the project's version")
    parser.add_argument("--host-patchlist", default="", help="the Linux build's patchlist, which serves witnesses")
    ARGS, rest = parser.parse_known_args()
    ARGS.runner = [part for part in ARGS.runner.split(";") if part]
    ARGS.windows = ARGS.patchlist.endswith(".exe")
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
