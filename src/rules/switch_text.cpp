/*
 * Converts between switch text and switch byte, character n standing for bit n in both directions,
 * so a parsed text comes back unchanged.
 */
#include "rules/switch_text.hpp"

#include <algorithm>

namespace tarnwick {
namespace {

// Eight characters already checked.
std::uint8_t encode_switches(std::string_view text)
{
	// "10100000" sets bits 0 and 2, giving 0x05.
	std::uint8_t value = 0;
	for (std::size_t n = 0; n < 8; ++n)
		if (text[n] == '1')
			value = static_cast<std::uint8_t>(value | 1U << n);
	return value;
}

}  // namespace

std::optional<std::uint8_t> parse_switches(std::string_view text)
{
	// The length test guards the encoder's fixed eight reads.
	if (text.size() != 8 || !std::all_of(text.begin(), text.end(), [](char c) { return c == '0' || c == '1'; }))
		return std::nullopt;
	return encode_switches(text);
}

std::string switch_text(std::uint8_t value)
{
	std::string text(8, '0');
	for (std::size_t n = 0; n < 8; ++n)
		if ((static_cast<unsigned>(value) >> n & 1U) != 0)
			text[n] = '1';
	return text;
}

}  // namespace tarnwick
