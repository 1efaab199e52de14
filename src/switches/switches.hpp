// The eight DIP switch settings: entry, checking and encoding.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "run.hpp"

namespace tarnwick {

// Eight '0'/'1' characters, switch 1 first, as the switch byte: switch n is
// bit n-1, so switch 1 is the least significant bit.
std::uint8_t encode_switches(std::string_view text);

// The switch byte of a valid switch text: exactly eight characters, each '0'
// or '1', with nothing around them.
std::optional<std::uint8_t> parse_switches(std::string_view text);

// One answer at the prompt: a line of `in` without its line end (LF or
// CR LF). Only the first nine characters are kept, enough to tell a line that
// is too long; the rest of the line is read and dropped, and nothing after
// it. Nothing at the end of input.
std::optional<std::string> read_answer(std::istream& in);

// Takes the settings from the switch argument or, without one, asks for them
// until a valid text is given; sets the run's switch value.
bool read_switch_settings(PatchRun& run, std::istream& in);

}  // namespace tarnwick
