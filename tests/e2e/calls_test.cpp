// What a user sees when one particular call fails in one particular way, or
// the program is started in an unusual state: each case a difference the
// sweep of every failing call cannot tell, since any one-line error passes
// there.
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <algorithm>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixture.hpp"
#include "harness.hpp"

namespace fs = std::filesystem;

namespace tarnwick::e2e {
namespace {

using namespace two_blocks;
LINUX_ONLY("Calls.*", fault_library_is_for_linux);
const std::string detected = "ActRaiser detected\n";

std::string opening_output(const std::string& path)
{
	return detected + "Error opening output file " + path + exit_prompt;
}

class Calls : public FaultCase {
protected:
	// Runs with the fault library and `faults` (TARNWICK_FAULT), and more
	// variables.
	Result run_failing(const std::vector<std::string>& args, const std::string& faults,
	                   std::vector<std::string> more = {})
	{
		more.push_back("TARNWICK_FAULT=" + faults);
		how.env = with_fault_library(more);
		return run(args);
	}

	// The name of the temporary file in the run's folder; empty if none.
	std::string temporary_file() const
	{
		for (const std::string& name : files())
			if (name.starts_with("tarnwick-"))
				return name;
		return {};
	}

	// Runs once for every call of `function` that a clean run makes, failing
	// that call with `error`, and hands each run whose failed call was about
	// `about` (a path, compared after the last '/') to `check`. Returns how
	// many runs were handed.
	int for_each_call_about(const std::vector<std::string>& args, const std::string& function, int error,
	                        const std::string& about, const std::function<void(const Result&)>& check,
	                        const std::function<void()>& reset = {})
	{
		if (reset)
			reset();
		how.env = with_fault_library({"TARNWICK_FAULT_COUNTS=" + path("counts").string()});
		run(args);
		unsigned long calls = read_fault_counts(path("counts"))[function];
		fs::remove(path("counts"));
		int handed = 0;
		for (unsigned long k = 1; k <= calls; ++k) {
			if (reset)
				reset();
			std::string fault = function + ":" + std::to_string(k) + ":" + std::to_string(error);
			Result r = run_failing(args, fault, {"TARNWICK_FAULT_LOG=" + path("fault.log").string()});
			std::vector<FailedCall> log = read_fault_log(path("fault.log"));
			fs::remove(path("fault.log"));
			std::string target = log.empty() ? "" : log.front().about;
			if (fs::path(target).filename() != about && target != about)
				continue;
			SCOPED_TRACE(fault);
			check(r);
			++handed;
		}
		return handed;
	}
};

// The temporary file cannot be created: only a folder that refuses this user
// a new file (EACCES, EPERM) sends the image into the file that stands
// there; a full disk, a quota, a failing one leaves that file alone; names
// that are taken are tried again, a hundred in all. A named file meets a
// taken name before the prompt; an unnamed one only when it is given its
// name after the copy, which fails the run then, with the old file kept.
TEST_F(Calls, TemporaryFileRefusedForEachReason)
{
	struct Case {
		std::string refuse;  // TARNWICK_REFUSE_NEW: errno[:times]
		bool written;
		bool in_place;
		bool names_taken = false;  // every name tried is taken
	};
	const std::vector<Case> cases{
		{std::to_string(EACCES), true, true},       {std::to_string(EPERM), true, true},
		{std::to_string(EIO), false, false},        {std::to_string(ENOSPC), false, false},
		{std::to_string(EDQUOT), false, false},     {std::to_string(EEXIST), false, false, true},
		{std::to_string(EEXIST) + ":3", true, false},   {std::to_string(EEXIST) + ":99", true, false},
		{std::to_string(EEXIST) + ":100", false, false, true},
	};
	for (bool named : {true, false}) {
		for (const Case& c : cases) {
			SCOPED_TRACE(c.refuse + (named ? " named" : " unnamed"));
			write_file("out.smc", old_output);
			fs::remove(path("other.smc"));
			// Another name of the old file shows whether it was written in
			// place or replaced.
			fs::create_hard_link(path("out.smc"), path("other.smc"));
			std::vector<std::string> env{"TARNWICK_REFUSE_NEW=" + c.refuse};
			if (named)
				env.push_back(named_temp_file);
			how.env = with_fault_library(env);
			Result r = run({"game.sfc", "10100000", "out.smc"});
			std::string refused = c.names_taken && !named
			                          ? detected + "Error writing output file out.smc: File exists" + exit_prompt
			                          : opening_output("out.smc");
			EXPECT_EQ(r.out, c.written ? detected + done : refused);
			EXPECT_EQ(read_file("out.smc"), c.written ? image_05 : old_output);
			EXPECT_EQ(read_file("other.smc"), c.in_place ? image_05 : old_output);
			EXPECT_EQ(files(), (std::vector<std::string>{"game.sfc", "other.smc", "out.smc"}));
		}
	}
}

// Where the file system makes no unnamed file, whatever it answers for that
// (EOPNOTSUPP, EINVAL, or EISDIR from a kernel that knows no such file), a
// named one is made, exactly as there.
TEST_F(Calls, FileSystemWithoutUnnamedFilesGetsANamedOne)
{
	for (int error : {EOPNOTSUPP, EINVAL, EISDIR}) {
		SCOPED_TRACE(error);
		write_file("out.smc", old_output);
		how.env = with_fault_library({"TARNWICK_NO_TMPFILE=" + std::to_string(error), "TARNWICK_HOLD_CREATE=1",
		                              "TARNWICK_FAULT_STOPPED=" + path("stopped").string(),
		                              "TARNWICK_FAULT_GO=" + path("go").string()});
		Session s = start({"game.sfc", "10100000", "out.smc"});
		ASSERT_TRUE(appears_within(path("stopped"))) << "no temporary file was made";
		std::vector<std::string> names = files();
		std::erase_if(names, [](const std::string& name) { return !name.starts_with("tarnwick-"); });
		EXPECT_EQ(names.size(), 1U) << "a named temporary file";
		write_file("go", {});
		EXPECT_EQ(s.finish().out, detected + done);
		EXPECT_EQ(read_file("out.smc"), image_05);
		fs::remove(path("go"));
		fs::remove(path("stopped"));
		EXPECT_EQ(files(), (std::vector<std::string>{"game.sfc", "out.smc"}));
	}
}

// A look that fails while the output may be the input (here it is: by its
// own name, another spelling, a hard link, a symbolic link) cannot show
// that it is not: the output is refused with the message for a failed
// open, and the input stays as it was, whichever look fails.
TEST_F(Calls, FailedLookAtWhetherTheOutputIsTheInputRefusesIt)
{
	fs::create_hard_link(path("game.sfc"), path("hard.sfc"));
	fs::create_symlink("game.sfc", path("link.sfc"));
	for (const std::string out : {"game.sfc", "./game.sfc", "hard.sfc", "link.sfc"}) {
		SCOPED_TRACE(out);
		// The first look is the one that tells the two files apart.
		Result first = run_failing({"game.sfc", "10100000", out}, "fstat:1:5");
		EXPECT_EQ(first.out, opening_output(out));
		EXPECT_EQ(first.status, 1);
		how.env = with_fault_library({"TARNWICK_FAULT_COUNTS=" + path("counts").string()});
		ASSERT_EQ(run({"game.sfc", "10100000", out}).out, detected + "Output file is the input file " + out + exit_prompt);
		unsigned long looks = read_fault_counts(path("counts"))["fstat"];
		fs::remove(path("counts"));
		for (unsigned long k = 1; k <= looks; ++k) {
			Result r = run_failing({"game.sfc", "10100000", out}, "fstat:" + std::to_string(k) + ":5");
			EXPECT_TRUE(r.out == opening_output(out) ||
			            r.out == detected + "Output file is the input file " + out + exit_prompt)
				<< k << ": " << r.out;
		}
		EXPECT_EQ(read_file("game.sfc"), image);
		EXPECT_EQ(files(), (std::vector<std::string>{"game.sfc", "hard.sfc", "link.sfc"}));
	}
}

// Written in place, a run that fails once the copy has begun has cost the
// old file: after the usual line, one more says so. One that fails before a
// byte of it was written (the first read) has not, and says nothing more.
TEST_F(Calls, FailureWrittenInPlaceSaysTheOutputIsIncomplete)
{
	const std::string in_place = "Output file out.smc was written in place and is incomplete";
	// The image is two blocks: the last two reads are the copy's.
	write_file("out.smc", old_output);
	how.env = with_fault_library(
		{"TARNWICK_FAULT_COUNTS=" + path("counts").string(), "TARNWICK_REFUSE_NEW=" + std::to_string(EACCES)});
	ASSERT_EQ(run({"game.sfc", "10100000", "out.smc"}).out, detected + done);
	unsigned long reads = read_fault_counts(path("counts"))["fread"];
	fs::remove(path("counts"));
	ASSERT_GE(reads, 2U);
	const std::string first_block = "fread:" + std::to_string(reads - 1) + ":5";
	const std::string second_block = "fread:" + std::to_string(reads) + ":5";
	struct Case {
		std::string fault;
		std::string line;
		bool begun;
	};
	for (const Case& c : {Case{"write:2:28", "Error writing output file out.smc: No space left on device", true},
	                      Case{"write:1:5", "Error writing output file out.smc: Input/output error", true},
	                      Case{second_block, "Error reading input file game.sfc: Input/output error", true},
	                      Case{"fsync:1:5", "Error writing output file out.smc: Input/output error", true},
	                      Case{"ftruncate:1:5", "Error writing output file out.smc: Input/output error", true},
	                      Case{first_block, "Error reading input file game.sfc: Input/output error", false}}) {
		SCOPED_TRACE(c.fault);
		write_file("out.smc", old_output);
		Result r = run_failing({"game.sfc", "10100000", "out.smc"}, c.fault,
		                       {"TARNWICK_REFUSE_NEW=" + std::to_string(EACCES)});
		EXPECT_EQ(r.out, detected + c.line + "\n" + (c.begun ? in_place + "\n" : "") + "\nPress any key to exit...");
		EXPECT_EQ(r.status, 1);
		if (!c.begun) {
			EXPECT_EQ(read_file("out.smc"), old_output);
		}
		// Replacing, the same failure costs nothing, and says nothing more.
		write_file("out.smc", old_output);
		Result replaced = run_failing({"game.sfc", "10100000", "out.smc"}, c.fault + ",copy_file_range:1+:18");
		if (c.fault.starts_with("ftruncate"))
			continue;
		EXPECT_EQ(replaced.out, detected + c.line + exit_prompt);
		EXPECT_EQ(read_file("out.smc"), old_output);
	}
}

// A symbolic link that cannot be read is refused before the prompt.
TEST_F(Calls, OutputLinkThatCannotBeReadIsRefusedAtOnce)
{
	write_file("target.smc", old_output);
	fs::create_symlink("target.smc", path("link.smc"));
	Result given = run_failing({"game.sfc", "10100000", "link.smc"}, "readlink:1+:5");
	EXPECT_EQ(given.out, opening_output("link.smc"));
	EXPECT_EQ(given.status, 1);
	EXPECT_EQ(read_file("target.smc"), old_output);
}

// A seek that fails while the game is sought reads nothing: the bytes where
// the read would otherwise have landed are never taken for a game.
TEST_F(Calls, FailedSeekDuringDetectionFindsNoGame)
{
	// No game at 0xA100, but Addams Family's instruction just after it, where
	// a read lands when the seek before it fails.
	write_file("other.sfc", make_image(0x20000, {{0xA104, {0xAD, 0x00, 0x41}}}));
	how.env = with_fault_library({"TARNWICK_FAULT_COUNTS=" + path("counts").string()});
	ASSERT_EQ(run({"other.sfc", "10100000", "out.smc"}).out, "other.sfc doesn't support DIP switches" + exit_prompt);
	unsigned long seeks = read_fault_counts(path("counts"))["fseeko"];
	ASSERT_GT(seeks, 1U);
	for (unsigned long k = 1; k <= seeks; ++k) {
		Result r = run_failing({"other.sfc", "10100000", "out.smc"}, "fseeko:" + std::to_string(k) + ":5");
		EXPECT_EQ(r.out.find("detected"), std::string::npos) << k << ": " << r.out;
	}
}

// The input's flags cannot be read or set: that is an input that cannot be
// opened, not an image without a game.
TEST_F(Calls, InputWhoseFlagsCannotBeSetIsNotOpened)
{
	int handed = for_each_call_about({"game.sfc", "10100000", "out.smc"}, "fcntl", EIO, "game.sfc",
	                                 [](const Result& r) {
		                                 EXPECT_EQ(r.out, "Error opening input file game.sfc" + exit_prompt);
		                                 EXPECT_EQ(r.status, 1);
	                                 });
	EXPECT_EQ(handed, 2) << "the input's flags are read once and set once";
}

// An output path that cannot be examined is refused, not taken for a
// missing file: its first look (what kind of file it is) decides. A later
// look that fails (may this user replace it?) only sends the image into the
// file itself.
TEST_F(Calls, OutputThatCannotBeExaminedIsRefused)
{
	// EPERM stands before ENOENT among the numbers, and is no missing file
	// either.
	for (int error : {EPERM, EACCES, ENAMETOOLONG, EIO}) {
		SCOPED_TRACE(error);
		int looks = 0;
		int handed = for_each_call_about(
			{"game.sfc", "10100000", "out.smc"}, "stat", error, "out.smc",
			[&](const Result& r) {
				if (looks++ == 0 || r.out != detected + done) {
					EXPECT_EQ(r.out, opening_output("out.smc"));
					EXPECT_EQ(read_file("out.smc"), old_output);
				} else {
					EXPECT_EQ(read_file("out.smc"), image_05);
				}
			},
			[this] { write_file("out.smc", old_output); });
		EXPECT_GT(handed, 0);
	}
}

// After the rename, the folder's sync: a file system that cannot sync a
// folder says so (EINVAL, EROFS, ENOSYS, EOPNOTSUPP), which is no failure;
// any other answer is one, and its own reason is the one reported, even
// when the close after it fails as well.
TEST_F(Calls, FolderSyncIsJudgedByItsAnswer)
{
	for (int error : {EINVAL, EROFS, ENOSYS, EOPNOTSUPP, EIO, EDQUOT, ESTALE}) {
		bool harmless = error == EINVAL || error == EROFS || error == ENOSYS || error == EOPNOTSUPP;
		SCOPED_TRACE(error);
		int handed = for_each_call_about({"game.sfc", "10100000", "out.smc"}, "fsync", error, dir().string(),
		                                 [&](const Result& r) {
			                                 EXPECT_EQ(r.out, harmless ? detected + done
			                                                           : detected + "Error writing output file out.smc: " +
			                                                                 std::strerror(error) + exit_prompt);
		                                 });
		EXPECT_EQ(handed, 1);
	}
	// The folder's close failing too, with another error, changes nothing of
	// the reason.
	how.env = with_fault_library({"TARNWICK_FAULT=fsync:2:5,close:1+:28"});
	EXPECT_EQ(run({"game.sfc", "10100000", "new.smc"}).out,
	          detected + "Error writing output file new.smc: Input/output error" + exit_prompt);
}

// A replaced file keeps the old one's mode to the last bit, and its group
// where only the owner cannot be given; where the old file cannot be
// examined the new one keeps the mode it was made with.
TEST_F(Calls, ReplacedFileKeepsModeAndGroup)
{
	write_file("out.smc", old_output);
	chmod(path("out.smc").c_str(), 0751);
	ASSERT_EQ(chown(path("out.smc").c_str(), 1234, 4321), 0);
	how.env = with_fault_library({"TARNWICK_FAULT=fchown:1:1"});
	EXPECT_EQ(run({"game.sfc", "10100000", "out.smc"}).out, detected + done);
	struct stat st {};
	ASSERT_EQ(stat(path("out.smc").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0751U);
	EXPECT_EQ(st.st_gid, 4321U) << "the group is given when the owner is refused";
	EXPECT_EQ(st.st_uid, 0U);
	int handed = for_each_call_about(
		{"game.sfc", "10100000", "out.smc"}, "fstat", EIO, "out.smc",
		[this](const Result& r) {
			if (r.out != detected + done)
				return;
			struct stat made {};
			ASSERT_EQ(stat(path("out.smc").c_str(), &made), 0);
			EXPECT_NE(made.st_mode & 0777, 0U) << "a file nobody may read";
		},
		[this] {
			write_file("out.smc", old_output);
			chmod(path("out.smc").c_str(), 0640);
		});
	EXPECT_GT(handed, 0);
}

// The temporary file's name decides how long the output's folder may be: a
// path of 4095 bytes is one the system takes, one byte more is refused, and
// the file that stands there is then left alone.
TEST_F(Calls, TemporaryNameAtTheLongestPath)
{
	const std::string temp = "/tarnwick-xxxxxx";
	for (std::size_t total : {4095U, 4096U}) {
		SCOPED_TRACE(total);
		// Folders of up to 200 characters, each with its separator, that
		// bring the temporary file's path to `total` bytes.
		std::vector<std::size_t> names;
		for (std::size_t left = total - dir().string().size() - temp.size(); left > 0;) {
			std::size_t name = left > 201 ? 200 : left - 1;
			if (left > 201 && left - 201 < 2)
				name = 198;
			names.push_back(name);
			left -= name + 1;
		}
		fs::path folder = dir();
		for (std::size_t name : names)
			folder /= std::string(name, 'd');
		ASSERT_EQ(folder.string().size() + temp.size(), total);
		fs::create_directories(folder);
		std::ofstream(folder / "out.smc", std::ios::binary) << "old";
		Result r = run({"game.sfc", "10100000", (folder / "out.smc").string()});
		if (total == 4095) {
			EXPECT_TRUE(r.out.ends_with(done)) << r.out.substr(0, 100);
		} else {
			EXPECT_TRUE(r.out.ends_with("out.smc" + exit_prompt)) << r.out.substr(0, 100);
			std::ifstream old(folder / "out.smc");
			EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), std::istreambuf_iterator<char>()), "old");
		}
		fs::remove_all(dir() / std::string(names.front(), 'd'));
	}
}

