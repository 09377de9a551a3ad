#!/usr/bin/env python3
"""Writes the demo launcher folder's pictures, the ones its autorun.inf names:

  make_demo_graphics.py GRAPHICS_FOLDER

Banner.png (the band across the top of the main and progress dialogs) and
Logo.png (the phone beside the introduction). They are drawn here, with the
PNG writer of the launcher's own image generator, so no binary lives in the
tree.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
from make_images import png  # noqa: E402

# The banner spans the main and the progress dialog: both are 300 dialog
# units wide in their 8-point "MS Shell Dlg" font, 525 px at 96 dpi (a
# narrower picture leaves a grey notch at the right).
BANNER = (525, 65)
LOGO = (72, 78)


def banner_pixels(width, height):
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            # A deep blue band that lightens to the right, with a thin light
            # line along its lower edge and three rising bars on the right.
            shade = (x * 90) // width
            red, green, blue = 20 + shade // 3, 45 + shade // 2, 110 + shade
            if y >= height - 4:
                red, green, blue = 230, 235, 245
            for i, top in enumerate((38, 26, 14)):
                left = width - 90 + i * 22
                if left <= x < left + 14 and top <= y < height - 10:
                    red, green, blue = 240, 170 + i * 25, 60
            row += bytes((red, green, blue, 255))
        rows.append(bytes(row))
    return rows


def logo_pixels(width, height):
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            body = 16 <= x < width - 16 and 4 <= y < height - 4
            screen = 22 <= x < width - 22 and 12 <= y < height - 20
            button = abs(x - width // 2) <= 3 and height - 15 <= y < height - 9
            if screen:
                pixel = (70, 140, 220, 255)
            elif button:
                pixel = (200, 200, 200, 255)
            elif body:
                pixel = (45, 45, 50, 255)
            else:
                pixel = (0, 0, 0, 0)
            row += bytes(pixel)
        rows.append(bytes(row))
    return rows


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, size, pixels in (("Banner.png", BANNER, banner_pixels), ("Logo.png", LOGO, logo_pixels)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(png(size[0], size[1], pixels(*size)))


if __name__ == "__main__":
    main()
