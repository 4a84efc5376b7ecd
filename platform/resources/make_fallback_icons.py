#!/usr/bin/env python3
"""Draws the fallback file-type pictures (a sheet with a folded corner and a coloured band)
that stand in when the icon theme has no picture for a type. Standard library only; run it
in this folder to regenerate the PNGs: python3 make_fallback_icons.py"""
from pngfile import png

KINDS = {
    # name: band colour (r, g, b)
    "generic": (128, 128, 128),
    "image": (52, 132, 228),
    "text": (90, 90, 90),
    "audio": (230, 97, 0),
    "video": (145, 65, 172),
    "archive": (152, 106, 68),
}


def sheet(size, band):
    outline = (96, 96, 96, 255)
    paper = (255, 255, 255, 255)
    fold = (214, 214, 214, 255)
    clear = (0, 0, 0, 0)
    left, right = size * 3 // 16, size - size * 3 // 16 - 1
    top, bottom = size // 16, size - size // 16 - 1
    corner = size // 4
    band_top, band_bottom = size * 9 // 16, size * 12 // 16
    pixels = []
    for y in range(size):
        row = []
        for x in range(size):
            inside = left <= x <= right and top <= y <= bottom
            cut = x - (right - corner) > y - top  # above the fold's diagonal
            if not inside or (cut and x > right - corner and y < top + corner):
                row.append(clear)
            elif x in (left, right) or y in (top, bottom) or (
                    x > right - corner and y < top + corner and x - (right - corner) == y - top):
                row.append(outline)
            elif x >= right - corner and y <= top + corner and x - (right - corner) < y - top \
                    and (x == right - corner or y == top + corner):
                row.append(outline)
            elif x > right - corner and y < top + corner:
                row.append(fold)
            elif band_top <= y <= band_bottom and left < x < right:
                row.append(band + (255,))
            else:
                row.append(paper)
        pixels.append(row)
    return pixels


if __name__ == "__main__":
    for name, band in KINDS.items():
        for size in (16, 32):
            with open(f"{name}-{size}.png", "wb") as f:
                f.write(png(sheet(size, band)))
