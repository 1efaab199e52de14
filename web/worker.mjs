// The core's side of the page: one owner of the image chosen, run in a
// worker of its own so that the page's thread never reads an image or sums
// it, or on the page's thread where a browser will not start the worker.
// The page asks by messages and is answered by messages, each carrying the
// number of the choice (`seq`) and of the setting (`offer`) it is for; a
// choice overtaken is dropped whatever step it had reached, and its image
// closed.
import { asIs, bindCore } from "./core.mjs";
import { openChosen } from "./choose.mjs";
import { failureOf, heldPieces, isGone, piecesOf, readFailure } from "./read.mjs";

// A turn for the messages waiting, so that a step of a setting no longer
// offered is never started.
const later = () => new Promise((resolve) => setTimeout(resolve, 0));

// The browser's own SHA-1 of bytes held whole, in hex, where it gives one
// (in a secure context only): native, several times as fast as the
// core's. null where there is none.
const browserDigest = (() => {
	const subtle = globalThis.isSecureContext === false ? undefined : globalThis.crypto?.subtle;
	if (typeof subtle?.digest !== "function")
		return null;
	return async (bytes) => Array.from(new Uint8Array(await subtle.digest("SHA-1", bytes)), (b) => b.toString(16).padStart(2, "0")).join("");
})();

// The digest of held bytes with `changes` laid over them. The browser
// takes its copy of the bytes as it is asked, before it answers, so that
// they are put back at once.
function digestWith(digest, held, changes) {
	const before = changes.map(({ offset, bytes }) => held.slice(offset, offset + bytes.length));
	for (const { offset, bytes } of changes)
		held.set(bytes, offset);
	try {
		return digest(held);
	} finally {
		changes.forEach(({ offset }, k) => held.set(before[k], offset));
	}
}

// Whether a Blob holds the bytes held, read again a piece at a time.
async function fileHolds(blob, held) {
	if (blob.size !== held.length)
		return false;
	let at = 0;
	try {
		for await (const piece of piecesOf(blob)) {
			if (!sameBytes(piece, held.subarray(at, at + piece.length)))
				return false;
			at += piece.length;
		}
	} catch {
		return false;
	}
	return true;
}

function sameBytes(a, b) {
	let k = 0;
	if (a.byteOffset % 4 === 0 && b.byteOffset % 4 === 0) {
		const [x, y] = [a, b].map((bytes) => new Uint32Array(bytes.buffer, bytes.byteOffset, bytes.length >>> 2));
		for (; k < x.length; ++k) {
			if (x[k] !== y[k])
				return false;
		}
		k *= 4;
	}
	for (; k < a.length; ++k) {
		if (a[k] !== b[k])
			return false;
	}
	return true;
}

