#include "rules/derived_names.hpp"

#include <algorithm>

namespace tarnwick {
namespace {

std::size_t last_name_start(std::string_view path)
{
	std::size_t separator = path.find_last_of("/\\");
	return separator == std::string_view::npos ? 0 : separator + 1;
}

std::string_view without_extension(std::string_view path)
{
	std::size_t dot = path.rfind('.');
	return dot != std::string_view::npos && dot >= last_name_start(path) ? path.substr(0, dot) : path;
}

// A patch is named after the input without its extension; where nothing of
// the input's last name is left (".bin"), after the patched image's own
// name without its extension ("_DIP"), since a name that is only ".ips" is
// a hidden file that browsers save under no name of its own.
std::string patch_name(std::string_view input_path, std::string_view extension)
{
	std::string_view stem = without_extension(input_path);
	if (last_name_start(stem) == stem.size())
		return std::string(without_extension(default_output_name(input_path))) + std::string(extension);
	return std::string(stem) + std::string(extension);
}

}  // namespace

std::string default_output_name(std::string_view input_path)
{
	return std::string(without_extension(input_path)) + "_DIP.smc";
}

std::string_view without_trailing_separators(std::string_view path)
{
	std::size_t end = path.find_last_not_of("/\\");
	return path.substr(0, end == std::string_view::npos ? std::min<std::size_t>(path.size(), 1) : end + 1);
}

std::string ips_name(std::string_view input_path)
{
	return patch_name(input_path, ".ips");
}

std::string bps_name(std::string_view input_path)
{
	return patch_name(input_path, ".bps");
}

}  // namespace tarnwick
