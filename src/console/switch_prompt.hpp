// The switch prompt: the eight DIP switch settings taken from the argument
// or asked for.
#pragma once

#include <istream>
#include <optional>
#include <string>

#include "console/patch_run.hpp"
#include "rules/switch_text.hpp"

namespace tarnwick {

// One answer at the prompt: a line of `in` without its line end (LF or
// CR LF), cut to its first nine characters, enough to tell a line that is too
// long; the rest of the line is read and dropped, and nothing after it.
// Nothing at the end of input.
std::optional<std::string> read_answer(std::istream& in);

// Takes the settings from the switch argument or, without one, asks for them
// until a valid text is given; sets the run's switch value.
bool read_switch_settings(PatchRun& run, std::istream& in);

}  // namespace tarnwick
