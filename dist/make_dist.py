#!/usr/bin/env python3
"""Packs a release into one folder, the same bytes on every machine that
builds the same commit:

    tarnwick-VERSION-windows-x86_64.zip   tarnwick.exe, README.txt, LICENSE.txt in one folder of that name
    tarnwick_VERSION_amd64.deb            the program, its manual, its desktop entry, its documents, the page
    tarnwick-VERSION.tar.gz               the source at that commit, as git archive makes it
    tarnwick-VERSION.html                 the page, which needs nothing beside it
    SHA256SUMS                            the checksums of the four

Every time stamp is SOURCE_DATE_EPOCH (the commit's time), and the
changelog's date the release's, from the manual's .TH line; entries go in a
fixed order, owned by root, with fixed modes; nothing of the build folder,
the user or the host is written.

    make_dist.py --source DIR --version V --epoch SECONDS --linux FILE --windows DIR --web FILE --out DIR
"""
import argparse
import calendar
import email.utils
import gzip
import hashlib
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

MAINTAINER = "The Tarnwick developers <developers@tarnwick.invalid>"
DESCRIPTION = """\
Description: build DIP switch settings into Nintendo Super System ROM images
 Tarnwick recognises which of five Nintendo Super System arcade games a ROM
 image holds (ActRaiser, Addams Family, Lethal Weapon, Magic Floor, Robocop 3)
 and writes a copy in which the game finds a chosen setting of its eight DIP
 switches, so that an emulator or a flash cart runs it with that setting.
"""


def gzipped(data):
    out = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=out, mtime=0) as f:
        f.write(data)
    return out.getvalue()


def make_zip(path, folder, files, epoch):
    """A .zip that unpacks into one folder."""
    stamp = time.gmtime(epoch)[:6]
    with zipfile.ZipFile(path, "w") as archive:
        entry = zipfile.ZipInfo(folder + "/", date_time=stamp)
        entry.create_system = 3
        entry.external_attr = (0o040755 << 16) | 0x10
        archive.writestr(entry, b"")
        for name, source, mode in files:
            entry = zipfile.ZipInfo(f"{folder}/{name}", date_time=stamp)
            entry.create_system = 3
            entry.external_attr = (0o100000 | mode) << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            with open(source, "rb") as f:
                archive.writestr(entry, f.read(), compresslevel=9)


def copyright_file(license_text):
    """Debian's machine-readable copyright: the MIT terms after their title
    and copyright line, under the name Debian gives them."""
    lines = license_text.strip().splitlines()
    terms = lines[next(i for i, line in enumerate(lines) if line.startswith("Permission")):]
    return ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
            "Upstream-Name: tarnwick\n\n"
            "Files: *\n"
            "Copyright: 2026 The Tarnwick developers\n"
            "License: Expat\n" + "".join(f" {line}\n" if line.strip() else " .\n" for line in terms))


def release_date(manual, version):
    """The release's date, which the manual's .TH line gives, written once
    there; that line's version must be the release's."""
    title = re.search(rb'^\.TH TARNWICK 1 (\d{4}-\d\d-\d\d) "Tarnwick ([^"]*)"', manual, re.M)
    if not title or title.group(2).decode() != version:
        sys.exit(f"make_dist.py: the manual's .TH line does not name version {version}")
    return calendar.timegm(time.strptime(title.group(1).decode(), "%Y-%m-%d"))


def changelog(version, date):
    return (f"tarnwick ({version}) unstable; urgency=medium\n\n"
            f"  * Release {version}.\n\n"
            f" -- {MAINTAINER}  {email.utils.formatdate(date)}\n")


def shlib_depends(binary):
    """The Depends field for what the binary really links, as Debian's own
    tool works it out."""
    with tempfile.TemporaryDirectory() as work:
        os.mkdir(os.path.join(work, "debian"))
        with open(os.path.join(work, "debian", "control"), "w") as f:
            f.write("Source: tarnwick\n\nPackage: tarnwick\nArchitecture: amd64\n")
        out = subprocess.run(["dpkg-shlibdeps", "-O", os.path.abspath(binary)], cwd=work, check=True,
                             capture_output=True, text=True).stdout
    return out.strip().split("=", 1)[1]