// Signals the caller blocked stay blocked: a SIGTERM that the caller held
// back does not end the run at the switch prompt.
TEST_F(Calls, SignalsTheCallerBlockedStayBlocked)
{
	how.blocked = {SIGTERM};
	Session s = start({"game.sfc"});
	ASSERT_TRUE(s.read_until("SW 12345678\n   "));
	s.send(SIGTERM);
	s.type("10100000\n");
	Result r = s.finish();
	EXPECT_TRUE(r.out.ends_with(done)) << r.out;
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file("game_DIP.smc"), image_05);
}

// After a run, the temporary file's name may be another file's: an ending
// signal at the exit prompt leaves it alone, whether the run wrote its image
// or discarded it.
TEST_F(Calls, SignalAtTheExitPromptLeavesTheTemporarysNameAlone)
{
	// A named temporary file, whose name is there to be seen at the prompt.
	how.env = with_fault_library({named_temp_file});
	for (const std::string& answer : {std::string("10100000\n"), std::string()}) {
		SCOPED_TRACE(answer.empty() ? "discarded" : "written");
		Session s = start({"game.sfc"});
		ASSERT_TRUE(s.read_until("SW 12345678\n   "));
		std::string temp = temporary_file();
		ASSERT_FALSE(temp.empty());
		s.type(answer);
		if (answer.empty())
			s.close_input();
		ASSERT_TRUE(s.read_until("Press any key to exit..."));
		write_file(temp, old_output);
		s.send(SIGTERM);
		s.finish();
		EXPECT_EQ(read_file(temp), old_output);
		fs::remove(path(temp));
		fs::remove(path("game_DIP.smc"));
	}
}

