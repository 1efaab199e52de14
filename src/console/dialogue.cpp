/*
 * Sends console text through platform::write_out and drops the error it returns, so callers never
 * learn of a failed write.
 */
#include "console/dialogue.hpp"

#include <cstdlib>
#include <string>

#include "platform/platform.hpp"

namespace tarnwick {

void say(std::string_view line)
{
	std::string text(line);
	text += '\n';
	platform::write_out(text);
}

void say_part(std::string_view text)
{
	platform::write_out(text);
}

void pause_and_exit(int status)
{
	say_part("Press any key to exit...");
	platform::wait_for_key(status);
	// Destructors of the callers' locals do not run.
	std::exit(status);
}

}  // namespace tarnwick
