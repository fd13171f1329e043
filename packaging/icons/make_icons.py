#!/usr/bin/python3
"""Renders the application icon from kuredora.svg (needs rsvg-convert from librsvg2-bin).

Writes kuredora-{16,32,128,256}.png here and the 16 x 16 window icon as raw RGBA pixels
(1024 bytes) into src/shell/window_icon_rgba.inc. The outputs are committed; the build does not
run this.
"""
import pathlib
import struct
import subprocess
import zlib

HERE = pathlib.Path(__file__).resolve().parent
SHELL = HERE.parent.parent / "src" / "shell"


def rgba_pixels(png: bytes) -> bytes:
    """Decodes an 8-bit RGBA, non-interlaced PNG, as rsvg-convert writes it."""
    pos, idat, width = 8, b"", 0
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        body = png[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert (depth, color, interlace) == (8, 6, 0), "expected 8-bit RGBA"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, previous = zlib.decompress(idat), width * 4, [], bytearray(width * 4)
    for y in range(len(raw) // (stride + 1)):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = previous[x]
            c = previous[x - 4] if x >= 4 else 0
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
        rows.append(bytes(line))
        previous = line
    return b"".join(rows)


for size in (16, 32, 128, 256):
    subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), str(HERE / "kuredora.svg"),
                    "-o", str(HERE / f"kuredora-{size}.png")], check=True)

pixels = rgba_pixels((HERE / "kuredora-16.png").read_bytes())
assert len(pixels) == 1024
lines = [", ".join(str(b) for b in pixels[i:i + 16]) + "," for i in range(0, 1024, 16)]
(SHELL / "window_icon_rgba.inc").write_text(
    "// 16 x 16 RGBA pixels of the window icon, made by packaging/icons/make_icons.py.\n"
    + "\n".join(lines) + "\n")
