#include "rules/derived_names.hpp"

#include <set>

#include <utility>

#include <gtest/gtest.h>

#include "platform/temp_name.hpp"

namespace tarnwick {
namespace {

class DefaultOutputName : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(DefaultOutputName, ReplacesTheLastNamesExtension)
{
	EXPECT_EQ(default_output_name(GetParam().first), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Paths, DefaultOutputName,
                         testing::Values(std::pair{"C:\\roms\\game.bin", "C:\\roms\\game_DIP.smc"},
                                         std::pair{"game", "game_DIP.smc"},
                                         std::pair{"game.smc", "game_DIP.smc"},
                                         std::pair{"game_DIP.smc", "game_DIP_DIP.smc"},
                                         std::pair{"game.tar.bin", "game.tar_DIP.smc"},
                                         std::pair{"roms.old/game", "roms.old/game_DIP.smc"},
                                         std::pair{"roms.v1\\game", "roms.v1\\game_DIP.smc"},
                                         std::pair{"./game", "./game_DIP.smc"},
                                         std::pair{"a/b\\c.d", "a/b\\c_DIP.smc"},
                                         std::pair{"a\\b/c.d", "a\\b/c_DIP.smc"},
                                         std::pair{".bin", "_DIP.smc"},
                                         std::pair{"roms\\.bin", "roms\\_DIP.smc"},
                                         std::pair{"/abs/dir.x/", "/abs/dir.x/_DIP.smc"},
                                         std::pair{"", "_DIP.smc"}));

TEST(PatchNames, TakeTheExtensionsPlace)
{
	EXPECT_EQ(ips_name("roms/actraiser.sfc"), "roms/actraiser.ips");
	EXPECT_EQ(ips_name("roms.old/game"), "roms.old/game.ips");
	EXPECT_EQ(ips_name("game.tar.bin"), "game.tar.ips");
	EXPECT_EQ(bps_name("roms.old/ActRaiser (NSS).sfc"), "roms.old/ActRaiser (NSS).bps");
}

TEST(TempFileName, SixLowerCaseLettersOrDigitsFromAnyBytes)
{
	std::set<char> seen;
	for (int byte = 0; byte < 256; ++byte) {
		auto b = static_cast<std::uint8_t>(byte);
		std::string name = platform::temp_file_name({b, b, b, b, b, b});
		ASSERT_EQ(name.size(), 15U) << name;
		ASSERT_TRUE(name.starts_with("tarnwick-")) << name;
		for (char c : name.substr(9)) {
			ASSERT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) << name;
			seen.insert(c);
		}
	}
	EXPECT_EQ(seen.size(), 36U) << "every letter and digit can be drawn";
	EXPECT_NE(platform::temp_file_name({0, 1, 2, 3, 4, 5}), platform::temp_file_name({0, 1, 2, 3, 4, 6}));
}

}  // namespace
}  // namespace tarnwick
