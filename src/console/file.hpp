// Tools for the files of the console program's run: one open file with a
// single owner, which is closed when its owner lets go of it on whatever path
// the run takes; reading at an offset; and paths from the program's UTF-8
// text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarnwick {

class File {
public:
	File() = default;
	explicit File(std::FILE* file) : file_(file) {}
	File(File&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
	File& operator=(File&& other) noexcept
	{
		if (this != &other) {
			close();
			file_ = std::exchange(other.file_, nullptr);
		}
		return *this;
	}
	File(const File&) = delete;
	File& operator=(const File&) = delete;
	~File() { close(); }

	explicit operator bool() const { return file_ != nullptr; }
	std::FILE* get() const { return file_; }

	// Closes the file. A failure, for a file being written, means its data
	// may not all have arrived.
	std::error_code close();

private:
	std::FILE* file_ = nullptr;
};

// Reads up to into.size() bytes at an absolute offset; returns how many were
// read, fewer at the end of the file or on an error.
std::size_t read_at(const File& file, std::uint64_t offset, std::span<std::uint8_t> into);

// Paths are kept as UTF-8 text; this turns them into the system's own form.
std::filesystem::path to_path(std::string_view utf8);

}  // namespace tarnwick
