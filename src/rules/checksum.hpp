// The checksums that ROM lists and patch formats give of an image: CRC32
// (as in zip and BPS) and SHA-1. Both take the bytes in pieces, so that an
// image is summed as it is streamed.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tarnwick {

// The CRC32 of the bytes that `crc` was the CRC32 of, followed by `bytes`;
// start from 0.
std::uint32_t crc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// CRC32 of the bytes of two pieces joined, from the CRC32 of each and the
// length of the second, without the bytes: CRC32 is linear over GF(2), so
// the first piece's sum is carried past the second's length of zeros by
// multiplying with x^(8 * length) modulo the polynomial.
namespace crc32_math {
constexpr std::uint32_t polynomial = 0xEDB88320;  // reflected

// a * b modulo the polynomial, both in the reflected form (x^0 is bit 31).
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): the product commutes
constexpr std::uint32_t multiply(std::uint32_t a, std::uint32_t b)
{
	std::uint32_t product = 0;
	for (std::uint32_t bit = 1U << 31; bit != 0; bit >>= 1) {
		if (a & bit)
			product ^= b;
		b = (b & 1) ? (b >> 1) ^ polynomial : b >> 1;
	}
	return product;
}

// x^(8 * bytes) modulo the polynomial.
constexpr std::uint32_t shift_by_bytes(std::uint64_t bytes)
{
	std::uint32_t result = 1U << 31;  // x^0
	std::uint32_t power = 1U << 23;   // x^8
	for (; bytes != 0; bytes >>= 1) {
		if (bytes & 1)
			result = multiply(power, result);
		power = multiply(power, power);
	}
	return result;
}
}  // namespace crc32_math

constexpr std::uint32_t crc32_joined(std::uint32_t first, std::uint32_t second,
                                     std::uint64_t second_size)
{
	return crc32_math::multiply(crc32_math::shift_by_bytes(second_size), first) ^ second;
}

// The CRC32 of an image of `size` bytes whose CRC32 is `crc`, with the
// bytes `before` at `offset` replaced by `after` (as many): found from the
// changed bytes alone, so that an image held whole is not read again for
// each setting.
std::uint32_t crc32_changed(std::uint32_t crc, std::uint64_t size, std::uint64_t offset,
                            std::span<const std::uint8_t> before, std::span<const std::uint8_t> after);

struct Sha1 {
	std::array<std::uint32_t, 5> state{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
	std::array<std::uint8_t, 64> block{};
	std::uint64_t length = 0;  // bytes taken so far
};

void sha1_update(Sha1& sha, std::span<const std::uint8_t> bytes);

// The digest as 40 lower-case hexadecimal digits; `sha` is spent.
std::string sha1_hex(Sha1& sha);

// A CRC32 as lists and messages write it: eight lower-case hexadecimal
// digits.
std::string crc32_hex(std::uint32_t crc);

}  // namespace tarnwick
