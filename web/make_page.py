#!/usr/bin/env python3
"""Joins the page's template, style, scripts, the compiled core and the switch
guide's data into one self-contained tarnwick.html.

The guide's games are joined to the program's game table by the game's id:
the compiled core is asked, under node, for the title of every id, and the
guide must hold each of those games once, with the same title.

Every inline script and style is named by its SHA-256 in the page's
Content-Security-Policy, so that nothing else can run in the page, and the
policy allows no connection of any kind, and no image but the page's own
icon, a data: URL, so that no browser asks a server for one. The core's
worker is made by the page from a blob: URL of the core's script and the
modules (held in the page as text, which runs nowhere until the page makes
the worker of it), the one kind of worker the policy allows.

Every name of the core that the scripts call must be one the compiled core
exports, and every name it exports must be called, so that a binding that
drifted from the core fails here rather than at a user's click.

The page's texts are one file per language (doc/texts/<tag>.json): each
language must have every text English has and no other, with the same
placeholders, and a translation of every text of the guide that the page
shows, keyed by its English words; every text the page names must be
English's, and every text of English named. The English lines that the
program's rules also write must be the core's own.
"""
import argparse
import base64
import hashlib
import html
import json
import os
import re
import subprocess
import sys
import tempfile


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
           "const lines = Object.fromEntries([0, ...Object.keys(titles)].map((id) =>"
           "[id, core.ccall('tw_detection_line', 'string', ['number', 'string'], [Number(id), 'NAME'])]));"
           "lines.invalid = core.ccall('tw_invalid_switches', 'string', [], []);"
           "const runtime = Object.keys(core).filter((k) => !k.startsWith('_'));"
           "console.log(JSON.stringify({ titles, names, lines, runtime })); });")
    out = json.loads(subprocess.run([node, "-e", ask, os.path.abspath(core)], check=True, capture_output=True, text=True).stdout)
    return {int(key): title for key, title in out["titles"].items()}, out["names"] + out["runtime"], out["lines"]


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
# What the bindings take from the core's module besides its functions.
RUNTIME = re.compile(r"\bcore\.(ccall|HEAP\w+)\b")


def check_binding(scripts, exported):
    """Every core name the scripts call is exported, and every one exported
    is called; the module holds what else of it they use."""
    runtime = {name for text in scripts for name in RUNTIME.findall(text)}
    if runtime - set(exported):
        sys.exit(f"make_page.py: the page uses {sorted(runtime - set(exported))}, which the core's module does not export")
    exported = [name for name in exported if name.startswith("tw_")]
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


PLACEHOLDER = re.compile(r"\{(\w+)\}")
USED = re.compile(r'\b(?:msg\(|between: )"([\w.-]+)"|data-t="([\w.-]+)"')


def guide_texts(guide):
    """Every text of the guide that the page shows, in English."""
    found = [source["text"] for source in guide["sources"]] + guide["images"]["paragraphs"][:2]
    for game in guide["games"]:
        found += [game["mame"], *game["notes"], *(preset["text"] for preset in game["presets"])]
        for group in game["groups"]:
            found += [group["name"], *(r["text"] for value in group["values"] for r in value["readings"])]
    return set(found)


