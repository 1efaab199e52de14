// Every call the program makes to the C library's file and terminal
// functions fails in turn, one per run. After each run, either the whole
// image was written and "Done!" says so, or one line names the file and the
// problem, "Done!" never appears, what stood at the output path is as it
// was, and no temporary file is left: no failure passes for success.
#include <algorithm>
#include <cstring>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "fixture.hpp"
#include "harness.hpp"

namespace fs = std::filesystem;

namespace tarnwick::e2e {
namespace {

using namespace two_blocks;
LINUX_ONLY("*/EveryCallFails.*", fault_library_is_for_linux);
// Longer than the image, so that a file written in place must be cut short.
const Bytes long_old_output = make_image(image.size() + 77);


bool is_one_of(const std::string& function, std::initializer_list<std::string_view> names)
{
	return std::find(names.begin(), names.end(), function) != names.end();
}

// The calls that put the image on the disk: when one of them fails on the
// output (its temporary file, its name, or its folder), "Done!" would be a
// lie, even if the bytes look right afterwards.
bool puts_data_on_disk(const std::string& function)
{
	return is_one_of(function,
	                 {"write", "pwrite", "fwrite", "fflush", "fclose", "fsync", "ftruncate", "fseeko", "linkat", "rename"});
}

// The functions whose failure can mean a full disk as well as a broken one.
bool can_be_full(const std::string& function)
{
	return is_one_of(function, {"open", "openat", "write", "pwrite", "copy_file_range", "fsync", "ftruncate", "fwrite",
	                            "fflush", "fclose", "linkat"});
}

struct Scenario {
	const char* name;
	std::vector<std::string> args;
	std::string input;  // the answer at the prompt, if one is asked for
	std::string output;
	bool old_output;  // a file stands at the output path beforehand
	bool in_place;  // the folder takes no new file, so the old one is written
	std::string base_fault;  // a fault in every run, such as the kernel's copy refused
	bool named = false;  // the file system makes no unnamed file, so the temporary one is named
	bool is_input = false;  // the output is the input, which every run refuses
	friend void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }
};

// The calls every clean run must have made, so that a fault library that no
// longer stands in for them (a name the program imports under another
// symbol) cannot shrink the sweep unseen: each group's calls together.
std::vector<std::vector<std::string>> core_calls(const Scenario& s)
{
	if (s.is_input)
		return {{"open", "openat"}, {"read", "fread"}, {"fstat"}, {"close", "fclose"}};
	std::vector<std::vector<std::string>> calls{{"open", "openat"}, {"read", "fread"}, {"write"}, {"fsync"},
	                                            {"close", "fclose"}, {s.in_place ? "ftruncate" : "rename"}};
	if (!s.in_place && !s.named)
		calls.push_back({"linkat"});
	return calls;
}

class EveryCallFails : public FaultCase, public testing::WithParamInterface<Scenario> {
protected:
	// The folder as each run starts: the image, and the old output if any.
	void reset()
	{
		const Scenario& s = GetParam();
		for (const std::string& name : files())
			if (name != "game.sfc")
				fs::remove(path(name));
		if (s.old_output)
			write_file(s.output, s.in_place ? long_old_output : old_output);
	}

	Result run_with(std::vector<std::string> env)
	{
		const Scenario& s = GetParam();
		if (s.in_place)
			env.push_back("TARNWICK_REFUSE_NEW=" + std::to_string(EACCES));
		if (s.named)
			env.push_back(named_temp_file);
		if (!s.base_fault.empty()) {
			auto fault = std::find_if(env.begin(), env.end(), [](const std::string& v) { return v.starts_with("TARNWICK_FAULT="); });
			if (fault == env.end())
				env.push_back("TARNWICK_FAULT=" + s.base_fault);
			else
				*fault += "," + s.base_fault;
		}
		how.env = with_fault_library(env);
		return run(s.args, s.input);
	}

	// Whether the call that was made to fail put the image on the disk, and
	// was about the output. The fault library has written down what it was
	// about, if the run got as far as that call.
	bool failed_on_output(const std::string& function)
	{
		last_log_ = read_fault_log(path("fault.log"));
		// The scenario's own fault may be logged too; the swept one is the
		// line of its function.
		const std::vector<FailedCall>& log = last_log_;
		fs::remove(path("fault.log"));
		auto failed = std::find_if(log.begin(), log.end(), [&](const FailedCall& c) { return c.function == function; });
		swept_ = failed == log.end() ? FailedCall{} : *failed;
		// Closing a file that was only opened to see that it may be
		// written loses nothing.
		if (failed == log.end() || !puts_data_on_disk(function) || (function == "fclose" && !failed->written))
			return false;
		fs::path target(failed->about);
		std::error_code ec;
		return target.filename().string().starts_with("tarnwick-") || target.filename() == GetParam().output ||
		       fs::equivalent(target, dir(), ec);
	}

