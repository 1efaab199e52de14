// The switch text and the switch byte it stands for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// What a refused switch text is told.
inline constexpr std::string_view invalid_switches = "Invalid switch settings";

// The switch byte of a valid switch text: exactly eight characters, each '0'
// or '1', with nothing around them, switch 1 first. Switch n is bit n-1, so
// switch 1 is the least significant bit.
std::optional<std::uint8_t> parse_switches(std::string_view text);

// The switch text of a switch byte, as it would be typed.
std::string switch_text(std::uint8_t value);

}  // namespace tarnwick
