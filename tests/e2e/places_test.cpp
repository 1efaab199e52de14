// Where users' files really live: a FAT32 card, folders that take no new
// file, sticky folders shared with other users, pipes, chains of links, and
// a run started without some of its standard streams.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness.hpp"

namespace fs = std::filesystem;

namespace tarnwick::e2e {
namespace {

const Bytes image = test::actraiser(0x20000);
const Bytes image_05 = test::actraiser_10100000(image);
// Longer than the image, so that writing in place must also cut it.
const Bytes old_output = make_image(0x30000);

const std::string detected = "ActRaiser detected\n";

std::string refused(const std::string& out)
{
	return detected + "Error opening output file " + out + exit_prompt;
}

bool shell(const std::string& command)
{
	return std::system(command.c_str()) == 0;
}

std::string in_quotes(const fs::path& path)
{
	return "'" + path.string() + "'";
}

class Places : public E2E {
protected:
	void SetUp() override
	{
		E2E::SetUp();
		write_file("game.sfc", image);
	}
};

// A FAT32 file system, as on a flash cart's SD card, mounted through FUSE in
// the test's own folder. FAT keeps no owners or modes, and refuses to be
// asked to change them. It ignores case, and fusefat numbers a file by the
// name it was reached by, so that one file in other letters looks like
// another. fusefat runs single-threaded: with threads it can hang.
class Card : public Places {
protected:
	void SetUp() override
	{
		Places::SetUp();
		if (IsSkipped())
			return;
		if (!fs::exists("/dev/fuse"))
			GTEST_SKIP() << "no /dev/fuse here, so no FAT32 card can be mounted";
		fs::create_directory(path("card"));
		if (!shell("truncate -s 34M " + in_quotes(path("card.img")) + " && PATH=\"$PATH:/usr/sbin:/sbin\" mkfs.vfat -F 32 -s 1 " +
		           in_quotes(path("card.img")) + " >/dev/null 2>&1"))
			GTEST_SKIP() << "mkfs.vfat (dosfstools) cannot make a FAT32 image here";
		if (!shell("fusefat -s -o rw+ " + in_quotes(path("card.img")) + " " + in_quotes(path("card")) + " >/dev/null 2>&1"))
			GTEST_SKIP() << "fusefat cannot mount a FAT32 image here";
		mounted_ = true;
	}

