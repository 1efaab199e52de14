#include "patch/ips.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "patch/patch.hpp"

namespace tarnwick {
namespace {

// An IPS offset has three bytes, and a record at 0x454F46 would read as the
// closing "EOF".
constexpr std::uint32_t ips_end = 0x1000000;
constexpr std::uint32_t eof_offset = 0x454F46;

static_assert(std::all_of(game_patches.cbegin(), game_patches.cend(), [](const GamePatch& game) {
	return game.patch_loc.back() + game.patch.size() <= ips_end;
}));

void put_record(std::vector<std::uint8_t>& ips, std::uint32_t offset, std::span<const std::uint8_t> bytes)
{
	ips.push_back(static_cast<std::uint8_t>(offset >> 16));
	ips.push_back(static_cast<std::uint8_t>(offset >> 8));
	ips.push_back(static_cast<std::uint8_t>(offset));
	ips.push_back(static_cast<std::uint8_t>(bytes.size() >> 8));
	ips.push_back(static_cast<std::uint8_t>(bytes.size()));
	ips.insert(ips.end(), bytes.begin(), bytes.end());
}

// The records for the bytes from `start` on, old and new: a record for each
// run of changed bytes.
void put_changes(std::vector<std::uint8_t>& ips, std::uint32_t start, std::span<const std::uint8_t> old_bytes,
                 std::span<const std::uint8_t> new_bytes)
{
	std::size_t k = 0;
	while (k < new_bytes.size()) {
		if (old_bytes[k] == new_bytes[k]) {
			++k;
			continue;
		}
		std::size_t end = k;
		while (end < new_bytes.size() && old_bytes[end] != new_bytes[end])
			++end;
		// A record may not start at "EOF": it takes the unchanged byte
		// before it along, which only the image itself can give.
		std::size_t first = start + k == eof_offset && k > 0 ? k - 1 : k;
		put_record(ips, static_cast<std::uint32_t>(start + first), new_bytes.subspan(first, end - first));
		k = end;
	}
}

}  // namespace

std::vector<std::uint8_t> make_ips(const GamePatch& game, std::uint8_t switches, const ReadAt& image,
                                   std::uint32_t size)
{
	std::vector<std::uint8_t> ips{'P', 'A', 'T', 'C', 'H'};
	for (std::uint32_t site : game.patch_loc) {
		if (site >= size)
			continue;
		// One byte before the site is read too, for a record that must not
		// start at "EOF".
		std::uint32_t from = site == 0 ? 0 : site - 1;
		std::array<std::uint8_t, 5> old_bytes{};
		auto wanted = std::min<std::size_t>(game.patch.size() + (site - from), size - from);
		std::size_t got = image(from, std::span(old_bytes).first(wanted));
		if (got != wanted)
			return {};
		std::array<std::uint8_t, 5> new_bytes = old_bytes;
		auto held = std::span(new_bytes).first(wanted);
		patch_block(game, switches, from, held);
		put_changes(ips, from, std::span(old_bytes).first(wanted), held);
	}
	ips.insert(ips.end(), {'E', 'O', 'F'});
	return ips;
}

}  // namespace tarnwick
