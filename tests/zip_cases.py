#!/usr/bin/env python3
"""The table of zip cases that both zip readers answer alike: the program's
(tests/unit/zip_cases_test.cpp) and the page's (tests/web/zip_cases_test.mjs).

    zip_cases.py OUT_DIR

writes each case's archive as OUT_DIR/<case>.zip and the table as
OUT_DIR/cases.txt, one line per case: its name, then what reading it as the
page reads a chosen zip must give, fields parted by tabs:

    taken  <entry as shown>  <game: 0 none, 1 ActRaiser ... 5 Robocop 3>  [aside=<files left aside>]
    refused  <the page's text key>  [<placeholder>=<its English words>]...   (placeholders sorted)
    not-zip

No real ROM is used: the images are synthetic, as in the other tests."""
import io
import os
import struct
import sys
import zipfile
import zlib

SITES = {
    1: ([0xA100, 0xA10A, 0xA126], b"\xAF\x00\x41\x00"),
    2: ([0x14ED, 0x151E, 0x1778], b"\xAD\x00\x41"),
    3: ([0x07EB], b"\xAD\x00\x41"),
    4: ([0x0AF8], b"\xAD\x00\x41"),
    5: ([0x00E6], b"\xAD\x00\x41"),
}
TITLES = {1: "ActRaiser", 2: "Addams Family", 3: "Lethal Weapon", 4: "Magic Floor", 5: "Robocop 3"}


def image(game, size=0x10000):
    """An unpatched image of `game`; filler bytes differ by 31, so that no
    instruction appears by chance."""
    data = bytearray((i * 31 + 7) & 0xFF for i in range(size))
    if game:
        sites, orig = SITES[game]
        for site in sites:
            data[site:site + len(orig)] = orig
    return bytes(data)


TEXT = b"Not a ROM at all.\n" * 100
SMALLEST = 0xE6 + 1  # the fewest bytes an image of any game has


def crc(data):
    return zlib.crc32(data) & 0xFFFFFFFF


def raw_zip(entries, comment=b""):
    """An archive written byte by byte, for those no tool makes. Each entry:
    name (text or bytes), bytes, method 0 or 8 (deflated here), or
    `deflated` data made elsewhere with its `size` and `crc`; `flags`, `crc`,
    `size` as given; `extra` bytes in the local header; `as`: a directory
    record that points at entry k's header and data."""
    parts, records, heads = [], [], []
    at = 0
    for e in entries:
        name = e["name"].encode() if isinstance(e["name"], str) else e["name"]
        if "as" in e:
            facts = dict(heads[e["as"]], name=name)
        else:
            raw = e.get("bytes", b"")
            method = 8 if "deflated" in e else e.get("method", 0)
            if "deflated" in e:
                data = e["deflated"]
            elif method == 8:
                packer = zlib.compressobj(9, zlib.DEFLATED, -15)
                data = packer.compress(raw) + packer.flush()
            else:
                data = raw
            facts = dict(name=name, method=method, flags=e.get("flags", 0), crc=e.get("crc", crc(raw)),
                         compressed=len(data), size=e.get("size", len(raw)), offset=at)
            extra = e.get("extra", b"")
            local = struct.pack("<IHHHIIIIHH", 0x04034B50, 20, facts["flags"], facts["method"], 0, facts["crc"],
                                facts["compressed"], facts["size"], len(name), e.get("extra_length", len(extra)))
            parts += [local, name, extra, data]
            at += len(local) + len(name) + len(extra) + len(data)
        heads.append(facts)
        records.append(struct.pack("<IHHHHIIIIHHHHHII", 0x02014B50, 20, 20, facts["flags"], facts["method"], 0,
                                   facts["crc"], facts["compressed"], facts["size"], len(name), 0, 0, 0, 0, 0,
                                   facts["offset"]) + name)
    directory = b"".join(records)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries) & 0xFFFF, len(entries) & 0xFFFF, len(directory),
                      at, len(comment))
    return bytearray(b"".join(parts) + directory + end + comment)


