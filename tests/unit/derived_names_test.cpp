#include "rules/derived_names.hpp"

#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

// Each pair holds the input path first and the expected output name second.
class DefaultOutputName : public testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(DefaultOutputName, ReplacesTheLastNamesExtension)
{
	EXPECT_EQ(default_output_name(GetParam().first), GetParam().second);
}

// Only a dot after the last separator, slash or backslash, starts an extension: "roms.old/game"
// keeps its whole name, while "a/b\\c.d" loses ".d". An input already ending in "_DIP.smc" gains a
// second "_DIP", so the result still differs from the input.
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

// A folder given with separators at its end is named as without them, so
// that the output stands beside it.
TEST(FolderNames, LoseTheSeparatorsAtTheirEnd)
{
	for (auto [given, name] :
	     {std::pair{"roms/nss_actr/", "roms/nss_actr"}, std::pair{"roms\\nss_actr\\", "roms\\nss_actr"},
	      std::pair{"nss_actr//", "nss_actr"}, std::pair{"nss_actr", "nss_actr"}, std::pair{"/", "/"}, std::pair{"", ""}})
		EXPECT_EQ(without_trailing_separators(given), name) << given;
	EXPECT_EQ(default_output_name(without_trailing_separators("roms\\nss_actr\\")), "roms\\nss_actr_DIP.smc");
}

// Unlike the output name, a patch name gets no "_DIP" while the input has a stem: "game.tar.bin"
// loses just ".bin" and becomes "game.tar.ips".
TEST(PatchNames, TakeTheExtensionsPlace)
{
	EXPECT_EQ(ips_name("roms/actraiser.sfc"), "roms/actraiser.ips");
	EXPECT_EQ(ips_name("roms.old/game"), "roms.old/game.ips");
	EXPECT_EQ(ips_name("game.tar.bin"), "game.tar.ips");
	EXPECT_EQ(bps_name("roms.old/ActRaiser (NSS).sfc"), "roms.old/ActRaiser (NSS).bps");
}

// A name that is all extension leaves nothing to name a patch after: the
// patches are named as the patched image is, never as a bare ".ips".
TEST(PatchNames, OfANameThatIsAllExtensionAreTheOutputsStem)
{
	for (auto [input, stem] : {std::pair{".bin", "_DIP"}, std::pair{"roms\\.bin", "roms\\_DIP"},
	                           std::pair{"roms.v1/.smc", "roms.v1/_DIP"}, std::pair{"", "_DIP"},
	                           std::pair{"/abs/dir.x/", "/abs/dir.x/_DIP"}}) {
		// The stem is a plain character pointer, so it must become a std::string before a suffix
		// can be added.
		EXPECT_EQ(default_output_name(input), std::string(stem) + ".smc");
		EXPECT_EQ(ips_name(input), std::string(stem) + ".ips");
		EXPECT_EQ(bps_name(input), std::string(stem) + ".bps");
	}
	// A name that keeps something before its last dot is named after that.
	EXPECT_EQ(bps_name("a.b/.c.bin"), "a.b/.c.bps");
}

}  // namespace
}  // namespace tarnwick
