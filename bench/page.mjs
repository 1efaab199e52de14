// Times the page in Debian's chromium against the least a page can do with
// the same bytes, alternating, in one run:
//
// - an image chosen: until the patched image and the IPS are offered, and
//   until the BPS is, against a plain copy (the file read whole, a Blob
//   made of it, its URL);
// - a zip holding an image chosen: until the patched image and the IPS are
//   offered, against the browser's own inflation of the entry plus that
//   copy of what it gives.
//
// It reads the peak memory of the browser's processes while the page takes
// the file and until its checksums and the BPS are shown, and again until
// the patched image it offers has been saved, and while each reference runs.
//
//     node bench/page.mjs PAGE PROFILE RUNS IMAGE ZIP [IMAGE ZIP ...]
import fs from "node:fs";
import path from "node:path";

import { chromium } from "playwright-core";

const [pagePath, profile, runs, ...files] = process.argv.slice(2);

// The resident memory of every process of this browser, found by its
// profile folder: now, and at its peak since the last reset.
function processes() {
	return fs.readdirSync("/proc").filter((pid) => /^\d+$/.test(pid)).filter((pid) => {
		try {
			return fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes(profile);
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
const long = { timeout: 120000 };

// Where the one entry's deflated bytes lie in a zip that Python's zipfile
// wrote: after its local header, which gives their length.
function entryData(zip) {
	const head = Buffer.alloc(30);
	const fd = fs.openSync(zip, "r");
	fs.readSync(fd, head, 0, 30, 0);
	fs.closeSync(fd);
	const start = 30 + head.readUInt16LE(26) + head.readUInt16LE(28);
	return { start, end: start + head.readUInt32LE(18) };
}

// The page's marks, kept in the page: the moment a file is chosen (before
// the page's own listener), the moment its downloads are offered, the
// moment its BPS is, and the moments a download button is pressed and the
// page's link hands its Blob to the browser.
async function open(context) {
	const page = await context.newPage();
	await page.goto(`file://${path.resolve(pagePath)}`);
	await page.waitForSelector("body[data-loaded]");
	await page.evaluate(() => {
		document.addEventListener("change", () => { globalThis.chosen = performance.now(); }, { capture: true });
		document.addEventListener("click", (event) => {
			if (event.isTrusted)
				globalThis.pressed = performance.now();
			if (event.target.closest("a[download]"))
				globalThis.handed = performance.now();
		}, { capture: true });
		new MutationObserver(() => {
			if (document.body.dataset.ready)
				globalThis.ready ??= performance.now();
		}).observe(document.body, { attributes: true, attributeFilter: ["data-ready"] });
		const bps = document.getElementById("download-bps");
		new MutationObserver(() => {
			if (!bps.disabled)
				globalThis.bps ??= performance.now();
		}).observe(bps, { attributes: true, attributeFilter: ["disabled"] });
	});
	return page;
}

// Chooses a file and waits until everything the page shows of it is there:
// the downloads, every checksum, the BPS. Answers the page's times.
async function choose(page, file) {
	await page.setInputFiles("#rom", []);
	await page.evaluate(() => { delete globalThis.ready; delete globalThis.bps; });
	await page.setInputFiles("#rom", file);
	await page.waitForFunction(() => globalThis.ready !== undefined, null, long);
	await page.waitForFunction(() => [...document.querySelectorAll(".hash")].every((e) => /^[0-9a-f]+$/.test(e.textContent)) &&
		!document.getElementById("download-bps").disabled, null, long);
	return page.evaluate(() => ({ ready: globalThis.ready - globalThis.chosen, bps: globalThis.bps - globalThis.chosen }));
}

// Saves the patched image as a user would, and waits until it is on disk.
// Answers the time from the press to the Blob handed to the browser.
async function save(page) {
	const [download] = await Promise.all([page.waitForEvent("download", long), page.click("#download-image")]);
	await download.path();
	await download.delete();
	return page.evaluate(() => globalThis.handed - globalThis.pressed);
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

// The chosen zip's entry inflated by the browser, and the plain copy of
// what it gives: its time.
const inflatedCopy = (page, { start, end }) => page.evaluate(async ([from, to]) => {
	const file = document.getElementById("rom").files[0];
	const begun = performance.now();
	const reader = file.slice(from, to).stream().pipeThrough(new DecompressionStream("deflate-raw")).getReader();
	const chunks = [];
	for (let part = await reader.read(); !part.done; part = await reader.read())
		chunks.push(part.value);
	const copy = new Blob(chunks, { type: "application/octet-stream" });
	const url = URL.createObjectURL(copy);
	const took = performance.now() - begun;
	URL.revokeObjectURL(url);
	return took;
}, [start, end]);

// The growth of the browser through a save of the patched image, on a page
// of its own (chromium holds back a page's downloads that a script started,
// after a few), and the time from the press to the image handed over.
async function saved(context, file) {
	const page = await open(context);
	let handed;
	const peak = await growth(async () => {
		await choose(page, file);
		handed = await save(page);
	});
	await page.close();
	return { peak, handed };
}

async function measureImage(context, image) {
	const page = await open(context);
	const times = { ready: [], bps: [], saved: [], copy: [] };
	const peaks = { pagePeak: 0, savedPeak: 0, copyPeak: 0 };
	for (let run = 0; run < Number(runs); ++run) {
		let took;
		peaks.pagePeak = Math.max(peaks.pagePeak, await growth(async () => { took = await choose(page, image); }));
		times.ready.push(took.ready);
		times.bps.push(took.bps);
		const { peak, handed } = await saved(context, image);
		peaks.savedPeak = Math.max(peaks.savedPeak, peak);
		times.saved.push(handed);
		peaks.copyPeak = Math.max(peaks.copyPeak, await growth(async () => { times.copy.push(await plainCopy(page)); }));
	}
	await page.close();
	return { ready: median(times.ready), bps: median(times.bps), saved: median(times.saved), copy: median(times.copy), ...peaks };
}

async function measureZip(context, zip) {
	const page = await open(context);
	const data = entryData(zip);
	const times = { ready: [], inflated: [] };
	const peaks = { pagePeak: 0, savedPeak: 0, inflatedPeak: 0 };
	for (let run = 0; run < Number(runs); ++run) {
		let took;
		peaks.pagePeak = Math.max(peaks.pagePeak, await growth(async () => { took = await choose(page, zip); }));
		times.ready.push(took.ready);
		peaks.savedPeak = Math.max(peaks.savedPeak, (await saved(context, zip)).peak);
		peaks.inflatedPeak = Math.max(peaks.inflatedPeak, await growth(async () => { times.inflated.push(await inflatedCopy(page, data)); }));
	}
	await page.close();
	return { ready: median(times.ready), inflated: median(times.inflated), ...peaks };
}

const context = await chromium.launchPersistentContext(profile, {
	executablePath: process.env.TARNWICK_CHROMIUM,
	args: ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});
const results = [];
for (let n = 0; n < files.length; n += 2) {
	const [image, zip] = files.slice(n, n + 2);
	const size = fs.statSync(image).size;
	results.push({ size, zipped: fs.statSync(zip).size, image: await measureImage(context, image), zip: await measureZip(context, zip) });
}
await context.close();

const mib = (bytes) => `${(bytes / 2 ** 20).toFixed(0)} MiB`;
const ms = (time) => `${time.toFixed(1)} ms`;
const ratio = (a, b) => (a / b).toFixed(2);
let met = true;
console.log("An image chosen:\n");
console.log("| image | page: chosen to image and IPS offered | plain copy | ratio | page: chosen to BPS offered | page: pressed to image handed over | peak, page | peak / image | peak, patched image saved | peak / image | peak, plain copy |");
console.log("|---|---|---|---|---|---|---|---|---|---|---|");
for (const { size, image: r } of results) {
	met &&= r.ready / r.copy <= 1.1 && (size < 64 * 2 ** 20 || Math.max(r.pagePeak, r.savedPeak) <= 2 * size);
	console.log(`| ${mib(size)} | ${ms(r.ready)} | ${ms(r.copy)} | ${ratio(r.ready, r.copy)} | ${ms(r.bps)} | ${ms(r.saved)} | ${mib(r.pagePeak)} | ` +
		`${ratio(r.pagePeak, size)} | ${mib(r.savedPeak)} | ${ratio(r.savedPeak, size)} | ${mib(r.copyPeak)} |`);
}
console.log("\nA zip holding the image chosen:\n");
console.log("| image (zipped) | page: chosen to image and IPS offered | the browser's inflation plus the plain copy | ratio | peak, page | peak / image | peak, patched image saved | peak / image | peak, inflation plus copy |");
console.log("|---|---|---|---|---|---|---|---|---|");
for (const { size, zipped, zip: r } of results) {
	met &&= r.ready / r.inflated <= 1.1 && (size < 64 * 2 ** 20 || Math.max(r.pagePeak, r.savedPeak) <= 2 * size);
	console.log(`| ${mib(size)} (${mib(zipped)}) | ${ms(r.ready)} | ${ms(r.inflated)} | ${ratio(r.ready, r.inflated)} | ` +
		`${mib(r.pagePeak)} | ${ratio(r.pagePeak, size)} | ${mib(r.savedPeak)} | ${ratio(r.savedPeak, size)} | ${mib(r.inflatedPeak)} |`);
}
console.log("\ntargets: each ratio of times <= 1.1; peak memory at 64 MiB and up <= 2x the image:", met ? "met" : "NOT met");
