#!/usr/bin/env python3
"""Draws resources/Image1.bmp: the window's emblem, a telephone set with sound waves and a level meter,
156 x 80 pixels with a 256-colour palette. The flat background is the colour of the bottom-left pixel, which
the window shows as transparent.

Usage: make_image1.py [output.bmp]   (default: Image1.bmp beside this script's folder)
"""
import math
import os
import struct
import sys

WIDTH, HEIGHT = 156, 80

# Palette: index 0 is the background (the transparent colour); the rest are the emblem's colours.
BACKGROUND = 0
PALETTE = [
    (255, 0, 255),   # 0 background
    (24, 52, 112),   # 1 handset, dark blue
    (52, 104, 188),  # 2 handset, light edge
    (30, 140, 60),   # 3 waves, green
    (200, 30, 30),   # 4 recording dot, red
    (250, 250, 250), # 5 highlight
    (90, 90, 90),    # 6 meter frame, grey
    (120, 200, 90),  # 7 meter, light green
    (240, 200, 40),  # 8 meter, yellow
]


def in_rounded_rect(x, y, cx, cy, w, h, r):
    """Inside a rectangle of w x h centred on (cx, cy) with corners rounded by r."""
    dx = max(abs(x - cx) - (w / 2.0 - r), 0.0)
    dy = max(abs(y - cy) - (h / 2.0 - r), 0.0)
    return dx * dx + dy * dy <= r * r


def in_handset(x, y):
    """The handset resting on the set: a thick arc with the ear and mouth cups at its ends."""
    cx, cy = 43.0, 42.0
    d = math.hypot(x - cx, y - cy)
    angle = math.degrees(math.atan2(-(y - cy), x - cx))  # 0 right, 90 up
    if 26.0 <= d <= 34.0 and 28.0 <= angle <= 152.0:
        return True
    return in_rounded_rect(x, y, 14.5, 30.0, 23, 11, 4) or in_rounded_rect(x, y, 71.5, 30.0, 23, 11, 4)


def in_body(x, y):
    """The set: a trapezoid, wider at the bottom."""
    if not 37 <= y <= 73:
        return False
    t = (y - 37) / 36.0
    left = 19 - 12 * t
    right = 67 + 12 * t
    return left <= x <= right


def pixel(x, y):
    if in_handset(x, y):
        return 2 if not in_handset(x, y - 2) else 1  # a lighter rim along the top
    if in_body(x, y):
        d = math.hypot(x - 43.0, y - 57.0)
        if d <= 3.5:
            return 1
        if d <= 11.0:
            # The dial: a white disc with its finger holes.
            for k in range(8):
                a = math.radians(60 + k * 34)
                if math.hypot(x - (43 + 7.5 * math.cos(a)), y - (57 - 7.5 * math.sin(a))) <= 1.6:
                    return 1
            return 5
        return 2 if y <= 38 else 1
    # Sound waves leaving the ear piece: three arcs.
    wx, wy = 84.0, 28.0
    d = math.hypot(x - wx, y - wy)
    angle = math.degrees(math.atan2(-(y - wy), x - wx))
    if -45.0 <= angle <= 45.0:
        for r in (8.0, 15.0, 22.0):
            if abs(d - r) <= 1.3:
                return 3
    # The recording dot, top right.
    if math.hypot(x - 140.0, y - 12.0) <= 7.0:
        return 5 if math.hypot(x - 138.0, y - 10.0) <= 2.0 else 4
    # A level meter along the bottom right: bars of growing height.
    if 112 <= x < 152 and 40 <= y < 74:
        if x in (112, 151) or y in (40, 73):
            return 6
        bar = (x - 114) // 5
        if 0 <= bar < 7 and (x - 114) % 5 < 3:
            top = 71 - (bar + 1) * 4
            if top <= y <= 71:
                return 8 if bar >= 5 else 7
    return BACKGROUND


def write_bmp(path):
    palette = PALETTE + [(0, 0, 0)] * (256 - len(PALETTE))
    rows = []
    for y in range(HEIGHT - 1, -1, -1):  # bottom-up
        row = bytes(pixel(x, y) for x in range(WIDTH))
        row += b"\0" * ((4 - len(row) % 4) % 4)
        rows.append(row)
    pixels = b"".join(rows)
    palette_bytes = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    offset = 14 + 40 + len(palette_bytes)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, 0, len(pixels), 3780, 3780, 256, 0)
    with open(path, "wb") as f:
        f.write(header + info + palette_bytes + pixels)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "Image1.bmp")
    write_bmp(out)
