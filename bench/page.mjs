// Times the page in Debian's chromium against the least a page can do with
// the same bytes, in one run, for each page given (the page before a change
// and after it, side by side):
//
// - an image chosen, until everything the page shows of it is there (the
//   downloads, every checksum, the BPS), against a plain copy (the file
//   read whole, a Blob made of it, its URL);
// - another setting chosen, until everything is shown again, against the
//   same copy;
// - the longest task on the page's thread, and how many took over 50 ms,
//   while an image is chosen and shown, and shown again for the setting;
// - the peak memory of all the browser's processes through a save of the
//   patched image, of the image and of a zip holding it, and through a
//   save of the plain copy on a blank page.
//
//     node bench/page.mjs PROFILE RUNS PAGES IMAGE ZIP [IMAGE ZIP ...]
// PAGES: name=path pairs, comma-separated.
import fs from "node:fs";
import path from "node:path";

import { chromium } from "playwright-core";

const [profile, runs, pageList, ...files] = process.argv.slice(2);
const pages = pageList.split(",").map((pair) => pair.split("="));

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

// The page's marks, kept in the page: the moment a file is chosen (before
// the page's own listener), the moment everything the page shows of it is
// there, the longest tasks since, and the moment a link hands a Blob to the
// browser after a press.
async function open(context, pagePath) {
	const page = await context.newPage();
	await page.goto(`file://${path.resolve(pagePath)}`);
	await page.waitForSelector("body[data-loaded]");
	await page.evaluate(() => {
		const shown = () => document.body.dataset.ready &&
			["input-sha1", "output-sha1"].every((id) => /^[0-9a-f]{40}$/.test(document.getElementById(id).textContent)) &&
			["input-crc32", "source-crc32"].every((id) => /^[0-9a-f]{8}$/.test(document.getElementById(id).textContent)) &&
			!document.getElementById("download-bps").disabled;
		globalThis.start = () => {
			globalThis.begun = performance.now();
			globalThis.done = undefined;
			globalThis.tasks = [];
		};
		document.addEventListener("change", () => globalThis.start(), { capture: true });
		new MutationObserver(() => {
			if (globalThis.done === undefined && shown())
				globalThis.done = performance.now();
		}).observe(document.body, { attributes: true, childList: true, subtree: true, characterData: true });
		new PerformanceObserver((list) => {
			for (const entry of list.getEntries())
				globalThis.tasks?.push(entry.duration);
		}).observe({ type: "longtask" });
	});
	return page;
}

// The time from the start to everything shown, and the long tasks since
// the start, once the browser has had the time to report the last of them.
async function taken(page) {
	await page.waitForTimeout(200);
	return page.evaluate(() => ({ took: globalThis.done - globalThis.begun, tasks: globalThis.tasks }));
}

// Chooses a file, waits until everything is shown; answers as taken does.
async function choose(page, file) {
	await page.setInputFiles("#rom", []);
	await page.setInputFiles("#rom", file);
	await page.waitForFunction(() => globalThis.done !== undefined, null, long);
	return taken(page);
}

// Types another setting and waits until everything is shown again; answers
// as taken does.
async function setting(page, switches) {
	await page.evaluate(() => globalThis.start());
	await page.fill("#switch-text", switches);
	await page.waitForFunction((text) => globalThis.done !== undefined && document.body.dataset.ready === text, switches, long);
	return taken(page);
}

// The plain copy of the chosen file, in the page: its time.
const plainCopy = (page) => page.evaluate(async () => {
	const file = document.getElementById("rom").files[0];
	const start = performance.now();
	const copy = new Blob([await file.arrayBuffer()], { type: "application/octet-stream" });
	const url = URL.createObjectURL(copy);
	const took = performance.now() - start;
	URL.revokeObjectURL(url);
	return took;
});

// The growth of the browser through a choice and a save of the patched
// image, on a page of its own (chromium holds back a page's downloads that
// a script started, after a few).
async function saved(context, pagePath, file) {
	const page = await open(context, pagePath);
	const peak = await growth(async () => {
		await choose(page, file);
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

async function measure(context, pagePath, image, zip) {
	const page = await open(context, pagePath);
	const times = { chosen: [], setting: [], copy: [] };
	let longest = 0;
	let over = 0;
	let savedPeak = 0;
	let zipPeak = 0;
	let copyPeak = 0;
	for (let run = 0; run < Number(runs); ++run) {
		const chosen = await choose(page, image);
		times.chosen.push(chosen.took);
		const set = await setting(page, run % 2 ? "11111111" : "10100000");
		times.setting.push(set.took);
		const tasks = [...chosen.tasks, ...set.tasks];
		longest = Math.max(longest, ...tasks);
		over = Math.max(over, tasks.filter((t) => t > 50).length);
		times.copy.push(await plainCopy(page));
		savedPeak = Math.max(savedPeak, await saved(context, pagePath, image));
		zipPeak = Math.max(zipPeak, await saved(context, pagePath, zip));
		copyPeak = Math.max(copyPeak, await copySaved(context, image));
	}
	await page.close();
	return { chosen: median(times.chosen), setting: median(times.setting), copy: median(times.copy), longest, over, savedPeak, zipPeak, copyPeak };
}

const context = await chromium.launchPersistentContext(profile, {
	executablePath: process.env.TARNWICK_CHROMIUM,
	args: ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});
const results = [];
for (let n = 0; n < files.length; n += 2) {
	const [image, zip] = files.slice(n, n + 2);
	const size = fs.statSync(image).size;
	for (const [name, pagePath] of pages)
		results.push({ name, size, zipped: fs.statSync(zip).size, ...(await measure(context, pagePath, image, zip)) });
}
await context.close();

const mib = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MiB`;
const ms = (time) => `${time.toFixed(1)} ms`;
const ratio = (a, b) => (a / b).toFixed(2);
console.log("| page | image | chosen to all shown | setting to all shown | plain copy | ratio, chosen | ratio, setting | longest task | tasks over 50 ms | peak, image saved | / image | peak, zip saved | / image | peak, plain copy saved |");
console.log("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|");
for (const r of results) {
	console.log(`| ${r.name} | ${mib(r.size)} (zip ${mib(r.zipped)}) | ${ms(r.chosen)} | ${ms(r.setting)} | ${ms(r.copy)} | ${ratio(r.chosen, r.copy)} | ${ratio(r.setting, r.copy)} | ` +
		`${ms(r.longest)} | ${r.over} | ${mib(r.savedPeak)} | ${ratio(r.savedPeak, r.size)} | ${mib(r.zipPeak)} | ${ratio(r.zipPeak, r.size)} | ${mib(r.copyPeak)} |`);
}
console.log("\ntargets: chosen <= 1.5x, setting <= 1.0x the plain copy; no task over 50 ms at 64 MiB; peak through a save <= 1.2x the image (plain), <= 2x (zipped)");
