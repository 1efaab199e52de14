// The images a soft patch may be applied to: a game's untouched ROM (its
// original instruction at every site), cut short inside its last site or
// not, and that ROM patched before with other settings.
#pragma once

#include <vector>

#include "image.hpp"
#include "rules/games.hpp"
#include "rules/patch.hpp"

namespace tarnwick::test {

inline Bytes untouched(const GamePatch& game, std::size_t size)
{
	Bytes image = make_image(size);
	unpatch_block(game, 0, image);
	return image;
}

inline Bytes patched_with(const GamePatch& game, Bytes image, std::uint8_t switches)
{
	patch_block(game, switches, 0, image);
	return image;
}

// Settings that set no switch, every switch, and each switch on its own or
// with others.
inline const Bytes settings{0x00, 0x01, 0x80, 0x5A, 0xA5, 0xFF};

struct SoftPatchCase {
	const GamePatch& game;
	std::uint32_t size;
	Bytes rom;            // the untouched ROM
	std::uint8_t switches;
	Bytes want;           // its copy with the setting
};

// Every game, in an image that goes well past its last site and in one that
// ends one byte into it, so that the last instruction is cut short, with
// every one of the settings.
template <typename Check>
void for_each_case(Check check)
{
	for (const GamePatch& game : game_patches) {
		for (std::uint32_t size : {game.patch_loc.back() + 0x100, game.patch_loc.back() + 1}) {
			Bytes rom = untouched(game, size);
			for (std::uint8_t sw : settings)
				check(SoftPatchCase{game, size, rom, sw, patched_with(game, rom, sw)});
		}
	}
}

}  // namespace tarnwick::test
