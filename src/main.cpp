/*
 * Installs the signal clean-up before the run starts, then hands the run's result to
 * pause_and_exit.
 */
#include <string>
#include <vector>

#include "console.hpp"
#include "driver.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv)
{
	tarnwick::platform::install_signal_cleanup();
	std::vector<std::string> args(argv, argv + argc);
	tarnwick::pause_and_exit(tarnwick::run_tarnwick(args));
}
