#!/usr/bin/env python3
"""Joins the page's template, style, scripts, the compiled core and the switch
guide's data into one self-contained tarnwick.html.

The guide's games are joined to the program's game table by the game's id:
the compiled core is asked, under node, for the title of every id, and the
guide must hold each of those games once, with the same title.

Every inline script and style is named by its SHA-256 in the page's
Content-Security-Policy, so that nothing else can run in the page, and the
policy allows no connection of any kind. The core's worker is made by the
page from a blob: URL of the core's script and the modules (held in the page
as text, which runs nowhere until the page makes the worker of it), the one
kind of worker the policy allows.

Every name of the core that the scripts call must be one the compiled core
exports, and every name it exports must be called, so that a binding that
drifted from the core fails here rather than at a user's click.
"""
import argparse
import base64
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "doc"))
import make_switch_guide  # noqa: E402


def digest(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode() + "'"


IMPORT = re.compile(r'^import \{[^}]*\} from "\./([\w.-]+\.mjs)";\n', re.M)


def join_scripts(modules, script, script_name="the page's script"):
    """The page's one module: its modules, in the order given, whose exports
    become plain names, in front of its script. Each may import only the
    modules before it, and those imports go."""
    joined = []
    for name, text in [*modules, (script_name, script)]:
        before = {module for module, _ in modules[:len(joined)]}
        for imported in IMPORT.findall(text):
            if imported not in before:
                sys.exit(f"make_page.py: {name} imports {imported}, which is not one of the modules before it")
        text = re.sub(r"^export ", "", IMPORT.sub("", text), flags=re.M)
        if re.search(r"^(import|export)\b", text, re.M):
            sys.exit(f"make_page.py: {name} imports or exports what the page cannot join")
        joined.append(text)
    return "\n".join(joined)


def ask_core(node, core):
    """({id: title} of every game the compiled core knows, [the names it
    exports])."""
    ask = ("Promise.resolve(require(process.argv[1])()).then((core) => {"
           "const titles = {};"
           "for (let id = 1; id < 256; ++id) {"
           "const title = core.ccall('tw_title', 'string', ['number'], [id]);"
           "if (title) titles[id] = title; }"
           "const names = Object.keys(core).filter((k) => k.startsWith('_tw_')).map((k) => k.slice(1));"
           "console.log(JSON.stringify({ titles, names })); });")
    out = json.loads(subprocess.run([node, "-e", ask, os.path.abspath(core)], check=True, capture_output=True, text=True).stdout)
    return {int(key): title for key, title in out["titles"].items()}, out["names"]


def check_parses(node, text, what):
    """The joined modules parse as one module: two of them that declare the
    same name would otherwise fail only as the page opens."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "joined.mjs")
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        checked = subprocess.run([node, "--check", path], capture_output=True, text=True)
    if checked.returncode != 0:
        sys.exit(f"make_page.py: {what} does not parse once its modules are joined:\n{checked.stderr}")


CALLED = re.compile(r"""["'](tw_\w+)["']""")


def check_binding(scripts, exported):
    """Every core name the scripts call is exported, and every one exported
    is called."""
    called = {name for text in scripts for name in CALLED.findall(text)}
    if called - set(exported):
        sys.exit(f"make_page.py: the page calls {sorted(called - set(exported))}, which the core does not export")
    if set(exported) - called:
        sys.exit(f"make_page.py: the core exports {sorted(set(exported) - called)}, which nothing calls")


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
    modules = [(os.path.basename(path), read(path)) for path in args.module]
    script = join_scripts(modules, read(args.script))
    worker = join_scripts(modules, "startInWorker();\n", "the worker's start")
    if "</script" in worker.lower():
        sys.exit("make_page.py: the worker's text would close the element that holds it")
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
    check_parses(args.node, script, "the page's script")
    check_parses(args.node, worker, "the worker's script")
    titles, exported = ask_core(args.node, args.core)
    check_games(data["games"], titles)
    check_binding([text for _, text in modules] + [read(args.script)], exported)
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
        "worker-src blob:",
        "connect-src 'none'",
        "form-action 'none'",
        "base-uri 'none'",
    ])
    values = {"POLICY": policy, "VERSION": args.version, "STYLE": style, "GUIDE": guide, "CORE": core,
              "SCRIPT": script, "WORKER": worker}
    # One pass, so that nothing put in is read as a place holder.
    page = re.sub("@([A-Z]+)@", lambda m: values[m.group(1)], read(args.template))
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write(page)


if __name__ == "__main__":
    main()
