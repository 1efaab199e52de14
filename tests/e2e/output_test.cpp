// Where the patched image goes, and that nothing at the output path is lost.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "harness.hpp"

namespace fs = std::filesystem;

namespace tarnwick::e2e {
namespace {

const Bytes robocop = test::robocop(0x400);
const Bytes robocop_05 = test::robocop_10100000(robocop);
const Bytes old_output = make_image(77);

const std::string detected = "Robocop 3 detected\n";

using Output = E2E;

bool shell(const std::string& command)
{
	return std::system(command.c_str()) == 0;
}

std::string quoted(const fs::path& path)
{
	return "'" + path.string() + "'";
}

TEST_F(Output, DerivedNameLiesBesideTheInput)
{
	fs::create_directory(path("roms.v1"));
	write_file("roms.v1/rob.sfc", robocop);
	Result r = run({"roms.v1/rob.sfc", "10100000"});
	EXPECT_EQ(r.out, detected + "Patched file will be: roms.v1/rob_DIP.smc\n" + done);
	EXPECT_EQ(read_file("roms.v1/rob_DIP.smc"), robocop_05);
}

// Each run has a temporary file of its own, so that two runs side by side
// in one folder never take each other's. A named one (on Windows, and
// where the file system makes no unnamed file) is named at random; on Linux
// it has no name at all while the prompt waits, so that nothing a kill
// could leave is there yet.
TEST_F(Output, RunsSideBySideInOneFolderTakeTheirOwnTemporaryFiles)
{
	write_file("rob.sfc", robocop);
	for (bool named : {true, false}) {
		if (windows() && !named)
			continue;
		SCOPED_TRACE(named ? "named" : "unnamed");
		if (!windows())
			how.env = named ? with_fault_library({named_temp_file}) : std::vector<std::string>{};
		Session first = start({"rob.sfc"});
		ASSERT_TRUE(first.read_until("SW 12345678\n   "));
		Session second = start({"rob.sfc"});
		ASSERT_TRUE(second.read_until("SW 12345678\n   "));
		std::vector<std::string> names = files();
		ASSERT_EQ(names.size(), named ? 3U : 1U);
		EXPECT_EQ(names[0], "rob.sfc");
		for (std::size_t i = 1; i < names.size(); ++i)
			EXPECT_TRUE(names[i].size() == 15 && names[i].starts_with("tarnwick-") &&
			            names[i].find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", 9) == std::string::npos)
				<< names[i];
		// One after the other: two renames over one name at the same moment
		// may refuse one of them, safely, on Windows.
		first.type("10100000\n");
		EXPECT_TRUE(first.finish().out.ends_with(done));
		second.type("10100000\n");
		EXPECT_TRUE(second.finish().out.ends_with(done));
		EXPECT_EQ(read_file("rob_DIP.smc"), robocop_05);
		EXPECT_EQ(files(), (std::vector<std::string>{"rob.sfc", "rob_DIP.smc"}));
		fs::remove(path("rob_DIP.smc"));
	}
}

TEST_F(Output, PathThatCannotBeWrittenIsReportedBeforeAnyPrompt)
{
	write_file("rob.sfc", robocop);
	fs::create_directory(path("adir"));
	for (const char* out : {"nodir/out.smc", "adir", "adir/", "nodir/", ""}) {
		// Without a switch argument, the prompt would come next.
		Result r = run({"rob.sfc", "10100000", out});
		EXPECT_EQ(r.out, detected + "Error opening output file " + out + exit_prompt);
		EXPECT_EQ(r.status, 1);
	}
	EXPECT_EQ(files(), (std::vector<std::string>{"adir", "rob.sfc"}));
	EXPECT_TRUE(fs::is_empty(path("adir")));
}

LINUX_TEST_F(Output, NoRightToWriteIsReported,
             "POSIX rights of another user; Wine runs as the owner of its prefix, and a read-only "
             "file is Windows.ReadOnlyOutputIsRefusedAndKeepsItsMark")
{
	how.as_nobody = true;
	write_file("rob.sfc", robocop);
	write_file("locked.smc", old_output);
	chmod(path("locked.smc").c_str(), 0444);
	fs::create_directory(path("shut"));
	chmod(path("shut").c_str(), 0555);
	for (const char* out : {"locked.smc", "shut/out.smc"}) {
		Result r = run({"rob.sfc", "10100000", out});
		EXPECT_EQ(r.out, detected + "Error opening output file " + out + exit_prompt);
		EXPECT_EQ(r.status, 1);
	}
	EXPECT_EQ(read_file("locked.smc"), old_output);
	EXPECT_TRUE(fs::is_empty(path("shut")));
}

// Also a read-only input, which cannot be opened for writing at all, is
// told as the input, not as a file that cannot be written.
TEST_F(Output, TheInputIsNeverTheOutputHoweverItIsNamed)
{
	write_file("rob.sfc", robocop);
	fs::create_symlink("rob.sfc", path("link.sfc"));
	fs::create_hard_link(path("rob.sfc"), path("hard.sfc"));
	fs::create_directory(path("sub"));
	for (bool read_only : {false, true}) {
		// Wine runs only as the owner of its prefix, who may write anything.
		if (read_only && windows())
			continue;
		SCOPED_TRACE(read_only ? "read-only" : "writable");
		if (read_only) {
			// Root may write any file; an unprivileged user may not write this one.
			how.as_nobody = true;
			chmod(path("rob.sfc").c_str(), 0444);
		}
		for (const std::string& out :
		     {std::string("rob.sfc"), std::string("./rob.sfc"), std::string("sub/../rob.sfc"), path("rob.sfc").string(),
		      std::string("link.sfc"), std::string("hard.sfc")}) {
			Result r = run({"rob.sfc", "10100000", out});
			EXPECT_EQ(r.out, detected + "Output file is the input file " + out + exit_prompt);
			EXPECT_EQ(r.status, 1);
		}
		EXPECT_EQ(read_file("rob.sfc"), robocop);
		EXPECT_EQ(files(), (std::vector<std::string>{"hard.sfc", "link.sfc", "rob.sfc", "sub"}));
	}
}

// A run that ends before the copy is done leaves the file that stood at the
// output path as it was, and no other file behind.
TEST_F(Output, FailedRunLeavesTheOldOutputAsItWas)
{
	write_file("rob.sfc", robocop);
	write_file("rob_DIP.smc", old_output);
	struct Case {
		std::vector<std::string> args;
		std::string input;
	};
	for (const Case& c : {Case{{"rob.sfc", "1010000x"}, ""}, Case{{"rob.sfc", "1010", "rob_DIP.smc"}, ""},
	                      Case{{"rob.sfc"}, ""}, Case{{"rob.sfc"}, "12\n"}}) {
		Result r = run(c.args, c.input);
		EXPECT_EQ(r.status, 1) << r.out;
		EXPECT_EQ(r.out.find("Done!"), std::string::npos) << r.out;
	}
	EXPECT_EQ(read_file("rob_DIP.smc"), old_output);
	EXPECT_EQ(files(), (std::vector<std::string>{"rob.sfc", "rob_DIP.smc"}));
}

// Run as root (sudo), a user's file must not become root's.
LINUX_TEST_F(Output, ReplacedOutputKeepsItsModeOwnerAndGroup, "Windows has no POSIX permissions")
{
	write_file("rob.sfc", robocop);
	write_file("out.smc", old_output);
	chmod(path("out.smc").c_str(), 0640);
	bool root = geteuid() == 0;
	if (root) {
		ASSERT_EQ(chown(path("out.smc").c_str(), 65534, 65534), 0);
	}
	Result r = run({"rob.sfc", "10100000", "out.smc"});
	EXPECT_EQ(r.out, detected + done);
	EXPECT_EQ(read_file("out.smc"), robocop_05);
	struct stat st {};
	ASSERT_EQ(stat(path("out.smc").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0640U);
	EXPECT_EQ(st.st_uid, root ? 65534U : geteuid());
	EXPECT_EQ(st.st_gid, root ? 65534U : getegid());
	EXPECT_EQ(files(), (std::vector<std::string>{"out.smc", "rob.sfc"}));
}

// The extended attributes of a file that a replaced output keeps: its access
// list and the user's own, each name with its value as the system holds it.
std::map<std::string, std::string> kept_attributes(const fs::path& file)
{
	std::map<std::string, std::string> kept;
	std::string names(4096, '\0');
	ssize_t size = listxattr(file.c_str(), names.data(), names.size());
	for (std::size_t at = 0; size > 0 && at < static_cast<std::size_t>(size); at = names.find('\0', at) + 1) {
		std::string name = names.c_str() + at;
		if (name != "system.posix_acl_access" && !name.starts_with("user."))
			continue;
		std::string value(4096, '\0');
		ssize_t length = getxattr(file.c_str(), name.c_str(), value.data(), value.size());
		kept[name] = value.substr(0, static_cast<std::size_t>(std::max<ssize_t>(length, 0)));
	}
	return kept;
}

// Where the file system has them, a replaced output keeps its access list,
// through which another user may write it, and the user's extended
// attributes; one that had no list gets none from the folder's default
// list. Where the list cannot be given, the owning group may do no more than
// the list let it.
LINUX_TEST_F(Output, ReplacedOutputKeepsItsAccessListAndAttributes, "Windows has no POSIX access lists")
{
	write_file("rob.sfc", robocop);
	write_file("listed.smc", old_output);
	if (!shell("setfacl -m u:65534:rw,g::r " + quoted(path("listed.smc")) + " 2>/dev/null"))
		GTEST_SKIP() << "no access list can be set here (setfacl from Debian's acl, and a file system with lists)";
	if (setxattr(path("listed.smc").c_str(), "user.origin", "card 2", 6, 0) != 0 ||
	    setxattr(path("listed.smc").c_str(), "user.empty", "", 0, 0) != 0)
		GTEST_SKIP() << "the file system here keeps no user attributes";
	fs::create_directory(path("shared"));
	ASSERT_TRUE(shell("setfacl -d -m u:65534:rw " + quoted(path("shared"))));
	write_file("shared/plain.smc", old_output);
	ASSERT_TRUE(shell("setfacl -b " + quoted(path("shared/plain.smc"))));
	chmod(path("shared/plain.smc").c_str(), 0640);
	for (const char* out : {"listed.smc", "shared/plain.smc"}) {
		SCOPED_TRACE(out);
		std::map<std::string, std::string> before = kept_attributes(path(out));
		struct stat was {};
		ASSERT_EQ(stat(path(out).c_str(), &was), 0);
		Result r = run({"rob.sfc", "10100000", out});
		EXPECT_EQ(r.out, detected + done);
		EXPECT_EQ(read_file(out), robocop_05);
		EXPECT_EQ(kept_attributes(path(out)), before);
		struct stat st {};
		ASSERT_EQ(stat(path(out).c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, was.st_mode & 07777);
	}
	std::map<std::string, std::string> listed = kept_attributes(path("listed.smc"));
	EXPECT_EQ(listed.size(), 3U);
	EXPECT_TRUE(kept_attributes(path("shared/plain.smc")).empty());
	// Another user writes the new file through the list, and it keeps it.
	how.as_nobody = true;
	EXPECT_EQ(run({"rob.sfc", "10100000", "listed.smc"}).out, detected + done);
	how.as_nobody = false;
	EXPECT_EQ(kept_attributes(path("listed.smc")), listed);

	// The list refused: the group's bits are its r--, not the list's rw-
	// mask.
	struct stat was {};
	ASSERT_EQ(stat(path("listed.smc").c_str(), &was), 0);
	ASSERT_EQ(was.st_mode & 070, 060U);
	how.env = with_fault_library({"TARNWICK_FAULT=fsetxattr:1+:" + std::to_string(ENOSPC)});
	Result refused = run({"rob.sfc", "10100000", "listed.smc"});
	EXPECT_EQ(refused.out, detected + done);
	EXPECT_EQ(read_file("listed.smc"), robocop_05);
	EXPECT_TRUE(kept_attributes(path("listed.smc")).empty());
	struct stat st {};
	ASSERT_EQ(stat(path("listed.smc").c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, (was.st_mode & 07707) | 040);
}

LINUX_TEST_F(Output, SymbolicLinkIsWrittenThrough, "Wine shows a Windows program a POSIX symbolic link as the file it names")
{
	write_file("rob.sfc", robocop);
	fs::create_directory(path("store"));
	write_file("store/real.smc", old_output);
	fs::create_symlink("store/real.smc", path("out.smc"));
	fs::create_symlink("store/new.smc", path("dangling.smc"));
	for (const char* out : {"out.smc", "dangling.smc"}) {
		Result r = run({"rob.sfc", "10100000", out});
		EXPECT_EQ(r.out, detected + done);
		EXPECT_TRUE(fs::is_symlink(path(out)));
		EXPECT_EQ(read_file(out), robocop_05);
	}
	EXPECT_EQ(read_file("store/real.smc"), robocop_05);
	EXPECT_EQ(files(), (std::vector<std::string>{"dangling.smc", "out.smc", "rob.sfc", "store"}));
}

// A new output gets what any new file gets: 0666 less the umask.
LINUX_TEST_F(Output, NewOutputsModeFollowsTheUmask, "Windows has no POSIX permissions")
{
	write_file("rob.sfc", robocop);
	for (int mask : {022, 027, 0, 077}) {
		how.umask = mask;
		fs::remove(path("out.smc"));
		ASSERT_EQ(run({"rob.sfc", "10100000", "out.smc"}).status, 0);
		struct stat st {};
		ASSERT_EQ(stat(path("out.smc").c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, 0666U & ~static_cast<unsigned>(mask)) << std::oct << mask;
	}
}

// A replaced output gets a new file: its other names keep the old image.
TEST_F(Output, HardLinkedOutputIsReplacedUnderItsNameOnly)
{
	write_file("rob.sfc", robocop);
	write_file("out.smc", old_output);
	fs::create_hard_link(path("out.smc"), path("other.smc"));
	Result r = run({"rob.sfc", "10100000", "out.smc"});
	EXPECT_EQ(r.out, detected + done);
	EXPECT_EQ(read_file("out.smc"), robocop_05);
	EXPECT_EQ(read_file("other.smc"), old_output);
}

// Devices are nodes made in the test's own folder: were a wrong branch to
// rename a file over one, no device of the machine's would be lost.
TEST_F(Output, DeviceIsWrittenDirectly)
{
	write_file("rob.sfc", robocop);
	std::string device = windows() ? null_device() : "null";
	if (!windows() && !make_device(device, 1, 3))
		GTEST_SKIP() << "device nodes cannot be made here";
	Result r = run({"rob.sfc", "10100000", device});
	EXPECT_EQ(r.out, detected + done);
	EXPECT_EQ(r.status, 0);
	if (!windows()) {
		EXPECT_TRUE(fs::is_character_file(path(device)));
	}
	EXPECT_EQ(files().size(), windows() ? 1U : 2U);
}

// "Done!" only ever follows a complete write.
LINUX_TEST_F(Output, FailedWriteIsReportedAndNeverDone, "Windows has no device that is always full")
{
	write_file("rob.sfc", robocop);
	if (!make_device("full", 1, 7))
		GTEST_SKIP() << "device nodes cannot be made here";
	Result r = run({"rob.sfc", "10100000", "full"});
	EXPECT_EQ(r.out, detected + "Error writing output file full: No space left on device\n\nPress any key to exit...");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(read_file("rob.sfc"), robocop);
	EXPECT_TRUE(fs::is_character_file(path("full")));
}

// The system's reason is in the language the environment asks for, by LANG
// as by LC_ALL, and only the reason: the program's own words and the paths
// stay as they are.
LINUX_TEST_F(Output, SystemsReasonIsInTheUsersLanguage, "Windows gives its reasons in the user's language by its own means, which the Windows cases test")
{
	write_file("rob.sfc", robocop);
	if (!make_device("full", 1, 7))
		GTEST_SKIP() << "device nodes cannot be made here";
	if (!speak_french())
		GTEST_SKIP() << no_french;
	const std::string full = detected + "Error writing output file full: Aucun espace disponible sur le p\u00e9riph\u00e9rique" + exit_prompt;
	Result r = run({"rob.sfc", "10100000", "full"});
	EXPECT_EQ(r.out, full);
	// LOCPATH and the rest as speak_french has them, with LANG in place of
	// LC_ALL.
	std::vector<std::string> by_lang = how.env;
	by_lang.insert(by_lang.end(), {"LC_ALL=", "LC_MESSAGES=", "LANGUAGE=", "LANG=fr_FR.UTF-8"});
	how.env = by_lang;
	EXPECT_EQ(run({"rob.sfc", "10100000", "full"}).out, full);
	Result derived = run({"rob.sfc"}, "10100000\n");
	EXPECT_EQ(derived.out, detected + "Patched file will be: rob_DIP.smc\n" + prompt + "Done!" + exit_prompt);
	EXPECT_EQ(read_file("rob_DIP.smc"), robocop_05);
	// A disk that fails, with the fault library standing in.
	by_lang.push_back("TARNWICK_FAULT=fsync:1:" + std::to_string(EIO));
	how.env = with_fault_library(by_lang);
	EXPECT_EQ(run({"rob.sfc", "10100000", "out.smc"}).out,
	          detected + "Error writing output file out.smc: Erreur d'entr\u00e9e/sortie" + exit_prompt);
	EXPECT_EQ(files(), (std::vector<std::string>{"full", "locales", "rob.sfc", "rob_DIP.smc"}));
}

}  // namespace
}  // namespace tarnwick::e2e
