// What a choice holds, as the page answers it. One function, `holds`,
// decides what the files chosen together, or the files of one zip, are:
// an image, a game's set of two chips (which the core knows), several
// games to pick from, or nothing the page takes; the zip reader only reads.
import { asIs } from "./core.mjs";
import { blobOf, failureOf, heldReader, joined, readerOf, readFailure, whenRead } from "./read.mjs";
import { openArchive, startsAsZip, tooMuch, whyUnreadable } from "./zip.mjs";
import { hex32 } from "./words.mjs";
import { byteCount, msg, nameArg, visibleName } from "./texts.mjs";

// An answer: `lines` to show, each a message (texts.mjs), the first its
// headline; `refused` when nothing is offered, `takes` when the answer
// should say which images the page takes, `picks` where the choice holds
// several games' sets, for the user to pick one ({ set, name, title }: the
// set's number, its name and its game's); `image` when a game was found:
// the name its downloads are named after, the name shown (a message), its
// size, its game, the switch byte built into it (-1 for none), the size of
// the copier header left out in front of it (where one was), the core's
// image (which the answer's owner closes) and its reader, the Blob its
// bytes are saved from, and the file on disk whose bytes they are (null
// for an entry of a zip, whose Blob is made of its inflated bytes). null
// when a later choice has taken its place (`current` turned false) before
// it was done; then nothing of it is left open.

const refused = (lines, takes = false) => ({ lines, refused: true, takes });
// The program's line for a file that holds none of the games, whose
// English make_page.py checks against the core's.
const unsupported = (shown) => msg("answer.unsupported", { name: shown });
const tooLarge = (shown) => refused([unsupported(shown), msg("answer.too-large")]);
const unread = (shown, why) => refused([msg("answer.unread", { name: shown, why })]);
const zipRefused = (zip, why, takes = false) => refused([msg("answer.zip-refused", { name: nameArg(zip.name), why })], takes);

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

// The line for an image whose CRC32 is that of a set's two chips joined as
// MAME dumped them; none for any other.
async function joinedDump(rules, image, reader, size) {
	if (size !== 2 * rules.set(0).chipSize)
		return [];
	const crc = await whenRead(reader, () => image.crc32());
	const set = rules.set(crc < 0 ? -1 : rules.setOfJoinedImage(hex32(crc), size));
	return set === null ? [] : [msg("set.image-mames", { set: set.name, ic3: set.chips[0].name, ic2: set.chips[1].name })];
}