// Answers the page's messages through `post(message, transfer)`, with
// `digest`, the browser's SHA-1 of bytes held whole (null for the core's):
// - { kind: "choose", seq, files, header, pick }: { seq, answer }, the
//   answer of openChosen for the files chosen together (for the image
//   behind a copier header of `header` bytes, or the set numbered `pick`,
//   where one is given) without the core's image;
// - { kind: "offer", seq, offer, value, metadata }: { changes, ips,
//   headered } at once (headered: the IPS patch for the file with the
//   copier header that was left out, null where none was); then { sums },
//   where the first gives the image's own checksums (`crc32`, `sha1`,
//   `source`) and each the patched image's (`patched`); then { bps }; or
//   { failure } where the image can no longer be read;
// - { kind: "check", seq, check }: { check, unchanged, removed }, whether
//   the file still holds the bytes that were read from it, read again
//   whole, and where it does not, whether it is gone from where it was;
// - { kind: "forget", seq }: nothing; the image is let go.
// A step that fails (the browser refusing the memory for an image, most
// likely) answers { failure } for the choice it was a step of.
export function serve(rules, post, digest = browserDigest) {
	let latest = 0;
	let chosen = null;
	let offered = 0;
	const drop = () => {
		chosen?.image.close();
		chosen = null;
	};
	const fail = async (mine, seq) => {
		const failure = await readFailure(mine.blob);
		if (chosen === mine)
			post({ seq, failure });
	};
	const handlers = {
		async choose({ seq, files, header, pick }) {
			latest = seq;
			drop();
			const answer = await openChosen(rules, files, () => latest === seq, { header, pick });
			if (answer === null)
				return;
			if (answer.image) {
				const { image, reader, ...shown } = answer.image;
				chosen = { image, blob: shown.blob, file: shown.file, header: shown.header ?? 0, facts: null, reader, holds: reader.holds,
					holding: null, sha1: null };
				// The image held is read into its buffer (reader.held) from now
				// on, and its CRC32 summed a piece at a time.
				if (chosen.holds)
					chosen.holding = image.sums(asIs.crc, -1, reader.hold?.() ?? reader.pieces()).then((sums) => sums !== null);
				answer.image = shown;
			}
			post({ seq, answer });
		},
		async offer({ seq, offer, value, metadata }) {
			if (latest !== seq || chosen === null)
				return;
			const mine = chosen;
			offered = offer;
			const still = () => chosen === mine && offered === offer;
			const changes = mine.image.changes(value);
			const headered = mine.header > 0 ? mine.image.ips(value, true) : null;
			post({ seq, offer, changes, ips: mine.image.ips(value), headered });
			await later();
			if (!still())
				return;
			const sums = !mine.holds ? await streamed(mine, value) : await held(mine, value, changes, still);
			if (!still())
				return;
			if (sums === null)
				return fail(mine, seq);
			post({ seq, offer, sums });
			await later();
			if (!still())
				return;
			const bps = mine.image.bps(value, metadata);
			if (bps.length === 0)
				return fail(mine, seq);
			post({ seq, offer, bps }, [bps.buffer]);
		},
		async check({ seq, check }) {
			if (latest !== seq || chosen === null)
				return;
			const mine = chosen;
			// The file's own checksums come from the setting's first read,
			// which may still be under way.
			while (chosen === mine && !mine.holds && mine.facts === null)
				await later();
			let unchanged = mine.file === null;
			if (!unchanged && mine.holds) {
				unchanged = (await mine.holding) && await fileHolds(mine.file, mine.reader.held);
			} else if (!unchanged && mine.facts !== null) {
				// An image of its own, read whole once more from the file.
				const none = () => new Uint8Array(0);
				const again = rules.open(mine.file.size, { read: none, pieces: () => piecesOf(mine.file) });
				if (again) {
					const sums = await again.sums(asIs.all, -1);
					again.close();
					unchanged = sums !== null && sums.crc32 === mine.facts.crc32 && sums.sha1 === mine.facts.sha1;
				}
			}
			const removed = !unchanged && await isGone(mine.file);
			if (chosen === mine)
				post({ seq, check, unchanged, removed });
		},
		forget({ seq }) {
			latest = seq;
			drop();
		},
	};
	// The checksums of an image read again for each setting: its own
	// from the first read, the patched image's from each.
	const streamed = async (mine, value) => {
		const sums = await mine.image.sums(mine.facts === null ? asIs.all : asIs.none, value);
		if (sums === null)
			return null;
		mine.facts ??= { crc32: sums.crc32, sha1: sums.sha1, source: sums.source };
		return { ...mine.facts, patched: sums.patched };
	};
	// The checksums of an image held whole, once it is: the CRC32s from
	// its own and the bytes at its sites, the SHA-1s digested from the
	// bytes held, with the setting's laid over them for the patched image.
	const held = async (mine, value, changes, still) => {
		if (!(await mine.holding) || !still())
			return null;
		const crcs = mine.image.crcs(value);
		const shas = crcs && await heldDigests(mine, value, changes, still);
		if (!shas)
			return null;
		return { crc32: crcs.crc32, sha1: shas.sha1, source: crcs.source, patched: { crc32: crcs.patched, sha1: shas.patched } };
	};
	const heldDigests = async (mine, value, changes, still) => {
		if (digest !== null) {
			try {
				mine.sha1 ??= await digest(mine.reader.held);
				return still() ? { sha1: mine.sha1, patched: await digestWith(digest, mine.reader.held, changes) } : null;
			} catch {
				// The core sums them instead.
			}
		}
		const sums = await mine.image.sums(mine.sha1 === null ? asIs.sha : asIs.none, value, heldPieces(mine.reader.held));
		if (sums === null)
			return null;
		mine.sha1 ??= sums.sha1;
		return { sha1: mine.sha1, patched: sums.patched.sha1 };
	};
	return (message) => (async () => handlers[message.kind](message))().catch(async (error) => {
		const failure = await failureOf(error, message.files?.[0] ?? chosen?.blob ?? null);
		if (message.seq === latest) {
			drop();
			post({ seq: message.seq, failure });
		}
	});
}

