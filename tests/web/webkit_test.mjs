// The main cases again in WebKitGTK, the engine of Safari and of every
// iPhone browser, opened from disk or served from a host: each game
// patched as the console program patches it, the IPS and BPS patches, the
// setting read back, a zipped ROM, and no request leaving.
//
// Debian's WebKitWebDriver launches its MiniBrowser on a display that
// xvfb-run makes, and is driven through plain W3C WebDriver over HTTP. The
// browser gets a home folder inside the test's own, so that its caches and
// the downloads it saves (into the home's download folder) land nowhere else.
//
//     node --test webkit_test.mjs
// with TARNWICK_PAGE, TARNWICK_BIN, TARNWICK_VIA (file or http),
// TARNWICK_WEBKIT_DRIVER and TARNWICK_XVFB_RUN.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import zlib from "node:zlib";

import { consoleOutput, games, imageOf, infoZip, romLike, setFiles, setOf, sumsCase, sumSizes, sumsShown } from "./images.mjs";
import { applyBps, applyIps } from "./patchers.mjs";
import { checkSweep, languageSweep } from "./languages.mjs";

const pagePath = path.resolve(process.env.TARNWICK_PAGE);
const program = process.env.TARNWICK_BIN;
const via = process.env.TARNWICK_VIA ?? "file";

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let dir;
let downloads;
let driver;
let driverLog = "";
let session;
let url;
let proxy;
// Every request the browser made but for the page itself.
const requests = [];
const probe = "http://tarnwick.invalid/";

async function freePort() {
	const taken = net.createServer();
	await new Promise((resolve) => taken.listen(0, "127.0.0.1", resolve));
	const { port } = taken.address();
	await new Promise((resolve) => taken.close(resolve));
	return port;
}

async function listen(handler) {
	const listener = http.createServer(handler);
	await new Promise((resolve) => listener.listen(0, "127.0.0.1", resolve));
	return listener;
}

// A home for the browser in the test's folder, with its download folder
// named, and the driver started on a display of its own.
async function startDriver() {
	const home = path.join(dir, "home");
	downloads = path.join(home, "downloads");
	fs.mkdirSync(path.join(home, ".config"), { recursive: true });
	fs.mkdirSync(downloads);
	fs.mkdirSync(path.join(home, "run"), { mode: 0o700 });
	fs.writeFileSync(path.join(home, ".config", "user-dirs.dirs"), 'XDG_DOWNLOAD_DIR="$HOME/downloads"\n');
	const env = {
		...process.env,
		HOME: home,
		TMPDIR: dir,
		XDG_CONFIG_HOME: path.join(home, ".config"),
		XDG_CACHE_HOME: path.join(home, ".cache"),
		XDG_DATA_HOME: path.join(home, ".local", "share"),
		XDG_RUNTIME_DIR: path.join(home, "run"),
		// Mesa's cache of compiled shaders, which the browser's last
		// processes may still be writing into the home as the test removes
		// it (a window that was resized draws anew): of no use in a home
		// that goes.
		MESA_SHADER_CACHE_DISABLE: "true",
		// The page in English, whatever the machine's language.
		LC_ALL: "C.UTF-8",
		LANGUAGE: "en_US",
	};
	const port = await freePort();
	// The driver ends when its standard input does, even where this test is
	// killed, and the display goes with it.
	const stopsWithInput = '"$@" & read -r _; kill $!; wait $!';
	driver = spawn(process.env.TARNWICK_XVFB_RUN,
		["-a", "sh", "-c", stopsWithInput, "sh", process.env.TARNWICK_WEBKIT_DRIVER, `--port=${port}`],
		{ env, stdio: ["pipe", "pipe", "pipe"] });
	for (const stream of [driver.stdout, driver.stderr])
		stream.on("data", (data) => { driverLog += data; });
	const ended = new Promise((resolve) => driver.once("exit", resolve));
	const base = `http://127.0.0.1:${port}`;
	for (let wait = 0; wait < 300; ++wait) {
		const state = await Promise.race([ended.then(() => "ended"), fetch(`${base}/status`).then((r) => r.json(), () => null)]);
		if (state === "ended")
			break;
		if (state?.value?.ready)
			return base;
		await sleep(100);
	}
	throw new Error(`WebKitWebDriver did not start:\n${driverLog}`);
}

