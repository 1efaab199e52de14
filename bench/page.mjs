// Times the page against the least a page can do with the same bytes, in
// one run, for each page given (the page before a change and after it,
// side by side), in Debian's chromium and, where they are here, in its
// firefox-esr and in WebKitGTK opened from disk:
//
// - an image chosen, and a zip holding it, until everything the page shows
//   of it is there (the downloads, every checksum, the BPS), against a
//   plain copy (the file read whole, a Blob made of it, its URL);
// - another setting chosen, until everything is shown again, against the
//   same copy;
// - the longest task on the page's thread (chromium's long tasks), and
//   the longest a 10 ms timer waited on it (every engine: the median of
//   the runs' longest, and the longest of all), while a file is chosen and
//   shown, and shown again for the setting;
// - in chromium, the peak memory of all the browser's processes through a
//   save of the patched image, of the image and of a zip holding it, and
//   through a save of the plain copy on a blank page.
//
//     node bench/page.mjs WORK RUNS PAGES IMAGE ZIP [IMAGE ZIP ...]
// PAGES: name=path pairs, comma-separated. WORK: a folder for the
// browsers' profiles and homes. TARNWICK_CHROMIUM, TARNWICK_FIREFOX,
// TARNWICK_WEBKIT_DRIVER and TARNWICK_XVFB_RUN name the browsers; an
// engine whose program is not named is left out.
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";

import { chromium } from "playwright-core";
import puppeteer from "puppeteer-core";

