#include "console/copy_stage.hpp"
#include "rules/patch.hpp"

#include <algorithm>
#include <cstdio>

#include "console/file.hpp"

#include <gtest/gtest.h>

#include "image.hpp"

namespace tarnwick {
namespace {

using test::make_image;

// The image as it must come out, worked out a byte at a time.
std::vector<std::uint8_t> expected(std::vector<std::uint8_t> image, const GamePatch& game, std::uint8_t sw)
{
	for (std::uint32_t site : game.patch_loc)
		for (std::size_t k = 0; k < game.patch.size(); ++k)
			if (site + k < image.size())
				image[site + k] = k + 1 == game.patch.size() ? sw : game.patch[k];
	return image;
}

std::vector<std::uint8_t> patched_in_blocks(std::vector<std::uint8_t> image, const GamePatch& game,
                                            std::uint8_t sw, std::size_t block)
{
	for (std::size_t at = 0; at < image.size(); at += block) {
		std::size_t n = std::min(block, image.size() - at);
		patch_block(game, sw, at, std::span(image).subspan(at, n));
	}
	return image;
}

// Every block size cuts the sites somewhere else; the result must not show it.
TEST(PatchBlock, SameBytesWhereverTheBlocksEnd)
{
	for (const GamePatch& game : game_patches) {
		std::vector<std::uint8_t> image = make_image(game.patch_loc.back() + 64);
		for (std::size_t block : {1U, 2U, 3U, 5U, 7U, 4096U, 65536U})
			EXPECT_EQ(patched_in_blocks(image, game, 0x5A, block), expected(image, game, 0x5A))
				<< game.title << ", blocks of " << block;
	}
}

TEST(PatchBlock, KnownSitesAndBytes)
{
	std::vector<std::uint8_t> image = make_image(0xB000);
	auto out = patched_in_blocks(image, *find_game(GameId::ActRaiser), 0x05, 4096);
	for (std::uint32_t site : {0xA100U, 0xA10AU, 0xA126U})
		EXPECT_EQ(std::vector(out.begin() + site, out.begin() + site + 4),
		          (std::vector<std::uint8_t>{0xEA, 0xEA, 0xA9, 0x05}));
	for (std::uint32_t site : {0xA100U, 0xA10AU, 0xA126U})
		std::copy_n(image.begin() + site, 4, out.begin() + site);
	EXPECT_EQ(out, image) << "a byte outside the sites changed";
}

// A site cut off by the image's end is written only as far as the image goes.
TEST(PatchBlock, SwitchBytePastTheEndIsDropped)
{
	std::vector<std::uint8_t> image = make_image(232, {{230, {0xEA, 0xA9}}});
	auto out = patched_in_blocks(image, *find_game(GameId::Robocop3), 0xFF, 64);
	ASSERT_EQ(out.size(), 232U);
	EXPECT_EQ(out[230], 0xEA);
	EXPECT_EQ(out[231], 0xA9);
}

// A temporary file holding `bytes`, positioned at `at`.
File stream_of(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
	File file(std::tmpfile());
	EXPECT_TRUE(file);
	if (!bytes.empty()) {
		EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file.get()), bytes.size());
	}
	EXPECT_EQ(std::fseek(file.get(), static_cast<long>(at), SEEK_SET), 0);
	return file;
}

std::vector<std::uint8_t> contents(const File& file)
{
	std::vector<std::uint8_t> bytes(0x20000);
	std::rewind(file.get());
	bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file.get()));
	return bytes;
}

// The setting an image was patched with is read back at every size the
// program takes, to the last bytes below 4 GiB, where the size and a site
// no longer add up in 32 bits: the image here is its first KiB, patched,
// and filler after it.
TEST(BuiltInSwitches, ReadBackUpToFourGibibytes)
{
	const GamePatch& game = *find_game(GameId::Robocop3);
	const std::vector<std::uint8_t> head = expected(make_image(0x400), game, 0x05);
	for (std::uint32_t size : {0x400U, 0xFFFFFFFFU - game.patch_loc.front() + 1, 0xFFFFFFFFU}) {
		ReadAt read_at = [&](std::uint32_t offset, std::span<std::uint8_t> into) {
			std::size_t n = offset < size ? std::min<std::size_t>(into.size(), size - offset) : 0;
			for (std::size_t k = 0; k < n; ++k)
				into[k] = offset + k < head.size() ? head[offset + k] : 0;
			return n;
		};
		EXPECT_EQ(built_in_switches(game, read_at, size), std::optional<std::uint8_t>(0x05)) << size;
	}
}

// The block loop over real files: wherever the blocks end (across each of
// the three sites in turn, or with the sites in different blocks) and
// wherever the kernel's copy stopped before it, the output is the image
// patched at once, every byte once and in order.
TEST(CopyBlocks, SameBytesWhereverTheBlocksEndAndTheCopyStarts)
{
	const GamePatch& game = *find_game(GameId::ActRaiser);
	std::vector<std::uint8_t> image = make_image(0x18000);
	std::vector<std::uint8_t> want = expected(image, game, 0x05);
	for (std::size_t block : {0x1000U, 0xA102U, 0xA10CU, 0xA128U, 0x10000U, 7U}) {
		for (std::size_t start : {0x0U, 0xA101U, 0xA10BU, 0x10000U, 0x17FFFU}) {
			File in = stream_of(image, start);
			// What the kernel would have copied and patched before.
			File out = stream_of(std::vector(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(start)), start);
			std::error_code error;
			std::uint64_t offset = start;
			EXPECT_EQ(copy_blocks(in, out.get(), game, 0x05, offset, image.size(), block, error), CopyResult::done);
			EXPECT_EQ(contents(out), want) << "blocks of " << block << " from " << start;
			EXPECT_EQ(offset, image.size());
		}
	}
}

TEST(CopyBlocks, TellsAnInputThatBecameShorter)
{
	const GamePatch& game = *find_game(GameId::Robocop3);
	File in = stream_of(make_image(0x8000), 0);
	File out(std::tmpfile());
	std::error_code error;
	std::uint64_t offset = 0;
	EXPECT_EQ(copy_blocks(in, out.get(), game, 0x05, offset, 0x10000, 0x1000, error), CopyResult::input_shorter);
	EXPECT_EQ(offset, 0x8000U) << "where the blocks written end";
}

}  // namespace
}  // namespace tarnwick
