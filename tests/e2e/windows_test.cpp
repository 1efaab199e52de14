// What only Windows has: files other programs hold open, the read-only mark,
// device names in every folder, and the system's messages in the user's
// language. These run against the Windows build, under Wine.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.hpp"

namespace fs = std::filesystem;

namespace tarnwick::e2e {
namespace {

const Bytes robocop = test::robocop(0x400);
const Bytes old_output = make_image(77);
const std::string detected = "Robocop 3 detected\n";

class Windows : public E2E {
protected:
	void SetUp() override
	{
		if (!windows())
			GTEST_SKIP() << "runs against the Windows build only";
		E2E::SetUp();
		write_file("rob.sfc", robocop);
	}

};

// Another program that holds a file open as Tarnwick holds its input, letting
// others read and write it but not delete or replace it: a second run that
// takes the file as its input and waits at the switch prompt.

// Whether every character of `text` is whole UTF-8.
bool is_utf8(const std::string& text)
{
	int more = 0;
	for (char ch : text) {
		auto c = static_cast<unsigned char>(ch);
		if (more > 0) {
			if ((c & 0xC0) != 0x80)
				return false;
			--more;
			continue;
		}
		more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
		if (more < 0)
			return false;
	}
	return more == 0;
}

TEST_F(Windows, OutputHeldOpenByAnotherProgramIsRefusedBeforeThePrompt)
{
	write_file("held.smc", robocop);
	Session holder = start({"held.smc"});
	ASSERT_TRUE(holder.read_until(prompt_end));
	Result given = run({"rob.sfc", "10100000", "held.smc"});
	EXPECT_EQ(given.out, detected + "Error opening output file held.smc" + exit_prompt);
	EXPECT_EQ(given.status, 1);
	write_file("rob_DIP.smc", robocop);
	Session derived_holder = start({"rob_DIP.smc"});
	ASSERT_TRUE(derived_holder.read_until(prompt_end));
	// The derived output is refused before any switch is asked for.
	Result derived = run({"rob.sfc"});
	EXPECT_EQ(derived.out, detected + "Error opening output file rob_DIP.smc" + exit_prompt);
	EXPECT_EQ(read_file("held.smc"), robocop);
	EXPECT_EQ(read_file("rob_DIP.smc"), robocop);
	holder.finish();
	derived_holder.finish();
}

TEST_F(Windows, ReadOnlyOutputIsRefusedAndKeepsItsMark)
{
	write_file("locked.smc", old_output);
	// Wine shows a file without write permission as marked read-only, and
	// lets its owner (root here) write it all the same.
	chmod(path("locked.smc").c_str(), 0444);
	Result r = run({"rob.sfc", "10100000", "locked.smc"});
	EXPECT_EQ(r.out, detected + "Error opening output file locked.smc" + exit_prompt);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(read_file("locked.smc"), old_output);
	EXPECT_EQ(fs::status(path("locked.smc")).permissions() & fs::perms::all,
	          fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
	EXPECT_EQ(files(), (std::vector<std::string>{"locked.smc", "rob.sfc"}));
}

TEST_F(Windows, DeviceNamesAreRefusedAndNulDiscards)
{
	fs::create_directory(path("sub"));
	for (const char* out : {"aux.smc", "CON", "com1.smc", "sub/LPT1.txt", "Prn.sfc"}) {
		Result r = run({"rob.sfc", "10100000", out});
		EXPECT_EQ(r.out, detected + "Error opening output file " + out + exit_prompt) << out;
		EXPECT_EQ(r.status, 1) << out;
	}
	// Names that only begin as a device's are files like any other.
	for (const char* out : {"coma.smc", "LPTx", "com0.smc", "sub/lpt.smc"}) {
		Result r = run({"rob.sfc", "10100000", out});
		EXPECT_EQ(r.out, detected + "Done!\n\nPress any key to exit...") << out;
		EXPECT_EQ(read_file(out), test::robocop_10100000(robocop)) << out;
		fs::remove(path(out));
	}
	Result nul = run({"rob.sfc", "10100000", "sub/nul.smc"});
	EXPECT_EQ(nul.out, detected + "Done!\n\nPress any key to exit...");
	EXPECT_EQ(files(), (std::vector<std::string>{"rob.sfc", "sub"}));
	EXPECT_TRUE(fs::is_empty(path("sub")));
}

// The replace can still be refused at the end, when another program opens
// the old output while the prompt waits; the system's reason is then given
// in the user's language, as UTF-8 like every other line.
TEST_F(Windows, SystemsReasonIsInTheUsersLanguageAsUtf8)
{
	if (!speak_french())
		GTEST_SKIP() << no_french;
	// The old output is an image too, for the other run to take as its input.
	const Bytes old_image = patched(robocop, {0xE6}, {0xEA, 0xA9, 0x42});
	write_file("rob_DIP.smc", old_image);
	Session s = start({"rob.sfc"});
	ASSERT_TRUE(s.read_until(prompt_end));
	Session holder = start({"rob_DIP.smc"});
	ASSERT_TRUE(holder.read_until(prompt_end));
	s.type("10100000\n");
	Result r = s.finish();
	holder.finish();
	EXPECT_TRUE(is_utf8(r.out)) << r.out;
	std::string after = r.out.substr(r.out.rfind(prompt_end) + prompt_end.size());
	EXPECT_EQ(after, "Error writing output file rob_DIP.smc: Acc\u00e8s refus\u00e9" + exit_prompt);
	EXPECT_EQ(read_file("rob_DIP.smc"), old_image);
}

#if defined(TARNWICK_WINE) && defined(TARNWICK_README_TXT)
// README.txt's loop over a folder of ROMs, typed at a command prompt in that
// folder as it stands there, with the program's path (C:\Tools there) where
// the program is: each .sfc is patched and nothing else, and the status
// after the loop is the last file's.
TEST_F(Windows, ReadmeLoopPatchesEachRomInTheFolder)
{
	std::ifstream readme(TARNWICK_README_TXT);
	std::string loop;
	for (std::string line; std::getline(readme, line);) {
		std::size_t first = line.find_first_not_of(' ');
		if (line.find("for %f in (*.sfc) do ") != std::string::npos)
			loop = line.substr(first, line.find_last_not_of('\r') + 1 - first);
	}
	const std::string example = "C:\\Tools\\tarnwick.exe";
	ASSERT_NE(loop.find(example), std::string::npos) << "README.txt's loop: " << loop;
	loop.replace(loop.find(example), example.size(), program());
	write_file("second.sfc", robocop);
	write_file("no game.sfc", old_output);
	write_file("rob.smc", robocop);
	std::ofstream(path("typed.txt")) << loop << "\r\necho status=%ERRORLEVEL%\r\n";
	// Wine's cmd, in the prefix the program runs in, reads the typed lines;
	// it and the programs it starts run without address randomization, as
	// exec_program starts Wine.
	const fs::path prefix = fs::path(std::getenv("TARNWICK_BIN")).parent_path() / "wineprefix";
	std::string command = "cd '" + dir().string() + "' && WINEPREFIX='" + prefix.string() +
	                      "' WINEDEBUG=-all setarch -R '" TARNWICK_WINE "' cmd <typed.txt";
	std::FILE* cmd = popen(command.c_str(), "r");
	ASSERT_NE(cmd, nullptr);
	std::string shown;
	for (int c = std::fgetc(cmd); c != EOF; c = std::fgetc(cmd))
		if (c != '\r')
			shown += static_cast<char>(c);
	ASSERT_EQ(pclose(cmd), 0) << shown;
	const Bytes image = patched(robocop, {0xE6}, {0xEA, 0xA9, 0x0C});
	EXPECT_EQ(read_file("rob_DIP.smc"), image);
	EXPECT_EQ(read_file("second_DIP.smc"), image);
	EXPECT_EQ(files(), (std::vector<std::string>{"no game.sfc", "rob.sfc", "rob.smc", "rob_DIP.smc", "second.sfc",
	                                              "second_DIP.smc", "typed.txt"}));
	const std::string refused = "no game.sfc doesn't support DIP switches";
	bool refused_last = shown.rfind(refused) > shown.rfind("Done!");
	EXPECT_NE(shown.find(refused), std::string::npos) << shown;
	EXPECT_NE(shown.find(refused_last ? "status=1" : "status=0"), std::string::npos) << shown;
}
#endif

// A failed write is worded by the system as the failed rename is: a device
// that is always full, made in the test's folder, refuses the image.
TEST_F(Windows, FailedWriteIsWordedInTheUsersLanguage)
{
	if (!make_device("full", 1, 7))
		GTEST_SKIP() << "device nodes cannot be made here";
	if (!speak_french())
		GTEST_SKIP() << no_french;
	Result r = run({"rob.sfc", "10100000", "full"});
	EXPECT_EQ(r.out, detected + "Error writing output file full: Disque plein" + exit_prompt);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(read_file("rob.sfc"), robocop);
}

// A disk that fills in the middle of a write (it takes 106496 of 131072
// bytes, and the next write fails) is worded by the system too, in the
// user's language: a small file system mounted in the test's folder.
TEST_F(Windows, DiskThatFillsDuringAWriteIsWordedInTheUsersLanguage)
{
	if (!speak_french())
		GTEST_SKIP() << no_french;
	fs::create_directory(path("small"));
	// 1000 KiB: seven blocks of the copy and part of the eighth.
	if (std::system(("mount -t tmpfs -o size=1000k tarnwick-test '" + path("small").string() + "' 2>/dev/null").c_str()) != 0)
		GTEST_SKIP() << "no file system can be mounted here";
	write_file("game.sfc", test::actraiser(0x200000));
	Result r = run({"game.sfc", "10100000", "small/out.smc"});
	EXPECT_EQ(r.out, "ActRaiser detected\nError writing output file small/out.smc: Disque plein" + exit_prompt);
	EXPECT_EQ(r.status, 1);
	EXPECT_TRUE(fs::is_empty(path("small")));
	EXPECT_EQ(std::system(("umount '" + path("small").string() + "'").c_str()), 0);
}

// Whether no temporary file is left in the test's folder within `limit`:
// Wine's server deletes it once the process that held it is gone.
bool temporary_file_goes(const fs::path& dir, std::chrono::milliseconds limit = 20s)
{
	auto deadline = std::chrono::steady_clock::now() + limit;
	for (;;) {
		bool left = false;
		for (const fs::directory_entry& entry : fs::directory_iterator(dir))
			left |= entry.path().filename().string().starts_with("tarnwick-");
		if (!left)
			return true;
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		usleep(2000);
	}
}

// The size of the temporary file in `dir`, if there is one.
std::optional<std::uintmax_t> temporary_file_size(const fs::path& dir)
{
	std::error_code ec;
	for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec))
		if (entry.path().filename().string().starts_with("tarnwick-")) {
			std::uintmax_t size = fs::file_size(entry.path(), ec);
			return ec ? 0 : size;
		}
	return std::nullopt;
}

// A signal that ends the process, which no console event announces under
// Wine, and a kill: the system deletes the temporary file once the process
// is gone, at the switch prompt and during a large copy alike, and what
// stood at the output path stays as it was.
TEST_F(Windows, EndingSignalLeavesNoTemporaryFile)
{
	write_file("rob_DIP.smc", old_output);
	for (int sig : {SIGTERM, SIGHUP, SIGKILL}) {
		SCOPED_TRACE(sig);
		Session s = start({"rob.sfc"});
		ASSERT_TRUE(s.read_until(prompt_end));
		ASSERT_TRUE(temporary_file_size(dir())) << "no temporary file while the prompt waits";
		s.send(sig);
		s.finish();
		EXPECT_TRUE(temporary_file_goes(dir()));
		EXPECT_EQ(read_file("rob_DIP.smc"), old_output);
	}
	// 3 GiB, all but its front a hole that reads fast: the signal comes
	// once a MiB of it is written, seconds before the copy could be done.
	write_file("large.sfc", robocop);
	fs::resize_file(path("large.sfc"), std::uintmax_t{3} << 30);
	write_file("large_DIP.smc", old_output);
	for (int sig : {SIGTERM, SIGHUP, SIGKILL}) {
		SCOPED_TRACE(sig);
		Session s = start({"large.sfc", "10100000", "large_DIP.smc"});
		auto deadline = std::chrono::steady_clock::now() + 20s;
		while (temporary_file_size(dir()).value_or(0) < (std::uintmax_t{1} << 20) &&
		       std::chrono::steady_clock::now() < deadline)
			usleep(500);
		s.send(sig);
		EXPECT_EQ(s.finish().out, "Robocop 3 detected\n");
		EXPECT_TRUE(temporary_file_goes(dir()));
		EXPECT_EQ(read_file("large_DIP.smc"), old_output);
	}
	EXPECT_EQ(files(), (std::vector<std::string>{"large.sfc", "large_DIP.smc", "rob.sfc", "rob_DIP.smc"}));
}

}  // namespace
}  // namespace tarnwick::e2e
