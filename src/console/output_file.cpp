#include "console/output_file.hpp"

#include <optional>
#include <system_error>

#include "platform/platform.hpp"

namespace fs = std::filesystem;

namespace tarnwick {
namespace {

// As many links as the system itself follows in one path.
constexpr int max_links = 40;

// Where the system writes through a symbolic link, the file it names is the
// one that gets replaced, and the link stays. Nothing when a link cannot be
// read or the chain does not end in that many links.
std::optional<fs::path> follow_links(fs::path path)
{
	for (int hops = 0;; ++hops) {
		std::error_code error;
		std::optional<fs::path> next = platform::link_to_follow(path, error);
		if (error || (next && hops == max_links))
			return std::nullopt;
		if (!next)
			return path;
		path = next->is_absolute() ? *next : path.parent_path() / *next;
	}
}

// What a look that says whether the output is the input makes of it. A
// look that fails cannot show that it is not the input, so the output is
// refused then.
OutputFile::Opened from_look(std::optional<bool> same)
{
	if (!same)
		return OutputFile::Opened::no;
	return *same ? OutputFile::Opened::is_input : OutputFile::Opened::yes;
}

// The first of the looks at each input that does not show the output free
// to take the image, or yes when none does.
template <typename Look>
OutputFile::Opened each_input(std::span<const InputFile> inputs, Look look)
{
	for (const InputFile& input : inputs)
		if (OutputFile::Opened opened = from_look(look(input)); opened != OutputFile::Opened::yes)
			return opened;
	return OutputFile::Opened::yes;
}

// What an opened output is: an input, where the messages go, or free to
// take the image.
OutputFile::Opened check(std::FILE* output, std::span<const InputFile> inputs)
{
	OutputFile::Opened opened =
		each_input(inputs, [output](const InputFile& input) { return platform::same_file(output, input.file->get()); });
	if (opened == OutputFile::Opened::yes && platform::is_standard_output(output))
		return OutputFile::Opened::no;
	return opened;
}

// The same for an existing file at the output path, which may also be an
// input's own entry under another name where the files look like two.
OutputFile::Opened check_file(const File& output, const fs::path& target, std::span<const InputFile> inputs)
{
	auto by_path = [&target](const InputFile& input) { return platform::same_file(target, input.file->get()); };
	auto by_entry = [&target](const InputFile& input) { return platform::same_entry(target, input.path); };
	OutputFile::Opened opened = output ? check(output.get(), inputs) : each_input(inputs, by_path);
	if (opened == OutputFile::Opened::yes)
		opened = each_input(inputs, by_entry);
	// A file that cannot be opened for writing takes no image either way.
	return opened == OutputFile::Opened::yes && !output ? OutputFile::Opened::no : opened;
}

}  // namespace

OutputFile::Opened OutputFile::open(std::string_view path, std::span<const InputFile> inputs)
{
	discard();
	fs::path given = to_path(path);
	// A path that names no file (empty, or ending in a separator) cannot
	// take the image.
	if (given.filename().empty())
		return Opened::no;
	switch (platform::kind_of(given)) {
	case platform::Kind::device: {
		mode_ = Mode::direct;
		file_ = File(platform::open_existing_for_writing(given));
		Opened opened = file_ ? check(file_.get(), inputs) : Opened::no;
		if (opened != Opened::yes)
			file_.close();
		return opened;
	}
	case platform::Kind::file:
		return open_file(given, true, inputs);
	case platform::Kind::missing:
		return open_file(given, false, inputs);
	case platform::Kind::directory:
	case platform::Kind::unreachable:
		break;
	}
	return Opened::no;
}

OutputFile::Opened OutputFile::open_file(const fs::path& given, bool exists, std::span<const InputFile> inputs)
{
	std::optional<fs::path> target = follow_links(given);
	if (!target)
		return Opened::no;
	target_ = *target;
	// Opening the file that stands there without creating or emptying it
	// shows that it may be written, and changes nothing in it. A file that
	// cannot be opened so may still be the input, which is worth saying.
	File existing;
	if (exists) {
		existing = File(platform::open_existing_for_writing(target_));
		Opened opened = check_file(existing, target_, inputs);
		if (opened != Opened::yes)
			return opened;
	}
	if (!exists || platform::can_replace(target_)) {
		std::error_code error;
		file_ = File(platform::create_temp_file(target_, temp_, error));
		if (file_) {
			mode_ = Mode::replace;
			if (existing)
				platform::copy_attributes(existing.get(), file_.get());
			return Opened::yes;
		}
		// Only a folder that refuses this user a new file sends the image
		// into the old one; a full or failing disk leaves that file alone.
		if (error != std::errc::permission_denied && error != std::errc::operation_not_permitted)
			return Opened::no;
	}
	if (!existing)
		return Opened::no;
	// The folder takes no new file, or keeps this user from replacing the
	// one there: the image goes into that file.
	mode_ = Mode::in_place;
	file_ = std::move(existing);
	return Opened::yes;
}

std::error_code OutputFile::commit(std::uint64_t size)
{
	if (std::error_code error = platform::flush_file(file_.get()))
		return error;
	// A longer old file must not keep its tail.
	if (mode_ == Mode::in_place)
		if (std::error_code error = platform::truncate_file(file_.get(), size))
			return error;
	std::error_code synced = mode_ == Mode::direct ? platform::sync_device(file_.get()) : platform::sync_file(file_.get());
	if (synced)
		return synced;
	// Only now is the new file one that would outlive the run.
	if (mode_ == Mode::replace)
		if (std::error_code error = platform::keep_temp_file(file_.get(), target_, temp_))
			return error;
	if (std::error_code error = file_.close())
		return error;
	if (mode_ != Mode::replace)
		return {};
	if (std::error_code error = platform::replace_file(temp_, target_))
		return error;
	platform::disarm_temp_file();
	temp_.clear();
	// Until the folder is synced, a power cut can undo the rename.
	return platform::sync_folder(target_.parent_path());
}

void OutputFile::discard()
{
	file_.close();
	if (temp_.empty())
		return;
	platform::remove_file(temp_);
	platform::disarm_temp_file();
	temp_.clear();
}

}  // namespace tarnwick
