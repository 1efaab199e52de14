// What the page makes of a chosen file, under node with the page's own
// logic and core: zip archives made here by Info-ZIP's zip and by Python's
// zipfile (stored, deflated, a folder inside, names beyond ASCII, damaged,
// encrypted, zip64, several files) and files that only look like one.
//
//     node --test open_test.mjs    (TARNWICK_CORE, TARNWICK_BIN set)
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import { createRequire } from "node:module";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import zlib from "node:zlib";

import crypto from "node:crypto";

import { chipSize, consoleOutput, games, imageOf, infoZip, pythonZip, rawZip, romLike, setFiles, setOf, sets } from "./images.mjs";
import { applyBps, applyIps } from "./patchers.mjs";
import { connect } from "./worker.mjs";
import { openChosen } from "./choose.mjs";
import { bindCore } from "./core.mjs";
import { Pieces } from "./read.mjs";
import { languageOf, plain } from "./texts.mjs";

const program = process.env.TARNWICK_BIN;
const createCore = createRequire(import.meta.url)(process.env.TARNWICK_CORE);
let rules;
let dir;

before(async () => {
	rules = bindCore(await createCore());
	dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-open-"));
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

let made = 0;
// A file of its own, of these bytes.
function written(name, bytes) {
	const file = path.join(folder(), name);
	fs.writeFileSync(file, bytes);
	return file;
}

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

// Answers as the page shows them in English, every text and placeholder
// there.
const english = languageOf("en", JSON.parse(fs.readFileSync(new URL("./en.json", import.meta.url))));
const inEnglish = (lines) => lines.map((line) => plain(english, line, assert.fail));

// The answer for a file, in English, its bytes read back from what it is
// saved from; the core then holds its image alone, which is let go.
async function answerFor(chosen, header = 0) {
	const answer = await openChosen(rules, [chosen], () => true, { header });
	answer.lines = inEnglish(answer.lines);
	assert.equal(rules.openImages(), answer.image ? 1 : 0, "the core holds the image of the answer alone");
	if (answer.image) {
		answer.image.bytes = new Uint8Array(await answer.image.blob.slice(0, answer.image.size).arrayBuffer());
		answer.image.game = answer.image.image.detect();
		answer.image.image.close();
	}
	return answer;
}

const open = async (file) => answerFor(new File([await fs.openAsBlob(file)], path.basename(file)));

const text = new TextEncoder().encode("Not a ROM at all.\n".repeat(100));
const headered = new Uint8Array(0x10000 + 512);
headered.set(imageOf(2), 512);

// The answer for files chosen together.
const openTogether = async (files) => {
	const answer = await openChosen(rules, files, () => true);
	answer.lines = inEnglish(answer.lines);
	return answer;
};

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
		assert.ok(Buffer.from(answer.image.bytes).equals(image), what);
		assert.equal(rules.outputName(answer.image.name), name.replace(/\.sfc$/, "_DIP.smc"), what);
	}
});

