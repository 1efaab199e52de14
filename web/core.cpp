// The page's way into the program's rules. Each image the page opens is
// one of the core's, named by a number at every call, and read through the
// page's reader of that number, as the console program reads a file; the
// core says what the program would: which game it holds, the setting built
// into it, the changes a setting makes and the IPS and BPS made of them,
// the checksums, whether a switch text is valid, and the names of the
// outputs. It also knows the games as MAME keeps them, each split over
// two chips: which files chosen together, or held in one zip, make a set.
// Nothing about an image outlives tw_close.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/bps.hpp"
#include "rules/checksum.hpp"
#include "rules/derived_names.hpp"
#include "rules/detect.hpp"
#include "rules/ips.hpp"
#include "rules/patch.hpp"
#include "rules/sets.hpp"
#include "rules/switch_text.hpp"

// Copies up to `length` bytes of the page's image `image` from `offset`
// into the core's memory; returns how many there were. Every number is
// unsigned on both sides: an offset past 2 GiB is no negative number.
EM_JS(std::size_t, read_page_image,
      (std::uint32_t image, std::uint32_t offset, std::uint8_t* into, std::size_t length), {
	const part = Module["readers"].get(image >>> 0)(offset >>> 0, length >>> 0);
	HEAPU8.set(part, into >>> 0);
	return part.length;
});

