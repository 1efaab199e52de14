/*
 * Builds the path text Windows needs for long paths and spots file names that it takes for
 * devices, working on strings alone.
 */
#include "platform/windows_path.hpp"

#include <algorithm>
#include <array>

namespace tarnwick::platform {
namespace {

constexpr std::size_t max_path = 260;

}  // namespace

std::wstring extended_length_path(std::wstring_view path, std::wstring_view full_path)
{
	if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\") || full_path.size() < max_path)
		return std::wstring(path);
	// The share's own two backslashes are dropped, so \\server\share becomes \\?\UNC\server\share.
	if (full_path.starts_with(L"\\\\"))
		return L"\\\\?\\UNC\\" + std::wstring(full_path.substr(2));
	return L"\\\\?\\" + std::wstring(full_path);
}

std::wstring reserved_device(std::wstring_view file_name)
{
	// The system reads the name up to its first dot or colon, without the
	// spaces at its end, in any case.
	std::wstring stem(file_name.substr(0, file_name.find_first_of(L".:")));
	// For a stem that is empty or all spaces the search gives npos, and npos + 1 wraps to 0, so
	// the whole stem is erased.
	stem.erase(stem.find_last_not_of(L' ') + 1);
	std::transform(stem.begin(), stem.end(), stem.begin(),
	               [](wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; });
	constexpr std::array<std::wstring_view, 4> names{L"CON", L"PRN", L"AUX", L"NUL"};
	// The size test comes first, so stem[3] exists; COM0 and COM10 do not count.
	bool numbered = stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) && stem[3] >= L'1' &&
	                stem[3] <= L'9';
	if (numbered || std::find(names.begin(), names.end(), stem) != names.end())
		return stem;
	return {};
}

}  // namespace tarnwick::platform