const [work, runs, pageList, ...files] = process.argv.slice(2);
const pages = pageList.split(",").map((pair) => pair.split("="));
const profile = path.join(work, "profile");
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The resident memory of every process of this browser, found by its
// profile folder (which this script's own command line names too, but not
// as the browser's switch; a child's arguments are one string, joined by
// spaces): now, and at its peak since the last reset.
function processes() {
	return fs.readdirSync("/proc").filter((pid) => /^\d+$/.test(pid)).filter((pid) => {
		try {
			return fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split(/[\0 ]/).includes(`--user-data-dir=${profile}`);
		} catch {
			return false;
		}
	});
}
function memory(field) {
	let total = 0;
	for (const pid of processes()) {
		try {
			const line = fs.readFileSync(`/proc/${pid}/status`, "utf8").split("\n").find((l) => l.startsWith(field));
			total += Number(line.split(/\s+/)[1]) * 1024;
		} catch {
			// a process that ended meanwhile holds nothing
		}
	}
	return total;
}
function resetPeaks() {
	for (const pid of processes()) {
		try {
			fs.writeFileSync(`/proc/${pid}/clear_refs`, "5");
		} catch {
			// as above
		}
	}
}
// How much the browser grows while `work` runs, at its peak.
async function growth(work) {
	const idle = memory("VmRSS:");
	resetPeaks();
	await work();
	return memory("VmHWM:") - idle;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const long = { timeout: 300000 };

// The page's marks, kept in the page (run there, by each engine's driver):
// the moment a file is chosen (before the page's own listener), the moment
// everything the page shows of it is there, the long tasks since (where
// the engine reports them), and the longest a 10 ms timer waited since.
function instrument() {
	const shown = () => document.body.dataset.ready &&
		["input-sha1", "output-sha1"].every((id) => /^[0-9a-f]{40}$/.test(document.getElementById(id).textContent)) &&
		["input-crc32", "source-crc32"].every((id) => /^[0-9a-f]{8}$/.test(document.getElementById(id).textContent)) &&
		!document.getElementById("download-bps").disabled;
	let last = performance.now();
	globalThis.start = () => {
		globalThis.begun = performance.now();
		globalThis.done = undefined;
		globalThis.tasks = [];
		globalThis.gap = 0;
		last = performance.now();
	};
	setInterval(() => {
		const now = performance.now();
		globalThis.gap = Math.max(globalThis.gap ?? 0, now - last);
		last = now;
	}, 10);
	document.addEventListener("change", () => globalThis.start(), { capture: true });
	new MutationObserver(() => {
		if (globalThis.done === undefined && shown())
			globalThis.done = performance.now();
	}).observe(document.body, { attributes: true, childList: true, subtree: true, characterData: true });
	if (PerformanceObserver.supportedEntryTypes?.includes("longtask")) {
		new PerformanceObserver((list) => {
			for (const entry of list.getEntries())
				globalThis.tasks?.push(entry.duration);
		}).observe({ type: "longtask" });
	}
}
const doneScript = "return globalThis.done !== undefined";
const settledScript = "return globalThis.done !== undefined && document.body.dataset.ready === arguments[0]";
const takenScript = "return { took: globalThis.done - globalThis.begun, tasks: globalThis.tasks, gap: globalThis.gap }";

// The plain copy of the chosen file, in the page: its time. For a zip,
// the browser's own inflation of its one file (made by Python's zipfile:
// its data follows its local header) and a Blob made of what it makes.
async function plainCopy() {
	const file = document.getElementById("rom").files[0];
	const start = performance.now();
	let bytes = await file.arrayBuffer();
	if (file.name.endsWith(".zip")) {
		const head = new DataView(bytes, 0, 30);
		const from = 30 + head.getUint16(26, true) + head.getUint16(28, true);
		const data = file.slice(from, from + head.getUint32(18, true));
		bytes = await new Response(data.stream().pipeThrough(new DecompressionStream("deflate-raw"))).arrayBuffer();
	}
	const copy = new Blob([bytes], { type: "application/octet-stream" });
	const url = URL.createObjectURL(copy);
	const took = performance.now() - start;
	URL.revokeObjectURL(url);
	return took;
}

// A function's body called with `args`, as an expression: the page's
// policy lets no script of its own make one of a string.
const called = (body, args) => `(function () { ${body} }).apply(null, ${JSON.stringify(args)})`;
// Until `ask()` answers something true.
async function poll(ask) {
	while (!(await ask()))
		await sleep(10);
}

// Each engine as the runs below drive it: `open(path)` a page with the
// marks, `choose(page, file)`, `script(page, body, ...args)` (a function's
// body, run in the page) and `until(page, body, ...args)` (until it
// answers something true), `copy(page)` the plain copy's time,
// `close(page)`, `end()`.
async function chromiumEngine() {
	const context = await chromium.launchPersistentContext(profile, {
		executablePath: process.env.TARNWICK_CHROMIUM,
		args: ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
	});
	const engine = {
		name: "chromium",
		context,
		async open(pagePath) {
			const page = await context.newPage();
			await page.goto(`file://${path.resolve(pagePath)}`);
			await page.waitForSelector("body[data-loaded]");
			await page.evaluate(instrument);
			return page;
		},
		async choose(page, file) {
			await page.setInputFiles("#rom", []);
			await page.setInputFiles("#rom", file);
		},
		script: (page, body, ...args) => page.evaluate(called(body, args)),
		until: (page, body, ...args) => poll(() => page.evaluate(called(body, args))),
		copy: (page) => page.evaluate(plainCopy),
		close: (page) => page.close(),
		end: () => context.close(),
	};
	return engine;
}

async function firefoxEngine() {
	const browser = await puppeteer.launch({
		browser: "firefox",
		executablePath: process.env.TARNWICK_FIREFOX,
		protocol: "webDriverBiDi",
		headless: true,
	});
	return {
		name: "firefox",
		async open(pagePath) {
			const page = await browser.newPage();
			await page.goto(`file://${path.resolve(pagePath)}`);
			await page.waitForSelector("body[data-loaded]");
			await page.evaluate(instrument);
			return page;
		},
		async choose(page, file) {
			await page.$eval("#rom", (input) => { input.value = ""; });
			await (await page.$("#rom")).uploadFile(file);
		},
		script: (page, body, ...args) => page.evaluate(called(body, args)),
		until: (page, body, ...args) => poll(() => page.evaluate(called(body, args))),
		copy: (page) => page.evaluate(plainCopy),
		close: (page) => page.close(),
		end: () => browser.close(),
	};
}

// WebKitGTK through WebKitWebDriver, on a display of xvfb-run's, with a
// home of its own in the work folder.
async function webkitEngine() {
	const home = path.join(work, "webkit-home");
	fs.mkdirSync(path.join(home, "run"), { recursive: true, mode: 0o700 });
	const taken = net.createServer();
	await new Promise((resolve) => taken.listen(0, "127.0.0.1", resolve));
	const { port } = taken.address();
	await new Promise((resolve) => taken.close(resolve));
	const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: path.join(home, "run"), MESA_SHADER_CACHE_DISABLE: "true", LC_ALL: "C.UTF-8" };
	const driver = spawn(process.env.TARNWICK_XVFB_RUN, ["-a", "sh", "-c", '"$@" & read -r _; kill $!; wait $!', "sh",
		process.env.TARNWICK_WEBKIT_DRIVER, `--port=${port}`], { env, stdio: ["pipe", "ignore", "ignore"] });
	const base = `http://127.0.0.1:${port}`;
	for (let wait = 0; wait < 300 && !(await fetch(`${base}/status`).then((r) => r.json(), () => null))?.value?.ready; ++wait)
		await sleep(100);
	const made = await fetch(`${base}/session`, { method: "POST", body: JSON.stringify({ capabilities: {} }) }).then((r) => r.json());
	const session = `${base}/session/${made.value.sessionId}`;
	const command = async (method, where, body) => {
		const answer = await fetch(`${session}${where}`, { method, headers: { "Content-Type": "application/json" },
			body: body === undefined ? undefined : JSON.stringify(body) }).then((r) => r.json());
		if (answer.value?.error)
			throw new Error(`${where}: ${answer.value.message}`);
		return answer.value;
	};
	const run = (script, ...args) => command("POST", "/execute/sync", { script, args });
	const element = async (selector) => Object.values(await command("POST", "/element", { using: "css selector", value: selector }))[0];
	return {
		name: "webkit",
		async open(pagePath) {
			await command("POST", "/url", { url: `file://${path.resolve(pagePath)}` });
			while (!(await run("return document.body.dataset.loaded")))
				await sleep(50);
			await run(`(${instrument})()`);
			return null;
		},
		async choose(page, file) {
			await run('document.getElementById("rom").value = ""');
			await command("POST", `/element/${await element("#rom")}/value`, { text: file });
		},
		script: (page, body, ...args) => run(body, ...args),
		until: (page, body, ...args) => poll(() => run(body, ...args)),
		copy: () => command("POST", "/execute/async", { script: `(${plainCopy})().then(arguments[0])`, args: [] }),
		close: () => {},
		async end() {
			await command("DELETE", "").catch(() => {});
			driver.stdin.end();
		},
	};
}

