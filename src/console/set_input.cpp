#include "console/set_input.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "console/zip_input.hpp"
#include "platform/platform.hpp"
#include "rules/checksum.hpp"
#include "rules/derived_names.hpp"
#include "rules/detect.hpp"
#include "rules/sets.hpp"

namespace fs = std::filesystem;

namespace tarnwick {
namespace {

// A file that may be a chip: its name as the rules match it, where it is
// opened, its path as the messages show it (the folder as it was given,
// then the name), its size and, once summed, its CRC32.
struct Candidate {
	std::string name;
	fs::path path;
	std::string shown;
	std::uint64_t size = 0;
	std::optional<std::uint32_t> crc32;
	std::optional<zip::Entry> entry;  // a zip's file, read out of the archive
};

std::string utf8(const fs::path& path)
{
	std::u8string text = path.u8string();
	return {text.begin(), text.end()};
}

// The separator a shown path gets between a folder and a name in it.
constexpr char separator = fs::path::preferred_separator == '\\' ? '\\' : '/';

// The CRC32 of an open file's first `size` bytes; nothing when they cannot
// all be read.
std::optional<std::uint32_t> crc32_of(const File& file, std::uint64_t size)
{
	std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
	if (read_at(file, 0, bytes) != bytes.size())
		return std::nullopt;
	return crc32(bytes);
}

// A renamed chip is known by its sum, which only a file of a chip's size
// without a chip's name needs.
void sum_if_unnamed_chip(Candidate& file)
{
	if (file.crc32 || file.size != chip_size || chip_named(file.name))
		return;
	File open(platform::open_for_reading(file.path));
	if (open)
		file.crc32 = crc32_of(open, file.size);
}

// The regular files of a folder, by name; nothing when it cannot be listed,
// or a file in it cannot be looked at. `shown` is the folder as a message
// shows it, with its separator.
std::optional<std::vector<Candidate>> files_in(const fs::path& folder, const std::string& shown)
{
	std::optional<std::vector<platform::FolderFile>> listed = platform::regular_files_in(folder);
	if (!listed)
		return std::nullopt;
	std::vector<Candidate> files;
	for (const platform::FolderFile& file : *listed) {
		std::string name = utf8(file.name);
		files.push_back({name, folder / file.name, shown + name, file.size, std::nullopt, std::nullopt});
	}
	std::sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) { return a.name < b.name; });
	return files;
}

std::vector<SetMember> members_of(const std::vector<Candidate>& files)
{
	std::vector<SetMember> members(files.size());
	std::transform(files.begin(), files.end(), members.begin(),
	               [](const Candidate& file) { return SetMember{file.name, file.size, file.crc32}; });
	return members;
}

// Reads a chip whole into its place in the image and gives the CRC32 of
// what it read; nothing when it refused the run.
using ReadChip =
	std::function<std::optional<std::uint32_t>(std::size_t chip, const Candidate& file, std::span<std::uint8_t> into)>;

// A chip of a folder, from its own file, which stays open for the output's
// check.
std::optional<std::uint32_t> read_chip_file(PatchRun& run, std::size_t chip, const Candidate& file,
                                            std::span<std::uint8_t> into)
{
	run.chips[chip] = File(platform::open_for_reading(file.path));
	run.chip_paths[chip] = file.path;
	if (!run.chips[chip]) {
		fail(run, "Error opening input file " + file.shown);
		return std::nullopt;
	}
	std::error_code error;
	if (platform::read_bytes(run.chips[chip].get(), into, error) != into.size()) {
		fail(run, reading_failure(file.shown, error));
		return std::nullopt;
	}
	return crc32(into);
}

ReadChip chip_files(PatchRun& run)
{
	return [&run](std::size_t chip, const Candidate& file, std::span<std::uint8_t> into) {
		return read_chip_file(run, chip, file, into);
	};
}

// A chip of a zip, inflated straight into its place; the stream checks its
// CRC32 against the archive's, which is then the chip's.
std::optional<std::uint32_t> read_chip_entry(PatchRun& run, const zip::Entry& entry, std::span<std::uint8_t> into)
{
	// The stream gives no more than the directory's size, a chip's.
	auto place = [into](std::uint64_t offset, std::span<std::uint8_t> block) {
		if (offset + block.size() > into.size())
			return false;
		std::copy(block.begin(), block.end(), into.begin() + static_cast<std::ptrdiff_t>(offset));
		return true;
	};
	std::error_code error;
	zip::EntryRead read = zip::stream_entry(archive_reader(run.input, error), run.archive_size, entry, place);
	if (error || read.status == zip::EntryRead::Status::unread) {
		fail(run, reading_failure(run.input_path, error));
		return std::nullopt;
	}
	if (read.status != zip::EntryRead::Status::done) {
		fail(run, zip_problem(run.input_path, read.why.value_or(zip::Message{"zip.zip64", {}})));
		return std::nullopt;
	}
	return entry.crc32;
}