	void TearDown() override
	{
		if (mounted_) {
			EXPECT_TRUE(shell("fusermount -u " + in_quotes(path("card"))));
		}
		Places::TearDown();
	}

private:
	bool mounted_ = false;
};

TEST_F(Card, NewDerivedAndReplacedOutputs)
{
	write_file("card/game.sfc", image);
	Result derived = run({"card/game.sfc", "10100000"});
	EXPECT_EQ(derived.out, detected + "Patched file will be: card/game_DIP.smc\n" + done);
	EXPECT_EQ(read_file("card/game_DIP.smc"), image_05);
	write_file("card/old.smc", old_output);
	for (const char* out : {"card/new.smc", "card/old.smc"}) {
		Result r = run({"game.sfc", "10100000", out});
		EXPECT_EQ(r.out, detected + done) << out;
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(read_file(out), image_05) << out;
	}
	EXPECT_EQ(files("card"), (std::vector<std::string>{"game.sfc", "game_DIP.smc", "new.smc", "old.smc"}));
}

// The ROM named in other letters, in its name or its folder's, is the ROM:
// it is refused, and the card keeps it as it was. Other files named in
// other letters are the files they name.
TEST_F(Card, RomNamedInOtherLettersIsTheRom)
{
	fs::create_directory(path("card/roms"));
	write_file("card/roms/actraiser.sfc", image);
	write_file("card/roms/old.smc", old_output);
	std::vector<std::pair<std::string, std::string>> cases{
		{"card/roms/actraiser.sfc", "card/roms/ACTRAISER.SFC"}, {"card/roms/actraiser.sfc", "card/roms/ActRaiser.sfc"},
		{"card/roms/ACTRAISER.SFC", "card/roms/actraiser.sfc"}, {"card/roms/actraiser.sfc", "card/ROMS/ACTRAISER.SFC"},
		{"card/Roms/actraiser.sfc", "card/rOMS/actraiser.sfc"}, {"card/roms/Actraiser.sfc", "card/roms/aCTRAISER.SFC"}};
	if (windows())
		cases.emplace_back("card\\roms\\actraiser.sfc", "card\\roms\\ACTRAISER.SFC");
	for (const auto& [in, out] : cases) {
		SCOPED_TRACE(in + " " + out);
		Result r = run({in, "10100000", out});
		EXPECT_EQ(r.out, detected + "Output file is the input file " + out + exit_prompt);
		EXPECT_EQ(r.status, 1);
		EXPECT_EQ(read_file("card/roms/actraiser.sfc"), image);
		EXPECT_EQ(files("card/roms"), (std::vector<std::string>{"actraiser.sfc", "old.smc"}));
	}
	Result other = run({"card/roms/actraiser.sfc", "10100000", "card/ROMS/OLD.SMC"});
	EXPECT_EQ(other.out, detected + done);
	EXPECT_EQ(read_file("card/roms/actraiser.sfc"), image);
	EXPECT_EQ(files("card/roms").size(), 2U);
	EXPECT_EQ(read_file("card/roms/old.smc"), image_05);
}

// FAT makes no file without a name: the temporary file is a named one
// there, as it always was, and goes once the image has its place.
TEST_F(Card, TemporaryFileIsNamedOnTheCard)
{
	write_file("card/game.sfc", image);
	write_file("card/game_DIP.smc", old_output);
	Session waiting = start({"card/game.sfc"});
	ASSERT_TRUE(waiting.read_until(prompt_end));
	std::vector<std::string> names = files("card");
	ASSERT_EQ(names.size(), 3U);
	EXPECT_TRUE(names[2].starts_with("tarnwick-")) << names[2];
	waiting.type("10100000\n");
	EXPECT_TRUE(waiting.finish().out.ends_with(done));
	EXPECT_EQ(read_file("card/game_DIP.smc"), image_05);
	EXPECT_EQ(files("card"), (std::vector<std::string>{"game.sfc", "game_DIP.smc"}));
}

TEST_F(Card, FillingUpDuringTheCopyKeepsTheOldOutput)
{
	write_file("card/game_DIP.smc", old_output);
	// Fill the card, then free less room than the image needs.
	{
		std::ofstream fill(path("card/fill"), std::ios::binary);
		std::vector<char> mebibyte(std::size_t{1} << 20);
		while (fill.write(mebibyte.data(), static_cast<std::streamsize>(mebibyte.size()))) {
		}
	}
	fs::resize_file(path("card/fill"), fs::file_size(path("card/fill")) - 0x8000);
	Result r = run({"game.sfc", "10100000", "card/game_DIP.smc"});
	// The reason is the file system's own word for a full disk.
	EXPECT_TRUE(r.out.starts_with(detected + "Error writing output file card/game_DIP.smc: ")) << r.out;
	EXPECT_TRUE(r.out.ends_with("\n\nPress any key to exit...")) << r.out;
	EXPECT_EQ(r.out.find("Done!"), std::string::npos);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(read_file("card/game_DIP.smc"), old_output);
	EXPECT_EQ(files("card"), (std::vector<std::string>{"fill", "game_DIP.smc"}));
}

// Where case is kept, a.sfc and A.SFC are two files: the one replaced is
// the one named.
TEST_F(Places, NamesThatDifferOnlyInCaseAreTwoFilesWhereCaseIsKept)
{
	write_file("a.sfc", image);
	write_file("A.SFC", old_output);
	if (read_file("a.sfc") != image)
		GTEST_SKIP() << "the test's folder ignores case";
	for (const auto& [in, out] : {std::pair{"a.sfc", "A.SFC"}, std::pair{"A.SFC", "a.sfc"}}) {
		write_file(in, image);
		write_file(out, old_output);
		Result r = run({in, "10100000", out});
		EXPECT_EQ(r.out, detected + done) << in;
		EXPECT_EQ(read_file(in), image) << in;
		EXPECT_EQ(read_file(out), image_05) << out;
	}
	EXPECT_EQ(files(), (std::vector<std::string>{"A.SFC", "a.sfc", "game.sfc"}));
}

// A folder the user may not add to, holding a file the user may write: the
// image goes into that file, and a run that ends before the copy leaves it
// as it was.
LINUX_TEST_F(Places, WritableFileInAFolderThatTakesNoNewFile, "Wine runs only as the owner of its prefix, and its owner may write anything")
{
	how.as_nobody = true;
	fs::create_directory(path("shut"));
	write_file("shut/game.sfc", image);
	write_file("shut/game_DIP.smc", old_output);
	chmod(path("shut/game_DIP.smc").c_str(), 0666);
	chmod(path("shut").c_str(), 0555);
	const std::string announced = detected + "Patched file will be: shut/game_DIP.smc\n";
	Result bad = run({"shut/game.sfc", "1010000x"});
	EXPECT_EQ(bad.out, announced + "Invalid switch settings\n\nPress any key to exit...");
	Result no_answer = run({"shut/game.sfc"});
	EXPECT_EQ(no_answer.out, announced + prompt + "\nNo switch settings were entered\n\nPress any key to exit...");
	EXPECT_EQ(read_file("shut/game_DIP.smc"), old_output);

	Result r = run({"shut/game.sfc", "10100000"});
	EXPECT_EQ(r.out, announced + done);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file("shut/game_DIP.smc"), image_05);
	EXPECT_EQ(files("shut"), (std::vector<std::string>{"game.sfc", "game_DIP.smc"}));
}

// In a sticky folder such as /tmp, another user's file may be written but
// not renamed over; this is known before the prompt, not after the copy.
LINUX_TEST_F(Places, AnotherUsersFileInAStickyFolder, "Windows has no sticky folders")
{
	if (geteuid() != 0)
		GTEST_SKIP() << "the file must belong to another user, which takes root to arrange";
	how.as_nobody = true;
	fs::create_directory(path("shared"));
	chmod(path("shared").c_str(), 01777);
	write_file("shared/game_DIP.smc", old_output);
	chmod(path("shared/game_DIP.smc").c_str(), 0666);
	Result r = run({"game.sfc", "10100000", "shared/game_DIP.smc"});
	EXPECT_EQ(r.out, detected + done);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file("shared/game_DIP.smc"), image_05);
	struct stat st {};
	ASSERT_EQ(stat(path("shared/game_DIP.smc").c_str(), &st), 0);
	EXPECT_EQ(st.st_uid, 0U) << "the file is still its owner's";
	EXPECT_EQ(files("shared"), std::vector<std::string>{"game_DIP.smc"});
}

