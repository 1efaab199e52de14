// The WebAssembly core under node against the console program, on a few
// hundred generated images, settings and names: the same detection line, the
// same derived name, and an IPS patch that gives the bytes it writes; and the
// soft patches and checksums of each game against the tests' own appliers.
//
//     node --test core_test.mjs    (TARNWICK_CORE, TARNWICK_BIN set)
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import test from "node:test";
import zlib from "node:zlib";

import { consoleOutput, games, imageOf, makeImage, patchedImageOf, random } from "./images.mjs";
import { asIs, bindCore } from "./core.mjs";
import { heldReader } from "./read.mjs";
import { applyBps, applyIps } from "./patchers.mjs";

const createCore = createRequire(import.meta.url)(process.env.TARNWICK_CORE);
const program = process.env.TARNWICK_BIN;

// An image the core opens over bytes held here.
function opened(rules, bytes) {
	const image = rules.open(bytes.length, heldReader(bytes));
	assert.notEqual(image, null);
	return image;
}

// Hands an image to the core as the page does, and reads back all it says.
function coreSays(rules, bytes, name, switches) {
	const image = opened(rules, bytes);
	const game = image.detect();
	const says = {
		game,
		line: rules.detectionLine(game, name),
		behindHeader: image.detectBehindHeader(),
		builtIn: image.builtIn(),
		value: rules.parse(switches),
		outputName: rules.outputName(name),
	};
	if (game !== 0 && says.value >= 0) {
		says.ips = image.ips(says.value);
		says.changes = image.changes(says.value);
	}
	image.close();
	return says;
}

// An image with the changes laid over it, as the page's patched image is.
function withChanges(bytes, changes) {
	const out = Uint8Array.from(bytes);
	for (const { offset, bytes: changed } of changes)
		out.set(changed, offset);
	return out;
}

const names = ["actraiser.sfc", "Addams Family (U).smc", "game", "game.tar.bin", ".bin", "roms.v1/game",
	"Café ROM.sfc", "ロム (J).sfc", "a b.c d", "game_DIP.smc"];
const settings = ["00000000", "10100000", "11111111", "00110000", "1010000", "101000001", "1020000a", " 1010000"];

test("the core decides as the console program does", async () => {
	const rules = bindCore(await createCore());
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
			const says = coreSays(rules, image, name, switches);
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
			assert.ok(Buffer.from(withChanges(image, says.changes)).equals(written), `${what}: the changes differ`);
			++patchedRuns;
		}
	} finally {
		fs.rmSync(dir, { recursive: true, force: true });
	}
	// The cases must reach every path, not only refusals.
	assert.ok(patchedRuns > 100, `only ${patchedRuns} runs were patched`);
});

test("a copier header is seen, and the size limit is the program's", async () => {
	const rules = bindCore(await createCore());
	for (const [key, game] of Object.entries(games)) {
		const { image } = makeImage(random(Number(key)), Number(key));
		const headered = new Uint8Array(image.length + 512);
		headered.set(image, 512);
		const says = coreSays(rules, headered, "x.sfc", "00000000");
		assert.equal(says.game, 0, game.title);
		assert.equal(says.behindHeader, Number(key), game.title);
	}
	const largest = rules.open(2 ** 32 - 1, { read: () => new Uint8Array(0) });
	assert.notEqual(largest, null);
	largest.close();
	assert.equal(rules.open(2 ** 32, { read: () => new Uint8Array(0) }), null);
	assert.equal(rules.openImages(), 0);
});

