#!/usr/bin/env python3
"""Writes the program's toolbar strips and its start-up picture as uncompressed BMP files.

Toolbar strips: 24-bit, the background in the key colour RGB(216, 233, 236) that the program
replaces by the button face, black for pixels that show through. The start-up picture: 8-bit
indexed with its own colour table. Run from this folder: python3 make_pictures.py
"""
import math
import struct

KEY = (216, 233, 236)
BLACK = (0, 0, 0)


def write_bmp24(path, width, height, pixel):
    row = (width * 3 + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):
        line = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            line += bytes((b, g, r))
        line += b"\0" * (row - width * 3)
        data += line
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def write_bmp8(path, width, height, palette, index):
    row = (width + 3) & ~3
    data = bytearray()
    for y in range(height - 1, -1, -1):
        line = bytearray(index(x, y) for x in range(width))
        line += b"\0" * (row - width)
        data += line
    table = b"".join(bytes((b, g, r, 0)) for (r, g, b) in palette)
    offset = 54 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(data), 2835, 2835,
                       len(palette), 0)
    with open(path, "wb") as f:
        f.write(header + info + table + data)


def strip(size, glyphs, hot):
    """One image per glyph; glyph(u, v) -> colour or None (u, v in 0..1)."""
    def pixel(x, y):
        i, px = divmod(x, size)
        u, v = (px + 0.5) / size, (y + 0.5) / size
        # A black frame one pixel inside the edge shows through (transparent).
        if px == 0 or y == 0 or px == size - 1 or y == size - 1:
            return BLACK
        c = glyphs[i](u, v)
        if c is None:
            return KEY
        if hot:
            c = tuple(min(255, int(ch * 0.6 + 255 * 0.4)) for ch in c)
        return c
    return pixel


def play(u, v):
    if 0.25 <= u <= 0.8 and abs(v - 0.5) <= (0.8 - u) * 0.6:
        return (40, 150, 60)
    return None


def stop(u, v):
    if 0.25 <= u <= 0.75 and 0.25 <= v <= 0.75:
        return (190, 40, 40)
    return None


def magnifier(sign):
    def glyph(u, v):
        d = math.hypot(u - 0.42, v - 0.42)
        if 0.22 <= d <= 0.3:
            return (50, 70, 120)
        if u > 0.6 and v > 0.6 and abs((u - 0.6) - (v - 0.6)) < 0.08 and u < 0.9:
            return (50, 70, 120)
        if sign and d < 0.2:
            if abs(v - 0.42) < 0.04 and abs(u - 0.42) < 0.14:
                return (30, 30, 30)
            if sign == "+" and abs(u - 0.42) < 0.04 and abs(v - 0.42) < 0.14:
                return (30, 30, 30)
        return None
    return glyph


def zoom_rect(u, v):
    on_edge = (abs(u - 0.2) < 0.04 or abs(u - 0.8) < 0.04) and 0.2 <= v <= 0.8 or \
              (abs(v - 0.2) < 0.04 or abs(v - 0.8) < 0.04) and 0.2 <= u <= 0.8
    if on_edge and int((u + v) * 10) % 2 == 0:
        return (50, 70, 120)
    return None


def main():
    run = [play, stop]
    zoom = [magnifier("+"), magnifier("-"), zoom_rect]
    for name, size, glyphs, hot in [("bitmap390.bmp", 48, run, False),
                                    ("bitmap391.bmp", 48, run, True),
                                    ("bitmap392.bmp", 32, run, False),
                                    ("bitmap393.bmp", 32, run, True),
                                    ("bitmap397.bmp", 32, zoom, False),
                                    ("bitmap398.bmp", 24, zoom, False)]:
        write_bmp24(name, size * len(glyphs), size, strip(size, glyphs, hot))

    # Start-up picture: a deep blue ground fading to teal, a beam pressing on a drop.
    palette = [(int(10 + 20 * t), int(30 + 110 * t), int(90 + 80 * t))
               for t in (i / 199 for i in range(200))]
    palette += [(230, 230, 235), (250, 200, 60), (120, 200, 230)]
    palette += [(0, 0, 0)] * (256 - len(palette))
    width, height = 680, 529

    def index(x, y):
        if 300 <= x <= 380 and 60 <= y <= 330:
            return 200  # beam
        if 200 <= x <= 480 and 330 <= y <= 345:
            return 200  # beam tip
        if math.hypot((x - 340) / 1.6, y - 400) < 55 and y >= 345:
            return 202  # specimen
        if 120 <= x <= 560 and 455 <= y <= 470:
            return 201  # base
        t = (x / width * 0.6 + y / height * 0.4)
        return min(199, int(t * 199))

    write_bmp8("bitmap160.bmp", width, height, palette, index)


if __name__ == "__main__":
    main()
