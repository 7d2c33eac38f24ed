#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes a rectangle of an XWD file of 24 or 32 bits a pixel, such as Xvfb's screen with
-fbdir, as a PNG, with nothing but Python's standard library.

usage: xwd-to-png.py SCREEN.xwd OUT.png [X Y WIDTH HEIGHT]"""
import struct
import sys
import zlib


def main():
    data = open(sys.argv[1], "rb").read()
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    byte_order, bytes_per_line, colours = header[7], header[12], header[19]
    pixels = header_size + colours * 12
    x, y, w, h = (int(v) for v in sys.argv[3:7]) if len(sys.argv) > 3 else (0, 0, width, height)
    x, y = max(0, x), max(0, y)
    w, h = min(w, width - x), min(h, height - y)
    rows = []
    for row in range(y, y + h):
        line = data[pixels + row * bytes_per_line:pixels + (row + 1) * bytes_per_line]
        out = bytearray(b"\0")
        for column in range(x, x + w):
            b0, b1, b2, b3 = line[column * 4:column * 4 + 4]
            out += bytes((b2, b1, b0) if byte_order == 0 else (b1, b2, b3))
        rows.append(bytes(out))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))
    open(sys.argv[2], "wb").write(png)


if __name__ == "__main__":
    main()
