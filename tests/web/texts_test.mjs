// The page's languages: which one a browser's preferences choose, and
// make_page.py refusing texts that a language lacks or has beyond
// English's, run on copies of the texts in a folder of the test's own.
//
//     node --test texts_test.mjs
// with TARNWICK_SOURCE (the source tree), TARNWICK_CORE and TARNWICK_PYTHON.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

import { pickLanguage } from "./texts.mjs";

const source = process.env.TARNWICK_SOURCE;
const textsDir = path.join(source, "doc", "texts");
let dir;

before(() => {
	dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-texts-"));
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

test("the browser's first language that the page speaks is the page's, else English", () => {
	const tags = fs.readdirSync(textsDir).map((name) => name.replace(/\.json$/, ""));
	const cases = [
		[["fr-CA", "en"], "fr"],
		[["de"], "de"],
		[["ko", "it-CH", "fr"], "it"],
		[["pt"], "pt-BR"],
		[["pt-PT"], "pt-BR"],
		[["zh"], "zh-Hans"],
		[["zh-CN"], "zh-Hans"],
		[["zh-SG"], "zh-Hans"],
		[["zh-Hans-HK"], "zh-Hans"],
		[["zh-TW"], "zh-Hant"],
		[["zh-HK"], "zh-Hant"],
		[["zh_Hant"], "zh-Hant"],
		[["ca-ES-valencia"], "ca"],
		[["nb-NO", "sv"], "sv"],
		[["ko", "he"], "en"],
		[[], "en"],
	];
	for (const [preferred, tag] of cases)
		assert.equal(pickLanguage(preferred, tags), tag, preferred.join(" "));
});

// make_page.py as the build runs it, on the texts given.
function makePage(texts) {
	const web = path.join(source, "web");
	const modules = fs.readFileSync(path.join(web, "CMakeLists.txt"), "utf8").match(/^set\(modules ([^)]*)\)/m)[1].split(" ");
	const out = path.join(dir, "tarnwick.html");
	fs.rmSync(out, { force: true });
	const run = spawnSync(process.env.TARNWICK_PYTHON, [path.join(web, "make_page.py"), "--version", "0",
		"--template", path.join(web, "page.html"), "--style", path.join(web, "page.css"),
		...modules.map((name) => `--module=${path.join(web, name)}`), "--script", path.join(web, "page.js"),
		"--core", process.env.TARNWICK_CORE, "--node", process.execPath,
		"--guide", path.join(source, "doc", "switch-guide.json"),
		...Object.keys(texts).map((tag) => `--texts=${path.join(dir, "texts", `${tag}.json`)}`), "--out", out], { encoding: "utf8" });
	return { status: run.status, stderr: run.stderr, made: fs.existsSync(out) };
}

test("a language that lacks a text, or has one English has not, or drops a placeholder, fails the page's build", () => {
	const read = () => Object.fromEntries(fs.readdirSync(textsDir).map((name) =>
		[name.replace(/\.json$/, ""), JSON.parse(fs.readFileSync(path.join(textsDir, name), "utf8"))]));
	const cases = [
		["the texts as they are", () => {}, null],
		["a text missing", (t) => { delete t.fr.texts.copied; }, "fr.json has no text 'copied'"],
		["a text English has not", (t) => { t.de.texts["zip.extra"] = "Mehr"; }, "de.json has the text 'zip.extra', which English has not"],
		["a placeholder missing", (t) => { t.ja.texts["answer.detected"] = "{name}: 検出しました"; },
			"ja.json: the text 'answer.detected' has placeholders ['name'], where English has ['name', 'title']"],
		["a text of the guide missing", (t) => { delete t.es.guide["5 lives"]; }, "es.json has no translation of the guide's '5 lives'"],
		["a text the page names missing in English", (t) => {
			for (const tag of Object.keys(t))
				delete t[tag].texts.copied;
		}, "the page names texts that English has not: ['copied']"],
		["English's detection line not the core's", (t) => { t.en.texts["answer.detected"] = "{name}: {title} found"; },
			"English's answer.detected is not the core's"],
		["English's invalid switch text not the core's", (t) => { t.en.texts["switches.invalid"] = "Not a setting"; },
			"English's switches.invalid is not the core's 'Invalid switch settings'"],
		["a text of English that the page never names", (t) => {
			for (const tag of Object.keys(t))
				t[tag].texts["zip.unused"] = "Never shown";
		}, "English has texts that the page never names: ['zip.unused']"],
		["a text that is no string", (t) => { t.sv.texts.copied = ["Kopierad"]; }, "sv.json: the text 'copied' is not a string"],
	];
	for (const [what, change, says] of cases) {
		const texts = read();
		change(texts);
		fs.rmSync(path.join(dir, "texts"), { recursive: true, force: true });
		fs.mkdirSync(path.join(dir, "texts"));
		for (const [tag, file] of Object.entries(texts))
			fs.writeFileSync(path.join(dir, "texts", `${tag}.json`), JSON.stringify(file));
		const made = makePage(texts);
		if (says === null) {
			assert.equal(made.status, 0, `${what}: ${made.stderr}`);
			assert.ok(made.made, what);
		} else {
			assert.notEqual(made.status, 0, what);
			assert.ok(made.stderr.includes(says), `${what}: ${made.stderr}`);
			assert.equal(made.made, false, `${what}: a page was made`);
		}
	}
});
