#include "console/input_stage.hpp"

#include <filesystem>
#include <limits>
#include <system_error>

#include "console/dialogue.hpp"
#include "console/zip_input.hpp"
#include "platform/platform.hpp"
#include "rules/detect.hpp"

namespace tarnwick {

bool open_input(PatchRun& run)
{
	std::filesystem::path path = to_path(run.input_path);
	std::error_code ec;
	// A directory opens for reading on some systems but holds no image.
	if (!std::filesystem::is_directory(path, ec))
		run.input = File(platform::open_for_reading(path));
	if (!run.input)
		return fail(run, "Error opening input file " + run.input_path);
	// An image that cannot be measured (a pipe), or of 4 GiB or more, offers
	// detection no bytes, so it is refused as holding no supported game.
	std::optional<std::uint64_t> size = platform::seek_end(run.input.get());
	if (size && *size <= std::numeric_limits<std::uint32_t>::max())
		run.size = static_cast<std::uint32_t>(*size);
	return true;
}

bool detect(PatchRun& run)
{
	run.game = detect_game(
		[&run](std::uint32_t offset, std::span<std::uint8_t> into) { return read_at(run.input, offset, into); },
		run.size);
	if (run.game == GameId::None)
		if (std::optional<bool> zipped = detect_in_zip(run))
			return *zipped;
	std::string line = detection_line(run.game, run.input_path);
	if (run.game == GameId::None)
		return fail(run, line);
	say(line);
	return true;
}

}  // namespace tarnwick
