#!/usr/bin/python3
"""Writes the 36 built-in profession and specialisation icons and the
resource script that embeds them.

    make_icons.py OUTPUT_DIR

Each icon is a 12 x 12 RGBA PNG of the project's own simple design: a disc
in the profession's colour; a core profession shows it plain, its three
elite specialisations carry a white bar, a white post or a white cross on
it. OUTPUT_DIR gets NAME.png for every icon and icons.rc, which gives each
its resource id under the type "PNG".
"""
import pathlib
import struct
import sys
import zlib

SIDE = 12
# (name, resource id) per profession: the core icon, then the three elites,
# in the order the system loads them.
ICONS = [
    [("001", 133), ("e101", 144), ("e102", 154), ("e103", 163)],
    [("002", 135), ("e201", 145), ("e202", 155), ("e203", 164)],
    [("003", 136), ("e301", 146), ("e302", 156), ("e303", 165)],
    [("004", 137), ("e401", 147), ("e402", 157), ("e403", 166)],
    [("005", 139), ("e501", 148), ("e502", 158), ("e503", 167)],
    [("006", 140), ("e601", 149), ("e602", 159), ("e603", 168)],
    [("007", 141), ("e701", 151), ("e702", 160), ("e703", 169)],
    [("008", 142), ("e801", 152), ("e802", 161), ("e803", 170)],
    [("009", 143), ("e901", 153), ("e902", 162), ("e903", 171)],
]
COLOURS = [
    (114, 193, 217), (255, 212, 61), (208, 156, 89), (140, 220, 130), (192, 143, 149),
    (246, 138, 135), (182, 121, 213), (82, 167, 111), (209, 110, 90),
]
WHITE = (255, 255, 255)


def mark(kind, x, y):
    """Whether the elite mark of that kind covers pixel (x, y)."""
    bar = 5 <= y <= 6 and 3 <= x <= 8
    post = 5 <= x <= 6 and 3 <= y <= 8
    return {0: False, 1: bar, 2: post, 3: bar or post}[kind]


def pixels(colour, kind):
    rows = []
    centre = (SIDE - 1) / 2
    for y in range(SIDE):
        row = bytearray([0])  # filter: none
        for x in range(SIDE):
            d2 = (x - centre) ** 2 + (y - centre) ** 2
            if d2 > 5.6 ** 2:
                row += bytes((0, 0, 0, 0))
            elif d2 > 4.6 ** 2:
                row += bytes((*[c // 2 for c in colour], 255))  # the rim, darker
            elif mark(kind, x, y):
                row += bytes((*WHITE, 255))
            else:
                row += bytes((*colour, 255))
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(colour, kind):
    header = struct.pack(">IIBBBBB", SIDE, SIDE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(pixels(colour, kind), 9))
            + chunk(b"IEND", b""))


def main():
    out = pathlib.Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    lines = []
    for profession, icons in enumerate(ICONS):
        for kind, (name, resource) in enumerate(icons):
            path = out / f"{name}.png"
            path.write_bytes(png(COLOURS[profession], kind))
            lines.append(f'{resource} PNG "{path.as_posix()}"')
    (out / "icons.rc").write_text("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
