// The page's logic that needs no document: the bindings to the program's
// rules compiled to WebAssembly, reading the records of an IPS patch the
// core made, agreeing a value of the guide with a switch text, and reading
// a ROM out of a zip archive. The page joins this file in front of its own
// script when it is built; the node tests import it as it stands.

// The core's answers, by what they mean. The core holds one image at a
// time: `hold` hands it over, and every later question is about it.
export function bindCore(core) {
	const call = (name, returns, types = [], args = []) => core.ccall(name, returns, types, args);
	const text = (name) => (arg) => call(name, "string", ["string"], [arg]);
	const patch = (size) => {
		const at = call("tw_patch_data", "number") >>> 0;
		return core.HEAPU8.slice(at, at + (size >>> 0));
	};
	return {
		// Hands the image to the core; false when the program takes no image
		// that large.
		take: (size) => call("tw_take", "number", ["number"], [size]) === 1,
		hold(image) {
			core.image = image;
			return this.take(image.length);
		},
		forget() {
			core.image = new Uint8Array(0);
			this.take(0);
		},
		detect: () => call("tw_detect", "number"),
		detectAfterHeader: () => call("tw_detect_after_header", "number"),
		title: (game) => call("tw_title", "string", ["number"], [game]),
		detectionLine: text("tw_detection_line"),
		builtIn: () => call("tw_built_in_switches", "number"),
		// The switch byte of a text; -1 for a text the program refuses.
		parse: (switches) => call("tw_parse_switches", "number", ["string"], [switches]),
		invalid: () => call("tw_invalid_switches", "string"),
		text: (value) => call("tw_switch_text", "string", ["number"], [value]),
		outputName: text("tw_output_name"),
		ipsName: text("tw_ips_name"),
		bpsName: text("tw_bps_name"),
		// The IPS patch that builds a setting into any image of the game.
		ips: (value) => patch(call("tw_ips", "number", ["number"], [value])),
		// The BPS patch from the untouched ROM to the image with the setting.
		bps: (value, metadata) => patch(call("tw_bps", "number", ["number", "string"], [value, metadata])),
		sourceCrc32: () => call("tw_source_crc32", "number") >>> 0,
		imageCrc32: () => call("tw_image_crc32", "number") >>> 0,
		// The SHA-1 of the image as held (-1) or with a setting built in.
		sha1: (value) => call("tw_sha1", "string", ["number"], [value]),
	};
}

// The records of an IPS patch the core made: each an offset and the bytes
// that stand there in the patched image. The core writes no run-length
// records.
export function records(ips) {
	const changes = [];
	for (let at = 5; at + 3 < ips.length; ) {
		const offset = (ips[at] << 16) | (ips[at + 1] << 8) | ips[at + 2];
		const length = (ips[at + 3] << 8) | ips[at + 4];
		changes.push({ offset, bytes: ips.subarray(at + 5, at + 5 + length) });
		at += 5 + length;
	}
	return changes;
}

// A value's set, such as "..10....", agrees with a switch text where it
// sets a switch; laid over a text, it sets those switches and keeps the rest.
export const agrees = (set, switches) => [...set].every((c, i) => c === "." || c === switches[i]);
export const lay = (set, switches) => [...set].map((c, i) => (c === "." ? switches[i] : c)).join("");

// The guide's value of each of a game's groups that a switch text chooses.
export const chosenValues = (game, switches) =>
	game.groups.map((group) => group.values.find((v) => agrees(v.set, switches)));

// What a setting does in words, as a patch file's own description: where
// the sources read a value differently, each reading with its source.
export function settingWords(game, switches) {
	const words = chosenValues(game, switches).map(({ readings }) => (readings.length === 1 ? readings[0].text
		: readings.map((r) => `${r.text} by ${r.sources}`).join(", ")));
	return `${game.title}: ${words.join(", ")}`;
}

// The switches that no group of the game reads, counted from 1.
export const unreadSwitches = (game) => [1, 2, 3, 4, 5, 6, 7, 8].filter((n) =>
	game.groups.every((group) => group.values[0].set[n - 1] === "."));

export const sizeText = (size) => `${size.toLocaleString("en")} bytes`;
export const hex32 = (value) => (value >>> 0).toString(16).padStart(8, "0");

// A list in words: "a, b and c".
export function listWords(items, last = "and") {
	return items.length < 2 ? items.join("") : `${items.slice(0, -1).join(", ")} ${last} ${items[items.length - 1]}`;
}

