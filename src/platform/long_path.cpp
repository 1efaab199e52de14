#include "platform/long_path.hpp"

#include <algorithm>
#include <vector>

namespace tarnwick::platform {
namespace {

constexpr std::size_t max_path = 260;

bool is_separator(wchar_t c)
{
	return c == L'\\' || c == L'/';
}

bool has_drive(std::wstring_view path)
{
	return path.size() >= 2 && path[1] == L':' &&
	       ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

// The root of an absolute path ("C:" or "\\server\share") and the length of
// the path it takes up.
std::size_t root_length(std::wstring_view path)
{
	if (has_drive(path))
		return 2;
	if (path.size() < 2 || !is_separator(path[0]) || !is_separator(path[1]))
		return 0;
	std::size_t at = 2;
	for (int names = 0; names < 2; ++names) {
		while (at < path.size() && !is_separator(path[at]))
			++at;
		if (names == 0 && at < path.size())
			++at;
	}
	return at;
}

// Appends the names of `rest` to `names`, resolving "." and "..".
void add_names(std::vector<std::wstring>& names, std::wstring_view rest)
{
	while (!rest.empty()) {
		std::size_t end = std::min(rest.find(L'\\'), rest.find(L'/'));
		end = std::min(end, rest.size());
		std::wstring name(rest.substr(0, end));
		rest.remove_prefix(std::min(end + 1, rest.size()));
		if (name == L"..") {
			if (!names.empty())
				names.pop_back();
			continue;
		}
		if (name != L".")
			name.erase(name.find_last_not_of(L". ") + 1);
		if (!name.empty() && name != L".")
			names.push_back(name);
	}
}

bool same_drive(std::wstring_view a, std::wstring_view b)
{
	// Drive letters are ASCII: folding bit 5 makes them one case.
	return has_drive(a) && has_drive(b) && (a[0] | 0x20) == (b[0] | 0x20);
}

}  // namespace

std::wstring extended_length_path(std::wstring_view path, std::wstring_view current_dir)
{
	if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\"))
		return std::wstring(path);
	// "\dir" is taken from the current folder's root, "C:dir" from the
	// current folder when it is on that drive (from the drive's root when
	// not), and a relative path from the current folder.
	bool rooted = !path.empty() && is_separator(path[0]) && root_length(path) == 0;
	bool on_drive = has_drive(path) && (path.size() == 2 || !is_separator(path[2]));
	bool from_current = root_length(path) == 0 || (on_drive && same_drive(path, current_dir));
	std::wstring_view base = from_current ? current_dir : path;
	std::vector<std::wstring> names;
	if (from_current && !rooted)
		add_names(names, current_dir.substr(root_length(current_dir)));
	add_names(names, path.substr(!from_current ? root_length(path) : rooted ? 1 : on_drive ? 2 : 0));
	std::wstring full(base.substr(0, root_length(base)));
	std::replace(full.begin(), full.end(), L'/', L'\\');
	for (const std::wstring& name : names)
		full += L"\\" + name;
	if (names.empty())
		full += L"\\";
	if (full.size() < max_path)
		return std::wstring(path);
	return full.starts_with(L"\\\\") ? L"\\\\?\\UNC\\" + full.substr(2) : L"\\\\?\\" + full;
}

}  // namespace tarnwick::platform
