// Times the page in Debian's chromium: from the file chosen to the downloads
// ready, against a plain copy of the same bytes offered for download in the
// same page (the file read whole, a Blob made of it, its URL), alternating,
// and reads the peak memory of the browser's processes while the page takes
// the image and until both checksums are shown, and while the copy is made.
//
//     node bench/page.mjs PAGE PROFILE RUNS IMAGE...
import fs from "node:fs";
import path from "node:path";

import { chromium } from "playwright-core";

const [pagePath, profile, runs, ...images] = process.argv.slice(2);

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

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const context = await chromium.launchPersistentContext(profile, {
	executablePath: process.env.TARNWICK_CHROMIUM,
	args: ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"],
});
const results = [];
for (const image of images) {
	const size = fs.statSync(image).size;
	const page = await context.newPage();
	await page.goto(`file://${path.resolve(pagePath)}`);
	await page.waitForSelector("body[data-loaded]");
	// The moment a file is chosen, before the page's own listener, and the
	// moment its downloads are ready.
	await page.evaluate(() => {
		document.addEventListener("change", () => { globalThis.chosen = performance.now(); }, { capture: true });
		new MutationObserver(() => {
			if (document.body.dataset.ready)
				globalThis.ready = performance.now();
		}).observe(document.body, { attributes: true, attributeFilter: ["data-ready"] });
	});
	const page_ms = [];
	const copy_ms = [];
	let peak = 0;
	let copyPeak = 0;
	for (let run = 0; run < Number(runs); ++run) {
		await page.setInputFiles("#rom", []);
		await page.evaluate(() => { delete globalThis.ready; });
		const idle = memory("VmRSS:");
		resetPeaks();
		await page.setInputFiles("#rom", image);
		await page.waitForFunction(() => globalThis.ready !== undefined, null, { timeout: 120000 });
		// The checksums come after the downloads are ready; the peak counts them.
		await page.waitForFunction(() => /^[0-9a-f]{40}$/.test(document.getElementById("output-sha1").textContent) &&
			/^[0-9a-f]{40}$/.test(document.getElementById("input-sha1").textContent), null, { timeout: 120000 });
		peak = Math.max(peak, memory("VmHWM:") - idle);
		page_ms.push(await page.evaluate(() => globalThis.ready - globalThis.chosen));
		const copyIdle = memory("VmRSS:");
		resetPeaks();
		copy_ms.push(await page.evaluate(async () => {
			const file = document.getElementById("rom").files[0];
			const start = performance.now();
			const copy = new Blob([await file.arrayBuffer()], { type: "application/octet-stream" });
			const url = URL.createObjectURL(copy);
			const took = performance.now() - start;
			globalThis.copy = copy;
			URL.revokeObjectURL(url);
			return took;
		}));
		copyPeak = Math.max(copyPeak, memory("VmHWM:") - copyIdle);
		await page.evaluate(() => { delete globalThis.copy; });
	}
	results.push({ mib: size / 2 ** 20, page: median(page_ms), copy: median(copy_ms), peak, copyPeak, size });
	await page.close();
}
await context.close();
const mib = (n) => `${(n / 2 ** 20).toFixed(0)} MiB`;
console.log("| image | page: chosen to downloads ready | plain copy | ratio | peak memory, page | peak / image | peak memory, plain copy |");
console.log("|---|---|---|---|---|---|---|");
for (const r of results)
	console.log(`| ${r.mib} MiB | ${r.page.toFixed(1)} ms | ${r.copy.toFixed(1)} ms | ${(r.page / r.copy).toFixed(2)} | ${mib(r.peak)} | ${(r.peak / r.size).toFixed(2)} | ${mib(r.copyPeak)} |`);
