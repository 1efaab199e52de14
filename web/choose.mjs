// What a chosen file holds, as the page answers it.
import { listWords } from "./words.mjs";
import { blobOf, heldReader, readerOf, readFailure } from "./read.mjs";
import { entryRefusal, readDirectory, readEntry, startsAsZip } from "./zip.mjs";

// An answer: `lines` to show, the first its headline; `refused` when
// nothing is offered, `takes` when the answer should say which images the
// page takes; `image` when a game was found: the name its downloads are
// named after, the name shown, its size, its game, the switch byte built
// into it (-1 for none), the core's image (which the answer's owner
// closes), the Blob its bytes are saved from, and the file
// on disk whose bytes they are (null for an entry of a zip, whose Blob is
// made of its inflated bytes). null when a later choice has taken its place (`current`
// turned false) before it was done; then nothing of it is left open.

const refused = (lines, takes = false) => ({ lines, refused: true, takes });
const tooLarge = (rules, shown) =>
	refused([rules.detectionLine(0, shown), "It is 4 GiB or more: the program takes no image that large. Nothing is written."]);
const unread = (shown, why) => refused([`${shown} could not be read: ${why} Nothing is written.`]);

// The answer for one image the core holds, which is closed unless a game
// is found in it.
function examine(rules, image, size, shown) {
	const game = image.detect();
	if (game !== 0)
		return { lines: [`${shown}: ${rules.detectionLine(game, shown)}`], game };
	const lines = [rules.detectionLine(0, shown)];
	const behind = size === 0 ? 0 : image.detectBehindHeader();
	image.close();
	if (size === 0)
		return refused([...lines, "The file is empty."], true);
	if (behind === 0)
		return refused(lines, true);
	return refused([...lines, `It holds ${rules.title(behind)} behind a 512-byte copier header: remove the header first, then choose the image again. Nothing is written.`]);
}

// The answer for an image read by `reader`, with what it is saved from.
async function found(rules, reader, size, names, saved, current) {
	const image = rules.open(size, reader);
	if (image === null)
		return tooLarge(rules, names.shown);
	const answer = examine(rules, image, size, names.shown);
	if (reader.failed) {
		if (!answer.refused)
			image.close();
		return current() ? unread(names.shown, await readFailure(saved.blob)) : null;
	}
	if (answer.refused)
		return answer;
	return { ...answer, image: { ...names, size, game: answer.game, built: image.builtIn(), image, ...saved } };
}

export async function openChosen(rules, file, current) {
	let answer;
	try {
		answer = await openFile(rules, file, current);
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
async function openFile(rules, file, current) {
	const named = file.name.toLowerCase().endsWith(".zip");
	let notZip = "";
	const asZip = async () => {
		const answer = await zipAnswer(rules, file, current);
		if (answer?.notZip === undefined)
			return answer;
		notZip = answer.notZip;
		return undefined;
	};
	if (named) {
		const answer = await asZip();
		if (answer !== undefined)
			return answer;
	}
	if (!current())
		return null;
	if (file.size > 0xffffffff)
		return tooLarge(rules, file.name);
	const reader = await readerOf(file);
	if (!current())
		return null;
	if (reader === null)
		return unread(file.name, await readFailure(file));
	const answer = await found(rules, reader, file.size, { name: file.name, shown: file.name }, { blob: file, file }, current);
	const beginsAsZip = () => startsAsZip(reader.read(0, 4));
	if (answer.refused && !named && beginsAsZip()) {
		const zipped = await asZip();
		if (zipped !== undefined)
			return zipped;
	}
	// Not a zip after all: a ROM may begin with the same four bytes.
	if (notZip && answer.refused && beginsAsZip())
		return refused([answer.lines[0], `It begins as a zip archive does, but ${notZip}`]);
	if (!answer.refused && named)
		answer.lines.push("It is named .zip but is not a zip archive: it was read as the image itself.");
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
		crc32: (bytes) => ask(bytes, (image) => image.crc32()) ?? -1,
		detect: (bytes) => ask(bytes, (image) => image.detect()) ?? 0,
		title: rules.title,
	};
}

// The answer for a zip archive; { notZip } when it is none. The entry
// taken is made one Blob, which the core then reads as it reads a file.
async function zipAnswer(rules, zip, current) {
	const opened = await openZip(zip, probeOf(rules), current);
	if (opened === null || opened.notZip !== undefined)
		return opened;
	if (opened.refusal)
		return refused([`${zip.name}: ${opened.refusal}`], opened.takes);
	const { entry, bytes, lines } = opened;
	const blob = blobOf(bytes);
	const reader = typeof FileReaderSync === "function" ? await readerOf(blob) : heldReader(bytes);
	const shown = `${entry.name} in ${zip.name}`;
	const answer = await found(rules, reader, bytes.length, { name: entry.base, shown }, { blob, file: null }, current);
	answer.lines.push(...lines);
	return answer;
}

// A zip's entry that holds a game, in the pieces it was inflated in:
// { entry, bytes, game, lines } with the lines the answer adds; { refusal }
// (with `takes` where the answer should say which images the page takes),
// { notZip }, or null when overtaken.
async function openZip(zip, probe, current) {
	const directory = await readDirectory(zip);
	if (!current())
		return null;
	if (directory.notZip || directory.refusal)
		return directory;
	const files = directory.entries.filter((entry) => !entry.folder);
	// A long list is cut after its first dozen names.
	const shown = files.slice(0, files.length > 12 ? 10 : 12).map((entry) => entry.name);
	const names = listWords(files.length > shown.length ? [...shown, `${files.length - shown.length} more`] : shown);
	if (files.length === 0) {
		const folders = directory.entries.map((entry) => entry.name);
		return { refusal: `the archive holds no file${folders.length ? `, only ${listWords(folders)}` : ""}. Nothing was done.` };
	}
	for (const entry of files) {
		const why = entryRefusal(entry);
		if (why)
			return { refusal: `${why} Nothing was done.` };
	}
	const games = [];
	for (const entry of files) {
		const read = await readEntry(zip, entry, probe.crc32);
		if (!current())
			return null;
		if (read.refusal)
			return { refusal: read.refusal };
		if (files.length === 1)
			return { entry, bytes: read.bytes, game: probe.detect(read.bytes), lines: [] };
		const game = probe.detect(read.bytes);
		if (game !== 0)
			games.push({ entry, game, bytes: games.length === 0 ? read.bytes : null });
	}
	if (games.length === 0)
		return { refusal: `none of its ${files.length} files holds a supported game: it holds ${names}. Nothing was done.`, takes: true };
	if (games.length > 1) {
		const which = games.map(({ entry, game }) => `${entry.name} (${probe.title(game)})`);
		return { refusal: `${games.length} of its files hold a supported game: ${listWords(which)}. Nothing was done: unzip the one you want, then choose it.` };
	}
	const [{ entry, bytes, game }] = games;
	return { entry, bytes, game, lines: [`Of the ${files.length} files in ${zip.name} (${names}), this is the one that holds a supported game.`] };
}
