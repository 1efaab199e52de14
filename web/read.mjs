// Reading a chosen file for the core. An image up to `holdBound` is held
// once, in one buffer, read a piece at a time; a larger one is read a piece
// at a time for each pass. Either way the core's questions about a few of
// its bytes (its game, the setting built into it) are answered from the
// pieces they lie in, read on asking, before the whole file is read; and
// the page's thread, where it runs the core, gets a turn between pieces.
import { msg } from "./texts.mjs";

// The most read from a file at once for the core's questions: it asks for
// a few bytes at a time, and a read of a file costs about the same
// whatever its length.
const pieceSize = 1 << 20;

// Where the core runs on the page's thread, a pass of the whole sums a
// piece of a MiB at a time, which takes it a few milliseconds.
const onPageThread = typeof document === "object";

// The largest image held whole: room for a hundred images of the largest
// of these games, and small beside what a browser lets a page hold. A
// larger one is read again for each setting.
export const holdBound = 128 * 2 ** 20;

// A turn for whatever waits on the thread (the page's rendering, its
// timers, a message), taken between pieces of a long work on held bytes:
// a message to itself, which no browser delays as it delays timers.
export function turn() {
	return new Promise((resolve) => {
		const channel = new MessageChannel();
		channel.port1.onmessage = () => {
			channel.port1.close();
			resolve();
		};
		channel.port2.postMessage(null);
	});
}

// Answers `question()`, a question of the core about an image read by
// `reader`, once every byte it asked for had been read: where it asked for
// bytes not read yet, they are read and it is asked again. The answer of a
// reader that failed is given as it is (reader.failed says so).
export async function whenRead(reader, question) {
	for (;;) {
		const answer = question();
		if (!reader.missing?.() || !(await reader.fetch()))
			return answer;
	}
}

// A reader of a Blob or File for the core: `read(offset, length)` answers
// up to `length` bytes from `offset` (fewer at its end) where they have
// been read, and otherwise none, noting them as missing until `fetch()`
// reads them (false when that fails, which `failed` then says); `pieces()`
// yields its bytes in order, a piece at a time, for a pass of the whole.
// Up to the bound (`holds`), `hold()` reads the whole image into one
// buffer, `held`, in order, yielding each piece as it is read.
export function readerOf(blob) {
	const size = blob.size;
	let filled = 0;
	// Pieces read on asking, the last few.
	const cache = new Map();
	const missing = new Set();
	const scratch = { bytes: new Uint8Array(0) };
	const reader = {
		failed: false,
		holds: size <= holdBound,
		held: null,
		pieces: () => piecesOf(blob, onPageThread ? pieceSize : 4 * pieceSize),
		missing: () => missing.size > 0,
		read(offset, length) {
			const end = Math.min(offset + length, size);
			if (reader.failed || offset >= end)
				return new Uint8Array(0);
			if (end <= filled)
				return reader.held.subarray(offset, end);
			const [first, last] = [Math.floor(offset / pieceSize), Math.floor((end - 1) / pieceSize)];
			const absent = [];
			for (let k = first; k <= last; ++k) {
				if (!cache.has(k))
					absent.push(k);
			}
			if (absent.length > 0) {
				absent.forEach((k) => missing.add(k));
				return new Uint8Array(0);
			}
			if (first === last)
				return cache.get(first).subarray(offset - first * pieceSize, end - first * pieceSize);
			if (scratch.bytes.length < end - offset)
				scratch.bytes = new Uint8Array(end - offset);
			for (let k = first; k <= last; ++k) {
				const from = Math.max(offset, k * pieceSize);
				const to = Math.min(end, (k + 1) * pieceSize);
				scratch.bytes.set(cache.get(k).subarray(from - k * pieceSize, to - k * pieceSize), from - offset);
			}
			return scratch.bytes.subarray(0, end - offset);
		},
		async fetch() {
			const wanted = [...missing];
			missing.clear();
			try {
				for (const k of wanted)
					cache.set(k, await readPiece(blob, k * pieceSize, Math.min(size, (k + 1) * pieceSize)));
			} catch {
				reader.failed = true;
				return false;
			}
			// The core's questions read a few bytes here and there: the last
			// few pieces are kept, those just read among them.
			for (const k of cache.keys()) {
				if (cache.size > Math.max(8, wanted.length))
					cache.delete(k);
			}
			return true;
		},
		// The file is read whole, at once, into the one buffer that the
		// browser makes for it (pieces read on their own would each be a
		// buffer more, let go only when the collector comes), and then
		// yielded a piece at a time.
		async* hold() {
			const bytes = await readPiece(blob, 0, size);
			[reader.held, filled] = [bytes, size];
			cache.clear();
			yield* heldPieces(bytes);
		},
	};
	return reader;
}

// The bytes of a Blob from `from` to `to`, read whole.
async function readPiece(blob, from, to) {
	const bytes = new Uint8Array(await blob.slice(from, to).arrayBuffer());
	if (bytes.length !== to - from)
		throw new RangeError("the file changed while it was read");
	return bytes;
}

// A reader of bytes held already, whole or in pieces, from `from` on.
export const heldReader = (bytes, from = 0) => ({
	failed: false,
	holds: !(bytes instanceof Pieces),
	held: bytes instanceof Pieces ? null : bytes.subarray(from),
	read: (offset, length) => bytes.subarray(from + offset, from + offset + length),
	pieces: () => heldPieces(bytes, from),
});

// Held bytes from `from` on, a piece at a time with a turn between them.
export async function* heldPieces(bytes, from = 0) {
	const step = onPageThread ? pieceSize : 4 * pieceSize;
	for (let at = from; at < bytes.length; at += step) {
		if (at > from)
			await turn();
		yield* partsOf(bytes, at, Math.min(at + step, bytes.length));
	}
}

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
export async function blobOf(bytes) {
	const parts = [];
	for (let at = 0; at < bytes.length; at += pieceSize) {
		// Each copies its MiB: a turn between every few.
		if (at > 0 && at % (8 * pieceSize) === 0)
			await turn();
		parts.push(new Blob(partsOf(bytes, at, Math.min(at + pieceSize, bytes.length))));
	}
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
