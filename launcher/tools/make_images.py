#!/usr/bin/env python3
"""Writes the launcher's own images: the splash PNG and the icon group.

  make_images.py SPLASH_PNG ICON_ICO

The splash is a 360 x 200 rounded card with a soft edge (alpha), the icon a
32 x 32 phone shape; both are drawn here so no binary lives in the tree.
"""
import struct
import sys
import zlib


def splash_pixels(width, height):
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            # Rounded rectangle with a 3-pixel soft border.
            r = 24
            dx = max(r - x, 0, x - (width - 1 - r))
            dy = max(r - y, 0, y - (height - 1 - r))
            dist = (dx * dx + dy * dy) ** 0.5
            alpha = 255 if dist <= r - 3 else max(0, int(255 * (r - dist) / 3))
            shade = 40 + (y * 60) // height
            band = 1 if 80 <= y <= 120 else 0
            red, green, blue = (230, 235, 245) if band else (shade, shade + 30, 120 + shade)
            row += bytes((red, green, blue, alpha))
        rows.append(bytes(row))
    return rows


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon():
    size = 32
    pixels = bytearray()
    for y in reversed(range(size)):  # bottom-up rows
        for x in range(size):
            inside = 8 <= x <= 23 and 2 <= y <= 29
            screen = 10 <= x <= 21 and 5 <= y <= 24
            if screen:
                pixels += bytes((200, 120, 40, 255))   # blue-ish screen (BGRA)
            elif inside:
                pixels += bytes((60, 60, 60, 255))
            else:
                pixels += bytes((0, 0, 0, 0))
    mask = bytes(size * 4)  # AND mask: 32 rows of 4 bytes, all opaque via alpha
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    image = info + bytes(pixels) + mask
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), 6 + 16)
    return header + entry + image


def main():
    width, height = 360, 200
    with open(sys.argv[1], "wb") as f:
        f.write(png(width, height, splash_pixels(width, height)))
    with open(sys.argv[2], "wb") as f:
        f.write(icon())


if __name__ == "__main__":
    main()