def tool_zip(entries, comment=b"", zip64=False):
    """An archive made by Python's zipfile: (name, bytes, method) entries."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data, method in entries:
            info = zipfile.ZipInfo(name, (2026, 12, 24, 0, 0, 0))
            info.compress_type = method
            with z.open(info, "w", force_zip64=zip64) as f:
                f.write(data)
        z.comment = comment
    return bytearray(out.getvalue())


def end_at(data):
    return data.rfind(b"PK\x05\x06")


def edit_end(data, offset, fmt, value):
    struct.pack_into(fmt, data, end_at(data) + offset, value)
    return data


def behind(program, data, counted_from_the_file=False):
    """An archive appended to a program, as a self-extracting archive is
    made: its offsets counted from its own start (as cat leaves them), or
    from the file's (as zip -A sets them)."""
    data = bytearray(data)
    if counted_from_the_file:
        end = end_at(data)
        count, _, start = struct.unpack_from("<HII", data, end + 10)
        at = start
        for _ in range(count):
            struct.pack_into("<I", data, at + 42, struct.unpack_from("<I", data, at + 42)[0] + len(program))
            at += 46 + sum(struct.unpack_from("<HHH", data, at + 28))
        edit_end(data, 16, "<I", start + len(program))
    return bytearray(program) + data


# A self-extracting archive's program, which holds no game.
PROGRAM = b"MZ" + TEXT[:3000]


STORED, DEFLATED, BZIP2 = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED, zipfile.ZIP_BZIP2


def refused(key, **args):
    return "\t".join(["refused", key] + [f"{k}={v}" for k, v in sorted(args.items())])


def taken(name, game, aside=None):
    return "\t".join(["taken", name, str(game)] + ([f"aside={aside}"] if aside else []))


def damaged(name, why):
    return refused("zip.damaged", name=name, why=why)