namespace {

using namespace tarnwick;

struct Image {
	std::uint32_t size = 0;
	const GamePatch* game = nullptr;
	// The image's own CRC32, once a pass of it alone has given it.
	std::optional<std::uint32_t> crc;
	// The untouched ROM's CRC32, once a pass has given it.
	std::optional<std::uint32_t> source_crc;
	// The patched image's CRC32 for the setting that a pass was last made
	// for, which the BPS carries.
	int summed = -1;
	std::uint32_t target_crc = 0;
	std::vector<std::uint8_t> made;  // the last changes, IPS or BPS handed over
};

std::map<std::uint32_t, Image> images;
std::uint32_t last_image = 0;
std::string text;  // the last text handed to the page, until the next

ReadAt reader(std::uint32_t id)
{
	return [id](std::uint32_t offset, std::span<std::uint8_t> into) {
		return read_page_image(id, offset, into.data(), into.size());
	};
}

const char* hand_over(std::string value)
{
	text = std::move(value);
	return text.c_str();
}

// The image of a number the page holds; a closed or unknown number is an
// image of no bytes, which reads nothing and holds no game.
Image& image_of(std::uint32_t id)
{
	static Image none;
	auto found = images.find(id);
	if (found == images.end()) {
		none = Image{};
		return none;
	}
	return found->second;
}

// What a pass sums of the image as it stands: all it shows (its CRC32, its
// SHA-1 and the untouched ROM's CRC32); its CRC32 alone, where the page
// holds the image and finds the rest without a pass; its SHA-1 alone,
// where the page has no digest of its own.
enum AsIs : int { as_is_none = 0, as_is_all = 1, as_is_crc = 2, as_is_sha = 4 };

// One read of the whole image, which the page feeds a piece at a time in
// order: what `as_is` asks of the image as it stands, the untouched ROM's
// CRC32 with it where that is all, and, for a setting (>= 0), the CRC32
// and SHA-1 of the patched image.
struct Pass {
	int as_is = as_is_none;
	bool source = false;
	bool patched = false;
	std::uint8_t switches = 0;
	int value = -1;
	std::uint64_t at = 0;  // bytes taken so far
	std::uint32_t crc = 0;
	std::uint32_t source_crc = 0;
	std::uint32_t target_crc = 0;
	Sha1 sha;
	Sha1 target_sha;
	std::vector<std::uint8_t> piece;  // where the page puts the next piece
	std::vector<std::uint8_t> copy;
};

// The room for one piece: the page cuts what it reads to it.
constexpr std::size_t piece_room = 1 << 20;

std::map<std::uint32_t, Pass> passes;

void take_piece(const GamePatch* game, Pass& pass, std::span<std::uint8_t> block)
{
	if ((pass.as_is & (as_is_all | as_is_crc)) != 0)
		pass.crc = crc32(block, pass.crc);
	if ((pass.as_is & (as_is_all | as_is_sha)) != 0)
		sha1_update(pass.sha, block);
	if (pass.source || pass.patched) {
		pass.copy.assign(block.begin(), block.end());
		if (pass.source) {
			unpatch_block(*game, pass.at, pass.copy);
			pass.source_crc = crc32(pass.copy, pass.source_crc);
		}
		if (pass.patched) {
			patch_block(*game, pass.switches, pass.at, pass.copy);
			pass.target_crc = crc32(pass.copy, pass.target_crc);
			sha1_update(pass.target_sha, pass.copy);
		}
	}
	pass.at += block.size();
}

// The hex of each checksum asked for, in that order, one space apart;
// empty when the pass did not take the whole image.
std::string pass_result(Image& image, Pass& pass)
{
	if (pass.at != image.size)
		return "";
	if (pass.source)
		image.source_crc = pass.source_crc;
	if (pass.patched) {
		image.summed = pass.value;
		image.target_crc = pass.target_crc;
	}
	std::string out;
	auto put = [&out](const std::string& part) { out += (out.empty() ? "" : " ") + part; };
	if (pass.as_is == as_is_all) {
		put(crc32_hex(pass.crc));
		put(sha1_hex(pass.sha));
		// With no game, the untouched ROM is the image as it stands.
		put(crc32_hex(image.game == nullptr ? pass.crc : *image.source_crc));
	} else if (pass.as_is == as_is_crc) {
		image.crc = pass.crc;
		put(crc32_hex(pass.crc));
	} else if (pass.as_is == as_is_sha) {
		put(sha1_hex(pass.sha));
	}
	if (pass.patched) {
		put(crc32_hex(pass.target_crc));
		put(sha1_hex(pass.target_sha));
	}
	return out;
}

// Eight hexadecimal digits, as the page hands a CRC32 over; none for any
// other text.
std::optional<std::uint32_t> parse_hex32(std::string_view digits)
{
	if (digits.size() != 8)
		return std::nullopt;
	std::uint32_t value = 0;
	for (char c : digits) {
		int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
		if (digit < 0)
			return std::nullopt;
		value = value << 4 | static_cast<std::uint32_t>(digit);
	}
	return value;
}

// The files the page asked about last, for tw_choose_set, which takes
// them: their names are held here, as the members only view them.
struct HeldMember {
	std::string name;
	std::uint64_t size;
	std::optional<std::uint32_t> crc32;
};
std::vector<HeldMember> members;

int set_number(const GameSet* set)
{
	return set == nullptr ? -1 : static_cast<int>(set - game_sets.data());
}

const GameSet* set_at(int number)
{
	return number >= 0 && static_cast<std::size_t>(number) < game_sets.size() ? &game_sets[static_cast<std::size_t>(number)] : nullptr;
}

// Whether a member is a chip of `set`: by its name, or, named as no chip,
// by its sum at a chip's size.
bool is_chip_of(const HeldMember& member, const GameSet* set)
{
	if (auto chip = chip_named(member.name))
		return chip->set == set;
	if (member.size != chip_size || !member.crc32)
		return false;
	auto chip = chip_summed(*member.crc32);
	return chip && chip->set == set;
}

constexpr std::array<const char*, 6> finding_words{"none", "whole", "half", "mixed", "several", "wrong-size"};

std::string chosen_words(const SetChoice& choice, const std::vector<std::size_t>& at)
{
	auto member = [&at](const std::optional<std::size_t>& k) {
		return k ? std::to_string(at[*k]) : std::string("-1");
	};
	std::string out = std::string(finding_words[static_cast<std::size_t>(choice.finding)]) + " " +
	                  std::to_string(set_number(choice.set)) + " " + member(choice.chips[0]) + " " +
	                  member(choice.chips[1]) + " " + std::to_string(choice.missing) + " " +
	                  std::to_string(choice.finding == SetFinding::WrongSize ? at[choice.wrong] : 0);
	for (const GameSet* set : choice.sets)
		out += " " + std::to_string(set_number(set));
	return out;
}

const std::uint8_t* hand_over_made(Image& image, std::vector<std::uint8_t> bytes)
{
	image.made = std::move(bytes);
	return image.made.data();
}

}  // namespace

