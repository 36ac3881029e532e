#!/usr/bin/env python3
"""Draws the launcher's own neutral icon from a few shapes: a rounded square in two blues and a
white arrow rising from a bar. Writes it as a Windows icon at 16, 32, 48 and 256 pixels, and
optionally the installer's side picture (164 x 314, the size its welcome and finish pages show)
and the 256-pixel picture as a PNG. The same script always gives the same bytes.
usage: make_icon.py [ICO] [--side-picture BMP [--plain]] [--png PNG]
  --plain: the side picture without the icon (for a product with an icon of its own)"""
import argparse
import struct
import zlib

SIZES = (16, 32, 48, 256)
TOP, BOTTOM = (0x3C, 0x8D, 0xE8), (0x1B, 0x3F, 0x93)  # the square's gradient, top to bottom
WHITE = (0xFF, 0xFF, 0xFF)
PALE = (0xE6, 0xEE, 0xFA)
INSET, RADIUS = 0.04, 0.2  # the square's margin and its corners' radius, in the unit square


def render(size, background=None, scale=1.0, left=0.0, top=0.0, width=None, height=None):
    """Rows of RGBA tuples, averaged over a grid of samples in each pixel. The icon covers
    `scale` of the picture's width at (left, top); elsewhere `background` or transparency.
    A sample at (x, y) of the unit square is outside the icon unless within the rounded square;
    inside, it is white on the arrow (its head, a triangle with its apex at (0.5, 0.16) and its
    base from 0.22 to 0.78 at y = 0.52; its stem; the bar it rises from), else the square's
    gradient at y. What depends on x alone and on y alone is worked out once for each."""
    width, height = width or size, height or size
    samples = 4 if size <= 64 else 3
    n = samples * samples
    low, high = INSET + RADIUS, 1 - INSET - RADIUS

    def across(x):  # the x part of the corner's distance, and the distance from the middle
        return (x - min(max(x, low), high)) ** 2, abs(x - 0.5)

    def down(y):  # the y part of the corner's distance, the arrow's half width at y, the gradient
        head = (y - 0.16) / 0.36 * 0.28 if 0.16 <= y <= 0.52 else -1
        stem = 0.1 if 0.5 <= y <= 0.72 else -1
        bar = 0.26 if 0.76 <= y <= 0.84 else -1
        return ((y - min(max(y, low), high)) ** 2, head, stem, bar,
                tuple(round(t + (b - t) * y) for t, b in zip(TOP, BOTTOM)))

    columns = [[across(((px + (sx + 0.5) / samples) / width - left) / scale) for sx in range(samples)]
               for px in range(width)]
    lines = [[down(((py + (sy + 0.5) / samples) / width - top) / scale) for sy in range(samples)]
             for py in range(height)]
    rows = []
    for line in lines:
        row = []
        for column in columns:
            total, alpha = [0, 0, 0], 0
            for dy, head, stem, bar, gradient in line:
                for dx, middle in column:
                    if dx + dy <= RADIUS * RADIUS:
                        color = WHITE if middle <= head or middle <= stem or middle <= bar else gradient
                    else:
                        color = background
                    if color is not None:
                        total = [t + c for t, c in zip(total, color)]
                        alpha += 1
            if alpha:
                row.append(tuple(round(t / alpha) for t in total) + (round(255 * alpha / n),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes(c for p in row for c in p) for row in rows)
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def icon_image(rows):
    """A 32-bit icon image as Windows keeps it: the header, the colours bottom-up in BGRA, then the
    1-bit mask (set where the icon is fully transparent), rows padded to 4 bytes."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    colours = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    stride = (size + 31) // 32 * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + colours + mask


def ico(images):
    """images: [(size, bytes)]; 256 is written as 0, as the format counts it."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def bmp24(rows):
    width, height = len(rows[0]), len(rows)
    stride = (width * 3 + 3) & ~3
    pixels = b"".join(bytes(c for (r, g, b, _) in row for c in (b, g, r)).ljust(stride, b"\0")
                      for row in reversed(rows))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return struct.pack("<2sIHHI", b"BM", 14 + 40 + len(pixels), 0, 0, 14 + 40) + info + pixels


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("ico", nargs="?")
    parser.add_argument("--side-picture")
    parser.add_argument("--png")
    parser.add_argument("--plain", action="store_true")
    args = parser.parse_args()
    pictures = {size: render(size) for size in SIZES}
    images = [(size, png(pictures[size]) if size == 256 else icon_image(pictures[size])) for size in SIZES]
    if args.ico:
        with open(args.ico, "wb") as f:
            f.write(ico(images))
    if args.png:
        with open(args.png, "wb") as f:
            f.write(png(pictures[256]))
    if args.side_picture:
        # A pale blue side, with the icon in its upper part unless the product has one of its own.
        if args.plain:
            rows = [[PALE + (255,)] * 164 for _ in range(314)]
        else:
            rows = render(164, background=PALE, scale=0.6, left=0.2, top=0.3, width=164, height=314)
        with open(args.side_picture, "wb") as f:
            f.write(bmp24(rows))


if __name__ == "__main__":
    main()