// One W3C WebDriver command; an error answer throws with the driver's words.
async function command(method, where, body) {
	const response = await fetch(`${session}${where}`, {
		method,
		headers: { "Content-Type": "application/json; charset=utf-8" },
		body: body === undefined ? undefined : JSON.stringify(body),
	});
	const answer = await response.json();
	if (!response.ok)
		throw new Error(`${method} ${where}: ${answer.value?.error}: ${answer.value?.message}`);
	return answer.value;
}

const run = (script, ...args) => command("POST", "/execute/sync", { script, args });
const element = async (selector) =>
	Object.values(await command("POST", "/element", { using: "css selector", value: selector }))[0];

// Asks the page until `script` answers something true.
async function until(script, ...args) {
	for (let wait = 0; wait < 600; ++wait) {
		const answer = await run(script, ...args);
		if (answer)
			return answer;
		await sleep(50);
	}
	throw new Error(`the page never answered ${script}`);
}

before(async () => {
	dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-webkit-"));
	// The browser's proxy for every address, 127.0.0.1 included: it serves
	// the page where it is opened over http, and keeps and refuses every
	// other request.
	const page = fs.readFileSync(pagePath);
	proxy = await listen((request, response) => {
		const asked = new URL(request.url, `http://${request.headers.host}`).href;
		if (via === "http" && asked === url) {
			response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
			response.end(page);
			return;
		}
		requests.push(asked);
		response.writeHead(404);
		response.end();
	});
	proxy.on("connect", (request, socket) => {
		requests.push(`connect ${request.url}`);
		socket.end("HTTP/1.1 403 Forbidden\r\n\r\n");
	});
	const address = `127.0.0.1:${proxy.address().port}`;
	url = via === "http" ? "http://tarnwick.test/tarnwick.html" : `file://${pagePath}`;
	const base = await startDriver();
	const answer = await fetch(`${base}/session`, {
		method: "POST",
		body: JSON.stringify({ capabilities: { alwaysMatch: { proxy: { proxyType: "manual", httpProxy: address, sslProxy: address } } } }),
	}).then((r) => r.json());
	assert.ok(answer.value?.sessionId, `no session: ${JSON.stringify(answer)}\n${driverLog}`);
	session = `${base}/session/${answer.value.sessionId}`;
	// The proxy is in the way: a page of another host reaches it.
	await command("POST", "/url", { url: probe });
	assert.ok(requests.splice(0).includes(probe), "the proxy saw no request");
});

after(async () => {
	if (session)
		await command("DELETE", "").catch(() => {});
	if (driver?.exitCode === null) {
		const ended = new Promise((resolve) => driver.once("exit", resolve));
		driver.stdin.end();
		await ended;
	}
	proxy?.close();
	fs.rmSync(dir, { recursive: true, force: true });
});

// The page opened afresh, with what it throws from now on kept, and the
// Blob behind each address it makes.
async function open() {
	await command("POST", "/url", { url });
	await until("return document.body.dataset.loaded");
	await run(`globalThis.errors = [];
		addEventListener("error", (event) => errors.push(event.message));
		addEventListener("unhandledrejection", (event) => errors.push(String(event.reason)));
		globalThis.made = new Map();
		const create = URL.createObjectURL;
		URL.createObjectURL = (blob) => {
			const address = create.call(URL, blob);
			made.set(address, blob);
			return address;
		};`);
}

async function close() {
	assert.deepEqual(await run("return errors"), [], "the page reported errors");
}

// Every file a test writes has a name of its own.
function write(name, bytes) {
	const file = path.join(dir, name);
	fs.writeFileSync(file, bytes);
	return file;
}

// WebDriver adds the files it is sent to those a chooser of several holds,
// where a user's choice replaces them: the chooser is emptied first.
async function choose(file) {
	await run('delete document.body.dataset.ready; document.getElementById("rom").value = ""');
	await command("POST", `/element/${await element("#rom")}/value`, { text: file });
	await until("return document.body.dataset.ready");
}

// Presses a button from the keyboard, as the pointer would miss it: the
// browser's window makes room for each download it lists by shrinking the
// page's view some time after the download starts, and a click aimed
// before that lands where the button no longer is.
async function press(selector) {
	await run("document.querySelector(arguments[0]).focus()", selector);
	const enter = "\uE007";
	await command("POST", "/actions", { actions: [{ type: "key", id: "keys", actions: [{ type: "keyDown", value: enter }, { type: "keyUp", value: enter }] }] });
	await command("DELETE", "/actions");
}