// An image patched before shows its setting at every size the program
// takes, up to the last bytes below 4 GiB: Robocop 3 of 4 GiB less its site
// (230 bytes) and less one byte, read as the page reads a file, by the parts
// the core asks for, mostly filler.
test("an image patched before shows its setting up to 4 GiB", async () => {
	const rules = bindCore(await createCore());
	const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-large-"));
	const head = patchedImageOf(program, dir, 5, "10100000");
	fs.rmSync(dir, { recursive: true, force: true });
	for (const size of [head.length, 2 ** 32 - games[5].sites[0], 2 ** 32 - 1]) {
		const read = (offset, length) => {
			const part = new Uint8Array(Math.max(0, Math.min(offset + length, size) - offset));
			part.set(head.subarray(Math.min(offset, head.length), Math.min(offset + part.length, head.length)));
			return part;
		};
		const image = rules.open(size, { read });
		assert.notEqual(image, null, `${size} bytes`);
		assert.equal(image.detect(), 5, `${size} bytes`);
		assert.equal(image.builtIn(), rules.parse("10100000"), `${size} bytes`);
		image.close();
	}
	assert.equal(rules.openImages(), 0);
});

const sha1 = (bytes) => crypto.createHash("sha1").update(bytes).digest("hex");
const crc32 = (bytes) => zlib.crc32(bytes) >>> 0;
const hex = (value) => value.toString(16).padStart(8, "0");

test("the checksums of an image of any length are the usual ones", async () => {
	const rules = bindCore(await createCore());
	const next = random(7);
	for (const size of [0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 1000, 65535, 65536, 65537, 200001]) {
		const bytes = Uint8Array.from({ length: size }, () => next() & 0xff);
		const image = opened(rules, bytes);
		assert.deepEqual(await image.sums(asIs.all, -1), { crc32: hex(crc32(bytes)), sha1: sha1(bytes), source: hex(crc32(bytes)) }, `${size} bytes`);
		image.close();
	}
});

// A pass begun on an image closed is refused, and leaves the core's memory
// as it was: nothing is written where no pass was given room.
test("no checksums are made of an image closed, and the core goes on", async () => {
	const core = await createCore();
	const rules = bindCore(core);
	const bytes = imageOf(1);
	const gone = opened(rules, bytes);
	gone.close();
	// Below the core's data, where nothing of its own is kept.
	const low = () => Buffer.from(core.HEAPU8.subarray(0, 1024));
	const before = low();
	assert.equal(await gone.sums(asIs.all, 1), null);
	assert.ok(low().equals(before), "the core's memory was written");
	const again = opened(rules, bytes);
	assert.equal(again.detect(), 1);
	assert.deepEqual(await again.sums(asIs.all, -1), { crc32: hex(crc32(bytes)), sha1: sha1(bytes), source: hex(crc32(bytes)) });
	again.close();
});

