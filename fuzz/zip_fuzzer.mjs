// Fuzzes the page's zip reader, its one parser of outside bytes, under
// node: property tests with fast-check over the committed corpus, the
// corpus mutated (bytes, header fields set to the values at the format's
// edges, cuts) and bytes of no shape at all. The archive and each of its
// files are read: every answer must be one of the reader's answers, come
// within seconds, show no control or format character once its messages
// are rendered (in English, with every text and placeholder there), and,
// where it gives a file's bytes, be exactly the bytes the archive gives for
// it.
//
//     node zip_fuzzer.mjs CORPUS SECONDS ARTIFACTS
// A failing input is written to ARTIFACTS as zip-<sha1>; FUZZ_SEED repeats
// a run.
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

import fc from "fast-check";

import { Pieces } from "./read.mjs";
import { languageOf, plain } from "./texts.mjs";
import { openArchive, whyUnreadable } from "./zip.mjs";

const english = languageOf("en", JSON.parse(fs.readFileSync(new URL("./en.json", import.meta.url))));

const [corpusDir, seconds, artifacts] = process.argv.slice(2);
const corpus = fs.readdirSync(corpusDir).sort().map((name) => ({ name, bytes: fs.readFileSync(path.join(corpusDir, name)) }));

const crc32Of = (seen) => (bytes) => {
	seen.inflated += bytes.length;
	return (bytes instanceof Pieces ? bytes.parts(0, bytes.length) : [bytes]).reduce((crc, part) => zlib.crc32(part, crc), 0) >>> 0;
};

const hidden = /[\p{Cc}\p{Cf}\u2028\u2029]/u;

function checkShown(messages, names) {
	const texts = [...messages.map((m) => plain(english, m, assert.fail)), ...names];
	for (const text of texts) {
		assert.equal(typeof text, "string");
		assert.ok(!hidden.test(text), `a hidden character in ${JSON.stringify(text)}`);
	}
}

// The archive is opened, and each of its files read as the page would
// read it: what it gives is the bytes the archive says, or a reason.
async function check(bytes) {
	const seen = { inflated: 0 };
	const zip = new File([bytes], "fuzz.zip");
	// Files are read whole (not looked at first), so the probe's test for a
	// game is never asked.
	const archive = await openArchive(zip, { crc32: crc32Of(seen), reach: 0, holdsGame: () => true });
	const kinds = ["notZip", "refusal", "entries"].filter((k) => archive[k] !== undefined);
	assert.equal(kinds.length, 1, `one kind of answer: ${JSON.stringify(archive)}`);
	checkShown([archive.notZip, archive.refusal].filter((m) => m !== undefined), []);
	for (const entry of [...(archive.entries ?? [])].sort((a, b) => a.offset - b.offset)) {
		assert.ok(Buffer.byteLength(entry.base) <= 160 && Buffer.byteLength(entry.name) <= 160, "a name cut to its length");
		checkShown([whyUnreadable(entry)?.why].filter((m) => m !== undefined), [entry.name, entry.base]);
		if (entry.folder || whyUnreadable(entry))
			continue;
		const got = await archive.read(entry);
		const answers = ["bytes", "damaged", "refusal"].filter((k) => got[k] !== undefined);
		assert.equal(answers.length, 1, `one kind of answer for a file: ${JSON.stringify(got)}`);
		checkShown([got.damaged?.why, got.damaged?.short, got.refusal].filter((m) => m !== undefined), []);
		if (got.bytes) {
			assert.equal(got.bytes.length, entry.size, "the bytes the archive gives");
			if (entry.size > 0)
				assert.equal(crc32Of({ inflated: 0 })(got.bytes), entry.crc, "the CRC32 the archive gives");
		}
	}
	// No input here is large: a deflate stream inflates to at most 1,032
	// times its size.
	assert.ok(seen.inflated <= 1100 * bytes.length + 4096, `${seen.inflated} bytes inflated from ${bytes.length}`);
}

// Each input is answered within seconds, or it fails.
async function checked(bytes) {
	let timer;
	const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error("no answer within 5 s")), 5000); });
	try {
		await Promise.race([check(bytes), late]);
	} catch (error) {
		const name = `zip-${crypto.createHash("sha1").update(bytes).digest("hex")}`;
		fs.mkdirSync(artifacts, { recursive: true });
		fs.writeFileSync(path.join(artifacts, name), bytes);
		error.message += ` (input in ${path.join(artifacts, name)})`;
		throw error;
	} finally {
		clearTimeout(timer);
	}
}

// The corpus first: each case as it stands.
for (const { name, bytes } of corpus) {
	try {
		await checked(bytes);
	} catch (error) {
		console.log(`${name}: ${error.message}`);
		process.exit(1);
	}
}

// A change to a corpus case: bytes set, a little-endian field of 2 or 4
// bytes set to a value at the format's edges, the case cut short.
const edges = [0, 1, 22, 30, 46, 231, 232, 0x7fff, 0xfffe, 0xffff, 0x10000, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff];
// A cut leaves no directory most of the time, so it comes less often.
const change = fc.oneof(
	{ weight: 4, arbitrary: fc.record({ at: fc.nat(), byte: fc.integer({ min: 0, max: 255 }) }) },
	{ weight: 4, arbitrary: fc.record({ at: fc.nat(), field: fc.constantFrom(2, 4), value: fc.constantFrom(...edges) }) },
	{ weight: 1, arbitrary: fc.record({ cut: fc.nat() }) },
);
function changed(base, changes) {
	let bytes = Buffer.from(base);
	for (const c of changes) {
		if (c.cut !== undefined) {
			bytes = bytes.subarray(0, c.cut % (bytes.length + 1));
		} else if (bytes.length >= 4) {
			const at = c.at % (bytes.length - 3);
			if (c.byte !== undefined)
				bytes[at] = c.byte;
			else if (c.field === 2)
				bytes.writeUInt16LE(c.value & 0xffff, at);
			else
				bytes.writeUInt32LE(c.value >>> 0, at);
		}
	}
	return bytes;
}
const input = fc.oneof(
	{ weight: 8, arbitrary: fc.tuple(fc.constantFrom(...corpus.map((c) => c.bytes)), fc.array(change, { minLength: 1, maxLength: 4 })).map(([base, changes]) => changed(base, changes)) },
	{ weight: 1, arbitrary: fc.uint8Array({ maxLength: 600 }).map((b) => Buffer.from(b)) },
);

const seed = process.env.FUZZ_SEED ? Number(process.env.FUZZ_SEED) : Date.now() ^ (Math.random() * 2 ** 31);
let runs = 0;
const started = performance.now();
const result = await fc.check(fc.asyncProperty(input, async (bytes) => {
	++runs;
	await checked(bytes);
}), { seed, numRuns: 2 ** 31 - 1, interruptAfterTimeLimit: Number(seconds) * 1000, endOnFailure: true });
const took = ((performance.now() - started) / 1000).toFixed(0);
if (result.failed) {
	console.log(fc.defaultReportMessage(result));
	console.log(`zip: a failure after ${runs} inputs in ${took} s (FUZZ_SEED=${seed})`);
	process.exit(1);
}
console.log(`zip: ${corpus.length} corpus cases, then ${runs} inputs in ${took} s, none failing (FUZZ_SEED=${seed})`);
