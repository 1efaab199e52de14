// The page's way into the program's rules compiled to WebAssembly: the
// core's answers, by what they mean. Every question about an image names
// it: `open` hands the core a reader of an image and answers that image's
// own questions, until it is closed.

// What a pass of an image sums of it as it stands (see sums).
const [asIsNone, asIsAll, asIsCrc, asIsSha] = [0, 1, 2, 4];
export const asIs = { none: asIsNone, all: asIsAll, crc: asIsCrc, sha: asIsSha };

export function bindCore(core) {
	const call = (name, returns, types = [], args = []) => core.ccall(name, returns, types, args);
	const named = (name) => (arg) => call(name, "string", ["string"], [arg]);
	core.readers ??= new Map();
	return {
		// An image of `size` bytes, read by `reader.read(offset, length)`,
		// which answers up to `length` bytes at once (fewer at its end), and
		// read whole by `reader.pieces()`, which yields its bytes in order, a
		// piece at a time; null when the program takes no image that large.
		open(size, reader) {
			const id = call("tw_open", "number", ["number"], [size]) >>> 0;
			if (id === 0)
				return null;
			core.readers.set(id, reader.read);
			return imageOf(call, core, id, reader);
		},
		// How many images the core holds open.
		openImages: () => call("tw_open_images", "number") >>> 0,
		// The smallest image that can hold a game.
		smallest: () => call("tw_smallest_image", "number"),
		// How many bytes from an image's start detection reads.
		reach: () => call("tw_detection_reach", "number"),
		title: (game) => call("tw_title", "string", ["number"], [game]),
		detectionLine: (game, name) => call("tw_detection_line", "string", ["number", "string"], [game, name]),
		// The switch byte of a switch text; -1 for a text the program refuses.
		parse: (switches) => call("tw_parse_switches", "number", ["string"], [switches]),
		invalidSwitches: () => call("tw_invalid_switches", "string"),
		switchText: (value) => call("tw_switch_text", "string", ["number"], [value]),
		// What files held together are as the games' sets of two chips:
		// `members` each { name, size, crc32 } (its CRC32 in hex, null where
		// it is not known), `pick` the number of the one set to look at (-1:
		// all). { finding ("none", "whole", "half", "mixed", "several",
		// "wrong-size"), set (its number, -1 for none), chips (the members
		// that are its ic3 and ic2, -1 for none), missing (the chip missing:
		// 0 or 1), wrong (the member of the wrong size), sets (numbers) }.
		chooseSet(members, pick = -1) {
			for (const { name, size, crc32 } of members)
				call("tw_set_member", null, ["string", "number", "string"], [name, size, crc32 ?? ""]);
			const [finding, ...numbers] = call("tw_choose_set", "string", ["number"], [pick]).split(" ");
			const [set, ic3, ic2, missing, wrong, ...sets] = numbers.map(Number);
			return { finding, set, chips: [ic3, ic2], missing, wrong, sets };
		},
		// A set by its number: { name, game, chipSize, chips: [{ name,
		// crc32, sha1 }, ...] } as MAME has them; null for none.
		set(number) {
			const facts = call("tw_set_facts", "string", ["number"], [number]);
			if (facts === "")
				return null;
			const [name, game, chipSize, ...chips] = facts.split("\n");
			const chip = (k) => ({ name: chips[3 * k], crc32: chips[3 * k + 1], sha1: chips[3 * k + 2] });
			return { name, game: Number(game), chipSize: Number(chipSize), chips: [chip(0), chip(1)] };
		},
		// Whether a set's chip (0 for ic3, 1 for ic2) of this CRC32 and SHA-1
		// (hex) is MAME's dump of it.
		chipIsMames: (set, chip, crc32, sha1) =>
			call("tw_chip_is_mames", "number", ["number", "number", "string", "string"], [set, chip, crc32, sha1]) === 1,
		// The set whose chips joined make an image of this CRC32 (hex) and
		// size; -1 for none.
		setOfJoinedImage: (crc32, size) => call("tw_set_of_joined_image", "number", ["string", "number"], [crc32, size]),
		outputName: named("tw_output_name"),
		// With `headered`, the name of the IPS patch for the file with its
		// copier's header.
		ipsName: (name, headered = false) => call("tw_ips_name", "string", ["string", "number"], [name, headered ? 1 : 0]),
		bpsName: named("tw_bps_name"),
	};
}

