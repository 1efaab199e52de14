// The main cases again in Debian's firefox-esr, driven through WebDriver BiDi:
// each game patched as the console program patches it, the IPS and BPS
// patches, the setting read back, a zipped ROM, a headered image refused,
// and no request leaving.
//
//     node --test firefox_test.mjs
// with TARNWICK_PAGE, TARNWICK_BIN and TARNWICK_FIREFOX.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import zlib from "node:zlib";

import puppeteer from "puppeteer-core";

import { consoleOutput, games, imageOf, infoZip, romLike, setFiles, setOf, sumsCase, sumSizes, sumsShown } from "./images.mjs";
import { applyBps, applyIps } from "./patchers.mjs";
import { checkSweep, sweepLanguages } from "./languages.mjs";

const url = `file://${path.resolve(process.env.TARNWICK_PAGE)}`;
const program = process.env.TARNWICK_BIN;
let browser;
let dir;
let downloads;
const requests = [];

before(async () => {
	dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-firefox-"));
	downloads = path.join(dir, "downloads");
	fs.mkdirSync(downloads);
	browser = await puppeteer.launch({
		browser: "firefox",
		executablePath: process.env.TARNWICK_FIREFOX,
		protocol: "webDriverBiDi",
		headless: true,
		// Downloads go straight to the test's folder, without a question.
		extraPrefsFirefox: {
			"browser.download.folderList": 2,
			"browser.download.dir": downloads,
			"browser.download.useDownloadDir": true,
			"browser.download.always_ask_before_handling_new_types": false,
			"browser.helperApps.neverAsk.saveToDisk": "application/octet-stream",
			// The page in English, whatever the machine's language.
			"intl.accept_languages": "en-US",
		},
	});
});

after(async () => {
	await browser?.close();
	fs.rmSync(dir, { recursive: true, force: true });
});

async function open() {
	const page = await browser.newPage();
	page.on("request", (request) => requests.push(request.url()));
	const errors = [];
	page.on("pageerror", (error) => errors.push(error.message));
	await page.goto(url);
	await page.waitForSelector("body[data-loaded]");
	page.errors = errors;
	return page;
}

async function choose(page, file) {
	await page.$eval("body", (body) => { delete body.dataset.ready; });
	await (await page.$("#rom")).uploadFile(file);
}

// Presses a download button (`image`, `ips` or `bps`) and waits for the
// whole file to arrive. Firefox may first make the file empty, as a
// placeholder for its ".part" file, and no download here is empty.
async function download(page, kind) {
	await page.waitForSelector(`#download-${kind}:not([disabled])`);
	const name = await page.$eval(`#${kind}-name`, (span) => span.textContent);
	const target = path.join(downloads, name);
	fs.rmSync(target, { force: true });
	await page.click(`#download-${kind}`);
	for (let wait = 0; wait < 600; ++wait) {
		if (fs.existsSync(target) && fs.statSync(target).size > 0 &&
		    !fs.readdirSync(downloads).some((f) => f.endsWith(".part")))
			return fs.readFileSync(target);
		await new Promise((resolve) => setTimeout(resolve, 50));
	}
	throw new Error(`${name} never arrived`);
}

test("each game is patched as the console program patches it, in firefox", async () => {
	for (const [key, row] of Object.entries(games)) {
		const page = await open();
		const file = path.join(dir, `game-${key}.sfc`);
		fs.writeFileSync(file, imageOf(Number(key)));
		await choose(page, file);
		await page.waitForSelector("body[data-ready]");
		assert.equal(await page.$eval("#report p", (p) => p.textContent), `game-${key}.sfc: ${row.title} detected`);
		await page.$eval("#switch-text", (input) => { input.value = ""; });
		await page.type("#switch-text", "10010100");
		await page.waitForSelector('body[data-ready="10010100"]');
		const want = consoleOutput(program, file, "10010100");
		assert.ok((await download(page, "image")).equals(want), `${row.title}: the page's image differs`);
		const ips = await download(page, "ips");
		assert.ok(Buffer.from(applyIps(fs.readFileSync(file), ips)).equals(want), `${row.title}: the IPS patch differs`);
		const bps = await download(page, "bps");
		assert.ok(Buffer.from(applyBps(fs.readFileSync(file), bps).target).equals(want), `${row.title}: the BPS patch differs`);
		// The patched image, chosen again, shows its setting.
		const patched = path.join(dir, `game-${key}_DIP.smc`);
		fs.writeFileSync(patched, want);
		await choose(page, patched);
		await page.waitForSelector("body[data-ready]");
		assert.equal(await page.$eval("#switch-text", (input) => input.value), "10010100");
		assert.deepEqual(page.errors, []);
		await page.close();
	}
});

