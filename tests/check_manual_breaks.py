#!/usr/bin/env python3
"""tarnwick(1) breaks no name at a line's end: rendered by man at 72 and at
100 columns, no line ends inside a word, as a hyphenated path, option or
file name would (`roms/ac-` `traiser_DIP.smc`, `--ver-` `sion`).

    check_manual_breaks.py MAN tarnwick.1
"""
import os
import re
import subprocess
import sys

man, page = sys.argv[1], sys.argv[2]
broken = []
for width in (72, 100):
    env = dict(os.environ, MANWIDTH=str(width), LC_ALL="C.UTF-8", MANPAGER="cat", PAGER="cat")
    text = subprocess.run([man, "-l", page], env=env, capture_output=True, text=True, check=True).stdout
    if "SYNOPSIS" not in text:
        sys.exit(f"{man} -l {page} rendered no manual page")
    broken += [f"{width} columns: {line.strip()}" for line in text.splitlines() if re.search(r"\w[-\u2010]$", line)]
if broken:
    sys.exit("lines that end inside a word:\n" + "\n".join(broken))
