#!/usr/bin/env python3
"""The Windows README is plain text for Notepad: every line ends in CR LF,
and nothing of the Markdown it was made from, nor a placeholder, is left."""
import sys

path = sys.argv[1]
text = open(path, "rb").read().decode("utf-8")
problems = []
if text.replace("\r\n", "").count("\n") or not text.endswith("\r\n"):
    problems.append("a line does not end in CR LF")
problems += [f"{mark!r} is left in the text" for mark in ("`", "**", "<!--", "@") if mark in text]
problems += [f"{part!r} is missing" for part in ("What the switches do", "Error writing output file", "Robocop 3")
             if part not in text]
for problem in problems:
    print(f"{path}: {problem}")
sys.exit(1 if problems else 0)
