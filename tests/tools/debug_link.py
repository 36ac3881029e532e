#!/usr/bin/env python3
"""Checks a shipped program: it holds no debug information, and its .gnu_debuglink names a file
beside it, with the CRC-32 of that file, that holds the debug information.
usage: debug_link.py PROGRAM   (a Windows or a Linux program)"""
import os
import struct
import subprocess
import sys
import tempfile
import zlib


def tool(name, program):
    with open(program, "rb") as f:
        windows = f.read(2) == b"MZ"
    return ("x86_64-w64-mingw32-" if windows else "") + name


def sections(program):
    listing = subprocess.run([tool("objdump", program), "-h", program], capture_output=True, text=True, check=True)
    rows = [line.split() for line in listing.stdout.splitlines()]
    return [row[1] for row in rows if len(row) > 1 and row[0].isdigit()]


def main(program):
    names = sections(program)
    debug = [name for name in names if name.startswith(".debug")]
    if debug or ".gnu_debuglink" not in names:
        sys.exit("%s: not stripped (%s), or no debug link" % (program, " ".join(debug)))
    with tempfile.TemporaryDirectory() as work:
        dumped = os.path.join(work, "link")
        subprocess.run([tool("objcopy", program), "--dump-section", ".gnu_debuglink=" + dumped, program,
                        os.path.join(work, "copy")], check=True)
        with open(dumped, "rb") as f:
            link = f.read()
    name = link[:link.index(b"\0")].decode()
    crc = struct.unpack_from("<I", link, len(link) - 4)[0]
    path = os.path.join(os.path.dirname(program), name)
    if not os.path.isfile(path):
        sys.exit("%s: its debug file %s is not beside it" % (program, name))
    with open(path, "rb") as f:
        if zlib.crc32(f.read()) != crc:
            sys.exit("%s: %s is not the debug file it was made with" % (program, name))
    if ".debug_info" not in sections(path):
        sys.exit("%s: %s holds no debug information" % (program, name))
    print("%s: stripped, debug information in %s" % (os.path.basename(program), name))


if __name__ == "__main__":
    main(sys.argv[1])
