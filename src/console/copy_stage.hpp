// The last stage of a run: the patched copy of the image, streamed from
// where it is read to the output once, a block at a time, the kernel's copy
// first where the image is a file and the system has one.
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

// Where the copy's bytes come from: the open input file, read on from where
// it stands, or an image held whole in memory (a set's chips joined).
class CopySource {
public:
	explicit CopySource(const File& file) : file_(file.get()) {}
	explicit CopySource(std::span<const std::uint8_t> held) : held_(held) {}

	// The file, for the kernel to copy from; nullptr for an image held.
	std::FILE* file() const { return file_; }

	// Reads the image's bytes from `offset` into all of `into`; fewer at
	// its end or, with `error` set, on a failure. A file must stand at
	// `offset`.
	std::size_t read(std::uint64_t offset, std::span<std::uint8_t> into, std::error_code& error) const;

private:
	std::FILE* file_ = nullptr;
	std::span<const std::uint8_t> held_;
};

// Copies the image from `offset`, where both source and output stand, to
// `size`, `block_length` bytes at a time, laying the patch over each block,
// and leaves `offset` where the blocks written end; a read or write error
// says why in `error`.
CopyResult copy_blocks(const CopySource& source, std::FILE* output, const GamePatch& game, std::uint8_t switches,
                       std::uint64_t& offset, std::uint64_t size, std::size_t block_length, std::error_code& error);

// Writes the patched copy of the input to the output and ends the run with
// "Done!"; the image is streamed once, a block at a time.
bool write_patched_image(PatchRun& run);

}  // namespace tarnwick
