// Joins the program's rules, compiled to WebAssembly, to the page. Every
// decision about an image (which game it holds, the setting built into it,
// the changes it makes, the patches, the checksums, whether a switch text
// is valid, the names of the downloads) is the core's. The core that holds
// the image runs in a worker (worker.mjs), which reads the file for it a
// piece at a time; this file asks it by messages, shows what it says and
// keeps the controls in step with one switch text. The page's own core
// holds no image: it answers what a switch text and a name make. Every
// text shown is a message (texts.mjs), shown in the language chosen and
// shown again in each language chosen after it.
import { bindCore } from "./core.mjs";
import { chosenValues, lay, settingWords, unreadSwitches } from "./words.mjs";
import { byteCount, languageOf, msg, nameArg, parts, pickLanguage, savedName } from "./texts.mjs";
import { connect } from "./worker.mjs";

const $ = (id) => document.getElementById(id);
const code = (words) => Object.assign(document.createElement("code"), { textContent: words });
// A name from outside the page, isolated from the text around it.
const isolated = (name) => Object.assign(document.createElement("bdi"), { textContent: name });
const guide = JSON.parse($("switch-guide").textContent);
const texts = JSON.parse($("texts").textContent);
let language = null;

// Shows a message in an element, and again whenever the language changes;
// null shows nothing.
function say(element, message) {
	element.said = message;
	if (message === null) {
		delete element.dataset.said;
		element.replaceChildren();
	} else {
		element.dataset.said = "";
		draw(element);
	}
	return element;
}

const complain = (what) => console.error(`The page has ${what}.`);
function draw(element) {
	element.replaceChildren(...parts(language, element.said, complain).map((part) =>
		(typeof part === "string" ? part : part.code !== undefined ? code(part.code) : part.name !== undefined ? isolated(part.name) : part)));
}

// The language is remembered where the page is served from a site of its
// own; opened from disk, its storage would be every file's.
const storageKey = "tarnwick.language";
const mayStore = location.protocol === "http:" || location.protocol === "https:";
function speak(tag) {
	language = languageOf(tag, texts[tag]);
	document.documentElement.lang = tag;
	document.documentElement.dir = language.dir;
	$("language").value = tag;
	for (const element of document.querySelectorAll("[data-said]"))
		draw(element);
}

function remembered() {
	try {
		return mayStore ? localStorage.getItem(storageKey) : null;
	} catch {
		return null;
	}
}

// The chooser, the language the page starts in, and the page's own texts,
// each with the elements in it that its placeholders name (data-arg).
function startTexts() {
	const tags = Object.keys(texts);
	$("language").replaceChildren(...tags.map((tag) =>
		Object.assign(document.createElement("option"), { value: tag, lang: tag, textContent: texts[tag].name })));
	const kept = remembered();
	speak(tags.includes(kept) ? kept : pickLanguage(navigator.languages?.length ? navigator.languages : [navigator.language], tags));
	for (const element of document.querySelectorAll("[data-t]")) {
		const args = [...element.querySelectorAll(":scope > [data-arg]")].map((arg) => [arg.dataset.arg, { node: arg }]);
		say(element, msg(element.dataset.t, Object.fromEntries(args)));
	}
	$("language").addEventListener("change", () => {
		speak($("language").value);
		try {
			if (mayStore)
				localStorage.setItem(storageKey, $("language").value);
		} catch {
			// Not remembered, as the browser keeps nothing for the page.
		}
	});
	$("language-chooser").hidden = false;
}
startTexts();

// The page's own core, and the core's side of the page: where either
// cannot start, the page says why rather than that it needs what the
// browser runs.
let rules;
let core;
try {
	rules = bindCore(await globalThis.createTarnwickCore());
	// The worker's script: the core's, then its own modules.
	core = await connect(rules, `${$("core").textContent}\n${$("worker-source").textContent}`);
} catch (error) {
	report([msg("start.failed", { error: { code: String(error?.message ?? error) } })], true);
	throw error;
}
// The downloads; the last is offered only for an image whose copier header
// was removed: the IPS patch for the file with its header, as it is.
const kinds = ["image", "ips", "bps", "ips-headered"];
document.body.dataset.core = core.where;
const type = { type: "application/octet-stream" };