extern "C" {

// Opens an image of `size` bytes, which the page's reader of the number
// returned reads; 0 when the program takes no image that large (4 GiB or
// more).
EMSCRIPTEN_KEEPALIVE std::uint32_t tw_open(double size)
{
	if (!(size >= 0 && size <= std::numeric_limits<std::uint32_t>::max()))
		return 0;
	do
		++last_image;
	while (last_image == 0 || images.contains(last_image));
	images[last_image] = Image{.size = static_cast<std::uint32_t>(size)};
	return last_image;
}

// Lets an image go, with all that was made of it.
EMSCRIPTEN_KEEPALIVE void tw_close(std::uint32_t id)
{
	images.erase(id);
	passes.erase(id);
}

// How many images are open: after every answer, none but the one chosen.
EMSCRIPTEN_KEEPALIVE std::uint32_t tw_open_images()
{
	return static_cast<std::uint32_t>(images.size());
}

// The game in the image, as a GameId; 0 for none.
EMSCRIPTEN_KEEPALIVE int tw_detect(std::uint32_t id)
{
	Image& image = image_of(id);
	image.game = find_game(detect_game(reader(id), image.size));
	return image.game == nullptr ? 0 : static_cast<int>(image.game->id);
}

// The game that the image would hold without a copier's header in front.
EMSCRIPTEN_KEEPALIVE int tw_detect_behind_header(std::uint32_t id)
{
	return static_cast<int>(detect_game_behind_copier_header(reader(id), image_of(id).size));
}

// The switch byte an earlier run built into the image; -1 for none.
EMSCRIPTEN_KEEPALIVE int tw_built_in_switches(std::uint32_t id)
{
	Image& image = image_of(id);
	if (image.game == nullptr)
		return -1;
	auto value = built_in_switches(*image.game, reader(id), image.size);
	return value ? *value : -1;
}

// The CRC32 of the image as it stands, such as a zip's entry after
// inflating, in hex; empty when it cannot be read.
EMSCRIPTEN_KEEPALIVE const char* tw_crc32(std::uint32_t id)
{
	std::uint32_t crc = 0;
	bool read = read_blocks(reader(id), image_of(id).size,
	                        [&crc](std::uint64_t, std::span<std::uint8_t> block) { crc = crc32(block, crc); });
	return hand_over(read ? crc32_hex(crc) : "");
}

// Begins one read of the image for its checksums (see Pass), which
// the page feeds a piece at a time with tw_pass_piece and ends with
// tw_pass_end; any pass of the image before is dropped. Answers where the
// page puts each piece, of up to tw_pass_room bytes.
EMSCRIPTEN_KEEPALIVE std::uint8_t* tw_pass_begin(std::uint32_t id, int as_is, int value)
{
	Image& image = image_of(id);
	if (!images.contains(id))
		return nullptr;
	Pass& pass = passes[id] = Pass{};
	pass.as_is = as_is;
	pass.source = as_is == as_is_all && image.game != nullptr && !image.source_crc;
	pass.patched = value >= 0 && image.game != nullptr;
	pass.switches = static_cast<std::uint8_t>(value);
	pass.value = value;
	pass.piece.resize(piece_room);
	return pass.piece.data();
}

EMSCRIPTEN_KEEPALIVE std::uint32_t tw_pass_room()
{
	return piece_room;
}

// Takes the next `length` bytes of the image, put where tw_pass_begin
// said.
EMSCRIPTEN_KEEPALIVE void tw_pass_piece(std::uint32_t id, std::uint32_t length)
{
	auto found = passes.find(id);
	if (found == passes.end())
		return;
	Pass& pass = found->second;
	Image& image = image_of(id);
	if (length > pass.piece.size() || pass.at > image.size || image.size - pass.at < length) {
		pass.at = std::numeric_limits<std::uint64_t>::max();  // not the image's: fails at its end
		return;
	}
	take_piece(image.game, pass, std::span(pass.piece).first(length));
}

// The checksums of the pass, in hex, one space apart: with `as_is`, the
// image's CRC32, its SHA-1 and the CRC32 of the untouched ROM that the BPS
// is made for (of the image itself when it holds no game); then, for a
// setting of a detected game, the CRC32 and SHA-1 of the patched image.
// Empty when the pass did not take the whole image.
EMSCRIPTEN_KEEPALIVE const char* tw_pass_end(std::uint32_t id)
{
	auto found = passes.find(id);
	if (found == passes.end())
		return hand_over("");
	std::string out = pass_result(image_of(id), found->second);
	passes.erase(found);
	return hand_over(out);
}

// The CRC32s of the image (from its pass of the CRC32 alone), of the
// untouched ROM and of the image with a setting (>= 0), in hex, one space
// apart, found from the bytes at the game's sites alone; the untouched
// ROM's is the image's where it holds no game, and a setting's is there
// only for a game. Empty before that pass, or when a site cannot be read.
EMSCRIPTEN_KEEPALIVE const char* tw_crcs(std::uint32_t id, int value)
{
	Image& image = image_of(id);
	if (!image.crc)
		return hand_over("");
	std::uint32_t source = *image.crc;
	std::uint32_t target = *image.crc;
	if (image.game != nullptr) {
		auto switches = static_cast<std::uint8_t>(value);
		for (const Change& site : setting_changes(*image.game, switches, image.size)) {
			std::vector<std::uint8_t> held(site.bytes.size());
			if (read_page_image(id, site.offset, held.data(), held.size()) != held.size())
				return hand_over("");
			std::vector<std::uint8_t> untouched = held;
			unpatch_block(*image.game, site.offset, untouched);
			source = crc32_changed(source, image.size, site.offset, held, untouched);
			target = crc32_changed(target, image.size, site.offset, held, site.bytes);
		}
		image.source_crc = source;
		if (value >= 0) {
			image.summed = value;
			image.target_crc = target;
		}
	}
	std::string out = crc32_hex(*image.crc) + " " + crc32_hex(source);
	if (image.game != nullptr && value >= 0)
		out += " " + crc32_hex(target);
	return hand_over(out);
}

// The changes that a setting makes, laid one after another as a 4-byte
// offset, a 4-byte length (both little-endian) and the bytes; their size is
// in tw_made_size. None when no game was detected.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* tw_changes(std::uint32_t id, int value)
{
	Image& image = image_of(id);
	std::vector<std::uint8_t> out;
	if (image.game != nullptr) {
		for (const Change& change : setting_changes(*image.game, static_cast<std::uint8_t>(value), image.size)) {
			auto size = static_cast<std::uint32_t>(change.bytes.size());
			for (std::uint32_t number : {change.offset, size})
				for (int shift = 0; shift < 32; shift += 8)
					out.push_back(static_cast<std::uint8_t>(number >> shift));
			out.insert(out.end(), change.bytes.begin(), change.bytes.end());
		}
	}
	return hand_over_made(image, std::move(out));
}

// The IPS patch that builds the setting into any ROM of the game: its
// records hold the whole patched instruction at every site; with
// `headered`, for the file that holds the image behind a copier's header.
// None when no game was detected.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* tw_ips(std::uint32_t id, int value, int headered)
{
	Image& image = image_of(id);
	std::vector<std::uint8_t> ips;
	auto switches = static_cast<std::uint8_t>(value);
	if (image.game != nullptr)
		ips = headered != 0 ? make_ips_behind_copier_header(*image.game, switches, image.size)
		                    : make_ips(*image.game, switches, image.size);
	return hand_over_made(image, std::move(ips));
}

// The BPS patch from the game's untouched ROM to its copy with the setting,
// with `metadata` (UTF-8) saying what the setting does. The CRC32s it
// carries come from the last pass where it was made for this setting, and
// otherwise from a read of its own. None when no game was detected or the
// image could not be read.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* tw_bps(std::uint32_t id, int value, const char* metadata)
{
	Image& image = image_of(id);
	std::vector<std::uint8_t> bps;
	if (image.game != nullptr) {
		auto switches = static_cast<std::uint8_t>(value);
		if (image.source_crc && image.summed == value)
			bps = make_bps(*image.game, switches, image.size, metadata, {*image.source_crc, image.target_crc});
		else
			bps = make_bps(*image.game, switches, reader(id), image.size, metadata);
	}
	return hand_over_made(image, std::move(bps));
}

// The size of what tw_changes, tw_ips or tw_bps handed over last for the
// image.
EMSCRIPTEN_KEEPALIVE std::uint32_t tw_made_size(std::uint32_t id)
{
	return static_cast<std::uint32_t>(image_of(id).made.size());
}

EMSCRIPTEN_KEEPALIVE const char* tw_title(int game)
{
	const GamePatch* row = find_game(static_cast<GameId>(game));
	return hand_over(row == nullptr ? "" : std::string(row->title));
}

EMSCRIPTEN_KEEPALIVE const char* tw_detection_line(int game, const char* name)
{
	return hand_over(detection_line(static_cast<GameId>(game), name));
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

// The IPS patch's name; with `headered`, of the one for the file with its
// copier's header, which says so before its extension.
EMSCRIPTEN_KEEPALIVE const char* tw_ips_name(const char* name, int headered)
{
	std::string patch = ips_name(name);
	if (headered != 0)
		patch.insert(patch.size() - std::string_view(".ips").size(), " (headered)");
	return hand_over(patch);
}

EMSCRIPTEN_KEEPALIVE const char* tw_bps_name(const char* name)
{
	return hand_over(bps_name(name));
}

// How many bytes from an image's start detection reads: a zip's file
// whose first this many bytes hold no game is inflated no further.
EMSCRIPTEN_KEEPALIVE double tw_detection_reach()
{
	return detection_reach();
}

// One more file of those chosen together or held in one zip: its name,
// its size, and its CRC32 in hex where it is known ("" where not).
EMSCRIPTEN_KEEPALIVE void tw_set_member(const char* name, double size, const char* crc32_hex)
{
	members.push_back({name, size >= 0 ? static_cast<std::uint64_t>(size) : 0, parse_hex32(crc32_hex)});
}

// What the files given since the last call hold as sets, which lets them
// go: the finding ("none", "whole", "half", "mixed", "several" or
// "wrong-size"), the set's number (-1 for none), the members that are its
// ic3 and ic2 (-1 for none), the chip missing (0 for ic3, 1 for ic2), the
// member of the wrong size, and the numbers of the sets it names, all
// one space apart. With `pick` a set's number, only that set's chips are
// looked at, so that a zip of several games gives the one the user picked.
EMSCRIPTEN_KEEPALIVE const char* tw_choose_set(int pick)
{
	const GameSet* picked = set_at(pick);
	std::vector<SetMember> viewed;
	std::vector<std::size_t> numbers;
	for (std::size_t k = 0; k < members.size(); ++k)
		if (picked == nullptr || is_chip_of(members[k], picked)) {
			viewed.push_back({members[k].name, members[k].size, members[k].crc32});
			numbers.push_back(k);
		}
	std::string out = chosen_words(choose_set(viewed), numbers);
	members.clear();
	return hand_over(out);
}

// A set by its number, one fact a line: its name, its game, its chips' size,
// then for ic3 and ic2 in turn MAME's name, CRC32 and SHA-1; empty for no
// set.
EMSCRIPTEN_KEEPALIVE const char* tw_set_facts(int number)
{
	const GameSet* set = set_at(number);
	if (set == nullptr)
		return hand_over("");
	std::string out = std::string(set->name) + "\n" + std::to_string(static_cast<int>(set->game)) + "\n" + std::to_string(chip_size);
	for (const SetChip& chip : set->chips)
		out += "\n" + std::string(chip.name) + "\n" + crc32_hex(chip.crc32) + "\n" + std::string(chip.sha1);
	return hand_over(out);
}

// Whether a chip of a set, ic3 (0) or ic2 (1), summed as given in hex, is
// MAME's dump of it.
EMSCRIPTEN_KEEPALIVE int tw_chip_is_mames(int number, int chip, const char* crc32_hex, const char* sha1)
{
	const GameSet* set = set_at(number);
	if (set == nullptr || chip < 0 || chip > 1)
		return 0;
	auto crc = parse_hex32(crc32_hex);
	return crc && chip_is_mames(set->chips[static_cast<std::size_t>(chip)], *crc, sha1) ? 1 : 0;
}

// The set whose two chips, joined as MAME's, make an image of this CRC32
// (in hex) and size; -1 for none.
EMSCRIPTEN_KEEPALIVE int tw_set_of_joined_image(const char* crc32_hex, double size)
{
	auto crc = parse_hex32(crc32_hex);
	if (!crc || !(size >= 0))
		return -1;
	return set_number(set_of_joined_image(*crc, static_cast<std::uint64_t>(size)));
}

// The fewest bytes an image holding any game can have: a zip's smaller
// files are never inflated.
EMSCRIPTEN_KEEPALIVE double tw_smallest_image()
{
	return smallest_image_with_game();
}

}  // extern "C"
