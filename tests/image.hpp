// Small synthetic images for the tests.
#pragma once

#include <cstdint>
#include <initializer_list>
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

}  // namespace tarnwick::test
