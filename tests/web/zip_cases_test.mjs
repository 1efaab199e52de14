// The table of zip cases that the program's zip reader answers too
// (tests/zip_cases.py, in the folder TARNWICK_ZIP_CASES): every archive is
// chosen on the page, under node with the page's own logic and core, and
// what the page makes of it is what the table says.
//
//     node --test zip_cases_test.mjs    (TARNWICK_CORE, TARNWICK_ZIP_CASES set)
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { test } from "node:test";

import { openChosen } from "./choose.mjs";
import { bindCore } from "./core.mjs";
import { languageOf, plain } from "./texts.mjs";

const folder = process.env.TARNWICK_ZIP_CASES;
const english = languageOf("en", JSON.parse(fs.readFileSync(new URL("./en.json", import.meta.url))));
const words = (item) => plain(english, item, assert.fail);

// What the page answers, in the table's words: its headline names the
// refusal, or the file of the zip taken (the game found in it, or none).
function outcome(answer) {
	const [first] = answer.lines;
	if (first.key === "answer.not-zip")
		return "not-zip";
	if (first.key === "answer.zip-refused") {
		const { key, args } = first.args.why;
		const named = Object.entries(args).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
		return ["refused", key, ...named.map(([name, value]) => `${name}=${words(value)}`)].join("\t");
	}
	assert.ok(["answer.detected", "answer.unsupported"].includes(first.key), first.key);
	assert.equal(first.args.name.key, "answer.in-zip");
	const aside = answer.lines.find((line) => line.key === "zip.aside" || line.key === "zip.aside-one");
	return ["taken", words(first.args.name.args.entry), answer.image?.game ?? 0, ...(aside ? [`aside=${words(aside.args.files)}`] : [])].join("\t");
}

test("the page reads every zip of the table of zip cases as the table says", async () => {
	const rules = bindCore(await createRequire(import.meta.url)(process.env.TARNWICK_CORE)());
	const table = fs.readFileSync(path.join(folder, "cases.txt"), "utf8").split("\n").filter((line) => line !== "");
	assert.ok(table.length > 0);
	for (const line of table) {
		const [name, ...expected] = line.split("\t");
		const file = new File([await fs.openAsBlob(path.join(folder, `${name}.zip`))], `${name}.zip`);
		const answer = await openChosen(rules, [file], () => true);
		answer.image?.image.close();
		assert.equal(outcome(answer), expected.join("\t"), name);
	}
	assert.equal(rules.openImages(), 0);
});