// Where the system lets this user rename a new file over the output, the
// file is replaced, not written in place: in a folder that is not sticky,
// in a sticky one where the user owns the file, in a sticky one the user
// owns, and for root in anyone's sticky folder. In a sticky folder of
// another's, another user's file is written in place, whatever the numbers
// of that user and of the folder's owner. Another name of the old file (a
// hard link) shows which happened: it keeps the old image only when the
// file was replaced.
LINUX_TEST_F(Places, FileIsReplacedWhereTheSystemAllowsAndWrittenInPlaceElsewhere, "Windows has no sticky folders")
{
	if (geteuid() != 0)
		GTEST_SKIP() << "the files must belong to other users, which takes root to arrange";
	struct Case {
		const char* folder;
		mode_t mode;
		uid_t folder_owner;
		uid_t file_owner;
		bool replaced;
		bool by_root = false;
	};
	const uid_t nobody = 65534;
	for (const Case& c : {Case{"open", 0777, 0, 0, true}, Case{"mine", 01777, 0, nobody, true},
	                      Case{"ours", 01777, nobody, 0, true}, Case{"theirs", 01777, 0, 70000, false},
	                      Case{"higher", 01777, 70000, 70001, false}, Case{"any", 01777, 70000, 70001, true, true}}) {
		SCOPED_TRACE(c.folder);
		fs::create_directory(path(c.folder));
		ASSERT_EQ(chown(path(c.folder).c_str(), c.folder_owner, 0), 0);
		chmod(path(c.folder).c_str(), c.mode);
		std::string out = std::string(c.folder) + "/game_DIP.smc";
		write_file(out, old_output);
		chmod(path(out).c_str(), 0666);
		ASSERT_EQ(chown(path(out).c_str(), c.file_owner, 0), 0);
		fs::create_hard_link(path(out), path(std::string(c.folder) + "-other.smc"));
		how.as_nobody = !c.by_root;
		Result r = run({"game.sfc", "10100000", out});
		how.as_nobody = false;
		EXPECT_EQ(r.out, detected + done);
		EXPECT_EQ(read_file(out), image_05);
		EXPECT_EQ(read_file(std::string(c.folder) + "-other.smc"), c.replaced ? old_output : image_05);
		struct stat st {};
		ASSERT_EQ(stat(path(out).c_str(), &st), 0);
		// Only root may give the new file the old one's owner.
		EXPECT_EQ(st.st_uid, c.replaced && !c.by_root ? nobody : c.file_owner);
	}
}

