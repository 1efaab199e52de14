#include "console/dialogue.hpp"
#include "console/driver.hpp"
#include "platform/platform.hpp"

int main(int argc, char** argv)
{
	tarnwick::platform::open_standard_streams();
	tarnwick::platform::install_signal_cleanup();
	tarnwick::pause_and_exit(tarnwick::run_tarnwick(tarnwick::platform::arguments(argc, argv)));
}
