// The temporary output file: one loop, the same on every system, picks a
// free name beside the output and has the system create it. A name is a
// fixed prefix that says whose the file is and six letters and digits from
// random bytes the system gives, so that runs side by side in one folder do
// not collide; a collision is tried again under another name.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace tarnwick::platform {

using RandomBytes = std::array<std::uint8_t, 6>;

inline std::string temp_file_name(const RandomBytes& random)
{
	static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
	std::string name = "tarnwick-";
	for (std::uint8_t byte : random)
		name += letters[byte % letters.size()];
	return name;
}

// How many names are tried before a folder is taken to have none free.
inline constexpr int temp_name_tries = 100;

// Creates the file `path` for writing if no file has that name, and marks it
// for removal by a signal that ends the process; otherwise nullptr, with
// `error` set (std::errc::file_exists when the name is taken).
using CreateOne = std::function<std::FILE*(const std::filesystem::path& path, std::error_code& error)>;

// Tries fresh names in `folder` until `create_one` creates one, and returns
// that file with its path in `created`. Any failure but a taken name ends
// the search at once; when every name tried was taken, `error` is
// std::errc::file_exists.
std::FILE* create_first_free(const std::filesystem::path& folder, const std::function<RandomBytes()>& random,
                             const CreateOne& create_one, std::filesystem::path& created, std::error_code& error);

// What each system gives the loop: random bytes of its own, and the
// exclusive create of one name, done with the signals that clean up held
// back until the file is marked.
RandomBytes random_bytes();
std::FILE* create_marked(const std::filesystem::path& path, std::error_code& error);

}  // namespace tarnwick::platform
