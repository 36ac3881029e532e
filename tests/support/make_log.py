#!/usr/bin/env python3
"""Writes a release log of N made-up releases in the tiled layout, quickly, as the tools leave one
whose partial tiles were retired: every full tile, the partial tiles of the right edge, and a
checkpoint signed (with the openssl command) by the log's key file (PRIVATE+KEY+origin+id+key).
With --checkpoint M, the checkpoint is of the first M leaves only, as a reader sees a log whose
checkpoint it read just before the log grew; the partial tiles of M that a full tile retired are not
there. For the benchmark and the tests: a log of 100,000 releases without 100,000 publishes.

usage: make_log.py DIR LOG.key N [--checkpoint M]"""
import argparse
import base64
import hashlib
import os
import subprocess
import tempfile

WIDTH = 256


def record(i):
    return ("launch-release/v1\nchannel live\nrelease %d\nrelease-expires 1900000000\nsigned %064x\n"
            "patcher Patch.exe %d %064x\n" % (i + 1, i, 100 + i, i)).encode()


def node(left, right):
    return hashlib.sha256(b"\x01" + left + right).digest()


def root_of(hashes):
    """RFC 6962's root of the tree over `hashes`."""
    if not hashes:
        return hashlib.sha256(b"").digest()
    if len(hashes) == 1:
        return hashes[0]
    k = 1
    while k * 2 < len(hashes):
        k *= 2
    return node(root_of(hashes[:k]), root_of(hashes[k:]))


def index_path(n):
    parts = ["%03d" % (n % 1000)]
    n //= 1000
    while n > 0:
        parts.insert(0, "x%03d" % (n % 1000))
        n //= 1000
    return "/".join(parts)


def tile_path(level, index, width):
    path = "tile/%s/%s" % ("entries" if level < 0 else level, index_path(index))
    return path if width == WIDTH else path + ".p/%d" % width


def write(directory, relative, data):
    path = os.path.join(directory, relative)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def sign(key_file, text):
    with open(key_file) as f:
        _, _, origin, key_id, key = f.read().strip().split("+", 4)
    seed = base64.b64decode(key)[1:]
    with tempfile.TemporaryDirectory() as work:
        der = os.path.join(work, "key.der")
        with open(der, "wb") as f:
            f.write(bytes.fromhex("302e020100300506032b657004220420") + seed)
        message = os.path.join(work, "text")
        with open(message, "wb") as f:
            f.write(text)
        signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-rawin", "-inkey", der, "-keyform", "DER",
                                    "-in", message], capture_output=True, check=True).stdout
    return origin, text + ("\n\u2014 %s " % origin).encode() + base64.b64encode(bytes.fromhex(key_id) + signature) + b"\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("directory")
    parser.add_argument("key")
    parser.add_argument("count", type=int)
    parser.add_argument("--checkpoint", type=int)
    args = parser.parse_args()
    n, m = args.count, args.count if args.checkpoint is None else args.checkpoint
    entries = [record(i) for i in range(n)]
    level = [hashlib.sha256(b"\x00" + e).digest() for e in entries]
    # The entries: full bundles, and the partial bundles of the right edges of N and M.
    for start in range(0, n, WIDTH):
        for end in sorted({min(start + WIDTH, n)} | ({m} if start < m < start + WIDTH and start + WIDTH > n else set())):
            bundle = b"".join(len(e).to_bytes(2, "big") + e for e in entries[start:end])
            write(args.directory, tile_path(-1, start // WIDTH, end - start), bundle)
    leaves = level
    height, size_n, size_m = 0, n, m
    while size_n > 0:
        for start in range(0, size_n, WIDTH):
            ends = {min(start + WIDTH, size_n)}
            if start < size_m < start + WIDTH and start + WIDTH > size_n:
                ends.add(size_m)
            for end in ends:
                write(args.directory, tile_path(height, start // WIDTH, end - start), b"".join(level[start:end]))
        level = [root_of(level[i:i + WIDTH]) for i in range(0, len(level) - len(level) % WIDTH, WIDTH)]
        height, size_n, size_m = height + 1, size_n // WIDTH, size_m // WIDTH
    with open(args.key) as f:
        origin = f.read().split("+")[2]
    text = ("%s\n%d\n%s\n" % (origin, m, base64.b64encode(root_of(leaves[:m])).decode())).encode()
    _, note = sign(args.key, text)
    write(args.directory, "checkpoint", note)


if __name__ == "__main__":
    main()
