// Joins the program's rules, compiled to WebAssembly, to the page. Every
// decision about an image (which game it holds, the setting built into it,
// the patched bytes, the IPS patch, whether a switch text is valid, the names
// of the downloads) is the core's; this file reads files, shows what the core
// says and keeps the controls in step with one switch text.

const guide = JSON.parse(document.getElementById("switch-guide").textContent);
const core = await globalThis.createTarnwickCore();
const $ = (id) => document.getElementById(id);

const rules = {
	// Hands the image's size to the core; false when the program takes no
	// image that large.
	take: (size) => core.ccall("tw_take", "number", ["number"], [size]) === 1,
	detect: () => core.ccall("tw_detect", "number", [], []),
	detectAfterHeader: () => core.ccall("tw_detect_after_header", "number", [], []),
	title: (game) => core.ccall("tw_title", "string", ["number"], [game]),
	detectionLine: (name) => core.ccall("tw_detection_line", "string", ["string"], [name]),
	builtIn: () => core.ccall("tw_built_in_switches", "number", [], []),
	parse: (text) => core.ccall("tw_parse_switches", "number", ["string"], [text]),
	invalid: () => core.ccall("tw_invalid_switches", "string", [], []),
	text: (value) => core.ccall("tw_switch_text", "string", ["number"], [value]),
	outputName: (name) => core.ccall("tw_output_name", "string", ["string"], [name]),
	ipsName: (name) => core.ccall("tw_ips_name", "string", ["string"], [name]),
	// The IPS patch that builds a setting into the image.
	ips: (value) => {
		const size = core.ccall("tw_patch", "number", ["number"], [value]) >>> 0;
		const at = core.ccall("tw_ips_data", "number", [], []) >>> 0;
		return core.HEAPU8.slice(at, at + size);
	},
};

// The records of an IPS patch the core made: each an offset and the bytes
// that stand there in the patched image.
function records(ips) {
	const changes = [];
	for (let at = 5; at + 3 < ips.length; ) {
		const offset = (ips[at] << 16) | (ips[at + 1] << 8) | ips[at + 2];
		const length = (ips[at + 3] << 8) | ips[at + 4];
		changes.push({ offset, bytes: ips.subarray(at + 5, at + 5 + length) });
		at += 5 + length;
	}
	return changes;
}

// The image, the guide's entry for its game, and the switch text that
// every control shows.
let image = null;
let text = "00000000";
let urls = [];
// Each file taken and each setting offered counts one up, so that what an
// earlier one finishes late is dropped.
let load = 0;
let build = 0;

function report(lines) {
	$("report").replaceChildren(...lines.map((line) => {
		const p = document.createElement("p");
		p.textContent = line;
		return p;
	}));
}

function sizeText(size) {
	return `${size.toLocaleString("en")} bytes`;
}

async function sha1(view) {
	if (!globalThis.crypto?.subtle)
		return "not available here (the browser offers it only to pages opened from disk or a secure address)";
	const hash = new Uint8Array(await crypto.subtle.digest("SHA-1", view));
	return Array.from(hash, (b) => b.toString(16).padStart(2, "0")).join("");
}

function revokeDownloads() {
	urls.forEach((url) => URL.revokeObjectURL(url));
	urls = [];
}

function forget() {
	revokeDownloads();
	image = null;
	core.image = new Uint8Array(0);
	++load;
	++build;
	delete document.body.dataset.ready;
	for (const id of ["settings", "downloads", "input-facts", "built-in"])
		$(id).hidden = true;
}

// A value's set, such as "..10....", agrees with a text where it sets a switch.
const agrees = (set, switches) => [...set].every((c, i) => c === "." || c === switches[i]);
const lay = (set, switches) => [...set].map((c, i) => (c === "." ? switches[i] : c)).join("");

function meanings(switches) {
	return image.game.groups.map((group) => group.values.find((v) => agrees(v.set, switches)).line).join(", ");
}

