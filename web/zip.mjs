// Reading the files of a zip archive: the end record, the central
// directory, and the local header and data of each file asked for, stored
// or deflated. Zip64 archives, archives split over several files and
// archives whose files overlap are refused. What the files hold, and which
// are read, is choose.mjs's to say.
import { hex32 } from "./words.mjs";
import { Pieces, holdBound, readWhole } from "./read.mjs";
import { byteCount, msg } from "./texts.mjs";

const u16 = (b, at) => b[at] | (b[at + 1] << 8);
const u32 = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
const endRecord = 0x06054b50;
const zip64Locator = 0x07064b50;
const centralEntry = 0x02014b50;
const localHeader = 0x04034b50;
const zip64 = msg("zip.zip64");

// The most the page inflates for one archive of several files that could
// hold a game, so that a zip bomb whose files do not overlap is answered in
// seconds: room for hundreds of images of these games' size. The one such
// file of an archive is inflated whatever its size, as a plain image of
// that size is read whole.
const mostInflated = 512 * 2 ** 20;

// The most files that could hold a game the page reads for one archive:
// each costs a fraction of a millisecond to inflate however small it is,
// so that tens of thousands cost seconds; an archive of ROMs holds a few.
const mostRead = 4096;

// Parts of the archive up to this size are read through one window of it,
// so that many small headers and files cost one read of the browser's
// between them (each read of a Blob is a round trip to where the browser
// keeps it); larger parts are read on their own.
const windowSize = 2 ** 20;

// Names without the UTF-8 flag are read as UTF-8 where they are valid
// UTF-8, since Info-ZIP's zip on Linux and macOS stores names so without
// setting the flag; otherwise as code page 437, the format's own.
const cp437 = "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0";
const utf8 = new TextDecoder();
const strictUtf8 = new TextDecoder("utf-8", { fatal: true });
function entryName(raw, utf8Flag) {
	if (utf8Flag)
		return utf8.decode(raw);
	try {
		return strictUtf8.decode(raw);
	} catch {
		return Array.from(raw, (b) => (b < 0x80 ? String.fromCharCode(b) : cp437[b - 0x80])).join("");
	}
}

// A name as the page shows it and names a download after it: control and
// direction characters, which could hide or reorder what is shown, each as
// U+FFFD; past 160 bytes of UTF-8 (room for a download's suffix within the
// 255 bytes a file system allows), cut in its middle so that its end, the
// extension, stays.
const hidden = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069]/g;
const longestName = 160;
const utf8Size = (point) => { const c = point.codePointAt(0); return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; };
function shownName(name) {
	const clean = name.replace(hidden, "\ufffd");
	// No UTF-16 unit takes more than three bytes.
	if (clean.length * 3 <= longestName)
		return clean;
	const points = [...clean];
	const fit = (list, room) => {
		let [n, used] = [0, 0];
		while (n < list.length && used + utf8Size(list[n]) <= room)
			used += utf8Size(list[n++]);
		return [n, used];
	};
	if (fit(points, longestName)[0] === points.length)
		return clean;
	const [tail, tailSize] = fit([...points].reverse(), 40);
	const [head] = fit(points, longestName - 3 - tailSize);
	return `${points.slice(0, head).join("")}…${points.slice(points.length - tail).join("")}`;
}

// Whether a file begins as a zip archive does: a local header, or the end
// record of an empty archive.
export const startsAsZip = (head) => head.length >= 4 && (u32(head, 0) === localHeader || u32(head, 0) === endRecord);

