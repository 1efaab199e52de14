// The program's zip reader over arbitrary archive bytes: the directory, the
// choice of the file to patch, and that file streamed again as the copy
// streams it. Every name shown is valid UTF-8 within its 160 bytes with no
// control character; every entry lies inside the archive before the one
// after it; a file taken streams again in order to exactly its size, with
// its CRC32 good, and holds the game its first bytes were found to hold.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rules/detect.hpp"
#include "rules/zip.hpp"
#include "zip_writer.hpp"

namespace {

using namespace tarnwick;

void check(bool property)
{
	if (!property)
		std::abort();
}

void check_name(const std::string& name)
{
	check(name.size() <= 160);
	for (std::size_t at = 0; at < name.size();) {
		auto lead = static_cast<unsigned char>(name[at]);
		std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
		check(lead >= 0x20 && lead != 0x7F && (lead < 0x80 || lead >= 0xC2) && at + length <= name.size());
		for (std::size_t k = 1; k < length; ++k)
			check((static_cast<unsigned char>(name[at + k]) & 0xC0) == 0x80);
		// U+0080 to U+009F, the C1 controls.
		check(lead != 0xC2 || static_cast<unsigned char>(name[at + 1]) >= 0xA0);
		at += length;
	}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	const std::vector<std::uint8_t> archive(data, data + size);
	auto read_at = test::archive_reader(archive);
	zip::Directory directory = zip::read_directory(read_at, size);
	for (const zip::Entry& entry : directory.entries) {
		check_name(entry.name);
		check_name(entry.base);
		check(std::uint64_t{entry.offset} + 30 + entry.compressed <= entry.end && entry.end <= size);
	}
	zip::Choice choice = zip::choose_entry(read_at, size, "fuzz.zip");
	check(choice.kind != zip::Choice::Kind::unread);
	if (choice.kind != zip::Choice::Kind::taken || choice.game == GameId::None)
		return 0;
	std::vector<std::uint8_t> image;
	zip::EntryRead read = zip::stream_entry(read_at, size, *choice.entry, [&image](std::uint64_t offset, std::span<std::uint8_t> block) {
		check(offset == image.size());
		image.insert(image.end(), block.begin(), block.end());
		return true;
	}, 1000);
	check(read.status == zip::EntryRead::Status::done);
	check(image.size() == choice.entry->size);
	check(detect_game(test::reader(image), static_cast<std::uint32_t>(image.size())) == choice.game);
	return 0;
}
