#include "console/zip_input.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

#include "console/dialogue.hpp"
#include "console/set_input.hpp"
#include "platform/platform.hpp"
#include "rules/detect.hpp"

namespace tarnwick {
namespace {

// The program's words for each reason the page gives, by the page's key,
// with the same placeholders.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> zip_words{{
	{"zip.no-directory",
	 "it begins as a zip archive does, but its directory, at the end of a zip archive, is missing: it is damaged or cut short"},
	{"zip.zip64", "it is a zip64 archive, which Tarnwick does not open: unzip it first"},
	{"zip.split", "it is one part of an archive split over several files: join or unzip it first"},
	{"zip.directory-past-end", "its directory points past its end: it is damaged or cut short"},
	{"zip.directory-damaged", "its directory is damaged"},
	{"zip.overlap",
	 "{name} and {other} overlap in the archive, as the files of a zip bomb do: it is damaged or made to overload whatever "
	 "unzips it"},
	{"zip.encrypted", "{name} is encrypted, which Tarnwick cannot open: unzip it with its password first"},
	{"zip.compressed", "{name} is compressed as {how}, which Tarnwick cannot open (it opens stored and deflated files): unzip it first"},
	{"zip.damaged", "{name} is damaged: {why}"},
	{"zip.no-file", "the archive holds no file"},
	{"zip.only-folders", "the archive holds no file, only {folders}"},
	{"zip.too-many",
	 "{count} of its files are large enough to hold a game, more than Tarnwick reads in one archive ({most}): unzip it first"},
	{"zip.too-large", "its files would inflate to {size}, more than Tarnwick inflates for one archive ({most}): unzip it first"},
	{"zip.nested",
	 "{name} is a zip archive itself, which Tarnwick does not open inside another: unzip {zip} first, then run Tarnwick on {base}"},
	{"zip.no-game", "none of its {count} files holds a supported game: it holds {files}"},
	{"zip.several-games", "{count} of its files hold a supported game: {files}. Unzip the one you want, then run Tarnwick on it"},
}};

bool named_zip(std::string_view path)
{
	constexpr std::string_view extension = ".zip";
	return path.size() >= extension.size() &&
	       std::equal(extension.begin(), extension.end(), path.end() - static_cast<std::ptrdiff_t>(extension.size()),
	                  [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); });
}

bool fail_reading(PatchRun& run, const std::error_code& error)
{
	return fail(run, reading_failure(run.input_path, error));
}

}  // namespace

std::string zip_problem(const std::string& path, const zip::Message& why)
{
	auto words = std::find_if(zip_words.begin(), zip_words.end(), [&](const auto& row) { return row.first == why.key; });
	std::string_view text = words == zip_words.end() ? why.key : words->second;
	std::string line = path + ": ";
	for (std::size_t at = 0; at < text.size();) {
		std::size_t open = text.find('{', at);
		std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
		if (close == std::string_view::npos) {
			line += text.substr(at);
			break;
		}
		line += text.substr(at, open - at);
		line += why.arg(text.substr(open + 1, close - open - 1));
		at = close + 1;
	}
	return line;
}

zip::ReadAt archive_reader(const File& archive, std::error_code& error)
{
	return [&archive, &error](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
		if (error)
			return 0;
		if ((error = platform::seek_to(archive.get(), offset)))
			return 0;
		return platform::read_bytes(archive.get(), into, error);
	};
}

std::optional<bool> detect_in_zip(PatchRun& run)
{
	std::array<std::uint8_t, 4> head{};
	bool begins = read_at(run.input, 0, head) == head.size() && zip::starts_as_zip(head);
	std::optional<std::uint64_t> size = platform::seek_end(run.input.get());
	if (!size)
		return std::nullopt;
	// Any other file is an archive where one ends it, such as a program with
	// an archive appended (a self-extracting archive, which unzip opens); one
	// of 4 GiB or more only where it begins or is named as one, since only
	// zip64 makes an archive so large.
	if (!begins && !named_zip(run.input_path) && *size > std::numeric_limits<std::uint32_t>::max())
		return std::nullopt;
	// Chips of a set are never taken one for the image.
	if (std::optional<bool> set = read_set_of_zip(run, *size))
		return set;
	std::error_code error;
	zip::Choice choice = zip::choose_entry(archive_reader(run.input, error), *size, run.input_path);
	if (error)
		return fail_reading(run, error);
	switch (choice.kind) {
	case zip::Choice::Kind::not_zip:
		// A file named .zip that is none is refused as any other image is.
		if (!begins)
			return std::nullopt;
		return fail(run, zip_problem(run.input_path, *choice.refusal));
	case zip::Choice::Kind::unread:
		return fail_reading(run, error);
	case zip::Choice::Kind::refused:
		return fail(run, zip_problem(run.input_path, *choice.refusal));
	case zip::Choice::Kind::taken:
		break;
	}
	if (choice.game == GameId::None)
		return fail(run, detection_line(GameId::None, run.input_path));
	run.game = choice.game;
	run.size = choice.entry->size;
	run.archive_size = *size;
	run.zip_entries = {*choice.entry};
	say(detection_line(run.game, run.input_path));
	return true;
}

}  // namespace tarnwick
