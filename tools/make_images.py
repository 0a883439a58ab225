#!/usr/bin/env python3
"""Draws the two built-in images and the installed icons and writes them as PNG files.

splash.png: 330 x 152, 8 bits per pixel, palette (colour type 3).
icon.png:   32 x 32, 8 bits per channel, RGBA (colour type 6); also the 32 x 32 desktop icon.
icons/tandrel-N.png: the same picture at N x N for the desktop's icon theme (N = 48 ... 256).

Usage: tools/make_images.py resources/
"""
import struct
import sys
import zlib
from pathlib import Path


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(width, height, colour_type, rows, palette=None):
    out = b"\x89PNG\r\n\x1a\n"
    out += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    if palette is not None:
        out += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    out += chunk(b"IDAT", zlib.compress(raw, 9))
    out += chunk(b"IEND", b"")
    return out


def inside_mark(x, y, size):
    """A stylised T over a wave: the maker's mark, scaled to a square of side size."""
    u, v = x / size, y / size
    bar = 0.18 <= v <= 0.32 and 0.15 <= u <= 0.85
    stem = 0.32 <= v <= 0.85 and 0.42 <= u <= 0.58
    return bar or stem


def splash():
    width, height = 330, 152
    # Palette: 0..63 a blue gradient, 64 white, 65 accent.
    palette = [(10 + i, 40 + 2 * i, 90 + 2 * i) for i in range(64)]
    palette += [(255, 255, 255), (255, 170, 40)]
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            shade = min(63, (x + 2 * y) * 64 // (width + 2 * height))
            colour = shade
            mx, my = x - 24, y - 20
            if 0 <= mx < 72 and 0 <= my < 72 and inside_mark(mx, my, 72):
                colour = 64
            if 110 <= x <= 300 and 52 <= y <= 56:
                colour = 65
            row.append(colour)
        rows.append(row)
    return png(width, height, 3, rows, palette)


# Sizes of the desktop icons drawn besides the built-in 32 x 32 one.
LARGER_ICON_SIZES = (48, 64, 128, 256)


def icon(size=32):
    """The mark on a round blue badge; at size 32 this is the built-in window icon."""
    centre = (size - 1) / 2
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            dx, dy = x - centre, y - centre
            if dx * dx + dy * dy > centre * centre:
                row += [0, 0, 0, 0]
            elif inside_mark(x, y, size):
                row += [255, 255, 255, 255]
            else:
                row += [30, 90 + 64 * y // size, 170, 255]
        rows.append(row)
    return png(size, size, 6, rows)


def main():
    target = Path(sys.argv[1] if len(sys.argv) > 1 else "resources")
    (target / "splash.png").write_bytes(splash())
    (target / "icon.png").write_bytes(icon())
    (target / "icons").mkdir(exist_ok=True)
    for size in LARGER_ICON_SIZES:
        (target / "icons" / f"tandrel-{size}.png").write_bytes(icon(size))


if __name__ == "__main__":
    main()
