#!/usr/bin/env python3
"""Joins the page's template, style, script, the compiled core and the switch
guide's data into one self-contained tarnwick.html.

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
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "doc"))
import make_switch_guide  # noqa: E402


def digest(text):
    return "'sha256-" + base64.b64encode(hashlib.sha256(text.encode("utf-8")).digest()).decode() + "'"


def main():
    parser = argparse.ArgumentParser()
    for name in ("version", "template", "style", "script", "core", "guide", "out"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()

    def read(path):
        with open(path, encoding="utf-8") as f:
            return f.read()

    style = read(args.style)
    script = read(args.script)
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
    # Each value as the printed guide words it, with its sources.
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
        "img-src data:",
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
