// Faults while a run is under way: the disk fills, the input changes, a
// signal comes. Each ends without "Done!", and what stood at the output path
// stays as it was, with no temporary file left.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.hpp"
#include "harness.hpp"

namespace fs = std::filesystem;

namespace tarnwick::e2e {
namespace {

using namespace two_blocks;


class Fault : public E2E {
protected:
	void SetUp() override
	{
		E2E::SetUp();
		write_file("game.sfc", image);
		write_file("game_DIP.smc", old_output);
	}

	// The input and the old output as they were, and nothing else.
	void expect_nothing_lost()
	{
		EXPECT_EQ(read_file("game_DIP.smc"), old_output);
		EXPECT_EQ(files(), (std::vector<std::string>{"game.sfc", "game_DIP.smc"}));
	}
};

LINUX_TEST_F(Fault, DiskFillsDuringTheCopy, "Wine words the error in its C runtime's own way")
{
	how.file_size_limit = 0x8000;
	// A derived output is named in the message as it was announced.
	for (const auto& [args, announced] :
	     {std::pair{std::vector<std::string>{"game.sfc", "10100000", "game_DIP.smc"}, std::string()},
	      std::pair{std::vector<std::string>{"game.sfc", "10100000"}, std::string("Patched file will be: game_DIP.smc\n")}}) {
		Result r = run(args);
		EXPECT_EQ(r.out, "ActRaiser detected\n" + announced +
		                     "Error writing output file game_DIP.smc: File too large\n\nPress any key to exit...");
		EXPECT_EQ(r.status, 1);
	}
	EXPECT_EQ(read_file("game.sfc"), image);
	expect_nothing_lost();
}

TEST_F(Fault, InputShrinksWhileThePromptWaits)
{
	for (std::uintmax_t size : {std::uintmax_t{0x8000}, std::uintmax_t{0}}) {
		write_file("game.sfc", image);
		Session s = start({"game.sfc"});
		ASSERT_TRUE(s.read_until(prompt_end));
		fs::resize_file(path("game.sfc"), size);
		s.type("10100000\n");
		Result r = s.finish();
		EXPECT_EQ(r.out.substr(r.out.rfind(prompt_end) + prompt_end.size()),
		          "Error reading input file game.sfc: the file became shorter\n\nPress any key to exit...")
			<< size;
		EXPECT_EQ(r.status, 1);
		expect_nothing_lost();
	}
}

// The last step, the rename, can still fail: here the output path has
// become a folder meanwhile.
TEST_F(Fault, OutputBecomesAFolderWhileThePromptWaits)
{
	fs::remove(path("game_DIP.smc"));
	Session s = start({"game.sfc"});
	ASSERT_TRUE(s.read_until(prompt_end));
	fs::create_directory(path("game_DIP.smc"));
	s.type("10100000\n");
	Result r = s.finish();
	std::string after = r.out.substr(r.out.rfind(prompt_end) + prompt_end.size());
	EXPECT_TRUE(after.starts_with("Error writing output file game_DIP.smc: ")) << after;
	EXPECT_TRUE(after.ends_with("\n\nPress any key to exit...")) << after;
	EXPECT_EQ(r.status, 1);
	EXPECT_TRUE(fs::is_empty(path("game_DIP.smc")));
	EXPECT_EQ(files(), (std::vector<std::string>{"game.sfc", "game_DIP.smc"}));
}

// The image is read through the file that was opened, so a name removed
// meanwhile loses nothing: the copy is the image as it was.
TEST_F(Fault, InputRemovedWhileThePromptWaitsIsStillCopied)
{
	Session s = start({"game.sfc"});
	ASSERT_TRUE(s.read_until(prompt_end));
	fs::remove(path("game.sfc"));
	s.type("10100000\n");
	Result r = s.finish();
	EXPECT_EQ(r.out.substr(r.out.rfind(prompt_end) + prompt_end.size()), "Done!\n\nPress any key to exit...");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file("game_DIP.smc"), image_05);
}

LINUX_TEST_F(Fault, SignalAtTheSwitchPrompt, "Wine turns POSIX signals into console events of its own")
{
	for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
		Session s = start({"game.sfc"});
		ASSERT_TRUE(s.read_until(prompt_end));
		s.send(sig);
		Result r = s.finish();
		EXPECT_EQ(r.signal, sig);
		expect_nothing_lost();
	}
}

// An ending signal while the output is being made: as the temporary file is
// created (it is there, and the program does not yet know it for its own),
// with part of the image in it, or just after it is given its name before
// the rename. The run is held at that call until the signal comes, however
// fast the disk is.
LINUX_TEST_F(Fault, SignalWhileTheOutputIsMade, "Wine turns POSIX signals into console events of its own")
{
	for (const std::string held : {"TARNWICK_HOLD_CREATE=1", "TARNWICK_FAULT=write:1:stop", "TARNWICK_FAULT=fsync:1:stop",
	                               "TARNWICK_FAULT=linkat:1:hold"}) {
		for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
			SCOPED_TRACE(held + " " + std::to_string(sig));
			fs::remove(path("stopped"));
			how.env = with_fault_library({held, "TARNWICK_FAULT_STOPPED=" + path("stopped").string()});
			Session s = start({"game.sfc", "10100000", "game_DIP.smc"});
			ASSERT_TRUE(appears_within(path("stopped"))) << "the output was never begun";
			fs::remove(path("stopped"));
			s.send(sig);
			Result r = s.finish();
			EXPECT_EQ(r.signal, sig);
			EXPECT_EQ(r.out, "ActRaiser detected\n");
			expect_nothing_lost();
		}
	}
}

