// The page's way into the program's rules. The page hands the image over
// once; detection, the setting read back, the patch, the IPS patch, the
// switch text and the names are all decided here, by the code the console
// program runs.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "patch/detect.hpp"
#include "patch/ips.hpp"
#include "patch/output_name.hpp"
#include "patch/patch.hpp"
#include "switches/switch_text.hpp"

namespace {

using namespace tarnwick;

// A copier's header stands before the image and shifts every offset.
constexpr std::uint32_t copier_header = 512;

// The image the page handed over, as it was read: the patch is laid over
// it in place, so the bytes of its sites are kept to lay the next setting
// over the image as it was.
struct Image {
	std::uint8_t* bytes = nullptr;
	std::uint32_t size = 0;
	const GamePatch* game = nullptr;
	std::vector<std::uint8_t> sites;
	std::vector<std::uint8_t> ips;
};

Image image;
std::string text;  // the last text handed to the page, until the next

ReadAt reader(const std::uint8_t* bytes, std::uint32_t size)
{
	return [bytes, size](std::uint32_t offset, std::span<std::uint8_t> into) -> std::size_t {
		if (offset >= size)
			return 0;
		std::size_t n = std::min<std::size_t>(into.size(), size - offset);
		std::memcpy(into.data(), bytes + offset, n);
		return n;
	};
}

// The image bytes that the game's patch covers, site after site.
template <typename Each>
void for_each_site_byte(Each&& each)
{
	for (std::uint32_t site : image.game->patch_loc)
		for (std::uint32_t at = site; at < site + image.game->patch.size() && at < image.size; ++at)
			each(image.bytes[at]);
}

const char* hand_over(std::string value)
{
	text = std::move(value);
	return text.c_str();
}

}  // namespace

extern "C" {

// 1 when an image of `size` bytes is one the program takes at all.
EMSCRIPTEN_KEEPALIVE int tw_size_is_taken(double size)
{
	return size >= 0 && size <= std::numeric_limits<std::uint32_t>::max() ? 1 : 0;
}

// Room for an image of `size` bytes, for the page to fill; null when the
// program does not take an image that large (4 GiB or more) or when memory
// is short. Any earlier image is let go.
EMSCRIPTEN_KEEPALIVE std::uint8_t* tw_image_buffer(double size)
{
	std::free(image.bytes);
	image = Image{};
	if (tw_size_is_taken(size) == 0)
		return nullptr;
	image.size = static_cast<std::uint32_t>(size);
	image.bytes = static_cast<std::uint8_t*>(std::malloc(image.size == 0 ? 1 : image.size));
	return image.bytes;
}

// The game in the image handed over, as a GameId; 0 for none.
EMSCRIPTEN_KEEPALIVE int tw_detect()
{
	image.game = find_game(detect_game(reader(image.bytes, image.size), image.size));
	image.sites.clear();
	if (image.game != nullptr)
		for_each_site_byte([](std::uint8_t byte) { image.sites.push_back(byte); });
	return image.game == nullptr ? 0 : static_cast<int>(image.game->id);
}

// The game that the image would hold without a copier's header in front.
EMSCRIPTEN_KEEPALIVE int tw_detect_after_header()
{
	if (image.size <= copier_header)
		return 0;
	return static_cast<int>(
		detect_game(reader(image.bytes + copier_header, image.size - copier_header), image.size - copier_header));
}

EMSCRIPTEN_KEEPALIVE const char* tw_title(int game)
{
	const GamePatch* row = find_game(static_cast<GameId>(game));
	return hand_over(row == nullptr ? "" : std::string(row->title));
}

EMSCRIPTEN_KEEPALIVE const char* tw_detection_line(const char* name)
{
	return hand_over(detection_line(image.game == nullptr ? GameId::None : image.game->id, name));
}

// The switch byte an earlier run built into the image; -1 for none.
EMSCRIPTEN_KEEPALIVE int tw_built_in_switches()
{
	if (image.game == nullptr)
		return -1;
	auto value = built_in_switches(*image.game, reader(image.bytes, image.size), image.size);
	return value ? *value : -1;
}

// The switch byte of a switch text; -1 for a text the program refuses.
EMSCRIPTEN_KEEPALIVE int tw_parse_switches(const char* switches)
{
	auto value = parse_switches(switches);
	return value ? *value : -1;
}

EMSCRIPTEN_KEEPALIVE const char* tw_invalid_switches()
{
	return hand_over(std::string(invalid_switches));
}

EMSCRIPTEN_KEEPALIVE const char* tw_switch_text(int value)
{
	return hand_over(switch_text(static_cast<std::uint8_t>(value)));
}

EMSCRIPTEN_KEEPALIVE const char* tw_output_name(const char* name)
{
	return hand_over(default_output_name(name));
}

EMSCRIPTEN_KEEPALIVE const char* tw_ips_name(const char* name)
{
	return hand_over(ips_name(name));
}

// Lays the setting over the image as it was handed over, and makes the IPS
// patch between the two. Returns 0 when no game was detected.
EMSCRIPTEN_KEEPALIVE int tw_patch(int value)
{
	if (image.game == nullptr)
		return 0;
	auto switches = static_cast<std::uint8_t>(value);
	std::size_t k = 0;
	for_each_site_byte([&k](std::uint8_t& byte) { byte = image.sites[k++]; });
	image.ips = make_ips(*image.game, switches, reader(image.bytes, image.size), image.size);
	patch_block(*image.game, switches, 0, std::span(image.bytes, image.size));
	return 1;
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* tw_ips_data()
{
	return image.ips.data();
}

EMSCRIPTEN_KEEPALIVE std::uint32_t tw_ips_size()
{
	return static_cast<std::uint32_t>(image.ips.size());
}

}  // extern "C"
