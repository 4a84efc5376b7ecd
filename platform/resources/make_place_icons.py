#!/usr/bin/env python3
"""Draws the fallback pictures for folders, drives and the navigation buttons, used when the
icon theme has none. Standard library only; run it in this folder to regenerate the PNGs:
python3 make_place_icons.py"""
from pngfile import png

CLEAR = (0, 0, 0, 0)
OUTLINE = (70, 70, 70, 255)


def canvas(size):
    return [[CLEAR for _ in range(size)] for _ in range(size)]


def rect(px, x0, y0, x1, y1, fill, outline=OUTLINE):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            edge = x in (x0, x1) or y in (y0, y1)
            px[y][x] = outline if (edge and outline) else fill


def disc(px, cx, cy, r, fill, outline=OUTLINE):
    for y in range(len(px)):
        for x in range(len(px)):
            d = ((x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2) ** 0.5
            if d <= r - 1:
                px[y][x] = fill
            elif d <= r and outline:
                px[y][x] = outline


def line(px, x0, y0, x1, y1, colour):
    steps = max(abs(x1 - x0), abs(y1 - y0), 1)
    for i in range(steps + 1):
        x = round(x0 + (x1 - x0) * i / steps)
        y = round(y0 + (y1 - y0) * i / steps)
        if 0 <= x < len(px) and 0 <= y < len(px):
            px[y][x] = colour


def folder(fill, tab):
    px = canvas(16)
    rect(px, 1, 3, 7, 5, tab)
    rect(px, 1, 5, 14, 13, fill)
    return px


def open_folder():
    px = folder((236, 196, 92, 255), (214, 170, 60, 255))
    for y in range(8, 14):
        x0 = 3 + (13 - y) // 2
        for x in range(x0, 15):
            px[y][x] = (250, 220, 120, 255)
        px[y][x0] = OUTLINE
    line(px, 3, 8, 15, 8, OUTLINE)
    return px


def box(fill):
    px = canvas(16)
    rect(px, 1, 5, 14, 11, fill)
    return px


def hard_disk():
    px = box((200, 200, 200, 255))
    px[9][11] = (40, 200, 40, 255)
    px[9][12] = (40, 200, 40, 255)
    line(px, 3, 9, 8, 9, (120, 120, 120, 255))
    return px


def removable():
    px = canvas(16)
    rect(px, 4, 1, 11, 5, (190, 190, 190, 255))
    rect(px, 3, 5, 12, 14, (60, 110, 200, 255))
    line(px, 6, 2, 6, 3, OUTLINE)
    line(px, 9, 2, 9, 3, OUTLINE)
    return px


def floppy():
    px = canvas(16)
    rect(px, 1, 1, 14, 14, (60, 60, 140, 255))
    rect(px, 4, 1, 11, 5, (210, 210, 210, 255))
    rect(px, 3, 8, 12, 14, (245, 245, 245, 255))
    return px


def cdrom():
    px = canvas(16)
    disc(px, 8, 8, 7.5, (215, 215, 230, 255))
    disc(px, 8, 8, 2.5, (255, 255, 255, 255))
    return px


def network_drive():
    px = box((200, 200, 200, 255))
    line(px, 7, 12, 7, 14, OUTLINE)
    line(px, 2, 14, 13, 14, OUTLINE)
    px[8][11] = (40, 200, 40, 255)
    return px


def network():
    px = canvas(16)
    for x0, y0 in ((0, 1), (7, 6)):
        rect(px, x0, y0, x0 + 8, y0 + 5, (120, 170, 230, 255))
        line(px, x0 + 4, y0 + 6, x0 + 4, y0 + 7, OUTLINE)
        line(px, x0 + 2, y0 + 8, x0 + 6, y0 + 8, OUTLINE)
    return px


def pencil():
    px = canvas(24)
    for i in range(14):
        for w in range(-2, 3):
            x, y = 5 + i + w, 18 - i + w
            if 0 <= x < 24 and 0 <= y < 24:
                px[y][x] = (240, 180, 40, 255) if abs(w) < 2 else OUTLINE
    line(px, 3, 20, 5, 18, OUTLINE)
    rect(px, 17, 3, 19, 5, (230, 120, 130, 255), None)
    return px


def go_arrow():
    px = canvas(16)
    green = (60, 160, 60, 255)
    rect(px, 2, 6, 8, 9, green)
    for i in range(6):
        line(px, 8 + i, 2 + i, 8 + i, 13 - i, green if i < 5 else OUTLINE)
    return px


def home():
    px = canvas(16)
    for i in range(7):
        line(px, 7 - i, 1 + i, 8 + i, 1 + i, (200, 80, 60, 255))
    rect(px, 3, 8, 12, 14, (240, 230, 210, 255))
    rect(px, 7, 10, 9, 14, (140, 100, 60, 255))
    return px


PICTURES = {
    "place-folder": lambda: folder((236, 196, 92, 255), (214, 170, 60, 255)),
    "place-folder-hidden": lambda: folder((246, 234, 196, 255), (236, 222, 180, 255)),
    "place-folder-open": open_folder,
    "place-harddisk": hard_disk,
    "place-floppy": floppy,
    "place-cdrom": cdrom,
    "place-removable": removable,
    "place-network-drive": network_drive,
    "place-network": network,
    "place-pencil": pencil,
    "place-go": go_arrow,
    "place-home": home,
}

if __name__ == "__main__":
    for name, draw in PICTURES.items():
        with open(f"{name}.png", "wb") as f:
            f.write(png(draw()))