def cases():
    rom = image(1)
    yield "stored", raw_zip([{"name": "ActRaiser.sfc", "bytes": rom}]), taken("ActRaiser.sfc", 1)
    yield "deflated-in-a-folder", tool_zip([("roms/", b"", STORED), ("roms/Robocop 3.sfc", image(5), DEFLATED)]), \
        taken("roms/Robocop 3.sfc", 5)
    yield "behind-a-comment", tool_zip([("g.sfc", image(2), DEFLATED)], comment=b"PK\x05\x06 a comment"), taken("g.sfc", 2)
    yield "the-one-with-a-game", tool_zip([("readme.txt", TEXT, DEFLATED), ("g.sfc", image(3), DEFLATED),
                                           ("art\\cover.png", TEXT, STORED)]), taken("g.sfc", 3)
    yield "one-file-without-a-game", raw_zip([{"name": "a.txt", "bytes": TEXT}]), taken("a.txt", 0)
    # Too small to hold a game: never read, so its wrong CRC32 goes unseen.
    yield "one-small-file", raw_zip([{"name": "e.bin", "bytes": TEXT[:SMALLEST - 1], "crc": 1}]), taken("e.bin", 0)
    zeros = bytes(64 << 20)
    packer = zlib.compressobj(9, zlib.DEFLATED, -15)
    stream = {"deflated": packer.compress(zeros) + packer.flush(), "size": len(zeros), "crc": crc(zeros)}
    yield "one-large-file-whatever-its-size", raw_zip([{"name": "zeros.bin", **stream}]), taken("zeros.bin", 0)
    yield "no-game", raw_zip([{"name": "a.txt", "bytes": TEXT}, {"name": "b.bin", "bytes": TEXT}]), \
        refused("zip.no-game", count=2, files="a.txt and b.bin")
    many = [{"name": f"part {n}.bin", "bytes": TEXT} for n in range(13)]
    yield "no-game-in-many", raw_zip(many), \
        refused("zip.no-game", count=13, files=", ".join(f"part {n}.bin" for n in range(10)) + " and 3 more")
    yield "two-games", raw_zip([{"name": "x.sfc", "bytes": image(3)}, {"name": "y.sfc", "bytes": image(4), "method": 8}]), \
        refused("zip.several-games", count=2, files="x.sfc (Lethal Weapon) and y.sfc (Magic Floor)")
    yield "empty", tool_zip([]), refused("zip.no-file")
    yield "only-folders", raw_zip([{"name": "roms/"}, {"name": "art\\"}]), refused("zip.only-folders", folders="roms/ and art\\")
    yield "encrypted", raw_zip([{"name": "g.sfc", "bytes": rom, "flags": 1}]), refused("zip.encrypted", name="g.sfc")
    yield "bzip2", tool_zip([("g.sfc", rom, BZIP2)]), refused("zip.compressed", name="g.sfc", how="bzip2")
    yield "method-7", raw_zip([{"name": "g.sfc", "bytes": rom, "method": 7}]), refused("zip.compressed", name="g.sfc", how="method 7")
    left = raw_zip([{"name": "notes.bin", "bytes": TEXT, "method": 12}, {"name": "locked.bin", "bytes": TEXT, "flags": 0x40},
                    {"name": "bad.bin", "bytes": TEXT, "method": 8, "crc": 1}, {"name": "small.bin", "bytes": b"x", "flags": 1},
                    {"name": "g.sfc", "bytes": rom, "method": 8}])
    yield "left-aside", left, taken("g.sfc", 1, aside="notes.bin (compressed as bzip2), locked.bin (encrypted) and bad.bin (damaged)")
    yield "wrong-crc32", raw_zip([{"name": "g.sfc", "bytes": rom, "crc": 0x1234}]), \
        damaged("g.sfc", f"its CRC32 is {crc(rom):08x}, where the archive says 00001234")
    yield "wrong-crc32-beside-nothing", raw_zip([{"name": "bad.bin", "bytes": TEXT, "method": 8, "crc": 1}, {"name": "a.txt", "bytes": TEXT}]), \
        damaged("bad.bin", f"its CRC32 is {crc(TEXT):08x}, where the archive says 00000001")
    yield "zip64-local-header", tool_zip([("g.sfc", rom, DEFLATED)], zip64=True), refused("zip.zip64")
    with_locator = raw_zip([{"name": "g.sfc", "bytes": rom}])
    at = end_at(with_locator)
    with_locator[at:at] = struct.pack("<IIQI", 0x07064B50, 0, 0, 1)
    yield "zip64-locator", with_locator, refused("zip.zip64")
    yield "zip64-directory", edit_end(raw_zip([{"name": "g.sfc", "bytes": rom}]), 16, "<I", 0xFFFFFFFF), refused("zip.zip64")
    yield "split", edit_end(raw_zip([{"name": "g.sfc", "bytes": rom}]), 4, "<H", 1), refused("zip.split")
    yield "directory-past-end", edit_end(raw_zip([{"name": "g.sfc", "bytes": rom}]), 16, "<I", 0x20000), refused("zip.directory-past-end")
    bad_record = raw_zip([{"name": "g.sfc", "bytes": rom}])
    bad_record[bad_record.find(b"PK\x01\x02") + 2] = 0
    yield "directory-damaged", bad_record, refused("zip.directory-damaged")
    yield "overlapping", raw_zip([{"name": "zeros.bin", **stream}, *({"name": f"again {k}.bin", "as": 0} for k in range(39)),
                                  {"name": "g.sfc", "bytes": rom}]), refused("zip.overlap", name="zeros.bin", other="again 0.bin")
    into_directory = raw_zip([{"name": "g.sfc", "bytes": rom}])
    struct.pack_into("<I", into_directory, into_directory.find(b"PK\x01\x02") + 20, len(rom) + 10)
    yield "into-the-directory", into_directory, refused("zip.overlap", name="g.sfc", other="the archive's directory")
    misplaced = raw_zip([{"name": "g.sfc", "bytes": rom}])
    misplaced[0] = ord("Q")
    yield "header-misplaced", misplaced, damaged("g.sfc", "its header is not where the directory says")
    yield "ends-inside", raw_zip([{"name": "g.sfc", "bytes": rom, "extra_length": 0xFFFF}]), damaged("g.sfc", "the archive ends inside it")
    yield "runs-into-the-next", raw_zip([{"name": "g.sfc", "bytes": rom, "extra_length": 100}, {"name": "readme.txt", "bytes": TEXT}]), \
        damaged("g.sfc", "its data runs into what follows it in the archive")
    yield "sizes-disagree", raw_zip([{"name": "g.sfc", "bytes": rom, "size": len(rom) + 1}]), damaged("g.sfc", "its sizes disagree")
    for what, size in (("more", len(rom) - 1), ("less", len(rom) + 1)):
        yield f"inflates-to-{what}", raw_zip([{"name": "g.sfc", "bytes": rom, "method": 8, "size": size}]), \
            damaged("g.sfc", "it does not inflate to the size the archive gives")
    cut = raw_zip([{"name": "g.sfc", "bytes": rom, "method": 8}])
    data_end = cut.find(b"PK\x01\x02")
    yield "deflate-cut-short", raw_zip([{"name": "g.sfc", "deflated": bytes(cut[35:data_end - 40]), "size": len(rom), "crc": crc(rom)}]), \
        damaged("g.sfc", "it does not inflate to the size the archive gives")
    inner = bytes(tool_zip([("g.sfc", rom, DEFLATED)]))
    yield "zip-alone", tool_zip([("roms/inner.zip", inner, DEFLATED)]), \
        refused("zip.nested", name="roms/inner.zip", zip="zip-alone.zip", base="inner.zip")
    yield "zip-beside-text", tool_zip([("readme.txt", TEXT, STORED), ("roms/inner.zip", inner, STORED)]), \
        refused("zip.nested", name="roms/inner.zip", zip="zip-beside-text.zip", base="inner.zip")
    yield "zip-beside-a-game", tool_zip([("roms/inner.zip", inner, STORED), ("g.sfc", image(4), DEFLATED)]), taken("g.sfc", 4)
    yield "not-a-zip", bytearray(b"PK\x03\x04" + TEXT), "not-zip"
    # Behind a program: offsets moved by its bytes, or counted from the
    # file's start already; bytes between the directory and the end record,
    # where the directory stands where it says, move nothing; a directory
    # at neither place is damaged.
    yield "self-extracting-stored", behind(PROGRAM, raw_zip([{"name": "g.sfc", "bytes": image(4)}])), taken("g.sfc", 4)
    beside = tool_zip([("readme.txt", TEXT, DEFLATED), ("g.sfc", image(5), DEFLATED)])
    yield "self-extracting-deflated", behind(PROGRAM, beside), taken("g.sfc", 5)
    yield "self-extracting-counted-from-the-file", behind(PROGRAM, beside, True), taken("g.sfc", 5)
    gap = bytearray(beside)
    gap[end_at(gap):end_at(gap)] = bytes(7)
    yield "bytes-before-the-end-record", gap, taken("g.sfc", 5)
    yield "self-extracting-with-bytes-before-the-end-record", behind(PROGRAM, gap, True), taken("g.sfc", 5)
    yield "self-extracting-directory-lost", behind(PROGRAM, gap), refused("zip.directory-damaged")
    crowd = [{"name": f"part {k}.bin", "bytes": TEXT[:SMALLEST + 1]} for k in range(4097)]
    yield "too-many", raw_zip([*crowd, {"name": "g.sfc", "bytes": rom}]), refused("zip.too-many", count="4,098", most="4,096")
    spread = [{"name": f"zeros {k}.bin", **stream} for k in range(9)]
    yield "too-large", raw_zip([*spread, {"name": "g.sfc", "bytes": rom}]), \
        refused("zip.too-large", size="604,045,312 bytes", most="536,870,912 bytes")
    # Names as they are shown: UTF-8 with the flag or valid without it,
    # code page 437 otherwise; invalid UTF-8 under the flag as the browsers
    # decode it; a byte order mark dropped; control and direction
    # characters replaced; a long name cut in its middle.
    long = "Nintendo Super System " * 12 + "ActRaiser.sfc"
    for what, name, flags, shown in (
            ("utf-8-with-the-flag", "Café/アクト.sfc".encode(), 0x800, "Café/アクト.sfc"),
            ("utf-8-without-the-flag", "アクト.sfc".encode(), 0, "アクト.sfc"),
            ("code-page-437", b"Caf\x82 \xe0\xe1.sfc", 0, "Café αß.sfc"),
            ("invalid-utf-8-with-the-flag", b"bad\xe0\x80x\xf0\x9f\x98\xc3.sfc", 0x800, "bad\ufffd\ufffdx\ufffd\ufffd.sfc"),
            ("byte-order-mark", b"\xef\xbb\xbfbom.sfc", 0, "bom.sfc"),
            ("hidden-characters", "evil\u202egpj\u0007\u2066.sfc".encode(), 0x800, "evil\ufffdgpj\ufffd\ufffd.sfc"),
            ("long", f"roms/{long}".encode(), 0, f"roms/{long}"[:117] + "\u2026" + long[-40:]),
            ("long-wide", ("ア" * 60 + ".sfc").encode(), 0, "ア" * 39 + "\u2026" + "ア" * 12 + ".sfc")):
        yield f"name-{what}", raw_zip([{"name": name, "bytes": rom, "flags": flags}]), taken(shown, 1)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    lines = []
    for name, data, expected in cases():
        with open(os.path.join(out, f"{name}.zip"), "wb") as f:
            f.write(data)
        lines.append(f"{name}\t{expected}\n")
    with open(os.path.join(out, "cases.txt"), "w", encoding="utf-8") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