// Where the file system makes no file without a name (FAT), the temporary
// file has its name from the start: a signal removes that file and no
// other, not even one whose name is a letter shorter.
LINUX_TEST_F(Fault, SignalRemovesTheNamedTemporaryFileAndNoOther, fault_library_is_for_linux)
{
	for (const std::string held : {"TARNWICK_HOLD_CREATE=1", "TARNWICK_FAULT=write:1:stop"}) {
		SCOPED_TRACE(held);
		fs::remove(path("stopped"));
		how.env = with_fault_library({held, named_temp_file, "TARNWICK_FAULT_STOPPED=" + path("stopped").string()});
		Session s = start({"game.sfc", "10100000", "game_DIP.smc"});
		ASSERT_TRUE(appears_within(path("stopped"))) << "the output was never begun";
		fs::remove(path("stopped"));
		std::vector<std::string> names = files();
		auto temp = std::find_if(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("tarnwick-"); });
		ASSERT_NE(temp, names.end()) << "no named temporary file";
		const std::string shorter = temp->substr(0, temp->size() - 1);
		write_file(shorter, old_output);
		s.send(SIGTERM);
		EXPECT_EQ(s.finish().signal, SIGTERM);
		EXPECT_TRUE(fs::exists(path(shorter))) << "the file a letter shorter was removed";
		fs::remove(path(shorter));
		expect_nothing_lost();
	}
}

// A kill, which no program can clean up after, during a large copy: the
// temporary file has no name yet, so nothing is left of it. The copy is
// held there, 2 MiB into an image of 8 MiB, by the kernel or block by block.
LINUX_TEST_F(Fault, KillDuringALargeCopyLeavesNoFile, fault_library_is_for_linux)
{
	test::Bytes large = test::actraiser(std::size_t{8} << 20);
	write_file("game.sfc", large);
	std::vector<std::string> stops{"TARNWICK_FAULT=copy_file_range:1+:" + std::to_string(EXDEV) + ",write:17:stop"};
	if (TARNWICK_KERNEL_COPY)
		stops.push_back("TARNWICK_FAULT=copy_file_range:3:stop");
	for (const std::string& stop : stops) {
		for (bool replaced : {true, false}) {
			SCOPED_TRACE(stop + (replaced ? " replaced" : " new"));
			std::string out = replaced ? "game_DIP.smc" : "new.smc";
			fs::remove(path("stopped"));
			how.env = with_fault_library({stop, "TARNWICK_SHORT_COPY=" + std::to_string(1 << 20),
			                              "TARNWICK_FAULT_STOPPED=" + path("stopped").string()});
			Session s = start({"game.sfc", "10100000", out});
			ASSERT_TRUE(appears_within(path("stopped"))) << "the copy never began";
			fs::remove(path("stopped"));
			s.send(SIGKILL);
			Result r = s.finish();
			EXPECT_EQ(r.signal, SIGKILL);
			EXPECT_EQ(read_file("game.sfc"), large);
			expect_nothing_lost();
		}
	}
}

// Written in place, the image goes front to back with its sites in it, so
// that a run cut short leaves the new image's front, never the unpatched
// input: here it is killed as the second of the two blocks is written.
LINUX_TEST_F(Fault, InPlaceRunCutShortHoldsTheFrontOfTheNewImage, fault_library_is_for_linux)
{
	how.env = with_fault_library({"TARNWICK_REFUSE_NEW=" + std::to_string(EACCES), "TARNWICK_FAULT=write:2:stop",
	                              "TARNWICK_FAULT_STOPPED=" + path("stopped").string()});
	Session s = start({"game.sfc", "10100000", "game_DIP.smc"});
	ASSERT_TRUE(appears_within(path("stopped"))) << "the copy never came to its second block";
	s.send(SIGKILL);
	EXPECT_EQ(s.finish().signal, SIGKILL);
	Bytes written = read_file("game_DIP.smc");
	const std::size_t block = 0x20000;
	ASSERT_GE(written.size(), block);
	EXPECT_EQ(Bytes(written.begin(), written.begin() + block), Bytes(image_05.begin(), image_05.begin() + block));
	EXPECT_EQ(files(), (std::vector<std::string>{"game.sfc", "game_DIP.smc", "stopped"}));
}

// A named pipe cannot be measured, so it holds no supported game; with no
// writer, the open must not wait for one.
LINUX_TEST_F(Fault, InputThatIsAPipe, "Windows has no named pipes in the file system")
{
	ASSERT_EQ(mkfifo(path("pipe.sfc").c_str(), 0600), 0);
	for (bool writer : {false, true}) {
		// Held open for reading and writing, the pipe has a writer that
		// never blocks.
		int fd = writer ? open(path("pipe.sfc").c_str(), O_RDWR | O_NONBLOCK) : -1;
		if (writer) {
			ASSERT_GE(fd, 0);
			ASSERT_EQ(write(fd, image.data(), 4096), 4096);
		}
		Result r = run({"pipe.sfc", "10100000", "game_DIP.smc"});
		if (fd >= 0)
			close(fd);
		EXPECT_EQ(r.out, "pipe.sfc doesn't support DIP switches\n\nPress any key to exit...") << writer;
		EXPECT_EQ(r.status, 1);
	}
	fs::remove(path("pipe.sfc"));
	expect_nothing_lost();
}

}  // namespace
}  // namespace tarnwick::e2e