test("a zip with several files takes the one that holds a game, or says what it holds", async () => {
	const one = await open(infoZip(folder({ "readme.txt": text, "Robocop 3.sfc": imageOf(5), "art/cover.png": text }), "rc.zip", ["readme.txt", "Robocop 3.sfc", "art"], ["-r"]));
	assert.deepEqual(one.lines, ["Robocop 3.sfc in rc.zip: Robocop 3 detected",
		"Of the 3 files in rc.zip (readme.txt, Robocop 3.sfc and art/cover.png), this is the one that holds a supported game."]);
	assert.equal(one.image.game, 5, "the core holds the one taken");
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
	// A field of the end record set: the number of its disk, or where its
	// directory begins.
	const endEdited = (name, field, width, value) => {
		const file = infoZip(folder({ "g.sfc": image }), name, ["g.sfc"]);
		const bytes = fs.readFileSync(file);
		bytes.writeUIntLE(value, bytes.lastIndexOf(Buffer.from([0x50, 0x4b, 5, 6])) + field, width);
		fs.writeFileSync(file, bytes);
		return file;
	};
	const cases = [
		["encrypted", () => infoZip(folder({ "g.sfc": image }), "locked.zip", ["g.sfc"], ["-e", "-P", "secret"]),
			["locked.zip: g.sfc is encrypted, which the page cannot open: unzip it with its password first, then choose the ROM. Nothing is offered."]],
		["zip64 by Info-ZIP", () => infoZip(folder({ "g.sfc": image }), "big.zip", ["g.sfc"], ["-fz"]),
			["big.zip: it is a zip64 archive, which the page does not open: unzip it first, then choose the ROM. Nothing is offered."]],
		["zip64 by Python", () => pythonZip(path.join(folder(), "big.zip"), [{ name: "g.sfc", bytes: image, method: "deflated" }], { zip64: true }),
			["big.zip: it is a zip64 archive, which the page does not open: unzip it first, then choose the ROM. Nothing is offered."]],
		["stored, damaged", damagedStored,
			[`bad.zip: g.sfc is damaged: its CRC32 is ${crc(damaged)}, where the archive says ${crc(image)}. Nothing is offered.`]],
		["bzip2", () => infoZip(folder({ "g.sfc": image }), "b.zip", ["g.sfc"], ["-Z", "bzip2"]),
			["b.zip: g.sfc is compressed as bzip2, which the page cannot open (it opens stored and deflated files): unzip it first, then choose the ROM. Nothing is offered."]],
		["split", () => endEdited("split.zip", 4, 2, 1),
			["split.zip: it is one part of an archive split over several files: join or unzip it first. Nothing is offered."]],
		["directory damaged", () => {
			const file = infoZip(folder({ "g.sfc": image }), "dir.zip", ["g.sfc"]);
			edit(file, Buffer.from([0x50, 0x4b, 1, 2]), Buffer.from([0x50, 0x4b, 1, 9]));
			return file;
		}, ["dir.zip: its directory is damaged. Nothing is offered."]],
		["LZMA", () => written("l.zip", rawZip([{ name: "g.sfc", bytes: image, method: 14 }])),
			["l.zip: g.sfc is compressed as LZMA, which the page cannot open (it opens stored and deflated files): unzip it first, then choose the ROM. Nothing is offered."]],
		// Its end record says the directory runs a byte into the record.
		["a directory past its end", () => {
			const bytes = rawZip([{ name: "g.sfc", bytes: image }]);
			bytes.writeUInt32LE(bytes.readUInt32LE(bytes.length - 10) + 1, bytes.length - 10);
			return written("long.zip", bytes);
		}, ["long.zip: its directory points past its end: it is damaged or cut short. Nothing is offered."]],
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

// Raw deflate of `size` zero bytes, with what a zip says of it.
function zeros(size) {
	const none = Buffer.alloc(size);
	return { deflated: zlib.deflateRawSync(none), size, crc: zlib.crc32(none) >>> 0 };
}

test("hostile zips are answered at once, reading little of them", async () => {
	const rom = { name: "ActRaiser.sfc", bytes: imageOf(1), method: 8 };
	const stream = zeros(64 * 2 ** 20);
	const zip = (name, entries) => {
		const file = path.join(folder(), name);
		fs.writeFileSync(file, rawZip(entries));
		return file;
	};
	const bomb = zip("bomb.zip", [{ name: "zeros.bin", ...stream }, ...Array.from({ length: 39 }, (_, k) => ({ name: `again ${k}.bin`, as: 0 })), rom]);
	assert.deepEqual((await open(bomb)).lines, ["bomb.zip: zeros.bin and again 0.bin overlap in the archive, as the files of a zip bomb do: " +
		"it is damaged or made to overload whatever unzips it. Nothing is offered."]);
	// Files that do not overlap, and would inflate to more than the page
	// inflates for one archive.
	const spread = zip("spread.zip", [...Array.from({ length: 9 }, (_, k) => ({ name: `zeros ${k}.bin`, ...stream })), rom]);
	assert.deepEqual((await open(spread)).lines, ["spread.zip: its files would inflate to 604,045,312 bytes, more than the page inflates " +
		"for one archive (536,870,912 bytes): unzip it first, then choose the ROM. Nothing is offered."]);
	const crowd = Array.from({ length: 4097 }, (_, k) => ({ name: `part ${k}.bin`, bytes: text.subarray(0, 232) }));
	assert.deepEqual((await open(zip("crowd.zip", [...crowd, rom]))).lines, ["crowd.zip: 4,098 of its files are large enough to hold a game, " +
		"more than the page reads in one archive (4,096): unzip it first, then choose the ROM. Nothing is offered."]);
	// One such file alone is an image, within the same bound, answered from
	// its first bytes where they hold no game: the rest is not inflated.
	const Real = DecompressionStream;
	let inflated = 0;
	globalThis.DecompressionStream = class {
		constructor(format) {
			const inner = new Real(format);
			this.writable = inner.writable;
			this.readable = inner.readable.pipeThrough(new TransformStream({ transform(part, out) { inflated += part.length; out.enqueue(part); } }));
		}
	};
	let alone;
	try {
		alone = await open(zip("alone.zip", [{ name: "zeros.bin", ...stream }]));
	} finally {
		globalThis.DecompressionStream = Real;
	}
	assert.deepEqual(alone.lines, ["zeros.bin in alone.zip doesn't support DIP switches"]);
	assert.equal(alone.takes, true);
	assert.ok(inflated < 16 * 2 ** 20, `${inflated} bytes of its 64 MiB were inflated`);
	const huge = zip("huge.zip", [{ name: "zeros.bin", deflated: stream.deflated, size: 2 ** 32 - 2, crc: 0 }]);
	assert.deepEqual((await open(huge)).lines, ["huge.zip: its files would inflate to 4,294,967,294 bytes, more than the page inflates " +
		"for one archive (536,870,912 bytes): unzip it first, then choose the ROM. Nothing is offered."]);
	// 65,535 entries, a count that zip64 records would stand behind, and
	// none: files too small to hold a game are listed, never read, so that
	// the damaged one among them goes unseen.
	const empties = Array.from({ length: 65533 }, (_, k) => ({ name: `empty/${k}.txt`, bytes: [] }));
	const many = await open(zip("many.zip", [...empties, { name: "short.bin", bytes: text.subarray(0, 231), crc: 1 }, rom]));
	assert.deepEqual(many.lines, ["ActRaiser.sfc in many.zip: ActRaiser detected",
		`Of the 65535 files in many.zip (${empties.slice(0, 10).map((e) => e.name).join(", ")} and 65525 more), this is the one that holds a supported game.`]);
	assert.equal(many.image.name, "ActRaiser.sfc");
	const lone = [["empty", [], ["e.bin in lone.zip doesn't support DIP switches", "The file is empty."]],
		["short", text.subarray(0, 231), ["e.bin in lone.zip doesn't support DIP switches"]]];
	for (const [what, bytes, lines] of lone) {
		const answer = await open(zip("lone.zip", [{ name: "e.bin", bytes, crc: 1 }]));
		assert.deepEqual(answer.lines, lines, what);
		assert.equal(answer.takes, true, what);
	}
});

// A deflated file larger than the window read at once is inflated from a
// stream of the archive: a read of it that fails there, as when the file
// changed on disk or the browser refuses the memory, is said as such,
// never taken for damaged data.
test("a zip whose read fails as it is inflated says why", async () => {
	const bytes = fs.readFileSync(infoZip(folder({ "g.sfc": romLike(1, 4 << 20) }), "big.zip", ["g.sfc"]));
	class Failing extends File {
		constructor(error) {
			super([bytes], "big.zip");
			Object.assign(this, { error, gone: false });
		}

		// Its one part of more than a MiB, read a MiB at a time as it is
		// inflated, fails after its first MiB; from then on, where the file
		// went, nothing of it reads.
		slice(...range) {
			const part = super.slice(...range);
			const file = this;
			part.arrayBuffer = () => (file.gone ? Promise.reject(new DOMException("Gone.", "NotReadableError")) : Blob.prototype.arrayBuffer.call(part));
			if (part.size > 2 ** 20) {
				let reads = 0;
				const sliceOf = part.slice.bind(part);
				part.slice = (...inner) => {
					const piece = sliceOf(...inner);
					piece.arrayBuffer = () => {
						if (reads++ === 0)
							return Blob.prototype.arrayBuffer.call(piece);
						file.gone = file.error.name === "NotReadableError";
						return Promise.reject(file.error);
					};
					return piece;
				};
			}
			return part;
		}
	}
	const cases = [
		[new DOMException("Gone.", "NotReadableError"), "it changed or was removed after it was chosen: choose it again."],
		[new RangeError("Array buffer allocation failed"), "the browser could not give the page the memory to hold it."],
	];
	for (const [error, why] of cases)
		assert.deepEqual((await answerFor(new Failing(error))).lines, [`big.zip could not be read: ${why} Nothing is offered.`], error.name);
});

test("a game beside files the page cannot read is taken, and they are named", async () => {
	const sub = folder({ "notes.bin": text, "locked.bin": text, "g.sfc": imageOf(1) });
	infoZip(sub, "mixed.zip", ["notes.bin"], ["-Z", "bzip2"]);
	infoZip(sub, "mixed.zip", ["locked.bin"], ["-e", "-P", "secret"]);
	const mixed = await open(infoZip(sub, "mixed.zip", ["g.sfc"]));
	assert.deepEqual(mixed.lines, ["g.sfc in mixed.zip: ActRaiser detected",
		"Of the 3 files in mixed.zip (notes.bin, locked.bin and g.sfc), this is the one that holds a supported game.",
		"Left aside, as the page cannot read them: notes.bin (compressed as bzip2) and locked.bin (encrypted)."]);
	assert.ok(Buffer.from(mixed.image.bytes).equals(imageOf(1)));
	const file = path.join(folder(), "bad.zip");
	fs.writeFileSync(file, rawZip([{ name: "bad.bin", bytes: text, method: 8, crc: 1 }, { name: "g.sfc", bytes: imageOf(5) }]));
	assert.deepEqual((await open(file)).lines, ["g.sfc in bad.zip: Robocop 3 detected",
		"Of the 2 files in bad.zip (bad.bin and g.sfc), this is the one that holds a supported game.",
		"Left aside, as the page cannot read it: bad.bin (damaged)."]);
	// Nothing else to take: the reason the file was left aside.
	fs.writeFileSync(file, rawZip([{ name: "bad.bin", bytes: text, method: 8, crc: 1 }, { name: "a.txt", bytes: text }]));
	assert.deepEqual((await open(file)).lines, [`bad.zip: bad.bin is damaged: its CRC32 is ${(zlib.crc32(text) >>> 0).toString(16)}, where the archive says 00000001. Nothing is offered.`]);
});

test("names are shown without control or direction characters, cut to a sane length, and a download is named after the file alone", async () => {
	const long = `${"Nintendo Super System ".repeat(12)}ActRaiser.sfc`;
	// Past 160 bytes, 117 from its start and 40 from its end stand either side of an ellipsis.
	const cut = (name) => `${name.slice(0, 117)}…${name.slice(-40)}`;
	const cases = [
		["roms\\nss\\ActRaiser.sfc", "roms\\nss\\ActRaiser.sfc", "ActRaiser.sfc"],
		["evil\u202egpj.sfc", "evil\ufffdgpj.sfc", "evil\ufffdgpj.sfc"],
		["bell\u0007\nline\u2066.sfc", "bell\ufffd\ufffdline\ufffd.sfc", "bell\ufffd\ufffdline\ufffd.sfc"],
		[`roms/${long}`, cut(`roms/${long}`), cut(long)],
		[`${"ア".repeat(60)}.sfc`, `${"ア".repeat(39)}…${"ア".repeat(12)}.sfc`, `${"ア".repeat(39)}…${"ア".repeat(12)}.sfc`],
		// Two bytes a letter: 124 bytes, within the 160 kept.
		[`${"Ж".repeat(60)}.sfc`, `${"Ж".repeat(60)}.sfc`, `${"Ж".repeat(60)}.sfc`],
	];
	for (const [name, shown, base] of cases) {
		const file = path.join(folder(), "n.zip");
		fs.writeFileSync(file, rawZip([{ name, bytes: imageOf(1) }]));
		const answer = await open(file);
		assert.deepEqual(answer.lines, [`${shown} in n.zip: ActRaiser detected`], name);
		assert.equal(answer.image.name, base, name);
		assert.ok(Buffer.byteLength(answer.image.name) <= 160);
	}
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
	const headeredZip = infoZip(folder({ "h.smc": headered }), "h.zip", ["h.smc"]);
	const zipped = await open(headeredZip);
	assert.deepEqual(zipped.lines, ["h.smc in h.zip doesn't support DIP switches",
		"It holds Addams Family behind a 512-byte copier header. Nothing is offered."]);
	assert.equal(zipped.headered, true);
	// Chosen again without the header: the image behind it, named as the file.
	const plain = path.join(folder({ "h.smc": headered }), "h.smc");
	for (const [file, shown] of [[plain, "h.smc"], [headeredZip, "h.smc in h.zip"]]) {
		const answer = await answerFor(new File([await fs.openAsBlob(file)], path.basename(file)), 512);
		assert.deepEqual(answer.lines, [`${shown}: Addams Family detected`,
			"Its 512-byte copier header was removed: the downloads are made from the image behind it. The chosen file is not changed."]);
		assert.equal(answer.image.name, "h.smc");
		assert.ok(Buffer.from(answer.image.bytes).equals(imageOf(2)), shown);
	}
});

// A program with an archive appended, as a self-extracting archive is
// made: its offsets counted from the archive's own start (as cat leaves
// them) or from the file's (as zip -A sets them); named as it is or .zip.
test("a self-extracting archive is opened as unzip opens it", async () => {
	const sub = folder({ "g.sfc": imageOf(4), "readme.txt": text });
	const zip = fs.readFileSync(infoZip(sub, "g.zip", ["readme.txt", "g.sfc"]));
	const program = Buffer.concat([Buffer.from("MZ"), Buffer.from(text.subarray(0, 3000))]);
	fs.writeFileSync(path.join(sub, "setup.exe"), Buffer.concat([program, zip]));
	fs.copyFileSync(path.join(sub, "setup.exe"), path.join(sub, "setup.zip"));
	fs.writeFileSync(path.join(sub, "adjusted.exe"), Buffer.concat([program, zip]));
	const adjusted = spawnSync("zip", ["-q", "-A", "adjusted.exe"], { cwd: sub });
	assert.equal(adjusted.status, 0, adjusted.stderr.toString());
	for (const name of ["setup.exe", "setup.zip", "adjusted.exe"]) {
		const answer = await open(path.join(sub, name));
		assert.deepEqual(answer.lines, [`g.sfc in ${name}: Magic Floor detected`,
			`Of the 2 files in ${name} (readme.txt and g.sfc), this is the one that holds a supported game.`], name);
		assert.ok(Buffer.from(answer.image.bytes).equals(imageOf(4)), name);
	}
	// Bytes between the directory and its end record move nothing.
	const end = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
	fs.writeFileSync(path.join(sub, "gap.zip"), Buffer.concat([zip.subarray(0, end), Buffer.alloc(7), zip.subarray(end)]));
	assert.equal((await open(path.join(sub, "gap.zip"))).lines[0], "g.sfc in gap.zip: Magic Floor detected");
});

test("an answer that a later choice overtook is dropped, and nothing of it stays in the core", async () => {
	const file = new File([imageOf(1)], "a.sfc");
	let wanted = true;
	const answer = openChosen(rules, [file], () => wanted);
	wanted = false;
	assert.equal(await answer, null);
	assert.equal(rules.openImages(), 0);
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

test("a file the browser will not read at once is read in pieces; one that went is said to be gone", async () => {
	const image = imageOf(3);
	const refuses = () => Promise.reject(new DOMException("Too large.", "NotReadableError"));
	const large = { name: "large.sfc", size: image.length, arrayBuffer: refuses, stream: () => new Blob([image]).stream(),
		slice: (...range) => new Blob([image]).slice(...range) };
	assert.deepEqual((await answerFor(large)).lines, ["large.sfc: Lethal Weapon detected"]);
	const gone = { name: "gone.sfc", size: image.length, arrayBuffer: refuses, stream: () => { throw new DOMException("Gone.", "NotFoundError"); },
		slice: () => ({ arrayBuffer: refuses }) };
	assert.deepEqual((await answerFor(gone)).lines,
		["gone.sfc could not be read: it changed or was removed after it was chosen: choose it again. Nothing is offered."]);
});

// A file of `size` bytes of zeros, the game's image at its start, that
// counts the bytes read of it, as a browser's worker reads a file where
// `sync` (FileReaderSync), and otherwise as the page's thread does. Past
// 64 MiB read at once it reads no more, so that a test that reads it all
// fails without holding gigabytes.
function sparse(size, sync) {
	const rom = imageOf(1);
	const file = { name: "big.sfc", size, read: 0 };
	const bytesOf = (from, to) => {
		if (to - from > 64 * 2 ** 20 || (file.read += to - from) > 64 * 2 ** 20)
			throw new DOMException("Too much read.", "NotReadableError");
		const out = new Uint8Array(to - from);
		out.set(rom.subarray(Math.min(from, rom.length), Math.min(to, rom.length)));
		return out;
	};
	file.slice = (from = 0, to = size) => {
		const [start, end] = [Math.min(from, size), Math.min(to, size)];
		return { size: end - start, bytes: () => bytesOf(start, end), arrayBuffer: async () => bytesOf(start, end).buffer, slice: (a, b) => file.slice(start + a, start + (b ?? end - start)) };
	};
	if (sync)
		globalThis.FileReaderSync = class { readAsArrayBuffer(blob) { return blob.bytes().buffer; } };
	return file;
}

test("a file of 4 GiB less a byte is read as the image it is; one of 4 GiB is refused, not read", async () => {
	try {
		const largest = sparse(2 ** 32 - 1, true);
		const taken = await openChosen(rules, [largest], () => true);
		assert.deepEqual(inEnglish(taken.lines), ["big.sfc: ActRaiser detected"]);
		taken.image.image.close();
	} finally {
		delete globalThis.FileReaderSync;
	}
	const over = sparse(2 ** 32, false);
	const refused = await openChosen(rules, [over], () => true);
	assert.deepEqual(inEnglish(refused.lines), ["big.sfc doesn't support DIP switches",
		"It is 4 GiB or more: the program takes no image that large. Nothing is offered."]);
	// Its first bytes are read, as any file's, to see whether it is a zip.
	assert.ok(over.read <= 4, `${over.read} bytes of it were read before it was refused`);
	assert.equal(rules.openImages(), 0);
});

test("a choice overtaken at any step gives way: every answer is the later file's, and the core holds it alone", async () => {
	const later = imageOf(3);
	const laterFile = path.join(folder({ "later.sfc": later }), "later.sfc");
	const want = consoleOutput(program, laterFile, "10100000");
	const headered = new Uint8Array(0x10000 + 512);
	headered.set(imageOf(1), 512);
	const zipped = infoZip(folder({ "big.sfc": romLike(1, 4 << 20) }), "big.zip", ["big.sfc"]);
	const firsts = [
		["a zip", new File([fs.readFileSync(zipped)], "big.zip")],
		["a large image", new File([romLike(2, 16 << 20)], "large.sfc")],
		["a headered image", new File([headered], "headered.smc")],
	];
	const sha1 = (bytes) => crypto.createHash("sha1").update(bytes).digest("hex");
	const crc = (bytes) => (zlib.crc32(bytes) >>> 0).toString(16).padStart(8, "0");
	const core = await connect(rules, null);
	const heard = [];
	let wake = () => {};
	core.listen((message) => {
		heard.push(message);
		wake();
	});
	const until = async (found) => {
		for (;;) {
			const message = heard.find(found);
			if (message)
				return message;
			await new Promise((resolve) => { wake = resolve; });
		}
	};
	let seq = 0;
	for (const [what, first] of firsts) {
		for (const gap of [0, 1, 5, 20, 60]) {
			const how = `${what}, overtaken after ${gap} ms`;
			heard.length = 0;
			core.post({ kind: "choose", seq: ++seq, files: [first] });
			await new Promise((resolve) => setTimeout(resolve, gap));
			const mine = ++seq;
			core.post({ kind: "choose", seq: mine, files: [new File([later], "later.sfc")] });
			const { answer } = await until((m) => m.seq === mine && m.answer);
			assert.deepEqual(inEnglish(answer.lines), ["later.sfc: Lethal Weapon detected"], how);
			assert.equal(answer.image.size, later.length, how);
			core.post({ kind: "offer", seq: mine, offer: 1, value: rules.parse("10100000"), metadata: "" });
			const { changes, ips } = await until((m) => m.seq === mine && m.changes);
			const image = Uint8Array.from(later);
			for (const change of changes)
				image.set(change.bytes, change.offset);
			assert.ok(Buffer.from(image).equals(want), `${how}: the patched image`);
			assert.ok(Buffer.from(applyIps(later, ips)).equals(want), `${how}: the IPS`);
			const { sums } = await until((m) => m.seq === mine && m.sums);
			assert.deepEqual(sums, { crc32: crc(later), sha1: sha1(later), source: crc(later), patched: { crc32: crc(want), sha1: sha1(want) } }, how);
			const { bps } = await until((m) => m.seq === mine && m.bps);
			assert.ok(Buffer.from(applyBps(later, bps).target).equals(want), `${how}: the BPS`);
			// Whatever the first had reached, none of it is left in the core.
			await new Promise((resolve) => setTimeout(resolve, 100));
			assert.equal(rules.openImages(), 1, how);
			assert.equal(heard.filter((m) => m.seq === mine && m.answer).length, 1, how);
			assert.ok(heard.every((m) => m.seq === mine || m.seq === mine - 1), how);
		}
	}
	core.post({ kind: "forget", seq: ++seq });
	await new Promise((resolve) => setTimeout(resolve, 10));
	assert.equal(rules.openImages(), 0);
});

// Several pieces' worth, with the game's sites in the first.
test("an image held whole is read once: each setting's checksums follow without a read, by the browser's digest or the core's", async () => {
	const bytes = romLike(2, (9 << 20) + 3);
	const file = path.join(folder({ "g.sfc": bytes }), "g.sfc");
	const settings = ["10100000", "11111111", "00000000"];
	const sha1 = (data) => crypto.createHash("sha1").update(data).digest("hex");
	const crc = (data) => (zlib.crc32(data) >>> 0).toString(16).padStart(8, "0");
	const wants = settings.map((switches) => consoleOutput(program, file, switches));
	for (const digest of [undefined, null]) {
		const how = digest === null ? "the core's SHA-1" : "the browser's SHA-1";
		const core = await connect(rules, null, digest);
		const next = heardFrom(core);
		const chosen = new File([bytes], "g.sfc");
		let reads = 0;
		const slice = chosen.slice.bind(chosen);
		chosen.slice = (...args) => (++reads, slice(...args));
		core.post({ kind: "choose", seq: 1, files: [chosen] });
		await next((m) => m.answer);
		let readOnce = 0;
		for (const [k, switches] of settings.entries()) {
			core.post({ kind: "offer", seq: 1, offer: k + 1, value: rules.parse(switches), metadata: "" });
			const { sums } = await next((m) => m.offer === k + 1 && m.sums);
			assert.deepEqual(sums, { crc32: crc(bytes), sha1: sha1(bytes), source: crc(bytes), patched: { crc32: crc(wants[k]), sha1: sha1(wants[k]) } }, `${how}, ${switches}`);
			const { bps } = await next((m) => m.offer === k + 1 && m.bps);
			assert.ok(Buffer.from(applyBps(bytes, bps).target).equals(wants[k]), `${how}, ${switches}: the BPS`);
			readOnce ||= reads;
			assert.equal(reads, readOnce, `${how}, ${switches}: the file was read again`);
		}
		core.post({ kind: "forget", seq: 2 });
	}
	await new Promise((resolve) => setTimeout(resolve, 10));
	assert.equal(rules.openImages(), 0);
});

test("a save asks whether the file still holds what was read: a file changed on disk since does not", async () => {
	const file = path.join(folder({ "g.sfc": imageOf(3) }), "g.sfc");
	const core = await connect(rules, null);
	const next = heardFrom(core);
	core.post({ kind: "choose", seq: 1, files: [new File([await fs.openAsBlob(file)], "g.sfc")] });
	await next((m) => m.answer);
	core.post({ kind: "offer", seq: 1, offer: 1, value: 0, metadata: "" });
	core.post({ kind: "check", seq: 1, check: 1 });
	assert.equal((await next((m) => m.check === 1)).unchanged, true);
	const changed = imageOf(3);
	changed[0x8000] ^= 1;
	fs.writeFileSync(file, changed);
	core.post({ kind: "check", seq: 1, check: 2 });
	assert.equal((await next((m) => m.check === 2)).unchanged, false);
	core.post({ kind: "forget", seq: 2 });
	await new Promise((resolve) => setTimeout(resolve, 10));
	assert.equal(rules.openImages(), 0);
});

const joinedBytes = (chips) => Buffer.concat(chips.map((chip) => Buffer.from(chip)));
const sha1 = (bytes) => crypto.createHash("sha1").update(bytes).digest("hex");
const crcHex = (bytes) => (zlib.crc32(bytes) >>> 0).toString(16).padStart(8, "0");

// The patched image the core's changes make of the joined image, against
// the console program's for a file of the two chips joined.
// What a core answers, kept in order: the function it gives waits for the
// first answer that `found` takes.
function heardFrom(core) {
	const heard = [];
	core.listen((message) => heard.push(message));
	return async (found) => {
		while (!heard.some(found))
			await new Promise((resolve) => setTimeout(resolve, 5));
		return heard.find(found);
	};
}

function checkPatched(answer, joined, what) {
	const file = path.join(folder({ "joined.sfc": joined }), "joined.sfc");
	const value = rules.parse("10010100");
	const patched = Uint8Array.from(answer.image.bytes);
	const image = rules.open(patched.length, { read: (offset, length) => answer.image.bytes.subarray(offset, offset + length) });
	image.detect();
	for (const change of image.changes(value))
		patched.set(change.bytes, change.offset);
	image.close();
	assert.ok(Buffer.from(patched).equals(consoleOutput(program, file, "10010100")), `${what}: the patched image`);
}

test("a set's zip, its two chips chosen together and a merged zip's pick give the two chips joined", async () => {
	for (const [game, set] of Object.entries(sets)) {
		const { title } = games[game];
		const [ic3, ic2] = set.chips.map(([name]) => name);
		// ic2 is not given MAME's CRC32: the line names it beside MAME's.
		const chips = setOf(Number(game), { mames: [0] });
		const joined = joinedBytes(chips);
		const differs = `${ic3} is not MAME's dump (SHA-1 ${sha1(chips[0])}, MAME's `;
		const zipped = await open(infoZip(folder(setFiles(game, chips)), `${set.name}.zip`, Object.keys(setFiles(game, chips))));
		assert.equal(zipped.lines[0], `${set.name} in ${set.name}.zip: ${title} detected`);
		assert.ok(zipped.lines[1].startsWith(`${set.name}: ${ic3} and ${ic2} joined; ${differs}`), zipped.lines[1]);
		assert.ok(zipped.lines[1].endsWith(`; ${ic2} is not MAME's dump (CRC32 ${crcHex(chips[1])}, MAME's ${set.chips[1][1].toString(16).padStart(8, "0")})`), zipped.lines[1]);
		assert.equal(zipped.lines.length, 2);
		// Chosen in any order and case, or renamed and known by their CRC32:
		// ic2 has MAME's here too.
		const both = setOf(Number(game));
		const named = [new File([both[1]], ic2.toUpperCase()), new File([both[0]], ic3), new File([new Uint8Array(16)], "security.prm")];
		const renamed = [new File([both[1]], "second half.bin"), new File([both[0]], "first half.bin")];
		for (const [what, files, first, second] of [["named", named, ic3, ic2.toUpperCase()], ["renamed", renamed, "first half.bin", "second half.bin"]]) {
			const chosen = await openTogether(files);
			assert.equal(chosen.lines[0], `${set.name}: ${title} detected`, what);
			assert.match(chosen.lines[1], new RegExp(`^${set.name}: ${first} and ${second} joined; ${first} is not MAME's dump \\(SHA-1 [0-9a-f]{40}, MAME's [0-9a-f]{40}\\); ${second} is not`), what);
			assert.ok(Buffer.from(await chosen.image.blob.arrayBuffer()).equals(joinedBytes(both)), what);
			assert.ok(chosen.image.file !== null, `${what}: the files are read again before a save`);
			chosen.image.image.close();
		}
		for (const [what, answer, bytes] of [["zipped", zipped, joined]]) {
			assert.equal(answer.image.name, set.name, what);
			assert.equal(answer.image.size, 2 * chipSize, what);
			assert.equal(answer.image.game, Number(game), what);
			assert.ok(Buffer.from(answer.image.bytes).equals(bytes), what);
			assert.deepEqual([rules.outputName(answer.image.name), rules.ipsName(answer.image.name), rules.bpsName(answer.image.name)],
				[`${set.name}_DIP.smc`, `${set.name}.ips`, `${set.name}.bps`], what);
			checkPatched(answer, bytes, `${set.name} ${what}`);
		}
		// The two chips joined as one file, each with MAME's CRC32: the
		// image's CRC32 is that of MAME's dump joined.
		const whole = await open(path.join(folder({ "whole.sfc": joinedBytes(both) }), "whole.sfc"));
		assert.deepEqual(whole.lines, [`whole.sfc: ${title} detected`, `Its CRC32 is that of MAME's dump of ${set.name}, ${ic3} and ${ic2} joined.`]);
	}
	// A merged zip: its games listed for a pick, which gives that game.
	const actr = setOf(1);
	const rob3 = setOf(5);
	const merged = infoZip(folder({ ...setFiles(1, actr), ...setFiles(5, rob3) }), "merged.zip", Object.keys({ ...setFiles(1, actr), ...setFiles(5, rob3) }));
	const several = await open(merged);
	assert.deepEqual(several.lines, ["merged.zip holds several games: ActRaiser (nss_actr), Robocop 3 (nss_rob3). Pick the one to open."]);
	assert.equal(several.refused, true);
	assert.deepEqual(several.picks.map(({ name, title }) => [name, title]), [["nss_actr", "ActRaiser"], ["nss_rob3", "Robocop 3"]]);
	const file = new File([fs.readFileSync(merged)], "merged.zip");
	const picked = await openChosen(rules, [file], () => true, { pick: several.picks[1].set });
	assert.equal(inEnglish(picked.lines)[0], "nss_rob3 in merged.zip: Robocop 3 detected");
	picked.image.bytes = new Uint8Array(await picked.image.blob.arrayBuffer());
	assert.ok(Buffer.from(picked.image.bytes).equals(joinedBytes(rob3)));
	checkPatched(picked, joinedBytes(rob3), "nss_rob3 picked");
	picked.image.image.close();
	// Two sets' chips chosen together: the same, by the files alone.
	const chips = [...actr, ...rob3].map((bytes, k) => new File([bytes], [...sets[1].chips, ...sets[5].chips][k][0]));
	const together = await openTogether(chips);
	assert.deepEqual(together.lines, ["The files chosen hold several games: ActRaiser (nss_actr), Robocop 3 (nss_rob3). Pick the one to open."]);
	const first = await openChosen(rules, chips, () => true, { pick: together.picks[0].set });
	assert.equal(inEnglish(first.lines)[0], "nss_actr: ActRaiser detected");
	assert.ok(Buffer.from(await first.image.blob.arrayBuffer()).equals(joinedBytes(actr)));
	first.image.image.close();
	assert.equal(rules.openImages(), 0);
});

test("half a set, a lone chip, chips of two sets, a chip of the wrong size and a damaged chip are refused, with nothing offered", async () => {
	const [ic3, ic2] = setOf(1);
	const adam = setOf(2);
	const short = ic2.subarray(0, chipSize - 1);
	const zip = (entries) => {
		const file = path.join(folder(), "nss_actr.zip");
		fs.writeFileSync(file, rawZip(entries));
		return new File([fs.readFileSync(file)], "nss_actr.zip");
	};
	const deflated = (name, bytes, more = {}) => ({ name, bytes, method: 8, ...more });
	const cases = [
		["half a set's zip", [zip([deflated("act-rais.ic3", ic3), deflated("act-rais.ic8", ic3.subarray(0, 0x8000))])],
			"nss_actr.zip holds half of nss_actr: act-rais.ic2 is missing. Nothing is offered."],
		["a lone chip", [new File([ic3], "act-rais.ic3")], "act-rais.ic3 holds half of nss_actr: act-rais.ic2 is missing. Nothing is offered."],
		["a lone chip, renamed", [new File([ic2], "ActRaiser (B).bin")], "ActRaiser (B).bin holds half of nss_actr: act-rais.ic3 is missing. Nothing is offered."],
		["a chip beside a file of another kind", [new File([ic3], "act-rais.ic3"), new File([imageOf(1)], "ActRaiser.sfc")],
			"act-rais.ic3 holds half of nss_actr: act-rais.ic2 is missing. Nothing is offered."],
		["chips of two sets", [new File([ic3], "act-rais.ic3"), new File([adam[1]], "addams.ic2")],
			"The files chosen hold chips of nss_actr and nss_adam, but no whole set. Nothing is offered."],
		["chips of two sets in a zip", [zip([deflated("act-rais.ic3", ic3), deflated("roms/addams.ic2", adam[1])])],
			"nss_actr.zip holds chips of nss_actr and nss_adam, but no whole set. Nothing is offered."],
		["a chip of the wrong size", [zip([deflated("act-rais.ic3", ic3), deflated("act-rais.ic2", short)])],
			"act-rais.ic2 is 524,287 bytes, not a chip's 524,288 bytes. Nothing is offered."],
		["a chip damaged", [zip([deflated("act-rais.ic3", ic3), deflated("act-rais.ic2", ic2, { crc: 1 })])],
			`nss_actr.zip: act-rais.ic2 is damaged: its CRC32 is ${crcHex(ic2)}, where the archive says 00000001. Nothing is offered.`],
		["a chip encrypted", [zip([deflated("act-rais.ic3", ic3), deflated("act-rais.ic2", ic2, { flags: 1 })])],
			"nss_actr.zip: act-rais.ic2 is encrypted, which the page cannot open: unzip it with its password first, then choose the ROM. Nothing is offered."],
		["two chips that share their data", [zip([deflated("act-rais.ic3", ic3), { name: "act-rais.ic2", as: 0 }])],
			"nss_actr.zip: act-rais.ic3 and act-rais.ic2 overlap in the archive, as the files of a zip bomb do: it is damaged or made to overload whatever unzips it. Nothing is offered."],
		["two images chosen together", [new File([imageOf(1)], "a.sfc"), new File([imageOf(2)], "b.sfc")],
			"2 files were chosen together, and they are not the two chips of one game: choose one ROM image, or a game's two chips together. Nothing is offered."],
	];
	for (const [what, files, line] of cases) {
		const answer = await openTogether(files);
		assert.deepEqual(answer.lines, [line], what);
		assert.equal(answer.refused, true, what);
		assert.equal(answer.image, undefined, what);
		assert.equal(rules.openImages(), 0, what);
	}
});
