#!/usr/bin/env python3
"""Renders the demo's test images and the map table into demo/images/.

Only the standard library: PNG chunks are written by hand through zlib, and
the noise comes from a fixed linear congruential generator, so every run
writes the same bytes.

    python3 tools/render-demo-images.py [OUTPUT_FOLDER]
"""
import math
import os
import struct
import sys
import zlib


def png_bytes(width, height, channels, depth, rows):
    """rows: lists of samples, channels * width per row."""
    colour_type = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
    fmt = ">%d%s" % (width * channels, "B" if depth == 8 else "H")
    raw = b"".join(b"\x00" + struct.pack(fmt, *row) for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


class Noise:
    def __init__(self, seed):
        self.state = seed

    def next(self):
        self.state = (self.state * 1103515245 + 12345) & 0x7FFFFFFF
        return self.state / 0x7FFFFFFF


def clamp(v, top=255):
    return max(0, min(top, int(v)))


def scene(width, height, noise):
    """A dull, low-contrast scene with four saturated shapes, a soft texture
    and a sprinkle of specks: every effect has something visible to change."""
    pixels = []
    for y in range(height):
        row = []
        for x in range(width):
            t = y / (height - 1)
            # Everything stays inside about 50..205, so stretching and equalising show.
            r, g, b = 90 + 40 * (1 - t), 110 + 30 * (1 - t), 150 - 50 * t
            if y > height * 0.7:
                r, g, b = 105 + 20 * math.sin(x / 9.0), 120, 80
            # Red disc, green square, blue triangle, yellow band.
            if (x - width * 0.22) ** 2 + (y - height * 0.36) ** 2 < (height * 0.2) ** 2:
                r, g, b = 185, 65, 60
            if width * 0.42 < x < width * 0.6 and height * 0.2 < y < height * 0.5:
                r, g, b = 65, 160, 75
            cx, top = width * 0.8, height * 0.15
            if y > top and abs(x - cx) < (y - top) * 0.6 and y < height * 0.55:
                r, g, b = 70, 80, 185
            if height * 0.6 < y < height * 0.67:
                r, g, b = 190, 175, 70
            # Soft texture, so shading and median have grain to work on.
            d = (noise.next() - 0.5) * 12
            r, g, b = r + d, g + d, b + d
            # Specks: the rank-order filters remove or grow them.
            s = noise.next()
            if s < 0.008:
                r = g = b = 205
            elif s < 0.016:
                r = g = b = 55
            row.append((clamp(r), clamp(g), clamp(b)))
        pixels.append(row)
    return pixels


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "demo", "images")
    os.makedirs(out, exist_ok=True)
    width, height = 240, 160
    noise = Noise(20261231)
    pixels = scene(width, height, noise)

    rows = [[v for p in row for v in p] for row in pixels]
    with open(os.path.join(out, "sample.png"), "wb") as f:
        f.write(png_bytes(width, height, 3, 8, rows))

    # The mask: 0 (effect applies) in a central disc, rising to 255 (source
    # kept) towards the edges.
    mask = []
    for y in range(height):
        row = []
        for x in range(width):
            d = math.hypot((x - width / 2) / (width / 2), (y - height / 2) / (height / 2))
            row.append(clamp((d - 0.45) / 0.3 * 255))
        mask.append(row)
    with open(os.path.join(out, "mask.png"), "wb") as f:
        f.write(png_bytes(width, height, 1, 8, mask))

    # A small 16-bit RGBA version with an alpha ramp, for the 16-bit paths.
    w16, h16 = 96, 64
    rows16 = []
    for y in range(h16):
        row = []
        for x in range(w16):
            r, g, b = pixels[y * height // h16][x * width // w16]
            alpha = clamp(65535 * (0.4 + 0.6 * x / (w16 - 1)), 65535)
            row += [r * 257 + (x * 13) % 257, g * 257, b * 257, alpha]
        rows16.append(row)
    with open(os.path.join(out, "sample16.png"), "wb") as f:
        f.write(png_bytes(w16, h16, 4, 16, rows16))

    # The map effect's tables (red, green, blue, 256 bytes each): four levels
    # of red, green inverted, blue kept.
    red = bytes(min(255, (i // 64) * 85) for i in range(256))
    green = bytes(255 - i for i in range(256))
    blue = bytes(range(256))
    with open(os.path.join(out, "posterize-invert.lut"), "wb") as f:
        f.write(red + green + blue)


if __name__ == "__main__":
    main()
