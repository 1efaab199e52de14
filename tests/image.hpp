// Small synthetic images for the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

namespace tarnwick::test {

using Bytes = std::vector<std::uint8_t>;

struct Plant {
	std::uint32_t offset;
	Bytes bytes;
};

// Consecutive filler bytes differ by 31, so no instruction that detection
// looks for (AD 00, AF 00, EA A9, EA EA) can appear by chance.
inline Bytes make_image(std::size_t size, std::initializer_list<Plant> plants = {})
{
	Bytes image(size);
	for (std::size_t i = 0; i < size; ++i)
		image[i] = static_cast<std::uint8_t>(i * 31 + 7);
	for (const Plant& plant : plants)
		for (std::size_t k = 0; k < plant.bytes.size() && plant.offset + k < size; ++k)
			image[plant.offset + k] = plant.bytes[k];
	return image;
}

// `image` with `patch` written at each site, as far as the image goes.
inline Bytes patched(Bytes image, const std::vector<std::uint32_t>& sites, const Bytes& patch)
{
	for (std::uint32_t site : sites)
		for (std::size_t k = 0; k < patch.size() && site + k < image.size(); ++k)
			image[site + k] = patch[k];
	return image;
}

// ActRaiser's instruction at its first site, in an image of `size` bytes.
inline Bytes actraiser(std::size_t size)
{
	return make_image(size, {{0xA100, {0xAF, 0x00, 0x41, 0x00}}});
}

// An ActRaiser image as it must come out with the setting 10100000.
inline Bytes actraiser_10100000(const Bytes& image)
{
	return patched(image, {0xA100, 0xA10A, 0xA126}, {0xEA, 0xEA, 0xA9, 0x05});
}

// Robocop 3's instruction at its one site, in an image of `size` bytes, and
// that image as it must come out with the setting 10100000.
inline Bytes robocop(std::size_t size)
{
	return make_image(size, {{0xE6, {0xAD, 0x00, 0x41}}});
}

inline Bytes robocop_10100000(const Bytes& image)
{
	return patched(image, {0xE6}, {0xEA, 0xA9, 0x05});
}

// Reads an image held in memory, as detection reads a file: up to
// into.size() bytes from an offset, fewer at the end.
inline auto reader(const Bytes& image)
{
	return [&image](std::uint32_t offset, std::span<std::uint8_t> into) -> std::size_t {
		if (offset >= image.size())
			return 0;
		std::size_t n = std::min(into.size(), image.size() - offset);
		std::copy_n(image.begin() + offset, n, into.begin());
		return n;
	};
}

}  // namespace tarnwick::test
