#!/usr/bin/env python3
"""Writes a throw-away Ed25519 key for the tests, made by the openssl command: NAME.key
(PRIVATE+KEY+name+id+key), NAME.vkey (name+id+key) and NAME.pem (for openssl itself). TYPE 1 (the
default) is a release log's key, 4 a witness's."""
import base64
import hashlib
import os
import subprocess
import sys


def main(openssl, name, origin, type="1"):
    kind = bytes([int(type)])
    pem = subprocess.run([openssl, "genpkey", "-algorithm", "ed25519"], capture_output=True, check=True).stdout
    seed = subprocess.run([openssl, "pkey", "-outform", "DER"], input=pem, capture_output=True, check=True).stdout[-32:]
    public = subprocess.run([openssl, "pkey", "-pubout", "-outform", "DER"], input=pem, capture_output=True,
                            check=True).stdout[-32:]
    key_id = hashlib.sha256(origin.encode() + b"\n" + kind + public).digest()[:4].hex()
    old = os.umask(0o077)
    try:
        with open(name + ".key", "w") as f:
            f.write("PRIVATE+KEY+%s+%s+%s\n" % (origin, key_id, base64.b64encode(kind + seed).decode()))
        with open(name + ".pem", "wb") as f:
            f.write(pem)
    finally:
        os.umask(old)
    with open(name + ".vkey", "w") as f:
        f.write("%s+%s+%s\n" % (origin, key_id, base64.b64encode(kind + public).decode()))


if __name__ == "__main__":
    main(*sys.argv[1:])
