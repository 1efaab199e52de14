// Windows refuses a path of MAX_PATH (260) characters or more unless it is
// written in its extended-length form: absolute, normalised, with "\\?\" in
// front ("\\?\UNC\" for a network share). The system resolves the path
// (GetFullPathNameW); this only puts the prefix in front where it is needed.
// Pure text in, text out, so that it can be tested anywhere.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::platform {

// The path to hand the system for `path`, given `full_path`, the absolute
// form the system resolved it to: `path` unchanged when that form is
// shorter than MAX_PATH, or when `path` is already extended-length or a
// device path ("\\.\"); otherwise the full path with the prefix in front.
std::wstring extended_length_path(std::wstring_view path, std::wstring_view full_path);

// The device that a file name stands for on Windows, in any folder and with
// any extension ("aux.smc" is AUX): "CON", "PRN", "AUX", "NUL", "COM1" to
// "COM9" or "LPT1" to "LPT9", in capitals; empty for a name of a file.
std::wstring reserved_device(std::wstring_view file_name);

}  // namespace tarnwick::platform
