// Whether two paths that the system shows as two files still name one
// entry of one folder. A file's number does not always tell: a file system
// that folds names (FAT, which ignores case) may number a file by the name
// it was reached by, as FUSE file systems such as fusefat do, so that one
// entry reached through two spellings looks like two files. Replacing the
// one would then replace the other. The same walk serves every system; each
// gives it its own looks at paths and folders.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace tarnwick::platform {

// What the system shows of one file.
struct Look {
	std::uint64_t volume = 0;
	std::uint64_t number = 0;
	// All else a look gives (kind, links, size, times, owners), which two
	// names of one entry share however they are numbered.
	std::array<std::uint64_t, 6> stamp{};
};

struct Folders {
	// A look at an existing path, following links; nothing when it fails.
	std::function<std::optional<Look>(const std::filesystem::path&)> look;
	// The names a folder holds, as it spells them; nothing when it cannot
	// be read.
	std::function<std::optional<std::vector<std::filesystem::path>>(const std::filesystem::path&)> list;
	// Whether two names are one but for the case of their letters.
	std::function<bool(const std::filesystem::path&, const std::filesystem::path&)> alike;
};

// Whether the absolute, normal paths `a` and `b` name one entry: the same
// file by its number, or, on one volume, the same name or names in other
// letters of one entry in folders that are one by the same test. Nothing
// when a look at either fails.
std::optional<bool> one_entry(const Folders& folders, const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace tarnwick::platform
