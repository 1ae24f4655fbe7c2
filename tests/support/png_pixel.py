#!/usr/bin/python3
"""The pixel at (x, y) of a PNG of 8-bit RGB or RGBA, printed as
"width height r g b".

    png_pixel.py FILE X Y
"""
import struct, sys, zlib
path, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, 'rb').read()
assert data[:8] == b'\x89PNG\r\n\x1a\n', 'not a PNG'
pos, idat, width = 8, b'', 0
while pos < len(data):
    length, kind = struct.unpack('>I4s', data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b'IHDR':
        width, height, depth, colour = struct.unpack('>IIBB', body[:10])
        assert depth == 8 and colour in (2, 6) and body[12] == 0, 'not 8-bit RGB(A), not interlaced'
        bpp = 3 if colour == 2 else 4
    elif kind == b'IDAT':
        idat += body
    pos += 12 + length
raw = zlib.decompress(idat)
stride = width * bpp
previous = bytearray(stride)
for row in range(y + 1):
    line = raw[row * (stride + 1):(row + 1) * (stride + 1)]
    kind, current = line[0], bytearray(line[1:])
    for i in range(stride):
        a = current[i - bpp] if i >= bpp else 0
        b = previous[i]
        c = previous[i - bpp] if i >= bpp else 0
        if kind == 1: current[i] = (current[i] + a) & 255
        elif kind == 2: current[i] = (current[i] + b) & 255
        elif kind == 3: current[i] = (current[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            current[i] = (current[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    previous = current
print(width, height, *previous[x * bpp:x * bpp + 3])
