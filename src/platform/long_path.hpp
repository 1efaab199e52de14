// Windows refuses a path of MAX_PATH (260) characters or more unless it is
// written in its extended-length form: absolute, normalised, with "\\?\" in
// front ("\\?\UNC\" for a network share). The system then takes the path as
// it is, so this does what the system would otherwise have done itself.
// Pure text in, text out, so that it can be tested anywhere.
#pragma once

#include <string>
#include <string_view>

namespace tarnwick::platform {

// The path to hand the system for `path`: unchanged when its absolute form
// is shorter than MAX_PATH, or when it is already extended-length or a
// device path ("\\.\"); otherwise its extended-length form. Relative paths
// are taken from `current_dir`, itself absolute ("C:\Users\me" or
// "\\server\share\dir"); either slash separates names; "." and ".." are
// resolved, and trailing dots and spaces of a name are dropped, as the
// system does.
std::wstring extended_length_path(std::wstring_view path, std::wstring_view current_dir);

}  // namespace tarnwick::platform