// A temporary file whose stream cannot be made is removed at once, and is
// no longer the program's: a file that takes its name before the exit
// prompt ends stays through an ending signal there.
TEST_F(Calls, SignalAfterAFailedStreamLeavesTheFileAlone)
{
	how.env = with_fault_library({named_temp_file, "TARNWICK_FAULT=fdopen:2:" + std::to_string(ENOMEM),
	                              "TARNWICK_FAULT_LOG=" + path("fault.log").string()});
	Session s = start({"game.sfc", "10100000", "out.smc"});
	ASSERT_TRUE(s.read_until("Press any key to exit..."));
	std::vector<FailedCall> log = read_fault_log(path("fault.log"));
	ASSERT_EQ(log.size(), 1U);
	std::string temp = fs::path(log.front().about).filename().string();
	ASSERT_TRUE(temp.starts_with("tarnwick-")) << "the stream that failed was not the temporary file's: " << temp;
	write_file(temp, old_output);
	s.send(SIGTERM);
	Result r = s.finish();
	EXPECT_EQ(r.out, opening_output("out.smc"));
	EXPECT_EQ(read_file(temp), old_output);
	EXPECT_EQ(files(), (std::vector<std::string>{"fault.log", "game.sfc", temp}));
}

// A discarded temporary file that could not be removed may be another
// file's by the time the exit prompt waits: an ending signal there leaves it.
TEST_F(Calls, SignalAfterAFailedRemovalLeavesTheFileAlone)
{
	how.env = with_fault_library({"TARNWICK_FAULT=unlink:1:5", named_temp_file});
	Session s = start({"game.sfc", "1010000x"});
	ASSERT_TRUE(s.read_until("Press any key to exit..."));
	std::vector<std::string> names = files();
	ASSERT_EQ(names.size(), 2U) << "the temporary file that could not be removed";
	s.send(SIGTERM);
	s.finish();
	EXPECT_EQ(files(), names);
}

