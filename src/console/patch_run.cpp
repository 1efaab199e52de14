/*
 * Shared failure path of the stages, usable even before either file is open.
 */
#include "console/patch_run.hpp"

#include "console/dialogue.hpp"

namespace tarnwick {

bool fail(PatchRun& run, std::string_view message)
{
	run.input.close();
	run.output.discard();
	say(message);
	say("");
	return false;
}

}  // namespace tarnwick
