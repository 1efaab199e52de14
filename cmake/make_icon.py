#!/usr/bin/env python3
"""Draws tarnwick.exe's icon, a block of DIP switches, into an .ico file with
images of 16, 24, 32, 48 and 256 pixels: the 256-pixel one as PNG, the
others as 32-bit bitmaps with their alpha, as Windows expects them.

    make_icon.py OUTPUT

The same bytes on every run: nothing but the sizes decides the picture.
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 256)
BODY = (198, 40, 40)
SLOT = (244, 244, 240)
KNOB = (48, 48, 48)
SAMPLES = 4  # per pixel and axis, for smooth edges


def inside_round_rect(x, y, left, top, right, bottom, radius):
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def shapes(size):
    """The picture in a unit square, front to back: each switch's knob (up
    for on), its slot, then the block."""
    count = 8 if size >= 32 else 4
    on = (1, 0, 1, 1, 0, 1, 0, 0)[:count] if count == 8 else (1, 0, 1, 1)
    body = (0.03, 0.2, 0.97, 0.8, 0.06)
    pitch = (body[2] - body[0]) / count
    out = []
    for n in range(count):
        left = body[0] + pitch * (n + 0.15)
        right = body[0] + pitch * (n + 0.85)
        top, bottom = 0.3, 0.7
        knob_top = top + 0.03 if on[n] else (top + bottom) / 2 + 0.01
        out.append(((left + 0.012, knob_top, right - 0.012, knob_top + (bottom - top) / 2 - 0.04, 0.01), KNOB))
        out.append(((left, top, right, bottom, 0.02), SLOT))
    out.append((body, BODY))
    return out


def render(size):
    """RGBA rows, top first."""
    pieces = shapes(size)
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            total = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    for box, colour in pieces:
                        if inside_round_rect(x, y, *box):
                            for k in range(3):
                                total[k] += colour[k]
                            total[3] += 255
                            break
            n = SAMPLES * SAMPLES
            alpha = total[3] // n
            # Colour is averaged over the covered samples only.
            covered = total[3] // 255
            rgb = [t // covered if covered else 0 for t in total[:3]]
            row += bytes(rgb + [alpha])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def bitmap(size, rows):
    # Bottom row first, BGRA; the AND mask after it is all clear, the alpha
    # says what is seen.
    pixels = b"".join(bytes(row[i + k] for i in range(0, len(row), 4) for k in (2, 1, 0, 3)) for row in reversed(rows))
    mask = bytes(((size + 31) // 32) * 4 * size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(pixels) + len(mask), 0, 0, 0, 0)
    return header + pixels + mask


def main(output):
    images = []
    for size in SIZES:
        rows = render(size)
        images.append((size, png(size, rows) if size == 256 else bitmap(size, rows)))
    data = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in images:
        data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    data += b"".join(image for _, image in images)
    with open(output, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main(*sys.argv[1:])