// The image chosen, as the core's side answered it, with its guide entry
// and what was made of it for the setting offered; the switch text that
// every control shows.
let image = null;
let text = "00000000";
// Each file chosen and each setting offered counts one up, and every
// answer names the ones it is for, so that what an earlier one finishes
// late is dropped.
let load = 0;
let build = 0;
// The files chosen last, which a removal of its copier header or a pick of
// one of the games they hold chooses again, and their names while they are
// being read.
let chosenFiles = [];
let reading = null;
// Saves waiting for the file to be read again, by their number.
const checks = new Map();
let checked = 0;

function report(lines, refused = false) {
	$("report").classList.toggle("refused", refused);
	$("report").replaceChildren(...lines.map((line) => say(document.createElement("p"), line)));
}

// A value of the guide in words, with its sources, or each source's
// reading where they differ, as the printed guide has it.
const readingLine = ({ readings }) => (readings.length === 1
	? msg("reading.one", { text: { guide: readings[0].text }, sources: readings[0].sources })
	: { all: readings.map((r) => msg("reading.each", { sources: r.sources, text: { guide: r.text } })), between: "reading.between" });

// What a setting does, as the page says it.
const settingShown = (game, switches) => ({
	all: chosenValues(game, switches).map(({ readings }) => (readings.length === 1 ? { guide: readings[0].text }
		: { all: readings.map((r) => msg("reading.by", { text: { guide: r.text }, sources: r.sources })), between: "list.comma" })),
	between: "list.comma",
});

// A checksum not yet known, `mark` in its place, which keeps the room of
// its digits (hidden) so that nothing under it moves as it comes.
const digits = { "input-crc32": 8, "source-crc32": 8, "input-sha1": 40, "output-sha1": 40 };
function unknownSum(id, mark = "…") {
	const room = Object.assign(document.createElement("span"), { className: "room", textContent: "x".repeat(digits[id]) });
	room.setAttribute("aria-hidden", "true");
	$(id).replaceChildren(Object.assign(document.createElement("span"), { className: "mark", textContent: mark }), room);
}

function showTakes() {
	say($("takes-text"), { guide: guide.images.paragraphs[0] });
	$("takes").hidden = false;
}

// The downloads stay where they are, disabled, until a setting is offered.
function withdraw() {
	++build;
	if (image)
		image.offer = null;
	delete document.body.dataset.ready;
	for (const kind of kinds)
		$(`download-${kind}`).disabled = true;
}

function forget() {
	withdraw();
	saving = null;
	showSaving(null);
	$("downloads").hidden = true;
	image = null;
	++load;
	core.post({ kind: "forget", seq: load });
	for (const [, done] of checks)
		done({ unchanged: false, removed: false });
	checks.clear();
	for (const id of ["settings", "input-facts", "built-in", "takes", "header-offer", "set-pick"])
		$(id).hidden = true;
}

// Chooses files together, most often one; with `header`, the image behind
// its copier header of that many bytes; with `pick`, the set of that
// number among those they hold.
function take(files, how = {}) {
	forget();
	chosenFiles = files;
	reading = { list: files.map((file) => nameArg(file.name)) };
	report([msg("answer.reading", { name: reading })]);
	core.post({ kind: "choose", seq: load, files, ...how });
}

// What the core's side says, for the file chosen last and the setting
// offered last only.
function heard(message) {
	if (message.stopped)
		return unreadable(msg("read.stopped"));
	if (message.seq !== load)
		return;
	if (message.answer)
		answered(message.answer);
	else if (message.failure)
		unreadable(message.failure);
	else if (message.check !== undefined)
		checks.get(message.check)?.(message);
	else if (image?.offer && message.offer === build)
		madeFor(image.offer, message);
}
core.listen(heard);

// The file being read or shown could not be read (further); nothing is
// said where there is none.
function unreadable(why) {
	const name = image?.shown ?? reading;
	if (name === null)
		return;
	forget();
	reading = null;
	report([msg("answer.unread", { name, why })], true);
}

