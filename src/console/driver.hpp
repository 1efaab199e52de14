#pragma once

#include <span>
#include <string>

namespace tarnwick {

// Runs the program on its command line (the program name first) and returns
// the status the process ends with, once everything it opened is closed.
int run_tarnwick(std::span<const std::string> args);

}  // namespace tarnwick
