// What a chosen file holds, as the page answers it.
import { asIs } from "./core.mjs";
import { blobOf, heldReader, readerOf, readFailure, whenRead } from "./read.mjs";
import { openZip, startsAsZip } from "./zip.mjs";
import { msg } from "./texts.mjs";

// An answer: `lines` to show, each a message (texts.mjs), the first its
// headline; `refused` when nothing is offered, `takes` when the answer
// should say which images the page takes; `image` when a game was found:
// the name its downloads are named after, the name shown (a message), its
// size, its game, the switch byte built into it (-1 for none), the core's
// image (which the answer's owner closes) and its reader, the Blob its
// bytes are saved from, and the file on disk whose bytes they are (null
// for an entry of a zip, whose Blob is made of its inflated bytes). null when a later choice
// has taken its place (`current` turned false) before it was done; then
// nothing of it is left open.

const refused = (lines, takes = false) => ({ lines, refused: true, takes });
// The program's line for a file that holds none of the games, whose
// English make_page.py checks against the core's.
const unsupported = (shown) => msg("answer.unsupported", { name: shown });
const tooLarge = (shown) => refused([unsupported(shown), msg("answer.too-large")]);
const unread = (shown, why) => refused([msg("answer.unread", { name: shown, why })]);

// The answer for one image the core holds, which is closed unless a game
// is found in it.
async function examine(rules, image, reader, size, shown) {
	const game = await whenRead(reader, () => image.detect());
	if (game !== 0)
		return { lines: [msg("answer.detected", { name: shown, title: rules.title(game) })], game };
	const lines = [unsupported(shown)];
	const behind = size === 0 ? 0 : await whenRead(reader, () => image.detectBehindHeader());
	image.close();
	if (size === 0)
		return refused([...lines, msg("answer.empty")], true);
	if (behind === 0)
		return refused(lines, true);
	return { ...refused([...lines, msg("answer.headered", { title: rules.title(behind) })]), headered: true };
}

// The answer for an image read by `reader`, with what it is saved from.
async function found(rules, reader, size, names, saved, current) {
	const image = rules.open(size, reader);
	if (image === null)
		return tooLarge(names.shown);
	const answer = await examine(rules, image, reader, size, names.shown);
	const built = answer.refused || reader.failed ? -1 : await whenRead(reader, () => image.builtIn());
	if (reader.failed) {
		if (!answer.refused)
			image.close();
		return current() ? unread(names.shown, await readFailure(saved.blob)) : null;
	}
	if (answer.refused)
		return answer;
	return { ...answer, image: { ...names, size, game: answer.game, built, image, reader, ...saved } };
}

// The answer for a chosen file; with `header` (512), for the image behind
// a copier header of that many bytes, in the file or in the one file of
// its zip. The chosen file itself is only read.
export async function openChosen(rules, file, current, header = 0) {
	let answer;
	try {
		answer = await openFile(rules, file, current, header);
		if (header > 0 && answer?.image)
			answer.lines.push(msg("answer.header-removed", { size: header }));
	} catch {
		// A read of part of it failed, such as its zip directory's.
		answer = unread(file.name, await readFailure(file));
	}
	if (!current()) {
		answer?.image?.image.close();
		return null;
	}
	return answer;
}

// A file named .zip is opened as an archive first; any other is opened as
// an archive only where it begins as one and holds no game itself, so that
// an image costs no read more than its own.
async function openFile(rules, file, current, header) {
	const named = file.name.toLowerCase().endsWith(".zip");
	let notZip = "";
	const asZip = async () => {
		const answer = await zipAnswer(rules, file, current, header);
		if (answer?.notZip === undefined)
			return answer;
		notZip = answer.notZip;
		return undefined;
	};
	// The header to leave out is the zip's file's where the file is a zip.
	if (named || (header > 0 && startsAsZip(new Uint8Array(await file.slice(0, 4).arrayBuffer())))) {
		const answer = await asZip();
		if (answer !== undefined)
			return answer;
	}
	if (!current())
		return null;
	const size = file.size - header;
	if (size > 0xffffffff)
		return tooLarge(file.name);
	const image = header > 0 ? file.slice(header) : file;
	const reader = readerOf(image);
	const answer = await found(rules, reader, size, { name: file.name, shown: file.name }, { blob: image, file: image }, current);
	if (answer === null)
		return null;
	const beginsAsZip = async () => header === 0 && startsAsZip(await whenRead(reader, () => reader.read(0, 4)));
	if (answer.refused && !named && await beginsAsZip()) {
		const zipped = await asZip();
		if (zipped !== undefined)
			return zipped;
	}
	// Not a zip after all: a ROM may begin with the same four bytes.
	if (notZip && answer.refused && await beginsAsZip())
		return refused([msg("answer.not-zip", { name: file.name, why: notZip })]);
	if (!answer.refused && named)
		answer.lines.push(msg("answer.named-zip"));
	return answer;
}

// What the zip reader asks of the core about an entry's bytes, each asked
// of an image of its own that is closed at once.
function probeOf(rules) {
	const ask = (bytes, question) => {
		const image = rules.open(bytes.length, heldReader(bytes));
		if (image === null)
			return null;
		try {
			return question(image);
		} finally {
			image.close();
		}
	};
	return {
		// A pass of the core, with turns between its pieces.
		crc32: async (bytes) => {
			const image = rules.open(bytes.length, heldReader(bytes));
			const sums = await image?.sums(asIs.crc, -1);
			image?.close();
			return sums ? parseInt(sums.crc32, 16) : -1;
		},
		detect: (bytes) => ask(bytes, (image) => image.detect()) ?? 0,
		title: rules.title,
		smallest: rules.smallest(),
	};
}

// The answer for a zip archive; { notZip } when it is none. The entry
// taken is made one Blob, which the core then reads as it reads a file.
async function zipAnswer(rules, zip, current, header) {
	const opened = await openZip(zip, probeOf(rules), current);
	if (opened === null || opened.notZip !== undefined)
		return opened;
	if (opened.refusal)
		return refused([msg("answer.zip-refused", { name: zip.name, why: opened.refusal })], opened.noGame === true);
	const { entry, bytes, lines } = opened;
	const shown = msg("answer.in-zip", { entry: entry.name, zip: zip.name });
	// A file too small to hold any game was not read.
	if (bytes === null)
		return refused([unsupported(shown)], true);
	const blob = header > 0 ? blobOf(bytes).slice(header) : blobOf(bytes);
	const reader = heldReader(bytes, header);
	const answer = await found(rules, reader, bytes.length - header, { name: entry.base, shown }, { blob, file: null }, current);
	answer?.lines.push(...lines);
	return answer;
}
