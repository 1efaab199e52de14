// The zip reader's interface on archives written here: the directory as
// listed, an entry streamed in blocks or read whole, and what a short read,
// a sink that stops and deflate data that is not what the directory says
// come to. What an archive gives as a whole, and every refusal, is the table
// of cases that the page's reader shares (zip_cases_test.cpp).
#include <gtest/gtest.h>

#include "rules/zip.hpp"
#include "zip_writer.hpp"

namespace tarnwick::zip {
namespace {

using test::Bytes;
using test::write_zip;

ReadAt reader_of(const Bytes& archive)
{
	return test::archive_reader(archive);
}

const Bytes image = test::robocop(300000);

TEST(ZipReader, ListsTheDirectoryAsItStandsBehindAComment)
{
	Bytes archive = write_zip({{"roms/", {}}, {"roms\\Robocop 3.sfc", image, 8}, {"notes.txt", Bytes(10, 'x')}});
	// A comment behind the end record, holding what looks like another.
	Bytes comment{'P', 'K', 5, 6, 'h', 'i'};
	archive[archive.size() - 2] = static_cast<std::uint8_t>(comment.size());
	archive.insert(archive.end(), comment.begin(), comment.end());
	Directory directory = read_directory(reader_of(archive), archive.size());
	ASSERT_FALSE(directory.refusal || directory.not_zip || directory.unread);
	ASSERT_EQ(directory.entries.size(), 3U);
	const Entry& folder = directory.entries[0];
	const Entry& rom = directory.entries[1];
	const Entry& notes = directory.entries[2];
	EXPECT_TRUE(folder.folder);
	EXPECT_EQ(folder.base, "");
	EXPECT_EQ(rom.index, 1U);
	EXPECT_EQ(rom.name, "roms\\Robocop 3.sfc");
	EXPECT_EQ(rom.base, "Robocop 3.sfc");
	EXPECT_FALSE(rom.folder);
	EXPECT_EQ(rom.method, 8);
	EXPECT_EQ(rom.size, image.size());
	EXPECT_LT(rom.compressed, rom.size);
	EXPECT_EQ(rom.crc32, test::crc32_of(image));
	EXPECT_EQ(rom.offset, 30U + 5);
	EXPECT_EQ(rom.end, notes.offset);
	EXPECT_EQ(notes.method, 0);
}

TEST(ZipReader, StreamsAnEntryInBlocksInOrderStoredOrDeflated)
{
	for (std::uint16_t method : {std::uint16_t{0}, std::uint16_t{8}}) {
		Bytes archive = write_zip({{"a.bin", Bytes(5, 1)}, {"g.sfc", image, method}});
		Entry entry = read_directory(reader_of(archive), archive.size()).entries.at(1);
		Bytes got;
		std::vector<std::uint64_t> offsets;
		EntryRead read = stream_entry(reader_of(archive), archive.size(), entry,
		                              [&](std::uint64_t offset, std::span<std::uint8_t> block) {
			                              offsets.push_back(offset);
			                              got.insert(got.end(), block.begin(), block.end());
			                              // A sink may change what it is handed.
			                              std::fill(block.begin(), block.end(), 0);
			                              return true;
		                              },
		                              100000);
		EXPECT_EQ(read.status, EntryRead::Status::done) << method;
		EXPECT_EQ(got, image) << method;
		EXPECT_EQ(offsets, (std::vector<std::uint64_t>{0, 100000, 200000})) << method;
		// The sink says stop after its first block.
		int calls = 0;
		read = stream_entry(reader_of(archive), archive.size(), entry,
		                    [&](std::uint64_t, std::span<std::uint8_t>) { return ++calls < 1; }, 100000);
		EXPECT_EQ(read.status, EntryRead::Status::stopped) << method;
		EXPECT_EQ(calls, 1) << method;
	}
}

TEST(ZipReader, ReadsAnEntryWholeUpToItsBound)
{
	Bytes archive = write_zip({{"g.sfc", image, 8}});
	Entry entry = read_directory(reader_of(archive), archive.size()).entries.at(0);
	Bytes bytes{1, 2, 3};
	EXPECT_EQ(read_entry(reader_of(archive), archive.size(), entry, bytes, 299999).status, EntryRead::Status::too_large);
	EXPECT_TRUE(bytes.empty());
	EXPECT_EQ(read_entry(reader_of(archive), archive.size(), entry, bytes, 300000).status, EntryRead::Status::done);
	EXPECT_EQ(bytes, image);
}

// Deflate data that is not what the directory says of it: damaged, and an
// entry that would inflate past its size is stopped right there.
TEST(ZipReader, DeflateDataMustMakeExactlyTheEntry)
{
	Bytes deflated = test::deflate_raw(image);
	auto entry_with = [&](Bytes data, std::uint32_t size) {
		Bytes archive = write_zip({{"g.sfc", Bytes(data.size(), 0)}});
		std::copy(data.begin(), data.end(), archive.begin() + 30 + 5);
		Directory directory = read_directory(reader_of(archive), archive.size());
		Entry entry = directory.entries.at(0);
		entry.method = 8;
		entry.size = size;
		entry.crc32 = test::crc32_of(image);
		return std::pair{archive, entry};
	};
	Bytes junk = deflated;
	junk.push_back(0);
	Bytes cut(deflated.begin(), deflated.end() - 3);
	struct Case {
		const char* what;
		Bytes data;
		std::uint32_t size;
	};
	for (const Case& c : {Case{"whole", deflated, 300000}, Case{"bytes after its end", junk, 300000},
	                      Case{"cut short", cut, 300000}, Case{"larger than said", deflated, 1000},
	                      Case{"smaller than said", deflated, 300001}, Case{"not deflate", Bytes(100, 0xFF), 300000}}) {
		auto [archive, entry] = entry_with(c.data, c.size);
		std::uint64_t handed = 0;
		EntryRead read = stream_entry(reader_of(archive), archive.size(), entry,
		                              [&](std::uint64_t, std::span<std::uint8_t> block) {
			                              handed += block.size();
			                              return true;
		                              },
		                              512);
		bool whole = std::string_view(c.what) == "whole";
		EXPECT_EQ(read.status, whole ? EntryRead::Status::done : EntryRead::Status::damaged) << c.what;
		if (!whole) {
			EXPECT_EQ(read.why->arg("why"), "it does not inflate to the size the archive gives") << c.what;
		}
		EXPECT_LE(handed, c.size) << c.what;
	}
}

// A read of the archive that comes back short where the archive holds the
// bytes (a failing disk) is told from an archive that is damaged.
TEST(ZipReader, AShortReadIsUnreadNotDamaged)
{
	Bytes archive = write_zip({{"g.sfc", image, 8}});
	Entry entry = read_directory(reader_of(archive), archive.size()).entries.at(0);
	for (std::uint64_t fails_at : {std::uint64_t{0}, std::uint64_t{100}, archive.size() - 30}) {
		ReadAt failing = [&](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
			return offset + into.size() > fails_at && offset <= fails_at + 10 ? 0 : reader_of(archive)(offset, into);
		};
		EntryRead read = stream_entry(failing, archive.size(), entry, [](std::uint64_t, std::span<std::uint8_t>) { return true; });
		Choice choice = choose_entry(failing, archive.size(), "g.zip");
		EXPECT_EQ(choice.kind, Choice::Kind::unread) << fails_at;
		if (fails_at < 100 + 10) {
			EXPECT_EQ(read.status, EntryRead::Status::unread) << fails_at;
		}
	}
}

}  // namespace
}  // namespace tarnwick::zip
