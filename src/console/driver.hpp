// The whole run of the console program on its command line: the options
// answered at once, or the stages of a patch run in their order, and the
// status the process ends with.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace tarnwick {

// Answers `--help`, `-h` (and `/?` on Windows) with the usage screen, and
// `--version` with the version, when one of them is the only argument and no
// file has its name, and returns the status to end with: 1, with a line on
// standard error, when the text could not be written. Nothing for any other
// command line. The caller then ends at once: such a request opens nothing,
// and whoever typed it reads the text and goes on (or sent it to a file or
// a pager), so no key is waited for.
std::optional<int> answer_option(std::span<const std::string> args);

// Runs the program on its command line (the program name first) and returns
// the status the process ends with, once everything it opened is closed.
int run_tarnwick(std::span<const std::string> args);

}  // namespace tarnwick
