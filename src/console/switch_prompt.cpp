#include "console/switch_prompt.hpp"

#include <algorithm>

#include "console/dialogue.hpp"
#include "platform/platform.hpp"

namespace tarnwick {
namespace {

void prompt()
{
	say("Enter DIP SW settings (1 for on, 0 for off) in order of switch 1 to 8");
	say("SW 12345678");
	// The answer is typed right under the switch numbers.
	say_part("   ");
}

}  // namespace

std::optional<std::string> read_answer(std::istream& in)
{
	using traits = std::istream::traits_type;
	traits::int_type c = in.get();
	if (traits::eq_int_type(c, traits::eof()))
		return std::nullopt;
	// Nine characters tell a line of eight from a longer one; the length
	// counted beside them tells whether a CR ends the line.
	std::string kept;
	std::size_t length = 0;
	bool ends_in_cr = false;
	for (; !traits::eq_int_type(c, traits::eof()) && c != '\n'; c = in.get()) {
		if (kept.size() < 9)
			kept.push_back(traits::to_char_type(c));
		++length;
		ends_in_cr = c == '\r';
	}
	if (ends_in_cr)
		--length;
	kept.resize(std::min(kept.size(), length));
	return kept;
}

bool read_switch_settings(PatchRun& run, std::istream& in)
{
	if (run.switch_text) {
		std::optional<std::uint8_t> value = parse_switches(*run.switch_text);
		if (!value)
			return fail(run, invalid_switches);
		run.switch_value = value;
		return true;
	}
	while (!run.switch_value) {
		prompt();
		std::optional<std::string> answer = read_answer(in);
		if (!answer) {
			// End the prompt's line, so the message stands on its own.
			say("");
			return fail(run, "No switch settings were entered");
		}
		// An answer that a Ctrl-D cut off at a terminal left the cursor
		// behind it; from a pipe or a file it was never shown.
		if (in.eof() && platform::input_end_leaves_the_line_open())
			say("");
		if (std::optional<std::uint8_t> value = parse_switches(*answer)) {
			run.switch_value = value;
		} else {
			say(invalid_switches);
			say("");
		}
	}
	return true;
}

}  // namespace tarnwick