function answered(answer) {
	reading = null;
	// Several games to pick from are a question, not a refusal.
	report(answer.lines, answer.refused && !answer.picks);
	// Which games the page takes is said until one is found.
	$("takes-games").hidden = !answer.refused;
	$("takes-sets").hidden = !answer.refused;
	if (answer.takes)
		showTakes();
	$("header-offer").hidden = !answer.headered;
	if (answer.picks)
		offerPicks(answer.picks);
	if (answer.refused)
		return;
	image = { ...answer.image, game: guide.games.find((game) => game.id === answer.image.game) };
	say($("input-size"), byteCount(image.size));
	for (const id of ["input-crc32", "input-sha1", "source-crc32"])
		unknownSum(id);
	$("input-facts").hidden = false;
	$("downloads").classList.toggle("headered", image.header > 0);
	showGame();
	const built = image.built;
	if (built >= 0) {
		text = rules.switchText(built);
		const again = rules.outputName(image.name).includes("_DIP_DIP") ? msg("built-in.again") : "";
		const values = { all: chosenValues(image.game, text).map(readingLine), between: "list.comma" };
		say($("built-in"), msg("built-in", { switches: { code: text }, values, again }));
		$("built-in").hidden = false;
	} else {
		text = image.game.presets[0].set;
	}
	$("settings").hidden = false;
	say($("downloads-status"), null);
	update();
}

// The games a choice holds, for the user to pick one, which is then
// opened from the same files.
function offerPicks(picks) {
	$("set-choice").replaceChildren(...picks.map(({ set, name, title }) =>
		say(Object.assign(document.createElement("option"), { value: String(set) }), msg("set.game", { title, set: name }))));
	$("set-pick").hidden = false;
}

function showGame() {
	const game = image.game;
	$("preset-buttons").replaceChildren(...game.presets.map((preset) => {
		const button = document.createElement("button");
		button.type = "button";
		say(button, msg("preset", { text: { guide: preset.text }, switches: { code: preset.set } }));
		button.dataset.set = preset.set;
		button.addEventListener("click", () => { text = preset.set; update(); });
		return button;
	}));
	$("groups").replaceChildren(...game.groups.map(groupControl));
	const used = new Set(game.groups.flatMap((group) => group.values.flatMap((v) => v.readings.flatMap((r) => r.sources.split(", ")))));
	const sources = guide.sources.filter((source) => used.has(source.key));
	say($("source-keys"), { list: sources.map((source) => source.key) });
	$("source-list").replaceChildren(...sources.flatMap((source) => {
		const dt = document.createElement("dt");
		dt.textContent = source.key;
		return [dt, say(document.createElement("dd"), { guide: source.text })];
	}));
	say($("notes"), { all: game.notes.map((note) => ({ guide: note })), between: "notes.between" });
	say($("mame"), { guide: game.mame });
	const unread = unreadSwitches(game);
	for (let n = 1; n <= 8; ++n) {
		const label = $(`sw-${n}`).parentElement;
		label.classList.toggle("unread", unread.includes(n));
		say(label.querySelector(".unread-note"), unread.includes(n) ? msg("switch.unread") : null);
	}
}

// One group's values as radio buttons, each named by what it does; its
// switches are shown beside it for the eye.
function groupControl(group, n) {
	const fieldset = document.createElement("fieldset");
	fieldset.id = `group-${n}`;
	fieldset.className = "group";
	const legend = document.createElement("legend");
	say(legend, { guide: group.name });
	fieldset.append(legend, ...group.values.map((value, k) => {
		const label = document.createElement("label");
		const radio = document.createElement("input");
		radio.type = "radio";
		radio.name = `group-${n}`;
		radio.id = `group-${n}-${k}`;
		radio.value = value.set;
		radio.addEventListener("change", () => { text = lay(value.set, text); update(); });
		const set = document.createElement("code");
		set.setAttribute("aria-hidden", "true");
		set.textContent = value.set;
		label.append(radio, set, say(document.createElement("span"), readingLine(value)));
		return label;
	}));
	return fieldset;
}

function update() {
	chosenValues(image.game, text).forEach((value, n) => {
		const k = image.game.groups[n].values.indexOf(value);
		$(`group-${n}-${k}`).checked = true;
	});
	for (let n = 1; n <= 8; ++n)
		$(`sw-${n}`).checked = text[n - 1] === "1";
	if ($("switch-text").value !== text)
		$("switch-text").value = text;
	showTextError(false);
	showPending(null);
	for (const button of $("preset-buttons").children)
		button.setAttribute("aria-pressed", String(button.dataset.set === text));
	offer();
}

