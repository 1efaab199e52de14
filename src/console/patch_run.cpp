#include "console/patch_run.hpp"

#include "console/dialogue.hpp"

namespace tarnwick {

std::vector<const File*> open_inputs(const PatchRun& run)
{
	std::vector<const File*> open;
	for (const File* file : {&run.input, &run.chips[0], &run.chips[1]})
		if (*file)
			open.push_back(file);
	return open;
}

void close_inputs(PatchRun& run)
{
	run.input.close();
	for (File& chip : run.chips)
		chip.close();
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
