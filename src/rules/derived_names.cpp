#include "rules/derived_names.hpp"

namespace tarnwick {
namespace {

std::string_view without_extension(std::string_view path)
{
	std::size_t name_start = path.find_last_of("/\\");
	name_start = name_start == std::string_view::npos ? 0 : name_start + 1;
	std::size_t dot = path.rfind('.');
	return dot != std::string_view::npos && dot >= name_start ? path.substr(0, dot) : path;
}

}  // namespace

std::string default_output_name(std::string_view input_path)
{
	return std::string(without_extension(input_path)) + "_DIP.smc";
}

std::string ips_name(std::string_view input_path)
{
	return std::string(without_extension(input_path)) + ".ips";
}

std::string bps_name(std::string_view input_path)
{
	return std::string(without_extension(input_path)) + ".bps";
}

}  // namespace tarnwick
