// The temporary output file: one loop, the same on every system, picks a
// free name beside the output and has the system create it, or give that
// name to a file made without one. A name is a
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

// Takes the name `path` if no file has it: creates a file under it, or
// gives one that has none this name; otherwise the failure
// (std::errc::file_exists when the name is taken).
using TakeName = std::function<std::error_code(const std::filesystem::path& path)>;

// Tries fresh names in `folder` until `take` takes one, and gives that name
// in `created`. Any failure but a taken name ends the search at once; when
// every name tried was taken, the failure is std::errc::file_exists.
std::error_code take_first_free(const std::filesystem::path& folder, const std::function<RandomBytes()>& random,
                                const TakeName& take, std::filesystem::path& created);

// Creates the file `path` for writing if no file has that name, and marks it
// for removal by a signal that ends the process; otherwise nullptr, with
// `error` set (std::errc::file_exists when the name is taken).
using CreateOne = std::function<std::FILE*(const std::filesystem::path& path, std::error_code& error)>;

// take_first_free with a create for each name: returns the file created,
// with its path in `created`, or nullptr with `error` set.
std::FILE* create_first_free(const std::filesystem::path& folder, const std::function<RandomBytes()>& random,
                             const CreateOne& create_one, std::filesystem::path& created, std::error_code& error);

// What each system gives the loop: random bytes of its own, and the
// exclusive create of one name, done with the signals that clean up held
// back until the file is marked.
RandomBytes random_bytes();
std::FILE* create_marked(const std::filesystem::path& path, std::error_code& error);

// A file with no name in `folder`, which vanishes with the process however
// it ends, where the system and the file system can make one. Otherwise
// nullptr, with `error` set only for a failure that a named file would meet
// too (a folder that takes no new file, a full disk): then none is tried.
std::FILE* create_unnamed(const std::filesystem::path& folder, std::error_code& error);

}  // namespace tarnwick::platform
