// The names derived from the input's: the patched image's path, and the
// names of the IPS and BPS patches the page offers.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick {

// The output path derived from the input path: its extension, if its last
// name has one, replaced by "_DIP.smc". Both '/' and '\' separate names, so a
// dropped Windows path and a POSIX one are treated alike, and a dot in a
// directory name is never taken for the extension.
std::string default_output_name(std::string_view input_path);

// A folder's path without the separators at its end ("roms/nss_actr/" is
// "roms/nss_actr"), so that a name derived from it stands beside the folder
// rather than in it; a path that is all separators keeps its first.
std::string_view without_trailing_separators(std::string_view path);

// The name of an IPS patch for the input: its extension, if it has one,
// replaced by ".ips", by the same rule; and of a BPS patch, by ".bps". An
// input whose last name is all extension (".bin") gives a patch named as
// the output is, "_DIP.ips", rather than a name that is only ".ips".
std::string ips_name(std::string_view input_path);
std::string bps_name(std::string_view input_path);

}  // namespace tarnwick
