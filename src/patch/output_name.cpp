/*
 * Derives an output name by swapping the input's extension for a fixed ending.
 */
#include "patch/output_name.hpp"

namespace tarnwick {

std::string default_output_name(std::string_view input_path)
{
	std::size_t name_start = input_path.find_last_of("/\\");
	name_start = name_start == std::string_view::npos ? 0 : name_start + 1;
	std::size_t dot = input_path.rfind('.');
	// A dot before name_start belongs to a folder: "a.b/game" becomes "a.b/game_DIP.smc".
	if (dot != std::string_view::npos && dot >= name_start)
		input_path = input_path.substr(0, dot);
	return std::string(input_path) + "_DIP.smc";
}

}  // namespace tarnwick