// When another look at the output fails (may this user rename over it?),
// the image goes into the file itself rather than risk a rename the folder
// refuses after the whole copy.
TEST_F(Calls, OutputThatCannotBeLookedAtAgainIsWrittenInPlace)
{
	int looks = 0;
	int handed = for_each_call_about(
		{"game.sfc", "10100000", "out.smc"}, "stat", EIO, "out.smc",
		[&](const Result& r) {
			if (looks++ == 0 || r.out != detected + done)
				return;
			EXPECT_EQ(read_file("other.smc"), image_05) << "not written in place";
		},
		[this] {
			write_file("out.smc", old_output);
			fs::remove(path("other.smc"));
			fs::create_hard_link(path("out.smc"), path("other.smc"));
		});
	EXPECT_GT(handed, 1);
}

// Whatever fails while a file is opened, no descriptor of it is left open
// while the exit prompt waits.
TEST_F(Calls, NothingIsHeldOpenAtTheExitPromptAfterAFailedOpen)
{
	// EIO stands before EBADF among the numbers: a look at a standard stream
	// that fails so is no sign of a closed one.
	for (const std::string function : {"fdopen", "fcntl"}) {
		for (int k = 1; k <= 6; ++k) {
			for (int error : {EIO, ENOMEM}) {
				std::string fault = function + ":" + std::to_string(k) + ":" + std::to_string(error);
				SCOPED_TRACE(fault);
				how.env = with_fault_library({"TARNWICK_FAULT=" + fault});
				Session s = start({"game.sfc", "10100000", "out.smc"});
				ASSERT_TRUE(s.read_until("Press any key to exit..."));
				EXPECT_EQ(open_descriptors(s.pid()), (std::vector<std::string>{"0", "1", "2"}));
				s.finish();
				fs::remove(path("out.smc"));
			}
		}
	}
	// Nor is any stand-in but those for the streams it was started without.
	// (Without standard input the prompt reads the end of its stand-in and
	// the program is already ending: standard output or error is the one
	// closed, and without output the wait is seen in the system.)
	how.env = {};
	for (int closed : {1, 2}) {
		SCOPED_TRACE(closed);
		how.closed = {closed};
		Session s = start({"game.sfc", "10100000", "out.smc"});
		if (closed == 1) {
			ASSERT_TRUE(waits_for_input(s.pid())) << "the exit prompt never came";
		} else {
			ASSERT_TRUE(s.read_until("Press any key to exit..."));
		}
		EXPECT_EQ(open_descriptors(s.pid()), (std::vector<std::string>{"0", "1", "2"}));
		s.finish();
		EXPECT_EQ(read_file("out.smc"), image_05);
	}
}