// Offers the setting: the core's side answers its changes and IPS at
// once, then, from one read of the image, its checksums and the patched
// image's, from which the BPS follows without another read (madeFor).
function offer() {
	const mine = ++build;
	const value = rules.parse(text);
	const names = { image: rules.outputName(image.name), ips: rules.ipsName(image.name), bps: rules.bpsName(image.name) };
	if (image.header > 0)
		names["ips-headered"] = rules.ipsName(image.name, true);
	for (const kind of Object.keys(names))
		names[kind] = savedName(names[kind]);
	image.offer = { text, value, names, changes: null, ips: null, bps: null, headered: null };
	unknownSum("output-sha1");
	say($("offer-for"), msg("offer.for", { switches: { code: text }, values: settingShown(image.game, text) }));
	$("download-bps").disabled = true;
	say($("bps-state"), msg("offer.being-made"));
	// The patch's own description is English whatever the page's language,
	// so that its bytes are the same in each.
	core.post({ kind: "offer", seq: load, offer: mine, value, metadata: settingWords(image.game, text) });
}

// Shows what the core's side made for the setting offered. Nothing empty
// is ever offered: a patch of no bytes is no patch.
function madeFor(offered, message) {
	if (message.changes) {
		if (message.ips.length === 0)
			return;
		Object.assign(offered, { changes: message.changes, ips: message.ips, headered: message.headered });
		const wasShown = !$("downloads").hidden;
		for (const [kind, name] of Object.entries(offered.names))
			$(`${kind}-name`).textContent = name;
		say($("output-size"), byteCount(image.size));
		unknownSum("output-sha1");
		$("download-image").disabled = false;
		$("download-ips").disabled = false;
		$("download-ips-headered").disabled = !offered.headered;
		$("downloads").hidden = false;
		document.body.dataset.ready = offered.text;
		if (!wasShown)
			say($("downloads-status"), msg("offer.ready", { switches: offered.text }));
	} else if (message.sums) {
		const { crc32, sha1, source, patched } = message.sums;
		$("input-crc32").textContent = crc32;
		$("input-sha1").textContent = sha1;
		$("source-crc32").textContent = source;
		$("output-sha1").textContent = patched.sha1;
	} else if (message.bps?.length > 0) {
		offered.bps = message.bps;
		$("download-bps").disabled = false;
		say($("bps-state"), null);
	}
}

// The patched image as the parts of a Blob: between the changes, slices of
// the image's Blob (the file itself, which the browser reads from disk as
// it saves them, or the one Blob that the core's side made of an entry of
// a zip), so that the image is not held twice.
function imageParts(offer) {
	const parts = [];
	let at = 0;
	for (const { offset, bytes } of offer.changes) {
		parts.push(image.blob.slice(at, offset), bytes);
		at = offset + bytes.length;
	}
	parts.push(image.blob.slice(at, image.size));
	return parts;
}

// Whether the file still holds what was read from it, as the core's side
// reads it again whole: some browsers refuse to read a file that changed
// on disk since it was chosen, others read what it holds now. { unchanged,
// removed }, where removed says that it is gone from where it was.
function recheck() {
	const check = ++checked;
	return new Promise((resolve) => {
		checks.set(check, (answer) => {
			checks.delete(check);
			resolve(answer);
		});
		core.post({ kind: "check", seq: load, check });
	});
}

// The patched image's save while the file is read again first, which says
// that it is under way; one at a time. A setting changed meanwhile stops
// it, and it says so; another file chosen lets it go.
let saving = null;
function showSaving(message) {
	say($("save-state"), message);
	$("download-image").setAttribute("aria-disabled", String(message?.key === "save.checking"));
}

async function save(kind) {
	const offer = image?.offer;
	if (!offer?.ips || (kind === "bps" && !offer.bps) || (kind === "ips-headered" && !offer.headered) || (kind === "image" && saving))
		return;
	// The file must still be the one that was read, checked and shown.
	if (kind === "image" && image.file) {
		const mine = { image, offer };
		saving = mine;
		showSaving(msg("save.checking", { name: offer.names.image }));
		const now = await recheck();
		if (saving !== mine)
			return;
		saving = null;
		showSaving(null);
		if (!now.unchanged) {
			const name = image.shown;
			forget();
			report([msg(now.removed ? "answer.removed" : "answer.changed", { name })], true);
			return;
		}
		if (image.offer !== offer) {
			showSaving(msg("save.stopped", { name: offer.names.image }));
			return;
		}
	}
	const parts = { image: () => imageParts(offer), ips: () => [offer.ips], bps: () => [offer.bps], "ips-headered": () => [offer.headered] }[kind]();
	const url = URL.createObjectURL(new Blob(parts, type));
	const link = $("saver");
	link.href = url;
	link.download = offer.names[kind];
	link.click();
	// Long enough for the browser to have taken the whole file.
	setTimeout(() => URL.revokeObjectURL(url), 60000);
}

