// Synthetic chips of the games as MAME keeps them, for the tests: random
// bytes with a game's instruction at its first site, and a way to give a
// chip any CRC32 by four bytes at its end, so that a renamed chip can be
// known by MAME's sum without any real ROM. Sums are zlib's, not the
// program's.
#pragma once

#include <array>
#include <cstdint>
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "image.hpp"
#include "zip_writer.hpp"

namespace tarnwick::test {

inline constexpr std::size_t chip_bytes = 0x80000;

// Sets the last four bytes of `bytes` so that its CRC32 is `target`. The sum
// is affine in those 32 bits over GF(2): each bit flips a fixed pattern of
// the sum, so the bits are found by solving 32 equations.
inline void force_crc32(Bytes& bytes, std::uint32_t target)
{
	// zlib's CRC32 goes on from the sum of the bytes before.
	uLong before = crc32(0, bytes.data(), static_cast<uInt>(bytes.size() - 4));
	auto sum_with = [before](std::uint32_t tail) {
		std::array<std::uint8_t, 4> four{};
		for (int i = 0; i < 4; ++i)
			four[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(tail >> (8 * i));
		return static_cast<std::uint32_t>(crc32(before, four.data(), 4));
	};
	// Rows of the system: the pattern each bit flips, beside the bit itself;
	// reduced until each pattern bit belongs to one row.
	std::uint32_t base = sum_with(0);
	std::array<std::uint32_t, 32> pattern{}, tail{};
	for (int i = 0; i < 32; ++i) {
		pattern[static_cast<std::size_t>(i)] = sum_with(1u << i) ^ base;
		tail[static_cast<std::size_t>(i)] = 1u << i;
	}
	for (std::size_t bit = 0; bit < 32; ++bit) {
		std::size_t row = bit;
		while (row < 32 && (pattern[row] >> bit & 1) == 0)
			++row;
		ASSERT_LT(row, 32u) << "the four bytes reach every sum";
		std::swap(pattern[bit], pattern[row]);
		std::swap(tail[bit], tail[row]);
		for (std::size_t other = 0; other < 32; ++other)
			if (other != bit && (pattern[other] >> bit & 1) != 0) {
				pattern[other] ^= pattern[bit];
				tail[other] ^= tail[bit];
			}
	}
	std::uint32_t wanted = target ^ base, solution = 0;
	for (std::size_t bit = 0; bit < 32; ++bit)
		if ((wanted >> bit & 1) != 0)
			solution ^= tail[bit];
	for (std::size_t i = 0; i < 4; ++i)
		bytes[bytes.size() - 4 + i] = static_cast<std::uint8_t>(solution >> (8 * i));
}

// A chip of random bytes, the same for the same seed, with `plant` in it.
inline Bytes random_chip(unsigned seed, const Plant& plant = {0, {}})
{
	std::mt19937 random(seed);
	Bytes chip(chip_bytes);
	for (std::uint8_t& byte : chip)
		byte = static_cast<std::uint8_t>(random());
	std::copy(plant.bytes.begin(), plant.bytes.end(), chip.begin() + plant.offset);
	return chip;
}

}  // namespace tarnwick::test