const reportLines = () => run('return [...document.querySelectorAll("#report p")].map((p) => p.textContent)');

async function typeSwitches(switches) {
	await run('document.getElementById("switch-text").value = ""');
	await command("POST", `/element/${await element("#switch-text")}/value`, { text: switches });
	await until("return document.body.dataset.ready === arguments[0]", switches);
}

// Presses a download button (`image`, `ips` or `bps`) and reads what the
// browser saved. WebKit writes a download in place, piece by piece, so it
// is whole once it is as large as the Blob the page made for it, which the
// page is watched making.
async function download(kind) {
	await until(`return !document.getElementById("download-${kind}").disabled`);
	const name = await run(`return document.getElementById("${kind}-name").textContent`);
	const target = path.join(downloads, name);
	fs.rmSync(target, { force: true });
	const before = await run("return made.size");
	await press(`#download-${kind}`);
	const size = await until(`return made.size > arguments[0] && [...made.values()].pop().size`, before);
	for (let wait = 0; wait < 600; ++wait) {
		if (fs.existsSync(target) && fs.statSync(target).size >= size)
			return { name, bytes: fs.readFileSync(target) };
		await sleep(50);
	}
	throw new Error(`${name} never arrived whole`);
}

test(`each game is patched as the console program patches it, in WebKit over ${via}`, async () => {
	const stems = ["actraiser", "addams family", "lethal.weapon", "Magic Floor (J)", "ロボコップ3"];
	for (const [key, row] of Object.entries(games)) {
		await open();
		const file = write(`${stems[key - 1]}.sfc`, imageOf(Number(key)));
		const stem = path.basename(file, ".sfc");
		await choose(file);
		assert.deepEqual(await reportLines(), [`${stem}.sfc: ${row.title} detected`]);
		await typeSwitches("10010100");
		const want = consoleOutput(program, file, "10010100");
		const image = await download("image");
		assert.equal(image.name, `${stem}_DIP.smc`);
		assert.ok(image.bytes.equals(want), `${row.title}: the page's image differs`);
		const ips = await download("ips");
		assert.equal(ips.name, `${stem}.ips`);
		assert.ok(Buffer.from(applyIps(fs.readFileSync(file), ips.bytes)).equals(want), `${row.title}: the IPS patch differs`);
		const bps = await download("bps");
		assert.equal(bps.name, `${stem}.bps`);
		assert.ok(Buffer.from(applyBps(fs.readFileSync(file), bps.bytes).target).equals(want), `${row.title}: the BPS patch differs`);
		// The patched image, chosen again, shows its setting.
		await choose(write(image.name, want));
		assert.equal(await run('return document.getElementById("switch-text").value'), "10010100");
		await close();
	}
});

test(`a zipped ROM is inflated and patched, in WebKit over ${via}`, async () => {
	await open();
	const sub = path.join(dir, "zipped");
	fs.mkdirSync(sub);
	const rom = path.join(sub, "ActRaiser (NSS).sfc");
	fs.writeFileSync(rom, imageOf(1));
	await choose(infoZip(sub, "actraiser.zip", ["ActRaiser (NSS).sfc"]));
	assert.deepEqual(await reportLines(), ["ActRaiser (NSS).sfc in actraiser.zip: ActRaiser detected"]);
	const image = await download("image");
	assert.equal(image.name, "ActRaiser (NSS)_DIP.smc");
	assert.ok(image.bytes.equals(consoleOutput(program, rom, await run('return document.body.dataset.ready'))), "the zipped image differs");
	await close();
});

// Served from a host of its own, the page is no secure context, and the
// browser gives it no SHA-1 of its own: the core's sums the image then.
test(`the checksums shown are Python's and the console program's, up to the largest image held whole and past it, in WebKit over ${via}`, async () => {
	await open();
	assert.equal(await run("return isSecureContext"), via === "file");
	const summed = (switches) => until(`return document.body.dataset.ready === arguments[0] &&
		["input-sha1", "output-sha1"].every((id) => /^[0-9a-f]{40}$/.test(document.getElementById(id).textContent)) &&
		/^[0-9a-f]{8}$/.test(document.getElementById("source-crc32").textContent)`, switches);
	for (const size of sumSizes) {
		const file = path.join(dir, `sums-${size}.sfc`);
		const want = sumsCase(program, file, size, ["00000000", "10100000"]);
		await choose(file);
		await summed("00000000");
		assert.deepEqual(await run(sumsShown), want("00000000"), `${size} bytes`);
		await typeSwitches("10100000");
		await summed("10100000");
		assert.deepEqual(await run(sumsShown), want("10100000"), `${size} bytes, another setting`);
		fs.rmSync(file);
	}
	await close();
});

