#include "patch/output.hpp"

#include "console.hpp"
#include "patch/output_name.hpp"
#include "platform/platform.hpp"

namespace tarnwick {
namespace {

// Another spelling, a symbolic link and a hard link all name the same file.
bool names_input(const PatchRun& run, const std::string& path)
{
	return platform::same_file(to_path(run.input_path), to_path(path));
}

}  // namespace

bool open_output(PatchRun& run)
{
	bool derived = !run.output_path;
	std::string path = derived ? default_output_name(run.input_path) : *run.output_path;
	run.output_path = path;
	if (names_input(run, path))
		return fail(run, "Output file is the input file " + path);
	if (!run.output.open(path))
		return fail(run, "Error opening output file " + path);
	if (derived)
		say("Patched file will be: " + path);
	return true;
}

}  // namespace tarnwick
