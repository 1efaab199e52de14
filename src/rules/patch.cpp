/*
 * Writes a game's patched or original instruction over its sites, and reads the switch byte back
 * from the first of them. Patching and restoring share one loop that clips each site to the block
 * given, so an image can be handled in pieces. The change list runs the same patching over a small
 * buffer placed at each site.
 */
#include "rules/patch.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace tarnwick {
namespace {

// Writes byte_at(k), for every byte k of a site's instruction, where the
// block holds that byte.
template <typename ByteAt>
void lay_sites(const GamePatch& game, std::uint64_t offset, std::span<std::uint8_t> block, ByteAt byte_at)
{
	std::uint64_t end = offset + block.size();
	for (std::uint64_t site : game.patch_loc) {
		for (std::size_t k = 0; k < game.patch.size(); ++k) {
			// With 0x8000-byte blocks, a site at 0x7FFF gets byte 0 from the first block's call
			// and byte 1 from the next, at index 0.
			std::uint64_t at = site + k;
			if (at >= offset && at < end)
				block[static_cast<std::size_t>(at - offset)] = byte_at(k);
		}
	}
}

}  // namespace

// A swapped offset and switch byte would be a narrowing, which the build
// refuses (-Wconversion).
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
void patch_block(const GamePatch& game, std::uint8_t switches, std::uint64_t offset,
                 std::span<std::uint8_t> block)
{
	lay_sites(game, offset, block,
	          [&](std::size_t k) { return k + 1 == game.patch.size() ? switches : game.patch[k]; });
}

std::vector<std::uint8_t> patched_instruction(const GamePatch& game, std::uint8_t switches, std::uint32_t site,
                                              std::uint32_t size)
{
	// Two bytes for a three-byte patch at 0x3FE in a 0x400-byte image. A site not in patch_loc
	// would leave zeros here.
	std::vector<std::uint8_t> instruction(site < size ? std::min<std::size_t>(game.patch.size(), size - site) : 0);
	patch_block(game, switches, site, instruction);
	return instruction;
}

std::vector<Change> setting_changes(const GamePatch& game, std::uint8_t switches, std::uint32_t size)
{
	std::vector<Change> out;
	for (std::uint32_t site : game.patch_loc) {
		if (site < size)
			out.push_back({site, patched_instruction(game, switches, site, size)});
	}
	return out;
}

void unpatch_block(const GamePatch& game, std::uint64_t offset, std::span<std::uint8_t> block)
{
	lay_sites(game, offset, block, [&](std::size_t k) { return game.orig[k]; });
}

std::optional<std::uint8_t> built_in_switches(const GamePatch& game, const ReadAt& read_at, std::uint32_t size)
{
	std::uint32_t site = game.patch_loc.front();
	std::size_t length = game.patch.size();
	// The first test keeps the unsigned subtraction from wrapping.
	if (site >= size || size - site < length)
		return std::nullopt;
	InstructionBytes bytes{};
	auto held = std::span(bytes).first(length);
	// The last byte is left out of the comparison because it varies with the setting.
	if (read_at(site, held) != length || !std::equal(game.patch.begin(), game.patch.end() - 1, held.begin()))
		return std::nullopt;
	return held.back();
}

}  // namespace tarnwick
