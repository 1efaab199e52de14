// The WebAssembly core under node against the console program, on a few
// hundred generated images, settings and names: the same detection line, the
// same derived name, and an IPS patch that gives the bytes it writes.
//
//     node --test core_test.mjs    (TARNWICK_CORE, TARNWICK_BIN set)
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import test from "node:test";

import { applyIps, games, makeImage, random } from "./images.mjs";

const createCore = createRequire(import.meta.url)(process.env.TARNWICK_CORE);
const program = process.env.TARNWICK_BIN;

function call(core, name, returns, types, args) {
	return core.ccall(name, returns, types, args);
}

// Hands an image to the core as the page does, and reads back all it says.
function coreSays(core, image, name, switches) {
	core.image = image;
	assert.equal(call(core, "tw_take", "number", ["number"], [image.length]), 1);
	const game = call(core, "tw_detect", "number", [], []);
	const says = {
		game,
		line: call(core, "tw_detection_line", "string", ["string"], [name]),
		afterHeader: call(core, "tw_detect_after_header", "number", [], []),
		builtIn: call(core, "tw_built_in_switches", "number", [], []),
		value: call(core, "tw_parse_switches", "number", ["string"], [switches]),
		outputName: call(core, "tw_output_name", "string", ["string"], [name]),
	};
	if (game !== 0 && says.value >= 0) {
		const size = call(core, "tw_patch", "number", ["number"], [says.value]);
		const at = call(core, "tw_ips_data", "number", [], []) >>> 0;
		says.ips = core.HEAPU8.slice(at, at + size);
	}
	return says;
}

const names = ["actraiser.sfc", "Addams Family (U).smc", "game", "game.tar.bin", ".bin", "roms.v1/game",
	"Café ROM.sfc", "ロム (J).sfc", "a b.c d", "game_DIP.smc"];
const settings = ["00000000", "10100000", "11111111", "00110000", "1010000", "101000001", "1020000a", " 1010000"];

test("the core decides as the console program does", async () => {
	const core = await createCore();
	const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-core-"));
	const next = random(20261224);
	let patchedRuns = 0;
	try {
		for (let n = 0; n < 300; ++n) {
			const { image, game, built } = makeImage(next);
			const switches = next() % 3 === 0 ? settings[next() % settings.length]
				: Array.from({ length: 8 }, () => String(next() % 2)).join("");
			const sub = path.join(dir, String(n));
			const name = path.join(sub, names[next() % names.length]);
			fs.mkdirSync(path.dirname(name), { recursive: true });
			fs.writeFileSync(name, image);
			const run = spawnSync(program, [name, switches], { input: "", encoding: "utf8" });
			const lines = run.stdout.split("\n");
			const says = coreSays(core, image, name, switches);
			const what = `case ${n}: ${games[game]?.title ?? "no game"}, ${image.length} bytes, ${JSON.stringify(switches)}`;
			assert.equal(says.line, lines[0], what);
			assert.equal(says.game, game, what);
			assert.equal(says.builtIn, built ?? -1, what);
			if (game === 0) {
				assert.equal(run.status, 1, what);
				assert.deepEqual(fs.readdirSync(path.dirname(name)), [path.basename(name)], what);
				continue;
			}
			assert.equal(lines[1], `Patched file will be: ${says.outputName}`, what);
			if (says.value < 0) {
				assert.equal(lines[2], "Invalid switch settings", what);
				assert.equal(run.status, 1, what);
				continue;
			}
			assert.equal(run.status, 0, what);
			// The page's image is the IPS patch laid over the file as chosen.
			const written = fs.readFileSync(says.outputName);
			assert.ok(Buffer.from(applyIps(image, says.ips)).equals(written), `${what}: the IPS patch differs`);
			++patchedRuns;
		}
	} finally {
		fs.rmSync(dir, { recursive: true, force: true });
	}
	// The cases must reach every path, not only refusals.
	assert.ok(patchedRuns > 100, `only ${patchedRuns} runs were patched`);
});

test("a copier header is seen, and the size limit is the program's", async () => {
	const core = await createCore();
	for (const [key, game] of Object.entries(games)) {
		const { image } = makeImage(random(Number(key)), Number(key));
		const headered = new Uint8Array(image.length + 512);
		headered.set(image, 512);
		const says = coreSays(core, headered, "x.sfc", "00000000");
		assert.equal(says.game, 0, game.title);
		assert.equal(says.afterHeader, Number(key), game.title);
	}
	assert.equal(call(core, "tw_take", "number", ["number"], [2 ** 32 - 1]), 1);
	assert.equal(call(core, "tw_take", "number", ["number"], [2 ** 32]), 0);
});
