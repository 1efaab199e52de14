// Synthetic images for the web tests and what the console program makes of
// them: no ROM is ever used.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import zlib from "node:zlib";

// The games as the tests know them: where they are recognised and patched.
export const games = {
	1: { title: "ActRaiser", sites: [0xa100, 0xa10a, 0xa126], orig: [0xaf, 0x00, 0x41, 0x00], patch: [0xea, 0xea, 0xa9] },
	2: { title: "Addams Family", sites: [0x14ed, 0x151e, 0x1778], orig: [0xad, 0x00, 0x41], patch: [0xea, 0xa9] },
	3: { title: "Lethal Weapon", sites: [0x07eb], orig: [0xad, 0x00, 0x41], patch: [0xea, 0xa9] },
	4: { title: "Magic Floor", sites: [0x0af8], orig: [0xad, 0x00, 0x41], patch: [0xea, 0xa9] },
	5: { title: "Robocop 3", sites: [0x00e6], orig: [0xad, 0x00, 0x41], patch: [0xea, 0xa9] },
};

// A small generator with a seed, so that a failing case comes back.
export function random(seed) {
	let x = seed >>> 0 || 1;
	return () => {
		x ^= x << 13;
		x >>>= 0;
		x ^= x >>> 17;
		x ^= x << 5;
		x >>>= 0;
		return x;
	};
}

// An image of one game (or of none), unpatched or patched with some switch
// byte, of a size at or near the edges that decide detection. Filler bytes
// differ by 31, so no instruction appears by chance.
export function makeImage(next, wanted) {
	const game = wanted ?? next() % 6;
	const row = games[game];
	const last = row ? row.sites[row.sites.length - 1] : 0xa126;
	const sizes = [last, last + 1, last + 2, last + 3, last + 4, last + 1 + (next() % 0x3000), 0x10000];
	const size = sizes[next() % sizes.length];
	const image = Uint8Array.from({ length: size }, (_, i) => (i * 31 + 7) & 0xff);
	if (!row) {
		if (next() % 2)
			image.set([0xea, 0xea, 0x00, 0x00], 0xa100 % size);
		return { image, game: 0 };
	}
	// Detection needs the last site inside the image and the whole
	// signature at the first; a switch byte past the end was never built in.
	const first = row.sites[0];
	let signature = row.orig.length;
	let built;
	if (next() % 2) {
		built = next() % 256;
		for (const site of row.sites)
			[...row.patch, built].forEach((b, k) => { if (site + k < size) image[site + k] = b; });
		signature = row.patch.length;
		if (first + signature >= size)
			built = undefined;
	} else {
		row.orig.forEach((b, k) => { if (first + k < size) image[first + k] = b; });
	}
	const detected = last < size && first + signature <= size;
	return { image, game: detected ? game : 0, built: detected ? built : undefined };
}

// An image of `game`, unpatched, with its instruction at every site.
export function imageOf(game, size = 0x10000) {
	const row = games[game];
	const image = Uint8Array.from({ length: size }, (_, i) => (i * 31 + 7) & 0xff);
	for (const site of row.sites)
		image.set(row.orig, site);
	return image;
}

// An image of `game` of `size` bytes that deflate as a ROM's do, neither
// at once nor not at all, so that inflating it takes a while.
export function romLike(game, size) {
	const next = random(size);
	const image = Uint8Array.from({ length: size }, () => next() & 0x1f);
	image.set(imageOf(game));
	return image;
}

// What the console program writes for the same image and setting.
export function consoleOutput(program, file, switches) {
	const out = `${file}.console`;
	const run = spawnSync(program, [file, switches, out], { input: "" });
	assert.equal(run.status, 0, run.stdout.toString());
	return fs.readFileSync(out);
}

// The sizes at which the page's checksums are checked in every engine: a
// ROM's size, a large image, the largest image the page holds whole and
// one byte more, which it reads again for each setting.
export const sumSizes = [4 << 20, 64 << 20, 128 << 20, (128 << 20) + 1];

