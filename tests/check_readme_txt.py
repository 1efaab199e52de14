#!/usr/bin/env python3
"""The Windows README is plain text for Notepad: every line ends in CR LF,
nothing of the Markdown it was made from, nor a placeholder, is left, each
heading's underline is as long as the heading, and it speaks of nothing that
only other systems have, nor of Windows as if other systems were beside it."""
import sys

path = sys.argv[1]
text = open(path, "rb").read().decode("utf-8")
problems = []
if text.replace("\r\n", "").count("\n") or not text.endswith("\r\n"):
    problems.append("a line does not end in CR LF")
problems += [f"{mark!r} is left in the text" for mark in ("`", "**", "<!--", "@") if mark in text]
problems += [f"{part!r} is about other systems" for part in ("loop of symbolic links", "pipe") if part in text]
problems += [f"{part!r} qualifies a text that is only for Windows" for part in ("On Windows",) if part in text]
lines = text.split("\r\n")
problems += [f"the underline of {lines[i - 1]!r} is not as long" for i in range(1, len(lines))
             if len(lines[i]) >= 3 and set(lines[i]) in ({"="}, {"-"}, {"~"}) and len(lines[i]) != len(lines[i - 1])]
problems += [f"{part!r} is missing" for part in ("What the switches do", "Error writing output file", "Robocop 3")
             if part not in text]
for problem in problems:
    print(f"{path}: {problem}")
sys.exit(1 if problems else 0)
