// The page in each of its languages, for every engine's test: the page
// runs `sweepLanguages` itself (as a function or as its text), choosing
// each language in turn by the chooser, and `checkSweep` judges what it saw.
import assert from "node:assert/strict";

// Run in the page: for each language of the chooser, its tag and name, the
// page's lang, whether it scrolls sideways, the text of every element that
// shows a message, and any of those texts that shows a placeholder or a
// text's key raw; then the language it had.
export function sweepLanguages() {
	const select = document.getElementById("language");
	const keys = Object.keys(JSON.parse(document.getElementById("texts").textContent).en.texts).filter((key) => key.includes("."));
	const raw = (text) => /\{\w+\}/.test(text) || keys.some((key) => text.includes(key));
	const had = select.value;
	const choose = (tag) => {
		select.value = tag;
		select.dispatchEvent(new Event("change"));
	};
	const seen = [...select.options].map((option) => {
		choose(option.value);
		const root = document.documentElement;
		const texts = [...document.querySelectorAll("[data-said]")].map((element) => element.textContent);
		// How far down the patched ROM's download ends, and the first screen.
		const download = document.getElementById("download-image").getBoundingClientRect().bottom + scrollY;
		return {
			tag: option.value, name: option.textContent, lang: root.lang, dir: root.dir,
			sideways: root.scrollWidth > root.clientWidth, texts, raw: texts.filter(raw),
			download, screen: innerHeight,
		};
	});
	choose(had);
	return seen;
}

export const languageSweep = `return (${sweepLanguages})()`;

const tags = ["ca", "de", "en", "es", "fr", "it", "ja", "nl", "pt-BR", "ru", "sv", "zh-Hans", "zh-Hant"];

// Every language is there, named in itself, and fits the page's width; no
// text that English words in more than a letter or two is English still.
export function checkSweep(seen, where) {
	assert.deepEqual(seen.map((s) => s.tag), tags, where);
	const english = seen.find((s) => s.tag === "en");
	assert.equal(english.name, "English");
	assert.equal(new Set(seen.map((s) => s.name)).size, tags.length, `${where}: two languages share a name`);
	for (const language of seen) {
		const what = `${where}, ${language.tag}`;
		assert.equal(language.lang, language.tag, what);
		assert.equal(language.dir, "ltr", what);
		assert.equal(language.sideways, false, `${what}: the page scrolls sideways`);
		assert.deepEqual(language.raw, [], `${what}: texts shown raw`);
		assert.equal(language.texts.length, english.texts.length, what);
		if (language.tag === "en")
			continue;
		const left = language.texts.filter((text, n) => /\p{Ll}{3}/u.test(english.texts[n]) && text === english.texts[n]);
		assert.deepEqual(left, [], `${what}: texts left in English`);
	}
}
