#include "rules/detect.hpp"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

#include "image.hpp"

namespace tarnwick {
namespace {

using test::make_image;
using test::reader;

struct DetectCase {
	std::string name;
	std::vector<std::uint8_t> image;
	std::uint32_t size;  // what the image is measured as; may be less than it holds
	GameId expected;
	friend void PrintTo(const DetectCase& c, std::ostream* os) { *os << c.name; }
};

DetectCase sized(std::string name, std::size_t size, std::initializer_list<test::Plant> plants,
                 GameId expected)
{
	return {std::move(name), make_image(size, plants), static_cast<std::uint32_t>(size), expected};
}

class Detect : public testing::TestWithParam<DetectCase> {};

TEST_P(Detect, FindsTheFirstMatchingGame)
{
	const DetectCase& c = GetParam();
	EXPECT_EQ(detect_game(reader(c.image), c.size), c.expected);
}

// The image holds AD 00 41 at 230, but only byte 230 lies inside the
// measured size: the bytes past the end match nothing.
DetectCase robocop_cut_short()
{
	return {"RobocopSiteCutByTheEnd", make_image(233, {{230, {0xAD, 0x00, 0x41}}}), 231, GameId::None};
}

INSTANTIATE_TEST_SUITE_P(
	Cases, Detect,
	testing::Values(
		sized("Empty", 0, {}, GameId::None),
		sized("NoSignature", 0x20000, {}, GameId::None),
		sized("ActRaiserAtGateIsTooSmall", 0xA126, {{0xA100, {0xAF, 0x00, 0x41, 0x00}}}, GameId::None),
		sized("ActRaiserOneBytePastGate", 0xA127, {{0xA100, {0xAF, 0x00, 0x41, 0x00}}}, GameId::ActRaiser),
		sized("ActRaiserPatched", 0xB000, {{0xA100, {0xEA, 0xEA, 0xA9, 0x5C}}}, GameId::ActRaiser),
		sized("ActRaiserOrigNeedsItsLastByte", 0xB000, {{0xA100, {0xAF, 0x00, 0x41, 0x01}}}, GameId::None),
		sized("NeitherFormGoesOnToAddams", 0xB000,
		      {{0xA100, {0xEA, 0xEA, 0x00, 0x00}}, {0x14ED, {0xAD, 0x00, 0x41}}}, GameId::AddamsFamily),
		sized("AddamsOtherSitesDoNotMatter", 0x1779, {{0x14ED, {0xAD, 0x00, 0x41}}}, GameId::AddamsFamily),
		sized("AddamsAtGateIsTooSmall", 0x1778, {{0x14ED, {0xAD, 0x00, 0x41}}}, GameId::None),
		sized("LethalWeaponPatchedSwitchByteCut", 0x07ED, {{0x07EB, {0xEA, 0xA9}}}, GameId::LethalWeapon),
		sized("MagicFloorCutAfterItsFirstByte", 0x0AF9, {{0x0AF8, {0xAD, 0x00, 0x41}}}, GameId::None),
		sized("MagicFloor", 0x0AFB, {{0x0AF8, {0xAD, 0x00, 0x41}}}, GameId::MagicFloor),
		sized("Robocop3", 0x100, {{0x00E6, {0xAD, 0x00, 0x41}}}, GameId::Robocop3),
		sized("Robocop3PatchedLastByteMissing", 232, {{0x00E6, {0xEA, 0xA9}}}, GameId::Robocop3),
		sized("TwoSignaturesTakeTheSmallerId", 0x2000,
		      {{0x00E6, {0xAD, 0x00, 0x41}}, {0x07EB, {0xAD, 0x00, 0x41}}}, GameId::LethalWeapon),
		robocop_cut_short()),
	[](const testing::TestParamInfo<DetectCase>& p) { return p.param.name; });

// A row whose read reaches the end of the image leaves the rows after it
// to be tested as usual.
TEST(DetectRows, ReadPastTheEndDoesNotSpoilLaterRows)
{
	std::vector<std::uint8_t> image = make_image(0x2000, {{0x00E6, {0xAD, 0x00, 0x41}}});
	std::size_t calls = 0;
	ReadAt failing_first = [&, read = reader(image)](std::uint32_t offset, std::span<std::uint8_t> into) -> std::size_t {
		return calls++ == 0 ? 0 : read(offset, into);
	};
	EXPECT_EQ(detect_game(failing_first, 0x2000), GameId::Robocop3);
}

// A copier's 512-byte header shifts every offset: the image is not taken,
// but what stands behind the header is named, so that the page can advise.
TEST(DetectRows, BehindACopierHeader)
{
	std::vector<std::uint8_t> image = make_image(512 + 0x100, {{512 + 0x00E6, {0xAD, 0x00, 0x41}}});
	EXPECT_EQ(detect_game(reader(image), 512 + 0x100), GameId::None);
	EXPECT_EQ(detect_game_behind_copier_header(reader(image), 512 + 0x100), GameId::Robocop3);
	EXPECT_EQ(detect_game_behind_copier_header(reader(image), 512 + 0xE6), GameId::None);
	EXPECT_EQ(detect_game_behind_copier_header(reader(image), 512), GameId::None);
}

// No image smaller than the smallest holds a game, whatever stands at any
// row's sites; an image of that size can.
TEST(DetectRows, SmallestImageWithAGame)
{
	const std::uint32_t smallest = smallest_image_with_game();
	EXPECT_EQ(smallest, 232u);
	EXPECT_EQ(detect_game(reader(make_image(smallest, {{0x00E6, {0xEA, 0xA9}}})), smallest), GameId::Robocop3);
	for (const GamePatch& game : game_patches) {
		for (const auto& form : {game.orig, game.patch.first(game.patch.size() - 1)}) {
			test::Bytes image = make_image(smallest - 1);
			for (std::size_t k = 0; k < form.size() && game.patch_loc.front() + k < image.size(); ++k)
				image[game.patch_loc.front() + k] = form[k];
			EXPECT_EQ(detect_game(reader(image), smallest - 1), GameId::None) << game.title;
		}
	}
}

// An image measured as its first bytes up to the reach is detected as the
// whole image is, behind a copier header too; none of its bytes past the
// reach is read.
TEST(DetectRows, TheFirstBytesUpToTheReachDecide)
{
	const std::uint32_t reach = detection_reach();
	const std::uint32_t whole = 4 * reach;
	for (std::uint32_t header : {0u, 512u}) {
		for (const GamePatch& game : game_patches) {
			test::Bytes image = make_image(whole);
			std::copy(game.orig.begin(), game.orig.end(), image.begin() + header + game.patch_loc.front());
			auto cut = [&image, reach](std::uint32_t offset, std::span<std::uint8_t> into) -> std::size_t {
				EXPECT_LT(offset, reach);
				return reader(image)(offset, into);
			};
			GameId found = header == 0 ? detect_game(cut, reach) : detect_game_behind_copier_header(cut, reach);
			EXPECT_EQ(found, game.id) << game.title << " behind " << header;
		}
	}
}

}  // namespace
}  // namespace tarnwick
