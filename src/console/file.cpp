#include "console/file.hpp"

#include <cerrno>
#include <system_error>

#include "platform/platform.hpp"

namespace tarnwick {

std::size_t read_at(const File& file, std::uint64_t offset, std::span<std::uint8_t> into)
{
	if (!platform::seek_to(file.get(), offset))
		return 0;
	return std::fread(into.data(), 1, into.size(), file.get());
}

std::filesystem::path to_path(std::string_view utf8)
{
	return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string last_error()
{
	return std::generic_category().message(errno);
}

}  // namespace tarnwick