// Reading a file whole. Chromium reads no more than 2 GiB at once; its
// stream, in the pieces it comes in, reads the rest. A failure is told by the reason
// that can be found: the file changed or went after it was chosen (a small
// read fails too), or it is more than the browser can hold; otherwise by
// none.
export async function readWhole(file) {
	try {
		return { bytes: new Uint8Array(await file.arrayBuffer()) };
	} catch {
		try {
			return { bytes: await readStreamed(file) };
		} catch {
			return { failure: await readFailure(file) };
		}
	}
}

async function readStreamed(file) {
	const pieces = [];
	const reader = file.stream().getReader();
	for (let part = await reader.read(); !part.done; part = await reader.read())
		pieces.push(part.value);
	const bytes = new Pieces(pieces);
	if (bytes.length !== file.size)
		throw new RangeError("the file changed while it was read");
	return bytes;
}

async function readFailure(file) {
	try {
		await file.slice(0, 1).arrayBuffer();
	} catch {
		return "it changed or was removed after it was chosen: choose it again.";
	}
	try {
		new ArrayBuffer(file.size);
	} catch {
		return `at ${sizeText(file.size)} it is more than this browser can hold in memory at once.`;
	}
	return "the browser gave no reason.";
}

// Whether a file still holds the bytes read from it, read again a piece at
// a time: some browsers refuse to read a file that changed on disk since
// it was chosen, others read what it holds now.
export async function unchanged(file, bytes) {
	try {
		const next = pieceReader(file.stream());
		let at = 0;
		for (let part = await next(); part !== null; part = await next()) {
			if (!same(part, bytes.subarray(at, at + part.length))) {
				await next.cancel();
				return false;
			}
			at += part.length;
		}
		return at === bytes.length;
	} catch {
		return false;
	}
}

// Reads a stream a piece at a time, null at its end; into one buffer, used
// again for each piece, where the browser allows, so that reading a large
// file leaves no garbage the size of it.
function pieceReader(stream) {
	let buffer = new ArrayBuffer(1 << 20);
	let reader;
	try {
		reader = stream.getReader({ mode: "byob" });
	} catch {
		reader = stream.getReader();
		buffer = null;
	}
	const next = async () => {
		const { done, value } = await (buffer ? reader.read(new Uint8Array(buffer)) : reader.read());
		if (done)
			return null;
		if (buffer)
			buffer = value.buffer;
		return value;
	};
	next.cancel = () => reader.cancel();
	return next;
}

// Two runs of bytes compared four at a time where both allow it.
function same(a, b) {
	if (a.length !== b.length)
		return false;
	const words = (v) => new Uint32Array(v.buffer, v.byteOffset, v.length >> 2);
	const aligned = a.byteOffset % 4 === 0 && b.byteOffset % 4 === 0;
	const [x, y] = aligned ? [words(a), words(b)] : [a, b];
	for (let i = 0; i < x.length; ++i) {
		if (x[i] !== y[i])
			return false;
	}
	for (let i = aligned ? x.length * 4 : a.length; i < a.length; ++i) {
		if (a[i] !== b[i])
			return false;
	}
	return true;
}

// --- Zip archives -------------------------------------------------------
// Only what holds a ROM is read: the end record, the central directory, and
// one entry's local header and data, stored or deflated. Zip64 archives,
// archives split over several files and encrypted entries are refused.

const u16 = (b, at) => b[at] | (b[at + 1] << 8);
const u32 = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
const endRecord = 0x06054b50;
const zip64Locator = 0x07064b50;
const centralEntry = 0x02014b50;
const localHeader = 0x04034b50;
const zip64 = "it is a zip64 archive, which the page does not open: unzip it first, then choose the ROM.";

// Names without the UTF-8 flag are read as UTF-8 where they are valid
// UTF-8, since Info-ZIP's zip on Linux and macOS stores names so without
// setting the flag; otherwise as code page 437, the format's own.
const cp437 = "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";
function entryName(raw, utf8Flag) {
	if (utf8Flag)
		return new TextDecoder().decode(raw);
	try {
		return new TextDecoder("utf-8", { fatal: true }).decode(raw);
	} catch {
		return Array.from(raw, (b) => (b < 0x80 ? String.fromCharCode(b) : cp437[b - 0x80])).join("");
	}
}

// Whether a file begins as a zip archive does: a local header, or the end
// record of an empty archive.
const startsAsZip = (head) => head.length >= 4 && (u32(head, 0) === localHeader || u32(head, 0) === endRecord);