test("the IPS gives the console program's image from the untouched ROM and every earlier patched one; the BPS only from the untouched ROM", async () => {
	const rules = bindCore(await createCore());
	const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-soft-"));
	// Every switch off and on, each half, and mixed.
	const settings = ["00000000", "11111111", "11110000", "00001111", "10010100", "01101011"];
	try {
		for (const key of Object.keys(games).map(Number)) {
			const untouched = imageOf(key);
			const earlier = settings.map((switches) => patchedImageOf(program, dir, key, switches));
			const file = path.join(dir, `untouched-${key}.sfc`);
			fs.writeFileSync(file, untouched);
			for (const switches of settings) {
				const want = consoleOutput(program, file, switches);
				for (const [n, source] of [untouched, ...earlier].entries()) {
					const what = `${games[key].title}, ${switches} over ${n === 0 ? "the untouched ROM" : `the image patched with ${settings[n - 1]}`}`;
					const image = opened(rules, source);
					assert.equal(image.detect(), key, what);
					const value = rules.parse(switches);
					assert.ok(Buffer.from(applyIps(source, image.ips(value))).equals(want), `${what}: the IPS`);
					assert.ok(Buffer.from(withChanges(source, image.changes(value))).equals(want), `${what}: the changes`);
					// The BPS from the CRC32s of the one read, and from a read of
					// its own, are the same bytes.
					const alone = image.bps(value, "Ünïcode: what it does");
					const sums = await image.sums(asIs.all, value);
					assert.deepEqual(sums, { crc32: hex(crc32(source)), sha1: sha1(source), source: hex(crc32(untouched)),
						patched: { crc32: hex(crc32(want)), sha1: sha1(want) } }, what);
					const bps = image.bps(value, "Ünïcode: what it does");
					assert.deepEqual(bps, alone, what);
					const { target, metadata } = applyBps(untouched, bps);
					assert.ok(Buffer.from(target).equals(want), `${what}: the BPS`);
					assert.equal(metadata, "Ünïcode: what it does", what);
					if (!Buffer.from(source).equals(untouched))
						assert.throws(() => applyBps(source, bps), /source's CRC32/, what);
					assert.equal(image.crc32(), crc32(source), what);
					assert.deepEqual(await image.sums(asIs.none, value), { patched: { crc32: hex(crc32(want)), sha1: sha1(want) } }, what);
					image.close();
					// Held whole, the image's CRC32 alone is summed, and the
					// others follow from its sites: the same BPS.
					const held = opened(rules, source);
					held.detect();
					assert.equal(held.crcs(value), null, what);
					assert.deepEqual(await held.sums(asIs.crc, -1), { crc32: hex(crc32(source)) }, what);
					assert.deepEqual(held.crcs(value), { crc32: hex(crc32(source)), source: hex(crc32(untouched)), patched: hex(crc32(want)) }, what);
					assert.deepEqual(held.bps(value, "Ünïcode: what it does"), bps, what);
					assert.deepEqual(await held.sums(asIs.sha, value), { sha1: sha1(source), patched: { crc32: hex(crc32(want)), sha1: sha1(want) } }, what);
					held.close();
				}
			}
		}
	} finally {
		fs.rmSync(dir, { recursive: true, force: true });
	}
});

// A sparse file of `size` bytes holding ActRaiser at its sites: its reader
// for the core, and its CRC32 as it stands and with `changes` laid over it.
function sparseImage(dir, size) {
	const file = path.join(dir, `sparse-${size}.sfc`);
	fs.writeFileSync(file, imageOf(1));
	fs.truncateSync(file, size);
	const fd = fs.openSync(file, "r");
	const read = (offset, length) => {
		const into = Buffer.alloc(Math.max(0, Math.min(length, size - offset)));
		return into.subarray(0, fs.readSync(fd, into, 0, into.length, offset));
	};
	const crcs = (changes) => {
		let [asIs, patched] = [0, 0];
		for (let at = 0; at < size; at += 64 << 20) {
			const part = read(at, 64 << 20);
			asIs = zlib.crc32(part, asIs);
			for (const { offset, bytes } of changes) {
				if (offset >= at && offset < at + part.length)
					part.set(bytes, offset - at);
			}
			patched = zlib.crc32(part, patched);
		}
		return [asIs >>> 0, patched >>> 0];
	};
	return { read, crcs, close: () => fs.closeSync(fd) };
}

test("an image past 2 GiB and one just under 4 GiB are read whole, at offsets past 2 GiB too", async () => {
	const rules = bindCore(await createCore());
	const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-huge-"));
	try {
		for (const size of [2 ** 31 + 0x10000, 2 ** 32 - 1]) {
			const sparse = sparseImage(dir, size);
			const image = rules.open(size, sparse);
			assert.equal(image.detect(), 1, `${size} bytes`);
			const value = rules.parse("10100000");
			const changes = image.changes(value);
			const [asIs, patched] = sparse.crcs(changes);
			assert.equal(image.crc32(), asIs, `${size} bytes: the CRC32`);
			// The BPS reads the image whole for its CRC32s, which close it.
			const bps = image.bps(value, "");
			assert.ok(bps.length > 12, `${size} bytes: the BPS is empty`);
			const crc = (at) => new DataView(bps.buffer).getUint32(bps.length - at, true);
			assert.deepEqual([crc(12), crc(8)], [asIs, patched], `${size} bytes: the BPS's CRC32s`);
			assert.deepEqual(applyIps(new Uint8Array(0xa200), image.ips(value)).subarray(0xa100, 0xa104), changes[0].bytes, `${size} bytes`);
			image.close();
			sparse.close();
		}
	} finally {
		fs.rmSync(dir, { recursive: true, force: true });
	}
	assert.equal(rules.openImages(), 0);
});
