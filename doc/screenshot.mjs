// Takes doc/page.png, the picture of the page in README: Debian's chromium,
// a desktop's 1280 px, the light theme, in English, a synthetic ActRaiser
// image (no ROM) that an earlier run patched with 00110000, once its
// checksums and all three downloads are ready.
//
//     node doc/screenshot.mjs PAGE OUTPUT
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { chromium } from "playwright-core";

const [pagePath, output] = process.argv.slice(2);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwick-shot-"));
try {
	const image = Uint8Array.from({ length: 0x10000 }, (_, i) => (i * 31 + 7) & 0xff);
	for (const site of [0xa100, 0xa10a, 0xa126])
		image.set([0xea, 0xea, 0xa9, 0x0c], site);
	const file = path.join(dir, "actraiser.sfc");
	fs.writeFileSync(file, image);
	const browser = await chromium.launch({
		executablePath: process.env.TARNWICK_CHROMIUM,
		args: ["--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run",
			"--font-render-hinting=none"],
	});
	// In English, as README is, whatever the machine's language.
	const page = await browser.newPage({ viewport: { width: 1280, height: 800 }, colorScheme: "light", locale: "en-US" });
	await page.goto(`file://${path.resolve(pagePath)}`);
	await page.waitForSelector("body[data-loaded]");
	await page.setInputFiles("#rom", file);
	await page.waitForSelector("body[data-ready]");
	await page.waitForFunction(() => /^[0-9a-f]{40}$/.test(document.getElementById("output-sha1").textContent) &&
		/^[0-9a-f]{8}$/.test(document.getElementById("source-crc32").textContent) &&
		!document.getElementById("download-bps").disabled);
	await page.screenshot({ path: output, fullPage: true });
	await browser.close();
} finally {
	fs.rmSync(dir, { recursive: true, force: true });
}
