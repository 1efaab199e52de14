// The page in Debian's chromium, opened from disk or served on 127.0.0.1, as
// a user drives it: each game's image patched as the console program
// patches it, the IPS and BPS patches, the setting read back, zipped ROMs,
// refused files and the answers that guide, the controls in step, a whole
// run by keyboard, the layout, and no request leaving.
//
//     node --test page_test.mjs
// with TARNWICK_PAGE (tarnwick.html), TARNWICK_BIN (the console program),
// TARNWICK_VIA (file or http) and, optionally, TARNWICK_CHROMIUM.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import zlib from "node:zlib";

import { chromium } from "playwright-core";

import { consoleOutput as programOutput, games, imageOf, infoZip, pythonZip, rawZip, romLike, setFiles, setOf, sets, sumsCase, sumSizes, sumsShown } from "./images.mjs";
import { applyBps, applyIps } from "./patchers.mjs";
import { checkSweep, sweepLanguages } from "./languages.mjs";

const pagePath = path.resolve(process.env.TARNWICK_PAGE);
const program = process.env.TARNWICK_BIN;
const via = process.env.TARNWICK_VIA ?? "file";

function findChromium() {
	if (process.env.TARNWICK_CHROMIUM)
		return process.env.TARNWICK_CHROMIUM;
	for (const dir of (process.env.PATH ?? "").split(path.delimiter)) {
		for (const name of ["chromium", "chromium-browser"]) {
			const candidate = path.join(dir, name);
			if (fs.existsSync(candidate))
				return candidate;
		}
	}
	throw new Error("no chromium on PATH; set TARNWICK_CHROMIUM");
}

let browser;
let server;
let url;
let dir;
const requests = [];

before(async () => {
	dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-page-"));
	if (via === "http") {
		const page = fs.readFileSync(pagePath);
		server = http.createServer((request, response) => {
			response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
			response.end(page);
		});
		await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
		url = `http://127.0.0.1:${server.address().port}/tarnwick.html`;
	} else {
		url = `file://${pagePath}`;
	}
	browser = await chromium.launch({
		executablePath: findChromium(),
		args: ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
	});
});

after(async () => {
	await browser?.close();
	server?.close();
	fs.rmSync(dir, { recursive: true, force: true });
});

// A page in a context of its own, in English unless `locale` says
// otherwise; `init` (a function or a script's text), where given, runs in
// it before the page's own scripts (to take something away from the
// browser, or to change what it says).
async function open(options = {}, init = null) {
	const context = await browser.newContext({ acceptDownloads: true, locale: "en-US", ...options });
	if (init)
		await context.addInitScript(init);
	context.on("request", (request) => requests.push(request.url()));
	const page = await context.newPage();
	const errors = [];
	page.on("pageerror", (error) => errors.push(error.message));
	page.on("console", (message) => { if (message.type() === "error") errors.push(message.text()); });
	await page.goto(url);
	await page.waitForSelector("body[data-loaded]");
	page.errors = errors;
	return page;
}

async function close(page) {
	assert.deepEqual(page.errors, [], "the page reported errors");
	await page.context().close();
}

let files = 0;
function write(name, bytes) {
	const sub = path.join(dir, String(files++));
	fs.mkdirSync(sub);
	const file = path.join(sub, name);
	fs.writeFileSync(file, bytes);
	return file;
}

const consoleOutput = (file, switches) => programOutput(program, file, switches);

async function download(page, selector) {
	const [file] = await Promise.all([page.waitForEvent("download"), page.click(selector)]);
	return { name: file.suggestedFilename(), bytes: fs.readFileSync(await file.path()) };
}

const sha1 = (bytes) => crypto.createHash("sha1").update(bytes).digest("hex");
const crc32 = (bytes) => (zlib.crc32(bytes) >>> 0).toString(16).padStart(8, "0");
const reportLines = (page) => page.locator("#report p").allTextContents();

async function typeSwitches(page, switches) {
	await page.fill("#switch-text", switches);
	await page.waitForSelector(`body[data-ready="${switches}"]`);
}

// Waits for the page's checksums of the image offered.
const checksummed = (page) => page.waitForFunction(() =>
	["input-sha1", "output-sha1"].every((id) => /^[0-9a-f]{40}$/.test(document.getElementById(id).textContent)) &&
	/^[0-9a-f]{8}$/.test(document.getElementById("source-crc32").textContent) &&
	!document.getElementById("download-bps").disabled);

async function choose(page, file) {
	await page.setInputFiles("#rom", file);
	await page.waitForFunction(() => document.body.dataset.ready || document.querySelector("#report.refused") || !document.getElementById("set-pick").hidden);
}

