// Synthetic images for the web tests, what the console program makes of
// them, and a plain IPS applier: no ROM is ever used.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";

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

// What the console program writes for the same image and setting.
export function consoleOutput(program, file, switches) {
	const out = `${file}.console`;
	const run = spawnSync(program, [file, switches, out], { input: "" });
	assert.equal(run.status, 0, run.stdout.toString());
	return fs.readFileSync(out);
}

// Applies an IPS patch as its format defines it: "PATCH", records of a
// 3-byte offset, a 2-byte length and the bytes (a length of 0: a 2-byte
// count and one byte to repeat), then "EOF".
export function applyIps(image, ips) {
	const out = Uint8Array.from(image);
	const text = (at, n) => String.fromCharCode(...ips.subarray(at, at + n));
	if (text(0, 5) !== "PATCH")
		throw new Error("no PATCH at the start");
	let at = 5;
	while (text(at, 3) !== "EOF") {
		if (at + 5 > ips.length)
			throw new Error("the patch ends inside a record");
		const offset = (ips[at] << 16) | (ips[at + 1] << 8) | ips[at + 2];
		const length = (ips[at + 3] << 8) | ips[at + 4];
		at += 5;
		if (length === 0) {
			const count = (ips[at] << 8) | ips[at + 1];
			out.fill(ips[at + 2], offset, offset + count);
			at += 3;
		} else {
			out.set(ips.subarray(at, at + length), offset);
			at += length;
		}
	}
	if (at + 3 !== ips.length)
		throw new Error("bytes after EOF");
	if (out.length !== image.length)
		throw new Error("the patch changed the size");
	return out;
}