test("a zipped ROM is inflated and patched, in firefox", async () => {
	const page = await open();
	const sub = path.join(dir, "zipped");
	fs.mkdirSync(sub);
	fs.writeFileSync(path.join(sub, "ActRaiser (NSS).sfc"), imageOf(1));
	await choose(page, infoZip(sub, "actraiser.zip", ["ActRaiser (NSS).sfc"]));
	await page.waitForSelector("body[data-ready]");
	assert.equal(await page.$eval("#report p", (p) => p.textContent), "ActRaiser (NSS).sfc in actraiser.zip: ActRaiser detected");
	assert.equal(await page.$eval("#image-name", (span) => span.textContent), "ActRaiser (NSS)_DIP.smc");
	const want = consoleOutput(program, path.join(sub, "ActRaiser (NSS).sfc"), "00000000");
	assert.ok((await download(page, "image")).equals(want), "the zipped image differs");
	assert.deepEqual(page.errors, []);
	await page.close();
});

test("the checksums shown are Python's and the console program's, up to the largest image held whole and past it, in firefox", async () => {
	const page = await open();
	const summed = (switches) => page.waitForFunction((text) => document.body.dataset.ready === text &&
		["input-sha1", "output-sha1"].every((id) => /^[0-9a-f]{40}$/.test(document.getElementById(id).textContent)) &&
		/^[0-9a-f]{8}$/.test(document.getElementById("source-crc32").textContent), { timeout: 60000 }, switches);
	for (const size of sumSizes) {
		const file = path.join(dir, `sums-${size}.sfc`);
		const want = sumsCase(program, file, size, ["00000000", "10100000"]);
		await choose(page, file);
		await summed("00000000");
		assert.deepEqual(await page.evaluate(`(() => { ${sumsShown} })()`), want("00000000"), `${size} bytes`);
		await page.$eval("#switch-text", (input) => { input.value = ""; });
		await page.type("#switch-text", "10100000");
		await summed("10100000");
		assert.deepEqual(await page.evaluate(`(() => { ${sumsShown} })()`), want("10100000"), `${size} bytes, another setting`);
		fs.rmSync(file);
	}
	assert.deepEqual(page.errors, []);
	await page.close();
});

// Saved under the name shown, which the download waits for.
test("a name that would turn the text around it is shown as it is and saved so, in firefox", async () => {
	const page = await open();
	const file = path.join(dir, "\u202ecfs.exe");
	fs.writeFileSync(file, imageOf(5));
	await choose(page, file);
	await page.waitForSelector("body[data-ready]");
	assert.equal(await page.$eval("#report p", (p) => p.textContent), "\ufffdcfs.exe: Robocop 3 detected");
	assert.equal(await page.$eval("#report bdi", (bdi) => bdi.textContent), "\ufffdcfs.exe");
	assert.equal(await page.$eval("#image-name", (name) => name.textContent), "\ufffdcfs_DIP.smc");
	assert.ok((await download(page, "image")).equals(consoleOutput(program, file, "00100000")), "the image differs");
	assert.equal(await page.$eval("#ips-name", (name) => name.textContent), "\ufffdcfs.ips");
	await download(page, "ips");
	assert.deepEqual(page.errors, []);
	await page.close();
});

test("a set's two chips chosen together, and a merged zip's game picked by keyboard, give the whole image, in firefox", async () => {
	const sub = path.join(dir, "sets");
	fs.mkdirSync(sub);
	const [actr, lwep] = [setOf(1), setOf(3)];
	const names = { ...setFiles(1, actr), ...setFiles(3, lwep) };
	for (const [name, bytes] of Object.entries(names))
		fs.writeFileSync(path.join(sub, name), bytes);
	const page = await open();
	const saved = async (chips, stem) => {
		await page.waitForSelector("body[data-ready]");
		assert.equal(await page.$eval("#image-name", (span) => span.textContent), `${stem}_DIP.smc`);
		const file = path.join(sub, `${stem}.sfc`);
		fs.writeFileSync(file, Buffer.concat(chips));
		const want = consoleOutput(program, file, await page.$eval("body", (body) => body.dataset.ready));
		assert.ok((await download(page, "image")).equals(want), `${stem}: the joined image differs`);
	};
	await page.$eval("body", (body) => { delete body.dataset.ready; });
	await (await page.$("#rom")).uploadFile(path.join(sub, "act-rais.ic2"), path.join(sub, "act-rais.ic3"));
	await saved(actr, "nss_actr");
	assert.equal(await page.$eval("#report p", (p) => p.textContent), "nss_actr: ActRaiser detected");
	await choose(page, infoZip(sub, "merged.zip", Object.keys(names)));
	await page.waitForSelector("#set-pick:not([hidden])");
	assert.equal(await page.$eval("#report p", (p) => p.textContent),
		"merged.zip holds several games: ActRaiser (nss_actr), Lethal Weapon (nss_lwep). Pick the one to open.");
	// The game picked by keyboard. A key sent through WebDriver BiDi reaches
	// the button but presses none in firefox, so it is clicked.
	await page.focus("#set-choice");
	await page.keyboard.press("ArrowDown");
	await page.click("#set-open");
	await saved(lwep, "nss_lwep");
	assert.equal(await page.$eval("#report p", (p) => p.textContent), "nss_lwep in merged.zip: Lethal Weapon detected");
	assert.deepEqual(page.errors, []);
	await page.close();
});