// The archive's entries, or why they cannot be read: { entries },
// { refusal } (a message that ends the answer), or { notZip } where no
// archive's directory ends the file. Each entry's `end` is where the next
// one, or the directory, begins: its header and data lie before it.
async function readDirectory(blob) {
	const tailSize = Math.min(blob.size, 22 + 0xffff + 20);
	const tailStart = blob.size - tailSize;
	const tail = new Uint8Array(await blob.slice(tailStart).arrayBuffer());
	let end = -1;
	for (let at = tail.length - 22; at >= 0 && end < 0; --at) {
		if (u32(tail, at) === endRecord && at + 22 + u16(tail, at + 20) === tail.length)
			end = at;
	}
	if (end < 0)
		return { notZip: msg("zip.no-directory") };
	const [disk, cdDisk, onDisk, count] = [4, 6, 8, 10].map((k) => u16(tail, end + k));
	const cdSize = u32(tail, end + 12);
	const cdStart = u32(tail, end + 16);
	// A count of 65,535 is a true count where no zip64 records follow it.
	if ((end >= 20 && u32(tail, end - 20) === zip64Locator) || cdSize === 0xffffffff || cdStart === 0xffffffff)
		return { refusal: zip64 };
	if (disk !== 0 || cdDisk !== 0 || onDisk !== count)
		return { refusal: msg("zip.split") };
	if (cdStart + cdSize > tailStart + end)
		return { refusal: msg("zip.directory-past-end") };
	const cd = new Uint8Array(await blob.slice(cdStart, cdStart + cdSize).arrayBuffer());
	const entries = [];
	for (let at = 0, n = 0; n < count; ++n) {
		if (at + 46 > cd.length || u32(cd, at) !== centralEntry)
			return { refusal: msg("zip.directory-damaged") };
		const nameLength = u16(cd, at + 28);
		const extraLength = u16(cd, at + 30);
		const flags = u16(cd, at + 8);
		const name = entryName(cd.subarray(at + 46, at + 46 + nameLength), (flags & 0x800) !== 0);
		const entry = {
			index: n,
			name: shownName(name),
			// Windows tools may part a path with either slash.
			base: shownName(name.split(/[\\/]/).pop()),
			folder: /[\\/]$/.test(name),
			flags,
			method: u16(cd, at + 10),
			crc: u32(cd, at + 16),
			compressed: u32(cd, at + 20),
			size: u32(cd, at + 24),
			offset: u32(cd, at + 42),
		};
		if ([entry.compressed, entry.size, entry.offset].includes(0xffffffff))
			return { refusal: zip64 };
		entries.push(entry);
		at += 46 + nameLength + extraLength + u16(cd, at + 32);
	}
	// Entries that share their data, or whose data runs into another's or
	// into the directory, are how a zip bomb makes a small file inflate
	// without end: no tool writes them. Each entry holds at least its
	// 30-byte header and its data.
	const inOrder = [...entries].sort((a, b) => a.offset - b.offset);
	for (const [k, entry] of inOrder.entries()) {
		const next = inOrder[k + 1];
		entry.end = next === undefined ? cdStart : Math.min(next.offset, cdStart);
		if (entry.offset + 30 + entry.compressed > entry.end) {
			const other = next !== undefined && next.offset < cdStart ? next.name : msg("zip.the-directory");
			return { refusal: msg("zip.overlap", { name: entry.name, other }) };
		}
	}
	return { entries };
}

// Stored and deflated are read; the others by the name tools give them,
// the two words among them in the page's language.
const readable = new Set([0, 8]);
const methodNames = { 1: msg("zip.shrunk"), 6: msg("zip.imploded"), 9: "Deflate64", 12: "bzip2", 14: "LZMA", 93: "Zstandard", 95: "xz" };

// Why an entry cannot be read, before any of it is read: { why } the
// sentence, { short } the words that stand after its name in a list of
// files left aside, each a message. null when it can be read.
export function whyUnreadable(entry) {
	if ((entry.flags & 0x41) !== 0 || entry.method === 99)
		return { why: msg("zip.encrypted", { name: entry.name }), short: msg("zip.encrypted-short") };
	if (!readable.has(entry.method)) {
		const how = methodNames[entry.method] ?? msg("zip.method", { number: entry.method });
		return { why: msg("zip.compressed", { name: entry.name, how }), short: msg("zip.compressed-short", { how }) };
	}
	return null;
}

// Reads parts of a Blob, those up to a window's size through one window.
function windowed(blob) {
	let [start, held] = [0, new Uint8Array(0)];
	return async (from, to) => {
		if (from < start || to > start + held.length) {
			if (to - from > windowSize)
				return new Uint8Array(await blob.slice(from, to).arrayBuffer());
			start = from;
			held = new Uint8Array(await blob.slice(from, Math.min(blob.size, from + windowSize)).arrayBuffer());
		}
		return held.subarray(from - start, to - start);
	};
}

