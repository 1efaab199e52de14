#include "rules/image.hpp"

#include <gtest/gtest.h>

#include "image.hpp"

namespace tarnwick {
namespace {

using test::Bytes;

struct Seen {
	std::vector<std::uint64_t> offsets;
	std::vector<std::size_t> lengths;
	Bytes bytes;
};

// Reads `image` as one of `size` bytes, noting each block handed over, and
// spoiling it once seen: what the visitor does to a block is its own.
bool read_noting(const Bytes& image, std::uint32_t size, Seen& seen)
{
	return read_blocks(test::reader(image), size, [&](std::uint64_t offset, std::span<std::uint8_t> block) {
		seen.offsets.push_back(offset);
		seen.lengths.push_back(block.size());
		seen.bytes.insert(seen.bytes.end(), block.begin(), block.end());
		std::fill(block.begin(), block.end(), std::uint8_t{0xFF});
	});
}

// An image of several blocks and a tail: every byte is handed over once, in
// order, in blocks of one length but the last, which holds the rest.
TEST(ReadBlocks, EveryByteOnceInOrderToAShortLastBlock)
{
	const Bytes image = test::make_image(0x30123);
	Seen seen;
	ASSERT_TRUE(read_noting(image, static_cast<std::uint32_t>(image.size()), seen));
	EXPECT_EQ(seen.bytes, image);
	ASSERT_GT(seen.offsets.size(), 1U);
	std::uint64_t next = 0;
	for (std::size_t i = 0; i < seen.offsets.size(); ++i) {
		EXPECT_EQ(seen.offsets[i], next) << "block " << i;
		next += seen.lengths[i];
	}
	EXPECT_EQ(next, image.size());
	for (std::size_t i = 1; i + 1 < seen.lengths.size(); ++i)
		EXPECT_EQ(seen.lengths[i], seen.lengths[0]) << "block " << i;
	EXPECT_LT(seen.lengths.back(), seen.lengths[0]);
}

// An image that ends before its size is not read whole: the blocks before
// the one cut short were handed over, and no more.
TEST(ReadBlocks, ImageCutShortIsNotReadWhole)
{
	const Bytes image = test::make_image(0x30123);
	Seen seen;
	EXPECT_FALSE(read_noting(Bytes(image.begin(), image.begin() + 0x20100), static_cast<std::uint32_t>(image.size()), seen));
	EXPECT_EQ(seen.bytes, Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(seen.bytes.size())));
	EXPECT_LE(seen.bytes.size(), 0x20100U);
	EXPECT_GT(seen.bytes.size(), 0U);
}

}  // namespace
}  // namespace tarnwick