// The work after the downloads are ready: the checksums, one at a time, so
// that only one copy of the image is ever taken for them.
const later = () => new Promise((resolve) => setTimeout(resolve, 0));

async function take(file) {
	forget();
	const name = file.name;
	if (!rules.take(file.size)) {
		report([rules.detectionLine(name), "It is 4 GiB or more: the program takes no image that large. Nothing is written."]);
		return;
	}
	report([`Reading ${name}…`]);
	const mine = load;
	let bytes;
	try {
		bytes = new Uint8Array(await file.arrayBuffer());
	} catch (error) {
		if (mine === load)
			report([`${name} could not be read: ${error.message} Nothing is written.`]);
		return;
	}
	if (mine !== load)
		return;
	core.image = bytes;
	const game = rules.detect();
	const lines = [rules.detectionLine(name)];
	$("input-size").textContent = sizeText(file.size);
	$("input-facts").hidden = false;
	const inputHash = later().then(() => sha1(bytes));
	inputHash.then((hash) => { if (mine === load) $("input-sha1").textContent = hash; });
	if (game === 0) {
		const behind = rules.detectAfterHeader();
		if (file.size === 0)
			lines.push("The file is empty.");
		else if (behind !== 0)
			lines.push(`It holds ${rules.title(behind)} behind a 512-byte copier header: remove the header first, then choose the image again. Nothing is written.`);
		report(lines);
		return;
	}
	report(lines);
	image = { file, name, bytes, inputHash, game: guide.games.find((g) => g.title === rules.title(game)) };
	showGame();
	const built = rules.builtIn();
	const p = $("built-in");
	if (built >= 0) {
		text = rules.text(built);
		p.textContent = `Patched before: ${text}, ${meanings(text)}.`;
		p.hidden = false;
	} else {
		text = image.game.presets[0].set;
	}
	$("settings").hidden = false;
	update();
}

function showGame() {
	const game = image.game;
	$("preset-buttons").replaceChildren(...game.presets.map((preset) => {
		const button = document.createElement("button");
		button.type = "button";
		button.textContent = `${preset.text}: ${preset.set}`;
		button.dataset.set = preset.set;
		button.addEventListener("click", () => { text = preset.set; update(); });
		return button;
	}));
	$("groups").replaceChildren(...game.groups.map((group, n) => {
		const p = document.createElement("p");
		const label = document.createElement("label");
		label.htmlFor = `group-${n}`;
		label.textContent = group.name;
		const select = document.createElement("select");
		select.id = `group-${n}`;
		for (const value of group.values)
			select.add(new Option(`${value.set}  ${value.line}`, value.set));
		select.addEventListener("change", () => { text = lay(select.value, text); update(); });
		p.append(label, " ", select);
		return p;
	}));
	$("notes").textContent = game.notes.join(" ");
	$("mame").textContent = game.mame.replaceAll("`", "");
}

function update() {
	const game = image.game;
	game.groups.forEach((group, n) => {
		$(`group-${n}`).value = group.values.find((v) => agrees(v.set, text)).set;
	});
	for (let n = 1; n <= 8; ++n)
		$(`sw-${n}`).checked = text[n - 1] === "1";
	if ($("switch-text").value !== text)
		$("switch-text").value = text;
	$("text-error").textContent = "";
	for (const button of $("preset-buttons").children)
		button.setAttribute("aria-pressed", String(button.dataset.set === text));
	offer();
}

// The SHA-1 of the image with `changes` laid over it. The digest takes its
// copy of the bytes at once, so they are put back as they were straight
// after.
function patchedSha1(bytes, changes) {
	const kept = changes.map(({ offset, bytes: b }) => bytes.slice(offset, offset + b.length));
	changes.forEach(({ offset, bytes: b }) => bytes.set(b, offset));
	const hash = sha1(bytes);
	changes.forEach(({ offset }, n) => bytes.set(kept[n], offset));
	return hash;
}

