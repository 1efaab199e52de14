// The page in Debian's chromium, opened from disk or served on 127.0.0.1, as
// a user drives it: each game's image patched as the console program
// patches it, the IPS patch, the setting read back, refused images, the
// controls in step, a whole run by keyboard, and no request leaving.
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

import { chromium } from "playwright-core";

import { applyIps, consoleOutput as programOutput, games, imageOf } from "./images.mjs";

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

async function open(options = {}) {
	const context = await browser.newContext({ acceptDownloads: true, ...options });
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
const reportLines = (page) => page.locator("#report p").allTextContents();

async function typeSwitches(page, switches) {
	await page.fill("#switch-text", switches);
	await page.waitForSelector(`body[data-ready="${switches}"]`);
}

test("each game is detected and patched as the console program patches it", async () => {
	const stems = ["actraiser", "addams family", "lethal.weapon", "Magic Floor (J)", "ロボコップ3"];
	for (const [key, row] of Object.entries(games)) {
		const file = write(`${stems[key - 1]}.sfc`, imageOf(Number(key)));
		const stem = path.basename(file, ".sfc");
		// A page for each game: chromium holds back a page's downloads after
		// ten of them.
		const page = await open();
		await page.setInputFiles("#rom", file);
		await page.waitForSelector("body[data-ready]");
		assert.deepEqual(await reportLines(page), [`${row.title} detected`]);
		for (const switches of ["10010100", "11111111"]) {
			await typeSwitches(page, switches);
			const want = consoleOutput(file, switches);
			const image = await download(page, "#image-link");
			assert.equal(image.name, `${stem}_DIP.smc`);
			assert.ok(image.bytes.equals(want), `${row.title} ${switches}: the page's image differs`);
			const ips = await download(page, "#ips-link");
			assert.equal(ips.name, `${stem}.ips`);
			assert.ok(Buffer.from(applyIps(fs.readFileSync(file), ips.bytes)).equals(want),
				`${row.title} ${switches}: the IPS patch does not give the image`);
			await page.waitForFunction(() => !document.getElementById("output-sha1").textContent.includes("…"));
			assert.equal(await page.textContent("#output-sha1"), sha1(want));
		}
		assert.equal(await page.textContent("#input-sha1"), sha1(fs.readFileSync(file)));
		assert.equal(await page.textContent("#input-size"), "65,536 bytes");
		await close(page);
	}
});

test("an image patched before shows its setting and what it means", async () => {
	const page = await open();
	const file = write("actraiser.sfc", imageOf(1));
	const patched = write("actraiser_DIP.smc", consoleOutput(file, "10010100"));
	await page.setInputFiles("#rom", patched);
	await page.waitForSelector("body[data-ready]");
	assert.equal(await page.textContent("#built-in"),
		"Patched before: 10010100, difficulty level 2 (A), 3 lives (A), timer speed 125% (A).");
	assert.equal(await page.inputValue("#switch-text"), "10010100");
	// Patched again with another setting, it is what the console program makes of it.
	await typeSwitches(page, "00110000");
	assert.ok((await download(page, "#image-link")).bytes.equals(consoleOutput(patched, "00110000")));
	await close(page);
});

test("images the program refuses are refused, with the reason and no download", async () => {
	const page = await open();
	const headered = new Uint8Array(0x10000 + 512);
	headered.set(imageOf(2), 512);
	const huge = path.join(dir, "huge.sfc");
	fs.closeSync(fs.openSync(huge, "w"));
	fs.truncateSync(huge, 2 ** 32);
	const cases = [
		[write("junk.bin", Uint8Array.from({ length: 0x10000 }, (_, i) => (i * 31 + 7) & 0xff)),
			["junk.bin doesn't support DIP switches"]],
		[write("headered.smc", headered), ["headered.smc doesn't support DIP switches",
			"It holds Addams Family behind a 512-byte copier header: remove the header first, then choose the image again. Nothing is written."]],
		[write("empty.sfc", new Uint8Array(0)), ["empty.sfc doesn't support DIP switches", "The file is empty."]],
		[huge, ["huge.sfc doesn't support DIP switches",
			"It is 4 GiB or more: the program takes no image that large. Nothing is written."]],
	];
	for (const [file, lines] of cases) {
		// A good image first, so that its downloads are there to be taken away.
		await page.setInputFiles("#rom", write("good.sfc", imageOf(5)));
		await page.waitForSelector("body[data-ready]");
		await page.setInputFiles("#rom", file);
		await page.waitForFunction((first) => document.querySelector("#report p")?.textContent === first, lines[0]);
		assert.deepEqual(await reportLines(page), lines);
		assert.equal(await page.isVisible("#downloads"), false);
		assert.equal(await page.isVisible("#settings"), false);
	}
	await close(page);
});

// A drop whose items the test makes up: several files, a folder, a file
// the browser cannot read.
async function drop(page, kind) {
	await page.evaluate((what) => {
		const file = (name, bytes = 1) => new File([new Uint8Array(bytes)], name);
		const unreadable = {
			name: "gone.sfc",
			size: 0x10000,
			arrayBuffer: () => Promise.reject(new DOMException("The file could not be read.", "NotReadableError")),
		};
		const items = {
			several: [file("a.sfc"), file("b.sfc"), file("c.sfc")].map((f) => ({ kind: "file", getAsFile: () => f, webkitGetAsEntry: () => ({ isDirectory: false }) })),
			folder: [{ kind: "file", getAsFile: () => file("roms", 0), webkitGetAsEntry: () => ({ isDirectory: true }) }],
			unreadable: [{ kind: "file", getAsFile: () => unreadable, webkitGetAsEntry: () => ({ isDirectory: false }) }],
		}[what];
		const event = new Event("drop", { bubbles: true, cancelable: true });
		Object.defineProperty(event, "dataTransfer", { value: { items } });
		document.body.dispatchEvent(event);
	}, kind);
}

test("a drop of several files, a folder or an unreadable file says so and offers nothing", async () => {
	const page = await open();
	const cases = {
		several: ["3 files were dropped: nothing was done with them. Drop one ROM image at a time."],
		folder: ["roms is a folder: drop the ROM image itself. Nothing is written."],
		unreadable: ["gone.sfc could not be read: The file could not be read. Nothing is written."],
	};
	for (const [kind, lines] of Object.entries(cases)) {
		await page.setInputFiles("#rom", write("good.sfc", imageOf(3)));
		await page.waitForSelector("body[data-ready]");
		await drop(page, kind);
		await page.waitForFunction((first) => document.querySelector("#report p")?.textContent === first, lines[0]);
		assert.deepEqual(await reportLines(page), lines);
		assert.equal(await page.isVisible("#downloads"), false);
	}
	await close(page);
});

test("the named controls, the toggles, the text and the presets stay in step", async () => {
	const page = await open();
	await page.setInputFiles("#rom", write("addams.sfc", imageOf(2)));
	await page.waitForSelector("body[data-ready]");
	const state = () => page.evaluate(() => ({
		text: document.getElementById("switch-text").value,
		toggles: Array.from({ length: 8 }, (_, i) => (document.getElementById(`sw-${i + 1}`).checked ? "1" : "0")).join(""),
		groups: [...document.querySelectorAll("#groups select")].map((s) => s.value),
		pressed: [...document.querySelectorAll("#preset-buttons button[aria-pressed=true]")].map((b) => b.textContent),
	}));
	assert.deepEqual(await state(), { text: "00000000", toggles: "00000000", groups: ["00......", "..00....", "....00.."],
		pressed: ["Normal difficulty, the most lives: 00000000"] });
	await page.selectOption("#group-1", { label: "..01....  3 lives (A)" });
	assert.deepEqual(await state(), { text: "00010000", toggles: "00010000", groups: ["00......", "..01....", "....00.."], pressed: [] });
	await page.check("#sw-1");
	await page.check("#sw-2");
	await page.check("#sw-5");
	assert.deepEqual((await state()).groups, ["11......", "..01....", "....10.."]);
	assert.equal((await state()).text, "11011000");
	// Where the sources disagree, the control gives both readings.
	assert.equal(await page.locator("#group-2 option:checked").textContent(),
		"....10..  A: timer speed 103%; B: 104 seconds a level");
	await page.click("text=Hard, 4 lives");
	assert.deepEqual(await state(), { text: "11101000", toggles: "11101000", groups: ["11......", "..10....", "....10.."],
		pressed: ["Hard, 4 lives, timer at 103% (A; 104 seconds a level by B): 11101000"] });
	await page.fill("#switch-text", "01000001");
	assert.deepEqual((await state()).toggles, "01000001");
	// A text the program refuses takes the downloads away until it is mended.
	await page.fill("#switch-text", "0100000");
	assert.equal(await page.textContent("#text-error"), "Invalid switch settings");
	assert.equal(await page.isVisible("#downloads"), false);
	await page.fill("#switch-text", "0100000x");
	assert.equal(await page.isVisible("#downloads"), false);
	await typeSwitches(page, "01000000");
	assert.equal(await page.textContent("#text-error"), "");
	await close(page);
});

test("a whole run by keyboard alone", async () => {
	const page = await open();
	const file = write("robocop.sfc", imageOf(5));
	// The browser is told to hand file choosers to the test without waiting
	// for its answer, so the listener is set up a few steps before the key
	// that opens one; otherwise a busy machine opens it before it is heard.
	const chooser = page.waitForEvent("filechooser");
	await page.keyboard.press("Tab");
	assert.equal(await page.evaluate(() => document.activeElement.id), "rom");
	await page.keyboard.press("Space");
	await (await chooser).setFiles(file);
	await page.waitForSelector("body[data-ready]");
	// The most lives is offered first; Tab to the lives control and choose
	// the next value, 4 lives.
	assert.equal(await page.inputValue("#switch-text"), "00100000");
	while (await page.evaluate(() => document.activeElement.id) !== "group-0")
		await page.keyboard.press("Tab");
	await page.keyboard.press("ArrowDown");
	await page.waitForSelector('body[data-ready="00010000"]');
	// Then switch 8 on, by its toggle.
	while (await page.evaluate(() => document.activeElement.id) !== "sw-8")
		await page.keyboard.press("Tab");
	await page.keyboard.press("Space");
	await page.waitForSelector('body[data-ready="00010001"]');
	while (await page.evaluate(() => document.activeElement.id) !== "image-link")
		await page.keyboard.press("Tab");
	const [saved] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
	assert.ok(fs.readFileSync(await saved.path()).equals(consoleOutput(file, "00010001")));
	await close(page);
});

test("the page fits a phone's width in both themes", async () => {
	for (const colorScheme of ["light", "dark"]) {
		const page = await open({ viewport: { width: 360, height: 740 }, colorScheme });
		await page.setInputFiles("#rom", write("actraiser.sfc", imageOf(1)));
		await page.waitForSelector("body[data-ready]");
		assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 360), "it scrolls sideways");
		await close(page);
	}
});

test("the page allows no connection", () => {
	const html = fs.readFileSync(pagePath, "utf8");
	const policy = html.match(/http-equiv="Content-Security-Policy" content="([^"]*)"/)[1];
	assert.match(policy, /default-src 'none'/);
	assert.match(policy, /connect-src 'none'/);
	assert.doesNotMatch(policy, /'unsafe-inline'|'unsafe-eval'/);
	assert.doesNotMatch(html, /\b(src|href)="https?:/);
});

test("no request left the page", () => {
	// Everything the page asked for, in every test above: itself, and the
	// blobs it made for its downloads.
	const foreign = requests.filter((r) => r !== url && !r.startsWith("blob:") && !r.startsWith("data:"));
	assert.deepEqual(foreign, []);
	assert.ok(requests.includes(url));
});