// The answer for an image read by `reader`, with what it is saved from;
// `lines` follow the detection where a game is found.
async function found(rules, reader, size, names, saved, current, lines = null) {
	const image = rules.open(size, reader);
	if (image === null)
		return tooLarge(names.shown);
	const answer = await examine(rules, image, reader, size, names.shown);
	if (!answer.refused)
		answer.lines.push(...(lines ?? await joinedDump(rules, image, reader, size)));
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

// The answer for the files chosen together (most often one); `header`
// (512) asks for the image behind a copier header of that many bytes, in
// the one file or in the one file of its zip, and `pick` for one set of
// those a choice holds, by its number. The files themselves are only read.
export async function openChosen(rules, files, current, { header = 0, pick = -1 } = {}) {
	let answer;
	try {
		answer = files.length === 1 ? await openFile(rules, files[0], current, header, pick)
			: await holds(rules, files.map(fileMember), {}, current, pick);
		if (header > 0 && answer?.image) {
			answer.lines.push(msg("answer.header-removed", { size: header }));
			answer.image.header = header;
		}
	} catch (error) {
		// A read of part of one failed, such as its zip directory's or a
		// file's in it as it was inflated, or the memory for it was refused.
		const failed = [];
		for (const file of files)
			failed.push({ file, why: await failureOf(error, file) });
		const first = failed.find(({ why }) => why.key === "read.gone") ?? failed[0];
		answer = unread(nameArg(first.file.name), first.why);
	}
	if (!current()) {
		answer?.image?.image.close();
		return null;
	}
	return answer;
}

const fileMember = (file) => ({ name: file.name, shown: nameArg(file.name), size: file.size, crc32: null, file });
const entryMember = (entry) => ({ name: entry.name, shown: nameArg(entry.name), size: entry.size, crc32: hex32(entry.crc), entry });

// A file named .zip is opened as an archive first; any other is opened as
// an archive only where it holds no game itself, so that an image costs no
// read more than its own: one that begins as an archive, or one that ends
// as one does, such as a program with an archive appended (a
// self-extracting archive, which unzip opens too).
async function openFile(rules, file, current, header, pick) {
	const named = file.name.toLowerCase().endsWith(".zip");
	const beginsAsZip = async () => header === 0 && startsAsZip(new Uint8Array(await file.slice(0, 4).arrayBuffer()));
	let notZip = "";
	const asZip = async () => {
		const archive = await openArchive(file, probeOf(rules));
		if (!current())
			return null;
		if (archive.notZip !== undefined) {
			notZip = archive.notZip;
			return undefined;
		}
		if (archive.refusal)
			return zipRefused(file, archive.refusal);
		return holds(rules, archive.entries.filter((entry) => !entry.folder).map(entryMember), { zip: file, archive, header }, current, pick);
	};
	// The header to leave out is the zip's file's where the file is a zip.
	if (named || (header > 0 && startsAsZip(new Uint8Array(await file.slice(0, 4).arrayBuffer())))) {
		const answer = await asZip();
		if (answer !== undefined)
			return answer;
	}
	if (!current())
		return null;
	const answer = header > 0 ? await imageAnswer(rules, file, current, header) : await holds(rules, [fileMember(file)], {}, current, pick);
	if (answer === null)
		return null;
	// One of 4 GiB or more is no image the program takes, nor an archive the
	// page opens (which only zip64 makes so large): it is read no further.
	if (answer.refused && !named && header === 0 && file.size <= 0xffffffff) {
		const zipped = await asZip();
		if (zipped !== undefined)
			return zipped;
	}
	// Not a zip after all: a ROM may begin with the same four bytes.
	if (notZip && answer.refused && await beginsAsZip())
		return refused([msg("answer.not-zip", { name: nameArg(file.name), why: notZip })]);
	if (!answer.refused && named)
		answer.lines.push(msg("answer.named-zip"));
	return answer;
}

// What the files chosen together, or the files of a zip (`place.zip`, read
// by `place.archive`), hold: the core says which are a set's chips, known
// by their names or, renamed, by their CRC32 (a chosen file of a chip's
// size is summed for it). A whole set is joined; half a set, chips of
// several sets and a chip of the wrong size are refused; several sets are
// listed for the user to pick one. Files that are no chips are an image
// where one file was chosen, the game of a zip where it holds one, and
// otherwise nothing.
async function holds(rules, members, place, current, pick) {
	const chipSize = rules.set(0).chipSize;
	for (const member of members) {
		if (member.crc32 === null && member.size === chipSize) {
			member.sums = await fileSums(rules, member.file);
			member.crc32 = member.sums.crc32;
			if (!current())
				return null;
		}
	}
	const sets = rules.chooseSet(members, pick);
	const where = place.zip ? nameArg(place.zip.name) : undefined;
	const nameOf = (number) => rules.set(number).name;
	if (sets.finding === "whole")
		return joinedAnswer(rules, sets, sets.chips.map((k) => members[k]), place, current);
	if (sets.finding === "half") {
		const set = rules.set(sets.set);
		const have = members[sets.chips.find((k) => k >= 0)];
		return refused([msg("set.half", { name: where ?? have.shown, set: set.name, missing: set.chips[sets.missing].name })]);
	}
	if (sets.finding === "mixed") {
		const named = { list: sets.sets.map(nameOf) };
		return refused([where ? msg("set.mixed", { name: where, sets: named }) : msg("set.mixed-chosen", { sets: named })]);
	}
	if (sets.finding === "several") {
		const picks = sets.sets.map((set) => ({ set, name: nameOf(set), title: rules.title(rules.set(set).game) }));
		const games = { all: picks.map(({ name, title }) => msg("set.game", { title, set: name })), between: "list.comma" };
		return { ...refused([where ? msg("set.several", { name: where, games }) : msg("set.several-chosen", { games })]), picks };
	}
	if (sets.finding === "wrong-size") {
		const wrong = members[sets.wrong];
		return refused([msg("set.wrong-size", { chip: wrong.shown, size: byteCount(wrong.size), chipSize: byteCount(chipSize) })]);
	}
	if (place.archive)
		return archiveAnswer(rules, place, current);
	if (members.length === 1)
		return imageAnswer(rules, members[0].file, current, 0);
	return refused([msg("answer.several", { count: members.length })]);
}

// The CRC32 and SHA-1 of a file (in hex), read whole by the core.
async function fileSums(rules, file) {
	const sums = await sumsOf(rules, readerOf(file), file.size);
	if (sums === null)
		throw new RangeError("the file could not be read");
	return sums;
}

async function sumsOf(rules, reader, size) {
	const image = rules.open(size, reader);
	try {
		return await image.sums(asIs.all, -1);
	} finally {
		image.close();
	}
}

// A set's two chips joined, ic3 then ic2, as one image named after the set,
// with the line that says whether they are MAME's dump.
async function joinedAnswer(rules, sets, chips, place, current) {
	const set = rules.set(sets.set);
	let saved;
	let bytes = null;
	if (place.archive) {
		for (const chip of chips) {
			const why = whyUnreadable(chip.entry);
			const got = why ? { damaged: why } : await place.archive.read(chip.entry);
			if (!current())
				return null;
			if (!got.bytes)
				return zipRefused(place.zip, got.refusal ?? got.damaged.why);
			chip.bytes = got.bytes;
			chip.sums = await sumsOf(rules, heldReader(got.bytes), got.bytes.length);
		}
		bytes = joined(chips[0].bytes, chips[1].bytes);
		saved = { blob: await blobOf(bytes), file: null };
	} else {
		for (const chip of chips)
			chip.sums ??= await fileSums(rules, chip.file);
		const blob = new Blob([chips[0].file, chips[1].file]);
		saved = { blob, file: blob };
	}
	if (!current())
		return null;
	const differ = chips.map((chip, k) => ({ chip, mame: set.chips[k] }))
		.filter(({ chip }, k) => !rules.chipIsMames(sets.set, k, chip.sums.crc32, chip.sums.sha1))
		.map(({ chip, mame }) => (chip.sums.crc32 !== mame.crc32
			? msg("set.differs", { chip: chip.shown, crc32: chip.sums.crc32, mame: mame.crc32 })
			: msg("set.differs-sha1", { chip: chip.shown, sha1: chip.sums.sha1, mame: mame.sha1 })));
	const pair = { set: set.name, ic3: chips[0].shown, ic2: chips[1].shown };
	const line = differ.length === 0 ? msg("set.joined-mames", pair) : msg("set.joined", { ...pair, differs: { all: differ, between: "set.between" } });
	const shown = place.zip ? msg("answer.in-zip", { entry: set.name, zip: nameArg(place.zip.name) }) : set.name;
	const size = chips[0].size + chips[1].size;
	const reader = bytes !== null ? heldReader(bytes) : readerOf(saved.blob);
	return found(rules, reader, size, { name: set.name, shown }, saved, current, [line]);
}

// The answer for a chosen file read as an image, behind a copier header of
// `header` bytes where one is given.
async function imageAnswer(rules, file, current, header) {
	const size = file.size - header;
	const names = { name: visibleName(file.name), shown: nameArg(file.name) };
	if (size > 0xffffffff)
		return tooLarge(names.shown);
	const image = header > 0 ? file.slice(header) : file;
	return found(rules, readerOf(image), size, names, { blob: image, file: image }, current);
}

// What the core says of bytes held, each asked of an image of its own that
// is closed at once.
function ask(rules, bytes, question, otherwise) {
	const image = rules.open(bytes.length, heldReader(bytes));
	if (image === null)
		return otherwise;
	try {
		return question(image);
	} finally {
		image.close();
	}
}
// A pass of the core, with turns between its pieces.
async function crc32Of(rules, bytes) {
	const image = rules.open(bytes.length, heldReader(bytes));
	const sums = await image?.sums(asIs.crc, -1);
	image?.close();
	return sums ? parseInt(sums.crc32, 16) : -1;
}
// What the zip reader asks of the core of a file's bytes: their CRC32, and
// whether an image's first `reach` bytes hold a game, behind a copier
// header too.
const probeOf = (rules) => ({
	crc32: (bytes) => crc32Of(rules, bytes),
	holdsGame: (bytes) => ask(rules, bytes, (image) => image.detect() !== 0 || image.detectBehindHeader() !== 0, false),
	reach: rules.reach(),
});

// Names in a list, cut after its first dozen.
function listed(items) {
	const shown = items.slice(0, items.length > 12 ? 10 : 12);
	return { list: items.length > shown.length ? [...shown, msg("zip.more", { count: items.length - shown.length })] : shown };
}

// The game of a zip that holds no set: its one file, whatever it holds, or
// of its files large enough to hold a game, the one that holds one; a file
// the page cannot read is left aside, and a zip inside it named as the one
// to unzip.
async function archiveAnswer(rules, { zip, archive, header }, current) {
	const files = archive.entries.filter((entry) => !entry.folder);
	if (files.length === 0) {
		const folders = archive.entries.map((entry) => nameArg(entry.name));
		return zipRefused(zip, folders.length ? msg("zip.only-folders", { folders: { list: folders } }) : msg("zip.no-file"));
	}
	const smallest = rules.smallest();
	const aside = [];
	const candidates = [];
	for (const entry of files) {
		if (entry.size < smallest)
			continue;
		const why = whyUnreadable(entry);
		if (why)
			aside.push({ entry, ...why });
		else
			candidates.push(entry);
	}
	const most = tooMuch(candidates);
	if (most)
		return zipRefused(zip, most);
	const games = [];
	let zipped = null;
	const nested = (entry) => zipRefused(zip, msg("zip.nested", { name: nameArg(entry.name), zip: nameArg(zip.name), base: nameArg(entry.base) }));
	for (const entry of [...candidates].sort((a, b) => a.offset - b.offset)) {
		const got = await archive.read(entry, true);
		if (!current())
			return null;
		if (got.refusal)
			return zipRefused(zip, got.refusal);
		if (got.damaged) {
			aside.push({ entry, ...got.damaged });
			continue;
		}
		// No game in it, which its first bytes tell: the archive's one file
		// is answered from them, measured as the whole file.
		if (got.unread && files.length === 1)
			return entryAnswer(rules, zip, entry, got.unread, [], current, header, entry.size);
		if (got.unread)
			continue;
		const game = ask(rules, got.bytes, (image) => image.detect(), 0);
		if (game === 0 && zipped === null && startsAsZip(got.bytes.subarray(0, 4)))
			zipped = entry;
		if (files.length === 1)
			return zipped ? nested(entry) : entryAnswer(rules, zip, entry, got.bytes, [], current, header);
		if (game !== 0)
			games.push({ entry, game, bytes: games.length === 0 ? got.bytes : null });
	}
	const byIndex = (a, b) => a.entry.index - b.entry.index;
	aside.sort(byIndex);
	games.sort(byIndex);
	if (files.length === 1 && aside.length === 0)
		return entryAnswer(rules, zip, files[0], files[0].size === 0 ? new Uint8Array(0) : null, [], current, header);
	if (games.length === 0 && zipped)
		return nested(zipped);
	if (games.length === 0 && aside.length > 0)
		return zipRefused(zip, aside[0].why);
	if (games.length === 0)
		return zipRefused(zip, msg("zip.no-game", { count: files.length, files: listed(files.map((e) => nameArg(e.name))) }), true);
	if (games.length > 1) {
		const which = games.map(({ entry, game }) => msg("zip.file-game", { name: nameArg(entry.name), title: rules.title(game) }));
		return zipRefused(zip, msg("zip.several-games", { count: games.length, files: listed(which) }));
	}
	const [{ entry, bytes }] = games;
	const lines = [msg("zip.the-one", { count: files.length, zip: nameArg(zip.name), files: listed(files.map((e) => nameArg(e.name))) })];
	if (aside.length > 0) {
		const left = listed(aside.map((a) => msg("zip.file-why", { name: nameArg(a.entry.name), why: a.short })));
		lines.push(aside.length === 1 ? msg("zip.aside-one", { files: left }) : msg("zip.aside", { files: left }));
	}
	return entryAnswer(rules, zip, entry, bytes, lines, current, header);
}

// The answer for a file of a zip of `size` bytes, whose bytes (null for a
// file too small to hold a game, which was not read; only its first where
// they hold none) are made one Blob, which the core then reads as it reads
// a file.
async function entryAnswer(rules, zip, entry, bytes, lines, current, header, size = bytes?.length) {
	const shown = msg("answer.in-zip", { entry: nameArg(entry.name), zip: nameArg(zip.name) });
	if (bytes === null)
		return refused([unsupported(shown)], true);
	const whole = await blobOf(bytes);
	const blob = header > 0 ? whole.slice(header) : whole;
	const reader = heldReader(bytes, header);
	const answer = await found(rules, reader, size - header, { name: entry.base, shown }, { blob, file: null }, current);
	answer?.lines.push(...lines);
	return answer;
}
