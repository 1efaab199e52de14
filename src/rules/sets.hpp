// The games as MAME keeps them. A set splits a game's program over two
// 512 KiB chips, ic3 loaded at 0 and ic2 at 0x80000; the image the game
// table speaks of is the two joined, ic3 first. The BIOS's instruction ROM
// (ic8) and the security PROM that a set's zip also holds are no part of
// the image. Magic Floor has no set.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rules/checksum.hpp"
#include "rules/games.hpp"

namespace tarnwick {

struct SetChip {
	std::string_view name;  // MAME's file name, in lower case
	std::uint32_t crc32;
	std::string_view sha1;  // 40 lower-case hexadecimal digits
};

struct GameSet {
	GameId game;
	std::string_view name;  // the set, as MAME names its zip
	std::array<SetChip, 2> chips;  // in load order: ic3 at 0, ic2 at chip_size
};

inline constexpr std::uint32_t chip_size = 0x80000;
inline constexpr std::uint32_t set_image_size = 2 * chip_size;

inline constexpr std::array<GameSet, 4> game_sets{{
	{GameId::ActRaiser, "nss_actr",
	 {{{"act-rais.ic3", 0xc9f788c2, "fba2331fd5bcbe51d74115528fd3a9becf072e8d"},
	   {"act-rais.ic2", 0x4df9cc63, "3e98d9693d60d125a1257ba79701f27bda688261"}}}},
	{GameId::AddamsFamily, "nss_adam",
	 {{{"addams.ic3", 0x44643930, "a45204b2eb13c6befca30d130061b5b8ba054270"},
	   {"addams.ic2", 0x6196adcf, "a450f278a37d5822f607aa3631831a461e8b147e"}}}},
	{GameId::LethalWeapon, "nss_lwep",
	 {{{"nss-lw.ic3", 0x32564666, "bf371218fa303ce95eab09fb6017a522071dcd7e"},
	   {"nss-lw.ic2", 0x86365042, "f818024c6f858fd2780396b6c83d3a37a97fa08a"}}}},
	{GameId::Robocop3, "nss_rob3",
	 {{{"robocop3.ic3", 0x60916c42, "462d9645210a58bfd5204bd209eae2cdadb4493e"},
	   {"robocop3.ic2", 0xa94e1b56, "7403d70504310ad5949a3b45b4a1e71e7d2bce77"}}}},
}};

// The CRC32 of MAME's dump of a set, its two chips joined.
constexpr std::uint32_t joined_crc32(const GameSet& set)
{
	return crc32_joined(set.chips[0].crc32, set.chips[1].crc32, chip_size);
}

// The set whose chips, joined as MAME's, give an image of this CRC32 and
// size; nullptr when none does.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a sum and a size
constexpr const GameSet* set_of_joined_image(std::uint32_t crc, std::uint64_t size)
{
	auto set = std::find_if(game_sets.begin(), game_sets.end(),
	                        [crc](const GameSet& row) { return joined_crc32(row) == crc; });
	return size != set_image_size || set == game_sets.end() ? nullptr : &*set;
}

// ASCII letters folded to lower case: chip names are matched in any case,
// and nothing else of a name is folded.
constexpr char fold(char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A name's last part: both '/' and '\' separate folders, so a zip's
// folders and a dropped Windows path are read alike.
constexpr std::string_view last_name(std::string_view path)
{
	std::size_t cut = path.find_last_of("/\\");
	return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

struct ChipOfSet {
	const GameSet* set;
	std::size_t chip;  // 0 for ic3, 1 for ic2
};

// The chip a file of this name is, by MAME's name in any case.
constexpr std::optional<ChipOfSet> chip_named(std::string_view path)
{
	std::string_view name = last_name(path);
	for (const GameSet& set : game_sets)
		for (std::size_t chip = 0; chip < set.chips.size(); ++chip) {
			std::string_view mame = set.chips[chip].name;
			bool same = name.size() == mame.size();
			for (std::size_t i = 0; same && i < name.size(); ++i)
				same = fold(name[i]) == mame[i];
			if (same)
				return ChipOfSet{&set, chip};
		}
	return std::nullopt;
}

// The chip whose MAME dump has this CRC32; a renamed chip is known by it.
constexpr std::optional<ChipOfSet> chip_summed(std::uint32_t crc)
{
	for (const GameSet& set : game_sets)
		for (std::size_t chip = 0; chip < set.chips.size(); ++chip)
			if (set.chips[chip].crc32 == crc)
				return ChipOfSet{&set, chip};
	return std::nullopt;
}

// The set of a game; nullptr for a game that has none.
constexpr const GameSet* find_set(GameId game)
{
	auto set = std::find_if(game_sets.begin(), game_sets.end(),
	                        [game](const GameSet& row) { return row.game == game; });
	return set == game_sets.end() ? nullptr : &*set;
}

// One file beside others, as a folder, a zip or the files chosen together
// hold it: its name (with any folders), its size, and its CRC32 where it is
// known (a zip's directory gives it; a folder's file is summed only when it
// has a chip's size and no chip's name).
struct SetMember {
	std::string_view name;
	std::uint64_t size;
	std::optional<std::uint32_t> crc32;
};

enum class SetFinding : std::uint8_t {
	None,       // no member is a chip: the files are read as images
	Whole,      // one set's two chips, `chips` says which members
	Half,       // one chip of one set, `missing` is the other
	Mixed,      // chips of several sets, none whole; `sets` names them
	Several,    // several whole sets; `sets` names them, in table order
	WrongSize,  // `wrong` is named as a chip but is no chip's size
};

struct SetChoice {
	SetFinding finding = SetFinding::None;
	const GameSet* set = nullptr;  // Whole, Half, WrongSize
	std::array<std::optional<std::size_t>, 2> chips{};  // Whole, Half: members in load order
	std::size_t missing = 0;  // Half: the chip not there (0 for ic3, 1 for ic2)
	std::size_t wrong = 0;    // WrongSize: the member
	std::vector<const GameSet*> sets;  // Mixed, Several
};

// What files chosen together hold. A member is a chip by its MAME name,
// or, where no member bears that name, by its CRC32 at a chip's size; the
// first member in order takes a chip. One whole set is taken even beside
// stray chips of another, which make no game.
SetChoice choose_set(std::span<const SetMember> members);

// Whether a chip's bytes are MAME's dump of it.
bool chip_is_mames(const SetChip& chip, std::uint32_t crc, std::string_view sha1_hex);

// A chip's sums, as read from its bytes.
struct ChipSums {
	std::uint32_t crc32 = 0;
	std::string sha1;  // 40 lower-case hexadecimal digits; none needed where the CRC32 is not MAME's
};

// The line that names the set whose chips were joined, and whether they are
// MAME's dump: "nss_actr: act-rais.ic3 and act-rais.ic2 joined, MAME's
// dump", or each chip that is not named with its CRC32 beside MAME's (its
// SHA-1 beside MAME's, where only that differs).
std::string joined_line(const GameSet& set, const std::array<ChipSums, 2>& sums);

// Why files that hold no one whole set are refused (a half set, chips of
// several sets, several games), with `path` as it was given; empty for a
// choice that is taken or holds no chip.
std::string set_refusal(std::string_view path, const SetChoice& choice);

// Why a chip of the wrong size is refused, with its path as it is shown.
std::string wrong_size_line(std::string_view chip_path, std::uint64_t size);

// The table is sound when each set's game is a row of the game table, in
// table order, every site of its game lies whole in ic3 (the patch never
// reaches ic2), names and sums are in lower case, and no two chips share a
// name or a CRC32 (a renamed chip names one chip only).
constexpr bool is_lower_hex(std::string_view digits)
{
	return std::all_of(digits.begin(), digits.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

constexpr bool is_plain_lower_name(std::string_view name)
{
	return !name.empty() &&
	       std::all_of(name.begin(), name.end(), [](char c) { return fold(c) == c && c != '/' && c != '\\'; });
}

constexpr bool set_is_sound(const GameSet& set)
{
	// The row is looked up by iterator: GCC cannot compare a pointer into
	// the table with nullptr at compile time in a sanitized build.
	auto game = std::find_if(game_patches.begin(), game_patches.end(),
	                         [&set](const GamePatch& row) { return row.id == set.game; });
	if (game == game_patches.end() || game->patch_loc.back() + game->patch.size() > chip_size)
		return false;
	return std::all_of(set.chips.begin(), set.chips.end(), [](const SetChip& chip) {
		return chip.sha1.size() == 40 && is_lower_hex(chip.sha1) && is_plain_lower_name(chip.name);
	});
}

// No two chips of the table share a name or a sum.
constexpr bool chips_are_distinct()
{
	auto chip = [](std::size_t i) -> const SetChip& { return game_sets[i / 2].chips[i % 2]; };
	for (std::size_t i = 0; i < 2 * game_sets.size(); ++i)
		for (std::size_t j = i + 1; j < 2 * game_sets.size(); ++j)
			if (chip(i).name == chip(j).name || chip(i).crc32 == chip(j).crc32)
				return false;
	return true;
}

constexpr bool sets_are_sound()
{
	for (std::size_t i = 0; i < game_sets.size(); ++i)
		if (!set_is_sound(game_sets[i]) || (i > 0 && game_sets[i - 1].game >= game_sets[i].game))
			return false;
	return chips_are_distinct();
}
static_assert(sets_are_sound());

}  // namespace tarnwick
