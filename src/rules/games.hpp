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

inline constexpr std::array<std::uint32_t, 3> ActRaiser_patch_loc{0xA100, 0xA10A, 0xA126};
inline constexpr std::array<std::uint8_t, 4> ActRaiser_orig{0xAF, 0x00, 0x41, 0x00};
inline constexpr std::array<std::uint8_t, 4> ActRaiser_patch{0xEA, 0xEA, 0xA9, 0x00};

inline constexpr std::array<std::uint32_t, 3> AddamsFamily_patch_loc{0x14ED, 0x151E, 0x1778};
inline constexpr std::array<std::uint8_t, 3> AddamsFamily_orig{0xAD, 0x00, 0x41};
inline constexpr std::array<std::uint8_t, 3> AddamsFamily_patch{0xEA, 0xA9, 0x00};

inline constexpr std::array<std::uint32_t, 1> LethalWeapon_patch_loc{0x07EB};
inline constexpr std::array<std::uint8_t, 3> LethalWeapon_orig{0xAD, 0x00, 0x41};
inline constexpr std::array<std::uint8_t, 3> LethalWeapon_patch{0xEA, 0xA9, 0x00};

inline constexpr std::array<std::uint32_t, 1> MagicFloor_patch_loc{0x0AF8};
inline constexpr std::array<std::uint8_t, 3> MagicFloor_orig{0xAD, 0x00, 0x41};
inline constexpr std::array<std::uint8_t, 3> MagicFloor_patch{0xEA, 0xA9, 0x00};

inline constexpr std::array<std::uint32_t, 1> Robocop3_patch_loc{0x00E6};
inline constexpr std::array<std::uint8_t, 3> Robocop3_orig{0xAD, 0x00, 0x41};
inline constexpr std::array<std::uint8_t, 3> Robocop3_patch{0xEA, 0xA9, 0x00};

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

// The row of a detected game; nullptr for GameId::None.
constexpr const GamePatch* find_game(GameId id)
{
	// The iterator's type is named: it is a pointer only in some libraries.
	decltype(game_patches)::const_iterator row = std::find_if(
		game_patches.cbegin(), game_patches.cend(), [id](const GamePatch& game) { return game.id == id; });
	return row == game_patches.cend() ? nullptr : &*row;
}

// A row is sound when its ids follow table order, its two instructions have
// one length, its placeholder is 00, and its sites ascend at least one
// instruction apart, so patched ranges never overlap.
constexpr bool row_is_sound(const GamePatch& game, std::size_t index)
{
	if (static_cast<std::size_t>(game.id) != index + 1 || game.patch_loc.empty())
		return false;
	if (game.orig.size() != game.patch.size() || game.patch.size() < 3 || game.patch.back() != 0)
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
