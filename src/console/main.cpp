/*
 * Answers a lone option at once, or runs the patcher and pauses.
 */
#include <optional>
#include <string>
#include <vector>

#include "console/dialogue.hpp"
#include "console/driver.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv)
{
	tarnwick::platform::open_standard_streams();
	tarnwick::platform::install_signal_cleanup();
	std::vector<std::string> args = tarnwick::platform::arguments(argc, argv);
	if (std::optional<int> status = tarnwick::answer_option(args))
		return *status;
	// PatchRun is destroyed inside run_tarnwick, before the exit that unwinds nothing.
	tarnwick::pause_and_exit(tarnwick::run_tarnwick(args));
}