	// Whether the call the sweep made fail in the last run was about `name`.
	bool failed_on(const std::string& name) const { return fs::path(swept_.about).filename() == name; }

	std::vector<FailedCall> last_log_;
	FailedCall swept_;

	// What a failed run leaves: the old output as it was and no temporary
	// file. Once the new image has been renamed into place, only the
	// folder's sync can still fail: the old output is gone then, but the new
	// one is whole. Written in place, the old file holds part of the image.
	void expect_nothing_lost(const std::string& function)
	{
		const Scenario& s = GetParam();
		EXPECT_EQ(read_file("game.sfc"), image) << "the input was changed";
		bool renamed = function == "fsync" && fs::exists(path(s.output)) && read_file(s.output) == image_05;
		if (s.old_output && !renamed && !s.in_place) {
			EXPECT_EQ(read_file(s.output), old_output);
		}
		if (s.old_output || renamed) {
			EXPECT_EQ(files(), (std::vector<std::string>{"game.sfc", s.output}));
		} else {
			EXPECT_EQ(files(), std::vector<std::string>{"game.sfc"});
		}
	}

	// What a failed run must show: the clean run's transcript up to some
	// point, then one line that names the file and the problem. Written in
	// place, a failed write, and a failed read once the copy has begun, are
	// followed by one more, which says that the output is incomplete.
	void expect_one_error_line(const std::string& out, const std::string& clean)
	{
		const Scenario& s = GetParam();
		ASSERT_TRUE(out.ends_with(exit_prompt)) << out;
		std::string body = out.substr(0, out.size() - exit_prompt.size());
		const std::string incomplete = "\nOutput file " + s.output + " was written in place and is incomplete";
		bool said_incomplete = s.in_place && body.ends_with(incomplete);
		if (said_incomplete)
			body.erase(body.size() - incomplete.size());
		std::size_t cut = body.rfind('\n') + 1;  // 0 when there is no line end
		std::string before = body.substr(0, cut);
		std::string line = body.substr(cut);
		if (said_incomplete) {
			EXPECT_TRUE(line.starts_with("Error reading input file ") || line.starts_with("Error writing output file "))
				<< out;
		}
		if (s.in_place && line.starts_with("Error writing output file ")) {
			EXPECT_TRUE(said_incomplete) << "written in place, a failed write leaves the output incomplete: " << out;
		}
		// At the prompt, the answer is not echoed on a pipe: the message
		// follows the three spaces it was typed after, or a line end after
		// them when the input ended.
		if (line.starts_with("   ")) {
			before += "   ";
			line.erase(0, 3);
		} else if (before.ends_with("   \n")) {
			before.pop_back();
		}
		EXPECT_TRUE(clean.starts_with(before)) << out;
		bool named = false;
		for (const std::string& start :
		     {std::string("Error opening input file game.sfc"), std::string("game.sfc doesn't support DIP switches"),
		      "Error opening output file " + s.output, "Output file is the input file " + s.output,
		      std::string("Error reading input file game.sfc: "),
		      "Error writing output file " + s.output + ": ", std::string("No switch settings were entered")})
			named |= line.starts_with(start) && (line == start || start.ends_with(": "));
		EXPECT_TRUE(named) << "not one line naming the file and the problem: " << line;
	}
};

TEST_P(EveryCallFails, AndNoFailurePassesForSuccess)
{
	const Scenario& s = GetParam();
	reset();
	Result clean = run_with({"TARNWICK_FAULT_COUNTS=" + path("counts").string()});
	ASSERT_EQ(clean.status, s.is_input ? 1 : 0) << clean.out;
	ASSERT_TRUE(clean.out.ends_with(s.is_input ? "Output file is the input file " + s.output + exit_prompt : done))
		<< clean.out;
	std::map<std::string, unsigned long> counts = read_fault_counts(path("counts"));
	for (const std::vector<std::string>& group : core_calls(s)) {
		unsigned long made = 0;
		for (const std::string& function : group)
			made += counts[function];
		EXPECT_GT(made, 0U) << "the clean run made no call the fault library saw of " << group.front();
	}
	// Only a file written in place has an old tail to cut.
	if (!s.in_place) {
		EXPECT_EQ(counts["ftruncate"], 0U);
	}
	std::erase_if(counts, [](const auto& count) { return count.second == 0; });
	std::vector<std::string> clean_files = files();
	std::erase(clean_files, "counts");
	std::size_t runs = 0;
	for (const auto& [function, calls] : counts) {
		for (unsigned long k = 1; k <= calls; ++k) {
			for (int error : {EIO, ENOSPC}) {
				if (error == ENOSPC && !can_be_full(function))
					continue;
				std::string fault = function + ":" + std::to_string(k) + ":" + std::to_string(error);
				SCOPED_TRACE(fault);
				reset();
				Result r = run_with({"TARNWICK_FAULT=" + fault, "TARNWICK_FAULT_LOG=" + path("fault.log").string()});
				++runs;
				if (failed_on_output(function)) {
					EXPECT_EQ(r.out.find("Done!"), std::string::npos) << "a failure that lost data passed for success";
				}
				if (r.out.find("Done!") != std::string::npos) {
					EXPECT_FALSE(s.is_input) << "the input was taken for the output";
					EXPECT_EQ(r.out, clean.out);
					EXPECT_EQ(r.status, 0);
					EXPECT_EQ(read_file(s.output), image_05);
					EXPECT_EQ(files(), clean_files);
					continue;
				}
				EXPECT_EQ(r.status, 1);
				expect_one_error_line(r.out, clean.out);
				expect_nothing_lost(function);
				// A read of the image that fails says why, in the system's
				// words for the very error.
				std::string reading = "Error reading input file game.sfc: ";
				if (std::size_t at = r.out.find(reading); at != std::string::npos && failed_on("game.sfc")) {
					std::size_t from = at + reading.size();
					EXPECT_EQ(r.out.substr(from, r.out.find('\n', from) - from), std::strerror(error));
				}
				// The clean-up failing too (the temporary file cannot be
				// removed) changes nothing of what the run says, nor of
				// what stood at the output path.
				reset();
				Result again = run_with({"TARNWICK_FAULT=" + fault + ",unlink:1:5"});
				EXPECT_EQ(again.out, r.out) << "with the clean-up failing too";
				EXPECT_EQ(again.status, 1);
				if (s.old_output && !s.in_place && function != "fsync") {
					EXPECT_EQ(read_file(s.output), old_output);
				}
			}
		}
	}
	std::cout << "[          ] " << runs << " runs, each with one failing call\n";
}

// Where the kernel cannot copy (the output on another file system, a card
// through FUSE), every byte goes through the block loop: an image of one and
// a half blocks comes out byte for byte.
LINUX_TEST_F(E2E, BlockLoopCopiesByteForByteWhereTheKernelCannot, fault_library_is_for_linux)
{
	const Bytes one_and_a_half = test::actraiser(0x30000);
	write_file("game.sfc", one_and_a_half);
	how.env = with_fault_library({"TARNWICK_FAULT=copy_file_range:1:" + std::to_string(EXDEV)});
	Result r = run({"game.sfc", "10100000", "out.smc"});
	EXPECT_EQ(r.out, "ActRaiser detected\nDone!" + exit_prompt);
	EXPECT_EQ(read_file("out.smc"), test::actraiser_10100000(one_and_a_half));
}

INSTANTIATE_TEST_SUITE_P(
	Outputs, EveryCallFails,
	testing::Values(Scenario{"ReplacedWithArguments", {"game.sfc", "10100000", "game_DIP.smc"}, "", "game_DIP.smc", true, false, ""},
	                Scenario{"NewWithArguments", {"game.sfc", "10100000", "new.smc"}, "", "new.smc", false, false, ""},
	                Scenario{"ReplacedThroughThePrompt", {"game.sfc"}, "10100000\n", "game_DIP.smc", true, false, ""},
	                Scenario{"NewThroughThePrompt", {"game.sfc"}, "10100000\n", "game_DIP.smc", false, false, ""},
	                Scenario{"InPlaceWithArguments", {"game.sfc", "10100000", "game_DIP.smc"}, "", "game_DIP.smc", true, true, ""},
	                // Where the kernel cannot copy, every byte goes through the
	                // block loop.
	                Scenario{"BlockLoopWithArguments", {"game.sfc", "10100000", "game_DIP.smc"}, "", "game_DIP.smc", true,
	                         false, "copy_file_range:1+:" + std::to_string(EXDEV)},
	                // Where the file system makes no unnamed file (FAT), the
	                // temporary file is named from the start.
	                Scenario{"NamedReplacedWithArguments", {"game.sfc", "10100000", "game_DIP.smc"}, "", "game_DIP.smc",
	                         true, false, "", true},
	                Scenario{"NamedNewThroughThePrompt", {"game.sfc"}, "10100000\n", "game_DIP.smc", false, false, "", true},
	                // Every run refuses the input given as the output: none
	                // may take a failed look for another file.
	                Scenario{"OutputIsTheInput", {"game.sfc", "10100000", "game.sfc"}, "", "game.sfc", false, false, "",
	                         false, true}),
	[](const testing::TestParamInfo<Scenario>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace tarnwick::e2e
