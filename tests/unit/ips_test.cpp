#include "patch/ips.hpp"

#include <array>

#include <gtest/gtest.h>

#include "image.hpp"
#include "patch/patch.hpp"

namespace tarnwick {
namespace {

using test::Bytes;

// A plain IPS applier: the records, as the format defines them, over a
// copy of the image.
Bytes apply_ips(Bytes image, const Bytes& ips)
{
	auto text = [&ips](std::size_t at, std::size_t n) { return Bytes(ips.data() + at, ips.data() + at + n); };
	EXPECT_EQ(text(0, 5), (Bytes{'P', 'A', 'T', 'C', 'H'}));
	std::size_t at = 5;
	while (at + 3 <= ips.size() && text(at, 3) != Bytes{'E', 'O', 'F'}) {
		std::size_t offset = std::size_t{ips[at]} << 16 | std::size_t{ips[at + 1]} << 8 | ips[at + 2];
		std::size_t length = std::size_t{ips[at + 3]} << 8 | ips[at + 4];
		EXPECT_NE(length, 0U) << "this patch never needs a run";
		EXPECT_LE(offset + length, image.size());
		for (std::size_t k = 0; k < length; ++k)
			image.at(offset + k) = ips.at(at + 5 + k);
		at += 5 + length;
	}
	EXPECT_EQ(at + 3, ips.size()) << "EOF ends the patch";
	return image;
}

TEST(MakeIps, HoldsOnlyTheChangedBytes)
{
	const GamePatch& game = *find_game(GameId::ActRaiser);
	Bytes image = test::actraiser(0x10000);
	Bytes ips = make_ips(game, 0x05, test::reader(image), 0x10000);
	// Each site changes whole: EA EA A9 05 over AF 00 41 00 and over filler.
	EXPECT_EQ(ips.size(), 5 + 3 * (5 + 4) + 3);
	EXPECT_EQ(Bytes(ips.begin() + 5, ips.begin() + 14), (Bytes{0x00, 0xA1, 0x00, 0x00, 0x04, 0xEA, 0xEA, 0xA9, 0x05}));
	EXPECT_EQ(apply_ips(image, ips), test::actraiser_10100000(image));
}

TEST(MakeIps, AppliedGivesThePatchedImageForEveryGameAndState)
{
	for (const GamePatch& game : game_patches) {
		std::uint32_t size = game.patch_loc.back() + 2;  // the last site is cut short
		Bytes fresh = test::make_image(size, {{game.patch_loc.front(), Bytes(game.orig.begin(), game.orig.end())}});
		Bytes before = fresh;
		patch_block(game, 0x96, 0, before);
		for (const Bytes& image : {fresh, before}) {
			for (std::uint8_t sw : Bytes{0x00, 0x96, 0xFF}) {
				Bytes want = image;
				patch_block(game, sw, 0, want);
				EXPECT_EQ(apply_ips(image, make_ips(game, sw, test::reader(image), size)), want) << game.title;
			}
		}
		// The same setting again changes nothing.
		EXPECT_EQ(make_ips(game, 0x96, test::reader(before), size), (Bytes{'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F'}));
	}
}

TEST(MakeIps, NoRecordStartsWhereItWouldReadAsEof)
{
	constexpr std::array<std::uint32_t, 1> sites{0x454F46};
	constexpr std::array<std::uint8_t, 3> orig{0xAD, 0x00, 0x41};
	constexpr std::array<std::uint8_t, 3> patch{0xEA, 0xA9, 0x00};
	const GamePatch game{GameId::Robocop3, "a site at 0x454F46", sites, orig, patch};
	Bytes image = test::make_image(0x454F50);
	Bytes ips = make_ips(game, 0x01, test::reader(image), 0x454F50);
	// The record starts a byte early, with the unchanged byte before the site.
	EXPECT_EQ(Bytes(ips.begin() + 5, ips.begin() + 10), (Bytes{0x45, 0x4F, 0x45, 0x00, 0x04}));
	Bytes want = image;
	patch_block(game, 0x01, 0, want);
	EXPECT_EQ(apply_ips(image, ips), want);
}

TEST(MakeIps, NothingForAnImageThatCannotBeRead)
{
	auto unreadable = [](std::uint32_t, std::span<std::uint8_t>) -> std::size_t { return 0; };
	EXPECT_TRUE(make_ips(*find_game(GameId::Robocop3), 0, unreadable, 0x1000).empty());
}

TEST(BuiltInSwitches, ReadsTheOperandOfAPatchedFirstSite)
{
	const GamePatch& game = *find_game(GameId::AddamsFamily);
	Bytes image = test::make_image(0x2000, {{0x14ED, {0xAD, 0x00, 0x41}}});
	EXPECT_EQ(built_in_switches(game, test::reader(image), 0x2000), std::nullopt);
	patch_block(game, 0x96, 0, image);
	EXPECT_EQ(built_in_switches(game, test::reader(image), 0x2000), 0x96);
	// Robocop 3 cut off inside its site: the operand is not in the image.
	Bytes cut = test::make_image(232, {{230, {0xEA, 0xA9}}});
	EXPECT_EQ(built_in_switches(*find_game(GameId::Robocop3), test::reader(cut), 232), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
