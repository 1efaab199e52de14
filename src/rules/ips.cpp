#include "rules/ips.hpp"

#include <algorithm>

#include "rules/detect.hpp"
#include "rules/patch.hpp"

namespace tarnwick {
namespace {

// An IPS offset has three bytes, and a record at 0x454F46 would read as the
// closing "EOF"; every site ends well below both, behind a copier's header
// too.
constexpr std::uint32_t eof_offset = 0x454F46;

static_assert(std::all_of(game_patches.cbegin(), game_patches.cend(), [](const GamePatch& game) {
	return copier_header_size + game.patch_loc.back() + game.patch.size() <= eof_offset;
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

// A record for each change, `moved` bytes further on.
std::vector<std::uint8_t> ips_of(const std::vector<Change>& changes, std::uint32_t moved)
{
	std::vector<std::uint8_t> ips{'P', 'A', 'T', 'C', 'H'};
	for (const Change& change : changes)
		put_record(ips, moved + change.offset, change.bytes);
	ips.insert(ips.end(), {'E', 'O', 'F'});
	return ips;
}

}  // namespace

std::vector<std::uint8_t> make_ips(const GamePatch& game, std::uint8_t switches, std::uint32_t size)
{
	return ips_of(setting_changes(game, switches, size), 0);
}

std::vector<std::uint8_t> make_ips_behind_copier_header(const GamePatch& game, std::uint8_t switches, std::uint32_t size)
{
	return ips_of(setting_changes(game, switches, size), copier_header_size);
}

}  // namespace tarnwick
