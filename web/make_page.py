#!/usr/bin/env python3
"""Joins the page's template, style, scripts, the compiled core and the switch
guide's data into one self-contained tarnwick.html.

The guide's games are joined to the program's game table by the game's id:
the compiled core is asked, under node, for the title of every id, and the
guide must hold each of those games once, with the same title.

Every inline script and style is named by its SHA-256 in the page's
Content-Security-Policy, so that nothing else can run in the page, and the
policy allows no connection of any kind.
"""
import argparse
import base64
import hashlib
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "doc"))
import make_switch_guide  # noqa: E402


def digest(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode() + "'"


IMPORT = re.compile(r'^import \{[^}]*\} from "\./([\w.-]+\.mjs)";\n', re.M)


def join_scripts(modules, script):
    """The page's one module: its modules, in the order given, whose exports
    become plain names, in front of its script. Each may import only the
    modules before it, and those imports go."""
    joined = []
    for name, text in [*modules, ("the page's script", script)]:
        before = {module for module, _ in modules[:len(joined)]}
        for imported in IMPORT.findall(text):
            if imported not in before:
                sys.exit(f"make_page.py: {name} imports {imported}, which is not one of the modules before it")
        text = re.sub(r"^export ", "", IMPORT.sub("", text), flags=re.M)
        if re.search(r"^(import|export)\b", text, re.M):
            sys.exit(f"make_page.py: {name} imports or exports what the page cannot join")
        joined.append(text)
    return "\n".join(joined)


def core_titles(node, core):
    """{id: title} of every game the compiled core knows."""
    ask = ("Promise.resolve(require(process.argv[1])()).then((core) => {"
           "const titles = {};"
           "for (let id = 1; id < 256; ++id) {"
           "const title = core.ccall('tw_title', 'string', ['number'], [id]);"
           "if (title) titles[id] = title; }"
           "console.log(JSON.stringify(titles)); });")
    out = subprocess.run([node, "-e", ask, os.path.abspath(core)], check=True, capture_output=True, text=True).stdout
    return {int(key): title for key, title in json.loads(out).items()}


def check_games(games, titles):
    ids = [game.get("id") for game in games]
    if sorted(ids, key=str) != sorted(titles, key=str):
        sys.exit(f"make_page.py: the guide's game ids {ids} are not the game table's {sorted(titles)}")
    for game in games:
        if game["title"] != titles[game["id"]]:
            sys.exit(f"make_page.py: game {game['id']} is {titles[game['id']]!r} in the table, {game['title']!r} in the guide")


def main():
    parser = argparse.ArgumentParser()
    for name in ("version", "template", "style", "script", "core", "guide", "node", "out"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--module", action="append", default=[],
                        help="a module the script imports, after those it imports itself")
    args = parser.parse_args()

    def read(path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    style = read(args.style)
    script = join_scripts([(os.path.basename(path), read(path)) for path in args.module], read(args.script))
    # The core's own code may name `fetch` and `XMLHttpRequest` for builds
    # that load their WebAssembly from a file; this one never does, and in
    # its scope neither exists.
    core = "\n".join([
        "globalThis.createTarnwickCore = (() => {",
        "const fetch = undefined, XMLHttpRequest = undefined;",
        read(args.core),
        "return createTarnwickCore;",
        "})();",
    ])
    with open(args.guide, encoding="utf-8") as f:
        data = json.load(f)
    check_games(data["games"], core_titles(args.node, args.core))
    # Only what the page shows: each value also as the printed guide words
    # it, with its sources.
    data = {"sources": data["sources"], "games": data["games"], "images": {"paragraphs": data["images"]["paragraphs"]}}
    for game in data["games"]:
        for group in game["groups"]:
            for value in group["values"]:
                value["line"] = make_switch_guide.reading(value)
    guide = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
    # A JSON text inside a script element must not close it.
    guide = guide.replace("</", "<\\/")
    policy = "; ".join([
        "default-src 'none'",
        f"script-src {digest(core)} {digest(script)} 'wasm-unsafe-eval'",
        f"style-src {digest(style)}",
        "connect-src 'none'",
        "form-action 'none'",
        "base-uri 'none'",
    ])
    values = {"POLICY": policy, "VERSION": args.version, "STYLE": style, "GUIDE": guide, "CORE": core,
              "SCRIPT": script}
    # One pass, so that nothing put in is read as a place holder.
    page = re.sub("@([A-Z]+)@", lambda m: values[m.group(1)], read(args.template))
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write(page)


if __name__ == "__main__":
    main()
