// The games whose switches can be built in, and where.
//
// Each game reads its DIP switches with one instruction that loads the
// accumulator from the port at 0x4100: AD 00 41 (absolute) or AF 00 41 00
// (absolute long). The patch puts NOPs (EA) and an immediate load (A9 sw) of
// the same length in its place, so the game finds the switch byte in the
// accumulator and no other byte of the image moves. Offsets count from the
// first byte of the file; no header is recognised or skipped.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick {

enum class GameId : std::uint8_t {
	None = 0,
	ActRaiser = 1,
	AddamsFamily = 2,
	LethalWeapon = 3,
	MagicFloor = 4,
	Robocop3 = 5,
};

struct GamePatch {
	GameId id;
	std::string_view title;
	// The sites, ascending: the first is where the game is recognised, the
	// last must lie inside the image.
	std::span<const std::uint32_t> patch_loc;
	// The instruction at a site of an image that was never patched.
	std::span<const std::uint8_t> orig;
	// Its replacement; the last byte stands for the switch byte.
	std::span<const std::uint8_t> patch;
};

// The two forms of the load, and the patch of each.
inline constexpr std::array<std::uint8_t, 3> absolute_load{0xAD, 0x00, 0x41};
inline constexpr std::array<std::uint8_t, 3> absolute_load_patch{0xEA, 0xA9, 0x00};
inline constexpr std::array<std::uint8_t, 4> long_load{0xAF, 0x00, 0x41, 0x00};
inline constexpr std::array<std::uint8_t, 4> long_load_patch{0xEA, 0xEA, 0xA9, 0x00};

inline constexpr std::array<std::uint32_t, 3> ActRaiser_patch_loc{0xA100, 0xA10A, 0xA126};
inline constexpr const auto& ActRaiser_orig = long_load;
inline constexpr const auto& ActRaiser_patch = long_load_patch;

inline constexpr std::array<std::uint32_t, 3> AddamsFamily_patch_loc{0x14ED, 0x151E, 0x1778};
inline constexpr const auto& AddamsFamily_orig = absolute_load;
inline constexpr const auto& AddamsFamily_patch = absolute_load_patch;

inline constexpr std::array<std::uint32_t, 1> LethalWeapon_patch_loc{0x07EB};
inline constexpr const auto& LethalWeapon_orig = absolute_load;
inline constexpr const auto& LethalWeapon_patch = absolute_load_patch;

inline constexpr std::array<std::uint32_t, 1> MagicFloor_patch_loc{0x0AF8};
inline constexpr const auto& MagicFloor_orig = absolute_load;
inline constexpr const auto& MagicFloor_patch = absolute_load_patch;

inline constexpr std::array<std::uint32_t, 1> Robocop3_patch_loc{0x00E6};
inline constexpr const auto& Robocop3_orig = absolute_load;
inline constexpr const auto& Robocop3_patch = absolute_load_patch;

// Detection tries the rows in this order and takes the first that matches.
inline constexpr std::array<GamePatch, 5> game_patches{{
	{GameId::ActRaiser, "ActRaiser", ActRaiser_patch_loc, ActRaiser_orig, ActRaiser_patch},
	{GameId::AddamsFamily, "Addams Family", AddamsFamily_patch_loc, AddamsFamily_orig,
	 AddamsFamily_patch},
	{GameId::LethalWeapon, "Lethal Weapon", LethalWeapon_patch_loc, LethalWeapon_orig,
	 LethalWeapon_patch},
	{GameId::MagicFloor, "Magic Floor", MagicFloor_patch_loc, MagicFloor_orig, MagicFloor_patch},
	{GameId::Robocop3, "Robocop 3", Robocop3_patch_loc, Robocop3_orig, Robocop3_patch},
}};

// The longest instruction of any row. Every buffer that holds one site is
// sized by it, so that no row the table takes can overrun one.
inline constexpr std::size_t longest_instruction = [] {
	std::size_t longest = 0;
	for (const GamePatch& game : game_patches)
		longest = std::max(longest, std::max(game.orig.size(), game.patch.size()));
	return longest;
}();
using InstructionBytes = std::array<std::uint8_t, longest_instruction>;

// The row of a detected game; nullptr for GameId::None.
constexpr const GamePatch* find_game(GameId id)
{
	auto row =
		std::find_if(game_patches.begin(), game_patches.end(), [id](const GamePatch& game) { return game.id == id; });
	return row == game_patches.end() ? nullptr : &*row;
}

// A row is sound when its ids follow table order, its two instructions have
// one length, at least 3 bytes and no more than the longest, its placeholder
// is 00, and its sites ascend at least one instruction apart, so patched
// ranges never overlap.
constexpr bool row_is_sound(const GamePatch& game, std::size_t index)
{
	if (static_cast<std::size_t>(game.id) != index + 1 || game.patch_loc.empty())
		return false;
	if (game.orig.size() != game.patch.size() || game.patch.size() < 3 ||
	    game.patch.size() > longest_instruction || game.patch.back() != 0)
		return false;
	for (std::size_t i = 1; i < game.patch_loc.size(); ++i)
		if (game.patch_loc[i] < game.patch_loc[i - 1] + game.patch.size())
			return false;
	return true;
}

constexpr bool table_is_sound()
{
	for (std::size_t i = 0; i < game_patches.size(); ++i)
		if (!row_is_sound(game_patches[i], i))
			return false;
	return true;
}
static_assert(table_is_sound());

}  // namespace tarnwick