// Takes what the files hold: one whole set, read and joined, or the reason
// it is refused.
bool take_set(PatchRun& run, const SetChoice& choice, const std::vector<Candidate>& files, const ReadChip& read)
{
	switch (choice.finding) {
	case SetFinding::None:
		return fail(run, detection_line(GameId::None, run.input_path));
	case SetFinding::WrongSize:
		return fail(run, wrong_size_line(files[choice.wrong].shown, files[choice.wrong].size));
	case SetFinding::Half:
	case SetFinding::Mixed:
	case SetFinding::Several:
		return fail(run, set_refusal(run.input_path, choice));
	case SetFinding::Whole:
		break;
	}
	run.image.assign(set_image_size, 0);
	std::array<ChipSums, 2> sums;
	for (std::size_t chip = 0; chip < sums.size(); ++chip) {
		auto bytes = std::span(run.image).subspan(chip * chip_size, chip_size);
		std::optional<std::uint32_t> crc = read(chip, files[*choice.chips[chip]], bytes);
		if (!crc)
			return false;
		// A chip whose CRC32 is not MAME's is named by that alone: only a
		// chip that may be MAME's dump needs its SHA-1 too.
		sums[chip].crc32 = *crc;
		if (sums[chip].crc32 == choice.set->chips[chip].crc32) {
			Sha1 sha;
			sha1_update(sha, bytes);
			sums[chip].sha1 = sha1_hex(sha);
		}
	}
	run.size = set_image_size;
	run.set_line = joined_line(*choice.set, sums);
	return true;
}

// The folder's file that is the partner of `chip`: by name, or, where no
// file bears its name, by its sum.
std::optional<Candidate> partner_in(std::vector<Candidate>& files, const ChipOfSet& chip)
{
	const SetChip& partner = chip.set->chips[1 - chip.chip];
	for (const Candidate& file : files)
		if (auto named = chip_named(file.name); named && named->set == chip.set && named->chip != chip.chip)
			return file;
	for (Candidate& file : files) {
		sum_if_unnamed_chip(file);
		if (file.crc32 == partner.crc32)
			return file;
	}
	return std::nullopt;
}

}  // namespace

bool read_set_folder(PatchRun& run)
{
	std::string shown(without_trailing_separators(run.input_path));
	if (shown.find_last_of("/\\") != shown.size() - 1)
		shown += separator;
	fs::path folder = to_path(run.input_path);
	std::optional<std::vector<Candidate>> files = files_in(folder, shown);
	if (!files)
		return fail(run, "Error opening input file " + run.input_path);
	for (Candidate& file : *files)
		sum_if_unnamed_chip(file);
	run.folder = to_path(without_trailing_separators(run.input_path));
	return take_set(run, choose_set(members_of(*files)), *files, chip_files(run));
}

std::optional<bool> read_set_of_chip(PatchRun& run, std::optional<std::uint64_t> size)
{
	fs::path path = to_path(run.input_path);
	Candidate given{utf8(path.filename()), path, run.input_path, size.value_or(0), std::nullopt, std::nullopt};
	std::optional<ChipOfSet> chip = chip_named(given.name);
	if (!chip && size == chip_size)
		if ((given.crc32 = crc32_of(run.input, chip_size)))
			chip = chip_summed(*given.crc32);
	if (!chip || !size)
		return std::nullopt;

	std::vector<Candidate> both{given};
	if (given.size == chip_size) {
		std::string shown = run.input_path.substr(0, run.input_path.size() - given.name.size());
		fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
		std::optional<std::vector<Candidate>> beside = files_in(folder, shown);
		if (!beside)
			return fail(run, "Error opening input file " + (shown.empty() ? std::string(".") : shown));
		if (std::optional<Candidate> partner = partner_in(*beside, *chip))
			both.push_back(*partner);
	}
	// The chip given is read again, as its partner is.
	run.input.close();
	return take_set(run, choose_set(members_of(both)), both, chip_files(run));
}

std::optional<bool> read_set_of_zip(PatchRun& run, std::uint64_t size)
{
	std::error_code error;
	zip::Directory directory = zip::read_directory(archive_reader(run.input, error), size);
	// A directory that could not be read may have named chips, which are
	// never to be taken for an image; a refused one is told so as any zip
	// is.
	if (error || directory.unread) {
		fail(run, reading_failure(run.input_path, error));
		return false;
	}
	if (directory.not_zip || directory.refusal)
		return std::nullopt;
	std::vector<Candidate> files;
	for (const zip::Entry& entry : directory.entries)
		if (!entry.folder)
			files.push_back({entry.name, {}, entry.name + " in " + run.input_path, entry.size, entry.crc32, entry});
	SetChoice choice = choose_set(members_of(files));
	if (choice.finding == SetFinding::None)
		return std::nullopt;
	run.archive_size = size;
	return take_set(run, choice, files, [&run](std::size_t, const Candidate& file, std::span<std::uint8_t> into) {
		return read_chip_entry(run, *file.entry, into);
	});
}

}  // namespace tarnwick
