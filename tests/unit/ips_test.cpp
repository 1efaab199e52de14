#include "rules/ips.hpp"

#include <gtest/gtest.h>

#include "rules/detect.hpp"

#include "image.hpp"
#include "patchers.hpp"
#include "soft_patch.hpp"

namespace tarnwick {
namespace {

using test::Bytes;

TEST(MakeIps, HoldsTheWholeInstructionAtEverySite)
{
	Bytes ips = make_ips(*find_game(GameId::ActRaiser), 0x05, 0x10000);
	EXPECT_EQ(ips, (Bytes{'P', 'A', 'T', 'C', 'H',
	                      0x00, 0xA1, 0x00, 0x00, 0x04, 0xEA, 0xEA, 0xA9, 0x05,
	                      0x00, 0xA1, 0x0A, 0x00, 0x04, 0xEA, 0xEA, 0xA9, 0x05,
	                      0x00, 0xA1, 0x26, 0x00, 0x04, 0xEA, 0xEA, 0xA9, 0x05,
	                      'E', 'O', 'F'}));
	// Robocop 3 cut off after two bytes of its one site: nothing past the end.
	EXPECT_EQ(make_ips(*find_game(GameId::Robocop3), 0x05, 232),
	          (Bytes{'P', 'A', 'T', 'C', 'H', 0x00, 0x00, 0xE6, 0x00, 0x02, 0xEA, 0xA9, 'E', 'O', 'F'}));
}

// The same patch, whatever ROM of the game it is applied to, gives the copy
// of the untouched ROM with its setting; so a patch taken from an image
// patched before cannot break the game's switch-port load.
TEST(MakeIps, AppliedToAnyRomOfTheGameGivesTheCopyOfTheUntouchedRom)
{
	test::for_each_case([](const test::SoftPatchCase& c) {
		Bytes ips = make_ips(c.game, c.switches, c.size);
		EXPECT_EQ(test::apply_ips(c.rom, ips), c.want) << c.game.title << " " << int{c.switches};
		for (std::uint8_t before : test::settings)
			EXPECT_EQ(test::apply_ips(test::patched_with(c.game, c.rom, before), ips), c.want)
				<< c.game.title << " patched before with " << int{before};
	});
}

// A headered dump patched as it is: the image behind the header gets what
// the untouched ROM's copy holds, and the header stays.
TEST(MakeIps, BehindACopierHeaderPatchesTheImageAndLeavesTheHeader)
{
	test::for_each_case([](const test::SoftPatchCase& c) {
		Bytes header(copier_header_size, 0xAA);
		Bytes file = header;
		file.insert(file.end(), c.rom.begin(), c.rom.end());
		Bytes want = header;
		want.insert(want.end(), c.want.begin(), c.want.end());
		EXPECT_EQ(test::apply_ips(file, make_ips_behind_copier_header(c.game, c.switches, c.size)), want)
			<< c.game.title << " " << int{c.switches};
	});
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
