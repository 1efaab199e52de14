// The patch as an IPS file, for emulators and flash carts that apply one
// beside an untouched image.
#pragma once

#include <cstdint>
#include <vector>

#include "patch/detect.hpp"
#include "patch/games.hpp"

namespace tarnwick {

// "PATCH", one record for each run of bytes that the patch changes in the
// image (a 3-byte offset, a 2-byte length, both big-endian, and the bytes),
// then "EOF". Applied to the image it gives exactly the patched copy; an
// image that already holds this setting gets a patch with no record.
// Empty when the image cannot be read.
std::vector<std::uint8_t> make_ips(const GamePatch& game, std::uint8_t switches, const ReadAt& image,
                                   std::uint32_t size);

}  // namespace tarnwick