// The archive's entries, or why they cannot be read: { entries },
// { refusal } (a sentence that ends the answer), or { notZip } where no
// archive's directory ends the file.
export async function readDirectory(blob) {
	const tailSize = Math.min(blob.size, 22 + 0xffff + 20);
	const tailStart = blob.size - tailSize;
	const tail = new Uint8Array(await blob.slice(tailStart).arrayBuffer());
	let end = -1;
	for (let at = tail.length - 22; at >= 0 && end < 0; --at) {
		if (u32(tail, at) === endRecord && at + 22 + u16(tail, at + 20) === tail.length)
			end = at;
	}
	if (end < 0)
		return { notZip: "its directory, at the end of a zip archive, is missing: it is damaged or cut short." };
	const [disk, cdDisk, onDisk, count] = [4, 6, 8, 10].map((k) => u16(tail, end + k));
	const cdSize = u32(tail, end + 12);
	const cdStart = u32(tail, end + 16);
	if ((end >= 20 && u32(tail, end - 20) === zip64Locator) || count === 0xffff ||
	    cdSize === 0xffffffff || cdStart === 0xffffffff)
		return { refusal: zip64 };
	if (disk !== 0 || cdDisk !== 0 || onDisk !== count)
		return { refusal: "it is one part of an archive split over several files: join or unzip it first." };
	if (cdStart + cdSize > tailStart + end)
		return { refusal: "its directory points past its end: it is damaged or cut short." };
	const cd = new Uint8Array(await blob.slice(cdStart, cdStart + cdSize).arrayBuffer());
	const entries = [];
	for (let at = 0, n = 0; n < count; ++n) {
		if (at + 46 > cd.length || u32(cd, at) !== centralEntry)
			return { refusal: "its directory is damaged." };
		const nameLength = u16(cd, at + 28);
		const extraLength = u16(cd, at + 30);
		const flags = u16(cd, at + 8);
		const entry = {
			name: entryName(cd.subarray(at + 46, at + 46 + nameLength), (flags & 0x800) !== 0),
			flags,
			method: u16(cd, at + 10),
			crc: u32(cd, at + 16),
			compressed: u32(cd, at + 20),
			size: u32(cd, at + 24),
			offset: u32(cd, at + 42),
		};
		if ([entry.compressed, entry.size, entry.offset].includes(0xffffffff))
			return { refusal: zip64 };
		entry.folder = entry.name.endsWith("/");
		entry.base = entry.name.split("/").pop();
		entries.push(entry);
		at += 46 + nameLength + extraLength + u16(cd, at + 32);
	}
	return { entries };
}

// Stored and deflated are read; the others by the name tools give them.
const readable = new Set([0, 8]);
const methodNames = { 1: "shrunk", 6: "imploded", 9: "Deflate64", 12: "bzip2", 14: "LZMA", 93: "Zstandard", 95: "xz" };

// Why an entry cannot be read, before any of it is read; "" when it can.
export function entryRefusal(entry) {
	if ((entry.flags & 0x41) !== 0 || entry.method === 99)
		return `${entry.name} is encrypted, which the page cannot open: unzip it with its password first, then choose the ROM.`;
	if (!readable.has(entry.method)) {
		const how = methodNames[entry.method] ?? `method ${entry.method}`;
		return `${entry.name} is compressed as ${how}, which the page cannot open (it opens stored and deflated files): unzip it first, then choose the ROM.`;
	}
	return "";
}

// One entry's bytes, inflated where they are deflated; `crc32` gives their
// CRC32, which must be the archive's. { bytes } or { refusal }.
export async function readEntry(blob, entry, crc32) {
	const damaged = (why) => ({ refusal: `${entry.name} is damaged: ${why}. Nothing was done.` });
	const head = new Uint8Array(await blob.slice(entry.offset, entry.offset + 30).arrayBuffer());
	if (head.length < 30 || u32(head, 0) !== localHeader)
		return damaged("its header is not where the directory says");
	if (u32(head, 18) === 0xffffffff || u32(head, 22) === 0xffffffff)
		return { refusal: zip64 };
	const start = entry.offset + 30 + u16(head, 26) + u16(head, 28);
	if (start + entry.compressed > blob.size)
		return damaged("the archive ends inside it");
	const data = blob.slice(start, start + entry.compressed);
	let bytes;
	if (entry.method === 0) {
		if (entry.compressed !== entry.size)
			return damaged("its sizes disagree");
		const read = await readWhole(data);
		if (read.failure)
			return { refusal: `${entry.name} could not be read: ${read.failure} Nothing was done.` };
		bytes = read.bytes;
	} else {
		bytes = await inflate(data, entry.size);
		if (bytes === null)
			return damaged("it does not inflate to the size the archive gives");
	}
	const crc = crc32(bytes);
	if (crc !== entry.crc)
		return damaged(`its CRC32 is ${hex32(crc)}, where the archive says ${hex32(entry.crc)}`);
	return { bytes };
}