// A chain of links that looks missing at first (the first look fails as
// for a missing file, then the chain is there) is still followed no further
// than the system follows one: 41 links, or a loop, are refused.
TEST_F(Calls, LinkChainThatTurnsUpIsFollowedNoFurtherThanTheSystemDoes)
{
	write_file("long.smc", old_output);
	for (int i = 0; i < 41; ++i)
		fs::create_symlink(i == 40 ? "long.smc" : "long" + std::to_string(i + 1), path("long" + std::to_string(i)));
	fs::create_symlink("loop1", path("loop0"));
	fs::create_symlink("loop0", path("loop1"));
	for (const std::string out : {"long0", "loop0"}) {
		int handed = for_each_call_about({"game.sfc", "10100000", out}, "stat", ENOENT, out, [&](const Result& r) {
			EXPECT_EQ(r.out, opening_output(out));
		});
		EXPECT_GT(handed, 0) << out;
	}
	EXPECT_EQ(read_file("long.smc"), old_output);
}

// An input that grows while the prompt waits is copied as it was measured,
// also when the kernel's copy moves less than it is asked a call (here
// 5000 bytes, which the image's size is no multiple of).
TEST_F(Calls, InputThatGrowsAtThePromptIsCopiedAsMeasured)
{
	for (const std::vector<std::string>& env : {std::vector<std::string>{}, with_fault_library({"TARNWICK_SHORT_COPY=5000"})}) {
		SCOPED_TRACE(env.empty() ? "whole copies" : "short copies");
		write_file("game.sfc", image);
		how.env = env;
		Session s = start({"game.sfc"});
		ASSERT_TRUE(s.read_until("SW 12345678\n   "));
		std::ofstream(path("game.sfc"), std::ios::binary | std::ios::app) << std::string(5000, 'x');
		s.type("10100000\n");
		EXPECT_TRUE(s.finish().out.ends_with(done));
		EXPECT_EQ(read_file("game_DIP.smc"), image_05);
	}
}