// The worker's own script: the core's script, then the worker's modules
// joined, then this start, which says when it is ready and whether it can
// read a Blob handed to it.
export function startInWorker() {
	Promise.resolve().then(() => globalThis.createTarnwickCore()).then((core) => {
		const receive = serve(bindCore(core), (message, transfer) => globalThis.postMessage(message, transfer ?? []));
		globalThis.onmessage = (event) => {
			if (event.data.kind !== "reads")
				return receive(event.data);
			let reads = false;
			try {
				reads = new FileReaderSync().readAsArrayBuffer(event.data.blob).byteLength === 1;
			} catch {
				// as it says
			}
			globalThis.postMessage({ reads });
		};
		globalThis.postMessage({ ready: true });
	}, () => globalThis.postMessage({ ready: false }));
}

// The page's way to the core's side: { post(message), listen(receive) }, in
// a worker made of `source` where the browser starts one from a blob: URL,
// and otherwise on the page's own thread with `rules` (and `digest`, as
// serve takes it), answering a turn later as a worker does. `where` says
// which. A worker that fails (its own script stopped, or the browser ended
// it, as it does one out of memory) leaves the step it was taking unanswered: the page's thread
// answers from then on, and the page is told { stopped: true }.
export async function connect(rules, source, digest = undefined) {
	let receive = () => {};
	const onPage = () => {
		const answer = serve(rules, (message) => setTimeout(() => receive(message), 0), digest);
		return (message) => { setTimeout(() => answer(message), 0); };
	};
	const worker = source === null ? null : await startWorker(source);
	const connection = { where: worker === null ? "page" : "worker", listen: (to) => { receive = to; } };
	if (worker === null)
		return { ...connection, post: onPage() };
	let post = (message) => worker.postMessage(message);
	const stopped = (event) => {
		event.preventDefault();
		worker.terminate();
		post = onPage();
		receive({ stopped: true });
	};
	worker.onmessage = (event) => receive(event.data);
	worker.onerror = stopped;
	worker.onmessageerror = stopped;
	return { ...connection, post: (message) => post(message) };
}

// How long a worker may take to say it started before the page's thread
// does its work: a core compiled at once takes well under a second.
const startWait = 10000;

async function startWorker(source) {
	let url = null;
	try {
		url = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
		const worker = new Worker(url);
		const heard = () => new Promise((resolve) => {
			const timer = setTimeout(() => resolve({}), startWait);
			worker.onmessage = (event) => {
				clearTimeout(timer);
				resolve(event.data);
			};
			worker.onerror = (event) => {
				event.preventDefault();
				clearTimeout(timer);
				resolve({});
			};
		});
		// WebKit starts the worker of a page opened from disk, but the worker
		// can read no Blob, not even one the page made: every read fails
		// as for a file gone.
		if ((await heard()).ready) {
			const reads = heard();
			worker.postMessage({ kind: "reads", blob: new Blob([new Uint8Array(1)]) });
			if ((await reads).reads)
				return worker;
		}
		worker.terminate();
	} catch {
		// No worker from a blob: URL here: the page's thread does its work.
	} finally {
		if (url !== null)
			URL.revokeObjectURL(url);
	}
	return null;
}
