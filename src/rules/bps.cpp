/*
 * Writes a BPS patch in one forward pass over the changed sites, once the CRC32s of source and
 * target are known. These come from the caller or from streaming the image, where each block is
 * unpatched, summed, patched in place and summed again. Unchanged runs become source reads, and
 * each change carries its own bytes.
 */
#include "rules/bps.hpp"

#include <algorithm>
#include <span>

#include "rules/checksum.hpp"
#include "rules/patch.hpp"

namespace tarnwick {
namespace {

enum class Action : std::uint8_t { source_read = 0, target_read = 1 };

// A number 7 bits at a time, lowest first; the last byte has bit 7 set, and
// after each other byte the rest is reduced by one, so that every number has
// one form.
void put_number(std::vector<std::uint8_t>& bps, std::uint64_t value)
{
	// 127 becomes the single byte FF; 128 becomes 00 80, since its rest of 1 is reduced to 0
	// before the last byte.
	for (;;) {
		auto low = static_cast<std::uint8_t>(value & 0x7F);
		value >>= 7;
		if (value == 0) {
			bps.push_back(static_cast<std::uint8_t>(0x80 | low));
			return;
		}
		bps.push_back(low);
		--value;
	}
}

void put_action(std::vector<std::uint8_t>& bps, Action action, std::uint64_t length)
{
	// The length must be at least 1, or length - 1 wraps. A target read of 3 bytes gives 2 << 2 |
	// 1 = 9, written as 89.
	put_number(bps, (length - 1) << 2 | static_cast<std::uint8_t>(action));
}

void put_crc(std::vector<std::uint8_t>& bps, std::uint32_t crc)
{
	for (int shift = 0; shift < 32; shift += 8)
		bps.push_back(static_cast<std::uint8_t>(crc >> shift));
}

std::optional<BpsCrcs> image_crcs(const GamePatch& game, std::uint8_t switches, const ReadAt& image,
                               std::uint32_t size)
{
	BpsCrcs crcs;
	bool read = read_blocks(image, size, [&](std::uint64_t offset, std::span<std::uint8_t> block) {
		unpatch_block(game, offset, block);
		// The source sum must be taken between the two edits, since both work in the same buffer.
		crcs.source = crc32(block, crcs.source);
		patch_block(game, switches, offset, block);
		crcs.target = crc32(block, crcs.target);
	});
	return read ? std::optional(crcs) : std::nullopt;
}

}  // namespace

std::optional<std::uint32_t> untouched_crc32(const GamePatch& game, const ReadAt& image, std::uint32_t size)
{
	auto crcs = image_crcs(game, 0, image, size);
	return crcs ? std::optional(crcs->source) : std::nullopt;
}

std::vector<std::uint8_t> make_bps(const GamePatch& game, std::uint8_t switches, const ReadAt& image,
                                   std::uint32_t size, std::string_view metadata)
{
	auto crcs = image_crcs(game, switches, image, size);
	return crcs ? make_bps(game, switches, size, metadata, *crcs) : std::vector<std::uint8_t>{};
}

std::vector<std::uint8_t> make_bps(const GamePatch& game, std::uint8_t switches, std::uint32_t size,
                                   std::string_view metadata, BpsCrcs crcs)
{
	std::vector<std::uint8_t> bps{'B', 'P', 'S', '1'};
	put_number(bps, size);
	put_number(bps, size);
	put_number(bps, metadata.size());
	bps.insert(bps.end(), metadata.begin(), metadata.end());
	std::uint64_t done = 0;
	for (const Change& change : setting_changes(game, switches, size)) {
		// Changes must ascend without overlap, or this difference wraps; a gap of 0 writes no
		// action.
		if (change.offset > done)
			put_action(bps, Action::source_read, change.offset - done);
		put_action(bps, Action::target_read, change.bytes.size());
		bps.insert(bps.end(), change.bytes.begin(), change.bytes.end());
		done = change.offset + change.bytes.size();
	}
	if (done < size)
		put_action(bps, Action::source_read, size - done);
	put_crc(bps, crcs.source);
	put_crc(bps, crcs.target);
	// This sum covers every byte before it, the other two CRC32s included, so it must come last.
	put_crc(bps, crc32(bps));
	return bps;
}

}  // namespace tarnwick