// Written in place, an input that shrinks at the prompt fails the copy, and
// the old file does not grow past what was copied. Shrunk within the first
// block, nothing of the old file was touched; shrunk after it, the old file
// holds the new image's first block, which one more line says.
TEST_F(Calls, InPlaceCopyOfAShrunkInputWritesNothingPastIt)
{
	const std::string shorter = "Error reading input file game.sfc: the file became shorter";
	for (auto [size, said] : {std::pair{0x100U, std::string()},
	                          std::pair{0x30000U, std::string("\nOutput file game_DIP.smc was written in place and is incomplete")}}) {
		SCOPED_TRACE(size);
		write_file("game.sfc", image);
		write_file("game_DIP.smc", old_output);
		how.env = with_fault_library({"TARNWICK_REFUSE_NEW=" + std::to_string(EACCES)});
		Session s = start({"game.sfc"});
		ASSERT_TRUE(s.read_until("SW 12345678\n   "));
		fs::resize_file(path("game.sfc"), size);
		s.type("10100000\n");
		Result r = s.finish();
		EXPECT_TRUE(r.out.ends_with("   " + shorter + said + exit_prompt)) << r.out;
		EXPECT_EQ(r.status, 1);
		EXPECT_LE(fs::file_size(path("game_DIP.smc")), size);
		if (said.empty()) {
			EXPECT_EQ(read_file("game_DIP.smc"), old_output);
		}
	}
}

// A folder that refuses the file without a name, for any reason but that
// its file system makes none, would refuse a named one too: the output
// cannot be opened, and no named file is made in its place, which a kill
// would leave behind. Only the first new file is refused here, so that a
// named one would be made.
TEST_F(Calls, RefusedUnnamedFileIsNotReplacedByANamedOne)
{
	for (int error : {EIO, ENOSPC, EACCES}) {
		SCOPED_TRACE(error);
		Result r = run_failing({"game.sfc", "10100000", "out.smc"}, "", {"TARNWICK_REFUSE_NEW=" + std::to_string(error) + ":1"});
		EXPECT_EQ(r.out, opening_output("out.smc"));
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(files(), std::vector<std::string>{"game.sfc"});
	}
}

// Started without its standard streams, the program gives each a stand-in:
// with none, the image is never read as the answers (the run ends without
// any), and without standard error, /dev/stderr is the stand-in, not the
// input. When no stand-in can be opened for standard input, the input still
// opens.
TEST_F(Calls, ClosedStandardStreams)
{
	how.closed = {0, 1, 2};
	Result none = run({"game.sfc"});
	EXPECT_EQ(none.status, 1);
	EXPECT_EQ(files(), std::vector<std::string>{"game.sfc"});
	how.closed = {2};
	Result err = run({"game.sfc", "10100000", "/dev/stderr"});
	EXPECT_EQ(err.out, detected + done);
	how.closed = {0};
	how.env = with_fault_library({"TARNWICK_FAULT=open:1:24"});
	Result no_stand_in = run({"game.sfc", "10100000", "out.smc"});
	EXPECT_EQ(no_stand_in.out, detected + done);
	EXPECT_EQ(read_file("out.smc"), image_05);
	// And the folder is still synced then: its failing sync is reported.
	how.env = with_fault_library({"TARNWICK_FAULT=open:1:24,fsync:2:5"});
	Result unsynced = run({"game.sfc", "10100000", "new.smc"});
	EXPECT_EQ(unsynced.out, detected + "Error writing output file new.smc: Input/output error" + exit_prompt);
}

// Without random bytes from the system, the temporary names still differ
// from one try to the next: a file left behind under one such name, or a
// second run beside this one, does not make every run fail.
TEST_F(Calls, TemporaryNamesDifferWithoutTheSystemsRandomBytes)
{
	const std::vector<std::string> no_entropy =
		with_fault_library({"TARNWICK_FAULT=getentropy:1+:" + std::to_string(ENOSYS), named_temp_file});
	// What a name made of no randomness at all would be.
	write_file("tarnwick-aaaaaa", old_output);
	how.env = no_entropy;
	Session beside = start({"game.sfc"});
	ASSERT_TRUE(beside.read_until(prompt_end));
	Result r = run({"game.sfc", "10100000", "out.smc"});
	EXPECT_EQ(r.out, detected + done);
	EXPECT_EQ(read_file("out.smc"), image_05);
	beside.type("10100000\n");
	EXPECT_TRUE(beside.finish().out.ends_with(done));
	EXPECT_EQ(read_file("game_DIP.smc"), image_05);
	EXPECT_EQ(read_file("tarnwick-aaaaaa"), old_output);
	EXPECT_EQ(files(), (std::vector<std::string>{"game.sfc", "game_DIP.smc", "out.smc", "tarnwick-aaaaaa"}));
}

