// What the program needs of the operating system that the standard library
// cannot say: the console, a keystroke without Enter, exclusive creation and
// syncing of files, and clean-up when a signal ends the process. Each system
// implements this in one file of its own.
//
// How a call fails, on every system. A call that returns a std::error_code
// (or sets one it is handed) says why it failed there, and reason() is the
// one way such a code becomes the words a message shows; a call that
// returns a stream and is handed no code gives nullptr and no reason, and
// its caller names only the file. Nearly every code is only ever shown: on
// POSIX it is errno (the generic category); on Windows it is the system's
// own code (the system category) wherever the system gave one, so that
// reason() gives the system's words in the user's language, and errno
// (generic) where only the C runtime failed. Where a caller acts on which
// failure it was, each system gives the portable code (std::errc, generic),
// so that the caller compares it in one way for both; these are all such
// places:
// - create_temp_file: std::errc::file_exists when every name tried was
//   taken (for the loop that tries names); std::errc::permission_denied or
//   std::errc::operation_not_permitted when the folder refuses this user a
//   new file, which sends the image into the existing output instead (for
//   the output file). Any other failure means no output can be written.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarnwick::platform {

// The command line as UTF-8 text, the program name first. Windows hands a
// narrow main its arguments in the ANSI code page, which loses characters
// outside it, so it asks the system for the wide command line instead.
std::vector<std::string> arguments(int argc, char** argv);

// Whether an argument asks for the usage screen: --help or -h, and /? on
// Windows.
bool is_help_option(std::string_view arg);

// Writes text to standard output and flushes it, so that it is on the
// console before the program waits or reads. Returns the failure, for a
// caller that has somewhere else to report it; a program started without
// standard output fails so too (EBADF), though its stand-in takes the text.
std::error_code write_out(std::string_view text);

// Writes text to standard error, for what cannot be said on standard output.
void write_error(std::string_view text);

// Waits for one keystroke, shown nowhere and needing no Enter; the key is
// ignored. At a terminal, keys typed before the wait are dropped, so that
// only a key pressed after the result is shown ends it. When standard input
// is no terminal, at most one byte is read and the end of input ends the
// wait, so that a script never hangs here. The run has its result by now,
// so Ctrl-C (or Ctrl-Break) counts as the key: the process then ends with
// `status`, as it would after a key, not as interrupted.
void wait_for_key(int status);

// Whether the end of input, where it comes from the user's keyboard, leaves
// the cursor behind what was typed before it on the same line: at a POSIX
// terminal, where Ctrl-D ends the input without a line end. A pipe or a
// file echoes nothing, and a Windows console ends its input with Enter.
bool input_end_leaves_the_line_open();

// Gives each standard stream that the program was started without a
// harmless stand-in, so that no file the program opens later takes its place
// and is read as answers or written with messages.
void open_standard_streams();

// Makes the signals that end a run (interrupt, terminate, hang-up, and a
// closed console on Windows) first remove the temporary output file, if one
// exists, and give the terminal its settings back.
void install_signal_cleanup();

// A regular file in a folder: its name alone, and its size.
struct FolderFile {
	std::filesystem::path name;
	std::uint64_t size;
};

// The regular files of a folder, a link to one counted as one, in no order;
// at any length of path. Nothing when the folder cannot be listed or a file
// in it cannot be looked at (a link that leads nowhere is no file).
std::optional<std::vector<FolderFile>> regular_files_in(const std::filesystem::path& folder);

// Opens the input image for binary reading. A named pipe with no writer
// opens at once instead of waiting for one.
std::FILE* open_for_reading(const std::filesystem::path& path);

// Opens an existing file for binary writing without creating, emptying or
// otherwise changing it: its bytes are only touched once they are written.
// A named pipe with no reader is refused at once instead of waiting for one.
std::FILE* open_existing_for_writing(const std::filesystem::path& path);

// Creates a new, empty file for binary writing beside `target`, with the
// permissions any new file gets from the user's umask; nothing is asked of
// the file system beyond creating it. Where the system can, it is a file
// that vanishes with the process however that ends (a kill, a crash): on
// Linux one with no name yet, and `created` is left empty; on Windows one
// the system deletes once it is closed. Elsewhere it is named `created`, a
// name no other file has, and until disarm_temp_file is called a signal
// that ends the process removes it. Returns nullptr, and sets `error`, when
// the file cannot be created: to std::errc::permission_denied or
// std::errc::operation_not_permitted where the folder refuses this user a
// new file (see above).
std::FILE* create_temp_file(const std::filesystem::path& target, std::filesystem::path& created,
                            std::error_code& error);

// Makes the temporary file one that outlives the process, just before it is
// renamed over `target`: a file with no name gets a free one beside it, in
// `created`, which a signal that ends the process then removes until
// disarm_temp_file; one the system would delete once closed no longer is.
std::error_code keep_temp_file(std::FILE* file, const std::filesystem::path& target, std::filesystem::path& created);

