#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus: small synthetic images of each game, in
both states, a few switch texts and answers, and small zip archives of a
Robocop 3 image for the zip readers, the page's and the program's. No real
ROM is used."""
import io
import os
import struct
import zipfile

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


# Zips for the page's reader: the ways an archive holds its files, and
# the hostile ones, each small enough that a mutation often hits a field.
ROBOCOP = image([0xE6], b"\xAD\x00\x41", 7)
TEXT = b"Not a ROM.\n" * 24


def zipped(entries, method=zipfile.ZIP_DEFLATED, zip64=False, comment=b""):
    """Entries of a name, bytes, and optionally their own method."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data, *how in entries:
            info = zipfile.ZipInfo(name, (2026, 12, 24, 0, 0, 0))
            info.compress_type = how[0] if how else method
            with z.open(info, "w", force_zip64=zip64) as f:
                f.write(data)
        z.comment = comment
    return bytearray(out.getvalue())


def encrypted(data, name):
    # Bit 0 of the flags, in the entry's local header and directory record:
    # zipfile writes no encrypted entry of its own.
    for sig, head, flags in ((b"PK\x03\x04", 30, 6), (b"PK\x01\x02", 46, 8)):
        at = data.find(sig)
        while at >= 0:
            if data[at + head:at + head + len(name)] == name.encode():
                data[at + flags] |= 1
            at = data.find(sig, at + 1)
    return data


def overlapping(data):
    # The directory's one record twice, both pointing at the same data.
    end = data.rfind(b"PK\x05\x06")
    cd_size, cd_start = struct.unpack_from("<II", data, end + 12)
    record = data[cd_start:cd_start + cd_size]
    tail = bytearray(data[end:])
    struct.pack_into("<HHI", tail, 8, 2, 2, 2 * cd_size)
    return data[:cd_start] + record + record + tail


STORED, BZIP2 = zipfile.ZIP_STORED, zipfile.ZIP_BZIP2
write("zip", "stored", zipped([("Robocop 3.sfc", ROBOCOP, STORED)]))
write("zip", "deflated", zipped([("Robocop 3.sfc", ROBOCOP)]))
write("zip", "folder-and-text", zipped([("roms/", b""), ("roms/readme.txt", TEXT), ("roms\\Robocop 3.sfc", ROBOCOP)]))
write("zip", "two-games", zipped([("a.sfc", ROBOCOP, STORED), ("b.sfc", ROBOCOP, STORED)]))
write("zip", "names", zipped([("caf\u00e9\u202egpj.sfc", ROBOCOP), ("empty.txt", b"")]))
write("zip", "left-aside", encrypted(zipped([("notes.txt", TEXT, BZIP2), ("locked.sfc", ROBOCOP, STORED), ("Robocop 3.sfc", ROBOCOP)]), "locked.sfc"))
write("zip", "overlapping", overlapping(zipped([("Robocop 3.sfc", ROBOCOP)])))
write("zip", "empty", zipped([]))
write("zip", "zip64", zipped([("Robocop 3.sfc", ROBOCOP)], zip64=True))
write("zip", "nested", zipped([("inner.zip", bytes(zipped([("Robocop 3.sfc", ROBOCOP)])), STORED)], comment=b"a comment"))
# A program with the archive appended, its offsets counted from the
# archive's own start, as a self-extracting archive is made.
write("zip", "self-extracting", b"MZ" + TEXT + zipped([("readme.txt", TEXT), ("Robocop 3.sfc", ROBOCOP, STORED)]))
