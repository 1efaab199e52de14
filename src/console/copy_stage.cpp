#include "console/copy_stage.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "console/dialogue.hpp"
#include "console/zip_input.hpp"
#include "platform/platform.hpp"
#include "rules/patch.hpp"

namespace tarnwick {
namespace {

// A plain copy's block (cp's), and the most a block may take, which bounds
// what a run holds whatever its file system asks for.
constexpr std::size_t least_block = std::size_t{128} * 1024;
constexpr std::size_t most_block = std::size_t{4} * 1024 * 1024;

// A failure once `begun` writing: an output written in place has lost what
// stood there, which its own line says.
bool fail_copy(PatchRun& run, std::string line, bool begun)
{
	if (begun && run.output.in_place())
		line += "\nOutput file " + *run.output_path + " was written in place and is incomplete";
	return fail(run, line);
}

bool fail_reading(PatchRun& run, const std::string& why, bool begun)
{
	return fail_copy(run, "Error reading input file " + run.input_path + ": " + why, begun);
}

bool fail_writing(PatchRun& run, const std::string& why)
{
	return fail_copy(run, "Error writing output file " + *run.output_path + ": " + why, true);
}

// Writes the sites that lie before `end`, over bytes that were copied
// unchanged, and leaves the output positioned at `end`.
std::error_code patch_copied(std::FILE* output, const GamePatch& game, std::uint8_t switches, std::uint64_t end)
{
	if (end == 0)
		return {};
	for (std::uint64_t site : game.patch_loc) {
		if (site >= end)
			continue;
		InstructionBytes bytes{};
		auto part = std::span(bytes).first(static_cast<std::size_t>(std::min<std::uint64_t>(game.patch.size(), end - site)));
		patch_block(game, switches, site, part);
		if (std::error_code error = platform::seek_to(output, site))
			return error;
		if (std::error_code error = platform::write_bytes(output, part))
			return error;
	}
	return platform::seek_to(output, end);
}

// Once the whole image is written: the output put in place, and the run's
// last line.
bool finish(PatchRun& run)
{
	close_inputs(run);
	if (std::error_code failed = run.output.commit(run.size))
		return fail_writing(run, platform::reason(failed));
	say("Done!");
	say("");
	return true;
}

// The image inflated again out of its zip archive, file after file and a
// block at a time, with the patch laid over each; a CRC32 that is not the
// archive's ends the run with nothing written, as any failure of the copy
// does.
bool write_inflated_image(PatchRun& run)
{
	const GamePatch& game = *find_game(run.game);
	std::uint8_t switches = *run.switch_value;
	std::error_code read_error;
	std::error_code write_error;
	std::uint64_t written = 0;
	std::size_t block_length = block_length_for(run.output.get());
	for (const zip::Entry& entry : run.zip_entries) {
		std::uint64_t start = written;
		zip::EntryRead read = zip::stream_entry(
			archive_reader(run.input, read_error), run.archive_size, entry,
			[&](std::uint64_t offset, std::span<std::uint8_t> block) {
				write_error = write_patched(run.output.get(), game, switches, start + offset, block);
				written += write_error ? 0 : block.size();
				return !write_error;
			},
			block_length);
		if (write_error)
			return fail_writing(run, platform::reason(write_error));
		if (read_error)
			return fail_reading(run, platform::reason(read_error), written > 0);
		if (read.status == zip::EntryRead::Status::unread)
			return fail_reading(run, "the file became shorter", written > 0);
		if (read.status != zip::EntryRead::Status::done)
			return fail_copy(run, zip_problem(run.input_path, read.why.value_or(zip::Message{"zip.zip64", {}})), written > 0);
	}
	return true;
}

// An image held whole in memory (a set's chips joined) goes out as one
// patched block, front to back: nothing is read, so only a write can fail.
bool write_held_image(PatchRun& run)
{
	if (std::error_code error = write_patched(run.output.get(), *find_game(run.game), *run.switch_value, 0, run.image))
		return fail_writing(run, platform::reason(error));
	return true;
}

}  // namespace

std::size_t block_length_for(std::FILE* output)
{
	return std::clamp(platform::preferred_block_size(output), least_block, most_block);
}

std::error_code write_patched(std::FILE* output, const GamePatch& game, std::uint8_t switches, std::uint64_t offset,
                              std::span<std::uint8_t> block)
{
	patch_block(game, switches, offset, block);
	return platform::write_bytes(output, block);
}

CopyResult copy_blocks(const File& input, std::FILE* output, const GamePatch& game, std::uint8_t switches,
                       std::uint64_t& offset, std::uint64_t size, std::size_t block_length, std::error_code& error)
{
	std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min<std::uint64_t>(block_length, size - offset)));
	while (offset < size) {
		auto length = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - offset));
		auto bytes = std::span(block).first(length);
		if (platform::read_bytes(input.get(), bytes, error) != length)
			return error ? CopyResult::read_error : CopyResult::input_shorter;
		if ((error = write_patched(output, game, switches, offset, bytes)))
			return CopyResult::write_error;
		offset += length;
	}
	return CopyResult::done;
}

bool write_patched_image(PatchRun& run)
{
	if (!run.zip_entries.empty())
		return write_inflated_image(run) && finish(run);
	if (!run.image.empty())
		return write_held_image(run) && finish(run);
	const GamePatch& game = *find_game(run.game);
	std::uint8_t switches = *run.switch_value;
	// What the kernel copies never passes through here; its sites are
	// written over it afterwards, unseen in a new file. Written in place,
	// where a run cut short leaves what it wrote, every byte goes block by
	// block, front to back with the sites in it. The block loop also tells a
	// read error from a write error and a shorter file from both.
	std::uint64_t copied =
		run.output.in_place() ? 0 : platform::copy_in_kernel(run.input.get(), run.output.get(), run.size);
	if (std::error_code error = patch_copied(run.output.get(), game, switches, copied))
		return fail_writing(run, platform::reason(error));
	if (std::error_code error = platform::seek_to(run.input.get(), copied))
		return fail_reading(run, platform::reason(error), copied > 0);
	std::error_code error;
	std::uint64_t reached = copied;
	switch (copy_blocks(run.input, run.output.get(), game, switches, reached, run.size, block_length_for(run.output.get()),
	                    error)) {
	case CopyResult::read_error:
		return fail_reading(run, platform::reason(error), reached > 0);
	case CopyResult::input_shorter:
		return fail_reading(run, "the file became shorter", reached > 0);
	case CopyResult::write_error:
		return fail_writing(run, platform::reason(error));
	case CopyResult::done:
		break;
	}
	return finish(run);
}

}  // namespace tarnwick
