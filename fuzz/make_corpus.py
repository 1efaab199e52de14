#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus: small synthetic images of each game, in
both states, and a few switch texts and answers. No real ROM is used."""
import os

GAMES = {
    "actraiser": ([0xA100, 0xA10A, 0xA126], b"\xAF\x00\x41\x00", b"\xEA\xEA\xA9"),
    "addams": ([0x14ED, 0x151E, 0x1778], b"\xAD\x00\x41", b"\xEA\xA9"),
    "lethal": ([0x07EB], b"\xAD\x00\x41", b"\xEA\xA9"),
    "magicfloor": ([0x0AF8], b"\xAD\x00\x41", b"\xEA\xA9"),
    "robocop": ([0x00E6], b"\xAD\x00\x41", b"\xEA\xA9"),
}

here = os.path.dirname(os.path.abspath(__file__))


def image(sites, form, extra):
    size = sites[-1] + len(form) + extra
    data = bytearray((i * 31 + 7) & 0xFF for i in range(size))
    data[sites[0]:sites[0] + len(form)] = form
    return bytes(data)


def write(target, name, data):
    folder = os.path.join(here, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


for name, (sites, orig, prefix) in GAMES.items():
    for state, form in (("orig", orig), ("patched", prefix + b"\x5A")):
        switches = b"\x5A\xA5" if state == "orig" else b"\xA5\x5A"
        write("image", f"{name}-{state}", switches + b"\x10" + image(sites, form, 2))
        write("run", f"{name}-{state}", b"\x08" + b"10100000" + image(sites, form, 0))
write("image", "robocop-cut", b"\x05\x80\x10" + image([0xE6], b"\xEA\xA9", -1))
write("run", "bad-switches", b"\x08" + b"1020000a" + image([0xE6], b"\xAD\x00\x41", 4))
write("run", "refused", b"\x08" + b"10100000" + bytes(300))

write("switches", "argument", b"\x01" + b"10100000")
write("switches", "argument-short", b"\x01" + b"1010000")
write("switches", "prompt", b"\x00" + b"10100000\n")
write("switches", "prompt-retries", b"\x00" + b"\n11110000xyz\n1111000x\r\n 1010000\n00000001\r\n")
write("switches", "prompt-eof", b"\x00" + b"1111")
