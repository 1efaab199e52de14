// The state of one patch run, handed from stage to stage. Each stage either
// completes and returns true, or reports its failure, lets go of the run's
// files and returns false; then no later stage runs.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "console/file.hpp"
#include "console/output_file.hpp"
#include "rules/games.hpp"
#include "rules/zip.hpp"

namespace tarnwick {

struct PatchRun {
	std::string input_path;
	std::optional<std::string> switch_text;
	// The output path given on the command line; once the output is open,
	// the path in use, given or derived.
	std::optional<std::string> output_path;
	File input;
	std::uint32_t size = 0;
	// A game as MAME keeps it: its two chips joined, the image held whole
	// (empty for an image read from `input`); the chips, held open until the
	// output is opened, so that it can be told from each; the folder they
	// were found in, when that was given; and the line that names the set.
	std::vector<std::uint8_t> image;
	std::array<File, 2> chips;
	std::array<std::filesystem::path, 2> chip_paths;
	std::optional<std::filesystem::path> folder;
	std::string set_line;
	GameId game = GameId::None;
	OutputFile output;
	std::optional<std::uint8_t> switch_value;  // once a valid setting is entered
	// The files of a zip archive (the input, `archive_size` bytes long) whose
	// bytes, one after the other, are the image, where it is in one: the
	// copy inflates them again, each one's CRC32 checked at its end.
	std::vector<zip::Entry> zip_entries;
	std::uint64_t archive_size = 0;
};

// The open files the image is read from, which the output must not be.
std::vector<InputFile> open_inputs(const PatchRun& run);

// Closes every file the image is read from.
void close_inputs(PatchRun& run);

// The line for an input that could not be read: the system's reason, or,
// where no read failed but bytes were missing, that the file became
// shorter.
std::string reading_failure(std::string_view path, const std::error_code& error);

// Closes both files and removes an unfinished output, then writes `message`
// and an empty line. Returns false, for the failing stage to return.
bool fail(PatchRun& run, std::string_view message);

}  // namespace tarnwick
