// The page's way into the program's rules. The page holds the image; the
// core reads from it what it needs, as the console program reads a file,
// and says what the program would: which game it holds, the setting built
// into it, the changes a setting makes (as IPS and BPS patches), the
// checksums, whether a switch text is valid, and the names of the outputs.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "rules/bps.hpp"
#include "rules/checksum.hpp"
#include "rules/derived_names.hpp"
#include "rules/detect.hpp"
#include "rules/ips.hpp"
#include "rules/patch.hpp"
#include "rules/switch_text.hpp"

// Copies up to `length` bytes of the page's image from `offset` into the
// core's memory; returns how many there were.
EM_JS(std::size_t, read_page_image, (std::uint32_t offset, std::uint8_t* into, std::size_t length), {
	const image = Module["image"];
	const part = image.subarray(Math.min(offset, image.length), Math.min(offset + length, image.length));
	HEAPU8.set(part, into);
	return part.length;
});

namespace {

using namespace tarnwick;

struct Image {
	std::uint32_t size = 0;
	const GamePatch* game = nullptr;
	std::vector<std::uint8_t> patch;  // the last IPS or BPS made
};

Image image;
std::string text;  // the last text handed to the page, until the next

// The page's image as a file is to the console program.
std::size_t page_image(std::uint32_t offset, std::span<std::uint8_t> into)
{
	return read_page_image(offset, into.data(), into.size());
}

const char* hand_over(std::string value)
{
	text = std::move(value);
	return text.c_str();
}

}  // namespace

extern "C" {

// Takes the page's image, of `size` bytes, in place of any before. 0 when
// the program takes no image that large (4 GiB or more).
EMSCRIPTEN_KEEPALIVE int tw_take(double size)
{
	image = Image{};
	if (!(size >= 0 && size <= std::numeric_limits<std::uint32_t>::max()))
		return 0;
	image.size = static_cast<std::uint32_t>(size);
	return 1;
}

// The game in the image, as a GameId; 0 for none.
EMSCRIPTEN_KEEPALIVE int tw_detect()
{
	image.game = find_game(detect_game(page_image, image.size));
	return image.game == nullptr ? 0 : static_cast<int>(image.game->id);
}

// The game that the image would hold without a copier's header in front.
EMSCRIPTEN_KEEPALIVE int tw_detect_after_header()
{
	return static_cast<int>(detect_game_behind_copier_header(page_image, image.size));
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
	auto value = built_in_switches(*image.game, page_image, image.size);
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

EMSCRIPTEN_KEEPALIVE const char* tw_bps_name(const char* name)
{
	return hand_over(bps_name(name));
}

// The IPS patch that builds the setting into any ROM of the game: its
// records hold the whole patched instruction at every site. Its size is 0
// when no game was detected.
EMSCRIPTEN_KEEPALIVE std::uint32_t tw_ips(int value)
{
	image.patch.clear();
	if (image.game != nullptr)
		image.patch = make_ips(*image.game, static_cast<std::uint8_t>(value), image.size);
	return static_cast<std::uint32_t>(image.patch.size());
}

// The BPS patch from the game's untouched ROM to its copy with the setting,
// with `metadata` (UTF-8) saying what the setting does. Its size is 0 when
// no game was detected or the image could not be read.
EMSCRIPTEN_KEEPALIVE std::uint32_t tw_bps(int value, const char* metadata)
{
	image.patch.clear();
	if (image.game != nullptr)
		image.patch = make_bps(*image.game, static_cast<std::uint8_t>(value), page_image, image.size, metadata);
	return static_cast<std::uint32_t>(image.patch.size());
}

// Where the patch that tw_ips or tw_bps made last stands.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* tw_patch_data()
{
	return image.patch.data();
}

// The CRC32 of the image as it stands, such as a zip's entry after
// inflating; -1 when it cannot be read.
EMSCRIPTEN_KEEPALIVE double tw_image_crc32()
{
	std::uint32_t crc = 0;
	bool read = read_blocks(page_image, image.size,
	                        [&crc](std::uint64_t, std::span<std::uint8_t> block) { crc = crc32(block, crc); });
	return read ? crc : -1;
}

// The CRC32 of the untouched ROM that the BPS patch is made for; of the
// image as it stands when no game was detected. -1 when it cannot be read.
EMSCRIPTEN_KEEPALIVE double tw_source_crc32()
{
	if (image.game == nullptr)
		return tw_image_crc32();
	auto crc = untouched_crc32(*image.game, page_image, image.size);
	return crc ? *crc : -1;
}

// The SHA-1 of the image (value -1) or of its copy with a setting, as ROM
// lists give it; empty when the image cannot be read.
EMSCRIPTEN_KEEPALIVE const char* tw_sha1(int value)
{
	Sha1 sha;
	bool read = read_blocks(page_image, image.size, [&](std::uint64_t offset, std::span<std::uint8_t> block) {
		if (value >= 0 && image.game != nullptr)
			patch_block(*image.game, static_cast<std::uint8_t>(value), offset, block);
		sha1_update(sha, block);
	});
	return hand_over(read ? sha1_hex(sha) : "");
}

}  // extern "C"

extern "C" {

// The fewest bytes an image holding any game can have: a zip's smaller
// files are never inflated.
EMSCRIPTEN_KEEPALIVE double tw_smallest_image()
{
	return smallest_image_with_game();
}

}  // extern "C"