// Whichever look fails while the run decides between replacing the file and
// writing into it (at the file or at its folder), another user's file in a
// sticky folder is written in place, or refused before the prompt: never
// renamed over after the whole copy, which the folder refuses.
LINUX_TEST_F(Places, FailedLookInAStickyFolderNeverEndsInARefusedRename, "Windows has no sticky folders")
{
	if (geteuid() != 0)
		GTEST_SKIP() << "the file must belong to another user, which takes root to arrange";
	const std::string out = "shared/game_DIP.smc";
	fs::create_directory(path("shared"));
	chmod(path("shared").c_str(), 01777);
	auto reset = [&] {
		write_file(out, old_output);
		chmod(path(out).c_str(), 0666);
	};
	reset();
	how.as_nobody = true;
	how.env = with_fault_library({"TARNWICK_FAULT_COUNTS=" + path("counts").string()});
	ASSERT_EQ(run({"game.sfc", "10100000", out}).out, detected + done);
	unsigned long looks = read_fault_counts(path("counts"))["stat"];
	std::vector<std::string> written_after;
	for (unsigned long k = 1; k <= looks; ++k) {
		SCOPED_TRACE(k);
		reset();
		how.env = with_fault_library({"TARNWICK_FAULT=stat:" + std::to_string(k) + ":5",
		                              "TARNWICK_FAULT_LOG=" + path("fault.log").string()});
		Result r = run({"game.sfc", "10100000", out});
		std::vector<FailedCall> log = read_fault_log(path("fault.log"));
		fs::remove(path("fault.log"));
		if (r.out == refused(out)) {
			EXPECT_EQ(read_file(out), old_output);
			continue;
		}
		EXPECT_EQ(r.out, detected + done);
		EXPECT_EQ(read_file(out), image_05);
		if (!log.empty())
			written_after.push_back(fs::path(log.front().about).filename().string());
	}
	EXPECT_NE(std::find(written_after.begin(), written_after.end(), "shared"), written_after.end())
		<< "no run had the folder's look fail";
	EXPECT_NE(std::find(written_after.begin(), written_after.end(), "game_DIP.smc"), written_after.end())
		<< "no run had a later look at the file fail";
	EXPECT_EQ(files("shared"), std::vector<std::string>{"game_DIP.smc"});
}

