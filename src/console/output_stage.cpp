#include "console/output_stage.hpp"

#include "console/dialogue.hpp"
#include "rules/derived_names.hpp"

namespace tarnwick {

bool open_output(PatchRun& run)
{
	bool derived = !run.output_path;
	std::string path = derived ? default_output_name(run.input_path) : *run.output_path;
	run.output_path = path;
	// Another spelling, a symbolic link and a hard link all lead to the
	// input, which the open files show; its name in other letters, where a
	// file system that ignores case numbers files by name, the folder shows.
	switch (run.output.open(path, run.input, to_path(run.input_path))) {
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