// Without the system's randomness, the names still differ from run to run
// where every run has the same process number: each run here is the first
// process of a fresh PID namespace (number 1, as in a new container), killed
// with -9 once its temporary file is there, a hundred times over; the files
// they leave do not keep the next run from its output.
TEST_F(Calls, NamesDifferBetweenRunsOfTheSameProcessNumber)
{
	if (geteuid() != 0)
		GTEST_SKIP() << "a PID namespace is made as root";
	if (pid_t probe = fork(); probe == 0) {
		_exit(unshare(CLONE_NEWPID) == 0 ? 0 : 1);
	} else {
		int status = 0;
		waitpid(probe, &status, 0);
		if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
			GTEST_SKIP() << "this system makes no PID namespace here";
	}
	const std::string no_entropy = "TARNWICK_FAULT=getentropy:1+:" + std::to_string(ENOSYS);
	// As many as the names a run tries before it gives up.
	const std::size_t runs = 100;
	how.own_pid_namespace = true;
	how.env = with_fault_library(
		{named_temp_file, no_entropy, "TARNWICK_HOLD_CREATE=1", "TARNWICK_FAULT_STOPPED=" + path("stopped").string()});
	for (std::size_t k = 0; k < runs; ++k) {
		SCOPED_TRACE(k);
		Session s = start({"game.sfc", "10100000", "out.smc"});
		ASSERT_TRUE(appears_within(path("stopped"))) << "the temporary file was never made";
		fs::remove(path("stopped"));
		s.send(SIGKILL);
		EXPECT_EQ(s.finish().signal, SIGKILL);
	}
	EXPECT_EQ(files().size(), 1 + runs) << "the runs killed left no temporary file";
	how.env = with_fault_library({named_temp_file, no_entropy});
	Result r = run({"game.sfc", "10100000", "out.smc"});
	EXPECT_EQ(r.out, detected + done);
	EXPECT_EQ(read_file("out.smc"), image_05);
}

// The temporary names come from the system's randomness, and a file that
// already has the name drawn is never touched. With every random byte the
// same, each run draws the one name; with a file of that name in the folder,
// every name drawn is taken: the output is refused, and that file stays.
TEST_F(Calls, FileWithTheTemporarysNameIsNeverTouched)
{
	how.env = with_fault_library({named_temp_file, "TARNWICK_ENTROPY=7"});
	auto temp_at_the_prompt = [this] {
		Session s = start({"game.sfc"});
		EXPECT_TRUE(s.read_until(prompt_end));
		std::string temp = temporary_file();
		EXPECT_EQ(s.finish().out, detected + "Patched file will be: game_DIP.smc\n" + prompt + "\nNo switch settings were entered" + exit_prompt);
		return temp;
	};
	std::string temp = temp_at_the_prompt();
	ASSERT_FALSE(temp.empty()) << "no temporary file at the prompt";
	EXPECT_EQ(temp_at_the_prompt(), temp) << "the name is not the system's randomness";
	write_file(temp, old_output);
	Result r = run({"game.sfc", "10100000", "out.smc"});
	EXPECT_EQ(r.out, opening_output("out.smc"));
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(read_file(temp), old_output);
	EXPECT_EQ(files(), (std::vector<std::string>{"game.sfc", temp}));
}

// A call that fails without saying why (BSD and macOS stdio may leave errno
// at 0) has failed all the same: a write of the image or its rename that
// fails so ends with the write error, and what stood at the output path
// stays as it was, with no temporary file left.
TEST_F(Calls, FailureWithoutAReasonIsStillAFailure)
{
	for (const std::string fault : {"write:1+:0", "rename:1:0"}) {
		SCOPED_TRACE(fault);
		write_file("out.smc", old_output);
		Result r = run_failing({"game.sfc", "10100000", "out.smc"}, fault);
		EXPECT_EQ(r.out, detected + "Error writing output file out.smc: " + std::strerror(EIO) + exit_prompt);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(read_file("out.smc"), old_output);
		EXPECT_EQ(files(), (std::vector<std::string>{"game.sfc", "out.smc"}));
	}
}

// A file's sync that fails fails the run, whatever it says: EINVAL, EROFS,
// ENOSYS and ENOTSUP, which from a device or a folder only say that it
// cannot be synced, are failures for a file, replaced or written in place.
TEST_F(Calls, FileSyncThatFailsForAnyReasonFailsTheRun)
{
	for (int error : {EINVAL, EROFS, ENOSYS, ENOTSUP}) {
		for (bool in_place : {false, true}) {
			SCOPED_TRACE(std::to_string(error) + (in_place ? " in place" : " replaced"));
			write_file("out.smc", old_output);
			std::vector<std::string> more;
			if (in_place)
				more.push_back("TARNWICK_REFUSE_NEW=" + std::to_string(EACCES));
			Result r = run_failing({"game.sfc", "10100000", "out.smc"}, "fsync:1:" + std::to_string(error), more);
			std::string said = "Error writing output file out.smc: " + std::string(std::strerror(error));
			if (in_place)
				said += "\nOutput file out.smc was written in place and is incomplete";
			EXPECT_EQ(r.out, detected + said + exit_prompt);
			EXPECT_EQ(r.status, 1);
			if (!in_place) {
				EXPECT_EQ(read_file("out.smc"), old_output);
			}
			EXPECT_EQ(files(), (std::vector<std::string>{"game.sfc", "out.smc"}));
		}
	}
}

