// Reading the files of a zip archive: the end record, the central
// directory, and the local header and data of each file asked for, stored
// or deflated. An archive behind other bytes (a self-extracting one) is read
// as unzip reads it. Zip64 archives, archives split over several files and
// archives whose files overlap are refused. What the files hold, and which
// are read, is choose.mjs's to say.
import { hex32 } from "./words.mjs";
import { Pieces, holdBound, outOfMemory, readWhole } from "./read.mjs";
import { byteCount, msg, nameArg, visibleName } from "./texts.mjs";

const u16 = (b, at) => b[at] | (b[at + 1] << 8);
const u32 = (b, at) => (b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (b[at + 3] << 24)) >>> 0;
const endRecord = 0x06054b50;
const zip64Locator = 0x07064b50;
const centralEntry = 0x02014b50;
const localHeader = 0x04034b50;
const zip64 = msg("zip.zip64");

// The most the page inflates for one archive, in one file or several that
// could hold a game, so that a zip bomb, of files that do not overlap or of
// one file, is answered in seconds: room for hundreds of images of these
// games' size.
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

// A name as the page shows it and names a download after it, its hidden
// characters made visible; past 160 bytes of UTF-8 (room for a download's
// suffix within the 255 bytes a file system allows), cut in its middle so
// that its end, the extension, stays.
const longestName = 160;
const utf8Size = (point) => { const c = point.codePointAt(0); return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; };
function shownName(name) {
	const clean = visibleName(name);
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
	// An archive behind other bytes, such as a self-extracting archive's
	// program, counts its offsets from its own start: the directory that
	// ends where the end record begins says by how many bytes, which every
	// offset is moved by, as unzip does. One whose directory stands where it
	// says, with bytes between it and the end record, needs no such move.
	const directoryAt = async (prefix) => ({ prefix, cd: new Uint8Array(await blob.slice(cdStart + prefix, cdStart + prefix + cdSize).arrayBuffer()) });
	let { prefix, cd } = await directoryAt(tailStart + end - (cdStart + cdSize));
	if (prefix > 0 && count > 0 && !(cd.length >= 4 && u32(cd, 0) === centralEntry))
		({ prefix, cd } = await directoryAt(0));
	const directoryStart = cdStart + prefix;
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
		entry.offset += prefix;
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
		entry.end = next === undefined ? directoryStart : Math.min(next.offset, directoryStart);
		if (entry.offset + 30 + entry.compressed > entry.end) {
			const other = next !== undefined && next.offset < directoryStart ? nameArg(next.name) : msg("zip.the-directory");
			return { refusal: msg("zip.overlap", { name: nameArg(entry.name), other }) };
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
		return { why: msg("zip.encrypted", { name: nameArg(entry.name) }), short: msg("zip.encrypted-short") };
	if (!readable.has(entry.method)) {
		const how = methodNames[entry.method] ?? msg("zip.method", { number: entry.method });
		return { why: msg("zip.compressed", { name: nameArg(entry.name), how }), short: msg("zip.compressed-short", { how }) };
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

// One entry's bytes, inflated where they are deflated; `probe.crc32` gives
// their CRC32, which must be the archive's. { bytes }, { damaged } (why, as
// { why, short }), { refusal } where the browser could not read it, or
// { zip64 }; or, where it is to `look` first, for a file larger than the
// window, { unread } with its first `probe.reach` bytes, where
// `probe.holdsGame` finds no game in them (nor one behind a copier
// header) and they begin no zip, which is all they are read for: the rest
// is not.
async function readEntry(read, blob, entry, probe, look) {
	const damaged = (why) => ({ damaged: { why: msg("zip.damaged", { name: nameArg(entry.name), why }), short: msg("zip.damaged-short") } });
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
	const first = look && entry.size > windowSize ? { reach: probe.reach, none: (bytes) => !startsAsZip(bytes) && !probe.holdsGame(bytes) } : null;
	let bytes;
	if (entry.method === 0) {
		if (entry.compressed !== entry.size)
			return damaged(msg("zip.sizes-disagree"));
		const opening = first && await read(start, start + first.reach);
		if (first?.none(opening))
			return { unread: opening.slice() };
		const whole = small ? { bytes: await read(start, end) } : await readWhole(blob.slice(start, end));
		if (whole.failure)
			return { refusal: msg("answer.unread", { name: nameArg(entry.name), why: whole.failure }) };
		bytes = whole.bytes;
	} else {
		const data = small ? new Blob([await read(start, end)]) : blob.slice(start, end);
		bytes = await inflate(data, entry.size, blob, first);
		if (bytes?.unread)
			return bytes;
		if (bytes === null)
			return damaged(msg("zip.inflates-wrong"));
	}
	const crc = await probe.crc32(bytes);
	if (crc !== entry.crc)
		return damaged(msg("zip.crc32", { crc32: hex32(crc), said: hex32(entry.crc) }));
	return { bytes };
}

// Inflates raw deflate data, a Blob of the archive `zip`: into one buffer
// of the size the archive gives, up to the most the page holds whole, else
// as the pieces the browser gives; null when the data is not deflate or does not make
// exactly the size the archive gives, which stops it as soon as it makes
// more. What throws is a read of the archive that failed (the archive
// reads no more) or the memory refused, not the data. With `first`, its
// first `reach` bytes are looked at as soon as they are inflated, and
// where `none` of them is of use, { unread } with them, and it stops.
async function inflate(data, size, zip, first = null) {
	const one = size <= holdBound ? new Uint8Array(size) : null;
	const pieces = [];
	let at = 0;
	let looked = first === null;
	const reader = slicesStream(data).pipeThrough(new DecompressionStream("deflate-raw")).getReader();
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
			if (!looked && at >= first.reach) {
				looked = true;
				const head = (one ?? new Pieces(pieces)).subarray(0, first.reach).slice();
				if (first.none(head)) {
					await reader.cancel();
					return { unread: head };
				}
			}
		}
	} catch (error) {
		if (outOfMemory(error) || !(await stillReads(zip)))
			throw error;
		return null;
	}
	return at === size ? one ?? new Pieces(pieces) : null;
}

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

const stillReads = (blob) => blob.slice(0, 1).arrayBuffer().then(() => true, () => false);

// The archive's entries (folders among them) and a reader of its files,
// or why it cannot be read: { notZip } where no archive's directory ends
// the file, { refusal } (a message that ends the answer), or { entries,
// read }: `read(entry, look)` gives the file's bytes, inflated, their CRC32
// (`probe.crc32(bytes)`) the archive's: { bytes }, { damaged } (why, as
// { why, short }) or { refusal }; with `look`, { unread } too where its
// first bytes tell that it holds no game (see readEntry). Files read in
// the order they lie in move its window one way.
export async function openArchive(zip, probe) {
	const directory = await readDirectory(zip);
	if (directory.entries === undefined)
		return directory;
	const window = windowed(zip);
	const read = async (entry, look = false) => {
		const got = await readEntry(window, zip, entry, probe, look);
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
	if (total > mostInflated)
		return msg("zip.too-large", { size: byteCount(total), most: byteCount(mostInflated) });
	return null;
}
