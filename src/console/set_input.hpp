// A game as MAME keeps it, given as its zip, the folder it was unzipped into
// or either of its two chips with the other beside it: the chips are found by
// MAME's names in any case, or renamed, by their CRC32, and read whole and
// joined, ic3 first, into the image the run holds. From there the run goes
// on as for any image.
#pragma once

#include <cstdint>
#include <optional>

#include "console/patch_run.hpp"

namespace tarnwick {

// Takes the folder at the run's input path as a set. A folder that holds no
// one whole set is refused with the reason: half a set, chips of several
// sets, several games, a chip of the wrong size, or no chip at all (as an
// image of no supported game).
bool read_set_folder(PatchRun& run);

// Whether the open input, of `size` bytes, is a chip of a set: by MAME's
// name, or at a chip's size by MAME's CRC32. Nothing when it is not, and the
// run goes on with it as an image. Otherwise the chip is read with its
// partner from its folder, found there the same way, and the result is
// that of the stage: false when the set was refused.
std::optional<bool> read_set_of_chip(PatchRun& run, std::optional<std::uint64_t> size);

// Whether the open input, a zip archive of `size` bytes, holds chips of a
// set (in any folder of it). Nothing when it is none, its directory is
// refused (which its reading as a zip of an image says) or it holds no
// chip; the archive is then read for an image. Otherwise the set's chips
// are inflated and joined, or the set is refused, and the result is that
// of the stage.
std::optional<bool> read_set_of_zip(PatchRun& run, std::uint64_t size);

}  // namespace tarnwick
