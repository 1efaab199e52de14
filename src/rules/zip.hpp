// Reading ROM images out of zip archives, on bytes read at an offset from
// whatever holds the archive. Only what could hold a ROM is read: the end
// record, the central directory, and the local header and data of each file
// large enough to hold a game, stored or deflated (inflated with zlib), its
// CRC32 checked. An archive behind other bytes (a self-extracting one) is
// read as unzip reads it. Zip64 archives, archives split over several files
// and archives whose files overlap are refused; a file that cannot be read is
// left aside. The page reads zips by the same rules in its own script
// (web/zip.mjs): its refusals carry the same keys and arguments as these, and
// one table of cases in the tests holds both to that.
//
// This is built apart from the other rules (tarnwick_zip), so that the page,
// which inflates with the browser's own deflate, carries no zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "rules/games.hpp"

namespace tarnwick::zip {

// Reads up to into.size() bytes of the archive from an absolute offset and
// returns how many it read: fewer only at its end or where a read failed,
// which the caller keeps track of itself.
using ReadAt = std::function<std::size_t(std::uint64_t offset, std::span<std::uint8_t> into)>;

// Why an archive or a file in it cannot be read: the key of the page's text
// for it (such as "zip.overlap"), and its placeholders' values, each as its
// English words ("4,098", "a.txt and b.bin", "its CRC32 is 0000abcd, ...").
struct Message {
	std::string_view key;
	std::vector<std::pair<std::string_view, std::string>> args;

	// The value of a placeholder; empty when the message has none of that
	// name.
	std::string arg(std::string_view name) const;
};

// One file or folder of the archive, as its directory gives it.
struct Entry {
	std::uint32_t index = 0;  // its place in the directory
	// Its path as it is shown, in UTF-8: control and direction characters
	// each as U+FFFD, and a name past 160 bytes cut in its middle, so that
	// its end (the extension) stays; and its last name alone, cut the same.
	std::string name;
	std::string base;
	bool folder = false;  // its path ends in a slash or backslash
	std::uint16_t flags = 0;
	std::uint16_t method = 0;
	std::uint32_t crc32 = 0;
	std::uint32_t compressed = 0;
	std::uint32_t size = 0;
	std::uint64_t offset = 0;  // of its local header, in the file that holds the archive
	std::uint64_t end = 0;     // where the next entry, or the directory, begins
};

// The archive's entries in the directory's order; or why it is refused; or,
// `not_zip`, that no zip directory ends it.
struct Directory {
	std::vector<Entry> entries;
	std::optional<Message> refusal;
	bool not_zip = false;
	bool unread = false;  // a read of the archive came back short
};

// Reads the end record (behind a comment as well) and the directory of an
// archive of `size` bytes. Entries that overlap (as a zip bomb's do), or run
// into the directory, refuse the archive.
Directory read_directory(const ReadAt& read_at, std::uint64_t size);

// Whether the bytes begin as a zip archive does: a local header, or the end
// record of an empty archive.
bool starts_as_zip(std::span<const std::uint8_t> head);

// Why an entry cannot be read before any of it is read (encrypted, or
// compressed by another method than stored or deflated): the sentence, and
// the few words that stand after its name in a list of files left aside.
struct Unreadable {
	Message why;
	std::string in_short;
};
std::optional<Unreadable> unreadable(const Entry& entry);

// How reading an entry ended. `damaged`: its header, data or CRC32 are not
// what the directory says (the reason in `why`); `zip64`: its local header
// is a zip64 one, which refuses the whole archive; `unread`: a read of the
// archive came back short where the archive holds the bytes; `stopped`:
// the sink asked to stop; `too_large`: larger than a whole read allows;
// `unreadable`: encrypted or compressed otherwise (the reason in `why`).
struct EntryRead {
	enum class Status { done, damaged, zip64, unread, stopped, too_large, unreadable };
	Status status = Status::done;
	std::optional<Message> why;  // for damaged and unreadable
};

// Takes each block of an entry's bytes in order, with its offset in the
// entry; it may change the block. False stops the read.
using Sink = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> block)>;

// Streams an entry's bytes, inflated where they are deflated, to `sink` in
// blocks of `block_size` bytes (the last shorter), and checks their CRC32
// at the end: a sink may have taken blocks of an entry before `damaged`
// says so, and must hold them as provisional (the copy writes them to its
// temporary output). Memory is the two blocks and zlib's state, whatever
// the entry's size; inflating stops as soon as it makes more than the
// directory's size, and data after the end of the deflate stream is
// damage too.
EntryRead stream_entry(const ReadAt& read_at, std::uint64_t archive_size, const Entry& entry, const Sink& sink,
                       std::size_t block_size = std::size_t{1} << 16);

// Reads an entry whole into `bytes`, when it is at most `most` bytes long;
// `bytes` is left empty unless the read is done.
EntryRead read_entry(const ReadAt& read_at, std::uint64_t archive_size, const Entry& entry, std::vector<std::uint8_t>& bytes,
                     std::uint32_t most);

// A file left aside, why in a few words, and why in a sentence.
struct Aside {
	Entry entry;
	std::string in_short;
	Message why;
};

// What an archive gives, read as the page reads one: its one file, or the
// one of several that holds a game.
struct Choice {
	enum class Kind {
		not_zip,  // no zip directory ends it
		refused,  // `refusal` says why; `no_game` where it holds no game
		unread,   // a read of the archive came back short
		taken,    // `entry`, holding `game` (None where it was not read or holds none)
	};
	Kind kind = Kind::refused;
	std::optional<Message> refusal;
	bool no_game = false;
	std::optional<Entry> entry;
	GameId game = GameId::None;
	std::size_t files = 0;      // files in the archive, folders left out
	std::vector<Aside> aside;   // files beside the one taken that could not be read
};

// The most bytes inflated for one archive of several files that could hold
// a game, and the most such files read: a zip bomb whose files do not
// overlap is answered at once. The one such file of an archive is read
// whatever its size, as a plain image of that size would be.
inline constexpr std::uint64_t most_inflated = std::uint64_t{512} << 20;
inline constexpr std::size_t most_read = 4096;

// Chooses the entry of an archive of `size` bytes named `archive_name` (as
// messages name it). Every file large enough to hold a game is read once,
// whole, its CRC32 checked, in bounded memory.
Choice choose_entry(const ReadAt& read_at, std::uint64_t size, std::string_view archive_name);

}  // namespace tarnwick::zip