// Memory runs out when the copy takes its buffer (the block loop, where the
// kernel cannot copy): the run says so, and what stood at the output path
// stays as it was, with no temporary file left. Under AddressSanitizer its
// allocator takes the place of the one the fault library can fail.
#ifndef __SANITIZE_ADDRESS__
TEST_F(Calls, MemoryRunningOutIsReported)
{
	write_file("out.smc", old_output);
	how.env = with_fault_library({"TARNWICK_FAIL_ALLOC=32768", "TARNWICK_FAULT=copy_file_range:1+:" + std::to_string(EXDEV)});
	Result r = run({"game.sfc", "10100000", "out.smc"});
	EXPECT_EQ(r.out, detected + "Error: not enough memory" + exit_prompt);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(read_file("out.smc"), old_output);
	EXPECT_EQ(files(), (std::vector<std::string>{"game.sfc", "out.smc"}));
}
#endif

// Once the new image has its name, the temporary name is free, and another
// file may take it before the run ends (another run's, by chance): that
// file stays.
TEST_F(Calls, FileThatTakesTheTemporaryNameAfterTheRenameStays)
{
	how.env = with_fault_library({"TARNWICK_FAULT=rename:1:hold", "TARNWICK_FAULT_STOPPED=" + path("renamed").string(),
	                              "TARNWICK_FAULT_GO=" + path("go").string(), named_temp_file});
	Session s = start({"game.sfc"});
	ASSERT_TRUE(s.read_until(prompt_end));
	std::string temp = temporary_file();
	ASSERT_FALSE(temp.empty());
	s.type("10100000\n");
	ASSERT_TRUE(appears_within(path("renamed"))) << "the image was never renamed into place";
	write_file(temp, old_output);
	write_file("go", {});
	EXPECT_TRUE(s.finish().out.ends_with(done));
	EXPECT_EQ(read_file("game_DIP.smc"), image_05);
	EXPECT_EQ(read_file(temp), old_output);
}

// The kernel copies the image from file to file, also where it moves less
// than asked each time, down to one byte a call: none of it goes through
// the program. A copy that stopped early would leave the rest to the block
// loop, with the same bytes in the end. A build without the kernel's copy
// has none of this.
#if TARNWICK_KERNEL_COPY
TEST_F(Calls, KernelCopiesTheWholeImage)
{
	const Bytes small = test::robocop(0x400);
	write_file("rob.sfc", small);
	write_file("probe", small);
	{
		// Where this kernel cannot copy between two files of this folder, the
		// program cannot either.
		int from = open(path("probe").c_str(), O_RDONLY | O_CLOEXEC);
		int to = open(path("probe.copy").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
		bool copies = from >= 0 && to >= 0 && copy_file_range(from, nullptr, to, nullptr, small.size(), 0) > 0;
		int error = errno;
		close(from);
		close(to);
		if (!copies)
			GTEST_SKIP() << "the kernel here cannot copy between files: " << std::strerror(error);
	}
	for (const char* piece : {"", "1", "100"}) {
		SCOPED_TRACE(piece);
		std::vector<std::string> env{"TARNWICK_KERNEL_COPIED=" + path("copied").string()};
		if (*piece != '\0')
			env.push_back(std::string("TARNWICK_SHORT_COPY=") + piece);
		how.env = with_fault_library(env);
		Result r = run({"rob.sfc", "10100000", "out.smc"});
		EXPECT_EQ(r.out, "Robocop 3 detected\n" + done);
		EXPECT_EQ(read_file("out.smc"), test::robocop_10100000(small));
		std::ifstream copied(path("copied"));
		std::size_t bytes = 0;
		EXPECT_TRUE(copied >> bytes);
		EXPECT_EQ(bytes, small.size());
	}
}
#endif

// A look at the program's own standard output that fails (where the
// messages go may be a file on a flaky disk) keeps nothing from being
// written: the output is only refused when it is known to be that file.
TEST_F(Calls, FailedLookAtTheStandardOutputRefusesNothing)
{
	int handed = 0;
	how.env = with_fault_library({"TARNWICK_FAULT_COUNTS=" + path("counts").string()});
	write_file("out.smc", old_output);
	run({"game.sfc", "10100000", "out.smc"});
	unsigned long looks = read_fault_counts(path("counts"))["fstat"];
	for (unsigned long k = 1; k <= looks; ++k) {
		write_file("out.smc", old_output);
		std::string fault = "fstat:" + std::to_string(k) + ":5";
		SCOPED_TRACE(fault);
		Result r = run_failing({"game.sfc", "10100000", "out.smc"}, fault, {"TARNWICK_FAULT_LOG=" + path("fault.log").string()});
		std::vector<FailedCall> log = read_fault_log(path("fault.log"));
		fs::remove(path("fault.log"));
		// The harness gives the program a pipe for its standard output.
		if (log.empty() || !log.front().about.starts_with("pipe:"))
			continue;
		EXPECT_EQ(r.out, detected + done);
		EXPECT_EQ(read_file("out.smc"), image_05);
		++handed;
	}
	EXPECT_GT(handed, 0) << "the standard output was never looked at";
}

}  // namespace
}  // namespace tarnwick::e2e