def make_deb(path, args, epoch):
    with tempfile.TemporaryDirectory() as work:
        root = os.path.join(work, "root")
        with open(os.path.join(args.source, "LICENSE"), encoding="utf-8") as f:
            license_text = f.read()
        with open(os.path.join(args.source, "doc", "tarnwick.1"), "rb") as f:
            manual = f.read()
        with open(args.linux, "rb") as f:
            program = f.read()
        with open(os.path.join(args.source, "doc", "tarnwick.desktop"), "rb") as f:
            desktop = f.read()
        with open(args.web, "rb") as f:
            page = f.read()
        date = release_date(manual, args.version)
        files = [
            ("usr/bin/tarnwick", program, 0o755),
            ("usr/share/applications/tarnwick.desktop", desktop, 0o644),
            ("usr/share/doc/tarnwick/changelog.gz", gzipped(changelog(args.version, date).encode()), 0o644),
            ("usr/share/doc/tarnwick/copyright", copyright_file(license_text).encode(), 0o644),
            ("usr/share/man/man1/tarnwick.1.gz", gzipped(manual), 0o644),
            ("usr/share/tarnwick/tarnwick.html", page, 0o644),
        ]
        for name, data, mode in files:
            target = os.path.join(root, name)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            with open(target, "wb") as f:
                f.write(data)
            os.chmod(target, mode)
        size = sum((len(data) + 1023) // 1024 for _, data, _ in files)
        control = (f"Package: tarnwick\nVersion: {args.version}\nArchitecture: amd64\n"
                   f"Maintainer: {MAINTAINER}\nInstalled-Size: {size}\n"
                   f"Depends: {shlib_depends(os.path.join(root, 'usr/bin/tarnwick'))}\n"
                   f"Section: utils\nPriority: optional\n" + DESCRIPTION)
        os.makedirs(os.path.join(root, "DEBIAN"))
        with open(os.path.join(root, "DEBIAN", "control"), "w") as f:
            f.write(control)
        with open(os.path.join(root, "DEBIAN", "md5sums"), "w") as f:
            f.writelines(f"{hashlib.md5(data).hexdigest()}  {name}\n" for name, data, _ in files)
        for folder, dirs, names in os.walk(root):
            for name in dirs:
                os.chmod(os.path.join(folder, name), 0o755)
            for name in dirs + names + [""]:
                os.utime(os.path.join(folder, name), (epoch, epoch))
        os.chmod(root, 0o755)
        os.chmod(os.path.join(root, "DEBIAN", "control"), 0o644)
        os.chmod(os.path.join(root, "DEBIAN", "md5sums"), 0o644)
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(epoch))
        subprocess.run(["dpkg-deb", "--root-owner-group", "-Zxz", "--build", root, path], check=True, env=env,
                       stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    for option in ("source", "version", "linux", "windows", "web", "out"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--epoch", type=int, required=True)
    args = parser.parse_args()
    shutil.rmtree(args.out, ignore_errors=True)
    os.makedirs(args.out)
    names = {
        "zip": f"tarnwick-{args.version}-windows-x86_64.zip",
        "deb": f"tarnwick_{args.version}_amd64.deb",
        "tar": f"tarnwick-{args.version}.tar.gz",
        "html": f"tarnwick-{args.version}.html",
    }
    make_zip(os.path.join(args.out, names["zip"]), f"tarnwick-{args.version}-windows-x86_64",
             [("tarnwick.exe", os.path.join(args.windows, "tarnwick.exe"), 0o755),
              ("README.txt", os.path.join(args.windows, "README.txt"), 0o644),
              ("LICENSE.txt", os.path.join(args.windows, "LICENSE.txt"), 0o644)], args.epoch)
    make_deb(os.path.join(args.out, names["deb"]), args, args.epoch)
    subprocess.run(["git", "-C", args.source, "archive", "--format=tar.gz", f"--prefix=tarnwick-{args.version}/",
                    "-o", os.path.abspath(os.path.join(args.out, names["tar"])), "HEAD"], check=True)
    shutil.copyfile(args.web, os.path.join(args.out, names["html"]))
    os.chmod(os.path.join(args.out, names["html"]), 0o644)
    with open(os.path.join(args.out, "SHA256SUMS"), "w") as sums:
        for name in sorted(names.values()):
            with open(os.path.join(args.out, name), "rb") as f:
                sums.write(f"{hashlib.sha256(f.read()).hexdigest()}  {name}\n")


if __name__ == "__main__":
    main()