test(`a name that would turn the text around it is shown as it is and saved so, in WebKit over ${via}`, async () => {
	await open();
	const file = write("\u202ecfs.exe", imageOf(5));
	await choose(file);
	assert.deepEqual(await reportLines(), ["\ufffdcfs.exe: Robocop 3 detected"]);
	assert.equal(await run('return document.querySelector("#report bdi").textContent'), "\ufffdcfs.exe");
	const image = await download("image");
	assert.equal(image.name, "\ufffdcfs_DIP.smc");
	assert.ok(image.bytes.equals(consoleOutput(program, file, "00100000")), "the image differs");
	await close();
});

test(`a file removed after it was chosen is said to be gone, in WebKit over ${via}`, async () => {
	await open();
	const file = write("gone.sfc", imageOf(3));
	await choose(file);
	// The page is ready before its downloads are: the button is taken once
	// it is live, as a user would take it.
	await until('return !document.getElementById("download-image").disabled');
	fs.rmSync(file);
	await press("#download-image");
	await until('return document.querySelector("#report.refused")');
	assert.deepEqual(await reportLines(), ["gone.sfc was removed or moved after it was chosen: choose it again. Nothing is offered."]);
	await close();
});

test(`a set's zip, its two chips chosen together and a merged zip's pick give the whole image, in WebKit over ${via}`, async () => {
	await open();
	const sub = path.join(dir, "set");
	fs.mkdirSync(sub);
	const chips = setOf(5);
	fs.writeFileSync(path.join(sub, "nss_rob3.sfc"), Buffer.concat(chips));
	const names = { ...setFiles(2, setOf(2)), ...setFiles(5, chips) };
	for (const [name, bytes] of Object.entries(names))
		fs.writeFileSync(path.join(sub, name), bytes);
	const zip = infoZip(sub, "nss_rob3.zip", Object.keys(setFiles(5, chips)));
	const both = ["robocop3.ic3", "robocop3.ic2"].map((name) => path.join(sub, name)).join("\n");
	// A merged zip: its games listed, the second picked from the list.
	const merged = async () => {
		await run('delete document.body.dataset.ready; document.getElementById("rom").value = ""');
		await command("POST", `/element/${await element("#rom")}/value`, { text: infoZip(sub, "merged.zip", Object.keys(names)) });
		await until('return !document.getElementById("set-pick").hidden');
		assert.deepEqual(await reportLines(), ["merged.zip holds several games: Addams Family (nss_adam), Robocop 3 (nss_rob3). Pick the one to open."]);
		await command("POST", `/element/${await element("#set-choice option:nth-child(2)")}/click`, {});
		await press("#set-open");
		await until("return document.body.dataset.ready");
	};
	for (const [chosen, first] of [[zip, "nss_rob3 in nss_rob3.zip: Robocop 3 detected"], [both, "nss_rob3: Robocop 3 detected"],
		[merged, "nss_rob3 in merged.zip: Robocop 3 detected"]]) {
		await (typeof chosen === "function" ? chosen() : choose(chosen));
		assert.equal((await reportLines())[0], first);
		const image = await download("image");
		assert.equal(image.name, "nss_rob3_DIP.smc");
		const want = consoleOutput(program, path.join(sub, "nss_rob3.sfc"), await run("return document.body.dataset.ready"));
		assert.ok(image.bytes.equals(want), `${first}: the joined image differs`);
	}
	await close();
});

// WebKit starts a worker from a blob: URL in a page opened from disk but
// lets it read no Blob: there the core answers on the page's thread.
test(`the core runs where it can read files; a zip overtaken by another image gives way to it, in WebKit over ${via}`, async () => {
	await open();
	assert.equal(await run("return document.body.dataset.core"), via === "file" ? "page" : "worker");
	const sub = path.join(dir, "overtaken");
	fs.mkdirSync(sub);
	fs.writeFileSync(path.join(sub, "big.sfc"), romLike(1, 16 << 20));
	const zip = infoZip(sub, "big.zip", ["big.sfc"]);
	const later = write("later.sfc", imageOf(3));
	for (const gap of [0, 60, 120, 200]) {
		await command("POST", `/element/${await element("#rom")}/value`, { text: zip });
		await sleep(gap);
		await choose(later);
		await until(`return /^[0-9a-f]{40}$/.test(document.getElementById("output-sha1").textContent) &&
			!document.getElementById("download-bps").disabled`);
		await sleep(300);
		assert.deepEqual(await reportLines(), ["later.sfc: Lethal Weapon detected"], `after ${gap} ms`);
		assert.equal(await run('return document.getElementById("input-crc32").textContent'), (zlib.crc32(imageOf(3)) >>> 0).toString(16).padStart(8, "0"));
	}
	const image = await download("image");
	assert.ok(image.bytes.equals(consoleOutput(program, later, await run("return document.body.dataset.ready"))), "the image differs");
	await close();
});

