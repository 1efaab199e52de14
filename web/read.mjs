// Reading a chosen file: whole, or in the pieces its stream gives, and
// again to see that it still holds what was read.
import { sizeText } from "./words.mjs";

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

export async function readFailure(file) {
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
