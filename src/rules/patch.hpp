// The patch itself, laid over bytes in memory: the same for the console
// program's copy and for the page, which holds the whole image.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rules/games.hpp"
#include "rules/image.hpp"

namespace tarnwick {

// Lays the game's patch, with `switches` as the operand of each immediate
// load, over the part of an image that `block` holds, starting at image
// offset `offset`. Bytes of a site that lie outside the block are left to
// the block that holds them; bytes past the image's end are in no block.
void patch_block(const GamePatch& game, std::uint8_t switches, std::uint64_t offset,
                 std::span<std::uint8_t> block);

// The bytes the patch writes at `site`, as far as an image of `size` bytes
// goes.
std::vector<std::uint8_t> patched_instruction(const GamePatch& game, std::uint8_t switches, std::uint32_t site,
                                              std::uint32_t size);

// One change a setting makes: the bytes that stand at `offset` in the
// patched image. The patched image, the IPS and the BPS are all made from
// the one list, so that none of them can say otherwise than the others.
struct Change {
	std::uint32_t offset;
	std::vector<std::uint8_t> bytes;
};

// The whole patched instruction at each of the game's sites that lies in an
// image of `size` bytes (cut at its end), ascending.
std::vector<Change> setting_changes(const GamePatch& game, std::uint8_t switches, std::uint32_t size);

// The same with the game's original instruction: what the block held in
// the untouched ROM, whatever setting was built into it before.
void unpatch_block(const GamePatch& game, std::uint64_t offset, std::span<std::uint8_t> block);

// The switch byte an earlier run built into an image of `game`: the operand
// at its first site, when that site holds the patch. Nothing for an image
// that was never patched, or whose operand lies past its end.
std::optional<std::uint8_t> built_in_switches(const GamePatch& game, const ReadAt& read_at, std::uint32_t size);

}  // namespace tarnwick
