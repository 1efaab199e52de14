// The patch as an IPS file, for emulators and flash carts that apply one
// beside an untouched image.
#pragma once

#include <cstdint>
#include <vector>

#include "rules/games.hpp"

namespace tarnwick {

// "PATCH", one record for each of the game's sites that lies in an image of
// `size` bytes (a 3-byte offset, a 2-byte length, both big-endian, and the
// whole patched instruction, as far as the image goes), then "EOF". It is
// made from the table alone, not from the bytes of any one image, so that
// applied to the untouched ROM or to an image of the game patched before
// with any setting, it gives the same bytes: the console program's copy of
// the untouched ROM with this setting.
std::vector<std::uint8_t> make_ips(const GamePatch& game, std::uint8_t switches, std::uint32_t size);

// The same patch for a file that holds the image of `size` bytes behind a
// copier's header: every record's offset moved by the header's size, so
// that applied to that file as it is, it patches the image behind the
// header and leaves the header as it was.
std::vector<std::uint8_t> make_ips_behind_copier_header(const GamePatch& game, std::uint8_t switches, std::uint32_t size);

}  // namespace tarnwick
