// The page's words in the user's language. The modules answer in messages,
// { key, args }, never in words, so that an answer already shown is shown
// again in another language without being made again; the page renders them.
// The texts are doc/texts/<language>.json, which make_page.py joins into the
// page, each language with every text English has and the same
// placeholders; the guide's own words are translated by their English text.

// A message: the text `key` of the language, its {placeholders} filled from
// `args`. An argument is a string or number (as it stands), { number } (as
// the language writes numbers), { code } (shown as code), { guide } (a text
// of the switch guide, translated), { list, last } (items joined as the
// language joins them, `last` "and" or "or"), { all, between } (items with
// the text `between` between them), { node } (an element of the page, put
// in its place), { name } (a name from outside the page, shown isolated
// from the text around it), or a message of its own. In a text, `...` is
// code.
export const msg = (key, args = {}) => ({ key, args });

// A name from outside the page (a chosen file's, a zip entry's) as the page
// shows it and names a download after it: its control and format
// characters (direction marks and overrides, zero-width ones) and line
// separators, which could hide part of it or turn the text around it, each
// made U+FFFD, which browsers keep in the name of a download.
const hidden = /[\p{Cc}\p{Cf}\u2028\u2029]/gu;
export const visibleName = (name) => name.replace(hidden, "\ufffd");

// A download's name as browsers save it: the characters that Windows
// forbids in a file's name, which browsers replace with "_" whatever the
// system, so replaced here, so that the name shown is the name saved.
export const savedName = (name) => name.replace(/["*:<>?|]/g, "_");

// A name as an argument of a message.
export const nameArg = (name) => ({ name });

// A size in bytes, as the language writes it.
export const byteCount = (size) => msg("size", { bytes: { number: size } });

// One language's texts as the page uses them: { tag, name, dir, texts,
// guide }; English has no guide of its own, its texts being the guide's.
export const languageOf = (tag, file) => ({ tag, name: file.name, dir: file.dir ?? "ltr", texts: file.texts, guide: file.guide ?? {} });

// The language to show, of those the page has (their tags, English "en"
// among them), from the browser's preferred languages in order: the first
// that the page speaks, by its language alone, but that Chinese is
// Simplified or Traditional by its script or region, and Portuguese is
// Brazil's; English where none is.
export function pickLanguage(preferred, tags) {
	for (const wanted of preferred) {
		const [language, ...rest] = String(wanted).toLowerCase().split(/[-_]/);
		let tag = language;
		if (language === "zh")
			tag = !rest.includes("hans") && rest.some((part) => ["hant", "tw", "hk", "mo"].includes(part)) ? "zh-Hant" : "zh-Hans";
		else if (language === "pt")
			tag = "pt-BR";
		const found = tags.find((t) => t.toLowerCase() === tag.toLowerCase());
		if (found)
			return found;
	}
	return "en";
}

// What a message says as parts: strings, { code }, { name } and nodes.
export function parts(language, item, complain = () => {}) {
	const own = (value) => parts(language, value, complain);
	if (typeof item === "string" || typeof item === "number")
		return [String(item)];
	if (item.number !== undefined)
		return [item.number.toLocaleString(language.tag)];
	if (item.code !== undefined)
		return [{ code: item.code }];
	if (item.node !== undefined)
		return [item.node];
	if (item.name !== undefined)
		return [{ name: visibleName(item.name) }];
	if (item.guide !== undefined)
		return withCode(language.guide[item.guide] ?? item.guide);
	if (item.all !== undefined)
		return item.all.flatMap((value, n) => (n === 0 ? own(value) : [...own(msg(item.between)), ...own(value)]));
	if (item.list !== undefined) {
		const items = item.list;
		if (items.length < 2)
			return items.flatMap(own);
		const first = { all: items.slice(0, -1), between: "list.comma" };
		return own(msg(item.last === "or" ? "list.or" : "list.and", { first, last: items[items.length - 1] }));
	}
	const text = language.texts[item.key];
	if (text === undefined) {
		complain(`no text ${item.key}`);
		return [item.key];
	}
	return text.split(/\{(\w+)\}/).flatMap((piece, n) => {
		if (n % 2 === 0)
			return withCode(piece);
		if (!(piece in item.args)) {
			complain(`no ${piece} for the text ${item.key}`);
			return [`{${piece}}`];
		}
		return own(item.args[piece]);
	});
}

// A text in which `...` stands for code.
const withCode = (text) => text.split("`").map((piece, n) => (n % 2 === 0 ? piece : { code: piece })).filter((p) => p !== "");

// What a message says as plain text.
export const plain = (language, item, complain) => parts(language, item, complain)
	.map((part) => (typeof part === "string" ? part : part.code ?? part.name ?? part.textContent)).join("");
