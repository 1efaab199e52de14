// The core's side of the page: one owner of the image chosen, run in a
// worker of its own so that the page's thread never reads an image or sums
// it, or on the page's thread where a browser will not start the worker.
// The page asks by messages and is answered by messages, each carrying the
// number of the choice (`seq`) and of the setting (`offer`) it is for; a
// choice overtaken is dropped whatever step it had reached, and its image
// closed.
import { bindCore } from "./core.mjs";
import { openChosen } from "./choose.mjs";
import { failureOf, isGone, piecesOf, readFailure } from "./read.mjs";

// A turn for the messages waiting, so that a step of a setting no longer
// offered is never started.
const later = () => new Promise((resolve) => setTimeout(resolve, 0));

// Answers the page's messages through `post(message, transfer)`:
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
export function serve(rules, post) {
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
				const { image, ...shown } = answer.image;
				chosen = { image, blob: shown.blob, file: shown.file, header: shown.header ?? 0, facts: null };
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
			const headered = mine.header > 0 ? mine.image.ips(value, true) : null;
			post({ seq, offer, changes: mine.image.changes(value), ips: mine.image.ips(value), headered });
			await later();
			if (!still())
				return;
			const sums = await mine.image.sums(mine.facts === null, value);
			if (!still())
				return;
			if (sums === null)
				return fail(mine, seq);
			mine.facts ??= { crc32: sums.crc32, sha1: sums.sha1, source: sums.source };
			post({ seq, offer, sums: { ...mine.facts, patched: sums.patched } });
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
			while (chosen === mine && mine.facts === null)
				await later();
			let unchanged = mine.file === null;
			if (!unchanged && mine.facts !== null) {
				// An image of its own, read whole once more from the file.
				const none = () => new Uint8Array(0);
				const again = rules.open(mine.file.size, { read: none, pieces: () => piecesOf(mine.file) });
				if (again) {
					const sums = await again.sums(true, -1);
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
// and otherwise on the page's own thread with `rules`, answering a turn
// later as a worker does. `where` says which. A worker that fails (its
// own script stopped, or the browser ended it, as it does one out of
// memory) leaves the step it was taking unanswered: the page's thread
// answers from then on, and the page is told { stopped: true }.
export async function connect(rules, source) {
	let receive = () => {};
	const onPage = () => {
		const answer = serve(rules, (message) => setTimeout(() => receive(message), 0));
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
