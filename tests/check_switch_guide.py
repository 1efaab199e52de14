#!/usr/bin/env python3
"""The switch guide is written twice, in README.md and in tarnwick(1): both
must list the same settings with the same meanings, game by game."""
import re
import sys

SETTING = re.compile(r"^ *([01.]{8})   (.+)$")


def settings(path):
    with open(path, encoding="utf-8") as f:
        return [m.groups() for m in map(SETTING.match, f) if m]


readme, manual = settings(sys.argv[1]), settings(sys.argv[2])
if not readme or readme != manual:
    for a, b in zip(readme + [None] * len(manual), manual + [None] * len(readme)):
        if a != b:
            print(f"README.md has {a}, tarnwick.1 has {b}")
            break
    sys.exit(1)