// The three downloads of the setting shown, checked against the console
// program's image of the untouched ROM: the image itself, the IPS applied
// to the untouched ROM and to the file chosen, and the BPS applied to the
// untouched ROM and refused on anything else.
async function checkDownloads(page, { chosen, untouched, switches, stem, words }) {
	const file = write("untouched.sfc", untouched);
	const want = consoleOutput(file, switches);
	await checksummed(page);
	const image = await download(page, "#download-image");
	assert.equal(image.name, `${stem}_DIP.smc`);
	assert.ok(image.bytes.equals(consoleOutput(write(`${stem}.sfc`, chosen), switches)), `${stem} ${switches}: the page's image differs`);
	const ips = await download(page, "#download-ips");
	assert.equal(ips.name, `${stem}.ips`);
	for (const source of [untouched, chosen])
		assert.ok(Buffer.from(applyIps(source, ips.bytes)).equals(want), `${stem} ${switches}: the IPS patch does not give the image`);
	const bps = await download(page, "#download-bps");
	assert.equal(bps.name, `${stem}.bps`);
	const { target, metadata } = applyBps(untouched, bps.bytes);
	assert.ok(Buffer.from(target).equals(want), `${stem} ${switches}: the BPS patch does not give the image`);
	if (words)
		assert.equal(metadata, words);
	if (!Buffer.from(chosen).equals(untouched))
		assert.throws(() => applyBps(chosen, bps.bytes), /source's CRC32/);
	assert.equal(await page.textContent("#source-crc32"), crc32(untouched));
	assert.equal(await page.textContent("#output-sha1"), sha1(image.bytes));
	assert.equal(await page.textContent("#input-sha1"), sha1(chosen));
	assert.equal(await page.textContent("#input-crc32"), crc32(chosen));
}

test("each game is detected and patched as the console program patches it", async () => {
	const stems = ["actraiser", "addams family", "lethal.weapon", "Magic Floor (J)", "ロボコップ3"];
	// The switches each game does not read, as the switch guide gives them.
	const unread = { 1: [7, 8], 2: [7, 8], 3: [1, 2, 5, 6, 7, 8], 4: [3, 4, 5, 6, 7, 8], 5: [1, 2, 5, 6, 7, 8] };
	for (const [key, row] of Object.entries(games)) {
		const untouched = imageOf(Number(key));
		const stem = stems[key - 1];
		// A page for each game: chromium holds back a page's downloads after
		// ten of them.
		const page = await open();
		await choose(page, write(`${stem}.sfc`, untouched));
		assert.deepEqual(await reportLines(page), [`${stem}.sfc: ${row.title} detected`]);
		assert.equal(await page.textContent("#input-size"), "65,536 bytes");
		assert.deepEqual(await page.$$eval("#toggle-row label.unread", (labels) => labels.map((l) => l.textContent)),
			unread[key].map((n) => `Switch ${n}, not read by this game`), row.title);
		for (const switches of ["10010100", "11111111"]) {
			await typeSwitches(page, switches);
			await checkDownloads(page, { chosen: untouched, untouched, switches, stem });
		}
		await close(page);
	}
});

test("an image patched before shows its setting; its patches are for any ROM of the game", async () => {
	const page = await open();
	const untouched = imageOf(1);
	const patched = consoleOutput(write("actraiser.sfc", untouched), "00110000");
	await choose(page, write("actraiser_DIP.smc", patched));
	assert.equal(await page.textContent("#built-in"),
		"Patched before with 00110000: difficulty level 1 (A), 2 lives (A), timer speed 100% (A). The patched ROM is named with _DIP once more, as the console program names it: the name tells it was made from an image patched before.");
	assert.equal(await page.inputValue("#switch-text"), "00110000");
	await typeSwitches(page, "10010100");
	await checkDownloads(page, { chosen: patched, untouched, switches: "10010100", stem: "actraiser_DIP",
		words: "ActRaiser: difficulty level 2, 3 lives, timer speed 125%" });
	// Every switch off is a setting too, and not the one Robocop 3 offers
	// first.
	await choose(page, write("robocop_DIP.smc", consoleOutput(write("robocop.sfc", imageOf(5)), "00000000")));
	assert.match(await page.textContent("#built-in"), /^Patched before with 00000000: /);
	assert.equal(await page.inputValue("#switch-text"), "00000000");
	await close(page);
});

test("a zipped ROM is opened and named after the file it holds", async () => {
	const page = await open();
	const untouched = imageOf(2);
	const sub = path.join(dir, `zip-${files++}`);
	fs.mkdirSync(path.join(sub, "roms"), { recursive: true });
	fs.writeFileSync(path.join(sub, "roms", "Addams Family (NSS).sfc"), untouched);
	fs.writeFileSync(path.join(sub, "readme.txt"), "Not a ROM.\n".repeat(50));
	const cases = [
		[infoZip(sub, "addams.zip", ["roms"], ["-r"]), ["roms/Addams Family (NSS).sfc in addams.zip: Addams Family detected"]],
		// With an archive comment, as a zip normaliser writes one.
		[infoZip(sub, "commented.zip", ["roms"], ["-r", "-z"], "TORRENTZIPPED-1A2B3C4D\n"),
			["roms/Addams Family (NSS).sfc in commented.zip: Addams Family detected"]],
		[pythonZip(path.join(sub, "stored.zip"), [{ name: "Addams Family (NSS).sfc", bytes: untouched, method: "stored" },
			{ name: "readme.txt", bytes: new Uint8Array(10), method: "deflated" }]),
		["Addams Family (NSS).sfc in stored.zip: Addams Family detected",
			"Of the 2 files in stored.zip (Addams Family (NSS).sfc and readme.txt), this is the one that holds a supported game."]],
	];
	for (const [zip, lines] of cases) {
		await choose(page, zip);
		assert.deepEqual(await reportLines(page), lines);
		await typeSwitches(page, "11101000");
		await checkDownloads(page, { chosen: untouched, untouched, switches: "11101000", stem: "Addams Family (NSS)",
			words: "Addams Family: difficulty hard, 4 lives, timer speed 103% by A, 104 seconds a level by B" });
	}
	await close(page);
});

// A name that would turn the page's text around it, chosen as a file and
// as a zip's entry: shown with the character made visible, isolated from
// the text around it, and saved under the name the page shows.
test("names are shown as they are and saved as they are shown", async () => {
	const page = await open();
	const disguised = "\u202ecfs.exe";
	const sub = path.join(dir, `zip-${files++}`);
	fs.mkdirSync(sub);
	fs.writeFileSync(path.join(sub, disguised), imageOf(1));
	// A zero-width space, and what Windows forbids in a name, which
	// browsers save as "_".
	const odd = "Act: Raiser\u200b?.sfc";
	fs.writeFileSync(path.join(sub, odd), imageOf(1));
	const cases = [
		[path.join(sub, disguised), ["\ufffdcfs.exe"], "\ufffdcfs"],
		[infoZip(sub, "\u202epiz.zip", [disguised]), ["\ufffdcfs.exe", "\ufffdpiz.zip"], "\ufffdcfs"],
		[path.join(sub, odd), ["Act: Raiser\ufffd?.sfc"], "Act_ Raiser\ufffd_"],
	];
	for (const [file, names, stem] of cases) {
		await choose(page, file);
		const shown = names.length === 1 ? names[0] : `${names[0]} in ${names[1]}`;
		assert.deepEqual(await reportLines(page), [`${shown}: ActRaiser detected`]);
		assert.deepEqual(await page.$$eval("#report bdi", (all) => all.map((b) => b.textContent)), names);
		await checksummed(page);
		for (const [kind, suffix] of [["image", "_DIP.smc"], ["ips", ".ips"], ["bps", ".bps"]]) {
			const saved = await download(page, `#download-${kind}`);
			assert.equal(saved.name, `${stem}${suffix}`);
			assert.equal(await page.textContent(`#${kind}-name`), saved.name);
			assert.equal(await page.$eval(`#${kind}-name`, (name) => name.localName), "bdi");
		}
	}
	await close(page);
});

// A game as MAME keeps it: its set's zip, its two chips chosen together and
// a merged zip's game picked by keyboard each give the two chips joined,
// named after the set; half a set offers nothing.
test("a set's zip, its two chips and a merged zip's pick give the whole image, named after the set", async () => {
	const sub = path.join(dir, `set-${files++}`);
	fs.mkdirSync(sub);
	const adam = setOf(2, { mames: [0] });
	const rob3 = setOf(5);
	const names = { ...setFiles(2, adam), ...setFiles(5, rob3) };
	for (const [name, bytes] of Object.entries(names))
		fs.writeFileSync(path.join(sub, name), bytes);
	const joined = (chips) => Buffer.concat(chips.map((chip) => Buffer.from(chip)));
	const ic2Line = `addams.ic2 is not MAME's dump (CRC32 ${crc32(adam[1])}, MAME's 6196adcf)`;
	const cases = [
		["a set's zip", infoZip(sub, "nss_adam.zip", Object.keys(setFiles(2, adam))), adam, "nss_adam in nss_adam.zip: Addams Family detected", ic2Line],
		["two chips", ["robocop3.ic2", "robocop3.ic3"].map((name) => path.join(sub, name)), rob3, "nss_rob3: Robocop 3 detected", "robocop3.ic2 is not MAME's dump (SHA-1 "],
		["a merged zip", infoZip(sub, "merged.zip", Object.keys(names)), rob3, "nss_rob3 in merged.zip: Robocop 3 detected", "robocop3.ic3 is not MAME's dump (SHA-1 "],
	];
	for (const [what, chosen, chips, first, differs] of cases) {
		const page = await open();
		await choose(page, chosen);
		if (what === "a merged zip") {
			assert.deepEqual(await reportLines(page), ["merged.zip holds several games: Addams Family (nss_adam), Robocop 3 (nss_rob3). Pick the one to open."]);
			assert.equal(await page.isVisible("#downloads"), false);
			assert.equal(await page.isVisible("#report.refused"), false, "a question is no refusal");
			// The second game picked and opened by keyboard.
			await page.getByLabel("Game to open").focus();
			await page.keyboard.press("ArrowDown");
			await page.keyboard.press("Tab");
			assert.equal(await page.evaluate(() => document.activeElement.id), "set-open");
			await page.keyboard.press("Enter");
			await page.waitForSelector("body[data-ready]");
			assert.equal(await page.isVisible("#set-pick"), false);
		}
		const lines = await reportLines(page);
		assert.equal(lines[0], first, what);
		assert.ok(lines[1].includes(differs), `${what}: ${lines[1]}`);
		assert.equal(await page.textContent("#input-size"), "1,048,576 bytes");
		const image = joined(chips);
		await typeSwitches(page, "11101000");
		await checkDownloads(page, { chosen: image, untouched: image, switches: "11101000", stem: first.split(/[: ]/)[0] });
		await close(page);
	}
	// Half a set, as a lone chip or a zip without its partner.
	const page = await open();
	for (const [chosen, line] of [[path.join(sub, "addams.ic3"), "addams.ic3 holds half of nss_adam: addams.ic2 is missing. Nothing is offered."],
		[infoZip(sub, "half.zip", ["robocop3.ic3", "robocop3.ic8"]), "half.zip holds half of nss_rob3: robocop3.ic2 is missing. Nothing is offered."]]) {
		await choose(page, write("good.sfc", imageOf(5)));
		await choose(page, chosen);
		assert.deepEqual(await reportLines(page), [line]);
		assert.equal(await page.isVisible("#report.refused"), true);
		assert.equal(await page.isVisible("#downloads"), false);
		assert.equal(await page.isVisible("#settings"), false);
	}
	await close(page);
});

// A zip bomb and a zip of many empty files, each answered at once, the
// game among the empty ones named after its file alone; a game beside a
// file the page cannot read, taken.
test("hostile zips are answered at once, and a game beside unreadable files is taken", async () => {
	const page = await open();
	const rom = imageOf(1);
	const none = Buffer.alloc(64 * 2 ** 20);
	const zeros = { deflated: zlib.deflateRawSync(none), size: none.length, crc: zlib.crc32(none) >>> 0 };
	const bomb = write("bomb.zip", rawZip([{ name: "zeros.bin", ...zeros }, ...Array.from({ length: 39 }, (_, k) => ({ name: `again ${k}.bin`, as: 0 })),
		{ name: "g.sfc", bytes: rom, method: 8 }]));
	await choose(page, bomb);
	assert.deepEqual(await reportLines(page), ["bomb.zip: zeros.bin and again 0.bin overlap in the archive, as the files of a zip bomb do: " +
		"it is damaged or made to overload whatever unzips it. Nothing is offered."]);
	assert.equal(await page.isVisible("#downloads"), false);
	const empties = Array.from({ length: 20000 }, (_, k) => ({ name: `empty/${k}.txt`, bytes: [] }));
	await choose(page, write("many.zip", rawZip([...empties, { name: "roms\\ActRaiser (NSS).sfc", bytes: rom, method: 8 }])));
	assert.deepEqual(await reportLines(page), ["roms\\ActRaiser (NSS).sfc in many.zip: ActRaiser detected",
		`Of the 20001 files in many.zip (${empties.slice(0, 10).map((e) => e.name).join(", ")} and 19991 more), this is the one that holds a supported game.`]);
	await typeSwitches(page, "11101000");
	await checkDownloads(page, { chosen: rom, untouched: rom, switches: "11101000", stem: "ActRaiser (NSS)" });
	const sub = path.join(dir, `zip-${files++}`);
	fs.mkdirSync(sub);
	fs.writeFileSync(path.join(sub, "notes.txt"), "Not a ROM.\n".repeat(50));
	fs.writeFileSync(path.join(sub, "ActRaiser (NSS).sfc"), rom);
	infoZip(sub, "mixed.zip", ["notes.txt"], ["-Z", "bzip2"]);
	await choose(page, infoZip(sub, "mixed.zip", ["ActRaiser (NSS).sfc"]));
	assert.deepEqual(await reportLines(page), ["ActRaiser (NSS).sfc in mixed.zip: ActRaiser detected",
		"Of the 2 files in mixed.zip (notes.txt and ActRaiser (NSS).sfc), this is the one that holds a supported game.",
		"Left aside, as the page cannot read it: notes.txt (compressed as bzip2)."]);
	assert.equal(await page.isVisible("#downloads"), true);
	await close(page);
});

// An image of some MiB, which inflates in many pieces and is held in several
// parts: each save, of one setting and then of another, is the whole image.
test("a large zipped ROM is saved whole, under each setting in turn", async () => {
	const page = await open();
	const sub = path.join(dir, `zip-${files++}`);
	fs.mkdirSync(sub);
	const rom = path.join(sub, "ActRaiser (NSS).sfc");
	fs.writeFileSync(rom, imageOf(1, 3 * 2 ** 20 + 12345));
	await choose(page, infoZip(sub, "actraiser.zip", ["ActRaiser (NSS).sfc"]));
	for (const switches of ["11101000", "00010110"]) {
		await typeSwitches(page, switches);
		const image = await download(page, "#download-image");
		assert.ok(image.bytes.equals(consoleOutput(rom, switches)), `${switches}: the page's image differs`);
	}
	await close(page);
});

test("files and zips the page refuses are refused as errors, with the reason and no download", async () => {
	const page = await open();
	const headered = new Uint8Array(0x10000 + 512);
	headered.set(imageOf(2), 512);
	const huge = path.join(dir, "huge.sfc");
	fs.closeSync(fs.openSync(huge, "w"));
	fs.truncateSync(huge, 2 ** 32);
	const sub = path.join(dir, `zip-${files++}`);
	fs.mkdirSync(sub);
	fs.writeFileSync(path.join(sub, "g.sfc"), imageOf(1));
	fs.writeFileSync(path.join(sub, "notes.txt"), "text");
	const damaged = fs.readFileSync(infoZip(sub, "damaged.zip", ["g.sfc"]));
	for (let i = 60; i < 90; ++i)
		damaged[i] ^= 0x5a;
	// A stored ROM whose headers say another thing, a field of `width`
	// bytes set: its local header's (PK 3 4) length of its extra field, which
	// puts its data past the archive's end, or its directory entry's (PK 1 2)
	// size of its own.
	const misdirected = (name, header, field, width, value) => {
		const bytes = fs.readFileSync(pythonZip(path.join(sub, name), [{ name: "g.sfc", bytes: imageOf(1), method: "stored" }]));
		bytes.writeUIntLE(value, bytes.indexOf(Buffer.from([0x50, 0x4b, ...header])) + field, width);
		return write(name, bytes);
	};
	const cases = [
		[write("junk.bin", Uint8Array.from({ length: 0x10000 }, (_, i) => (i * 31 + 7) & 0xff)),
			["junk.bin doesn't support DIP switches"], true],
		[write("text.zip", new TextEncoder().encode("A text, not an archive.\n")), ["text.zip doesn't support DIP switches"], true],
		[write("headered.smc", headered), ["headered.smc doesn't support DIP switches",
			"It holds Addams Family behind a 512-byte copier header. Nothing is offered."], false],
		[write("empty.sfc", new Uint8Array(0)), ["empty.sfc doesn't support DIP switches", "The file is empty."], true],
		[huge, ["huge.sfc doesn't support DIP switches",
			"It is 4 GiB or more: the program takes no image that large. Nothing is offered."], false],
		[infoZip(sub, "locked.zip", ["g.sfc"], ["-e", "-P", "secret"]),
			["locked.zip: g.sfc is encrypted, which the page cannot open: unzip it with its password first, then choose the ROM. Nothing is offered."], false],
		[infoZip(sub, "notes.zip", ["notes.txt"]), ["notes.txt in notes.zip doesn't support DIP switches"], true],
		[write("damaged.zip", damaged), null, false],
		[misdirected("past.zip", [3, 4], 28, 2, 0xffff), ["past.zip: g.sfc is damaged: the archive ends inside it. Nothing is offered."], false],
		[misdirected("sizes.zip", [1, 2], 24, 4, 0xffff), ["sizes.zip: g.sfc is damaged: its sizes disagree. Nothing is offered."], false],
	];
	for (const [file, lines, takes] of cases) {
		// A good image first, so that its downloads are there to be taken away.
		await choose(page, write("good.sfc", imageOf(5)));
		await choose(page, file);
		const shown = await reportLines(page);
		if (lines)
			assert.deepEqual(shown, lines);
		else
			assert.match(shown[0], /^damaged\.zip: g\.sfc is damaged: .*Nothing is offered\.$/);
		assert.equal(await page.isVisible("#report.refused"), true, file);
		assert.equal(await page.isVisible("#downloads"), false);
		assert.equal(await page.isVisible("#settings"), false);
		assert.equal(await page.isVisible("#takes"), takes, file);
	}
	assert.equal(await page.textContent("#takes-games"),
		"The page takes the program ROM of ActRaiser, Addams Family, Lethal Weapon, Magic Floor or Robocop 3, as one file or as the one ROM in a .zip.");
	assert.equal(await page.textContent("#takes-text"),
		"Tarnwick takes the game's program ROM as one file, with the offsets counted from its first byte. A combined Nintendo Super System image whose program ROM comes first works as well, since every place it patches lies in the program ROM. An image with a 512-byte copier header in front is not recognised (doesn't support DIP switches): remove the header first.");
	await close(page);
});

// A drop whose items the test makes up: several files, a folder, a file
// the browser cannot read.
async function drop(page, kind) {
	await page.evaluate((what) => {
		const file = (name, bytes = 1) => new File([new Uint8Array(bytes)], name);
		// The file chosen last, which is gone from disk by now.
		const unreadable = document.getElementById("rom").files[0];
		const items = {
			several: [file("a.sfc"), file("b.sfc"), file("c.sfc")].map((f) => ({ kind: "file", getAsFile: () => f, webkitGetAsEntry: () => ({ isDirectory: false }) })),
			folder: [{ kind: "file", getAsFile: () => file("roms", 0), webkitGetAsEntry: () => ({ isDirectory: true }) }],
			gone: [{ kind: "file", getAsFile: () => unreadable, webkitGetAsEntry: () => ({ isDirectory: false }) }],
		}[what];
		const event = new Event("drop", { bubbles: true, cancelable: true });
		Object.defineProperty(event, "dataTransfer", { value: { items } });
		document.body.dispatchEvent(event);
	}, kind);
}

test("a drop of several files, a folder or an unreadable file says so and offers nothing", async () => {
	const page = await open();
	const cases = {
		several: ["3 files were chosen together, and they are not the two chips of one game: choose one ROM image, or a game's two chips together. Nothing is offered."],
		folder: ["roms is a folder: drop the ROM image itself. Nothing is offered."],
		unreadable: ["gone.sfc could not be read: it changed or was removed after it was chosen: choose it again. Nothing is offered."],
		// Its directory is the first read to fail.
		unreadableZip: ["gone.zip could not be read: it changed or was removed after it was chosen: choose it again. Nothing is offered."],
	};
	for (const [kind, lines] of Object.entries(cases)) {
		const chosen = kind === "unreadableZip" ? infoZip(path.dirname(write("g.sfc", imageOf(3))), "gone.zip", ["g.sfc"])
			: write(kind === "unreadable" ? "gone.sfc" : "good.sfc", imageOf(3));
		await choose(page, chosen);
		const gone = kind.startsWith("unreadable");
		if (gone)
			fs.rmSync(chosen);
		await drop(page, gone ? "gone" : kind);
		await page.waitForFunction((first) => document.querySelector("#report p")?.textContent === first, lines[0]);
		assert.deepEqual(await reportLines(page), lines);
		assert.equal(await page.isVisible("#downloads"), false);
	}
	await close(page);
});

test("the same file chosen again is read again, and a file changed after choosing is not offered", async () => {
	const page = await open();
	const headered = new Uint8Array(0x10000 + 512);
	headered.set(imageOf(4), 512);
	const file = write("floor.smc", headered);
	const pick = async () => {
		const chooser = page.waitForEvent("filechooser");
		await page.click("#rom");
		await (await chooser).setFiles(file);
	};
	await pick();
	await page.waitForSelector("#report.refused");
	// The header removed on disk, the same file chosen again.
	fs.writeFileSync(file, imageOf(4));
	await pick();
	await page.waitForSelector("body[data-ready]");
	assert.deepEqual(await reportLines(page), ["floor.smc: Magic Floor detected"]);
	// Changed again after it was chosen: the image is not offered from it.
	fs.writeFileSync(file, headered);
	await page.click("#download-image");
	await page.waitForSelector("#report.refused");
	assert.deepEqual(await reportLines(page), ["floor.smc changed on disk after it was chosen: choose it again. Nothing is offered."]);
	assert.equal(await page.isVisible("#downloads"), false);
	// Removed after it was chosen: said to be gone, not changed.
	const gone = write("gone.sfc", imageOf(4));
	await choose(page, gone);
	// The refusal before still stands until this one is answered.
	await page.waitForSelector("body[data-ready]");
	fs.rmSync(gone);
	await page.click("#download-image");
	await page.waitForSelector("#report.refused");
	assert.deepEqual(await reportLines(page), ["gone.sfc was removed or moved after it was chosen: choose it again. Nothing is offered."]);
	assert.equal(await page.isVisible("#downloads"), false);
	await close(page);
});

// A copier's dump, alone or zipped: the page offers to leave its header out
// and then goes on as if the image behind it had been chosen.
test("a headered image is patched in two steps, choose and remove the header; the file stays as it was", async () => {
	const image = imageOf(2);
	const headered = new Uint8Array(image.length + 512);
	headered.fill(0xaa, 0, 512);
	headered.set(image, 512);
	const plain = write("addams.smc", headered);
	const zipped = infoZip(path.dirname(write("dump.smc", headered)), "dump.zip", ["dump.smc"]);
	// The button pressed by the mouse, then by the keyboard: the answer has
	// the focus either way.
	for (const [file, shown, stem, press] of [[plain, "addams.smc", "addams", "click"], [zipped, "dump.smc in dump.zip", "dump", "keyboard"]]) {
		const before = fs.readFileSync(file);
		const page = await open();
		await choose(page, file);
		assert.deepEqual(await reportLines(page), [`${shown} doesn't support DIP switches`,
			"It holds Addams Family behind a 512-byte copier header. Nothing is offered."]);
		assert.equal(await page.isVisible("#remove-header"), true, shown);
		if (press === "click") {
			await page.click("#remove-header");
		} else {
			await page.focus("#remove-header");
			await page.keyboard.press("Enter");
		}
		await page.waitForSelector("body[data-ready]");
		assert.equal(await page.evaluate(() => document.activeElement.id), "report", press);
		assert.deepEqual(await reportLines(page), [`${shown}: Addams Family detected`,
			"Its 512-byte copier header was removed: the downloads are made from the image behind it. The chosen file is not changed."]);
		assert.equal(await page.isVisible("#remove-header"), false, shown);
		assert.equal(await page.textContent("#input-size"), "65,536 bytes");
		const switches = await page.inputValue("#switch-text");
		await checkDownloads(page, { chosen: image, untouched: image, switches, stem });
		// Each patch says which file it fits; the one for the file as it is
		// patches the image behind its header, and leaves the header.
		assert.equal(await page.textContent("#headerless"), "The patched ROM has no header, and the IPS and BPS patches fit the image without it, " +
			"not the chosen file as it is: for that file, take the IPS patch for the file with its header.");
		const ips = await download(page, "#download-ips-headered");
		assert.equal(ips.name, `${stem} (headered).ips`);
		assert.equal(await page.textContent("#ips-headered-name"), ips.name);
		const patched = applyIps(headered, ips.bytes);
		assert.ok(Buffer.from(patched.subarray(512)).equals(consoleOutput(write("untouched.sfc", image), switches)), `${shown}: the headered IPS differs`);
		assert.ok(Buffer.from(patched.subarray(0, 512)).equals(Buffer.alloc(512, 0xaa)), `${shown}: the header changed`);
		assert.ok(fs.readFileSync(file).equals(before), `${shown}: the chosen file changed`);
		await close(page);
	}
	// An image that needs no such help is never offered it.
	const page = await open();
	await choose(page, write("plain.sfc", image));
	assert.equal(await page.isVisible("#remove-header"), false);
	for (const id of ["#download-ips-headered", "#headerless", "#ips-headered-about"])
		assert.equal(await page.isVisible(id), false, id);
	await choose(page, write("text.txt", new TextEncoder().encode("not a ROM ".repeat(100))));
	assert.equal(await page.isVisible("#remove-header"), false);
	await close(page);
});

test("a 64 MiB image is patched whole, and a late answer for it never shows over a later file", async () => {
	const page = await open();
	const big = new Uint8Array(64 << 20);
	big.set(imageOf(1));
	const file = write("big.sfc", big);
	await choose(page, file);
	await checksummed(page);
	assert.equal(await page.textContent("#input-size"), "67,108,864 bytes");
	assert.ok((await download(page, "#download-image")).bytes.equals(consoleOutput(file, "00000000")));
	// The big one chosen, then at once a small one: only the small one answers.
	await page.setInputFiles("#rom", file);
	await page.setInputFiles("#rom", write("small.sfc", imageOf(3)));
	await page.waitForSelector("body[data-ready]");
	await checksummed(page);
	await page.waitForTimeout(300);
	assert.deepEqual(await reportLines(page), ["small.sfc: Lethal Weapon detected"]);
	assert.equal(await page.textContent("#input-size"), "65,536 bytes");
	assert.equal(await page.textContent("#input-sha1"), sha1(imageOf(3)));
	await close(page);
});

// Held whole up to the page's bound, and read again for each setting past
// it; served, at a ROM's size only.
test("the checksums shown are Python's and the console program's, up to the largest image held whole and past it", async () => {
	const page = await open();
	for (const size of via === "file" ? sumSizes : sumSizes.slice(0, 1)) {
		const file = path.join(dir, `sums-${size}.sfc`);
		const want = sumsCase(program, file, size, ["00000000", "10100000"]);
		await choose(page, file);
		await checksummed(page);
		assert.deepEqual(await page.evaluate(`(() => { ${sumsShown} })()`), want("00000000"), `${size} bytes`);
		await typeSwitches(page, "10100000");
		await checksummed(page);
		assert.deepEqual(await page.evaluate(`(() => { ${sumsShown} })()`), want("10100000"), `${size} bytes, another setting`);
		fs.rmSync(file);
	}
	await close(page);
});

test("a zip in a browser that cannot inflate is refused, not left reading", async () => {
	// Taken from the page and from its worker, whose script the page makes.
	const page = await open({}, () => {
		delete globalThis.DecompressionStream;
		const made = URL.createObjectURL;
		URL.createObjectURL = (blob) => made(blob.type !== "text/javascript" ? blob
			: new Blob(["delete globalThis.DecompressionStream;\n", blob], { type: blob.type }));
	});
	const sub = path.join(dir, `zip-${files++}`);
	fs.mkdirSync(sub);
	fs.writeFileSync(path.join(sub, "g.sfc"), imageOf(1));
	await choose(page, infoZip(sub, "g.zip", ["g.sfc"]));
	const lines = await reportLines(page);
	assert.equal(lines.length, 1, lines.join("\n"));
	assert.match(lines[0], /^g\.zip could not be read: .* Nothing is offered\.$/);
	assert.equal(await page.isVisible("#report.refused"), true);
	assert.equal(await page.isVisible("#downloads"), false);
	await close(page);
});

// The core's script, where `where` runs it (the page itself, or the
// worker whose script the page makes), given a core whose start fails
// later, as the promise of a core compiled in the background can.
const coreFailsIn = (where) => {
	const failing = `Object.defineProperty(globalThis, "createTarnwickCore", { configurable: true, set() {
		Object.defineProperty(globalThis, "createTarnwickCore", { value: () => Promise.reject(new Error("no memory for the core")) });
	} });`;
	if (where === "page")
		return failing;
	return `const made = URL.createObjectURL;
		URL.createObjectURL = (blob) => made(blob.type !== "text/javascript" ? blob : new Blob([${JSON.stringify(failing)}, blob], { type: blob.type }));`;
};

test("a core that fails to start: the worker's gives way to the page's own, the page's own says why", async () => {
	const page = await open({}, coreFailsIn("worker"));
	assert.equal(await page.evaluate(() => document.body.dataset.core), "page");
	await choose(page, write("robocop.sfc", imageOf(5)));
	assert.deepEqual(await reportLines(page), ["robocop.sfc: Robocop 3 detected"]);
	await close(page);
	const context = await browser.newContext({ locale: "en-US" });
	await context.addInitScript(coreFailsIn("page"));
	const alone = await context.newPage();
	await alone.goto(url);
	await alone.waitForSelector("#report.refused");
	assert.deepEqual(await reportLines(alone), ["The page could not start in this browser (no memory for the core): reload it, or open it in another browser."]);
	await context.close();
});

// A worker that stops as it reads a file, as one the browser ends for
// want of memory: the page says so, and the next file is read on the
// page's own thread.
test("a worker that stops while a file is read leaves no 'Reading' behind", async () => {
	const page = await open({}, () => {
		const made = URL.createObjectURL;
		const stops = `let own = null;
			Object.defineProperty(globalThis, "onmessage", { set(handler) { own = handler; }, get() { return own; } });
			addEventListener("message", (event) => {
				if (event.data.kind === "choose")
					throw new Error("the worker stopped");
				own?.(event);
			});`;
		URL.createObjectURL = (blob) => made(blob.type !== "text/javascript" ? blob : new Blob([blob, stops], { type: blob.type }));
	});
	assert.equal(await page.evaluate(() => document.body.dataset.core), "worker");
	await page.setInputFiles("#rom", write("first.sfc", imageOf(1)));
	await page.waitForSelector("#report.refused");
	assert.deepEqual(await reportLines(page), ["first.sfc could not be read: the part of the page that reads files stopped while reading it, " +
		"as a browser stops one that runs out of memory: choose it again. Nothing is offered."]);
	await choose(page, write("again.sfc", imageOf(3)));
	assert.deepEqual(await reportLines(page), ["again.sfc: Lethal Weapon detected"]);
	await close(page);
});

// A file dropped whose reading takes long, then another chosen: the first
// one's answer, once it comes, is dropped. The first file holds its bytes
// back until the test lets them go; the page's own thread reads it, as
// where a browser's worker can read no file (a worker is handed a copy of
// the file, which reads at once).
test("a slow file's late answer never shows over a later choice", async () => {
	const page = await open({}, () => { delete globalThis.Worker; });
	assert.equal(await page.evaluate(() => document.body.dataset.core), "page");
	await page.evaluate((bytes) => {
		let release;
		const gate = new Promise((resolve) => { release = resolve; });
		globalThis.releaseSlowFile = release;
		class SlowFile extends File {
			slice(...range) {
				const part = super.slice(...range);
				part.arrayBuffer = () => gate.then(() => Blob.prototype.arrayBuffer.call(part));
				return part;
			}
		}
		const slow = new SlowFile([new Uint8Array(bytes)], "slow.sfc");
		const event = new Event("drop", { bubbles: true, cancelable: true });
		Object.defineProperty(event, "dataTransfer", { value: { items: [{ kind: "file", getAsFile: () => slow, webkitGetAsEntry: () => ({ isDirectory: false }) }] } });
		document.body.dispatchEvent(event);
	}, [...imageOf(1)]);
	const small = write("small.sfc", imageOf(3));
	await choose(page, small);
	assert.deepEqual(await reportLines(page), ["small.sfc: Lethal Weapon detected"]);
	// The slow file's bytes, and the page's turn to answer with them.
	await page.evaluate(() => { globalThis.releaseSlowFile(); return new Promise((resolve) => setTimeout(resolve, 200)); });
	assert.deepEqual(await reportLines(page), ["small.sfc: Lethal Weapon detected"]);
	assert.equal(await page.textContent("#image-name"), "small_DIP.smc");
	assert.ok((await download(page, "#download-image")).bytes.equals(consoleOutput(small, "00000000")));
	await close(page);
});

// The worker's BPS for a setting, held back until another setting is
// offered: it is never offered for that one, which waits for its own.
test("a BPS made for a setting no longer offered is never offered for the next", async () => {
	const page = await open({}, () => {
		globalThis.heldBps = [];
		const Real = Worker;
		globalThis.Worker = class extends Real {
			set onmessage(handler) {
				super.onmessage = handler && ((event) => (event.data?.bps ? heldBps.push(() => handler(event)) : handler(event)));
			}

			get onmessage() {
				return super.onmessage;
			}
		};
	});
	assert.equal(await page.evaluate(() => document.body.dataset.core), "worker");
	const rom = imageOf(5);
	await choose(page, write("robocop.sfc", rom));
	await page.waitForFunction(() => heldBps.length === 1);
	await page.evaluate(() => {
		const input = document.getElementById("switch-text");
		input.value = "00010000";
		input.dispatchEvent(new Event("input", { bubbles: true }));
	});
	await page.waitForFunction(() => heldBps.length === 2);
	const late = await page.evaluate(() => {
		heldBps.shift()();
		return [document.getElementById("download-bps").disabled, document.getElementById("bps-state").textContent];
	});
	assert.deepEqual(late, [true, " (being made…)"], "the BPS of the setting before is offered for 00010000");
	await page.evaluate(() => heldBps.shift()());
	const { metadata } = applyBps(rom, (await download(page, "#download-bps")).bytes);
	assert.equal(metadata, "Robocop 3: 4 lives");
	await close(page);
});

// The moment a new setting is offered, its SHA-1 is not yet known and its
// BPS not yet made: neither shows what belonged to the setting before, and
// the BPS's button, while it cannot be pressed, says why.
test("while a new setting is worked out, its SHA-1 and its BPS say so", async () => {
	const page = await open();
	await choose(page, write("robocop.sfc", imageOf(5)));
	await checksummed(page);
	const before = await page.textContent("#output-sha1");
	const shown = await page.evaluate(() => {
		const input = document.getElementById("switch-text");
		input.value = "00010000";
		input.dispatchEvent(new Event("input", { bubbles: true }));
		const bps = document.getElementById("download-bps");
		return { sha1: document.getElementById("output-sha1").textContent, bps: bps.textContent, disabled: bps.disabled };
	});
	assert.notEqual(shown.sha1, before, "the SHA-1 of the setting before stands beside the new one");
	assert.equal(shown.disabled, true, "the BPS's button can be pressed before its patch is made");
	assert.match(shown.bps, /being made/, "the BPS's button is disabled with no word of why");
	await checksummed(page);
	assert.equal(await page.textContent("#output-sha1"), sha1((await download(page, "#download-image")).bytes));
	await close(page);
});

// The patched image's save reads the file again first: it says so while it
// does, takes one press at a time, and a setting changed meanwhile stops
// it with a word, where the old setting's image was saved.
test("a save under way says so, is one at a time, and a setting changed meanwhile stops it", async () => {
	const page = await open();
	const big = romLike(5, 16 << 20);
	const file = write("robocop.sfc", big);
	await choose(page, file);
	await checksummed(page);
	const saved = [];
	page.on("download", (d) => saved.push(d));
	const press = (again) => page.evaluate((times) => {
		for (let n = 0; n < times; ++n)
			document.getElementById("download-image").click();
		return [document.getElementById("save-state").textContent, document.getElementById("download-image").getAttribute("aria-disabled")];
	}, again);
	const first = page.waitForEvent("download");
	assert.deepEqual(await press(3), ["Saving robocop_DIP.smc: first the chosen file is read once more, to make sure it has not changed…", "true"]);
	await first;
	assert.equal(await page.textContent("#save-state"), "");
	// A press once it is saved is a save of its own, the second.
	const second = page.waitForEvent("download");
	await press(1);
	await second;
	const want = consoleOutput(file, "00100000");
	for (const d of saved)
		assert.ok(fs.readFileSync(await d.path()).equals(want));
	await page.evaluate(() => {
		document.getElementById("download-image").click();
		const input = document.getElementById("switch-text");
		input.value = "00010000";
		input.dispatchEvent(new Event("input", { bubbles: true }));
	});
	await page.waitForFunction(() => document.getElementById("save-state").textContent.includes("not saved"));
	assert.equal(await page.textContent("#save-state"),
		"robocop_DIP.smc was not saved: the setting changed while the file was being checked. Press the download again for the setting now offered.");
	assert.equal(await page.getAttribute("#download-image", "aria-disabled"), "false");
	await checksummed(page);
	// Saved after every press before it was answered: none of them saved
	// more than the two.
	assert.ok((await download(page, "#download-image")).bytes.equals(consoleOutput(file, "00010000")));
	assert.equal(saved.length, 3, "a press while a save was under way, or the save a setting stopped, saved a file");
	await close(page);
});

test("a zip, a large image or a headered image overtaken by another image at any step: everything shown and offered is the later one's", async () => {
	const later = imageOf(3);
	const laterFile = write("later.sfc", later);
	const headered = new Uint8Array(0x10000 + 512);
	headered.set(imageOf(1), 512);
	const firsts = [
		["a zip", infoZip(path.dirname(write("big.sfc", romLike(1, 16 << 20))), "big.zip", ["big.sfc"])],
		["a large image", write("large.sfc", romLike(2, 64 << 20))],
		["a headered image", write("headered.smc", headered)],
	];
	for (const [what, first] of firsts) {
		// A page for each: chromium holds back a page's downloads after ten.
		const page = await open();
		for (const [gap, saved] of [[0, true], [20, false], [60, false], [100, true], [150, true], [250, false], [400, false]]) {
			const how = `${what}, overtaken after ${gap} ms`;
			await page.setInputFiles("#rom", []);
			await page.evaluate(() => { delete document.body.dataset.ready; });
			await page.setInputFiles("#rom", first);
			await page.waitForTimeout(gap);
			await page.setInputFiles("#rom", laterFile);
			await page.waitForSelector("body[data-ready]");
			await checksummed(page);
			// Long enough for any late answer of the first to show, were it
			// shown.
			await page.waitForTimeout(300);
			assert.deepEqual(await reportLines(page), ["later.sfc: Lethal Weapon detected"], how);
			assert.equal(await page.textContent("#input-size"), "65,536 bytes", how);
			assert.equal(await page.textContent("#image-name"), "later_DIP.smc", how);
			if (saved)
				await checkDownloads(page, { chosen: later, untouched: later, switches: await page.inputValue("#switch-text"), stem: "later" });
			else
				assert.equal(await page.textContent("#input-sha1"), sha1(later), how);
		}
		await close(page);
	}
});
// A switch text that is no setting: the downloads stay, each disabled, with
// the word why where the setting they were for stood.
async function notOffered(page, typed) {
	assert.equal(await page.isVisible("#downloads"), true);
	for (const kind of ["image", "ips", "bps"])
		assert.equal(await page.isDisabled(`#download-${kind}`), true, kind);
	assert.equal(await page.isVisible("#offer-for"), false);
	assert.equal(await page.textContent("#offer-none"), `Nothing is offered for ${typed}: not a setting yet.`);
	assert.equal(await page.evaluate(() => document.body.dataset.ready), undefined);
}

test("the named controls, the toggles, the text and the presets stay in step", async () => {
	const page = await open();
	await choose(page, write("addams.sfc", imageOf(2)));
	const state = () => page.evaluate(() => ({
		text: document.getElementById("switch-text").value,
		toggles: Array.from({ length: 8 }, (_, i) => (document.getElementById(`sw-${i + 1}`).checked ? "1" : "0")).join(""),
		groups: [...document.querySelectorAll("#groups fieldset")].map((f) => f.querySelector("input:checked").value),
		pressed: [...document.querySelectorAll("#preset-buttons button[aria-pressed=true]")].map((b) => b.textContent),
	}));
	assert.deepEqual(await state(), { text: "00000000", toggles: "00000000", groups: ["00......", "..00....", "....00.."],
		pressed: ["Normal difficulty, the most lives: 00000000"] });
	await page.check('#group-1 input[value="..01...."]');
	assert.deepEqual(await state(), { text: "00010000", toggles: "00010000", groups: ["00......", "..01....", "....00.."], pressed: [] });
	await page.check("#sw-1");
	await page.check("#sw-2");
	await page.check("#sw-5");
	assert.deepEqual((await state()).groups, ["11......", "..01....", "....10.."]);
	assert.equal((await state()).text, "11011000");
	// Where the sources disagree, the control gives both readings, and is
	// read out by them, not by its switches.
	assert.equal(await page.locator("#group-2 label:has(input:checked)").textContent(),
		"....10..A: timer speed 103%; B: 104 seconds a level");
	assert.equal(await page.locator("#group-2 input:checked").evaluate((input) => input.labels[0].querySelector("code").getAttribute("aria-hidden")), "true");
	await page.click("text=Hard, 4 lives");
	assert.deepEqual(await state(), { text: "11101000", toggles: "11101000", groups: ["11......", "..10....", "....10.."],
		pressed: ["Hard, 4 lives, timer at 103% (A; 104 seconds a level by B): 11101000"] });
	// Switches 7 and 8 are not read by the game, and say so.
	assert.deepEqual(await page.$$eval("#toggle-row label.unread", (labels) => labels.map((l) => l.textContent)),
		["Switch 7, not read by this game", "Switch 8, not read by this game"]);
	await page.fill("#switch-text", "01000001");
	assert.deepEqual((await state()).toggles, "01000001");
	// Still typing: nothing offered, and no error until the text is done;
	// the controls keep the last setting and say that they do.
	await page.fill("#switch-text", "0100000");
	assert.equal(await page.textContent("#text-error"), "");
	await notOffered(page, "0100000");
	const dimmed = () => page.$$eval("#presets, #groups, #toggles", (all) => all.map((e) => getComputedStyle(e).opacity));
	assert.deepEqual(await dimmed(), ["0.6", "0.6", "0.6"], "the controls showing the last setting look current");
	assert.deepEqual((await state()).toggles, "01000001");
	assert.equal(await page.textContent("#text-state"), "Not a setting yet: the groups and switches above still show 01000001, the last setting.");
	assert.equal(await page.isDisabled("#copy-text"), true);
	await page.press("#switch-text", "Enter");
	assert.equal(await page.textContent("#text-error"), "Invalid switch settings");
	// Eight characters that are not a setting, or more than eight: refused
	// as the console program refuses them, never cut to eight.
	for (const typed of ["0100000x", "010000001"]) {
		await page.fill("#switch-text", typed);
		assert.equal(await page.textContent("#text-error"), "Invalid switch settings");
		assert.equal(await page.inputValue("#switch-text"), typed);
		await notOffered(page, typed);
	}
	await typeSwitches(page, "01000000");
	assert.equal(await page.textContent("#text-error"), "");
	assert.equal(await page.textContent("#text-state"), "");
	assert.deepEqual(await dimmed(), ["1", "1", "1"]);
	assert.equal(await page.textContent("#offer-for"), "For 01000000: difficulty normal, 5 lives, timer speed 100% by A, 120 seconds a level by B.");
	assert.equal(await page.isEnabled("#download-image"), true);
	assert.equal(await page.isDisabled("#copy-text"), false);
	await close(page);
});

test("a whole run by keyboard alone", async () => {
	const page = await open();
	const file = write("robocop.sfc", imageOf(5));
	// The browser is told to hand file choosers to the test without waiting
	// for its answer, so the listener is set up a few steps before the key
	// that opens one; otherwise a busy machine opens it before it is heard.
	const chooser = page.waitForEvent("filechooser");
	// The language first, beside the page's title, then the ROM.
	await page.keyboard.press("Tab");
	assert.equal(await page.evaluate(() => document.activeElement.id), "language");
	await page.keyboard.press("Tab");
	assert.equal(await page.evaluate(() => document.activeElement.id), "rom");
	await page.keyboard.press("Space");
	await (await chooser).setFiles(file);
	await page.waitForSelector("body[data-ready]");
	// The download stands under the answer, and is the next Tab.
	await page.keyboard.press("Tab");
	assert.equal(await page.evaluate(() => document.activeElement.id), "download-image");
	// The most lives is offered first; Tab on to the lives control and
	// choose the next value, 4 lives.
	assert.equal(await page.inputValue("#switch-text"), "00100000");
	while (await page.evaluate(() => document.activeElement.name) !== "group-0")
		await page.keyboard.press("Tab");
	await page.keyboard.press("ArrowDown");
	await page.waitForSelector('body[data-ready="00010000"]');
	// Then switch 8 on, by its toggle.
	while (await page.evaluate(() => document.activeElement.id) !== "sw-8")
		await page.keyboard.press("Tab");
	await page.keyboard.press("Space");
	await page.waitForSelector('body[data-ready="00010001"]');
	// And back to the download.
	while (await page.evaluate(() => document.activeElement.id) !== "download-image")
		await page.keyboard.press("Shift+Tab");
	const [saved] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
	assert.ok(fs.readFileSync(await saved.path()).equals(consoleOutput(file, "00010001")));
	await close(page);
});

// Where each of the ids stands in the page, as it is drawn.
const boxes = (page, ids) => page.evaluate((all) => Object.fromEntries(all.map((id) => {
	const { top, bottom, left } = document.getElementById(id).getBoundingClientRect();
	// Whole pixels: a redraw may move a box by a hair's breadth of float.
	return [id, { top: Math.round(top + scrollY), bottom: Math.round(bottom + scrollY), left: Math.round(left) }];
})), ids);
const offered = ["offer-for", "download-image", "download-ips", "download-bps"];
const sizes = { phone: { width: 360, height: 740 }, desktop: { width: 1280, height: 800 } };

test("the page fits a phone's width and a desktop's screen in both themes", async () => {
	for (const colorScheme of ["light", "dark"]) {
		for (const [what, viewport] of Object.entries(sizes)) {
			const page = await open({ viewport, colorScheme });
			// The games it takes are said before any file is chosen.
			assert.ok((await page.locator("#takes-games").boundingBox()).y < viewport.height, `${what}: the games are below the fold`);
			await choose(page, write("addams.sfc", imageOf(2)));
			assert.ok(await page.evaluate((width) => document.documentElement.scrollWidth <= width, viewport.width), `${what}: it scrolls sideways`);
			// The downloads and the setting they carry are in the first screen.
			for (const [id, box] of Object.entries(await boxes(page, offered)))
				assert.ok(box.bottom <= viewport.height, `${what}: ${id} is below the fold, at ${box.bottom}`);
			assert.match(await page.textContent("#offer-for"), /^For 00000000: difficulty normal, 5 lives, /);
			assert.match(await page.textContent("#downloads-status"), /^Downloads ready for 00000000/);
			// A finger can take the language chooser too.
			if (what === "phone")
				assert.ok((await page.locator("#language").boundingBox()).height >= 44, "the language chooser is too low");
			// Every reading of every option is there to be read, none cut off.
			assert.ok(await page.$$eval("#groups label", (labels) => labels.every((l) => l.scrollWidth <= l.clientWidth)));
			await close(page);
		}
	}
});

test("a long name without spaces wraps, and the downloads stand still while a text is typed", async () => {
	const name = `${"Name_without_any_space_".repeat(8)}(NSS).sfc`;
	for (const [what, viewport] of Object.entries(sizes)) {
		const page = await open({ viewport });
		await choose(page, write(name, imageOf(1)));
		assert.deepEqual(await reportLines(page), [`${name}: ActRaiser detected`]);
		assert.ok(await page.evaluate((width) => document.documentElement.scrollWidth <= width, viewport.width), `${what}: it scrolls sideways`);
		await checksummed(page);
		const still = await boxes(page, offered.slice(1));
		for (const typed of ["1", "10", "1001", "1001010", "10010100x", ""]) {
			await page.fill("#switch-text", typed);
			assert.deepEqual(await boxes(page, offered.slice(1)), still, `${what}: the downloads moved for "${typed}"`);
		}
		assert.equal(await page.textContent("#offer-none"), "Nothing is offered: no switch text.");
		await typeSwitches(page, "10010100");
		assert.deepEqual(await boxes(page, offered.slice(1)), still, `${what}: the downloads moved for a setting`);
		await close(page);
	}
});

// Every layout the page passes through while an image's checksums and a
// setting's BPS are worked out, seen as each change is made: the buttons
// never move, nor grow, under a pointer about to press them.
test("the downloads stand still while the checksums and the BPS are worked out", async () => {
	for (const width of [360, 1024, 1280]) {
		const page = await open({ viewport: { width, height: 800 } });
		await page.evaluate((ids) => {
			globalThis.layouts = new Set();
			new MutationObserver(() => {
				if (!document.getElementById("downloads").hidden)
					layouts.add(JSON.stringify(ids.map((id) => {
						const { top, bottom, left, right } = document.getElementById(id).getBoundingClientRect();
						return [top + scrollY, bottom + scrollY, left, right].map(Math.round);
					})));
			}).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
		}, offered.slice(1));
		const seen = () => page.evaluate(() => { const all = [...layouts]; layouts.clear(); return all; });
		await choose(page, write("actraiser.sfc", imageOf(1)));
		await checksummed(page);
		assert.equal((await seen()).length, 1, `${width} px: the downloads moved as the image's checksums came`);
		await typeSwitches(page, "10010100");
		await checksummed(page);
		assert.equal((await seen()).length, 1, `${width} px: the downloads moved as a setting's checksums and BPS came`);
		await close(page);
	}
});

// The Tab order is the order the page is read in: down the page on a
// phone; on a desktop down the left column, then down the right.
test("Tab goes through the page in the order it is seen", async () => {
	for (const [what, viewport] of Object.entries(sizes)) {
		const page = await open({ viewport });
		await choose(page, write("actraiser.sfc", imageOf(1)));
		await checksummed(page);
		await page.focus("#rom");
		const stops = [];
		for (let n = 0; n < 40 && stops.at(-1)?.id !== "copy-text"; ++n) {
			await page.keyboard.press("Tab");
			stops.push(await page.evaluate(() => {
				const focused = document.activeElement;
				const { top, left } = focused.getBoundingClientRect();
				return { id: focused.id || focused.tagName, top: top + scrollY, left };
			}));
		}
		assert.equal(stops[0].id, "download-image", `${what}: the first Tab after the chooser`);
		assert.deepEqual(stops.slice(1, 3).map((stop) => stop.id), ["download-ips", "download-bps"]);
		assert.equal(stops.at(-1).id, "copy-text", `${what}: Tab never reached Copy`);
		// The switches' column, to the right of the rest on a desktop.
		const right = await page.evaluate(() => document.getElementById("settings").getBoundingClientRect().left);
		const column = (stop) => (stop.left >= right && right > 0 && what === "desktop" ? 1 : 0);
		for (let k = 1; k < stops.length; ++k) {
			const [a, b] = [stops[k - 1], stops[k]];
			const onward = column(b) > column(a) ||
				(column(b) === column(a) && (b.top > a.top + 4 || (Math.abs(b.top - a.top) <= 4 && b.left > a.left)));
			assert.ok(onward, `${what}: Tab goes back from ${a.id} (${a.left}, ${a.top}) to ${b.id} (${b.left}, ${b.top})`);
		}
		await close(page);
	}
});

// Each language chosen in turn, on an image patched before whose readings
// differ by source, at a phone's width and a desktop's.
test("every language renders whole, and fits a phone's and a desktop's width", async () => {
	const untouched = imageOf(2);
	const patched = consoleOutput(write("addams.sfc", untouched), "11101000");
	for (const [what, viewport] of Object.entries(sizes)) {
		const page = await open({ viewport });
		await choose(page, write("addams_DIP.smc", patched));
		await checksummed(page);
		const seen = await page.evaluate(sweepLanguages);
		checkSweep(seen, what);
		// In every language the patched ROM's download is in the first screen.
		for (const language of seen)
			assert.ok(language.download <= language.screen, `${what}, ${language.tag}: the download ends at ${language.download}, below the first screen`);
		await close(page);
	}
});

// What a language says for a text, from the page's own texts.
const said = (page, key) => page.evaluate((k) => JSON.parse(document.getElementById("texts").textContent)[document.documentElement.lang].texts[k], key);

test("the language is the browser's first that the page speaks, else English", async () => {
	const cases = [
		[{ locale: "fr-FR" }, null, "fr"],
		[{ locale: "de-CH" }, null, "de"],
		[{ locale: "pt-PT" }, null, "pt-BR"],
		[{ locale: "zh-TW" }, null, "zh-Hant"],
		[{ locale: "zh-HK" }, null, "zh-Hant"],
		[{ locale: "zh-CN" }, null, "zh-Hans"],
		[{ locale: "ko-KR" }, null, "en"],
		[{}, () => Object.defineProperty(navigator, "languages", { get: () => ["ko-KR", "nl-BE", "sv-SE"] }), "nl"],
		[{}, () => Object.defineProperty(navigator, "languages", { get: () => ["zh-Hant-TW", "ja"] }), "zh-Hant"],
	];
	for (const [options, init, tag] of cases) {
		const page = await open(options, init);
		const where = `${options.locale ?? "navigator.languages"}`;
		assert.equal(await page.evaluate(() => document.documentElement.lang), tag, where);
		assert.equal(await page.inputValue("#language"), tag, where);
		assert.equal(await page.textContent("#rom-heading"), await said(page, "rom.heading"), where);
		await close(page);
	}
});

// Served, the page keeps the language chosen; opened from disk or with its
// storage refused, it keeps none, and nothing fails.
test("a language chosen is remembered only where the page may keep it", async () => {
	const refused = () => Object.defineProperty(window, "localStorage", { get() { throw new DOMException("Refused.", "SecurityError"); } });
	for (const init of [null, refused]) {
		const page = await open({}, init);
		await page.selectOption("#language", "sv");
		assert.equal(await page.evaluate(() => document.documentElement.lang), "sv");
		assert.equal(await page.textContent("#rom-heading"), await said(page, "rom.heading"));
		await page.reload();
		await page.waitForSelector("body[data-loaded]");
		const kept = via === "http" && init === null ? "sv" : "en";
		assert.equal(await page.evaluate(() => document.documentElement.lang), kept, init ? "storage refused" : via);
		await close(page);
	}
	// Over https, as on any real host, as over http: the browser is handed
	// the page at an https address of its own.
	const context = await browser.newContext({ locale: "en-US" });
	const secure = "https://tarnwick.example/tarnwick.html";
	await context.route(secure, (route) => route.fulfill({ body: fs.readFileSync(pagePath), contentType: "text/html; charset=utf-8" }));
	const page = await context.newPage();
	await page.goto(secure);
	await page.waitForSelector("body[data-loaded]");
	await page.selectOption("#language", "sv");
	await page.reload();
	await page.waitForSelector("body[data-loaded]");
	assert.equal(await page.evaluate(() => document.documentElement.lang), "sv", "https");
	await context.close();
});

// The answer, the setting and its downloads in another language: the file
// is not read again, and every download is the same to the byte.
test("a language change shows the answer again in it, and leaves the downloads as they are", async () => {
	const page = await open();
	const rom = imageOf(2);
	await choose(page, write("addams family.sfc", rom));
	await typeSwitches(page, "11101000");
	await checksummed(page);
	const kinds = ["#download-image", "#download-ips", "#download-bps"];
	const before = [];
	for (const kind of kinds)
		before.push(await download(page, kind));
	const english = { report: await reportLines(page), offer: await page.textContent("#offer-for") };
	for (const tag of ["ja", "ru"]) {
		await page.selectOption("#language", tag);
		const report = await reportLines(page);
		assert.equal(report.length, 1);
		assert.notEqual(report[0], english.report[0], tag);
		assert.ok(report[0].startsWith("addams family.sfc") && report[0].includes("Addams Family"), report[0]);
		const offer = await page.textContent("#offer-for");
		assert.notEqual(offer, english.offer, tag);
		assert.ok(offer.includes("11101000"), offer);
		assert.equal(await page.evaluate(() => document.body.dataset.ready), "11101000");
		assert.equal(await page.textContent("#input-sha1"), sha1(rom));
	}
	for (const [n, kind] of kinds.entries()) {
		const after = await download(page, kind);
		assert.equal(after.name, before[n].name);
		assert.ok(after.bytes.equals(before[n].bytes), `${kind}: the bytes differ by language`);
	}
	await page.selectOption("#language", "en");
	assert.deepEqual(await reportLines(page), english.report);
	assert.equal(await page.textContent("#offer-for"), english.offer);
	await close(page);
});

test("the page allows no connection", () => {
	const html = fs.readFileSync(pagePath, "utf8");
	const policy = html.match(/http-equiv="Content-Security-Policy" content="([^"]*)"/)[1];
	assert.match(policy, /default-src 'none'/);
	assert.match(policy, /connect-src 'none'/);
	assert.doesNotMatch(policy, /'unsafe-inline'|'unsafe-eval'/);
	// Images: the page's own icon, a data: URL, and nothing else.
	assert.deepEqual(policy.split("; ").filter((part) => part.startsWith("img-src")), ["img-src data:"]);
	assert.match(html, /<link rel="icon" href="data:image\/svg\+xml,/);
	assert.doesNotMatch(html, /\b(src|href)="https?:/);
});

test("no request left the page", () => {
	// Everything the page asked for, in every test above: itself, and the
	// blobs it made for its downloads.
	const foreign = requests.filter((r) => r !== url && !r.startsWith("blob:") && !r.startsWith("data:"));
	assert.deepEqual(foreign, []);
	assert.ok(requests.includes(url));
});
