// The name of a temporary output file: a fixed prefix that says whose it is,
// and six random letters and digits, so that runs side by side in one
// folder do not collide.
#pragma once

#include <random>
#include <string>
#include <string_view>

namespace tarnwick::platform {

inline std::string temp_file_name()
{
	static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
	static std::random_device random;
	std::string name = "tarnwick-";
	for (int i = 0; i < 6; ++i)
		name += letters[random() % letters.size()];
	return name;
}

}  // namespace tarnwick::platform
