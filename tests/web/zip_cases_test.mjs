// The table of zip cases that the program's zip reader answers too
// (tests/zip_cases.py, in the folder TARNWICK_ZIP_CASES): every archive is
// read by the page's reader, with the page's own probe of the core, and what
// it gives is what the table says.
//
//     node --test zip_cases_test.mjs    (TARNWICK_CORE, TARNWICK_ZIP_CASES set)
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import path from "node:path";
import { test } from "node:test";

import { probeOf } from "./choose.mjs";
import { bindCore } from "./core.mjs";
import { languageOf, plain } from "./texts.mjs";
import { openZip } from "./zip.mjs";

const folder = process.env.TARNWICK_ZIP_CASES;
const english = languageOf("en", JSON.parse(fs.readFileSync(new URL("./en.json", import.meta.url))));
const words = (item) => plain(english, item, assert.fail);

// What the reader gives, in the table's words.
function outcome(opened) {
	if (opened.notZip)
		return "not-zip";
	if (opened.refusal) {
		const args = Object.entries(opened.refusal.args).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
		return ["refused", opened.refusal.key, ...args.map(([name, value]) => `${name}=${words(value)}`)].join("\t");
	}
	const aside = opened.lines.find((line) => line.key === "zip.aside" || line.key === "zip.aside-one");
	return ["taken", opened.entry.name, opened.game, ...(aside ? [`aside=${words(aside.args.files)}`] : [])].join("\t");
}

test("the page's reader gives what the table of zip cases says", async () => {
	const rules = bindCore(await createRequire(import.meta.url)(process.env.TARNWICK_CORE)());
	const probe = probeOf(rules);
	const table = fs.readFileSync(path.join(folder, "cases.txt"), "utf8").split("\n").filter((line) => line !== "");
	assert.ok(table.length > 0);
	for (const line of table) {
		const [name, ...expected] = line.split("\t");
		const file = new File([await fs.openAsBlob(path.join(folder, `${name}.zip`))], `${name}.zip`);
		assert.equal(outcome(await openZip(file, probe, () => true)), expected.join("\t"), name);
	}
	assert.equal(rules.openImages(), 0);
});
