// The name of a temporary output file: a fixed prefix that says whose it is,
// and six letters and digits from random bytes the system gives, so that runs
// side by side in one folder do not collide.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick::platform {

inline std::string temp_file_name(const std::array<std::uint8_t, 6>& random)
{
	static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
	std::string name = "tarnwick-";
	for (std::uint8_t byte : random)
		name += letters[byte % letters.size()];
	return name;
}

}  // namespace tarnwick::platform
