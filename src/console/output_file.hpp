// Where the patched image is written. A regular file (or none yet) is
// written to a new temporary file beside it, which is renamed over it only
// when the whole image is there: a run that fails leaves what stood at the
// output path as it was, and leaves no file behind. Where the system can,
// that file vanishes with the process until just before the rename, so
// that not even a kill leaves it. Where the folder takes
// no new file, or will not let this user replace the one there, the image is
// written into the existing file itself, as a plain copy does; its old bytes
// are only touched once the copy starts. Any other kind of output (a
// device such as /dev/null, a pipe with a reader) is written directly. The
// file opened is compared with the open input and with the program's own
// standard output, so that nothing can be swapped in between.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>
#include <system_error>

#include "console/file.hpp"

namespace tarnwick {

// A file the image is read from: open, and the path it was opened by.
struct InputFile {
	const File* file;
	std::filesystem::path path;
};

class OutputFile {
public:
	OutputFile() = default;
	OutputFile(const OutputFile&) = delete;
	OutputFile& operator=(const OutputFile&) = delete;
	~OutputFile() { discard(); }

	enum class Opened {
		yes,
		is_input,  // the file is one the image is read from
		no,        // it cannot take the image
	};

	// Makes sure `path` can be written, without changing what stands there,
	// and opens the file the image is written to. It cannot be: a missing
	// directory, a directory, a file without write access, a loop of
	// symbolic links, a pipe with no reader, where the program's own
	// messages go, or a file that cannot be told from every input.
	Opened open(std::string_view path, std::span<const InputFile> inputs);

	std::FILE* get() const { return file_.get(); }

	// Whether the image goes into the file that stood there, whose old bytes
	// are gone as it is written.
	bool in_place() const { return mode_ == Mode::in_place; }

	// Once `size` bytes are written: flushes, syncs and closes the file and
	// puts it in place; the failure when any of that fails.
	std::error_code commit(std::uint64_t size);

	// Closes the file and removes the temporary one; what stood at the
	// output path stays as it was, unless the copy had begun in place.
	void discard();

private:
	enum class Mode { replace, in_place, direct };

	Opened open_file(const std::filesystem::path& given, bool exists, std::span<const InputFile> inputs);

	File file_;
	std::filesystem::path target_;
	std::filesystem::path temp_;  // set while the temporary file has a name
	Mode mode_ = Mode::direct;
};

}  // namespace tarnwick
