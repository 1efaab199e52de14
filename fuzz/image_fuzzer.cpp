// Detection, the patched copy and the IPS and BPS patches over arbitrary image bytes
// and switch values. The first two bytes are the switch bytes A and B, the third picks
// a block size; the rest is the image.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "image.hpp"
#include "patchers.hpp"
#include "rules/bps.hpp"
#include "rules/detect.hpp"
#include "rules/ips.hpp"
#include "rules/patch.hpp"

namespace {

using namespace tarnwick;
using test::Bytes;
using test::reader;

Bytes copy(const Bytes& image, const GamePatch& game, std::uint8_t switches, std::size_t block)
{
	Bytes out = image;
	for (std::size_t at = 0; at < out.size(); at += block)
		patch_block(game, switches, at, std::span(out).subspan(at, std::min(block, out.size() - at)));
	return out;
}

bool in_patch_range(const GamePatch& game, std::size_t i)
{
	return std::any_of(game.patch_loc.begin(), game.patch_loc.end(),
	                   [&](std::uint32_t site) { return i >= site && i < site + game.patch.size(); });
}

void check(bool property)
{
	if (!property)
		std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	if (size < 3)
		return 0;
	std::uint8_t a = data[0];
	std::uint8_t b = data[1];
	std::size_t block = 1 + data[2] % 64;
	Bytes image(data + 3, data + size);
	auto measured = static_cast<std::uint32_t>(image.size());

	GameId id = detect_game(reader(image), measured);
	const GamePatch* game = find_game(id);
	// A refused image is never copied; nothing more to hold it to.
	if (game == nullptr)
		return 0;

	Bytes with_a = copy(image, *game, a, block);
	check(with_a.size() == image.size());
	for (std::size_t i = 0; i < image.size(); ++i)
		check(in_patch_range(*game, i) || with_a[i] == image[i]);
	// Every site, as far as the image goes, holds the replacement with A.
	for (std::uint32_t site : game->patch_loc)
		for (std::size_t k = 0; k < game->patch.size() && site + k < image.size(); ++k)
			check(with_a[site + k] == (k + 1 == game->patch.size() ? a : game->patch[k]));
	// The copy does not depend on where the blocks end.
	check(with_a == copy(image, *game, a, 65536));
	// A patched image is the same game, and patching it again with B is
	// patching the original with B.
	check(detect_game(reader(with_a), measured) == id);
	check(copy(with_a, *game, b, block) == copy(image, *game, b, block));
	// The IPS patch of a setting, applied to the image or to an image patched
	// before, is its patched copy.
	check(test::apply_ips(image, make_ips(*game, a, measured)) == with_a);
	check(test::apply_ips(with_a, make_ips(*game, b, measured)) == copy(image, *game, b, block));
	// The BPS patch turns the untouched image into its copy, whichever image
	// it is made from.
	Bytes untouched = image;
	unpatch_block(*game, 0, untouched);
	Bytes bps = make_bps(*game, a, reader(with_a), measured, "");
	check(bps == make_bps(*game, a, reader(image), measured, ""));
	auto applied = test::apply_bps(untouched, bps);
	check(applied && applied->target == copy(untouched, *game, a, block));
	return 0;
}