// Inflates raw deflate data, as the pieces the browser gives; null when the
// data is not deflate or does not make exactly the size the archive gives.
async function inflate(blob, size) {
	const pieces = [];
	let at = 0;
	const reader = blob.stream().pipeThrough(new DecompressionStream("deflate-raw")).getReader();
	try {
		for (let part = await reader.read(); !part.done; part = await reader.read()) {
			if (part.value.length > size - at) {
				await reader.cancel();
				return null;
			}
			pieces.push(part.value);
			at += part.value.length;
		}
	} catch {
		return null;
	}
	return at === size ? new Pieces(pieces) : null;
}

// An image held in the pieces it was inflated in, so that it is never
// copied whole (a fresh buffer of its size costs more than the inflation
// itself): the core reads it as it reads a Uint8Array, by its length and a
// part at a time, and a Blob is made of its pieces.
export class Pieces {
	constructor(pieces) {
		this.pieces = pieces;
		this.starts = [];
		let at = 0;
		for (const piece of pieces) {
			this.starts.push(at);
			at += piece.length;
		}
		this.length = at;
		this.scratch = new Uint8Array(0);
	}

	// The last piece that starts at or before `offset`.
	index(offset) {
		let [low, high] = [0, this.starts.length - 1];
		while (low < high) {
			const mid = (low + high + 1) >> 1;
			[low, high] = this.starts[mid] <= offset ? [mid, high] : [low, mid - 1];
		}
		return low;
	}

	// The parts of the pieces from `from` to `to`.
	parts(from, to) {
		const out = [];
		for (let k = this.index(from); from < to && k < this.pieces.length; ++k) {
			const part = this.pieces[k].subarray(from - this.starts[k], to - this.starts[k]);
			out.push(part);
			from += part.length;
		}
		return out;
	}

	// A Uint8Array's subarray: where it spans pieces, a copy in a buffer
	// that the next call reuses, so that it is to be read at once, as the
	// core does.
	subarray(from = 0, to = this.length) {
		const parts = this.parts(Math.min(from, this.length), Math.min(to, this.length));
		if (parts.length === 1)
			return parts[0];
		const length = parts.reduce((sum, part) => sum + part.length, 0);
		if (this.scratch.length < length)
			this.scratch = new Uint8Array(length);
		parts.reduce((at, part) => (this.scratch.set(part, at), at + part.length), 0);
		return this.scratch.subarray(0, length);
	}
}

// The parts of an image, held whole or in pieces, from `from` to `to`.
export const partsOf = (bytes, from, to) => (bytes instanceof Pieces ? bytes.parts(from, to) : [bytes.subarray(from, to)]);

// --- What a chosen file holds -------------------------------------------
// An answer: `lines` to show, the first its headline; `refused` when
// nothing is offered, `takes` when the answer should say which images the
// page takes; `image` when a game was found: the name its downloads are
// named after, the name shown, its bytes, its game, and the file on disk
// whose bytes they are (none for an entry of a zip). null when a later
// choice has taken its place (`current` turned false) before it was done.

const refused = (lines, takes = false) => ({ lines, refused: true, takes });

// The answer for one image's bytes, which the core then holds.
function examine(rules, bytes, shown) {
	if (!rules.hold(bytes))
		return refused([rules.detectionLine(shown), "It is 4 GiB or more: the program takes no image that large. Nothing is written."]);
	const game = rules.detect();
	if (game !== 0)
		return { lines: [`${shown}: ${rules.detectionLine(shown)}`], game };
	const lines = [rules.detectionLine(shown)];
	if (bytes.length === 0)
		return refused([...lines, "The file is empty."], true);
	const behind = rules.detectAfterHeader();
	if (behind === 0)
		return refused(lines, true);
	return refused([...lines, `It holds ${rules.title(behind)} behind a 512-byte copier header: remove the header first, then choose the image again. Nothing is written.`]);
}

function found(answer, bytes, name, shown, file) {
	if (answer.refused)
		return answer;
	return { ...answer, image: { name, shown, bytes, game: answer.game, file } };
}

