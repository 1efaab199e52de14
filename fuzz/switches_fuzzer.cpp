// Switch text and answers at the prompt. The first byte chooses: an
// argument (the rest is its text) or standard input (the rest is what the
// user typed). Each ends in a switch byte that matches the text, in
// "Invalid switch settings", or, at the prompt, in the end of input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "console/patch_run.hpp"
#include "console/switch_prompt.hpp"

namespace {

using namespace tarnwick;

void check(bool property)
{
	if (!property)
		std::abort();
}

// The text's switch byte, worked out bit by bit.
std::optional<int> model(const std::string& text)
{
	if (text.size() != 8)
		return std::nullopt;
	int value = 0;
	for (std::size_t n = 0; n < 8; ++n) {
		if (text[n] != '0' && text[n] != '1')
			return std::nullopt;
		value |= (text[n] - '0') << n;
	}
	return value;
}

// The first line that is a valid answer, LF or CR LF ended, or the last
// line when the input stops without a line end.
std::optional<int> model_prompt(const std::string& input)
{
	std::size_t at = 0;
	while (at < input.size()) {
		std::size_t end = input.find('\n', at);
		std::string line = input.substr(at, end == std::string::npos ? std::string::npos : end - at);
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		if (auto value = model(line))
			return value;
		if (end == std::string::npos)
			break;
		at = end + 1;
	}
	return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	// The prompts would fill the fuzzer's console.
	return std::freopen("/dev/null", "w", stdout) == nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size < 1)
		return 0;
	std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
	PatchRun run;
	bool argument = data[0] & 1;
	bool ok = false;
	std::optional<int> expected;
	if (argument) {
		run.switch_text = text;
		std::istringstream nothing;
		ok = read_switch_settings(run, nothing);
		expected = model(text);
	} else {
		std::istringstream in(text);
		ok = read_switch_settings(run, in);
		expected = model_prompt(text);
	}
	check(ok == expected.has_value());
	check(run.switch_value == expected);
	return 0;
}
