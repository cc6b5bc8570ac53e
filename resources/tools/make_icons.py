#!/usr/bin/env python3
"""Draws the program's icons from the window's picture (resources/Image1.bmp): the emblem centred on a
square, its background colour (the bottom-left pixel's, as the window shows it) made transparent, as PNG
files of 48, 64, 128 and 256 pixels.

Usage: make_icons.py [output folder]   (default: packaging/icons/ of the tree)
"""
import os
import struct
import sys
import zlib

SIZES = (48, 64, 128, 256)
SUPERSAMPLE = 4  # samples per output pixel along each axis
MARGIN = 0.04    # of the side, left free on the left and the right


def read_bmp(path):
    """The picture's pixels, top row first, as (r, g, b, a); the background colour has alpha 0."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        sys.exit(f"{path}: not a BMP file")
    offset = struct.unpack_from("<I", data, 10)[0]
    header_size, width, height, _, bits, compression, _, _, _, colours = struct.unpack_from("<IiiHHIIiiI", data, 14)
    if bits != 8 or compression != 0:
        sys.exit(f"{path}: expected an uncompressed 256-colour bitmap")
    colours = colours or 256
    palette = []
    for i in range(colours):
        b, g, r, _ = data[14 + header_size + 4 * i : 18 + header_size + 4 * i]
        palette.append((r, g, b))
    stride = (width + 3) & ~3
    bottom_up = height > 0
    height = abs(height)
    rows = []
    for y in range(height):
        start = offset + y * stride
        rows.append(list(data[start : start + width]))
    if bottom_up:
        rows.reverse()
    transparent = rows[-1][0]
    pixels = [[(0, 0, 0, 0) if i == transparent else palette[i] + (255,) for i in row] for row in rows]
    return width, height, pixels


def scale_onto_square(width, height, pixels, side):
    """The picture fitted into a square of side pixels, centred, averaging SUPERSAMPLE^2 samples a pixel."""
    scale = side * (1 - 2 * MARGIN) / max(width, height)
    left = (side - width * scale) / 2
    top = (side - height * scale) / 2
    out = []
    n = SUPERSAMPLE
    for oy in range(side):
        row = []
        for ox in range(side):
            r = g = b = a = 0
            for sy in range(n):
                for sx in range(n):
                    x = (ox + (sx + 0.5) / n - left) / scale
                    y = (oy + (sy + 0.5) / n - top) / scale
                    if 0 <= x < width and 0 <= y < height:
                        pr, pg, pb, pa = pixels[int(y)][int(x)]
                        r += pr * pa
                        g += pg * pa
                        b += pb * pa
                        a += pa
            if a:
                row.append((r // a, g // a, b // a, a // (n * n)))
            else:
                row.append((0, 0, 0, 0))
        out.append(row)
    return out


def write_png(path, pixels):
    side = len(pixels)
    raw = b"".join(b"\x00" + bytes(c for p in row for c in p) for row in pixels)

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main():
    tree = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(tree, "packaging", "icons")
    width, height, pixels = read_bmp(os.path.join(tree, "resources", "Image1.bmp"))
    os.makedirs(out, exist_ok=True)
    for side in SIZES:
        write_png(os.path.join(out, f"gravacao-audio-{side}.png"), scale_onto_square(width, height, pixels, side))


if __name__ == "__main__":
    main()
