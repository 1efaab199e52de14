// Reading a chosen file for the core: a piece at a time where it is asked
// for, so that no image is held whole where the browser lets a worker read
// a file at once (FileReaderSync), and otherwise in pieces read one after
// another, so that the page's thread never waits on the whole file.
import { msg } from "./texts.mjs";

// The most read from a file at once: the core asks for 64 KiB at a time,
// and a read of a file costs about the same whatever its length.
const pieceSize = 1 << 20;

// A reader of a Blob or File for the core: `read(offset, length)` answers
// up to `length` bytes from `offset` (fewer at its end), and none once a
// read failed, which `failed` then says; `pieces()` yields its bytes in
// order, a piece at a time, for a read of the whole. Where FileReaderSync is, each read
// reads the file; elsewhere (the page's own thread, node) the file is read
// first, in pieces; null when that fails.
export async function readerOf(blob) {
	if (typeof FileReaderSync !== "function") {
		const bytes = await readInPieces(blob);
		return bytes === null ? null : heldReader(bytes);
	}
	const sync = new FileReaderSync();
	let piece = { start: 0, bytes: new Uint8Array(0) };
	const reader = {
		failed: false,
		pieces: () => piecesOf(blob),
		read(offset, length) {
			const end = Math.min(offset + length, blob.size);
			if (reader.failed || offset >= end)
				return new Uint8Array(0);
			if (offset < piece.start || end > piece.start + piece.bytes.length) {
				const to = Math.min(blob.size, Math.max(end, offset + pieceSize));
				try {
					piece = { start: offset, bytes: new Uint8Array(sync.readAsArrayBuffer(blob.slice(offset, to))) };
				} catch {
					piece = { start: 0, bytes: new Uint8Array(0) };
				}
				if (piece.bytes.length !== to - offset) {
					reader.failed = true;
					return new Uint8Array(0);
				}
			}
			return piece.bytes.subarray(offset - piece.start, end - piece.start);
		},
	};
	return reader;
}

// A reader of bytes held already, whole or in pieces, from `from` on.
export const heldReader = (bytes, from = 0) => ({
	failed: false,
	read: (offset, length) => bytes.subarray(from + offset, from + offset + length),
	async* pieces() {
		yield* partsOf(bytes, from, bytes.length);
	},
});

// A Blob's bytes in order, a piece of `length` bytes at a time, each a
// read of its own. (Chromium's worker stops answering reads of a file's
// stream after some thirty of them, where reads of its slices go on.) The
// next piece is being read while the one yielded is summed, so that the
// sums wait on the disk only for the first; a piece read ahead for a read
// given up is let go, and so is its failure.
export async function* piecesOf(blob, length = 4 * pieceSize) {
	const readFrom = (at) => {
		if (at >= blob.size)
			return null;
		const read = blob.slice(at, Math.min(at + length, blob.size)).arrayBuffer();
		read.catch(() => {});
		return read;
	};
	let next = readFrom(0);
	for (let at = 0; at < blob.size; at += length) {
		const piece = new Uint8Array(await next);
		next = readFrom(at + length);
		if (piece.length !== Math.min(length, blob.size - at))
			throw new RangeError("the file changed while it was read");
		yield piece;
	}
}

// A Blob's bytes read a piece at a time, each piece a read of its own;
// null when a piece cannot be read whole.
async function readInPieces(blob) {
	const pieces = [];
	try {
		for await (const piece of piecesOf(blob, pieceSize))
			pieces.push(piece);
	} catch (error) {
		if (outOfMemory(error))
			throw error;
		return null;
	}
	return new Pieces(pieces);
}

// A part of an archive read whole (zip.mjs reads an entry stored as it
// is so). Chromium reads no more than 2 GiB at once; its stream, in the
// pieces it comes in, reads the rest. { bytes } or { failure }.
export async function readWhole(blob) {
	try {
		return { bytes: new Uint8Array(await blob.arrayBuffer()) };
	} catch {
		try {
			const pieces = [];
			const reader = blob.stream().getReader();
			for (let part = await reader.read(); !part.done; part = await reader.read())
				pieces.push(part.value);
			const bytes = new Pieces(pieces);
			if (bytes.length !== blob.size)
				throw new RangeError("the file changed while it was read");
			return { bytes };
		} catch (error) {
			return { failure: await failureOf(error, blob) };
		}
	}
}

// Why a file could not be read, as a message, by the reason that can be
// found: the file changed or went after it was chosen (a small read fails
// too); otherwise none.
export async function readFailure(file) {
	try {
		await file.slice(0, 1).arrayBuffer();
	} catch {
		return msg("read.gone");
	}
	return msg("read.no-reason");
}

// Whether an error is the browser refusing the memory asked for, which
// each engine says in its own words.
export const outOfMemory = (error) => error instanceof RangeError && /memory|alloc|length/i.test(error.message);

// Why a step of reading a file failed, by what it threw: the memory
// refused, or a read that failed (see readFailure).
export async function failureOf(error, file = null) {
	if (outOfMemory(error))
		return msg("read.memory");
	return file === null ? msg("read.no-reason") : readFailure(file);
}

// Whether a file is gone from where it was chosen (removed, or moved): a
// read of it fails as for a file not found, which Chromium and WebKit name
// NotFoundError and Firefox's FileReaderSync NS_ERROR_FILE_NOT_FOUND. A
// file changed in place fails otherwise, or reads as it now is.
const notFound = ["NotFoundError", "NS_ERROR_FILE_NOT_FOUND"];
export async function isGone(file) {
	const first = file.slice(0, 1);
	try {
		if (typeof FileReaderSync === "function")
			new FileReaderSync().readAsArrayBuffer(first);
		else
			await first.arrayBuffer();
		return false;
	} catch (error) {
		return notFound.includes(error?.name);
	}
}

// A Blob of an image's bytes, made of a Blob of each MiB on its own, since
// a Blob copies the bytes it is made of: never more than a MiB at a time is
// held twice.
export function blobOf(bytes) {
	const parts = [];
	for (let at = 0; at < bytes.length; at += pieceSize)
		parts.push(new Blob(partsOf(bytes, at, Math.min(at + pieceSize, bytes.length))));
	return new Blob(parts);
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

// Images held whole or in pieces, one after another as one image.
export const joined = (...images) => new Pieces(images.flatMap((bytes) => partsOf(bytes, 0, bytes.length)));

// The parts of an image, held whole or in pieces, from `from` to `to`.
const partsOf = (bytes, from, to) => (bytes instanceof Pieces ? bytes.parts(from, to) : [bytes.subarray(from, to)]);
