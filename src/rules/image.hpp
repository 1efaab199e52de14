// An image as the rules see it: bytes read at an offset, from whatever
// holds them (an open file, the page's memory), and the whole image read
// from the first byte to the last a block at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace tarnwick {

// Reads up to into.size() image bytes from an absolute offset and returns
// how many it read.
using ReadAt = std::function<std::size_t(std::uint32_t offset, std::span<std::uint8_t> into)>;

// Reads an image held whole in memory, which must outlive the reader.
ReadAt read_held(std::span<const std::uint8_t> image);

// Reads an image of `size` bytes from the first byte to the last, a block at
// a time, and hands each block with its offset to `visit`, which may change
// the block's bytes. False when a block could not be read whole.
using VisitBlock = std::function<void(std::uint64_t offset, std::span<std::uint8_t> block)>;
bool read_blocks(const ReadAt& read_at, std::uint32_t size, const VisitBlock& visit);

}  // namespace tarnwick