// In a folder shared by a group, a member replaces another member's file:
// the new file cannot be given the old one's owner, but it gets its group,
// so that the rest of the group keeps its access.
LINUX_TEST_F(Places, ReplacedFileInASharedGroupFolderKeepsItsGroup, "Windows has no POSIX groups")
{
	if (geteuid() != 0)
		GTEST_SKIP() << "the folder and the file must belong to others, which takes root to arrange";
	const gid_t team = 4321;
	fs::create_directory(path("team"));
	ASSERT_EQ(chown(path("team").c_str(), 0, team), 0);
	chmod(path("team").c_str(), 0775);
	write_file("team/game_DIP.smc", old_output);
	ASSERT_EQ(chown(path("team/game_DIP.smc").c_str(), 70000, team), 0);
	chmod(path("team/game_DIP.smc").c_str(), 0664);
	how.as_nobody = true;
	how.groups = {team};
	Result r = run({"game.sfc", "10100000", "team/game_DIP.smc"});
	EXPECT_EQ(r.out, detected + done);
	EXPECT_EQ(read_file("team/game_DIP.smc"), image_05);
	struct stat st {};
	ASSERT_EQ(stat(path("team/game_DIP.smc").c_str(), &st), 0);
	EXPECT_EQ(st.st_gid, team);
	EXPECT_EQ(st.st_uid, 65534U) << "a user cannot give a file away";
	EXPECT_EQ(st.st_mode & 07777, 0664U);
}

// The input and the output are told apart by file system and file number
// together: two file systems may each have a file with the same number. The
// output is tried on either side, and as a file that cannot be opened for
// writing, which is then compared by its name.
LINUX_TEST_F(Places, SameFileNumberOnAnotherFileSystemIsAnotherFile, "Windows tells files apart by volume and index, which this cannot arrange")
{
	fs::create_directory(path("a"));
	fs::create_directory(path("b"));
	auto mount = [&](const char* folder) {
		return shell("mount -t tmpfs -o size=1m tarnwick-test " + in_quotes(path(folder)) + " 2>/dev/null");
	};
	if (!mount("a"))
		GTEST_SKIP() << "no file system can be mounted here";
	if (!mount("b")) {
		EXPECT_TRUE(shell("umount " + in_quotes(path("a"))));
		GTEST_SKIP() << "a second file system cannot be mounted here";
	}
	// The files made in the same order on two new file systems get the same
	// numbers.
	for (const char* name : {"first.sfc", "second.sfc"}) {
		write_file(std::string("a/") + name, image);
		write_file(std::string("b/") + name, image);
	}
	auto number = [&](const std::string& name) {
		struct stat st {};
		stat(path(name).c_str(), &st);
		return st.st_ino;
	};
	ASSERT_EQ(number("a/first.sfc"), number("b/first.sfc"));
	for (const auto& [in, out] : {std::pair{"a/first.sfc", "b/first.sfc"}, std::pair{"b/second.sfc", "a/second.sfc"}}) {
		SCOPED_TRACE(in);
		// First as a file this user may not write (the rename below gives the
		// output a new number).
		write_file(out, old_output);
		chmod(path(out).c_str(), 0444);
		how.as_nobody = true;
		Result locked = run({in, "10100000", out});
		how.as_nobody = false;
		EXPECT_EQ(locked.out, detected + "Error opening output file " + out + exit_prompt);
		Result r = run({in, "10100000", out});
		EXPECT_EQ(r.out, detected + done);
		EXPECT_EQ(read_file(out), image_05);
	}
	EXPECT_TRUE(shell("umount " + in_quotes(path("b"))));
	EXPECT_TRUE(shell("umount " + in_quotes(path("a"))));
}

// An output that is where the messages go (/dev/stdout, /dev/fd/1, the
// file standard output was sent to) would get them inside the image: it is
// refused before anything is written.
LINUX_TEST_F(Places, OutputThatIsTheProgramsOwnStandardOutputIsRefused, "Windows has no /dev/stdout")
{
	for (const char* out : {"/dev/stdout", "/dev/fd/1"}) {
		Result r = run({"game.sfc", "10100000", out});
		EXPECT_EQ(r.out, detected + "Error opening output file " + out + exit_prompt) << out;
		EXPECT_EQ(r.status, 1);
	}
	const std::string said = detected + "Error opening output file out.smc" + exit_prompt;
	EXPECT_FALSE(shell("cd " + in_quotes(dir()) + " && " + in_quotes(program()) +
	                   " game.sfc 10100000 out.smc </dev/null >out.smc"));
	EXPECT_EQ(read_file("out.smc"), Bytes(said.begin(), said.end()));
	EXPECT_EQ(files(), (std::vector<std::string>{"game.sfc", "out.smc"}));
}

