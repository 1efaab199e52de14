// Reading a ROM out of a zip archive. Only what holds a ROM is read: the
// end record, the central directory, and one entry's local header and
// data, stored or deflated. Zip64 archives, archives split over several
// files and encrypted entries are refused.
import { hex32 } from "./words.mjs";
import { Pieces, readWhole } from "./read.mjs";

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
export const startsAsZip = (head) => head.length >= 4 && (u32(head, 0) === localHeader || u32(head, 0) === endRecord);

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
	const damaged = (why) => ({ refusal: `${entry.name} is damaged: ${why}. Nothing is offered.` });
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
			return { refusal: `${entry.name} could not be read: ${read.failure} Nothing is offered.` };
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
