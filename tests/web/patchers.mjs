// Small IPS and BPS appliers, written from the formats, to hold the page's
// patches to what they claim: the same image from the untouched ROM and
// from any image of the game patched before (IPS), and a refusal of any
// source but the untouched ROM (BPS).
import zlib from "node:zlib";

// "PATCH", records of a 3-byte offset, a 2-byte length and the bytes (a
// length of 0: a 2-byte count and one byte to repeat), then "EOF".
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

const crc32 = (bytes) => zlib.crc32(bytes) >>> 0;

// "BPS1", the source, target and metadata sizes, the metadata, actions
// (SourceRead, TargetRead, SourceCopy, TargetCopy, each `((length - 1) << 2)
// | action`), then the CRC32s of the source, the target and the patch so
// far. A number is 7 bits a byte, lowest first, the last byte's bit 7 set,
// the rest reduced by one after each byte but the last. Throws where a
// patcher refuses: a source that is not the one the patch was made for.
export function applyBps(source, bps) {
	const end = bps.length - 12;
	const crcAt = (at) => (bps[at] | (bps[at + 1] << 8) | (bps[at + 2] << 16) | (bps[at + 3] << 24)) >>> 0;
	if (String.fromCharCode(...bps.subarray(0, 4)) !== "BPS1")
		throw new Error("no BPS1 at the start");
	if (crcAt(end + 8) !== crc32(bps.subarray(0, end + 8)))
		throw new Error("the patch's own CRC32 is wrong");
	if (crcAt(end) !== crc32(source))
		throw new Error("the source's CRC32 is not the patch's");
	let at = 4;
	const number = () => {
		let value = 0;
		for (let shift = 1; ; shift *= 128) {
			const byte = bps[at++];
			value += (byte & 0x7f) * shift;
			if (byte & 0x80)
				return value;
			value += shift * 128;
		}
	};
	const [sourceSize, targetSize, metadataSize] = [number(), number(), number()];
	if (sourceSize !== source.length)
		throw new Error("the source's size is not the patch's");
	const metadata = new TextDecoder().decode(bps.subarray(at, at + metadataSize));
	at += metadataSize;
	const target = new Uint8Array(targetSize);
	let out = 0;
	let sourceAt = 0;
	let targetAt = 0;
	const relative = () => {
		const n = number();
		return (n & 1 ? -1 : 1) * Math.floor(n / 2);
	};
	while (at < end) {
		const word = number();
		const length = Math.floor(word / 4) + 1;
		const action = word & 3;
		if (action === 0) {
			target.set(source.subarray(out, out + length), out);
		} else if (action === 1) {
			target.set(bps.subarray(at, at + length), out);
			at += length;
		} else if (action === 2) {
			sourceAt += relative();
			target.set(source.subarray(sourceAt, sourceAt + length), out);
			sourceAt += length;
		} else {
			targetAt += relative();
			for (let k = 0; k < length; ++k)
				target[out + k] = target[targetAt++];
		}
		out += length;
	}
	if (out !== targetSize || crcAt(end + 4) !== crc32(target))
		throw new Error("the target is not what the patch says");
	return { target, metadata };
}