// A named pipe is written directly when something reads it, and refused at
// once when nothing does, as the input side is.
LINUX_TEST_F(Places, NamedPipeAsOutputNeedsAReader, "Windows has no named pipes in the file system")
{
	ASSERT_EQ(mkfifo(path("out.fifo").c_str(), 0600), 0);
	Result alone = run({"game.sfc", "10100000", "out.fifo"});
	EXPECT_EQ(alone.out, detected + "Error opening output file out.fifo" + exit_prompt);
	EXPECT_EQ(alone.status, 1);
	int reader = open(path("out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
	ASSERT_GE(reader, 0);
	// Room for the whole image, which is read back once the run is over.
	ASSERT_GE(fcntl(reader, F_SETPIPE_SZ, 1 << 20), static_cast<int>(image_05.size()));
	Result read = run({"game.sfc", "10100000", "out.fifo"});
	EXPECT_EQ(read.out, detected + done);
	Bytes got(image_05.size() + 1);
	EXPECT_EQ(::read(reader, got.data(), got.size()), static_cast<ssize_t>(image_05.size()));
	got.resize(image_05.size());
	EXPECT_EQ(got, image_05);
	close(reader);
}

// A chain is followed as far as the system itself follows one (40 links);
// a longer one, or a loop, is refused before the prompt, and the links
// stay as they are.
LINUX_TEST_F(Places, ChainsAndLoopsOfSymbolicLinks, "Wine shows a Windows program a POSIX symbolic link as the file it names")
{
	auto chain = [&](const std::string& name, int links) {
		write_file(name + ".smc", old_output);
		for (int i = 0; i < links; ++i)
			fs::create_symlink(i + 1 == links ? name + ".smc" : name + std::to_string(i + 1),
			                   path(name + std::to_string(i)));
	};
	chain("ok", 40);
	chain("long", 41);
	fs::create_symlink("loop1", path("loop0"));
	fs::create_symlink("loop0", path("loop1"));
	for (const char* out : {"long0", "loop0"}) {
		Result r = run({"game.sfc", "10100000", out});
		EXPECT_EQ(r.out, refused(out));
		EXPECT_EQ(r.status, 1);
		EXPECT_TRUE(fs::is_symlink(path(out)));
	}
	EXPECT_EQ(read_file("long.smc"), old_output);
	Result r = run({"game.sfc", "10100000", "ok0"});
	EXPECT_EQ(r.out, detected + done);
	EXPECT_EQ(read_file("ok.smc"), image_05);
	EXPECT_TRUE(fs::is_symlink(path("ok0")));
	// The image, both chains with their files, the loop: nothing new.
	EXPECT_EQ(files().size(), std::size_t{1 + (40 + 1) + (41 + 1) + 2});
}

// A run started without standard input (`<&-`), or without output too, must
// not take the image for its answers or write its messages into a file.
TEST_F(Places, ClosedStandardStreamsAreNotTakenByFiles)
{
	how.closed = {0};
	Result no_input = run({"game.sfc"});
	EXPECT_EQ(no_input.out, detected + "Patched file will be: game_DIP.smc\n" + prompt +
	                            "\nNo switch settings were entered\n\nPress any key to exit...");
	EXPECT_EQ(no_input.status, 1);
	for (const std::vector<int>& closed : {std::vector<int>{1, 2}, std::vector<int>{0, 1}, std::vector<int>{0, 1, 2}}) {
		// Wine itself cannot start without both standard input and output.
		if (windows() && closed.front() == 0)
			continue;
		how.closed = closed;
		Result r = run({"game.sfc", "10100000", "out.smc"});
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(read_file("out.smc"), image_05);
		EXPECT_EQ(read_file("game.sfc"), image);
	}
	EXPECT_EQ(files(), (std::vector<std::string>{"game.sfc", "out.smc"}));
}

// "Done!" is durable: the new file is synced before it is renamed into
// place, and the folder that holds the new name after the rename, both
// before the word is written. A file made without a name is given one
// after its sync, just before the rename; a named one (where the file
// system makes no unnamed file) has it from the start.
LINUX_TEST_F(Places, FileAndFolderAreSyncedAroundTheRenameBeforeDone, "Windows writes the rename itself through to the disk")
{
	if (!shell("command -v strace >/dev/null"))
		GTEST_SKIP() << "strace is missing";
	for (bool named : {false, true}) {
		SCOPED_TRACE(named ? "named" : "unnamed");
		fs::remove(path("out.smc"));
		// The fault library only refuses the unnamed file, before the system
		// sees it.
		std::string env = named ? "-E LD_PRELOAD=" + in_quotes(TARNWICK_INJECT) + " -E " + named_temp_file + " " : "";
		ASSERT_TRUE(shell("cd " + in_quotes(dir()) + " && ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0 strace -qq -o trace " + env +
		                  "-e trace=openat,linkat,rename,renameat,renameat2,fsync,write " + in_quotes(program()) +
		                  " game.sfc 10100000 out.smc </dev/null >/dev/null"));
		std::ifstream trace(path("trace"));
		std::vector<std::string> lines;
		for (std::string line; std::getline(trace, line);)
			lines.push_back(line);
		// The first call from `from` on that shows `text` and succeeded.
		auto find = [&](std::size_t from, const std::string& text) {
			for (std::size_t i = from; i < lines.size(); ++i)
				if (lines[i].find(text) != std::string::npos && lines[i].find(" = -1") == std::string::npos)
					return i;
			return lines.size();
		};
		auto fd_of = [&](std::size_t line) { return lines[line].substr(lines[line].rfind("= ") + 2); };
		std::size_t create = find(0, named ? "O_CREAT|O_EXCL" : "O_TMPFILE");
		ASSERT_LT(create, lines.size()) << "no temporary file was made";
		std::size_t file_sync = find(create, "fsync(" + fd_of(create) + ")");
		std::size_t rename = find(0, "\"out.smc\")");
		EXPECT_LT(file_sync, rename);
		std::size_t named_at = find(0, "linkat(");
		if (named) {
			EXPECT_EQ(named_at, lines.size()) << "a named file is given no other name";
		} else {
			EXPECT_LT(file_sync, named_at);
			EXPECT_LT(named_at, rename);
		}
		std::size_t open_folder = find(rename, "O_DIRECTORY");
		ASSERT_LT(open_folder, lines.size()) << "the folder is never opened after the rename";
		std::size_t sync = find(open_folder, "fsync(" + fd_of(open_folder) + ")");
		std::size_t said_done = find(0, "write(1, \"Done!");
		EXPECT_LT(rename, sync);
		EXPECT_LT(sync, said_done);
		EXPECT_LT(said_done, lines.size());
		EXPECT_EQ(read_file("out.smc"), image_05);
		fs::remove(path("trace"));
	}
}

// A device written directly is synced before "Done!" too; one that cannot
// be synced (EINVAL) is no failure.
LINUX_TEST_F(Places, DeviceIsSyncedBeforeDone, "Windows syncs only what a disk holds")
{
	if (!shell("command -v strace >/dev/null"))
		GTEST_SKIP() << "strace is missing";
	if (!make_device("null", 1, 3))
		GTEST_SKIP() << "device nodes cannot be made here";
	ASSERT_TRUE(shell("cd " + in_quotes(dir()) + " && ASAN_OPTIONS=detect_leaks=0 strace -qq -o trace -e trace=openat,fsync,write " +
	                  in_quotes(program()) + " game.sfc 10100000 null </dev/null >/dev/null"));
	std::ifstream trace(path("trace"));
	std::string text((std::istreambuf_iterator<char>(trace)), std::istreambuf_iterator<char>());
	std::size_t open = text.find("\"null\", O_WRONLY");
	ASSERT_NE(open, std::string::npos) << text;
	std::string fd = text.substr(text.find("= ", open) + 2, text.find('\n', open) - text.find("= ", open) - 2);
	std::size_t sync = text.find("fsync(" + fd + ")", open);
	EXPECT_LT(sync, text.find("write(1, \"Done!")) << text;
}

}  // namespace
}  // namespace tarnwick::e2e
