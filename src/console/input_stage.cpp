#include "console/input_stage.hpp"

#include <filesystem>
#include <limits>
#include <system_error>

#include "console/dialogue.hpp"
#include "console/set_input.hpp"
#include "console/zip_input.hpp"
#include "platform/platform.hpp"
#include "rules/detect.hpp"

namespace tarnwick {

bool open_input(PatchRun& run)
{
	std::filesystem::path path = to_path(run.input_path);
	// A folder holds a game as MAME keeps it, or none.
	if (platform::kind_of(path) == platform::Kind::directory)
		return read_set_folder(run);
	run.input = File(platform::open_for_reading(path));
	if (!run.input)
		return fail(run, "Error opening input file " + run.input_path);
	// An image that cannot be measured (a pipe), or of 4 GiB or more, offers
	// detection no bytes, so it is refused as holding no supported game.
	std::optional<std::uint64_t> size = platform::seek_end(run.input.get());
	if (std::optional<bool> taken = read_set_of_chip(run, size))
		return *taken;
	if (size && *size <= std::numeric_limits<std::uint32_t>::max())
		run.size = static_cast<std::uint32_t>(*size);
	return true;
}

bool detect(PatchRun& run)
{
	ReadAt from_file = [&run](std::uint32_t offset, std::span<std::uint8_t> into) {
		return read_at(run.input, offset, into);
	};
	run.game = detect_game(run.image.empty() ? from_file : read_held(run.image), run.size);
	if (run.game == GameId::None && run.image.empty())
		if (std::optional<bool> zipped = detect_in_zip(run)) {
			// A zip of an image has said what it holds; a set's zip has
			// joined its chips, which are looked at as any image is.
			if (!*zipped || run.image.empty())
				return *zipped;
			run.game = detect_game(read_held(run.image), run.size);
		}
	std::string line = detection_line(run.game, run.input_path);
	if (run.game == GameId::None)
		return fail(run, line);
	say(line);
	if (!run.set_line.empty())
		say(run.set_line);
	return true;
}

}  // namespace tarnwick
