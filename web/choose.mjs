// What a chosen file holds, as the page answers it.
import { readFailure, readWhole } from "./read.mjs";
import { openZip, startsAsZip } from "./zip.mjs";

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
		return refused([rules.detectionLine(shown), "It is 4 GiB or more: the program takes no image that large. Nothing is written."]);
	const game = rules.detect();
	if (game !== 0)
		return { lines: [`${shown}: ${rules.detectionLine(shown)}`], game };
	const lines = [rules.detectionLine(shown)];
	if (bytes.length === 0)
		return refused([...lines, "The file is empty."], true);
	const behind = rules.detectAfterHeader();
	if (behind === 0)
		return refused(lines, true);
	return refused([...lines, `It holds ${rules.title(behind)} behind a 512-byte copier header: remove the header first, then choose the image again. Nothing is written.`]);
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
		return refused([`${file.name} could not be read: ${await readFailure(file)} Nothing is written.`]);
	}
}

// A file named .zip is opened as an archive first; any other is read whole
// and opened as an archive only where it begins as one and holds no game
// itself, so that an image costs no read more than its own.
async function openFile(rules, file, current) {
	const named = file.name.toLowerCase().endsWith(".zip");
	let notZip = "";
	const asZip = async () => {
		const answer = await openZipped(rules, file, current);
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
		return refused([rules.detectionLine(file.name), "It is 4 GiB or more: the program takes no image that large. Nothing is written."]);
	const read = await readWhole(file);
	if (!current())
		return null;
	if (read.failure)
		return refused([`${file.name} could not be read: ${read.failure} Nothing is written.`]);
	const answer = found(examine(rules, read.bytes, file.name), read.bytes, file.name, file.name, file);
	if (answer.refused && !named && startsAsZip(read.bytes.subarray(0, 4))) {
		const zipped = await asZip();
		if (zipped !== undefined)
			return zipped;
	}
	// Not a zip after all: a ROM may begin with the same four bytes.
	if (notZip && answer.refused && startsAsZip(read.bytes.subarray(0, 4)))
		return refused([answer.lines[0], `It begins as a zip archive does, but ${notZip}`]);
	if (!answer.refused && named)
		answer.lines.push("It is named .zip but is not a zip archive: it was read as the image itself.");
	return answer;
}

// The answer for a zip archive; { notZip } when it is none.
async function openZipped(rules, zip, current) {
	const probe = {
		crc32: (bytes) => (rules.hold(bytes) ? rules.imageCrc32() : -1),
		detect: (bytes) => (rules.hold(bytes) ? rules.detect() : 0),
		title: rules.title,
		smallest: rules.smallest(),
	};
	const answer = await openZip(zip, probe, current);
	if (answer === null || answer.notZip !== undefined)
		return answer;
	if (answer.refusal)
		return refused([`${zip.name}: ${answer.refusal}`], answer.noGame === true);
	const { entry, bytes, lines } = answer;
	const shown = `${entry.name} in ${zip.name}`;
	// A file too small to hold any game was not read.
	if (bytes === null)
		return refused([rules.detectionLine(shown)], true);
	const opened = found(examine(rules, bytes, shown), bytes, entry.base, shown, null);
	opened.lines.push(...lines);
	return opened;
}
