#include "patch/output_file.hpp"

#include <system_error>

#include "platform/platform.hpp"

namespace fs = std::filesystem;

namespace tarnwick {
namespace {

// A symbolic link is written through: the file it names is the one that
// gets replaced, and the link stays. A loop or a broken chain is left to the
// open that follows to report.
fs::path follow_links(fs::path path)
{
	std::error_code ec;
	for (int hops = 0; hops < 40 && fs::is_symlink(path, ec); ++hops) {
		fs::path next = fs::read_symlink(path, ec);
		if (ec)
			break;
		path = next.is_absolute() ? next : path.parent_path() / next;
	}
	return path;
}

bool can_write_existing(const fs::path& path)
{
	// Opening for appending changes nothing in the file.
	File probe(platform::open_file(path, "ab"));
	return probe && probe.close();
}

}  // namespace

bool OutputFile::open(std::string_view path)
{
	discard();
	target_ = follow_links(to_path(path));
	std::error_code ec;
	fs::file_status status = fs::status(target_, ec);
	// A path that names no file (empty, or ending in a separator) or names
	// a directory cannot take the image.
	if (target_.filename().empty() || fs::is_directory(status))
		return false;
	if (platform::is_device(target_)) {
		file_ = File(platform::open_file(target_, "wb"));
		return bool(file_);
	}
	if (fs::exists(status) && !can_write_existing(target_))
		return false;
	file_ = File(platform::create_temp_file(target_, temp_));
	if (!file_)
		return false;
	// A replaced file keeps its permissions.
	if (fs::exists(status))
		fs::permissions(temp_, status.permissions(), ec);
	return true;
}

std::optional<std::string> OutputFile::commit()
{
	if (std::fflush(file_.get()) != 0)
		return last_error();
	if (!temp_.empty() && !platform::sync_file(file_.get()))
		return last_error();
	if (!file_.close())
		return last_error();
	if (temp_.empty())
		return std::nullopt;
	if (std::error_code ec = platform::replace_file(temp_, target_))
		return ec.message();
	platform::disarm_temp_file();
	temp_.clear();
	return std::nullopt;
}

void OutputFile::discard()
{
	file_.close();
	if (temp_.empty())
		return;
	std::error_code ec;
	fs::remove(temp_, ec);
	platform::disarm_temp_file();
	temp_.clear();
}

}  // namespace tarnwick
