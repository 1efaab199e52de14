#!/usr/bin/env python3
"""Makes the switch guide of README.md and of tarnwick(1) from
doc/switch-guide.json, the one place where what the switches do is written.

    make_switch_guide.py GUIDE README.md tarnwick.1 [--write]

The guide stands in README.md between "<!-- begin switch-guide -->" and
"<!-- end switch-guide -->", and in tarnwick.1 between '.\\" begin
switch-guide' and '.\\" end switch-guide'. Without --write, exits 1 and names
the file when a committed guide is not what the data makes; with it,
rewrites them. The data is checked first: every value of a group sets the
group's switches and no other, the group's values cover every setting of
them once, and every ready-made line is a full switch text.
"""
import json
import re
import sys
import textwrap

README_WIDTH = 100
MANUAL_WIDTH = 78


def check_data(guide):
    for game in guide["games"]:
        where = game["title"]
        for group in game["groups"]:
            sets = [value["set"] for value in group["values"]]
            switches = {i for i, c in enumerate(sets[0]) if c != "."}
            if any(len(s) != 8 or {i for i, c in enumerate(s) if c != "."} != switches for s in sets):
                sys.exit(f"{where}, {group['name']}: every value must set the same switches")
            if any(set(s) - set("01.") for s in sets) or len(set(sets)) != 2 ** len(switches) or len(sets) != len(set(sets)):
                sys.exit(f"{where}, {group['name']}: the values must cover each setting of its switches once")
            for value in group["values"]:
                if not value["readings"] or any(set(r["sources"].replace(", ", "")) - {"A", "B", "C"} for r in value["readings"]):
                    sys.exit(f"{where}, {group['name']}: each reading names its sources, A, B or C")
        for preset in game["presets"]:
            if not re.fullmatch("[01]{8}", preset["set"]):
                sys.exit(f"{where}: the ready-made line {preset['text']!r} is not eight 0s and 1s")


def reading(value):
    """One value's meaning as the guide prints it: with its sources, or each
    source's reading where they differ."""
    readings = value["readings"]
    if len(readings) == 1:
        return f"{readings[0]['text']} ({readings[0]['sources']})"
    return "; ".join(f"{r['sources']}: {r['text']}" for r in readings)


def table(game):
    lines = ["SW 12345678"]
    for group in game["groups"]:
        lines += [f"   {value['set']}   {reading(value)}" for value in group["values"]]
    return lines


def wrap(text, width, first="", rest=""):
    return textwrap.wrap(text, width, initial_indent=first, subsequent_indent=rest,
                         break_long_words=False, break_on_hyphens=False)


def markdown(guide):
    out = ["## What the switches do", ""]
    for paragraph in guide["intro"]:
        out += wrap(paragraph, README_WIDTH) + [""]
    for source in guide["sources"]:
        out += wrap(f"{source['key']}: {source['text']}", README_WIDTH, "- ", "  ")
    out.append("")
    for paragraph in guide["outro"]:
        out += wrap(paragraph, README_WIDTH) + [""]
    for game in guide["games"]:
        out += [f"### {game['title']}", ""]
        out += ["    " + line for line in table(game)] + [""]
        out += wrap(" ".join(game["notes"]), README_WIDTH) + [""]
        out += wrap(game["mame"], README_WIDTH) + [""]
        for preset in game["presets"]:
            out += wrap(f"{preset['text']}: `{preset['set']}`", README_WIDTH, "- ", "  ")
        out.append("")
    images = guide["images"]
    out += [f"### {images['title']}", ""]
    for paragraph in images["paragraphs"]:
        out += wrap(paragraph, README_WIDTH) + [""]
    return "\n".join(out)


def roff_text(text):
    text = text.replace("\\", "\\e")
    text = re.sub(r"(?<=\d)-(?=\d)", r"\\(en", text)
    # A word with a hyphen in it is never broken there at a line's end.
    text = re.sub(r"(?<!\S)(?=\S*\w-\w)", r"\\%", text)
    return re.sub(r"`([^`]*)`", r"\\fB\1\\fR", text)


def roff_paragraph(text):
    # Wrapped before the escapes, so that no escape is cut in two; a line
    # that would start with a control character is made plain text.
    lines = wrap(text, MANUAL_WIDTH)
    return [("\\&" + line if line[:1] in ".'" else line) for line in map(roff_text, lines)]


def manual(guide):
    out = [".SH WHAT THE SWITCHES DO"]
    for paragraph in guide["intro"]:
        out += roff_paragraph(paragraph) + [".PP"]
    out.pop()
    for source in guide["sources"]:
        out += [".TP", f".B {source['key']}"] + roff_paragraph(source["text"])
    for paragraph in guide["outro"]:
        out += [".PP"] + roff_paragraph(paragraph)
    for game in guide["games"]:
        out += [f".SS {game['title']}", ".nf", ".ft CR"] + [roff_text(line) for line in table(game)]
        out += [".ft", ".fi", ".PP"] + roff_paragraph(" ".join(game["notes"]))
        out += [".PP"] + roff_paragraph(game["mame"])
        for preset in game["presets"]:
            out += [".IP \\(bu 2"] + roff_paragraph(f"{preset['text']}: `{preset['set']}`")
    images = guide["images"]
    out += [f".SS {images['title']}"]
    for paragraph in images["paragraphs"]:
        out += roff_paragraph(paragraph) + [".PP"]
    out.pop()
    return "\n".join(out) + "\n"


def replace_between(path, begin, end, body, write):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.index(begin) + len(begin)
    stop = text.index(end, start)
    made = text[:start] + "\n" + body + text[stop:]
    if made == text:
        return True
    if write:
        with open(path, "w", encoding="utf-8") as f:
            f.write(made)
        return True
    print(f"{path}: the switch guide is not what {sys.argv[1]} makes; run doc/make_switch_guide.py with --write")
    return False


def main(guide_path, readme, manpage, *flags):
    with open(guide_path, encoding="utf-8") as f:
        guide = json.load(f)
    check_data(guide)
    write = "--write" in flags
    ok = replace_between(readme, "<!-- begin switch-guide -->", "<!-- end switch-guide -->", markdown(guide), write)
    ok &= replace_between(manpage, '.\\" begin switch-guide', '.\\" end switch-guide', manual(guide), write)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main(*sys.argv[1:])
