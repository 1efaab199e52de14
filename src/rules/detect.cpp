#include "rules/detect.hpp"

#include <algorithm>
#include <array>
#include <limits>

namespace tarnwick {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix)
{
	return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

bool holds_game(const GamePatch& game, const ReadAt& read_at, std::uint32_t size)
{
	if (game.patch_loc.back() >= size)
		return false;
	std::uint32_t site = game.patch_loc.front();
	InstructionBytes buffer{};
	std::size_t wanted = std::min<std::size_t>(game.orig.size(), size - site);
	std::size_t got = read_at(site, std::span(buffer).first(wanted));
	auto bytes = std::span<const std::uint8_t>(buffer).first(std::min(got, wanted));
	// A patched site keeps the switch byte of an earlier run in its last
	// byte, so only the bytes before it are compared.
	return starts_with(bytes, game.orig) || starts_with(bytes, game.patch.first(game.patch.size() - 1));
}

}  // namespace

GameId detect_game(const ReadAt& read_at, std::uint32_t size)
{
	auto row = std::find_if(game_patches.begin(), game_patches.end(),
	                        [&](const GamePatch& game) { return holds_game(game, read_at, size); });
	return row == game_patches.end() ? GameId::None : row->id;
}

GameId detect_game_behind_copier_header(const ReadAt& read_at, std::uint32_t size)
{
	if (size <= copier_header_size)
		return GameId::None;
	auto behind = [&read_at](std::uint32_t offset, std::span<std::uint8_t> into) -> std::size_t {
		return offset > std::numeric_limits<std::uint32_t>::max() - copier_header_size ? 0 : read_at(offset + copier_header_size, into);
	};
	return detect_game(behind, size - copier_header_size);
}

std::uint32_t smallest_image_with_game()
{
	// A row needs its last site inside the image and, at its first, at
	// least the patched signature (the patch without its switch byte).
	std::uint32_t smallest = std::numeric_limits<std::uint32_t>::max();
	for (const GamePatch& game : game_patches) {
		auto signature = static_cast<std::uint32_t>(std::min(game.orig.size(), game.patch.size() - 1));
		smallest = std::min(smallest, std::max(game.patch_loc.back() + 1, game.patch_loc.front() + signature));
	}
	return smallest;
}

std::uint32_t detection_reach()
{
	std::uint32_t reach = 0;
	for (const GamePatch& game : game_patches)
		reach = std::max({reach, game.patch_loc.back() + 1,
		                  game.patch_loc.front() + static_cast<std::uint32_t>(game.orig.size())});
	return copier_header_size + reach;
}

std::string detection_line(GameId game, std::string_view input_path)
{
	const GamePatch* row = find_game(game);
	if (row == nullptr)
		return std::string(input_path) + " doesn't support DIP switches";
	return std::string(row->title) + " detected";
}

}  // namespace tarnwick
