#!/usr/bin/env python3
"""Checks the log proof that a list carries, with nothing but Python and OpenSSL:
    python3 check_log_proof.py LIST.BIN LEAF VKEY
LEAF is the release's record as the log holds it (its entry); VKEY the log's verifier key."""
import base64
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

data = open(sys.argv[1], "rb").read()
leaf = open(sys.argv[2], "rb").read()
name, key_id, key = open(sys.argv[3]).read().strip().split("+", 2)
assert data[-4:] == b"PLTP", "the list carries no log proof"
key_set, proof_length, block = struct.unpack("<III", data[-16:-4])
proof_end = len(data) - 16 - block
proof = data[proof_end - proof_length:proof_end]
content_end = proof_end - proof_length - key_set - 16

# 1. The record is this list's release: its "signed" line is the SHA-256 of what the release keys signed.
signed = hashlib.sha256(b"PLTR release\0" + data[:content_end]).hexdigest()
assert ("\nsigned %s\n" % signed).encode() in leaf, "the record is another release's"

# 2. The proof part: tag, layout 1, the leaf's index, the hashes, the checkpoint note.
assert proof[:4] == b"PLLP" and struct.unpack("<H", proof[4:6])[0] == 1
index, count = struct.unpack("<QB", proof[6:15])
hashes = [proof[15 + 32 * i:47 + 32 * i] for i in range(count)]
note = proof[17 + 32 * count:].decode("utf-8")
text, signature_lines = note[:note.rindex("\n\n") + 1], note[note.rindex("\n\n") + 2:]
origin, size, root = text.split("\n")[:3]
assert origin == name, "the checkpoint is of another log"
size, root = int(size), base64.b64decode(root)

# 3. The leaf is in the checkpoint's tree (RFC 6962 hashing, the RFC 9162 check).
r = hashlib.sha256(b"\0" + leaf).digest()
fn, sn = index, size - 1
assert index < size, "the index is beyond the tree"
for p in hashes:
    assert sn > 0, "the proof is too long"
    if fn & 1 or fn == sn:
        r = hashlib.sha256(b"\1" + p + r).digest()
        while fn & 1 == 0 and fn != 0:
            fn, sn = fn >> 1, sn >> 1
    else:
        r = hashlib.sha256(b"\1" + r + p).digest()
    fn, sn = fn >> 1, sn >> 1
assert sn == 0 and r == root, "the release is not in the log"

# 4. The log key signed the checkpoint's text (Ed25519, by OpenSSL).
mine = [base64.b64decode(line.split(" ")[2]) for line in signature_lines.splitlines()
        if line.split(" ")[1] == name and base64.b64decode(line.split(" ")[2])[:4].hex() == key_id]
assert mine, "no signature by the log key"
with tempfile.TemporaryDirectory() as tmp:
    files = {"pub.der": bytes.fromhex("302a300506032b6570032100") + base64.b64decode(key)[1:],
             "text": text.encode("utf-8"), "sig": mine[0][4:]}
    for file, content in files.items():
        with open(os.path.join(tmp, file), "wb") as f:
            f.write(content)
    subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-keyform", "DER", "-inkey", os.path.join(tmp, "pub.der"),
                    "-rawin", "-in", os.path.join(tmp, "text"), "-sigfile", os.path.join(tmp, "sig")],
                   check=True, capture_output=True)
print("release in the log %s: leaf %d of a tree of %d, signed by its key" % (origin, index, size))
