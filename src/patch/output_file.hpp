// Where the patched image is written. An output that is a regular file (or
// none yet) is written to a new temporary file beside it, which is renamed
// over it only when the whole image is there: a run that fails leaves what
// stood at the output path as it was, and leaves no file behind. Any other
// kind of output (a device such as /dev/null) is written directly.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "patch/file.hpp"

namespace tarnwick {

class OutputFile {
public:
	OutputFile() = default;
	OutputFile(const OutputFile&) = delete;
	OutputFile& operator=(const OutputFile&) = delete;
	~OutputFile() { discard(); }

	// Makes sure `path` can be written, without changing what stands there,
	// and opens the file the image is written to. False when it cannot be
	// written: a missing directory, a directory, a file without write access.
	bool open(std::string_view path);

	std::FILE* get() const { return file_.get(); }

	// Flushes, syncs and closes the file and puts it in place; the error
	// text when any of that fails.
	std::optional<std::string> commit();

	// Closes the file and removes the temporary one; what stood at the
	// output path stays as it was.
	void discard();

private:
	File file_;
	std::filesystem::path target_;
	std::filesystem::path temp_;  // empty when the target is written directly
};

}  // namespace tarnwick