// A change anywhere, also in the last bytes of a size that is no multiple
// of four.
test("a file changed or removed after it was chosen is not offered, in firefox", async () => {
	for (const [size, at] of [[0x10000, 0x07eb + 2], [0x10003, 0x10002], [0x10001, 0x10000]]) {
		const page = await open();
		const file = path.join(dir, "changed.sfc");
		fs.writeFileSync(file, imageOf(3, size));
		await choose(page, file);
		await page.waitForSelector("body[data-ready]");
		// Firefox reads a file that changed as it now is, without a word.
		const changed = imageOf(3, size);
		changed[at] ^= 0x01;
		fs.writeFileSync(file, changed);
		await page.click("#download-image");
		await page.waitForSelector("#report.refused");
		assert.equal(await page.$eval("#report p", (p) => p.textContent),
			"changed.sfc changed on disk after it was chosen: choose it again. Nothing is offered.", `byte ${at} of ${size}`);
		assert.equal(await page.$eval("#downloads", (d) => d.hidden), true);
		await page.close();
	}
	// Removed after it was chosen: said to be gone, not changed.
	const page = await open();
	const gone = path.join(dir, "gone.sfc");
	fs.writeFileSync(gone, imageOf(3));
	await choose(page, gone);
	await page.waitForSelector("body[data-ready]");
	fs.rmSync(gone);
	await page.click("#download-image");
	await page.waitForSelector("#report.refused");
	assert.equal(await page.$eval("#report p", (p) => p.textContent),
		"gone.sfc was removed or moved after it was chosen: choose it again. Nothing is offered.");
	await page.close();
});

test("a headered image is refused with its hint, in firefox", async () => {
	const page = await open();
	const headered = new Uint8Array(0x10000 + 512);
	headered.set(imageOf(4), 512);
	const file = path.join(dir, "headered.smc");
	fs.writeFileSync(file, headered);
	await choose(page, file);
	await page.waitForFunction(() => document.querySelectorAll("#report p").length === 2);
	assert.deepEqual(await page.$$eval("#report p", (ps) => ps.map((p) => p.textContent)), [
		"headered.smc doesn't support DIP switches",
		"It holds Magic Floor behind a 512-byte copier header. Nothing is offered.",
	]);
	assert.equal(await page.$eval("#downloads", (d) => d.hidden), true);
	await page.close();
});

test("the core runs in a worker; a zip overtaken by another image gives way to it, in firefox", async () => {
	const page = await open();
	assert.equal(await page.$eval("body", (body) => body.dataset.core), "worker");
	const sub = path.join(dir, "overtaken");
	fs.mkdirSync(sub);
	fs.writeFileSync(path.join(sub, "big.sfc"), romLike(1, 16 << 20));
	const zip = infoZip(sub, "big.zip", ["big.sfc"]);
	const later = path.join(sub, "later.sfc");
	fs.writeFileSync(later, imageOf(3));
	for (const gap of [0, 60, 120, 200]) {
		await choose(page, zip);
		await new Promise((resolve) => setTimeout(resolve, gap));
		await choose(page, later);
		await page.waitForFunction(() => /^[0-9a-f]{40}$/.test(document.getElementById("output-sha1").textContent) &&
			!document.getElementById("download-bps").disabled);
		await new Promise((resolve) => setTimeout(resolve, 300));
		assert.deepEqual(await page.$$eval("#report p", (ps) => ps.map((p) => p.textContent)), ["later.sfc: Lethal Weapon detected"], `after ${gap} ms`);
		assert.equal(await page.$eval("#input-crc32", (dd) => dd.textContent), (zlib.crc32(imageOf(3)) >>> 0).toString(16).padStart(8, "0"));
	}
	const switches = await page.$eval("#switch-text", (input) => input.value);
	assert.ok((await download(page, "image")).equals(consoleOutput(program, later, switches)), "the image differs");
	assert.deepEqual(page.errors, []);
	await page.close();
});

