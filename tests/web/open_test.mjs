// What the page makes of a chosen file, under node with the page's own
// logic and core: zip archives made here by Info-ZIP's zip and by Python's
// zipfile (stored, deflated, a folder inside, names beyond ASCII, damaged,
// encrypted, zip64, several files) and files that only look like one.
//
//     node --test open_test.mjs    (TARNWICK_CORE, TARNWICK_BIN set)
import assert from "node:assert/strict";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import zlib from "node:zlib";

import { imageOf, infoZip, pythonZip } from "./images.mjs";
import { openChosen } from "./choose.mjs";
import { bindCore } from "./core.mjs";
import { partsOf, Pieces } from "./read.mjs";

const createCore = createRequire(import.meta.url)(process.env.TARNWICK_CORE);
let rules;
let dir;

before(async () => {
	rules = bindCore(await createCore());
	dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-open-"));
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

let made = 0;
// A folder of its own for each archive, with the files laid out in it.
function folder(files = {}) {
	const sub = path.join(dir, String(made++));
	for (const [name, bytes] of Object.entries(files)) {
		fs.mkdirSync(path.dirname(path.join(sub, name)), { recursive: true });
		fs.writeFileSync(path.join(sub, name), bytes);
	}
	fs.mkdirSync(sub, { recursive: true });
	return sub;
}

async function open(file) {
	const chosen = new File([await fs.openAsBlob(file)], path.basename(file));
	return openChosen(rules, chosen, () => true);
}

const text = new TextEncoder().encode("Not a ROM at all.\n".repeat(100));
const headered = new Uint8Array(0x10000 + 512);
headered.set(imageOf(2), 512);

// Replaces bytes of a made archive, the same length, everywhere they stand.
function edit(file, from, to) {
	const bytes = fs.readFileSync(file);
	const at = [];
	for (let i = bytes.indexOf(from); i >= 0; i = bytes.indexOf(from, i + 1))
		at.push(i);
	assert.ok(at.length > 0);
	for (const i of at)
		to.copy(bytes, i);
	fs.writeFileSync(file, bytes);
	return file;
}

test("a zip holding one ROM is opened, whoever made it and however it is stored", async () => {
	const image = imageOf(1);
	const cases = [
		["Info-ZIP, deflated", () => infoZip(folder({ "ActRaiser (NSS).sfc": image }), "actraiser.zip", ["ActRaiser (NSS).sfc"]),
			"ActRaiser (NSS).sfc in actraiser.zip", "ActRaiser (NSS).sfc"],
		["Info-ZIP, stored, in a folder", () => infoZip(folder({ "roms/ActRaiser.sfc": image }), "roms.zip", ["roms"], ["-r", "-0"]),
			"roms/ActRaiser.sfc in roms.zip", "ActRaiser.sfc"],
		["Info-ZIP, a UTF-8 name without the flag", () => infoZip(folder({ "アクトレイザー.sfc": image }), "a.zip", ["アクトレイザー.sfc"]),
			"アクトレイザー.sfc in a.zip", "アクトレイザー.sfc"],
		["Python, deflated, a UTF-8 name with the flag", () => pythonZip(path.join(folder(), "b.zip"), [{ name: "Café/ActRaiser.sfc", bytes: image, method: "deflated" }]),
			"Café/ActRaiser.sfc in b.zip", "ActRaiser.sfc"],
		["Python, stored, beside a folder", () => pythonZip(path.join(folder(), "c.zip"), [{ name: "empty/", bytes: [], method: "stored" }, { name: "ActRaiser.sfc", bytes: image, method: "stored" }]),
			"ActRaiser.sfc in c.zip", "ActRaiser.sfc"],
		// A name that is not UTF-8 is code page 437's: 0x82 is é there.
		["a code page 437 name", () => edit(infoZip(folder({ "CafX.sfc": image }), "d.zip", ["CafX.sfc"]), Buffer.from("CafX"), Buffer.from([0x43, 0x61, 0x66, 0x82])),
			"Café.sfc in d.zip", "Café.sfc"],
	];
	for (const [what, make, shown, name] of cases) {
		const answer = await open(make());
		assert.deepEqual(answer.lines, [`${shown}: ActRaiser detected`], what);
		assert.equal(answer.refused, undefined, what);
		assert.equal(answer.image.name, name, what);
		assert.equal(answer.image.file, null, what);
		assert.ok(Buffer.concat(partsOf(answer.image.bytes, 0, answer.image.bytes.length)).equals(image), what);
		assert.equal(rules.outputName(answer.image.name), name.replace(/\.sfc$/, "_DIP.smc"), what);
	}
});

test("a zip with several files takes the one that holds a game, or says what it holds", async () => {
	const one = await open(infoZip(folder({ "readme.txt": text, "Robocop 3.sfc": imageOf(5), "art/cover.png": text }), "rc.zip", ["readme.txt", "Robocop 3.sfc", "art"], ["-r"]));
	assert.deepEqual(one.lines, ["Robocop 3.sfc in rc.zip: Robocop 3 detected",
		"Of the 3 files in rc.zip (readme.txt, Robocop 3.sfc and art/cover.png), this is the one that holds a supported game."]);
	assert.equal(rules.detect(), 5, "the core holds the one taken");
	const none = await open(infoZip(folder({ "a.txt": text, "b.bin": text }), "none.zip", ["a.txt", "b.bin"]));
	assert.deepEqual(none.lines, ["none.zip: none of its 2 files holds a supported game: it holds a.txt and b.bin. Nothing is offered."]);
	assert.equal(none.takes, true);
	const many = Object.fromEntries(Array.from({ length: 13 }, (_, n) => [`part ${n}.bin`, text]));
	assert.deepEqual((await open(infoZip(folder(many), "set.zip", Object.keys(many)))).lines,
		[`set.zip: none of its 13 files holds a supported game: it holds ${Object.keys(many).slice(0, 10).join(", ")} and 3 more. Nothing is offered.`]);
	const two = await open(infoZip(folder({ "x.sfc": imageOf(3), "y.sfc": imageOf(4) }), "two.zip", ["x.sfc", "y.sfc"]));
	assert.deepEqual(two.lines, ["two.zip: 2 of its files hold a supported game: x.sfc (Lethal Weapon) and y.sfc (Magic Floor). Unzip the one you want, then choose it. Nothing is offered."]);
	assert.equal(two.image, undefined);
});

test("zips the page cannot open are refused, each with its reason", async () => {
	const image = imageOf(1);
	const damaged = Uint8Array.from(image);
	damaged[0xa100] ^= 0xff;
	const damagedStored = () => {
		const file = infoZip(folder({ "g.sfc": image }), "bad.zip", ["g.sfc"], ["-0"]);
		const bytes = fs.readFileSync(file);
		bytes[bytes.indexOf(Buffer.from([0xaf, 0x00, 0x41, 0x00]))] ^= 0xff;
		fs.writeFileSync(file, bytes);
		return file;
	};
	const crc = (bytes) => (zlib.crc32(bytes) >>> 0).toString(16).padStart(8, "0");
	const damagedDeflated = () => {
		const file = infoZip(folder({ "g.sfc": image }), "bad.zip", ["g.sfc"]);
		const bytes = fs.readFileSync(file);
		for (let i = 60; i < 200; ++i)
			bytes[i] ^= 0x55;
		fs.writeFileSync(file, bytes);
		return file;
	};
	const cases = [
		["encrypted", () => infoZip(folder({ "g.sfc": image }), "locked.zip", ["g.sfc"], ["-e", "-P", "secret"]),
			["locked.zip: g.sfc is encrypted, which the page cannot open: unzip it with its password first, then choose the ROM. Nothing is offered."]],
		["zip64 by Info-ZIP", () => infoZip(folder({ "g.sfc": image }), "big.zip", ["g.sfc"], ["-fz"]),
			["big.zip: it is a zip64 archive, which the page does not open: unzip it first, then choose the ROM."]],
		["zip64 by Python", () => pythonZip(path.join(folder(), "big.zip"), [{ name: "g.sfc", bytes: image, method: "deflated" }], { zip64: true }),
			["big.zip: it is a zip64 archive, which the page does not open: unzip it first, then choose the ROM."]],
		["stored, damaged", damagedStored,
			[`bad.zip: g.sfc is damaged: its CRC32 is ${crc(damaged)}, where the archive says ${crc(image)}. Nothing is offered.`]],
		["bzip2", () => infoZip(folder({ "g.sfc": image }), "b.zip", ["g.sfc"], ["-Z", "bzip2"]),
			["b.zip: g.sfc is compressed as bzip2, which the page cannot open (it opens stored and deflated files): unzip it first, then choose the ROM. Nothing is offered."]],
		["empty", () => pythonZip(path.join(folder(), "empty.zip"), []), ["empty.zip: the archive holds no file. Nothing is offered."]],
		["only folders", () => infoZip(folder({ "roms/.keep": new Uint8Array(0) }), "dirs.zip", ["roms/"]), ["dirs.zip: the archive holds no file, only roms/. Nothing is offered."]],
	];
	for (const [what, make, lines] of cases) {
		const answer = await open(make());
		assert.deepEqual(answer.lines, lines, what);
		assert.equal(answer.refused, true, what);
		assert.equal(answer.image, undefined, what);
	}
	const deflated = await open(damagedDeflated());
	assert.match(deflated.lines[0], /^bad\.zip: g\.sfc is damaged: .*\. Nothing is offered\.$/);
	assert.equal(deflated.image, undefined);
});

test("files that only look like a zip, and a zipped image with a copier header", async () => {
	const sub = folder({ "text.zip": text });
	const cut = fs.readFileSync(infoZip(folder({ "g.sfc": imageOf(2) }), "g.zip", ["g.sfc"]));
	fs.writeFileSync(path.join(sub, "cut.zip"), cut.subarray(0, cut.length - 30));
	// A ROM may begin with the bytes a zip begins with.
	const rom = imageOf(2);
	rom.set([0x50, 0x4b, 0x03, 0x04]);
	fs.writeFileSync(path.join(sub, "pk.sfc"), rom);
	fs.writeFileSync(path.join(sub, "rom.zip"), imageOf(2));
	fs.writeFileSync(path.join(sub, "renamed.bin"), cut);
	const cases = [
		["text.zip", ["text.zip doesn't support DIP switches"], true],
		["cut.zip", ["cut.zip: it begins as a zip archive does, but its directory, at the end of a zip archive, is missing: it is damaged or cut short. Nothing is offered."], false],
		["pk.sfc", ["pk.sfc: Addams Family detected"], undefined],
		["rom.zip", ["rom.zip: Addams Family detected", "It is named .zip but is not a zip archive: it was read as the image itself."], undefined],
		["renamed.bin", ["g.sfc in renamed.bin: Addams Family detected"], undefined],
	];
	for (const [name, lines, takes] of cases) {
		const answer = await open(path.join(sub, name));
		assert.deepEqual(answer.lines, lines, name);
		assert.equal(answer.takes, takes, name);
	}
	// A zip in a zip, alone or beside other files, is named as the one to
	// unzip; a ROM beside it is still taken.
	const inner = infoZip(folder({ "g.sfc": imageOf(1) }), "inner.zip", ["g.sfc"]);
	const outer = folder({ "roms/inner.zip": fs.readFileSync(inner), "readme.txt": text });
	for (const [archive, names, stored] of [["alone.zip", ["roms/inner.zip"], []], ["beside.zip", ["readme.txt", "roms/inner.zip"], ["-0"]]]) {
		const answer = await open(infoZip(outer, archive, names, stored));
		assert.deepEqual(answer.lines, [`${archive}: roms/inner.zip is a zip archive itself, which the page does not open inside another: unzip ${archive} first, then choose inner.zip. Nothing is offered.`]);
		assert.equal(answer.takes, false);
	}
	fs.writeFileSync(path.join(outer, "g.sfc"), imageOf(3));
	assert.deepEqual((await open(infoZip(outer, "with.zip", ["roms/inner.zip", "g.sfc"]))).lines[0], "g.sfc in with.zip: Lethal Weapon detected");
	const zipped = await open(infoZip(folder({ "h.smc": headered }), "h.zip", ["h.smc"]));
	assert.deepEqual(zipped.lines, ["h.smc in h.zip doesn't support DIP switches",
		"It holds Addams Family behind a 512-byte copier header: remove the header first, then choose the image again. Nothing is offered."]);
});

test("an answer that a later choice overtook is dropped", async () => {
	const file = new File([imageOf(1)], "a.sfc");
	let wanted = true;
	const answer = openChosen(rules, file, () => wanted);
	wanted = false;
	assert.equal(await answer, null);
});

test("an image in pieces reads as one", () => {
	const whole = Uint8Array.from({ length: 100 }, (_, i) => i);
	const pieces = new Pieces([whole.subarray(0, 7), whole.subarray(7, 7), whole.subarray(7, 64), whole.subarray(64)]);
	assert.equal(pieces.length, 100);
	for (const [from, to] of [[0, 100], [0, 7], [3, 9], [7, 64], [63, 65], [99, 100], [50, 50], [90, 200], [150, 160]]) {
		assert.deepEqual([...pieces.subarray(from, to)], [...whole.subarray(from, to)], `${from} to ${to}`);
		assert.deepEqual([...Buffer.concat(pieces.parts(from, Math.min(to, 100)))], [...whole.subarray(from, to)], `${from} to ${to}`);
	}
});

test("a file the browser will not read at once is read through its stream; one that went is said to be gone", async () => {
	const image = imageOf(3);
	const refuses = () => Promise.reject(new DOMException("Too large.", "NotReadableError"));
	const large = { name: "large.sfc", size: image.length, arrayBuffer: refuses, stream: () => new Blob([image]).stream(),
		slice: (...range) => new Blob([image]).slice(...range) };
	assert.deepEqual((await openChosen(rules, large, () => true)).lines, ["large.sfc: Lethal Weapon detected"]);
	const gone = { name: "gone.sfc", size: image.length, arrayBuffer: refuses, stream: () => { throw new DOMException("Gone.", "NotFoundError"); },
		slice: () => ({ arrayBuffer: refuses }) };
	assert.deepEqual((await openChosen(rules, gone, () => true)).lines,
		["gone.sfc could not be read: it changed or was removed after it was chosen: choose it again. Nothing is offered."]);
});
