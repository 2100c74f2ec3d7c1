"""Cuts an 8-bit RGB(A) PNG to the box around every pixel that differs from its bottom-right corner (the
desktop's colour) and writes it back as RGB. Usage: python3 scripts/png_crop.py FILE

read_png is also the end-to-end tests' reader of the host's screen images."""

import struct
import sys
import zlib


def read_png(path):
    """(width, height, rows): each row the bytes R, G, B of its pixels, of an 8-bit RGB or RGBA PNG without
    interlacing. Raises ValueError for a file that is no such PNG, zlib.error for damaged image data."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s is no PNG" % path)
    pos, idat, width, height, bpp = 8, b"", 0, 0, 3
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError("%s: not an 8-bit RGB PNG without interlacing" % path)
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
    raw, stride, rows, prev, i = zlib.decompress(idat), width * bpp, [], bytearray(width * bpp), 0
    if len(raw) < height * (1 + stride):
        raise ValueError("%s: the image data ends early" % path)
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b, c = prev[x], (prev[x - bpp] if x >= bpp else 0)
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line) if bpp == 3 else bytes(v for x in range(width) for v in line[x * 4:x * 4 + 3]))
        prev = line
    return width, height, rows


def chunk(kind, payload):
    return struct.pack(">I", len(payload)) + kind + payload + struct.pack(">I", zlib.crc32(kind + payload))


def main():
    path = sys.argv[1]
    try:
        width, height, rows = read_png(path)
    except (OSError, ValueError, zlib.error, struct.error) as e:
        sys.exit(str(e))
    desk = rows[-1][-3:]
    xs, ys = [], []
    for y, r in enumerate(rows):
        for x in range(width):
            if r[x * 3:x * 3 + 3] != desk:
                xs.append(x)
                ys.append(y)
    if not xs:
        sys.exit("%s shows nothing but the desktop" % path)
    x0, x1, y0, y1 = min(xs), max(xs) + 1, min(ys), max(ys) + 1
    body = b"".join(b"\0" + r[x0 * 3:x1 * 3] for r in rows[y0:y1])
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", x1 - x0, y1 - y0, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(body, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)
    print("wrote %s (%d x %d)" % (path, x1 - x0, y1 - y0))


if __name__ == "__main__":
    main()
