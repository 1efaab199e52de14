/*
 * Copies the input image to the output in blocks, patching each one in memory between its read and
 * its write. The input and output must already be open, with the game, size and switches settled.
 * A read or write that fails ends the copy before commit can put the output in place.
 */
#include "patch/copy.hpp"

#include <algorithm>
#include <vector>

#include "console.hpp"
#include "platform/platform.hpp"

namespace tarnwick {
namespace {

constexpr std::size_t block_size = std::size_t{64} * 1024;

bool fail_reading(PatchRun& run, const std::string& why)
{
	return fail(run, "Error reading input file " + run.input_path + ": " + why);
}

bool fail_writing(PatchRun& run, const std::string& why)
{
	return fail(run, "Error writing output file " + *run.output_path + ": " + why);
}

}  // namespace

void patch_block(const GamePatch& game, std::uint8_t switches, std::uint64_t offset,
                 std::span<std::uint8_t> block)
{
	std::uint64_t end = offset + block.size();
	for (std::uint64_t site : game.patch_loc) {
		for (std::size_t k = 0; k < game.patch.size(); ++k) {
			std::uint64_t at = site + k;
			if (at < offset || at >= end)
				continue;
			// The patch's last byte gives way to the switches. With a four-byte patch at 0xFFFE,
			// the first block ends with k 0 and 1, and the next starts with k 2 and 3.
			block[at - offset] = k + 1 == game.patch.size() ? switches : game.patch[k];
		}
	}
}

bool write_patched_image(PatchRun& run)
{
	const GamePatch& game = *find_game(run.game);
	auto switches = static_cast<std::uint8_t>(run.switch_value);
	std::vector<std::uint8_t> block(block_size);
	if (!platform::seek_to(run.input.get(), 0))
		return fail_reading(run, last_error());
	for (std::uint64_t offset = 0; offset < run.size;) {
		std::size_t length = std::min<std::uint64_t>(block_size, run.size - offset);
		// A short count without a stream error means the file ended before run.size.
		if (std::fread(block.data(), 1, length, run.input.get()) != length)
			return fail_reading(run, std::ferror(run.input.get()) ? last_error()
			                                                       : "the file became shorter");
		auto bytes = std::span(block).first(length);
		patch_block(game, switches, offset, bytes);
		if (std::fwrite(bytes.data(), 1, length, run.output.get()) != length)
			return fail_writing(run, last_error());
		offset += length;
	}
	run.input.close();
	// Buffered writes can still fail here, so success is reported only afterwards.
	if (auto error = run.output.commit())
		return fail_writing(run, *error);
	say("Done!");
	say("");
	return true;
}

}  // namespace tarnwick
