// What only Windows has: files other programs hold open, the read-only mark,
// device names in every folder, and the system's messages in the user's
// language. These run against the Windows build, under Wine.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/stat.h>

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
	fs::path locales = path("locales");
	fs::create_directory(locales);
	std::string make = "localedef -i fr_FR -f UTF-8 '" + (locales / "fr_FR.UTF-8").string() + "' >/dev/null 2>&1";
	if (std::system(make.c_str()) != 0)
		GTEST_SKIP() << "no French locale can be made here (Debian's locales package)";
	how.env = {"LOCPATH=" + locales.string(), "LC_ALL=fr_FR.UTF-8"};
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

}  // namespace
}  // namespace tarnwick::e2e
