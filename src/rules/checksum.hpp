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

}  // namespace tarnwick
