"""list.bin bytes for the Python tests: (name, size, time, md5) entries in the manifest's layout."""
import struct


def manifest(entries):
    out = struct.pack("<ii", 0, len(entries))
    for name, size, mtime, md5 in entries:
        n, m = name.encode("utf-16-le"), md5.encode("utf-16-le")
        out += struct.pack("<iiii", size, mtime, 0, len(name)) + n + struct.pack("<i", len(md5)) + m
    return out