// An image of ActRaiser of `size` bytes written to `file`, every word of it
// but the game's own another (so that a piece summed twice or in the wrong
// place shows), and what the page must show for it under each of
// `settings`: the CRC32 and SHA-1 of the image and of the console
// program's output for each setting, as Python's zlib and hashlib give
// them, by the ids of the page's elements that show them.
export function sumsCase(program, file, size, settings) {
	const image = new Uint8Array(size);
	const words = new Uint32Array(image.buffer, 0, size >>> 2);
	for (let k = 0; k < words.length; ++k)
		words[k] = Math.imul(k, 2654435761) >>> 0;
	image.set(imageOf(1));
	fs.writeFileSync(file, image);
	const outputs = settings.map((switches) => {
		consoleOutput(program, file, switches);
		const out = `${file}.${switches}`;
		fs.renameSync(`${file}.console`, out);
		return out;
	});
	const script = "import hashlib, sys, zlib\nfor name in sys.argv[1:]:\n    data = open(name, 'rb').read()\n" +
		"    print('%08x %s' % (zlib.crc32(data), hashlib.sha1(data).hexdigest()))\n";
	const run = spawnSync("python3", ["-c", script, file, ...outputs]);
	assert.equal(run.status, 0, run.stderr.toString());
	outputs.forEach((out) => fs.rmSync(out));
	const [[crc32, sha1], ...patched] = run.stdout.toString().trim().split("\n").map((line) => line.split(" "));
	return (switches) => ({ "input-crc32": crc32, "input-sha1": sha1, "source-crc32": crc32, "output-sha1": patched[settings.indexOf(switches)][1] });
}

// A script's body that answers the checksums the page shows, as sumsCase
// gives them.
export const sumsShown = 'return Object.fromEntries(["input-crc32", "input-sha1", "source-crc32", "output-sha1"]' +
	".map((id) => [id, document.getElementById(id).textContent]))";

// An image of `game` that the console program patched with `switches`.
export function patchedImageOf(program, dir, game, switches) {
	const file = `${dir}/patched-${game}-${switches}.sfc`;
	fs.writeFileSync(file, imageOf(game));
	const bytes = consoleOutput(program, file, switches);
	fs.rmSync(file);
	fs.rmSync(`${file}.console`);
	return bytes;
}

// A zip archive made by Info-ZIP's zip in `dir` of the files named there
// (folders included), with zip's own options (-0 stored, -e -P encrypted,
// -z the archive's comment, read from `input`).
export function infoZip(dir, archive, names, options = [], input = "") {
	const run = spawnSync("zip", ["-q", "-X", ...options, archive, ...names], { cwd: dir, input, env: { ...process.env, LC_ALL: "C.UTF-8" } });
	assert.equal(run.status, 0, run.stderr.toString());
	return `${dir}/${archive}`;
}

const pythonZipScript = `
import base64, json, sys, zipfile
plan = json.load(sys.stdin)
with zipfile.ZipFile(plan["file"], "w") as z:
    for e in plan["entries"]:
        info = zipfile.ZipInfo(e["name"], (2026, 12, 24, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED if e["method"] == "deflated" else zipfile.ZIP_STORED
        with z.open(info, "w", force_zip64=plan["zip64"]) as out:
            out.write(base64.b64decode(e["bytes"]))
`;

// A zip archive made by Python's zipfile: entries of a name, bytes and
// "stored" or "deflated"; zip64 records where asked.
export function pythonZip(file, entries, { zip64 = false } = {}) {
	const plan = { file, zip64, entries: entries.map((e) => ({ ...e, bytes: Buffer.from(e.bytes).toString("base64") })) };
	const run = spawnSync("python3", ["-c", pythonZipScript], { input: JSON.stringify(plan) });
	assert.equal(run.status, 0, run.stderr.toString());
	return file;
}

// A zip archive written here byte by byte, for the archives no tool makes:
// entries that overlap, counts at the format's edges, names of any bytes.
// Each entry has a `name` (text or bytes) and `bytes`, stored (`method` 0,
// the default) or deflated here (8); or `deflated` bytes made elsewhere with
// their `size` and `crc`; `flags` as given; or `as: k` for a record in the
// directory that points at entry k's header and data.
export function rawZip(entries) {
	const parts = [];
	const records = [];
	let at = 0;
	const heads = [];
	for (const entry of entries) {
		const name = Buffer.from(entry.name);
		const method = entry.deflated ? 8 : (entry.method ?? 0);
		let facts;
		if (entry.as !== undefined) {
			facts = { ...heads[entry.as], name };
		} else {
			const raw = Buffer.from(entry.bytes ?? []);
			const data = entry.deflated ?? (method === 8 ? zlib.deflateRawSync(raw) : raw);
			facts = { name, method, flags: entry.flags ?? 0, crc: entry.crc ?? zlib.crc32(raw) >>> 0, compressed: data.length,
				size: entry.size ?? raw.length, offset: at };
			parts.push(header(0x04034b50, facts), name, data);
			at += 30 + name.length + data.length;
		}
		heads.push(facts);
		records.push(Buffer.concat([header(0x02014b50, facts), name]));
	}
	const directory = Buffer.concat(records);
	const end = Buffer.alloc(22);
	end.writeUInt32LE(0x06054b50, 0);
	end.writeUInt16LE(entries.length & 0xffff, 8);
	end.writeUInt16LE(entries.length & 0xffff, 10);
	end.writeUInt32LE(directory.length, 12);
	end.writeUInt32LE(at, 16);
	return Buffer.concat([...parts, directory, end]);
}

