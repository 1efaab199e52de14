/*
 * Puts the patch into whichever part of an image is in memory, and reads the switch byte back from
 * an image that already holds the patch.
 */
#include "patch/patch.hpp"

#include <algorithm>
#include <array>

namespace tarnwick {

void patch_block(const GamePatch& game, std::uint8_t switches, std::uint64_t offset,
                 std::span<std::uint8_t> block)
{
	std::uint64_t end = offset + block.size();
	for (std::uint64_t site : game.patch_loc) {
		for (std::size_t k = 0; k < game.patch.size(); ++k) {
			std::uint64_t at = site + k;
			if (at < offset || at >= end)
				continue;
			block[static_cast<std::size_t>(at - offset)] = k + 1 == game.patch.size() ? switches : game.patch[k];
		}
	}
}

std::optional<std::uint8_t> built_in_switches(const GamePatch& game, const ReadAt& read_at, std::uint32_t size)
{
	std::uint32_t site = game.patch_loc.front();
	std::size_t length = game.patch.size();
	// Testing site against size first keeps the unsigned subtraction from wrapping.
	if (site >= size || size - site < length)
		return std::nullopt;
	std::array<std::uint8_t, 4> bytes{};
	auto held = std::span(bytes).first(length);
	// The last byte is left out of the comparison because it varies with the setting.
	if (read_at(site, held) != length || !std::equal(game.patch.begin(), game.patch.end() - 1, held.begin()))
		return std::nullopt;
	return held.back();
}

}  // namespace tarnwick