// The first screen after a file is chosen, on a phone and on a desktop: the
// setting offered and its downloads in view, a long name wrapped, and the
// downloads standing still, disabled, while a text that is no setting is
// typed.
test("the downloads are in the first screen and stand still, at 360 and 1280 px, in firefox", async () => {
	const file = path.join(dir, "addams.sfc");
	fs.writeFileSync(file, imageOf(2));
	const long = path.join(dir, `${"Name_without_any_space_".repeat(8)}(NSS).sfc`);
	fs.writeFileSync(long, imageOf(2));
	const sideways = (page) => page.evaluate(() => document.documentElement.scrollWidth > document.documentElement.clientWidth);
	const ids = ["offer-for", "download-image", "download-ips", "download-bps"];
	const boxes = (page) => page.evaluate((all) => all.map((id) => {
		const { top, bottom, left } = document.getElementById(id).getBoundingClientRect();
		// Whole pixels: a redraw may move a box by a hair's breadth of float.
		return { id, top: Math.round(top + scrollY), bottom: Math.round(bottom + scrollY), left: Math.round(left) };
	}), ids);
	for (const [width, height] of [[360, 740], [1280, 800]]) {
		const page = await open();
		await page.setViewport({ width, height });
		await choose(page, file);
		await page.waitForSelector("#download-bps:not([disabled])");
		assert.equal(await sideways(page), false, `${width}: it scrolls sideways`);
		const still = await boxes(page);
		for (const box of still)
			assert.ok(box.bottom <= height, `${width}: ${box.id} is below the fold, at ${box.bottom}`);
		await page.$eval("#switch-text", (input) => { input.value = ""; });
		await page.type("#switch-text", "1001");
		assert.deepEqual((await boxes(page)).slice(1), still.slice(1), `${width}: the downloads moved`);
		assert.deepEqual(await page.$$eval(".download-buttons button:not(.headered-only)", (buttons) => buttons.map((b) => b.disabled)), [true, true, true]);
		assert.equal(await page.$eval("#offer-none", (p) => p.textContent), "Nothing is offered for 1001: not a setting yet.");
		await page.type("#switch-text", "0100");
		await page.waitForSelector('body[data-ready="10010100"]');
		assert.deepEqual((await boxes(page)).slice(1), still.slice(1), `${width}: the downloads moved`);
		await choose(page, long);
		await page.waitForSelector("body[data-ready]");
		assert.equal(await sideways(page), false, `${width}: a long name scrolls sideways`);
		assert.deepEqual(page.errors, []);
		await page.close();
	}
});

test("every language renders whole at a phone's width, in firefox", async () => {
	const rom = path.join(dir, "sweep.sfc");
	fs.writeFileSync(rom, imageOf(2));
	const file = path.join(dir, "sweep_DIP.smc");
	fs.writeFileSync(file, consoleOutput(program, rom, "11101000"));
	const page = await open();
	await page.setViewport({ width: 360, height: 740 });
	await choose(page, file);
	await page.waitForSelector("#download-bps:not([disabled])");
	checkSweep(await page.evaluate(sweepLanguages), "firefox");
	assert.deepEqual(page.errors, []);
	await page.close();
});

// Served, the page is all that the browser asks its server for: the icon
// is the page's own, which its policy allows.
test("served over http, the page asks its server for nothing more, an icon neither, in firefox", async () => {
	const asked = [];
	const page = fs.readFileSync(process.env.TARNWICK_PAGE);
	const server = http.createServer((request, response) => {
		asked.push(request.url);
		response.writeHead(request.url === "/tarnwick.html" ? 200 : 404, { "Content-Type": "text/html; charset=utf-8" });
		response.end(request.url === "/tarnwick.html" ? page : "");
	});
	await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
	try {
		const tab = await browser.newPage();
		// The policy refuses /favicon.ico before any request is made, and
		// says so to the page.
		await tab.evaluateOnNewDocument(() => {
			globalThis.violations = [];
			document.addEventListener("securitypolicyviolation", (event) => violations.push(`${event.effectiveDirective} ${event.blockedURI}`));
		});
		await tab.goto(`http://127.0.0.1:${server.address().port}/tarnwick.html`);
		await tab.waitForSelector("body[data-loaded]");
		// The browser asks for an icon once the page has loaded.
		await new Promise((resolve) => setTimeout(resolve, 1500));
		assert.deepEqual(asked, ["/tarnwick.html"]);
		assert.deepEqual(await tab.evaluate(() => violations), []);
		await tab.close();
	} finally {
		server.close();
	}
});

test("no request left the page, in firefox", () => {
	const foreign = requests.filter((r) => r !== url && !r.startsWith("blob:") && !r.startsWith("data:"));
	assert.deepEqual(foreign, []);
});
