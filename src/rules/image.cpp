/*
 * Serves an image held in memory through the offset-based reader, and walks any such reader from
 * front to back through one reused block buffer.
 */
#include "rules/image.hpp"

#include <algorithm>
#include <vector>

namespace tarnwick {

ReadAt read_held(std::span<const std::uint8_t> image)
{
	return [image](std::uint32_t offset, std::span<std::uint8_t> into) -> std::size_t {
		// Leaving here keeps image.size() - offset below from wrapping around.
		if (offset >= image.size())
			return 0;
		std::size_t length = std::min(into.size(), image.size() - offset);
		std::copy_n(image.begin() + offset, length, into.begin());
		return length;
	};
}

bool read_blocks(const ReadAt& read_at, std::uint32_t size, const VisitBlock& visit)
{
	// An image of size 0 gets an empty block, skips the loop and counts as read.
	std::vector<std::uint8_t> block(std::min<std::uint32_t>(size, 1 << 16));
	for (std::uint32_t offset = 0; offset < size;) {
		auto held = std::span(block).first(std::min<std::size_t>(block.size(), size - offset));
		if (read_at(offset, held) != held.size())
			return false;
		visit(offset, held);
		offset += static_cast<std::uint32_t>(held.size());
	}
	return true;
}

}  // namespace tarnwick