def check_texts(languages, guide, sources, lines, titles):
    """Each language has every text and placeholder English has and no
    other text, and every text of the guide; the texts the page names are
    English's, and English's are named. Every fault is named at once."""
    problems = []
    fail = problems.append
    if "en" not in languages:
        sys.exit("make_page.py: there are no English texts (en.json)")
    english = languages["en"]["texts"]
    if "guide" in languages["en"]:
        fail("en.json has a guide of its own: English's is doc/switch-guide.json")
    wanted = guide_texts(guide)
    for tag, language in sorted(languages.items()):
        texts = language.get("texts", {})
        if not isinstance(language.get("name"), str) or not language["name"]:
            fail(f"{tag}.json names no language")
        if tag == "en":
            continue
        for key in sorted(english.keys() - texts.keys()):
            fail(f"{tag}.json has no text {key!r}")
        for key in sorted(texts.keys() - english.keys()):
            fail(f"{tag}.json has the text {key!r}, which English has not")
        for key, text in sorted(texts.items()):
            if key not in english:
                continue
            if not isinstance(text, str):
                fail(f"{tag}.json: the text {key!r} is not a string")
                continue
            if sorted(PLACEHOLDER.findall(text)) != sorted(PLACEHOLDER.findall(english[key])):
                fail(f"{tag}.json: the text {key!r} has placeholders {sorted(PLACEHOLDER.findall(text))}, "
                     f"where English has {sorted(PLACEHOLDER.findall(english[key]))}")
        translated = language.get("guide", {})
        for text in sorted(wanted - translated.keys()):
            fail(f"{tag}.json has no translation of the guide's {text!r}")
        for text in sorted(translated.keys() - wanted):
            fail(f"{tag}.json translates {text!r}, which the guide does not say")
        for text, words in translated.items():
            if not isinstance(words, str) or not words or words.count("`") % 2:
                fail(f"{tag}.json: the guide's {text!r} is translated as {words!r}")
    used = {key for text in sources for pair in USED.findall(text) for key in pair if key}
    if used - english.keys():
        fail(f"the page names texts that English has not: {sorted(used - english.keys())}")
    named = {key for key in english if any(f'"{key}"' in text for text in sources)}
    if english.keys() - named:
        fail(f"English has texts that the page never names: {sorted(english.keys() - named)}")
    # What the console program also says, the page says in its words.
    def fill(key, **args):
        return PLACEHOLDER.sub(lambda m: args.get(m.group(1), ""), english.get(key, ""))

    for game, title in titles.items():
        if fill("answer.detected", name="NAME", title=title) != "NAME: " + lines[str(game)]:
            fail(f"English's answer.detected is not the core's {lines[str(game)]!r}")
    if fill("answer.unsupported", name="NAME") != lines["0"]:
        fail(f"English's answer.unsupported is not the core's {lines['0']!r}")
    if english.get("switches.invalid") != lines["invalid"]:
        fail(f"English's switches.invalid is not the core's {lines['invalid']!r}")
    if problems:
        sys.exit("make_page.py: " + "\nmake_page.py: ".join(problems))


def json_in_script(value):
    """A JSON text to stand inside a script element, which it must not close."""
    return json.dumps(value, ensure_ascii=False, separators=(",", ":")).replace("</", "<\\/")


def english_html(template, english):
    """The template with each text the page names in it written in English,
    for a browser that runs no script; a text with placeholders is left to
    the script."""
    def put(m):
        text = english[m.group(2)]
        if PLACEHOLDER.search(text) or "`" in text:
            return m.group(0)
        return m.group(1) + html.escape(text, quote=False) + m.group(3)
    return re.sub(r'(<\w+[^>]*\bdata-t="([\w.-]+)"[^>]*>)(</\w+>)', put, template)


def main():
    parser = argparse.ArgumentParser()
    for name in ("version", "template", "style", "script", "core", "guide", "node", "out"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--module", action="append", default=[],
                        help="a module the script imports, after those it imports itself")
    parser.add_argument("--texts", action="append", default=[], help="a language's texts, <tag>.json")
    args = parser.parse_args()

    def read(path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    style = read(args.style)
    modules = [(os.path.basename(path), read(path)) for path in args.module]
    own_script = read(args.script)
    # The page's own words: every module and the script, each as written.
    sources = [text for _, text in modules] + [own_script]
    script = join_scripts(modules, own_script)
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
    data = json.loads(read(args.guide))
    check_parses(args.node, script, "the page's script")
    check_parses(args.node, worker, "the worker's script")
    titles, exported, lines = ask_core(args.node, args.core)
    check_games(data["games"], titles)
    check_binding(sources, exported)
    languages = {os.path.basename(path).removesuffix(".json"): json.loads(read(path)) for path in args.texts}
    template = read(args.template)
    check_texts(languages, data, [*sources, template], lines, titles)
    template = english_html(template, languages["en"]["texts"])
    # Only what the page shows.
    data = {"sources": data["sources"], "games": data["games"], "images": {"paragraphs": data["images"]["paragraphs"]}}
    guide = json_in_script(data)
    texts = json_in_script(dict(sorted(languages.items())))
    policy = "; ".join([
        "default-src 'none'",
        f"script-src {digest(core)} {digest(script)} 'wasm-unsafe-eval'",
        f"style-src {digest(style)}",
        # The page's icon, inline, so that the browser asks for none.
        "img-src data:",
        "worker-src blob:",
        "connect-src 'none'",
        "form-action 'none'",
        "base-uri 'none'",
    ])
    values = {"POLICY": policy, "VERSION": args.version, "STYLE": style, "GUIDE": guide, "TEXTS": texts, "CORE": core,
              "SCRIPT": script, "WORKER": worker}
    # One pass, so that nothing put in is read as a place holder.
    page = re.sub("@([A-Z]+)@", lambda m: values[m.group(1)], template)
    with open(args.out, "w", encoding="utf-8", newline="\n") as f:
        f.write(page)


if __name__ == "__main__":
    main()