// Offers the two downloads for the setting: the patched image is the file
// as chosen with the core's changes in place, and the IPS patch is the
// core's own.
function offer() {
	const mine = ++build;
	revokeDownloads();
	const ips = rules.ips(rules.parse(text));
	const changes = records(ips);
	const parts = [];
	let at = 0;
	for (const { offset, bytes } of changes) {
		parts.push(image.file.slice(at, offset), bytes);
		at = offset + bytes.length;
	}
	parts.push(image.file.slice(at));
	const type = { type: "application/octet-stream" };
	urls = [URL.createObjectURL(new Blob(parts, type)), URL.createObjectURL(new Blob([ips], type))];
	const links = [[$("image-link"), rules.outputName(image.name)], [$("ips-link"), rules.ipsName(image.name)]];
	links.forEach(([link, name], n) => {
		link.href = urls[n];
		link.download = name;
		link.textContent = n === 0 ? `Patched image: ${name}` : `IPS patch: ${name}`;
	});
	$("output-size").textContent = sizeText(image.bytes.length);
	$("output-sha1").textContent = "…";
	$("downloads").hidden = false;
	document.body.dataset.ready = text;
	const { bytes: held, inputHash } = image;
	inputHash.then(later).then(() => {
		if (mine === build)
			patchedSha1(held, changes).then((hash) => { if (mine === build) $("output-sha1").textContent = hash; });
	});
}

function refuseText() {
	++build;
	revokeDownloads();
	$("downloads").hidden = true;
	delete document.body.dataset.ready;
	$("text-error").textContent = rules.invalid();
}

function makeToggles() {
	$("toggle-row").replaceChildren(...Array.from({ length: 8 }, (_, i) => {
		const label = document.createElement("label");
		const box = document.createElement("input");
		box.type = "checkbox";
		box.id = `sw-${i + 1}`;
		box.addEventListener("change", () => {
			text = Array.from({ length: 8 }, (_, k) => ($(`sw-${k + 1}`).checked ? "1" : "0")).join("");
			update();
		});
		const number = document.createElement("span");
		number.textContent = String(i + 1);
		const hidden = document.createElement("span");
		hidden.className = "visually-hidden";
		hidden.textContent = "Switch ";
		label.append(hidden, number, box);
		return label;
	}));
}

function dropped(event) {
	event.preventDefault();
	document.body.classList.remove("dragging");
	const items = [...event.dataTransfer.items].filter((item) => item.kind === "file");
	if (items.length === 0)
		return;
	if (items.length > 1) {
		forget();
		$("rom").value = "";
		report([`${items.length} files were dropped: nothing was done with them. Drop one ROM image at a time.`]);
		return;
	}
	const entry = items[0].webkitGetAsEntry?.();
	const file = items[0].getAsFile();
	$("rom").value = "";
	if (entry?.isDirectory || !file) {
		forget();
		report([`${file?.name ?? "That"} is a folder: drop the ROM image itself. Nothing is written.`]);
		return;
	}
	take(file);
}

makeToggles();
$("rom").addEventListener("change", () => { if ($("rom").files.length === 1) take($("rom").files[0]); });
$("switch-text").addEventListener("input", () => {
	const typed = $("switch-text").value;
	if (rules.parse(typed) < 0)
		return refuseText();
	text = typed;
	update();
});
$("copy-text").addEventListener("click", async () => {
	try {
		await navigator.clipboard.writeText(text);
	} catch {
		$("switch-text").select();
		document.execCommand("copy");
	}
	$("copied").textContent = "Copied";
	setTimeout(() => { $("copied").textContent = ""; }, 2000);
});
$("settings").addEventListener("submit", (event) => event.preventDefault());
document.addEventListener("dragover", (event) => {
	event.preventDefault();
	document.body.classList.add("dragging");
});
document.addEventListener("dragleave", (event) => {
	if (event.relatedTarget === null)
		document.body.classList.remove("dragging");
});
document.addEventListener("drop", dropped);
report(["Choose a ROM image, or drop one on the page."]);
document.body.dataset.loaded = "yes";
