#include "console/output_stage.hpp"

#include <filesystem>
#include <system_error>

#include "console/dialogue.hpp"
#include "rules/derived_names.hpp"

namespace tarnwick {

namespace {

// Whether the output path leads to the folder a set was read from, however
// it is spelt (Windows looks up no folder by a name that ends in a
// separator).
bool names_the_folder(const PatchRun& run, const std::string& path)
{
	std::error_code ec;
	return run.folder && std::filesystem::equivalent(to_path(without_trailing_separators(path)), *run.folder, ec);
}

}  // namespace

bool open_output(PatchRun& run)
{
	bool derived = !run.output_path;
	// A folder's name without the separators at its end puts the output
	// beside the folder.
	std::string_view named = run.folder ? without_trailing_separators(run.input_path) : run.input_path;
	std::string path = derived ? default_output_name(named) : *run.output_path;
	run.output_path = path;
	if (names_the_folder(run, path))
		return fail(run, "Output file is the input file " + path);
	// Another spelling, a symbolic link and a hard link all lead to an
	// input, which the open files show; its name in other letters, where a
	// file system that ignores case numbers files by name, the folder shows.
	switch (run.output.open(path, open_inputs(run))) {
	case OutputFile::Opened::is_input:
		return fail(run, "Output file is the input file " + path);
	case OutputFile::Opened::no:
		return fail(run, "Error opening output file " + path);
	case OutputFile::Opened::yes:
		break;
	}
	if (derived)
		say("Patched file will be: " + path);
	return true;
}

}  // namespace tarnwick
