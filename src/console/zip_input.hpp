// An input that is a zip archive: the file in it that the run patches,
// chosen as the page chooses it, and the archive read for the copy.
#pragma once

#include <optional>
#include <string>
#include <system_error>

#include "console/file.hpp"
#include "console/patch_run.hpp"
#include "rules/zip.hpp"

namespace tarnwick {

// Where the input holds no game as it stands but is a zip archive (it begins
// as one, or has a zip directory at its end: one named .zip, or any under
// 4 GiB, such as a self-extracting archive), chooses the file in it, says
// what the run's detection says, and sets the run to copy from it: true to
// go on, false when the run ends there. Nothing where the input is no zip
// archive, and the image's own answer stands.
std::optional<bool> detect_in_zip(PatchRun& run);

// Reads the archive at an offset; a read that fails sets `error` and reads
// nothing.
zip::ReadAt archive_reader(const File& archive, std::error_code& error);

// The line that says why a zip or a file in it cannot be read, after its
// path.
std::string zip_problem(const std::string& path, const zip::Message& why);

}  // namespace tarnwick