// While the switch text is no setting, the downloads say that nothing is
// offered for it, in the place of the setting they were for, and the
// controls, which still show that setting, say so; null when it is one.
function showPending(typed) {
	const pending = typed !== null;
	$("settings").classList.toggle("pending", pending);
	$("offer-for").classList.toggle("invisible", pending);
	$("offer-none").classList.toggle("invisible", !pending);
	say($("offer-none"), !pending ? null : typed === "" ? msg("offer.no-text") : msg("offer.not-yet", { switches: { code: typed } }));
	say($("text-state"), pending ? msg("text.pending", { switches: { code: text } }) : null);
	if (pending) {
		unknownSum("output-sha1", "—");
		say($("bps-state"), null);
	}
}

function showTextError(shown) {
	say($("text-error"), shown ? msg("switches.invalid") : null);
	$("switch-text").setAttribute("aria-invalid", String(shown));
	$("copy-text").disabled = shown;
}

// A text is checked once it is eight characters or more, or when the user
// leaves it or presses Enter; until it is valid, nothing is offered.
function typed(final) {
	const value = $("switch-text").value;
	// Left or confirmed as it is offered: nothing to do again. Left as a
	// file is being read, such as one dropped while the text had focus: no
	// image to offer it for.
	if ((value === text && document.body.dataset.ready === text) || !image)
		return;
	if (rules.parse(value) >= 0) {
		text = value;
		update();
		return;
	}
	withdraw();
	showPending(value);
	$("copy-text").disabled = true;
	if (final || value.length >= 8)
		showTextError(true);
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
		const hidden = say(document.createElement("span"), msg("switch.word"));
		hidden.className = "visually-hidden";
		const note = document.createElement("span");
		note.className = "visually-hidden unread-note";
		label.append(hidden, number, note, box);
		return label;
	}));
}

function dropped(event) {
	event.preventDefault();
	document.body.classList.remove("dragging");
	const items = [...event.dataTransfer.items].filter((item) => item.kind === "file");
	if (items.length === 0)
		return;
	$("rom").value = "";
	const files = [];
	for (const item of items) {
		const entry = item.webkitGetAsEntry?.();
		const file = item.getAsFile();
		if (entry?.isDirectory || !file) {
			forget();
			report([file ? msg("drop.folder", { name: nameArg(file.name) }) : msg("drop.folder-unnamed")], true);
			return;
		}
		files.push(file);
	}
	take(files);
}

makeToggles();
say($("takes-games"), msg("takes.games", { games: { list: guide.games.map((game) => game.title), last: "or" } }));
say($("image-about"), msg("about.image", { paragraph: { guide: guide.images.paragraphs[1] } }));
// The same file chosen again is read again: the value is cleared as the
// chooser opens, so that choosing it is a change.
$("rom").addEventListener("click", () => { $("rom").value = ""; });
$("rom").addEventListener("change", () => { if ($("rom").files.length > 0) take([...$("rom").files]); });
// The pick goes, with the focus, back to the chooser, before which the
// game's answer and downloads come.
$("set-open").addEventListener("click", () => {
	$("rom").focus();
	take(chosenFiles, { pick: Number($("set-choice").value) });
});
$("switch-text").addEventListener("input", () => typed(false));
$("switch-text").addEventListener("change", () => typed(true));
$("switch-text").addEventListener("keydown", (event) => { if (event.key === "Enter") typed(true); });
$("copy-text").addEventListener("click", async () => {
	const shown = $("switch-text").value;
	if (rules.parse(shown) < 0)
		return;
	try {
		await navigator.clipboard.writeText(shown);
	} catch {
		$("switch-text").select();
		document.execCommand("copy");
	}
	say($("copied"), msg("copied"));
	setTimeout(() => say($("copied"), null), 2000);
});
for (const kind of kinds)
	$(`download-${kind}`).addEventListener("click", () => save(kind));
// The button goes as the image behind the header is read: the answer,
// which says what became of it, takes the focus.
$("remove-header").addEventListener("click", () => {
	take(chosenFiles, { header: 512 });
	$("report").focus();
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
report([msg("answer.choose")]);
document.body.dataset.loaded = "yes";
