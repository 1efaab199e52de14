#include "rules/bps.hpp"

#include <string>

#include <gtest/gtest.h>

#include "image.hpp"
#include "patchers.hpp"
#include "rules/checksum.hpp"
#include "soft_patch.hpp"

namespace tarnwick {
namespace {

using test::Bytes;

Bytes text(std::string_view s)
{
	return Bytes(s.begin(), s.end());
}

TEST(Checksums, AgreeWithTheirStandardsVectors)
{
	EXPECT_EQ(crc32(text("")), 0U);
	EXPECT_EQ(crc32(text("123456789")), 0xCBF43926U);
	// Taken in pieces, the same sum.
	EXPECT_EQ(crc32(text("6789"), crc32(text("12345"))), 0xCBF43926U);

	struct Case {
		std::string message;
		std::string digest;
	};
	const Case cases[] = {
		{"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
		{"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
		{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
		{std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
	};
	for (const Case& c : cases) {
		Sha1 whole;
		sha1_update(whole, text(c.message));
		EXPECT_EQ(sha1_hex(whole), c.digest);
		// In pieces that do not fall on the 64-byte blocks.
		Sha1 pieces;
		for (std::size_t at = 0; at < c.message.size(); at += 37)
			sha1_update(pieces, text(std::string_view(c.message).substr(at, 37)));
		EXPECT_EQ(sha1_hex(pieces), c.digest);
	}
}

// Bytes changed at the start, in the middle, at the end, a whole image,
// none, and unchanged bytes: the CRC32 found from the change is the CRC32
// of the changed image.
TEST(Checksums, TheCrc32OfAChangedImageFollowsFromTheChangeAlone)
{
	struct Case {
		std::size_t size, offset, length;
	};
	const Case cases[] = {{1, 0, 1}, {64, 0, 4}, {1000, 500, 3}, {1000, 997, 3}, {4096, 4096, 0}, {77, 0, 77}, {1 << 20, 0x7FFF0, 9}};
	for (const Case& c : cases) {
		Bytes image(c.size);
		for (std::size_t k = 0; k < c.size; ++k)
			image[k] = static_cast<std::uint8_t>(k * 131 + 7);
		Bytes changed = image;
		for (std::size_t k = c.offset; k < c.offset + c.length; ++k)
			changed[k] ^= static_cast<std::uint8_t>(k % 5 == 0 ? 0 : 0x5A);
		auto part = [&c](const Bytes& bytes) { return std::span(bytes).subspan(c.offset, c.length); };
		EXPECT_EQ(crc32_changed(crc32(image), c.size, c.offset, part(image), part(changed)), crc32(changed))
		    << c.size << " " << c.offset << " " << c.length;
	}
}

TEST(MakeBps, TurnsTheUntouchedRomIntoItsCopyAndRefusesEveryOtherImage)
{
	test::for_each_case([](const test::SoftPatchCase& c) {
		// Made from the untouched ROM or from an image patched before, the
		// patch is the same; applied to one patched before, it is refused.
		Bytes bps = make_bps(c.game, c.switches, test::reader(c.rom), c.size, "a setting");
		for (std::uint8_t before : test::settings) {
			Bytes earlier = test::patched_with(c.game, c.rom, before);
			EXPECT_EQ(make_bps(c.game, c.switches, test::reader(earlier), c.size, "a setting"), bps);
			EXPECT_EQ(test::apply_bps(earlier, bps), std::nullopt) << c.game.title << " patched with " << int{before};
		}
		auto applied = test::apply_bps(c.rom, bps);
		ASSERT_TRUE(applied) << c.game.title;
		EXPECT_EQ(applied->target, c.want) << c.game.title << " " << int{c.switches};
		EXPECT_EQ(applied->metadata, "a setting");
		EXPECT_EQ(untouched_crc32(c.game, test::reader(c.want), c.size), crc32(c.rom));
	});
}

TEST(MakeBps, WritesTheFormatsNumbersAndRefusesADamagedPatch)
{
	const GamePatch& game = *find_game(GameId::Robocop3);
	Bytes rom = test::untouched(game, 256);
	Bytes bps = make_bps(game, 0x05, test::reader(rom), 256, "");
	// Sizes 256 (00 81, the second byte reduced by one), no metadata (80);
	// 230 bytes of the source (916: 14 86), the instruction (9: 89 EA A9 05),
	// the last 23 bytes of the source (88: D8); three CRC32s.
	ASSERT_EQ(bps.size(), 16U + 12U);
	EXPECT_EQ(Bytes(bps.begin(), bps.begin() + 16),
	          (Bytes{'B', 'P', 'S', '1', 0x00, 0x81, 0x00, 0x81, 0x80, 0x14, 0x86, 0x89, 0xEA, 0xA9, 0x05, 0xD8}));
	for (std::size_t at : {std::size_t{12}, bps.size() - 5, bps.size() - 1}) {
		Bytes damaged = bps;
		damaged[at] ^= 0x01;
		EXPECT_EQ(test::apply_bps(rom, damaged), std::nullopt) << at;
	}
	auto unreadable = [](std::uint32_t, std::span<std::uint8_t>) -> std::size_t { return 0; };
	EXPECT_TRUE(make_bps(game, 0x05, unreadable, 256, "").empty());
	EXPECT_EQ(untouched_crc32(game, unreadable, 256), std::nullopt);
}

}  // namespace
}  // namespace tarnwick