// A window of a phone's width and of a desktop's: a long name wrapped, and
// the downloads standing still, disabled, while a text that is no setting
// is typed. The browser's window is no narrower than its toolbar, some
// 450 px, which is still a phone's layout; under xvfb its view is a pixel
// high whatever the window's height, so the first screen's height is the
// other engines' to check.
test(`a long name wraps and the downloads stand still, at a phone's and a desktop's width, in WebKit over ${via}`, async () => {
	const ids = ["download-image", "download-ips", "download-bps"];
	const boxes = () => run(`return arguments[0].map((id) => {
		const { top, left } = document.getElementById(id).getBoundingClientRect();
		return { id, top: Math.round(top + scrollY), left: Math.round(left) };
	})`, ids);
	const sideways = () => run("return document.documentElement.scrollWidth > document.documentElement.clientWidth");
	const file = write("addams.sfc", imageOf(2));
	const long = write(`${"Name_without_any_space_".repeat(8)}(NSS).sfc`, imageOf(2));
	for (const asked of [360, 1280]) {
		await open();
		const [aside, height] = await run("return [outerWidth - innerWidth, outerHeight]");
		await command("POST", "/window/rect", { width: asked + aside, height });
		const width = await until("return innerWidth < 640 === arguments[0] < 640 && innerWidth", asked);
		assert.ok(asked < 640 || width === asked, `the window is ${width} px wide, for ${asked}`);
		await choose(file);
		await until('return !document.getElementById("download-bps").disabled');
		const still = await boxes();
		await run('document.getElementById("switch-text").value = ""');
		await command("POST", `/element/${await element("#switch-text")}/value`, { text: "1001" });
		assert.deepEqual(await boxes(), still, `${width}: the downloads moved`);
		assert.deepEqual(await run('return [...document.querySelectorAll(".download-buttons button:not(.headered-only)")].map((b) => b.disabled)'), [true, true, true]);
		assert.equal(await run('return document.getElementById("offer-none").textContent'), "Nothing is offered for 1001: not a setting yet.");
		await command("POST", `/element/${await element("#switch-text")}/value`, { text: "0100" });
		await until('return document.body.dataset.ready === "10010100"');
		assert.deepEqual(await boxes(), still, `${width}: the downloads moved`);
		await choose(long);
		assert.equal(await sideways(), false, `${width}: a long name scrolls sideways`);
		await close();
	}
});

test(`every language renders whole, in WebKit over ${via}`, async () => {
	await open();
	const rom = write("addams-sweep.sfc", imageOf(2));
	await choose(write("addams-sweep_DIP.smc", consoleOutput(program, rom, "11101000")));
	await until('return !document.getElementById("download-bps").disabled');
	checkSweep(await run(languageSweep), `WebKit over ${via}`);
	await close();
});

test(`no request left the page, and the page may not fetch its own downloads, in WebKit over ${via}`, async () => {
	await open();
	await choose(write("robocop.sfc", imageOf(5)));
	await download("image");
	// The page's policy refuses it, and says so.
	const refused = await command("POST", "/execute/async", {
		script: `const done = arguments[arguments.length - 1];
			const violated = new Promise((resolve) => document.addEventListener("securitypolicyviolation",
				(event) => resolve(event.effectiveDirective), { once: true }));
			const fetched = fetch(document.getElementById("saver").href).then(() => "fetched", (error) => error.name);
			Promise.all([fetched, violated]).then((both) => done(both.join(" ")));`,
		args: [],
	});
	assert.equal(refused, "TypeError connect-src");
	await close();
	// The browser itself asks the probe's server for an icon; the page has
	// its own.
	assert.deepEqual(requests.filter((r) => r !== new URL("/favicon.ico", probe).href), []);
});