// A local header (30 bytes) or a directory record (46), before the name.
function header(signature, { name, method, flags, crc, compressed, size, offset }) {
	const local = signature === 0x04034b50;
	const b = Buffer.alloc(local ? 30 : 46);
	b.writeUInt32LE(signature, 0);
	const fields = local ? 4 : 6;
	if (!local)
		b.writeUInt16LE(20, 4);
	b.writeUInt16LE(20, fields);
	b.writeUInt16LE(flags, fields + 2);
	b.writeUInt16LE(method, fields + 4);
	b.writeUInt32LE(crc, fields + 10);
	b.writeUInt32LE(compressed, fields + 14);
	b.writeUInt32LE(size, fields + 18);
	b.writeUInt16LE(name.length, fields + 22);
	if (!local)
		b.writeUInt32LE(offset, 42);
	return b;
}

// The games as MAME keeps them, as the tests know them: each set's name and
// its chips' names and CRC32s, ic3 (at 0) first.
export const sets = {
	1: { name: "nss_actr", chips: [["act-rais.ic3", 0xc9f788c2], ["act-rais.ic2", 0x4df9cc63]], bios: "act-rais.ic8" },
	2: { name: "nss_adam", chips: [["addams.ic3", 0x44643930], ["addams.ic2", 0x6196adcf]], bios: "addams.ic8" },
	3: { name: "nss_lwep", chips: [["nss-lw.ic3", 0x32564666], ["nss-lw.ic2", 0x86365042]], bios: "nss-lw.ic8" },
	5: { name: "nss_rob3", chips: [["robocop3.ic3", 0x60916c42], ["robocop3.ic2", 0xa94e1b56]], bios: "robocop3.ic8" },
};
export const chipSize = 0x80000;

// Sets the four bytes at `at` so that the bytes have the CRC32 `target`:
// CRC32 is affine in them, so the change each of their 32 bits makes is
// found once, and the bits that make the change wanted by elimination.
export function forceCrc32(bytes, at, target) {
	bytes.fill(0, at, at + 4);
	const base = zlib.crc32(bytes) >>> 0;
	const rows = [];
	for (let bit = 0; bit < 32; ++bit) {
		bytes[at + (bit >> 3)] ^= 1 << (bit & 7);
		rows.push({ crc: ((zlib.crc32(bytes) >>> 0) ^ base) >>> 0, bits: (2 ** bit) >>> 0 });
		bytes[at + (bit >> 3)] ^= 1 << (bit & 7);
	}
	const pivots = [];
	for (let bit = 31, r = 0; bit >= 0; --bit) {
		const found = rows.findIndex((row, k) => k >= r && (row.crc >>> bit) & 1);
		if (found < 0)
			continue;
		[rows[r], rows[found]] = [rows[found], rows[r]];
		for (const [k, row] of rows.entries()) {
			if (k !== r && (row.crc >>> bit) & 1)
				[row.crc, row.bits] = [(row.crc ^ rows[r].crc) >>> 0, (row.bits ^ rows[r].bits) >>> 0];
		}
		pivots.push({ bit, row: rows[r++] });
	}
	let [want, bits] = [(base ^ target) >>> 0, 0];
	for (const { bit, row } of pivots) {
		if ((want >>> bit) & 1)
			[want, bits] = [(want ^ row.crc) >>> 0, (bits ^ row.bits) >>> 0];
	}
	assert.equal(want, 0, "the four bytes reach every CRC32");
	new DataView(bytes.buffer, bytes.byteOffset).setUint32(at, bits, true);
	assert.equal(zlib.crc32(bytes) >>> 0, target);
	return bytes;
}

// A set of `game` made here: two chips of random bytes, the game's
// untouched instruction at its sites in ic3; each chip named in `mames`
// (0, 1) given the CRC32 of MAME's dump by its last four bytes, far from
// any site. No chip is ever MAME's: its SHA-1 is another.
export function setOf(game, { seed = game, mames = [0, 1] } = {}) {
	const next = random(seed * 7919);
	const chips = [0, 1].map(() => Uint8Array.from({ length: chipSize }, () => next() & 0xff));
	for (const site of games[game].sites)
		chips[0].set(games[game].orig, site);
	for (const k of mames)
		forceCrc32(chips[k], chipSize - 4, sets[game].chips[k][1]);
	return chips;
}

// A set's files as they lie in its zip: the two chips, the BIOS's
// instruction ROM and the security PROM, which are no part of the image.
export const setFiles = (game, chips) => ({
	[sets[game].chips[0][0]]: chips[0], [sets[game].chips[1][0]]: chips[1],
	[sets[game].bios]: new Uint8Array(0x8000).fill(0x5a), "security.prm": new Uint8Array(16).fill(7),
});
