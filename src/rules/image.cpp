/*
 * Streams an image in ascending order through one reused buffer of at most 64 KiB.
 */
#include "rules/image.hpp"

#include <algorithm>
#include <vector>

namespace tarnwick {

bool read_blocks(const ReadAt& read_at, std::uint32_t size, const VisitBlock& visit)
{
	std::vector<std::uint8_t> block(std::min<std::uint32_t>(size, 1 << 16));
	for (std::uint32_t offset = 0; offset < size;) {
		auto held = std::span(block).first(std::min<std::size_t>(block.size(), size - offset));
		// A short read ends the pass, but earlier blocks have already been visited.
		if (read_at(offset, held) != held.size())
			return false;
		visit(offset, held);
		offset += static_cast<std::uint32_t>(held.size());
	}
	return true;
}

}  // namespace tarnwick
