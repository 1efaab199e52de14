#include "console/patch_run.hpp"

#include "console/dialogue.hpp"
#include "platform/platform.hpp"

namespace tarnwick {

std::vector<InputFile> open_inputs(const PatchRun& run)
{
	std::vector<InputFile> open;
	if (run.input)
		open.push_back({&run.input, to_path(run.input_path)});
	for (std::size_t chip = 0; chip < run.chips.size(); ++chip)
		if (run.chips[chip])
			open.push_back({&run.chips[chip], run.chip_paths[chip]});
	return open;
}

void close_inputs(PatchRun& run)
{
	run.input.close();
	for (File& chip : run.chips)
		chip.close();
}

std::string reading_failure(std::string_view path, const std::error_code& error)
{
	return "Error reading input file " + std::string(path) + ": " +
	       (error ? platform::reason(error) : std::string("the file became shorter"));
}

bool fail(PatchRun& run, std::string_view message)
{
	close_inputs(run);
	run.output.discard();
	say(message);
	say("");
	return false;
}

}  // namespace tarnwick