// The time from the start to everything shown, the long tasks and the
// timer's longest wait since the start, once the browser has had the time
// to report the last of them and render what was shown.
async function taken(engine, page) {
	await sleep(200);
	return engine.script(page, takenScript);
}

async function choose(engine, page, file) {
	await engine.choose(page, file);
	await engine.until(page, doneScript);
	return taken(engine, page);
}

// The text is set whole and said to have changed, as typing its last
// character would, so that no driver's typing is timed.
async function setting(engine, page, switches) {
	await engine.script(page, `globalThis.start();
		const input = document.getElementById("switch-text");
		input.value = arguments[0];
		input.dispatchEvent(new Event("input"));`, switches);
	await engine.until(page, settledScript, switches);
	return taken(engine, page);
}

// The growth of the browser through a choice and a save of the patched
// image, on a page of its own (chromium holds back a page's downloads that
// a script started, after a few).
async function saved(engine, pagePath, file) {
	const page = await engine.open(pagePath);
	const peak = await growth(async () => {
		await choose(engine, page, file);
		const [download] = await Promise.all([page.waitForEvent("download", long), page.click("#download-image")]);
		await download.path();
		await download.delete();
	});
	await page.close();
	return peak;
}

// The same through the plain copy, on a blank page of its own: the file
// chosen, read whole, its Blob made and saved; what any page pays.
async function copySaved(context, file) {
	const page = await context.newPage();
	await page.setContent('<input type="file" id="rom"><a id="saver" download="copy.bin">save</a>');
	const peak = await growth(async () => {
		await page.setInputFiles("#rom", file);
		await page.evaluate(async () => {
			const copy = new Blob([await document.getElementById("rom").files[0].arrayBuffer()], { type: "application/octet-stream" });
			document.getElementById("saver").href = URL.createObjectURL(copy);
		});
		const [download] = await Promise.all([page.waitForEvent("download", long), page.click("#saver")]);
		await download.path();
		await download.delete();
	});
	await page.close();
	return peak;
}

