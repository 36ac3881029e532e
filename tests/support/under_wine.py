"""What the tests of Windows programs under Wine share: paths as those programs see them, runs that
Wine lost, and the pictures that the probes take, for the README."""
import struct
import subprocess
import sys
import zlib


def windows_path(path):
    """An absolute path of this machine as Wine's drive Z: shows it."""
    return "Z:" + path.replace("/", "\\")


def lost_to_wine(returncode, stdout, stderr):
    """Whether a run under Wine ended without the program having its say: a failure with nothing on
    either stream, or glibc's loader failing its own check as Wine's process ends. Seen about once
    in a few hundred runs of the Windows suites on a busy machine, never reproduced alone."""
    return returncode != 0 and ((not stdout and not stderr) or b"Inconsistency detected by ld.so" in stderr)


def run_once_more_if_lost(command, who, windows):
    """Runs `command` with its output captured (120 s at most). Under Wine (`windows`) a run that
    Wine lost before the program had its say is run once more, and `who` says so on standard
    error, where CTest shows it."""
    result = subprocess.run(command, capture_output=True, timeout=120)
    if windows and lost_to_wine(result.returncode, result.stdout, result.stderr):
        print("%s: a run lost under Wine (exit %d), run again: %r %r" % (who, result.returncode, command, result.stderr),
              file=sys.stderr)
        result = subprocess.run(command, capture_output=True, timeout=120)
    return result


def png_from_bmp(bmp, png):
    """Turns the watcher's 24-bit BMP into a PNG, with the standard library only."""
    with open(bmp, "rb") as f:
        data = f.read()
    offset, width, height = struct.unpack_from("<I", data, 10)[0], *struct.unpack_from("<ii", data, 18)
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        start = offset + (abs(height) - 1 - y if height > 0 else y) * stride
        row = data[start:start + width * 3]
        rows.append(b"\0" + b"".join(row[i + 2:i + 3] + row[i + 1:i + 2] + row[i:i + 1] for i in range(0, len(row), 3)))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    with open(png, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, abs(height), 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))
