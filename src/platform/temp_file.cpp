#include "platform/temp_file.hpp"

#include "platform/platform.hpp"

namespace tarnwick::platform {

std::FILE* create_first_free(const std::filesystem::path& folder, const std::function<RandomBytes()>& random,
                             const CreateOne& create_one, std::filesystem::path& created, std::error_code& error)
{
	for (int attempt = 0; attempt < temp_name_tries; ++attempt) {
		std::filesystem::path path = folder / temp_file_name(random());
		std::error_code failed;
		if (std::FILE* file = create_one(path, failed)) {
			created = path;
			return file;
		}
		if (failed != std::errc::file_exists) {
			error = failed;
			return nullptr;
		}
	}
	error = std::make_error_code(std::errc::file_exists);
	return nullptr;
}

std::FILE* create_temp_file(const std::filesystem::path& target, std::filesystem::path& created,
                            std::error_code& error)
{
	return create_first_free(target.parent_path(), random_bytes, create_marked, created, error);
}

}  // namespace tarnwick::platform
