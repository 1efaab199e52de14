#include "console/driver.hpp"

#include <filesystem>
#include <iostream>
#include <new>
#include <system_error>

#include "console/copy_stage.hpp"
#include "console/dialogue.hpp"
#include "console/input_stage.hpp"
#include "console/output_stage.hpp"
#include "console/patch_run.hpp"
#include "console/switch_prompt.hpp"
#include "platform/platform.hpp"

namespace tarnwick {
namespace {

std::string usage_text(const std::string& program)
{
	return "Tarnwick by Olen Vilmar (Rusk)\n" + program +
	       " <Super System ROM> [<DIP Switches> [Output ROM File]]\n"
	       "Or drag and drop a ROM file on the application\n"
	       "\n"
	       "Enter <DIP Switches> as 1 (on) or 0 (off) in order of switch 1 to 8\n"
	       "Default output filename is <Super System ROM>_DIP.smc\n"
	       "\n";
}

bool patch(PatchRun& run)
{
	// No run ends without its clean-up and the exit prompt: what the
	// standard library may throw (memory running out) fails the run there.
	try {
		return open_input(run) && detect(run) && open_output(run) && read_switch_settings(run, std::cin) &&
		       write_patched_image(run);
	} catch (const std::bad_alloc&) {
		return fail(run, "Error: not enough memory");
	} catch (const std::exception& error) {
		return fail(run, std::string("Error: ") + error.what());
	}
}

// Some systems start a program with no name, or an empty one.
std::string program_name(std::span<const std::string> args)
{
	return args.empty() || args[0].empty() ? "tarnwick" : args[0];
}

bool is_option(const std::string& arg)
{
	return arg == "--version" || platform::is_help_option(arg);
}

// A file of the option's name is the ROM the user means.
bool names_no_file(const std::string& arg)
{
	std::error_code ec;
	return !std::filesystem::exists(std::filesystem::symlink_status(to_path(arg), ec));
}

}  // namespace

std::optional<int> answer_option(std::span<const std::string> args)
{
	if (args.size() != 2 || !is_option(args[1]) || !names_no_file(args[1]))
		return std::nullopt;
	std::string text = args[1] == "--version" ? "Tarnwick " TARNWICK_VERSION "\n" : usage_text(program_name(args));
	// The text is all that was asked for: when it cannot be written, standard
	// error says so, as the run's own failures are worded.
	if (std::error_code error = platform::write_out(text)) {
		platform::write_error("Error writing standard output: " + platform::reason(error) + "\n");
		return 1;
	}
	return 0;
}

int run_tarnwick(std::span<const std::string> args)
{
	if (args.size() < 2 || args.size() > 4) {
		say_part(usage_text(program_name(args)));
		return 0;
	}
	PatchRun run;
	run.input_path = args[1];
	if (args.size() >= 3)
		run.switch_text = args[2];
	if (args.size() == 4)
		run.output_path = args[3];
	return patch(run) ? 0 : 1;
}

}  // namespace tarnwick
