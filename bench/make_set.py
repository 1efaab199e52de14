#!/usr/bin/env python3
"""Writes a synthetic ActRaiser set as MAME keeps it into a folder: random
chips with the game's instruction planted in ic3, each given MAME's CRC32 by
four bytes at its end (solved for: the sum is affine in their 32 bits), so
that the program sums them with SHA-1 too, as it does a real dump; beside
them the BIOS's ROM and the PROM. No real ROM.

    make_set.py FOLDER
"""
import os
import sys
import zlib


def force_crc32(chip, target):
    front = zlib.crc32(chip[:-4])

    def sum_with(tail):
        return zlib.crc32(tail.to_bytes(4, "little"), front)

    base = sum_with(0)
    # Each row: the bits of the sum that one bit of the tail flips, beside
    # the tail bits that make it; reduced until each sum bit has one row.
    rows = [(sum_with(1 << i) ^ base, 1 << i) for i in range(32)]
    for bit in range(32):
        pivot = next(r for r in range(bit, 32) if rows[r][0] >> bit & 1)
        rows[bit], rows[pivot] = rows[pivot], rows[bit]
        rows = [(p ^ rows[bit][0], t ^ rows[bit][1]) if r != bit and p >> bit & 1 else (p, t)
                for r, (p, t) in enumerate(rows)]
    tail = 0
    for bit in range(32):
        if (target ^ base) >> bit & 1:
            tail ^= rows[bit][1]
    chip[-4:] = tail.to_bytes(4, "little")
    assert zlib.crc32(chip) == target
    return chip


def main(folder):
    os.makedirs(folder, exist_ok=True)
    ic3 = bytearray(os.urandom(512 << 10))
    ic3[0xA100:0xA104] = b"\xAF\x00\x41\x00"
    files = {
        "act-rais.ic3": force_crc32(ic3, 0xC9F788C2),
        "act-rais.ic2": force_crc32(bytearray(os.urandom(512 << 10)), 0x4DF9CC63),
        "act-rais.ic8": os.urandom(32 << 10),
        "security.prm": os.urandom(16),
    }
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(*sys.argv[1:])