// The temporary file has been renamed or removed: a signal leaves it alone.
void disarm_temp_file();

// Whether two open files are one: the same file, whatever names led to it.
// Nothing when a look at either fails.
std::optional<bool> same_file(std::FILE* a, std::FILE* b);
// Whether `path` leads to the open file: the same file through another
// spelling, a symbolic link or a hard link. False when it does not exist,
// nothing when a look fails otherwise.
std::optional<bool> same_file(const std::filesystem::path& path, std::FILE* file);
// Whether two existing paths that same_file shows as two files still name
// one entry of one folder: its name in other letters, where a file system
// that folds case numbers a file by the name it was reached by (FUSE ones,
// such as fusefat, and Windows programs on them). Two files whose names
// differ only in case, on a file system that keeps case, stay two. Nothing
// when a look fails.
std::optional<bool> same_entry(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether an open file is the file, pipe or socket that the program's own
// messages go to, so that they would end up inside the image. A terminal or
// a device such as /dev/null is not: nothing kept is lost there.
bool is_standard_output(std::FILE* file);

// What a path leads to, with the system following any symbolic links on
// the way.
enum class Kind {
	missing,      // nothing there (a link may lead to the missing name)
	file,         // a regular file
	directory,
	device,       // a device, pipe or socket: written directly, never renamed over
	unreachable,  // a loop of links, a chain too long, or a folder that cannot be searched
};
Kind kind_of(const std::filesystem::path& path);

// What a symbolic link at `path` names, when the output is written through
// it: nothing when `path` is no link, or where the system replaces a link at
// the output with the new file rather than following it. `error` is set
// when a link is there but cannot be read.
std::optional<std::filesystem::path> link_to_follow(const std::filesystem::path& path, std::error_code& error);

// Whether the system lets this user rename a new file over `path`: in a
// folder where only owners may remove names (sticky, like /tmp), another
// user's file cannot be replaced.
bool can_replace(const std::filesystem::path& path);

// Gives the new file `to` what the file `from` has besides its bytes: its
// owner, group and mode, and on POSIX its access list (POSIX ACL) and the
// user's extended attributes (user.*), where the file system and the user's
// rights allow; where they do not, `to` keeps what it has. An access list
// that cannot be given leaves the mode's group bits those of the list's
// owning group, so that no one may do more with the new file than with the
// old.
void copy_attributes(std::FILE* from, std::FILE* to);

// Cuts the file to `size` bytes.
std::error_code truncate_file(std::FILE* file, std::uint64_t size);

// Makes a rename in the folder `dir` last through a power cut. A file system
// that cannot sync a folder is no error; only a real failure is reported.
std::error_code sync_folder(const std::filesystem::path& dir);

// The system's words for a failure, in the user's language where the system
// has one, with no line end: on Windows as UTF-8, on POSIX in the language and
// character set of the environment's locale, as other programs give them.
std::string reason(const std::error_code& error);

// Renames `from` over `to`, replacing a file that stands there in one step.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a file.
std::error_code remove_file(const std::filesystem::path& path);

// Copies up to `length` bytes from the start of `from` to the start of `to`
// inside the kernel, where the system can; returns how many it copied, which
// is 0 where it cannot (other systems, a device) and short at an error or at
// the end of `from`. The streams' own positions are left for the caller to
// set.
std::uint64_t copy_in_kernel(std::FILE* from, std::FILE* to, std::uint64_t length);

// Reads up to into.size() bytes at the stream's position; returns how many
// it read, fewer at the end of the file or, with `error` set, on a failure.
std::size_t read_bytes(std::FILE* file, std::span<std::uint8_t> into, std::error_code& error);

// Writes all of `bytes` at the stream's position, straight to the file
// through the system, in as few writes as it takes: nothing is ever held in
// the stream's buffer, so its seeks, flush and close see every byte.
std::error_code write_bytes(std::FILE* file, std::span<const std::uint8_t> bytes);

// The block size the file's file system prefers for its writes; 0 where it
// names none.
std::size_t preferred_block_size(std::FILE* file);

// Hands what the stream holds back to the system.
std::error_code flush_file(std::FILE* file);

// Closes the stream; for a file being written, a failure means its data may
// not all have arrived.
std::error_code close_file(std::FILE* file);

// Moves what was written to the file to the storage device.
std::error_code sync_file(std::FILE* file);

// The same for an output written directly: a device or pipe that cannot be
// synced is no error.
std::error_code sync_device(std::FILE* file);

// The size of the file, by seeking to its end; nothing when it cannot be
// measured (a pipe). The position is left at the end.
std::optional<std::uint64_t> seek_end(std::FILE* file);

// Seeks to an absolute offset.
std::error_code seek_to(std::FILE* file, std::uint64_t offset);

}  // namespace tarnwick::platform
