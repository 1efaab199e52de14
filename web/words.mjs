// What the guide's values and a switch text say, and a BPS patch's own
// description of its setting, which is English in every language of the
// page, so that a download's bytes never depend on it.
// A value's set, such as "..10....", agrees with a switch text where it
// sets a switch; laid over a text, it sets those switches and keeps the rest.
const agrees = (set, switches) => [...set].every((c, i) => c === "." || c === switches[i]);
export const lay = (set, switches) => [...set].map((c, i) => (c === "." ? switches[i] : c)).join("");

// The guide's value of each of a game's groups that a switch text chooses.
export const chosenValues = (game, switches) =>
	game.groups.map((group) => group.values.find((v) => agrees(v.set, switches)));

// What a setting does in words: where the sources read a value
// differently, each reading with its source.
const settingList = (game, switches) => chosenValues(game, switches).map(({ readings }) => (readings.length === 1
	? readings[0].text : readings.map((r) => `${r.text} by ${r.sources}`).join(", "))).join(", ");

// The same with the game's title, as a patch file's own description.
export const settingWords = (game, switches) => `${game.title}: ${settingList(game, switches)}`;

// The switches that no group of the game reads, counted from 1.
export const unreadSwitches = (game) => [1, 2, 3, 4, 5, 6, 7, 8].filter((n) =>
	game.groups.every((group) => group.values[0].set[n - 1] === "."));

export const hex32 = (value) => (value >>> 0).toString(16).padStart(8, "0");
