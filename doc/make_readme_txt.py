#!/usr/bin/env python3
"""Makes README.txt, the README of the Windows package, from its template and
the sections it shares with README.md, so that the two cannot drift apart.

    make_readme_txt.py README.md README.txt.in VERSION OUTPUT

A shared section stands in README.md between "<!-- begin NAME -->" and
"<!-- end NAME -->" and replaces "@NAME@" (upper case, "-" as "_") in the
template; what stands in it between "<!-- posix -->" and "<!-- end posix -->"
applies to other systems (or qualifies what Windows does) and is left out, and
"<!-- windows: TEXT -->", which README.md does not show, becomes TEXT, so that
README.txt says what Windows does plainly. Its Markdown becomes plain text that reads well in Notepad:
headings underlined, paragraphs and list items wrapped, tables as a term
followed by its indented meaning, no backticks or asterisks. Every line ends
in CR LF.
"""
import re
import sys
import textwrap

WIDTH = 78


def inline(text):
    return re.sub(r"\*\*(.*?)\*\*", r"\1", text).replace("`", "")


def wrap(text, first="", rest=""):
    return textwrap.wrap(inline(text), WIDTH, initial_indent=first, subsequent_indent=rest,
                         break_long_words=False, break_on_hyphens=False)


def plain(markdown):
    out = []
    block = []  # the lines of the paragraph or list item being read
    bullet = False

    def flush():
        nonlocal block
        if block:
            text = " ".join(line.strip() for line in block)
            out.extend(wrap(text[2:], "- ", "  ") if bullet else wrap(text))
        block = []

    for line in markdown.splitlines():
        if line.startswith("<!--"):
            continue
        heading = re.match(r"(#+) (.*)", line)
        if heading:
            flush()
            title = inline(heading.group(2))
            out += [title, ("-" if len(heading.group(1)) <= 2 else "~") * len(title)]
        elif line.startswith("|"):
            flush()
            cells = [cell.strip() for cell in line.strip("|").split(" | ")]
            if set(line) <= set("|-") or cells[0] == "Message":
                continue
            out += wrap(cells[0]) + wrap(cells[1], "    ", "    ") + [""]
        elif line.startswith("    ") and not block:
            out.append(line.rstrip())
        elif not line.strip():
            flush()
            if out and out[-1] != "":
                out.append("")
        elif line.startswith("- "):
            flush()
            bullet = True
            block = [line]
        else:
            if not block:
                bullet = False
            block.append(line)
    flush()
    while out and out[-1] == "":
        out.pop()
    return "\n".join(out)


def underlined(text):
    """Every heading's underline as long as the heading, whatever the
    version put into it."""
    lines = text.split("\n")
    for i in range(1, len(lines)):
        rule = lines[i].rstrip("\r")
        if len(rule) >= 3 and len(set(rule)) == 1 and rule[0] in "=-~" and lines[i - 1].strip():
            lines[i] = rule[0] * len(lines[i - 1].rstrip("\r"))
    return "\n".join(lines)


def main(readme, template, version, output):
    with open(readme, encoding="utf-8") as f:
        markdown = f.read()
    with open(template, encoding="utf-8") as f:
        text = f.read().replace("@VERSION@", version)
    for name, body in re.findall(r"<!-- begin (\S+) -->\n(.*?)<!-- end \1 -->", markdown, re.S):
        body = re.sub(r"<!-- posix -->.*?<!-- end posix -->", "", body, flags=re.S)
        body = re.sub(r"<!-- windows:\s(.*?)\s-->", r"\1", body, flags=re.S)
        text = text.replace("@" + name.upper().replace("-", "_") + "@", plain(body))
    text = underlined(text)
    left = re.findall(r"@[A-Z_]+@", text)
    if left:
        sys.exit(f"{template}: nothing in {readme} for {', '.join(left)}")
    with open(output, "w", encoding="utf-8", newline="\r\n") as f:
        f.write(text)


if __name__ == "__main__":
    main(*sys.argv[1:])
