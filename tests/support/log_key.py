#!/usr/bin/env python3
"""Writes a throw-away release log key for the tests: NAME.key (PRIVATE+KEY+origin+id+key) and
NAME.vkey (origin+id+key), from an Ed25519 key that the openssl command makes."""
import base64
import hashlib
import os
import subprocess
import sys


def main(openssl, name, origin):
    pem = subprocess.run([openssl, "genpkey", "-algorithm", "ed25519"], capture_output=True, check=True).stdout
    seed = subprocess.run([openssl, "pkey", "-outform", "DER"], input=pem, capture_output=True, check=True).stdout[-32:]
    public = subprocess.run([openssl, "pkey", "-pubout", "-outform", "DER"], input=pem, capture_output=True,
                            check=True).stdout[-32:]
    key_id = hashlib.sha256(origin.encode() + b"\n\x01" + public).digest()[:4].hex()
    old = os.umask(0o077)
    try:
        with open(name + ".key", "w") as f:
            f.write("PRIVATE+KEY+%s+%s+%s\n" % (origin, key_id, base64.b64encode(b"\x01" + seed).decode()))
    finally:
        os.umask(old)
    with open(name + ".vkey", "w") as f:
        f.write("%s+%s+%s\n" % (origin, key_id, base64.b64encode(b"\x01" + public).decode()))


if __name__ == "__main__":
    main(*sys.argv[1:])
