#!/usr/bin/python3
"""The pixel at (x, y) of a PNG of 8-bit RGB or RGBA, printed as
"width height r g b"; with --run, "r g b first last": the pixel's colour
and the first and last x of the run of that colour (each channel within 6)
on its row, such as a bar's ends; with --count, the number of pixels of
the rectangle from (x, y) to (x1, y1), both included, whose colour is
within 6 of r g b in each channel, such as the pixels of an icon; with
--vivid, the number of pixels of the rectangle whose channels lie at least
60 apart (a coloured line or bar, not the greys of text, grid lines and
window backgrounds), such as the lines of a plot.

    png_pixel.py [--run] FILE X Y
    png_pixel.py --count FILE X Y X1 Y1 R G B
    png_pixel.py --vivid FILE X Y X1 Y1
"""
import struct, sys, zlib
run = sys.argv[1] == '--run'
count = sys.argv[1] == '--count'
vivid = sys.argv[1] == '--vivid'
count = count or vivid
if run or count:
    del sys.argv[1]
path, x, y = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
if count:
    x0, y0 = x, y
    x, y = int(sys.argv[4]), int(sys.argv[5])
    wanted = None if vivid else [int(v) for v in sys.argv[6:9]]
    found = 0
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
    if vivid and row >= y0:
        found += sum(max(current[i * bpp:i * bpp + 3]) - min(current[i * bpp:i * bpp + 3]) >= 60
                     for i in range(x0, x + 1))
    elif count and row >= y0:
        found += sum(all(abs(a - b) <= 6 for a, b in zip(current[i * bpp:i * bpp + 3], wanted))
                     for i in range(x0, x + 1))
if count:
    print(found)
    sys.exit(0)
pixel = lambda i: previous[i * bpp:i * bpp + 3]
if not run:
    print(width, height, *pixel(x))
    sys.exit(0)
same = lambda i: all(abs(a - b) <= 6 for a, b in zip(pixel(i), pixel(x)))
first = last = x
while first > 0 and same(first - 1):
    first -= 1
while last + 1 < width and same(last + 1):
    last += 1
print(*pixel(x), first, last)