// One entry's bytes, inflated where they are deflated; `crc32` gives their
// CRC32, which must be the archive's. { bytes }, { damaged } (why, as
// { why, short }), { refusal } where the browser could not read it, or
// { zip64 }.
async function readEntry(read, blob, entry, crc32) {
	const damaged = (why) => ({ damaged: { why: msg("zip.damaged", { name: entry.name, why }), short: msg("zip.damaged-short") } });
	const head = await read(entry.offset, entry.offset + 30);
	if (head.length < 30 || u32(head, 0) !== localHeader)
		return damaged(msg("zip.header-misplaced"));
	if (u32(head, 18) === 0xffffffff || u32(head, 22) === 0xffffffff)
		return { zip64: true };
	const start = entry.offset + 30 + u16(head, 26) + u16(head, 28);
	const end = start + entry.compressed;
	if (end > blob.size)
		return damaged(msg("zip.ends-inside"));
	if (end > entry.end)
		return damaged(msg("zip.runs-into"));
	const small = entry.compressed <= windowSize;
	let bytes;
	if (entry.method === 0) {
		if (entry.compressed !== entry.size)
			return damaged(msg("zip.sizes-disagree"));
		const whole = small ? { bytes: await read(start, end) } : await readWhole(blob.slice(start, end));
		if (whole.failure)
			return { refusal: msg("answer.unread", { name: entry.name, why: whole.failure }) };
		bytes = whole.bytes;
	} else {
		const data = small ? bytesStream((await read(start, end)).slice()) : slicesStream(blob.slice(start, end));
		bytes = await inflate(data, entry.size);
		if (bytes === null)
			return damaged(msg("zip.inflates-wrong"));
	}
	const crc = await crc32(bytes);
	if (crc !== entry.crc)
		return damaged(msg("zip.crc32", { crc32: hex32(crc), said: hex32(entry.crc) }));
	return { bytes };
}

const bytesStream = (bytes) => new ReadableStream({ start(controller) { controller.enqueue(bytes); controller.close(); } });

// A Blob's bytes as a stream of slices of it read one after another, so
// that each piece inflated is small: WebKit's own stream of a Blob may
// hand over tens of MiB at once, which its inflation then takes in one
// go, holding the page's thread where the core runs on it.
function slicesStream(blob) {
	let at = 0;
	return new ReadableStream({
		async pull(controller) {
			if (at >= blob.size) {
				controller.close();
				return;
			}
			const to = Math.min(blob.size, at + windowSize);
			controller.enqueue(new Uint8Array(await blob.slice(at, to).arrayBuffer()));
			at = to;
		},
	});
}

// Inflates raw deflate data: into one buffer of the size the archive gives,
// up to the most the page holds whole, else as the pieces the browser
// gives; null when the data is not deflate or does not make exactly that
// size, which stops it as soon as it makes more.
async function inflate(stream, size) {
	const one = size <= holdBound ? new Uint8Array(size) : null;
	const pieces = [];
	let at = 0;
	const reader = stream.pipeThrough(new DecompressionStream("deflate-raw")).getReader();
	try {
		for (let part = await reader.read(); !part.done; part = await reader.read()) {
			if (part.value.length > size - at) {
				await reader.cancel();
				return null;
			}
			if (one === null)
				pieces.push(part.value);
			else
				one.set(part.value, at);
			at += part.value.length;
		}
	} catch {
		return null;
	}
	return at === size ? one ?? new Pieces(pieces) : null;
}

// The archive's entries (folders among them) and a reader of its files,
// or why it cannot be read: { notZip } where no archive's directory ends
// the file, { refusal } (a message that ends the answer), or { entries,
// read }: `read(entry)` gives the file's bytes, inflated, their CRC32
// (`crc32(bytes)`) the archive's: { bytes }, { damaged } (why, as { why,
// short }) or { refusal }. Files read in the order they lie in move its
// window one way.
export async function openArchive(zip, crc32) {
	const directory = await readDirectory(zip);
	if (directory.entries === undefined)
		return directory;
	const window = windowed(zip);
	const read = async (entry) => {
		const got = await readEntry(window, zip, entry, crc32);
		return got.zip64 ? { refusal: zip64 } : got;
	};
	return { entries: directory.entries, read };
}

// Why the files of an archive that could hold a game are too many or too
// large to read, as a message; null when they can be read.
export function tooMuch(candidates) {
	if (candidates.length > mostRead)
		return msg("zip.too-many", { count: { number: candidates.length }, most: { number: mostRead } });
	const total = candidates.reduce((sum, entry) => sum + entry.size, 0);
	if (candidates.length > 1 && total > mostInflated)
		return msg("zip.too-large", { size: byteCount(total), most: byteCount(mostInflated) });
	return null;
}
