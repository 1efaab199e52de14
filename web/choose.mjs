// What a chosen file holds, as the page answers it.
import { listWords } from "./words.mjs";
import { readFailure, readWhole } from "./read.mjs";
import { entryRefusal, readDirectory, readEntry, startsAsZip } from "./zip.mjs";

// An answer: `lines` to show, the first its headline; `refused` when
// nothing is offered, `takes` when the answer should say which images the
// page takes; `image` when a game was found: the name its downloads are
// named after, the name shown, its bytes, its game, and the file on disk
// whose bytes they are (none for an entry of a zip). null when a later
// choice has taken its place (`current` turned false) before it was done.

const refused = (lines, takes = false) => ({ lines, refused: true, takes });

// The answer for one image's bytes, which the core then holds.
function examine(rules, bytes, shown) {
	if (!rules.hold(bytes))
		return refused([rules.detectionLine(shown), "It is 4 GiB or more: the program takes no image that large. Nothing is offered."]);
	const game = rules.detect();
	if (game !== 0)
		return { lines: [`${shown}: ${rules.detectionLine(shown)}`], game };
	const lines = [rules.detectionLine(shown)];
	if (bytes.length === 0)
		return refused([...lines, "The file is empty."], true);
	const behind = rules.detectAfterHeader();
	if (behind === 0)
		return refused(lines, true);
	return refused([...lines, `It holds ${rules.title(behind)} behind a 512-byte copier header: remove the header first, then choose the image again. Nothing is offered.`]);
}

function found(answer, bytes, name, shown, file) {
	if (answer.refused)
		return answer;
	return { ...answer, image: { name, shown, bytes, game: answer.game, file } };
}

export async function openChosen(rules, file, current) {
	try {
		return await openFile(rules, file, current);
	} catch {
		// A read of part of it failed, such as its zip directory's.
		if (!current())
			return null;
		return refused([`${file.name} could not be read: ${await readFailure(file)} Nothing is offered.`]);
	}
}

// A file named .zip is opened as an archive first; any other is read whole
// and opened as an archive only where it begins as one and holds no game
// itself, so that an image costs no read more than its own.
async function openFile(rules, file, current) {
	const named = file.name.toLowerCase().endsWith(".zip");
	let notZip = "";
	const asZip = async () => {
		const answer = await openZip(rules, file, current);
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
	if (!rules.take(file.size))
		return refused([rules.detectionLine(file.name), "It is 4 GiB or more: the program takes no image that large. Nothing is offered."]);
	const read = await readWhole(file);
	if (!current())
		return null;
	if (read.failure)
		return refused([`${file.name} could not be read: ${read.failure} Nothing is offered.`]);
	const answer = found(examine(rules, read.bytes, file.name), read.bytes, file.name, file.name, file);
	if (answer.refused && !named && startsAsZip(read.bytes.subarray(0, 4))) {
		const zipped = await asZip();
		if (zipped !== undefined)
			return zipped;
	}
	// Not a zip after all: a ROM may begin with the same four bytes.
	if (notZip && answer.refused && startsAsZip(read.bytes.subarray(0, 4)))
		return refused([`${file.name}: it begins as a zip archive does, but ${notZip} Nothing is offered.`]);
	if (!answer.refused && named)
		answer.lines.push("It is named .zip but is not a zip archive: it was read as the image itself.");
	return answer;
}

// The answer for a zip archive; { notZip } when it is none.
async function openZip(rules, zip, current) {
	const directory = await readDirectory(zip);
	if (!current())
		return null;
	const nothing = (why, takes = false) => refused([`${zip.name}: ${why}`], takes);
	if (directory.notZip)
		return directory;
	if (directory.refusal)
		return nothing(directory.refusal);
	const files = directory.entries.filter((entry) => !entry.folder);
	// A long list is cut after its first dozen names.
	const shown = files.slice(0, files.length > 12 ? 10 : 12).map((entry) => entry.name);
	const names = listWords(files.length > shown.length ? [...shown, `${files.length - shown.length} more`] : shown);
	if (files.length === 0) {
		const folders = directory.entries.map((entry) => entry.name);
		return nothing(`the archive holds no file${folders.length ? `, only ${listWords(folders)}` : ""}. Nothing is offered.`);
	}
	for (const entry of files) {
		const why = entryRefusal(entry);
		if (why)
			return nothing(`${why} Nothing is offered.`);
	}
	const crc32 = (bytes) => (rules.hold(bytes) ? rules.imageCrc32() : -1);
	const games = [];
	let only = null;
	// A zip in the zip, which the page does not open: the one to unzip.
	let zipped = null;
	const nested = (entry) => nothing(`${entry.name} is a zip archive itself, which the page does not open inside another: unzip ${zip.name} first, then choose ${entry.base}. Nothing is offered.`);
	for (const entry of files) {
		const read = await readEntry(zip, entry, crc32);
		if (!current())
			return null;
		if (read.refusal)
			return nothing(read.refusal);
		if (files.length === 1) {
			only = read.bytes;
			break;
		}
		rules.hold(read.bytes);
		const game = rules.detect();
		if (game !== 0)
			games.push({ entry, game, bytes: games.length === 0 ? read.bytes : null });
		else if (!zipped && startsAsZip(read.bytes.subarray(0, 4)))
			zipped = entry;
	}
	const shownName = (entry) => `${entry.name} in ${zip.name}`;
	if (only !== null) {
		const answer = found(examine(rules, only, shownName(files[0])), only, files[0].base, shownName(files[0]), null);
		return answer.refused && startsAsZip(only.subarray(0, 4)) ? nested(files[0]) : answer;
	}
	if (games.length === 0 && zipped)
		return nested(zipped);
	if (games.length === 0)
		return nothing(`none of its ${files.length} files holds a supported game: it holds ${names}. Nothing is offered.`, true);
	if (games.length > 1) {
		const which = games.map(({ entry, game }) => `${entry.name} (${rules.title(game)})`);
		return nothing(`${games.length} of its files hold a supported game: ${listWords(which)}. Unzip the one you want, then choose it. Nothing is offered.`);
	}
	const [{ entry, bytes }] = games;
	const answer = found(examine(rules, bytes, shownName(entry)), bytes, entry.base, shownName(entry), null);
	answer.lines.push(`Of the ${files.length} files in ${zip.name} (${names}), this is the one that holds a supported game.`);
	return answer;
}
