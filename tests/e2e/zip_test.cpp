// Zipped ROMs: the file a zip holds is patched as the image itself would
// be, and an archive that cannot be read ends the run with one line that
// says why, nothing written.
#include <algorithm>
#include <cstring>
#include <fstream>

#include "harness.hpp"
#include "zip_writer.hpp"

namespace tarnwick::e2e {
namespace {

using test::write_zip;
using test::ZipFile;

// Three blocks of the copy, its sites in the first.
const Bytes rom = test::actraiser(0x60000);
const Bytes text(3000, 'x');

// The offset in an archive of the n-th record of its directory.
std::size_t directory_record(const Bytes& archive, int n)
{
	const std::uint8_t signature[] = {'P', 'K', 1, 2};
	auto at = archive.begin();
	for (int k = 0; k <= n; ++k)
		at = std::search(k == 0 ? at : at + 1, archive.end(), std::begin(signature), std::end(signature));
	return static_cast<std::size_t>(at - archive.begin());
}

class Zipped : public E2E {};

TEST_F(Zipped, AZippedRomStoredOrDeflatedGivesTheRomsOwnPatchedCopy)
{
	write_file("rom.sfc", rom);
	ASSERT_EQ(run({"rom.sfc", "10100000", "rom.smc"}).status, 0);
	const Bytes wanted = read_file("rom.smc");
	for (std::uint16_t method : {std::uint16_t{0}, std::uint16_t{8}}) {
		write_file("game.zip", write_zip({{"ActRaiser (NSS).sfc", rom, method}}));
		Result r = run({"game.zip", "10100000"});
		EXPECT_EQ(r.out, "ActRaiser detected\nPatched file will be: game_DIP.smc\n" + done) << method;
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(read_file("game_DIP.smc"), wanted) << method;
		EXPECT_EQ(files(), (std::vector<std::string>{"game.zip", "game_DIP.smc", "rom.sfc", "rom.smc"}));
		std::filesystem::remove(path("game_DIP.smc"));
	}
	// Known by what it holds, whatever its name, beside files that cannot
	// be read; through the prompt as well.
	write_file("roms.bin", write_zip({{"notes.txt", text, 12}, {"locked.sfc", rom, 0, 1}, {"roms/game.sfc", rom, 8}}));
	Result r = run({"roms.bin"}, "10100000\n");
	EXPECT_EQ(r.out, "ActRaiser detected\nPatched file will be: roms_DIP.smc\n" + prompt + done);
	EXPECT_EQ(read_file("roms_DIP.smc"), wanted);
}

// A program with an archive appended, its offsets counted from the
// archive's own start: known by the end record that ends it, whatever its
// name and first bytes.
TEST_F(Zipped, ASelfExtractingArchiveGivesTheRomsOwnPatchedCopy)
{
	write_file("rom.sfc", rom);
	ASSERT_EQ(run({"rom.sfc", "10100000", "rom.smc"}).status, 0);
	const Bytes wanted = read_file("rom.smc");
	Bytes program{'M', 'Z'};
	program.insert(program.end(), text.begin(), text.end());
	auto behind_program = [&program](const Bytes& archive) {
		Bytes file = program;
		file.insert(file.end(), archive.begin(), archive.end());
		return file;
	};
	for (std::uint16_t method : {std::uint16_t{0}, std::uint16_t{8}}) {
		write_file("setup.exe", behind_program(write_zip({{"readme.txt", text, 8}, {"game.sfc", rom, method}})));
		Result r = run({"setup.exe", "10100000"});
		EXPECT_EQ(r.out, "ActRaiser detected\nPatched file will be: setup_DIP.smc\n" + done) << method;
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(read_file("setup_DIP.smc"), wanted) << method;
		EXPECT_EQ(files(), (std::vector<std::string>{"rom.sfc", "rom.smc", "setup.exe", "setup_DIP.smc"}));
		std::filesystem::remove(path("setup_DIP.smc"));
	}
	// One that holds no game is answered as the archive it is.
	write_file("setup.exe", behind_program(write_zip({{"readme.txt", text, 8}, {"notes.txt", text}})));
	Result r = run({"setup.exe", "10100000"});
	EXPECT_EQ(r.out, "setup.exe: none of its 2 files holds a supported game: it holds readme.txt and notes.txt" + exit_prompt);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(files(), (std::vector<std::string>{"rom.sfc", "rom.smc", "setup.exe"}));
}

TEST_F(Zipped, AnArchiveThatCannotBeReadIsRefusedWithNothingWritten)
{
	Bytes crc = write_zip({{"g.sfc", rom, 8, 0, 0x1234}});
	Bytes overlapping = write_zip({{"a.sfc", rom}, {"b.sfc", rom}});
	std::memset(&overlapping[directory_record(overlapping, 1) + 42], 0, 4);
	Bytes zip64 = write_zip({{"g.sfc", rom}});
	std::memset(&zip64[zip64.size() - 6], 0xFF, 4);
	Bytes damaged = write_zip({{"g.sfc", rom}});
	damaged[directory_record(damaged, 0) + 3] = 0;
	Bytes cut{'P', 'K', 3, 4};
	cut.insert(cut.end(), text.begin(), text.end());
	struct Case {
		const char* name;
		Bytes archive;
		std::string line;
	};
	const Case cases[] = {
		{"locked.zip", write_zip({{"g.sfc", rom, 0, 1}}),
		 "locked.zip: g.sfc is encrypted, which Tarnwick cannot open: unzip it with its password first"},
		{"crc.zip", crc, "crc.zip: g.sfc is damaged: its CRC32 is " + test::crc32_hex(rom) + ", where the archive says 00001234"},
		{"bomb.zip", overlapping,
		 "bomb.zip: a.sfc and b.sfc overlap in the archive, as the files of a zip bomb do: it is damaged or made to overload "
		 "whatever unzips it"},
		{"big.zip", zip64, "big.zip: it is a zip64 archive, which Tarnwick does not open: unzip it first"},
		{"damaged.zip", damaged, "damaged.zip: its directory is damaged"},
		{"bzip2.zip", write_zip({{"g.sfc", rom, 12}}),
		 "bzip2.zip: g.sfc is compressed as bzip2, which Tarnwick cannot open (it opens stored and deflated files): unzip it first"},
		{"none.zip", write_zip({{"a.txt", text}, {"b.txt", text, 8}}),
		 "none.zip: none of its 2 files holds a supported game: it holds a.txt and b.txt"},
		{"inner.zip", write_zip({{"roms/g.zip", write_zip({{"g.sfc", rom, 8}})}}),
		 "inner.zip: roms/g.zip is a zip archive itself, which Tarnwick does not open inside another: unzip inner.zip first, "
		 "then run Tarnwick on g.zip"},
		{"cut.sfc", cut,
		 "cut.sfc: it begins as a zip archive does, but its directory, at the end of a zip archive, is missing: it is damaged "
		 "or cut short"},
		// As before: a file named .zip that is none, and a zip whose one
		// file holds no game.
		{"text.zip", text, "text.zip doesn't support DIP switches"},
		{"one.zip", write_zip({{"a.txt", text, 8}}), "one.zip doesn't support DIP switches"},
	};
	for (const Case& c : cases) {
		write_file(c.name, c.archive);
		Result r = run({c.name, "10100000"});
		EXPECT_EQ(r.out, c.line + exit_prompt) << c.name;
		EXPECT_EQ(r.status, 1) << c.name;
		EXPECT_EQ(files(), std::vector<std::string>{c.name}) << c.name;
		std::filesystem::remove(path(c.name));
	}
}

// The copy inflates the file again and checks its CRC32 once more: an
// archive changed while the program waited at the prompt gives no output.
TEST_F(Zipped, AFileThatChangedBeforeTheCopyIsRefusedAtItsEndWithNothingWritten)
{
	write_file("game.zip", write_zip({{"g.sfc", rom}}));
	Bytes changed = rom;
	changed[0x20000] ^= 0xFF;
	Session s = start({"game.zip"});
	ASSERT_TRUE(s.read_until(prompt_end));
	{
		// The same file, as the program holds it open.
		std::fstream archive(path("game.zip"), std::ios::in | std::ios::out | std::ios::binary);
		archive.seekp(30 + 5 + 0x20000);
		archive.put(static_cast<char>(changed[0x20000]));
	}
	s.type("10100000\n");
	Result r = s.finish();
	EXPECT_EQ(r.out, "ActRaiser detected\nPatched file will be: game_DIP.smc\n" + prompt + "game.zip: g.sfc is damaged: its CRC32 is " +
	                     test::crc32_hex(changed) + ", where the archive says " + test::crc32_hex(rom) + exit_prompt);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(files(), std::vector<std::string>{"game.zip"});
}

}  // namespace
}  // namespace tarnwick::e2e
