"""list.bin bytes for the Python tests: (name, size, time, md5) entries in the manifest's layout,
the signed trailer after them, and a pair of files that share their MD5."""
import struct


def manifest(entries):
    out = struct.pack("<ii", 0, len(entries))
    for name, size, mtime, md5 in entries:
        n, m = name.encode("utf-16-le"), md5.encode("utf-16-le")
        out += struct.pack("<iiii", size, mtime, 0, len(name)) + n + struct.pack("<i", len(md5)) + m
    return out


def trailer(sha256s, version, issued, expires, channel=""):
    """The signed trailer that follows the entries, written from docs/list-trailer.md."""
    out = b"PLTR" + struct.pack("<HH", 1, len(channel)) + channel.encode("ascii")
    out += struct.pack("<QqqI", version, issued, expires, len(sha256s))
    return out + b"".join(sha256s)


# Two 128-byte blocks with the same MD5 and different bytes (a public identical-prefix collision
# from the empty prefix); any common suffix keeps the MD5 equal and the SHA-256 different.
COLLISION = bytes.fromhex(
    "d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f8955ad340609f4b30283e488832571415a"
    "085125e8f7cdc99fd91dbdf280373c5bd8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd02396306d248cda0"
    "e99f33420f577ee8ce54b67080a80d1ec69821bcb6a8839396f9652b6ff72a70")


def md5_twins(suffix):
    """Two files of equal size and MD5 whose SHA-256 differ."""
    twin = bytearray(COLLISION)
    for i in (19, 45, 59, 83, 109, 123):
        twin[i] ^= 0x80
    return COLLISION + suffix, bytes(twin) + suffix