function imageOf(call, core, id, reader) {
	const ask = (name, returns, types = [], args = []) => call(name, returns, ["number", ...types], [id, ...args]);
	// What the core made last for this image, copied out of its memory.
	const made = (at) => {
		const start = at >>> 0;
		return core.HEAPU8.slice(start, start + (ask("tw_made_size", "number") >>> 0));
	};
	const room = call("tw_pass_room", "number") >>> 0;
	let passes = 0;
	return {
		detect: () => ask("tw_detect", "number"),
		detectBehindHeader: () => ask("tw_detect_behind_header", "number"),
		builtIn: () => ask("tw_built_in_switches", "number"),
		// The CRC32 of the image as it stands; -1 when it cannot be read.
		crc32() {
			const hex = ask("tw_crc32", "string");
			return hex === "" ? -1 : parseInt(hex, 16);
		},
		// One read of the whole image, a piece at a time (those of
		// `pieces`, the reader's own unless given), between which the page
		// answers: of the image as it stands, what `asIs` asks (asIs.all:
		// { crc32, sha1, source }, source the untouched ROM's CRC32; asIs.crc:
		// { crc32 } alone, which crcs() then goes on from; asIs.sha: { sha1 }
		// alone; asIs.none: nothing), and { patched: { crc32, sha1 } } for a
		// setting (`value` >= 0) of a game detected; null when it cannot be
		// read, or a later read of the image or its closing overtook it.
		async sums(asIs, value, pieces = reader.pieces()) {
			const mine = ++passes;
			const at = ask("tw_pass_begin", "number", ["number", "number"], [asIs, value]) >>> 0;
			// The core begins no pass of an image it no longer holds.
			if (at === 0)
				return null;
			try {
				for await (const piece of pieces) {
					if (mine !== passes)
						return null;
					for (let from = 0; from < piece.length; from += room) {
						const part = piece.subarray(from, from + room);
						core.HEAPU8.set(part, at);
						ask("tw_pass_piece", null, ["number"], [part.length]);
					}
				}
			} catch {
				return null;
			}
			if (mine !== passes)
				return null;
			const text = ask("tw_pass_end", "string");
			if (text === "")
				return null;
			const hex = text.split(" ");
			const names = { [asIsAll]: ["crc32", "sha1", "source"], [asIsCrc]: ["crc32"], [asIsSha]: ["sha1"], [asIsNone]: [] }[asIs];
			const out = Object.fromEntries(names.map((name, k) => [name, hex[k]]));
			const rest = hex.slice(names.length);
			if (rest.length === 2)
				out.patched = { crc32: rest[0], sha1: rest[1] };
			return out;
		},
		// After a pass of the image's CRC32 alone: { crc32, source,
		// patched } the CRC32s of the image, of the untouched ROM and of the
		// image with the setting `value` (none where it holds no game), from
		// the bytes at the game's sites alone; null when they cannot be read.
		crcs(value) {
			const text = ask("tw_crcs", "string", ["number"], [value]);
			if (text === "")
				return null;
			const [crc32, source, patched] = text.split(" ");
			return { crc32, source, patched };
		},
		// The one list of changes a setting makes: each an offset and the
		// bytes that stand there in the patched image.
		changes(value) {
			const bytes = made(ask("tw_changes", "number", ["number"], [value]));
			const view = new DataView(bytes.buffer);
			const changes = [];
			for (let at = 0; at < bytes.length; ) {
				const [offset, length] = [view.getUint32(at, true), view.getUint32(at + 4, true)];
				changes.push({ offset, bytes: bytes.subarray(at + 8, at + 8 + length) });
				at += 8 + length;
			}
			return changes;
		},
		// The IPS patch that builds a setting into any image of the game;
		// with `headered`, into the file that holds it behind a copier's
		// header, as that file is.
		ips: (value, headered = false) => made(ask("tw_ips", "number", ["number", "number"], [value, headered ? 1 : 0])),
		// The BPS patch from the untouched ROM to the image with the setting.
		bps: (value, metadata) => made(ask("tw_bps", "number", ["number", "string"], [value, metadata])),
		close() {
			++passes;
			call("tw_close", null, ["number"], [id]);
			core.readers.delete(id);
		},
	};
}
