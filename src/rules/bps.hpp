// The patch as a BPS file. It carries the CRC32 of the image it is made
// for, of the image it makes and of itself, so that a patcher refuses to
// apply it to any other file.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "rules/games.hpp"
#include "rules/image.hpp"

namespace tarnwick {

// The CRC32 of the untouched ROM of `game` that an image of `size` bytes
// comes from: the image with the game's original instruction back at every
// site. Nothing when the image cannot be read.
std::optional<std::uint32_t> untouched_crc32(const GamePatch& game, const ReadAt& image, std::uint32_t size);

// A BPS patch from the untouched ROM to its copy with `switches`, which is
// what emulators apply a patch beside: "BPS1", the two sizes and the size of
// `metadata` as numbers, the metadata, then the unchanged runs read from the
// source and each site's whole patched instruction, and the three CRC32s.
// The image is read once. Empty when the image cannot be read.
std::vector<std::uint8_t> make_bps(const GamePatch& game, std::uint8_t switches, const ReadAt& image,
                                   std::uint32_t size, std::string_view metadata);

// The CRC32s a BPS carries of the image it is made for and of the image it
// makes.
struct BpsCrcs {
	std::uint32_t source = 0;
	std::uint32_t target = 0;
};

// The same patch from the two CRC32s, where a pass over the image made for
// something else has given them already: it reads nothing.
std::vector<std::uint8_t> make_bps(const GamePatch& game, std::uint8_t switches, std::uint32_t size,
                                   std::string_view metadata, BpsCrcs crcs);

}  // namespace tarnwick
