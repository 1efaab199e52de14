// The last stage of a run: the patched copy of the image, streamed from the
// input to the output once, a block at a time, the kernel's copy first
// where the system has one.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <system_error>

#include "console/file.hpp"
#include "console/patch_run.hpp"
#include "rules/games.hpp"

namespace tarnwick {

enum class CopyResult { done, read_error, input_shorter, write_error };

// The length of the blocks written to `output`: as large as a plain copy's,
// or as its file system's own where that is larger.
std::size_t block_length_for(std::FILE* output);

// Lays the patch over `block`, the image's bytes from `offset`, and writes
// it whole at the output's position: wherever the block comes from (a file
// read, an image held in memory), its sites go out in it.
std::error_code write_patched(std::FILE* output, const GamePatch& game, std::uint8_t switches, std::uint64_t offset,
                              std::span<std::uint8_t> block);

// Copies the image from `offset`, where both files stand, to `size`,
// `block_length` bytes at a time, laying the patch over each block, and
// leaves `offset` where the blocks written end; a read or write error says
// why in `error`.
CopyResult copy_blocks(const File& input, std::FILE* output, const GamePatch& game, std::uint8_t switches,
                       std::uint64_t& offset, std::uint64_t size, std::size_t block_length, std::error_code& error);

// Writes the patched copy of the input to the output and ends the run with
// "Done!"; the image is streamed once, a block at a time.
bool write_patched_image(PatchRun& run);

}  // namespace tarnwick