// One file's runs on one page, then as many plain copies: the medians of
// their times, and the worst long task and timer wait of all its runs.
async function timed(engine, page, file) {
	const times = { chosen: [], setting: [], copy: [], gap: [] };
	let [longest, over] = [0, 0];
	for (let run = 0; run < Number(runs); ++run) {
		const chosen = await choose(engine, page, file);
		const set = await setting(engine, page, run % 2 ? "11111111" : "10100000");
		times.chosen.push(chosen.took);
		times.setting.push(set.took);
		const tasks = [...chosen.tasks, ...set.tasks];
		longest = Math.max(longest, ...tasks);
		over = Math.max(over, tasks.filter((t) => t > 50).length);
		times.gap.push(Math.max(chosen.gap, set.gap));
	}
	// The copies after the page's runs, so that the collector's work on
	// what a copy let go (WebKit's takes its page's thread for hundreds of
	// milliseconds at 256 MiB) falls on none of them.
	for (let run = 0; run < Number(runs); ++run)
		times.copy.push(await engine.copy(page));
	return { chosen: median(times.chosen), setting: median(times.setting), copy: median(times.copy), longest, over,
		gap: median(times.gap), gapMost: Math.max(...times.gap) };
}

async function measure(engine, pagePath, image, zip) {
	const page = await engine.open(pagePath);
	const result = { image: await timed(engine, page, image), zip: await timed(engine, page, zip) };
	await engine.close(page);
	if (engine.context) {
		let [savedPeak, zipPeak, copyPeak] = [0, 0, 0];
		for (let run = 0; run < Number(runs); ++run) {
			savedPeak = Math.max(savedPeak, await saved(engine, pagePath, image));
			zipPeak = Math.max(zipPeak, await saved(engine, pagePath, zip));
			copyPeak = Math.max(copyPeak, await copySaved(engine.context, image));
		}
		Object.assign(result, { savedPeak, zipPeak, copyPeak });
	}
	return result;
}

const engines = [
	[process.env.TARNWICK_CHROMIUM, chromiumEngine],
	[process.env.TARNWICK_FIREFOX, firefoxEngine],
	[process.env.TARNWICK_WEBKIT_DRIVER && process.env.TARNWICK_XVFB_RUN, webkitEngine],
].filter(([program]) => program).map(([, start]) => start);

const results = [];
for (const start of engines) {
	const engine = await start();
	for (let n = 0; n < files.length; n += 2) {
		const [image, zip] = files.slice(n, n + 2);
		const size = fs.statSync(image).size;
		for (const [name, pagePath] of pages)
			results.push({ engine: engine.name, name, size, zipped: fs.statSync(zip).size, ...(await measure(engine, pagePath, image, zip)) });
	}
	await engine.end();
}

const mib = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MiB`;
const ms = (time) => `${time.toFixed(1)} ms`;
const ratio = (a, b) => (a / b).toFixed(2);
console.log("| engine | page | image | chosen to all shown | setting to all shown | plain copy | ratio, chosen | ratio, setting | longest task | tasks over 50 ms | longest timer wait, median (most) |");
console.log("|---|---|---|---|---|---|---|---|---|---|---|");
for (const r of results) {
	for (const [what, t] of [[mib(r.size), r.image], [`${mib(r.size)}, zipped (${mib(r.zipped)})`, r.zip]]) {
		console.log(`| ${r.engine} | ${r.name} | ${what} | ${ms(t.chosen)} | ${ms(t.setting)} | ${ms(t.copy)} | ${ratio(t.chosen, t.copy)} | ` +
			`${ratio(t.setting, t.copy)} | ${r.engine === "chromium" ? ms(t.longest) : "-"} | ${r.engine === "chromium" ? t.over : "-"} | ${ms(t.gap)} (${ms(t.gapMost)}) |`);
	}
}
console.log("\n| page | image | peak, image saved | / image | peak, zip saved | / image | peak, plain copy saved |");
console.log("|---|---|---|---|---|---|---|");
for (const r of results.filter((r) => r.savedPeak !== undefined)) {
	console.log(`| ${r.name} | ${mib(r.size)} (zip ${mib(r.zipped)}) | ${mib(r.savedPeak)} | ${ratio(r.savedPeak, r.size)} | ` +
		`${mib(r.zipPeak)} | ${ratio(r.zipPeak, r.size)} | ${mib(r.copyPeak)} |`);
}
console.log("\nThe plain copy of a zip is the browser's inflation of its file and a Blob made of it. Targets (chromium): chosen <= 1.5x, " +
	"setting <= 1.0x the plain copy; no task over 50 ms; peak through a save <= 1.2x the image (plain), <= 2x (zipped).");
