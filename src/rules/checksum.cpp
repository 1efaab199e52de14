#include "rules/checksum.hpp"

#include <algorithm>
#include <bit>
#include <numeric>
#include <vector>

namespace tarnwick {
namespace {

// The CRC32 is taken eight bytes a step: table k gives what a byte does to
// the CRC with k bytes after it, so that the eight lookups of a step do not
// wait on each other. A zip's entry is checked with it before the page
// offers anything, so its speed is the page's.
using CrcTable = std::array<std::uint32_t, 256>;

constexpr CrcTable first_crc_table()
{
	CrcTable table{};
	for (std::uint32_t n = 0; n != 256; ++n) {
		std::uint32_t c = n;
		for (int k = 0; k != 8; ++k)
			c = (c & 1) != 0 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
		table[n] = c;
	}
	return table;
}

// What a byte does with one byte more after it than in `before`.
constexpr CrcTable next_crc_table(const CrcTable& first, const CrcTable& before)
{
	CrcTable table{};
	for (std::size_t n = 0; n != 256; ++n)
		table[n] = (before[n] >> 8) ^ first[before[n] & 0xFF];
	return table;
}

constexpr std::array<CrcTable, 8> crc_tables = [] {
	std::array<CrcTable, 8> tables{first_crc_table()};
	for (std::size_t k = 1; k != tables.size(); ++k)
		tables[k] = next_crc_table(tables[0], tables[k - 1]);
	return tables;
}();

std::uint32_t big_endian(const std::uint8_t* p)
{
	return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void sha1_block(std::array<std::uint32_t, 5>& h, const std::uint8_t* data)
{
	// The schedule is kept sixteen words deep, each word made as its round
	// comes, and the rounds are unrolled: the words then stay in registers,
	// which makes the sum four times as fast natively and twice in
	// WebAssembly.
	std::array<std::uint32_t, 16> w;  // NOLINT(cppcoreguidelines-pro-type-member-init): every word is set below
	for (std::size_t t = 0; t < 16; ++t)
		w[t] = big_endian(data + 4 * t);
	std::uint32_t a = h[0];
	std::uint32_t b = h[1];
	std::uint32_t c = h[2];
	std::uint32_t d = h[3];
	std::uint32_t e = h[4];
	// Four runs of twenty rounds, each with its own function and constant,
	// so that no round asks which it is.
	auto rounds = [&](std::size_t from, auto f, std::uint32_t k) {
#pragma GCC unroll 20
		for (std::size_t t = from; t < from + 20; ++t) {
			if (t >= 16)
				w[t % 16] = std::rotl(w[(t - 3) % 16] ^ w[(t - 8) % 16] ^ w[(t - 14) % 16] ^ w[t % 16], 1);
			std::uint32_t next = std::rotl(a, 5) + f(b, c, d) + e + k + w[t % 16];
			e = d;
			d = c;
			c = std::rotl(b, 30);
			b = a;
			a = next;
		}
	};
	rounds(0, [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (~x & z); }, 0x5A827999);
	rounds(20, [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }, 0x6ED9EBA1);
	rounds(40, [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return (x & y) | (x & z) | (y & z); }, 0x8F1BBCDC);
	rounds(60, [](std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }, 0xCA62C1D6);
	h[0] += a;
	h[1] += b;
	h[2] += c;
	h[3] += d;
	h[4] += e;
}

}  // namespace

std::uint32_t crc32_changed(std::uint32_t crc, std::uint64_t size, std::uint64_t offset,
                            std::span<const std::uint8_t> before, std::span<const std::uint8_t> after)
{
	// The CRC32 is linear: the CRC32s of two images of one size differ by
	// the CRC register of their difference, which is zero but for these
	// bytes, and zeros before them leave a register at zero.
	std::vector<std::uint8_t> difference(before.size());
	for (std::size_t k = 0; k < difference.size(); ++k)
		difference[k] = before[k] ^ after[k];
	const std::vector<std::uint8_t> zeros(difference.size());
	std::uint32_t changed = crc32(difference) ^ crc32(zeros);
	return crc ^ crc32_math::multiply(crc32_math::shift_by_bytes(size - offset - difference.size()), changed);
}

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc)
{
	const auto& t = crc_tables;
	crc = ~crc;
	for (; bytes.size() >= 8; bytes = bytes.subspan(8)) {
		std::uint32_t low = crc ^ (std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
		                           std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24);
		crc = t[7][low & 0xFF] ^ t[6][(low >> 8) & 0xFF] ^ t[5][(low >> 16) & 0xFF] ^ t[4][low >> 24] ^
		      t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
	}
	// The last few bytes, one at a time.
	return ~std::accumulate(bytes.begin(), bytes.end(), crc, [](std::uint32_t c, std::uint8_t byte) {
		return crc_tables[0][(c ^ byte) & 0xFF] ^ (c >> 8);
	});
}

void sha1_update(Sha1& sha, std::span<const std::uint8_t> bytes)
{
	while (!bytes.empty()) {
		std::size_t used = static_cast<std::size_t>(sha.length % 64);
		// Whole blocks are summed where they stand, without a copy.
		if (used == 0 && bytes.size() >= 64) {
			sha1_block(sha.state, bytes.data());
			sha.length += 64;
			bytes = bytes.subspan(64);
			continue;
		}
		std::size_t n = std::min(sha.block.size() - used, bytes.size());
		std::copy_n(bytes.begin(), n, sha.block.begin() + static_cast<std::ptrdiff_t>(used));
		sha.length += n;
		bytes = bytes.subspan(n);
		if (sha.length % 64 == 0)
			sha1_block(sha.state, sha.block.data());
	}
}

std::string sha1_hex(Sha1& sha)
{
	std::uint64_t bits = sha.length * 8;
	const std::array<std::uint8_t, 1> one{0x80};
	const std::array<std::uint8_t, 1> zero{0x00};
	sha1_update(sha, one);
	while (sha.length % 64 != 56)
		sha1_update(sha, zero);
	std::array<std::uint8_t, 8> length{};
	for (std::size_t k = 0; k < 8; ++k)
		length[k] = static_cast<std::uint8_t>(bits >> (56 - 8 * k));
	sha1_update(sha, length);
	std::string hex;
	for (std::uint32_t word : sha.state)
		hex += crc32_hex(word);
	return hex;
}

std::string crc32_hex(std::uint32_t crc)
{
	std::string digits(8, '0');
	for (std::size_t i = 0; i < digits.size(); ++i)
		digits[digits.size() - 1 - i] = "0123456789abcdef"[(crc >> (4 * i)) & 0xF];
	return digits;
}

}  // namespace tarnwick
