#include "console/file.hpp"

#include "platform/platform.hpp"

namespace tarnwick {

std::error_code File::close()
{
	std::FILE* file = std::exchange(file_, nullptr);
	return file == nullptr ? std::error_code() : platform::close_file(file);
}

std::size_t read_at(const File& file, std::uint64_t offset, std::span<std::uint8_t> into)
{
	// Detection asks only whether the bytes are there; a failure reads as
	// none.
	if (platform::seek_to(file.get(), offset))
		return 0;
	std::error_code ignored;
	return platform::read_bytes(file.get(), into, ignored);
}

std::filesystem::path to_path(std::string_view utf8)
{
	return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace tarnwick
