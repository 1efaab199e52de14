#include "platform/entries.hpp"

#include <algorithm>

namespace fs = std::filesystem;

namespace tarnwick::platform {
namespace {

// The entry of a folder that `name` reaches: the name itself where the
// folder holds it so spelled; otherwise the one entry that differs from it
// only in the case of its letters, which a folder that folds case takes it
// for. Nothing where no such entry is found, or more than one: that folder
// folds names in some other way (Unicode case, FAT's short names).
std::optional<fs::path> entry_reached(const std::vector<fs::path>& names, const fs::path& name, const Folders& folders)
{
	if (std::find(names.begin(), names.end(), name) != names.end())
		return name;
	std::optional<fs::path> found;
	for (const fs::path& entry : names) {
		if (!folders.alike(entry, name))
			continue;
		if (found)
			return std::nullopt;
		found = entry;
	}
	return found;
}

}  // namespace

// Two names of one folder are one entry where the folder, listed, shows
// them both reaching one name it holds: two names it holds as spelled are
// two entries (a.sfc and A.SFC side by side on a file system that keeps
// case), and a name it does not hold is the entry it differs from only in
// case. The listing decides, not a guess at how the file system folds
// names. Where it cannot (no look at a folder, no listing, or a name that
// folds in another way), the looks at the two files do: one entry seen
// through two names shows the same size, times, links and owners, which two
// files, each written at its own moment, hardly ever do.
std::optional<bool> one_entry(const Folders& folders, const fs::path& a, const fs::path& b)
{
	std::optional<Look> look_a = folders.look(a);
	std::optional<Look> look_b = folders.look(b);
	if (!look_a || !look_b)
		return std::nullopt;
	if (look_a->volume != look_b->volume)
		return false;
	if (look_a->number == look_b->number)
		return true;
	fs::path folder_a = a.parent_path();
	fs::path folder_b = b.parent_path();
	// A root is one entry of no folder.
	if (folder_a == a || folder_b == b)
		return false;
	std::optional<bool> one_folder = one_entry(folders, folder_a, folder_b);
	if (one_folder == false)
		return false;
	if (one_folder == true) {
		if (a.filename() == b.filename())
			return true;
		if (std::optional<std::vector<fs::path>> names = folders.list(folder_a)) {
			std::optional<fs::path> entry_a = entry_reached(*names, a.filename(), folders);
			std::optional<fs::path> entry_b = entry_reached(*names, b.filename(), folders);
			if (entry_a && entry_b)
				return *entry_a == *entry_b;
		}
	}
	return look_a->stamp == look_b->stamp;
}

}  // namespace tarnwick::platform
