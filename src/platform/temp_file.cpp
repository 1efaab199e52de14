/*
 * Gets a temporary file beside an output, unnamed if possible, otherwise under the first random
 * name found free. The search loop only sees error codes; the create itself comes in as a
 * callback.
 */
#include "platform/temp_file.hpp"

#include "platform/platform.hpp"

namespace tarnwick::platform {

std::error_code take_first_free(const std::filesystem::path& folder, const std::function<RandomBytes()>& random,
                                const TakeName& take, std::filesystem::path& created)
{
	for (int attempt = 0; attempt < temp_name_tries; ++attempt) {
		std::filesystem::path path = folder / temp_file_name(random());
		std::error_code failed = take(path);
		if (!failed) {
			created = path;
			return {};
		}
		// Only a collision earns another draw; a full disk, say, would fail again under the next
		// name.
		if (failed != std::errc::file_exists)
			return failed;
	}
	return std::make_error_code(std::errc::file_exists);
}

std::FILE* create_first_free(const std::filesystem::path& folder, const std::function<RandomBytes()>& random,
                             const CreateOne& create_one, std::filesystem::path& created, std::error_code& error)
{
	// Set from inside the lambda, since the loop passes back only an error code.
	std::FILE* file = nullptr;
	std::error_code failed = take_first_free(
		folder, random,
		[&](const std::filesystem::path& path) {
			std::error_code why;
			file = create_one(path, why);
			// A create that fails without saying why still fails.
			return file != nullptr ? std::error_code() : why ? why : std::make_error_code(std::errc::io_error);
		},
		created);
	if (failed)
		error = failed;
	return failed ? nullptr : file;
}

std::FILE* create_temp_file(const std::filesystem::path& target, std::filesystem::path& created,
                            std::error_code& error)
{
	std::filesystem::path folder = target.parent_path();
	// Stays empty when the file returned has no name.
	created.clear();
	if (std::FILE* file = create_unnamed(folder, error))
		return file;
	// Needs `error` clear on entry: a stale value would stop the named attempt.
	if (error)
		return nullptr;
	return create_first_free(folder, random_bytes, create_marked, created, error);
}

}  // namespace tarnwick::platform
