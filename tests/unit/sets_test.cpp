/*
 * Checks how the two chip images of a game are recognised, paired into a set and reported on. Sums
 * are tested first: the CRC32 of two joined pieces is worked out from their own sums, and a joined
 * image is looked up by that sum and its size. The table of file lists then goes through
 * choose_set, which takes files by chip name or by sum and size and says what they amount to. The
 * last tests check the wording built from those results. Throughout, index 0 of a set's chips is
 * the ic3 and index 1 the ic2.
 */
#include "rules/sets.hpp"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rules/checksum.hpp"

namespace tarnwick {
namespace {

// The sum of two pieces joined, worked out from their sums alone, is the sum
// of the joined bytes, whatever the lengths (a zero-length second piece
// included).
TEST(Sets, JoinedSumIsTheSumOfTheJoinedBytes)
{
	// A fixed seed gives the same bytes on every run, so a failure can be repeated.
	std::mt19937 random(7);
	for (std::size_t first_size : {0u, 1u, 3u, 1000u})
		for (std::size_t second_size : {0u, 1u, 64u, 4097u}) {
			std::vector<std::uint8_t> bytes(first_size + second_size);
			for (auto& byte : bytes)
				byte = static_cast<std::uint8_t>(random());
			std::span<const std::uint8_t> all(bytes);
			std::uint32_t first = crc32(all.first(first_size));
			std::uint32_t second = crc32(all.subspan(first_size));
			// Only the second piece's length is passed: the sum of the first already covers its
			// own bytes, however many there were.
			EXPECT_EQ(crc32_joined(first, second, second_size), crc32(all))
				<< first_size << " + " << second_size;
		}
}

TEST(Sets, AJoinedImageIsKnownByItsSumAndSize)
{
	for (const GameSet& set : game_sets) {
		// The addresses are compared, so the lookup must return the element of game_sets itself
		// and not a copy; the loop variable has to stay a reference for the same reason.
		EXPECT_EQ(set_of_joined_image(joined_crc32(set), set_image_size), &set);
		EXPECT_EQ(set_of_joined_image(joined_crc32(set), set_image_size - 1), nullptr);
	}
	EXPECT_EQ(set_of_joined_image(0, set_image_size), nullptr);
}

TEST(Sets, ChipsAreKnownByNameInAnyCaseAndFolder)
{
	// Both kinds of slash end a folder, even mixed in one path, and the set comes from the file
	// name, not from the folder.
	auto chip = chip_named("roms\\nss_adam/ADDAMS.Ic2");
	ASSERT_TRUE(chip);
	EXPECT_EQ(chip->set->name, "nss_adam");
	EXPECT_EQ(chip->chip, 1u);
	EXPECT_FALSE(chip_named("addams.ic8"));
	// A trailing slash leaves no file name to match, and the name must match as a whole, so a
	// letter in front of it is enough to miss.
	EXPECT_FALSE(chip_named("addams.ic2/"));
	EXPECT_FALSE(chip_named("xaddams.ic2"));
}

constexpr std::uint64_t chip = chip_size;

struct ChoiceCase {
	std::string name;
	std::vector<SetMember> members;
	SetFinding finding;
	std::string_view set;  // Whole, Half, WrongSize
	// Indexes into members, with -1 for a chip that no member holds.
	int ic3 = -1, ic2 = -1;  // Whole, Half: the members that hold the chips
	std::vector<std::string_view> sets{};  // Mixed, Several
	// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
	// instead of its raw bytes.
	friend void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }
};

class Choice : public testing::TestWithParam<ChoiceCase> {};

TEST_P(Choice, SaysWhatTheFilesHold)
{
	const ChoiceCase& c = GetParam();
	SetChoice choice = choose_set(c.members);
	EXPECT_EQ(choice.finding, c.finding);
	if (!c.set.empty()) {
		ASSERT_NE(choice.set, nullptr);
		EXPECT_EQ(choice.set->name, c.set);
	}
	auto member = [](int m) { return m < 0 ? std::nullopt : std::optional<std::size_t>(m); };
	if (c.finding == SetFinding::Whole || c.finding == SetFinding::Half) {
		EXPECT_EQ(choice.chips[0], member(c.ic3));
		EXPECT_EQ(choice.chips[1], member(c.ic2));
	}
	// The missing chip is given by its place in the set: a lone ic2 has ic3 at -1, so 0 is
	// expected, and a lone ic3 gives 1.
	if (c.finding == SetFinding::Half) {
		EXPECT_EQ(choice.missing, c.ic3 < 0 ? 0u : 1u);
	}
	std::vector<std::string_view> sets;
	for (const GameSet* set : choice.sets)
		sets.push_back(set->name);
	// Compared for every finding, so a whole or half set must leave this list empty.
	EXPECT_EQ(sets, c.sets);
}

// An empty third field means the file's sum is not known, so only its name can identify it. In the
// first case the ic3 is member 3 and the ic2 member 1, while the ic8 and the prm file are passed
// over. A wrong size counts as WrongSize only under a chip's name; a matching sum at another size
// finds nothing.
const std::vector<ChoiceCase> choice_cases{
	{"a zip as MAME keeps it",
	 {{"act-rais.ic8", 0x8000, {}}, {"nss_actr/ACT-RAIS.IC2", chip, {}},
	  {"security.prm", 16, {}}, {"Act-Rais.ic3", chip, {}}},
	 SetFinding::Whole, "nss_actr", 3, 1},
	{"chips renamed, known by their sums",
	 {{"b.bin", chip, 0x4df9cc63}, {"a.bin", chip, 0xc9f788c2}},
	 SetFinding::Whole, "nss_actr", 1, 0},
	{"a chip's name counts before another file's sum",
	 {{"copy.bin", chip, 0x60916c42}, {"robocop3.ic3", chip, {}}, {"robocop3.ic2", chip, {}}},
	 SetFinding::Whole, "nss_rob3", 1, 2},
	{"one whole set beside a stray chip of another",
	 {{"nss-lw.ic3", chip, {}}, {"addams.ic2", chip, {}}, {"nss-lw.ic2", chip, {}}},
	 SetFinding::Whole, "nss_lwep", 0, 2},
	{"a lone ic3", {{"act-rais.ic3", chip, {}}}, SetFinding::Half, "nss_actr", 0, -1},
	{"a lone renamed ic2", {{"x.bin", chip, 0x6196adcf}}, SetFinding::Half, "nss_adam", -1, 0},
	{"chips of two sets, neither whole",
	 {{"addams.ic2", chip, {}}, {"act-rais.ic3", chip, {}}},
	 SetFinding::Mixed, "", -1, -1, {"nss_actr", "nss_adam"}},
	{"a merged zip",
	 {{"nss_rob3/robocop3.ic3", chip, {}}, {"nss_rob3/robocop3.ic2", chip, {}},
	  {"nss_actr/act-rais.ic3", chip, {}}, {"nss_actr/act-rais.ic2", chip, {}}},
	 SetFinding::Several, "", -1, -1, {"nss_actr", "nss_rob3"}},
	{"a chip one byte short",
	 {{"act-rais.ic3", chip, {}}, {"act-rais.ic2", chip - 1, {}}},
	 SetFinding::WrongSize, "nss_actr"},
	{"a chip's sum at another size is no chip",
	 {{"x.bin", chip + 1, 0xc9f788c2}}, SetFinding::None, ""},
	{"an image", {{"actraiser.sfc", 2 * chip, 0x12345678}}, SetFinding::None, ""},
	{"nothing", {}, SetFinding::None, ""},
};

// Test names may hold only letters, digits and underscores, so the index is used rather than the
// case's name with its spaces.
INSTANTIATE_TEST_SUITE_P(Sets, Choice, testing::ValuesIn(choice_cases),
                         [](const auto& param) { return "case" + std::to_string(param.index); });

TEST(Sets, OnlyBothSumsMakeMamesDump)
{
	const SetChip& ic3 = game_sets[0].chips[0];
	EXPECT_TRUE(chip_is_mames(ic3, ic3.crc32, ic3.sha1));
	EXPECT_FALSE(chip_is_mames(ic3, ic3.crc32, "0000000000000000000000000000000000000000"));
	// One flipped bit in the CRC32 is enough to fail, even with the right SHA-1.
	EXPECT_FALSE(chip_is_mames(ic3, ic3.crc32 ^ 1, ic3.sha1));
}

// The line after the detection, from the chips' sums: MAME's dump only when
// both sums of both chips are MAME's; a chip that differs is named with the
// sum that tells it apart.
TEST(Sets, TheJoinedLineNamesEachChipThatIsNotMames)
{
	const GameSet& set = game_sets[0];
	ChipSums ic3{set.chips[0].crc32, std::string(set.chips[0].sha1)};
	ChipSums ic2{set.chips[1].crc32, std::string(set.chips[1].sha1)};
	const std::string head = "nss_actr: act-rais.ic3 and act-rais.ic2 joined";
	EXPECT_EQ(joined_line(set, {ic3, ic2}), head + ", MAME's dump");
	EXPECT_EQ(joined_line(set, {ic3, ChipSums{0x1234abcd, ic2.sha1}}),
	          head + "; act-rais.ic2 is not MAME's dump (CRC32 1234abcd, MAME's 4df9cc63)");
	// When both sums differ only the CRC32 is named, padded to eight digits. The SHA-1 appears
	// only when the CRC32 agrees, as in the next check.
	EXPECT_EQ(joined_line(set, {ChipSums{0x00c0ffee, "x"}, ChipSums{0x1234abcd, "y"}}),
	          head + "; act-rais.ic3 is not MAME's dump (CRC32 00c0ffee, MAME's c9f788c2)"
	                 "; act-rais.ic2 is not MAME's dump (CRC32 1234abcd, MAME's 4df9cc63)");
	const std::string other(40, 'e');
	EXPECT_EQ(joined_line(set, {ChipSums{ic3.crc32, other}, ic2}),
	          head + "; act-rais.ic3 is not MAME's dump (SHA-1 " + other + ", MAME's " + ic3.sha1 + ")");
}

TEST(Sets, RefusalsNameWhatIsMissingOrWhatIsThere)
{
	auto chip_of = [](std::string_view name) { return SetMember{name, chip_size, {}}; };
	auto refusal = [](std::vector<SetMember> members) { return set_refusal("roms\\x", choose_set(members)); };
	EXPECT_EQ(refusal({chip_of("act-rais.ic2")}), "roms\\x holds half of nss_actr: act-rais.ic3 is missing");
	EXPECT_EQ(refusal({chip_of("act-rais.ic3")}), "roms\\x holds half of nss_actr: act-rais.ic2 is missing");
	EXPECT_EQ(refusal({chip_of("addams.ic3"), chip_of("act-rais.ic3")}),
	          "roms\\x holds chips of nss_actr and nss_adam, but no whole set");
	// The sets come out in a fixed order, not in the order of the files given here.
	EXPECT_EQ(refusal({chip_of("robocop3.ic3"), chip_of("addams.ic3"), chip_of("act-rais.ic3"), chip_of("nss-lw.ic2")}),
	          "roms\\x holds chips of nss_actr, nss_adam, nss_lwep and nss_rob3, but no whole set");
	EXPECT_EQ(refusal({chip_of("robocop3.ic3"), chip_of("robocop3.ic2"), chip_of("addams.ic3"), chip_of("addams.ic2"),
	                   chip_of("act-rais.ic3"), chip_of("act-rais.ic2")}),
	          "roms\\x holds several games: ActRaiser (nss_actr), Addams Family (nss_adam), Robocop 3 (nss_rob3)");
	// A whole set gives no refusal, which is an empty string.
	EXPECT_EQ(refusal({chip_of("act-rais.ic3"), chip_of("act-rais.ic2")}), "");
	EXPECT_EQ(wrong_size_line("act-rais.ic2 in nss_actr.zip", chip_size - 1),
	          "act-rais.ic2 in nss_actr.zip is 524287 bytes, not a chip's 524288");
}

}  // namespace
}  // namespace tarnwick