export async function openChosen(rules, file, current) {
	try {
		return await openFile(rules, file, current);
	} catch {
		// A read of part of it failed, such as its zip directory's.
		if (!current())
			return null;
		return refused([`${file.name} could not be read: ${await readFailure(file)} Nothing is written.`]);
	}
}

// A file named .zip is opened as an archive first; any other is read whole
// and opened as an archive only where it begins as one and holds no game
// itself, so that an image costs no read more than its own.
async function openFile(rules, file, current) {
	const named = file.name.toLowerCase().endsWith(".zip");
	let notZip = "";
	const asZip = async () => {
		const answer = await openZip(rules, file, current);
		if (answer?.notZip === undefined)
			return answer;
		notZip = answer.notZip;
		return undefined;
	};
	if (named) {
		const answer = await asZip();
		if (answer !== undefined)
			return answer;
	}
	if (!current())
		return null;
	if (!rules.take(file.size))
		return refused([rules.detectionLine(file.name), "It is 4 GiB or more: the program takes no image that large. Nothing is written."]);
	const read = await readWhole(file);
	if (!current())
		return null;
	if (read.failure)
		return refused([`${file.name} could not be read: ${read.failure} Nothing is written.`]);
	const answer = found(examine(rules, read.bytes, file.name), read.bytes, file.name, file.name, file);
	if (answer.refused && !named && startsAsZip(read.bytes.subarray(0, 4))) {
		const zipped = await asZip();
		if (zipped !== undefined)
			return zipped;
	}
	// Not a zip after all: a ROM may begin with the same four bytes.
	if (notZip && answer.refused && startsAsZip(read.bytes.subarray(0, 4)))
		return refused([answer.lines[0], `It begins as a zip archive does, but ${notZip}`]);
	if (!answer.refused && named)
		answer.lines.push("It is named .zip but is not a zip archive: it was read as the image itself.");
	return answer;
}

// The answer for a zip archive; { notZip } when it is none.
async function openZip(rules, zip, current) {
	const directory = await readDirectory(zip);
	if (!current())
		return null;
	const nothing = (why, takes = false) => refused([`${zip.name}: ${why}`], takes);
	if (directory.notZip)
		return directory;
	if (directory.refusal)
		return nothing(directory.refusal);
	const files = directory.entries.filter((entry) => !entry.folder);
	// A long list is cut after its first dozen names.
	const shown = files.slice(0, files.length > 12 ? 10 : 12).map((entry) => entry.name);
	const names = listWords(files.length > shown.length ? [...shown, `${files.length - shown.length} more`] : shown);
	if (files.length === 0) {
		const folders = directory.entries.map((entry) => entry.name);
		return nothing(`the archive holds no file${folders.length ? `, only ${listWords(folders)}` : ""}. Nothing was done.`);
	}
	for (const entry of files) {
		const why = entryRefusal(entry);
		if (why)
			return nothing(`${why} Nothing was done.`);
	}
	const crc32 = (bytes) => (rules.hold(bytes) ? rules.imageCrc32() : -1);
	const games = [];
	let only = null;
	for (const entry of files) {
		const read = await readEntry(zip, entry, crc32);
		if (!current())
			return null;
		if (read.refusal)
			return nothing(read.refusal);
		if (files.length === 1) {
			only = read.bytes;
			break;
		}
		rules.hold(read.bytes);
		const game = rules.detect();
		if (game !== 0)
			games.push({ entry, game, bytes: games.length === 0 ? read.bytes : null });
	}
	const shownName = (entry) => `${entry.name} in ${zip.name}`;
	if (only !== null)
		return found(examine(rules, only, shownName(files[0])), only, files[0].base, shownName(files[0]), null);
	if (games.length === 0)
		return nothing(`none of its ${files.length} files holds a supported game: it holds ${names}. Nothing was done.`, true);
	if (games.length > 1) {
		const which = games.map(({ entry, game }) => `${entry.name} (${rules.title(game)})`);
		return nothing(`${games.length} of its files hold a supported game: ${listWords(which)}. Nothing was done: unzip the one you want, then choose it.`);
	}
	const [{ entry, bytes }] = games;
	const answer = found(examine(rules, bytes, shownName(entry)), bytes, entry.base, shownName(entry), null);
	answer.lines.push(`Of the ${files.length} files in ${zip.name} (${names}), this is the one that holds a supported game.`);
	return answer;
}
