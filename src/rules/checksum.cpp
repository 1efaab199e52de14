#include "rules/checksum.hpp"

#include <algorithm>
#include <bit>
#include <numeric>

namespace tarnwick {
namespace {

constexpr std::array<std::uint32_t, 256> crc_table = [] {
	std::array<std::uint32_t, 256> table{};
	for (std::uint32_t n = 0; n < 256; ++n) {
		std::uint32_t c = n;
		for (int k = 0; k < 8; ++k)
			c = (c & 1) != 0 ? 0xEDB88320 ^ (c >> 1) : c >> 1;
		table[n] = c;
	}
	return table;
}();

std::uint32_t big_endian(const std::uint8_t* p)
{
	return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

void sha1_block(std::array<std::uint32_t, 5>& h, const std::uint8_t* data)
{
	std::array<std::uint32_t, 80> w{};
	for (std::size_t t = 0; t < 16; ++t)
		w[t] = big_endian(data + 4 * t);
	for (std::size_t t = 16; t < 80; ++t)
		w[t] = std::rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
	std::uint32_t a = h[0];
	std::uint32_t b = h[1];
	std::uint32_t c = h[2];
	std::uint32_t d = h[3];
	std::uint32_t e = h[4];
	for (std::size_t t = 0; t < 80; ++t) {
		std::uint32_t f = 0;
		std::uint32_t k = 0;
		if (t < 20) {
			f = (b & c) | (~b & d);
			k = 0x5A827999;
		} else if (t < 40) {
			f = b ^ c ^ d;
			k = 0x6ED9EBA1;
		} else if (t < 60) {
			f = (b & c) | (b & d) | (c & d);
			k = 0x8F1BBCDC;
		} else {
			f = b ^ c ^ d;
			k = 0xCA62C1D6;
		}
		std::uint32_t next = std::rotl(a, 5) + f + e + k + w[t];
		e = d;
		d = c;
		c = std::rotl(b, 30);
		b = a;
		a = next;
	}
	h[0] += a;
	h[1] += b;
	h[2] += c;
	h[3] += d;
	h[4] += e;
}

}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc)
{
	return ~std::accumulate(bytes.begin(), bytes.end(), ~crc, [](std::uint32_t sum, std::uint8_t byte) {
		return crc_table[(sum ^ byte) & 0xFF] ^ (sum >> 8);
	});
}

void sha1_update(Sha1& sha, std::span<const std::uint8_t> bytes)
{
	while (!bytes.empty()) {
		std::size_t used = static_cast<std::size_t>(sha.length % 64);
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
		for (int shift = 28; shift >= 0; shift -= 4)
			hex += "0123456789abcdef"[(word >> shift) & 0xF];
	return hex;
}

}  // namespace tarnwick
