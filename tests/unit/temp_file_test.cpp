/*
 * Checks how random bytes become a temporary file's name, and how the creation loop reacts to
 * taken names and other failures. The loop runs against a scripted system that records each path
 * requested, so the tests can count tries and compare names. Only a name already taken leads to
 * another try, and the path of the created file is written only on success.
 */
#include "platform/temp_file.hpp"

#include <cstdio>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

TEST(TempFileName, SixLowerCaseLettersOrDigitsFromAnyBytes)
{
	std::set<char> seen;
	// One byte value fills all six places, so 256 names cover every value a byte can have.
	for (int byte = 0; byte < 256; ++byte) {
		auto b = static_cast<std::uint8_t>(byte);
		std::string name = platform::temp_file_name({b, b, b, b, b, b});
		ASSERT_EQ(name.size(), 15U) << name;
		ASSERT_TRUE(name.starts_with("tarnwick-")) << name;
		// The prefix takes nine characters, which leaves the six drawn ones.
		for (char c : name.substr(9)) {
			ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << name;
			seen.insert(c);
		}
	}
	EXPECT_EQ(seen.size(), 36U) << "every letter and digit can be drawn";
	EXPECT_NE(platform::temp_file_name({0, 1, 2, 3, 4, 5}), platform::temp_file_name({0, 1, 2, 3, 4, 6}));
}

// The loop over a stand-in for the system: the names it is asked for, and
// what it answers for each, in turn.
struct System {
	std::vector<std::errc> answers;  // std::errc{} creates the file
	std::vector<std::filesystem::path> asked;
	int next = 0;

	std::FILE* create(const std::filesystem::path& path, std::error_code& error)
	{
		// The number of paths asked so far is the index of this try's answer. Past the end of the
		// list every name counts as taken, so an empty list is a full folder.
		std::errc answer = asked.size() < answers.size() ? answers[asked.size()] : std::errc::file_exists;
		asked.push_back(path);
		if (answer == std::errc{})
			return std::tmpfile();
		error = std::make_error_code(answer);
		return nullptr;
	}

	std::FILE* run(std::filesystem::path& created, std::error_code& error)
	{
		auto random = [this] {
			++next;
			// The counter is written in base 36, low digit first: call 1 gives 1, 0 and call 36
			// gives 0, 1. The bytes therefore differ on every try within the limit.
			return RandomBytes{static_cast<std::uint8_t>(next % 36), static_cast<std::uint8_t>(next / 36), 0, 0, 0, 0};
		};
		auto create_one = [this](const std::filesystem::path& path, std::error_code& e) { return create(path, e); };
		return create_first_free("out", random, create_one, created, error);
	}
};

TEST(TempFileLoop, TakenNamesAreTriedAgainUnderNewOnesAsOftenAsAllowed)
{
	// The largest case has 99 names taken, so the hundredth and last allowed try must succeed.
	for (std::size_t taken : {std::size_t{0}, std::size_t{1}, std::size_t{temp_name_tries - 1}}) {
		System system;
		system.answers.assign(taken, std::errc::file_exists);
		system.answers.push_back(std::errc{});
		std::filesystem::path created;
		std::error_code error;
		std::FILE* file = system.run(created, error);
		ASSERT_NE(file, nullptr) << taken << " taken";
		std::fclose(file);
		// Earlier tries reported file_exists; a later success must not leave that error for the
		// caller.
		EXPECT_FALSE(error);
		ASSERT_EQ(system.asked.size(), taken + 1);
		EXPECT_EQ(created, system.asked.back());
		EXPECT_EQ(created.parent_path(), "out");
		std::set<std::filesystem::path> names(system.asked.begin(), system.asked.end());
		EXPECT_EQ(names.size(), system.asked.size()) << "each try has a name of its own";
	}
}

TEST(TempFileLoop, FolderWithEveryNameTakenGivesUpAfterTheLastTry)
{
	System system;
	std::filesystem::path created = "untouched";
	std::error_code error;
	EXPECT_EQ(system.run(created, error), nullptr);
	EXPECT_EQ(error, std::errc::file_exists);
	EXPECT_EQ(system.asked.size(), std::size_t{temp_name_tries});
	EXPECT_EQ(temp_name_tries, 100);
	EXPECT_EQ(created, "untouched");
}

// A folder that refuses new files, a full disk or a name too long ends the
// search at once, with the system's reason for the caller to judge.
TEST(TempFileLoop, AnyOtherFailureEndsTheSearchAtOnce)
{
	for (std::errc failure : {std::errc::permission_denied, std::errc::no_space_on_device, std::errc::filename_too_long}) {
		System system;
		// The first name is taken, so the failure comes on a retry: exactly two paths are asked
		// for, and the second error is the one reported.
		system.answers = {std::errc::file_exists, failure};
		std::filesystem::path created = "untouched";
		std::error_code error;
		EXPECT_EQ(system.run(created, error), nullptr);
		EXPECT_EQ(error, failure);
		EXPECT_EQ(system.asked.size(), 2U);
		EXPECT_EQ(created, "untouched");
	}
}

}  // namespace
}  // namespace tarnwick::platform
