#!/usr/bin/env python3
"""The list-key build settings (PATCH_RELEASE_KEYS or its earlier name PATCH_PUBLIC_KEYS,
PATCH_RELEASE_THRESHOLD, PATCH_REFRESH_KEYS): configuring the project with good keys compiles their
points and the threshold into the launcher; an unreadable key, a key of another type, or a threshold
that the distinct keys cannot meet stops the configure with a clear message."""
import argparse
import base64
import hashlib
import itertools
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from configured import configure  # noqa: E402

ARGS = None


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True)


class PublisherKeysTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="publisher-keys-")
        cls.keys = {}
        for name, algorithm in [("a", ["EC", "-pkeyopt", "ec_paramgen_curve:P-256"]),
                                ("b", ["EC", "-pkeyopt", "ec_paramgen_curve:P-256"]),
                                ("c", ["EC", "-pkeyopt", "ec_paramgen_curve:P-256"]),
                                ("p384", ["EC", "-pkeyopt", "ec_paramgen_curve:P-384"]),
                                ("rsa", ["RSA", "-pkeyopt", "rsa_keygen_bits:1024"])]:
            key = os.path.join(cls.dir.name, name + ".key")
            openssl("genpkey", "-algorithm", *algorithm, "-out", key)
            openssl("pkey", "-in", key, "-pubout", "-out", key[:-4] + ".pub")
            cls.keys[name] = key[:-4] + ".pub"
        cls.keys["private"] = os.path.join(cls.dir.name, "a.key")
        with open(cls.keys["a"]) as f:
            text = f.read()
        cls.keys["damaged"] = os.path.join(cls.dir.name, "damaged.pub")
        with open(cls.keys["damaged"], "w") as f:
            f.write(text.replace(text.splitlines()[1][:8], "AAAA", 1))
        cls.keys["missing"] = os.path.join(cls.dir.name, "missing.pub")
        # A release log's key and two witnesses' (verifier keys).
        for name, kind in [("log", "1"), ("w1", "4"), ("w2", "4")]:
            subprocess.run([sys.executable, os.path.join(ARGS.source, "tests", "support", "log_key.py"), "openssl",
                            os.path.join(cls.dir.name, name), name + ".test", kind], check=True)
            cls.keys[name] = os.path.join(cls.dir.name, name + ".vkey")
        # w1's key under another name: the same witness, relabelled.
        with open(cls.keys["w1"]) as f:
            key = f.read().strip().split("+", 2)[2]
        key_id = hashlib.sha256(b"w1-alias.test\n" + base64.b64decode(key)).digest()[:4].hex()
        cls.keys["w1-alias"] = os.path.join(cls.dir.name, "w1-alias.vkey")
        with open(cls.keys["w1-alias"], "w") as f:
            f.write("w1-alias.test+%s+%s\n" % (key_id, key))
        # Two witnesses whose keys' base64 ends in "+", and one whose key holds "+" inside: a key is
        # what follows the text's second "+", never its last.
        for name, public in [("plus-end-1", bytes(31) + b"\x3e"), ("plus-end-2", bytes(30) + b"\x01\x3e"),
                             ("plus-inside", b"\x00\x3e" + bytes(29) + b"\x01")]:
            vkey = base64.b64encode(b"\x04" + public).decode()
            assert "+" in vkey and (vkey.endswith("+") or name == "plus-inside"), vkey
            cls.keys[name] = os.path.join(cls.dir.name, name + ".vkey")
            with open(cls.keys[name], "w") as f:
                f.write("%s.test+%s+%s\n" % (name, hashlib.sha256(name.encode()).digest()[:4].hex(), vkey))
        # Two whose keys hold "+" twice, once at the end: cut after each pair of "+" they would both be
        # nothing, and seem one witness under two names.
        for name in ("plus-twice-1", "plus-twice-2"):
            texts = (base64.b64encode(b"\x04" + hashlib.sha256(b"%s %d" % (name.encode(), n)).digest()[:31] + b"\x3e")
                     for n in itertools.count())  # the last byte's low six bits: "+" at the end
            vkey = next(text for text in texts if text.count(b"+") == 2).decode()
            cls.keys[name] = os.path.join(cls.dir.name, name + ".vkey")
            with open(cls.keys[name], "w") as f:
                f.write("%s.test+%s+%s\n" % (name, hashlib.sha256(name.encode()).digest()[:4].hex(), vkey))

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def configure(self, keys, *settings):
        return configure(ARGS.source, self.dir.name, "-DPATCH_PUBLIC_KEYS=" + ";".join(keys), *settings)

    def point(self, name):
        der = subprocess.run(["openssl", "pkey", "-pubin", "-in", self.keys[name], "-outform", "DER"],
                             check=True, capture_output=True).stdout
        return der[-64:]

    def test_good_keys_are_compiled_in(self):
        # (what, public keys, settings, release keys, threshold, refresh keys, verifier keys compiled in)
        cases = [
            ("the earlier setting", [self.keys["a"], self.keys["b"]], [], ["a", "b"], 1, [], []),
            ("two roles and a threshold", [self.keys["a"]],
             ["-DPATCH_RELEASE_KEYS=" + self.keys["b"], "-DPATCH_RELEASE_THRESHOLD=2",
              "-DPATCH_REFRESH_KEYS=" + self.keys["c"]], ["b", "a"], 2, ["c"], []),
            ("root keys", [], ["-DPATCH_ROOT_KEYS=%s;%s" % (self.keys["b"], self.keys["c"]), "-DPATCH_ROOT_THRESHOLD=2"],
             [], 1, [], []),
            ("a log and two witnesses", [self.keys["a"]],
             ["-DPATCH_LOG_KEY=" + self.keys["log"], "-DPATCH_WITNESS_KEYS=%s;%s" % (self.keys["w1"], self.keys["w2"]),
              "-DPATCH_WITNESS_THRESHOLD=2"], ["a"], 1, [], ["log", "w1", "w2"]),
            ("witness keys holding '+'", [self.keys["a"]],
             ["-DPATCH_LOG_KEY=" + self.keys["log"], "-DPATCH_WITNESS_KEYS=%s;%s;%s;%s;%s" % (
                 self.keys["plus-end-1"], self.keys["plus-end-2"], self.keys["plus-inside"], self.keys["plus-twice-1"],
                 self.keys["plus-twice-2"]),
              "-DPATCH_WITNESS_THRESHOLD=5"], ["a"], 1, [],
             ["log", "plus-end-1", "plus-end-2", "plus-inside", "plus-twice-1", "plus-twice-2"]),
        ]
        for what, keys, settings, release, threshold, refresh, verifiers in cases:
            with self.subTest(what):
                result, build = self.configure(keys, *settings)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(os.path.join(build, "PatchSystem", "Launch.config", "ListKeys.h")) as f:
                    header = f.read()
                released, refreshing = header.split("RELEASE_KEYS = ")[1].split("ROOT_KEYS = ")[0].split("REFRESH_KEYS = ")
                if what == "root keys":
                    rooted = header.split("ROOT_KEYS = ")[1]
                    self.assertEqual(len(re.findall(r"\{([0-9, ]+)\}", rooted)), 2)
                    self.assertIn("ROOT_THRESHOLD = 2;", header)
                points = lambda text: [bytes(int(n) for n in row.split(",")) for row in re.findall(r"\{([0-9, ]+)\}", text)]
                self.assertEqual(points(released), [self.point(name) for name in release])
                self.assertEqual(points(refreshing), [self.point(name) for name in refresh])
                self.assertIn("RELEASE_THRESHOLD = %d;" % threshold, header)
                for name in verifiers:
                    with open(self.keys[name]) as f:
                        self.assertIn('"%s"' % f.read().strip(), header)
                if verifiers:
                    self.assertIn("WITNESS_THRESHOLD = %d;" % (len(verifiers) - 1), header)

    def test_a_threshold_the_keys_cannot_meet_stops_the_configure(self):
        cases = [
            ("more than the keys", [self.keys["a"]], ["-DPATCH_RELEASE_THRESHOLD=2"], "hold 1 distinct key"),
            ("one key given twice", [self.keys["a"], self.keys["a"]], ["-DPATCH_RELEASE_THRESHOLD=2"],
             "hold 1 distinct key"),
            ("not a number", [self.keys["a"]], ["-DPATCH_RELEASE_THRESHOLD=two"], "PATCH_RELEASE_THRESHOLD must be"),
            ("a refresh key without release keys", [], ["-DPATCH_REFRESH_KEYS=" + self.keys["c"]], "needs release keys"),
            ("root keys with release keys", [self.keys["a"]], ["-DPATCH_ROOT_KEYS=" + self.keys["b"]],
             "leave PATCH_RELEASE_KEYS, PATCH_PUBLIC_KEYS and PATCH_REFRESH_KEYS empty"),
            ("root keys with refresh keys", [], ["-DPATCH_ROOT_KEYS=" + self.keys["b"], "-DPATCH_REFRESH_KEYS=" + self.keys["c"]],
             "leave PATCH_RELEASE_KEYS"),
            ("a root threshold the root keys cannot meet", [],
             ["-DPATCH_ROOT_KEYS=%s;%s" % (self.keys["b"], self.keys["b"]), "-DPATCH_ROOT_THRESHOLD=2"],
             "the root keys hold 1 distinct key"),
            ("a key set floor without root keys", [self.keys["a"]], ["-DPATCH_MIN_KEYSET_VERSION=2"],
             "PATCH_MIN_KEYSET_VERSION is the floor of the key set that root keys sign; it needs PATCH_ROOT_KEYS"),
            ("a key set floor that is not a number", [], ["-DPATCH_ROOT_KEYS=" + self.keys["b"],
                                                          "-DPATCH_MIN_KEYSET_VERSION=-1"],
             "PATCH_MIN_KEYSET_VERSION must be a whole number"),
            ("a log key without release keys", [], ["-DPATCH_LOG_KEY=" + self.keys["log"]],
             "PATCH_LOG_KEY needs release keys or root keys"),
            ("a witness's key as the log key", [self.keys["a"]], ["-DPATCH_LOG_KEY=" + self.keys["w1"]],
             "is not an Ed25519 verifier key of type 1"),
            ("a log key as a witness", [self.keys["a"]], ["-DPATCH_LOG_KEY=" + self.keys["log"],
                                                          "-DPATCH_WITNESS_KEYS=" + self.keys["log"]],
             "is not an Ed25519 verifier key of type 4"),
            ("witnesses without a log key", [self.keys["a"]], ["-DPATCH_WITNESS_KEYS=" + self.keys["w1"]],
             "they need PATCH_LOG_KEY"),
            ("a witness threshold above the witnesses", [self.keys["a"]],
             ["-DPATCH_LOG_KEY=" + self.keys["log"], "-DPATCH_WITNESS_KEYS=%s;%s" % (self.keys["w1"], self.keys["w1"]),
              "-DPATCH_WITNESS_THRESHOLD=2"], "the witness keys hold 1 distinct key"),
            ("one witness key under two names", [self.keys["a"]],
             ["-DPATCH_LOG_KEY=" + self.keys["log"], "-DPATCH_WITNESS_KEYS=%s;%s" % (self.keys["w1"], self.keys["w1-alias"]),
              "-DPATCH_WITNESS_THRESHOLD=2"], "is a witness key already given under another name"),
        ]
        for what, keys, settings, reason in cases:
            with self.subTest(what):
                result, _ = self.configure(keys, *settings)
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(reason, " ".join(result.stderr.split()))

    def test_bad_keys_stop_the_configure(self):
        cases = {
            "missing": "cannot be read",
            "rsa": "is not an ECDSA P-256 public key",
            "p384": "is not an ECDSA P-256 public key",
            "private": "is not a PEM public key",
            "damaged": "is not an ECDSA P-256 public key",
        }
        for name, reason in cases.items():
            with self.subTest(name):
                result, _ = self.configure([self.keys["a"], self.keys[name]])
                self.assertNotEqual(result.returncode, 0)
                message = " ".join(result.stderr.split())  # CMake wraps its messages
                self.assertIn("PATCH_PUBLIC_KEYS: " + self.keys[name], message)
                self.assertIn(reason, message)


class ProductNameTest(unittest.TestCase):
    """LAUNCH_PRODUCT_NAME names folders and the launcher's memory: what they cannot hold stops the
    configure with a clear message."""

    def test_names(self):
        with tempfile.TemporaryDirectory(prefix="product-name-") as parent:
            for name, good in [("Launch", True), ("My Game 2.0_x-y", True), ("..\\evil", False), ("a/b", False),
                               (" lead", False), ("trail.", False), ("x" * 65, False), ("\ud55c\uae00", False)]:
                with self.subTest(name):
                    result, _ = configure(ARGS.source, parent, "-DLAUNCH_PRODUCT_NAME=" + name)
                    self.assertEqual(result.returncode == 0, good, result.stderr)
                    if not good:
                        self.assertIn("LAUNCH_PRODUCT_NAME", result.stderr)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
