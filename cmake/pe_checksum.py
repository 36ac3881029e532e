#!/usr/bin/env python3
"""Prepares a Windows program for signing: pads it with zeros to a multiple of 8 bytes and writes
its PE checksum, as the system's own tools compute it (the file as 16-bit words summed with
end-around carry, the checksum field counted as 0, plus the length). The linker does neither;
signing tools do both and keep them when they remove a signature, so a program prepared this way
is byte for byte the same before signing and after its signature is removed.
usage: pe_checksum.py FILE"""
import struct
import sys


def main(path):
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            sys.exit("pe_checksum: %s is not a PE file" % path)
        field = pe + 4 + 20 + 64  # the signature, the file header, then the optional header's field
        struct.pack_into("<I", data, field, 0)
        data += b"\0" * (-len(data) % 8)
        # The words' sum with end-around carry is their sum modulo 0xFFFF (2^16 leaves 1), and so
        # the remainder of the whole file read as one little-endian number; it is 0xFFFF, not 0,
        # once any word is not 0.
        total = int.from_bytes(data, "little") % 0xFFFF
        if total == 0 and data.count(0) != len(data):
            total = 0xFFFF
        checksum = (total + len(data)) & 0xFFFFFFFF
        struct.pack_into("<I", data, field, checksum)
        f.seek(0)
        f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
