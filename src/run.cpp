#include "run.hpp"

#include "console.hpp"

namespace tarnwick {

// Releases both files before reporting; callers can return its false directly.
bool fail(PatchRun& run, std::string_view message)
{
	run.input.close();
	run.output.discard();
	say(message);
	say("");
	return false;
}

}  // namespace tarnwick
