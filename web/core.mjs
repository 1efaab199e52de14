// The page's way into the program's rules compiled to WebAssembly: the
// core's answers, by what they mean. The core holds one image at a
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
		smallest: () => call("tw_smallest_image", "number"),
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
