// Games as MAME keeps them: a set's two chips, given as the folder they are
// in, their zip or either chip, give the same image as the two joined in
// one file; half a set, chips of several sets, several games and a chip of
// the wrong size are refused, with nothing written.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

#include "chips.hpp"
#include "harness.hpp"

namespace tarnwick::e2e {
namespace {

namespace fs = std::filesystem;
using test::chip_bytes;
using test::crc32_of;
using test::force_crc32;
using test::random_chip;

struct SetCase {
	std::string set, title, ic3, ic2;
	std::uint32_t ic3_crc, ic2_crc;
	std::string ic2_sha1;
	std::uint32_t site;  // the first, where the game is recognised
	Bytes orig;
	friend void PrintTo(const SetCase& c, std::ostream* os) { *os << c.set; }
};

const Bytes absolute_load{0xAD, 0x00, 0x41};
const std::vector<SetCase> set_cases{
	{"nss_actr", "ActRaiser", "act-rais.ic3", "act-rais.ic2", 0xc9f788c2, 0x4df9cc63,
	 "3e98d9693d60d125a1257ba79701f27bda688261", 0xA100, {0xAF, 0x00, 0x41, 0x00}},
	{"nss_adam", "Addams Family", "addams.ic3", "addams.ic2", 0x44643930, 0x6196adcf,
	 "a450f278a37d5822f607aa3631831a461e8b147e", 0x14ED, absolute_load},
	{"nss_lwep", "Lethal Weapon", "nss-lw.ic3", "nss-lw.ic2", 0x32564666, 0x86365042,
	 "f818024c6f858fd2780396b6c83d3a37a97fa08a", 0x07EB, absolute_load},
	{"nss_rob3", "Robocop 3", "robocop3.ic3", "robocop3.ic2", 0x60916c42, 0xa94e1b56,
	 "7403d70504310ad5949a3b45b4a1e71e7d2bce77", 0x00E6, absolute_load},
};
const SetCase& actraiser = set_cases[0];

std::string hex(std::uint32_t value)
{
	char digits[9];
	std::snprintf(digits, sizeof digits, "%08x", value);
	return digits;
}

// The separator the program puts between a folder it was given and a name in
// it.
std::string in(const std::string& folder, const std::string& name)
{
	return folder + (windows() ? "\\" : "/") + name;
}

class Sets : public E2E {
protected:
	static Bytes ic3(const SetCase& c) { return random_chip(c.site, {c.site, c.orig}); }
	static Bytes ic2(const SetCase& c) { return random_chip(c.site + 1); }

	// The set's files as MAME's zip holds them, unzipped into `folder`.
	void write_set(const SetCase& c, const std::string& folder, const Bytes& first, const Bytes& second) const
	{
		fs::create_directories(path(folder));
		write_file(folder + "/" + c.ic3, first);
		write_file(folder + "/" + c.ic2, second);
		Bytes bios = random_chip(99);
		bios.resize(0x8000);
		write_file(folder + "/" + c.ic3.substr(0, c.ic3.size() - 1) + "8", bios);
		write_file(folder + "/security.prm", Bytes(16, 0x5A));
	}

	// What the program makes of the two chips joined in one file.
	Bytes joined_output(const Bytes& first, const Bytes& second, const std::string& switches)
	{
		Bytes joined = first;
		joined.insert(joined.end(), second.begin(), second.end());
		write_file("joined.bin", joined);
		Result r = run({"joined.bin", switches, "joined.smc"});
		EXPECT_EQ(r.status, 0) << r.out;
		Bytes out = read_file("joined.smc");
		fs::remove(path("joined.bin"));
		fs::remove(path("joined.smc"));
		return out;
	}

	// Every file under the run's folder with its bytes, to tell that a
	// refused run wrote nothing and changed nothing.
	std::map<std::string, Bytes> everything() const
	{
		std::map<std::string, Bytes> all;
		for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir()))
			all[fs::relative(entry.path(), dir()).string()] =
				entry.is_regular_file() ? read_file(fs::relative(entry.path(), dir()).string()) : Bytes{};
		return all;
	}
};

// The line after the detection for chips that are not MAME's: each named
// with its CRC32 beside MAME's.
std::string neither_mames(const SetCase& c, const Bytes& first, const Bytes& second)
{
	return c.set + ": " + c.ic3 + " and " + c.ic2 + " joined; " + c.ic3 + " is not MAME's dump (CRC32 " +
	       hex(crc32_of(first)) + ", MAME's " + hex(c.ic3_crc) + "); " + c.ic2 + " is not MAME's dump (CRC32 " +
	       hex(crc32_of(second)) + ", MAME's " + hex(c.ic2_crc) + ")";
}

class EachSet : public Sets, public testing::WithParamInterface<SetCase> {};

TEST_P(EachSet, ItsFolderZipAndEitherChipGiveTheImageOfTheTwoJoined)
{
	const SetCase& c = GetParam();
	Bytes first = ic3(c), second = ic2(c);
	write_set(c, c.set, first, second);
	Bytes want = joined_output(first, second, "10100000");
	const std::string told = c.title + " detected\n" + neither_mames(c, first, second) + "\n";
	const std::string stem = c.ic3.substr(0, c.ic3.find('.'));

	// The folder, also with a separator at its end: the output stands beside
	// it, named after it.
	for (const std::string& folder : {c.set, c.set + "/", in(c.set, "")}) {
		Result r = run({folder, "10100000"});
		EXPECT_EQ(r.out, told + "Patched file will be: " + c.set + "_DIP.smc\n" + done) << folder;
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(read_file(c.set + "_DIP.smc"), want) << folder;
	}
	// Its zip, the chips in a folder in it, one stored and one deflated:
	// named after the zip; the setting asked for.
	write_file(c.set + ".zip", test::write_zip({{c.set + "/" + c.ic2, second, 0},
	                                            {"security.prm", Bytes(16, 0x5A), 0},
	                                            {c.set + "/" + c.ic3, first, 8}}));
	Result zipped = run({c.set + ".zip"}, "10100000\n");
	EXPECT_EQ(zipped.out, told + "Patched file will be: " + c.set + "_DIP.smc\n" + prompt + done);
	EXPECT_EQ(zipped.status, 0);
	EXPECT_EQ(read_file(c.set + "_DIP.smc"), want);
	// Either chip, with the other beside it: named after the chip given.
	for (const std::string& chip : {c.ic3, c.ic2}) {
		Result r = run({c.set + "/" + chip, "10100000"});
		EXPECT_EQ(r.out, told + "Patched file will be: " + c.set + "/" + stem + "_DIP.smc\n" + done) << chip;
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(read_file(c.set + "/" + stem + "_DIP.smc"), want) << chip;
		fs::remove(path(c.set + "/" + stem + "_DIP.smc"));
	}
	EXPECT_EQ(read_file(c.set + "/" + c.ic3), first);
	EXPECT_EQ(read_file(c.set + "/" + c.ic2), second);
	EXPECT_EQ(files(), (std::vector<std::string>{c.set, c.set + ".zip", c.set + "_DIP.smc"}));
	EXPECT_EQ(files(c.set).size(), 4u) << "nothing left in the set's folder";
}

INSTANTIATE_TEST_SUITE_P(Sets, EachSet, testing::ValuesIn(set_cases),
                         [](const auto& param) { return param.param.set; });

// A dropped folder or chip is its absolute path, and a deep one is longer
// than Windows' MAX_PATH of 260 characters.
TEST_F(Sets, ADeepFolderAndItsChipAsTheirDroppedPaths)
{
	const std::string deep = std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f');
	Bytes first = ic3(actraiser), second = ic2(actraiser);
	write_set(actraiser, deep + "/nss_actr", first, second);
	Bytes want = joined_output(first, second, "10100000");
	for (const std::string& given : {path(deep + "/nss_actr").string(), path(deep + "/nss_actr/act-rais.ic2").string()}) {
		ASSERT_GT(given.size(), 300u);
		Result r = run({given, "10100000", "out.smc"});
		EXPECT_EQ(r.out, "ActRaiser detected\n" + neither_mames(actraiser, first, second) + "\n" + done) << given;
		EXPECT_EQ(read_file("out.smc"), want);
		fs::remove(path("out.smc"));
	}
}

// A chip is known by MAME's name in any case, and renamed, by MAME's CRC32
// at a chip's size; its partner is found beside it the same way. A chip
// with MAME's CRC32 whose SHA-1 differs is named with its SHA-1.
TEST_F(Sets, ChipsAreFoundInAnyCaseOrRenamedByTheirSum)
{
	Bytes first = ic3(actraiser), second = ic2(actraiser);
	force_crc32(first, actraiser.ic3_crc);
	force_crc32(second, actraiser.ic2_crc);
	ASSERT_EQ(crc32_of(second), actraiser.ic2_crc);
	Bytes want = joined_output(first, second, "00000000");
	// A file of a chip's size with no chip's sum is no chip.
	write_file("decoy.bin", random_chip(5));
	const std::string prefix = "ActRaiser detected\nnss_actr: act-rais.ic3 and act-rais.ic2 joined; ";
	const std::string ic2_sha1 = "act-rais.ic2 is not MAME's dump (SHA-1 ";
	const std::string ic2_mames = ", MAME's " + actraiser.ic2_sha1 + ")\n";

	fs::create_directory(path("mixed"));
	write_file("mixed/ACT-RAIS.IC3", first);
	write_file("mixed/decoy.bin", random_chip(5));
	write_file("mixed/second half.bin", second);
	fs::create_directory(path("renamed"));
	write_file("renamed/a.bin", first);
	write_file("renamed/b.bin", second);
	write_file("renamed.zip",
	           test::write_zip({{"b.bin", second, 8}, {"decoy.bin", random_chip(5), 8}, {"a.bin", first, 8}}));
	// A link to a chip is the chip.
	fs::create_directory(path("linked"));
	fs::create_symlink("../renamed/a.bin", path("linked/act-rais.ic3"));
	fs::create_symlink("../renamed/b.bin", path("linked/x.bin"));
	for (auto [given, output] : {std::pair{std::string("mixed/ACT-RAIS.IC3"), std::string("mixed/ACT-RAIS_DIP.smc")},
	                             std::pair{std::string("mixed"), std::string("mixed_DIP.smc")},
	                             std::pair{std::string("renamed"), std::string("renamed_DIP.smc")},
	                             std::pair{std::string("renamed.zip"), std::string("renamed_DIP.smc")},
	                             std::pair{std::string("linked"), std::string("linked_DIP.smc")},
	                             std::pair{std::string("renamed/b.bin"), std::string("renamed/b_DIP.smc")}}) {
		SCOPED_TRACE(given);
		Result r = run({given, "00000000"});
		ASSERT_TRUE(r.out.starts_with(prefix)) << r.out;
		std::string rest = r.out.substr(prefix.size());
		// Both sums differ in the SHA-1 alone: the ic3's line is as the
		// ic2's, which is checked in full.
		std::size_t ic2_line = rest.find(ic2_sha1);
		ASSERT_NE(ic2_line, std::string::npos) << r.out;
		EXPECT_TRUE(rest.starts_with("act-rais.ic3 is not MAME's dump (SHA-1 ")) << r.out;
		std::string digits = rest.substr(ic2_line + ic2_sha1.size(), 40);
		EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << r.out;
		EXPECT_NE(digits, actraiser.ic2_sha1);
		EXPECT_EQ(rest.substr(ic2_line + ic2_sha1.size() + 40),
		          ic2_mames + "Patched file will be: " + output + "\n" + done);
		EXPECT_EQ(read_file(output), want);
	}
}

// A plain image of a chip's size is read as before, and so is a chip's name
// on a file that cannot be measured.
TEST_F(Sets, AFileOfAChipsSizeThatIsNoChipIsAnImage)
{
	Bytes image = test::actraiser(chip_bytes);
	write_file("half.bin", image);
	Result r = run({"half.bin", "10100000"});
	EXPECT_EQ(r.out, "ActRaiser detected\nPatched file will be: half_DIP.smc\n" + done);
	EXPECT_EQ(read_file("half_DIP.smc"), test::actraiser_10100000(image));
	EXPECT_EQ(r.status, 0);
}

struct Refusal {
	std::string name;
	std::vector<std::pair<std::string, std::size_t>> files;  // each with its size
	std::string given;
	std::string line;
	friend void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }
};

const std::size_t chip = chip_bytes;
// Stands for the separator the program puts between a folder it was given
// and a name in it.
const std::string sep = "\x01";

class Refused : public Sets, public testing::WithParamInterface<Refusal> {};

TEST_P(Refused, WithTheReasonAndNothingWritten)
{
	const Refusal& c = GetParam();
	for (const auto& [name, size] : c.files) {
		fs::create_directories(path(name).parent_path());
		Bytes bytes = random_chip(static_cast<unsigned>(size), {0xA100, {0xAF, 0x00, 0x41, 0x00}});
		bytes.resize(size);
		write_file(name, bytes);
	}
	std::map<std::string, Bytes> before = everything();
	for (const char* switches : {"10100000", ""}) {
		std::vector<std::string> args{c.given};
		if (*switches != '\0')
			args.push_back(switches);
		Result r = run(args, "10100000\n");
		std::string line = c.line;
		if (std::size_t at = line.find(sep); at != std::string::npos)
			line.replace(at, sep.size(), windows() ? "\\" : "/");
		EXPECT_EQ(r.out, line + exit_prompt);
		EXPECT_EQ(r.status, 1);
	}
	EXPECT_TRUE(everything() == before);
}


INSTANTIATE_TEST_SUITE_P(
	Sets, Refused,
	testing::Values(
		Refusal{"HalfAFolder", {{"half/act-rais.ic3", chip}}, "half", "half holds half of nss_actr: act-rais.ic2 is missing"},
		Refusal{"ALoneChip", {{"lone/act-rais.ic2", chip}, {"lone/addams.ic3", chip}}, "lone/act-rais.ic2",
		        "lone/act-rais.ic2 holds half of nss_actr: act-rais.ic3 is missing"},
		Refusal{"TwoSetsHalves",
		        {{"two/act-rais.ic3", chip}, {"two/addams.ic2", chip}},
		        "two",
		        "two holds chips of nss_actr and nss_adam, but no whole set"},
		Refusal{"ThreeSetsHalves",
		        {{"three/robocop3.ic2", chip}, {"three/act-rais.ic3", chip}, {"three/addams.ic2", chip}},
		        "three/",
		        "three/ holds chips of nss_actr, nss_adam and nss_rob3, but no whole set"},
		Refusal{"AMergedFolder",
		        {{"merged/robocop3.ic3", chip}, {"merged/robocop3.ic2", chip}, {"merged/act-rais.ic3", chip},
		         {"merged/act-rais.ic2", chip}, {"merged/addams.ic3", chip}},
		        "merged",
		        "merged holds several games: ActRaiser (nss_actr), Robocop 3 (nss_rob3)"},
		Refusal{"AChipTooShortInAFolder",
		        {{"short/act-rais.ic3", chip}, {"short/act-rais.ic2", chip - 1}},
		        "short",
		        "short" + sep + "act-rais.ic2 is 524287 bytes, not a chip's 524288"},
		Refusal{"AChipTooShortGiven", {{"short/act-rais.ic2", chip - 1}, {"short/act-rais.ic3", chip}}, "short/act-rais.ic2",
		        "short/act-rais.ic2 is 524287 bytes, not a chip's 524288"},
		Refusal{"APartnerTooLong", {{"long/act-rais.ic2", chip + 1}, {"long/act-rais.ic3", chip}}, "long/act-rais.ic3",
		        "long/act-rais.ic2 is 524289 bytes, not a chip's 524288"},
		Refusal{"AFolderOfAnImage", {{"plain/game.sfc", 2 * chip}}, "plain", "plain doesn't support DIP switches"},
		Refusal{"AnEmptyFolder", {}, ".", ". doesn't support DIP switches"}),
	[](const auto& param) { return param.param.name; });

// A set's zip is refused as its folder is; a chip's path is its name in the
// archive, and a chip the archive holds damaged is named as any zip's file.
TEST_F(Sets, AZipThatHoldsNoOneWholeSetIsRefused)
{
	const Bytes one = random_chip(1), short_chip(chip_bytes - 1, 7);
	struct ZipCase {
		std::string zip;
		std::vector<test::ZipFile> files;
		std::string line;
	};
	const std::vector<ZipCase> cases{
		{"half.zip", {{"act-rais.ic8", Bytes(0x8000, 1)}, {"act-rais.ic3", one, 8}},
		 "half.zip holds half of nss_actr: act-rais.ic2 is missing"},
		{"two.zip", {{"act-rais.ic3", one}, {"roms/addams.ic2", one}},
		 "two.zip holds chips of nss_actr and nss_adam, but no whole set"},
		{"merged.zip",
		 {{"nss_rob3/robocop3.ic2", one, 8}, {"nss_actr/act-rais.ic3", one}, {"nss_rob3/robocop3.ic3", one},
		  {"nss_actr/act-rais.ic2", one, 8}},
		 "merged.zip holds several games: ActRaiser (nss_actr), Robocop 3 (nss_rob3)"},
		{"short.zip", {{"act-rais.ic3", one}, {"nss_actr/act-rais.ic2", short_chip, 8}},
		 "nss_actr/act-rais.ic2 in short.zip is 524287 bytes, not a chip's 524288"},
	};
	for (const ZipCase& c : cases)
		write_file(c.zip, test::write_zip(c.files));
	write_file("damaged.zip", test::write_zip({{"act-rais.ic3", one, 8}, {"act-rais.ic2", one, 8, 0, 0x1234abcd}}));
	std::map<std::string, Bytes> before = everything();
	for (const ZipCase& c : cases) {
		Result r = run({c.zip, "10100000"});
		EXPECT_EQ(r.out, c.line + exit_prompt);
		EXPECT_EQ(r.status, 1);
	}
	Result r = run({"damaged.zip", "10100000"});
	EXPECT_TRUE(r.out.starts_with("damaged.zip: act-rais.ic2 is damaged: ")) << r.out;
	EXPECT_TRUE(r.out.ends_with(exit_prompt)) << r.out;
	EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
	EXPECT_EQ(r.status, 1);
	EXPECT_TRUE(everything() == before);
}

// The output never replaces a file the image is read from, nor takes the
// place of the folder given, however it is named; a chip's folder, where
// the chip was given, is a folder as any other.
TEST_F(Sets, TheOutputIsNeverAChipNorTheFolder)
{
	Bytes first = ic3(actraiser), second = ic2(actraiser);
	write_set(actraiser, "nss_actr", first, second);
	fs::create_hard_link(path("nss_actr/act-rais.ic3"), path("hard.bin"));
	fs::create_symlink("nss_actr/act-rais.ic2", path("link.bin"));
	const std::string told = "ActRaiser detected\n" + neither_mames(actraiser, first, second) + "\n";
	std::map<std::string, Bytes> before = everything();
	// Each output, and whether it is the folder.
	std::vector<std::pair<std::string, bool>> outputs{{"nss_actr/act-rais.ic2", false}, {"nss_actr/./act-rais.ic3", false},
	                                                  {"hard.bin", false}, {"link.bin", false}, {"nss_actr", true},
	                                                  {"nss_actr/", true}, {"./nss_actr", true}};
	// Windows finds a file by its name in any case.
	if (windows())
		outputs.insert(outputs.end(), {{"NSS_ACTR\\Act-Rais.IC2", false}, {"Nss_Actr", true}});
	for (const std::string& given : {std::string("nss_actr"), std::string("nss_actr/act-rais.ic3")})
		for (const auto& [output, folder] : outputs) {
			std::string refusal =
				folder && given != "nss_actr" ? "Error opening output file " : "Output file is the input file ";
			Result r = run({given, "10100000", output});
			EXPECT_EQ(r.out, told + refusal + output + exit_prompt) << given << " " << output;
			EXPECT_EQ(r.status, 1);
		}
	// Nor the zip.
	write_file("nss_actr.zip", test::write_zip({{"act-rais.ic3", first}, {"act-rais.ic2", second}}));
	Result r = run({"nss_actr.zip", "10100000", "./nss_actr.zip"});
	EXPECT_EQ(r.out, told + "Output file is the input file ./nss_actr.zip" + exit_prompt);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(read_file("nss_actr.zip"), test::write_zip({{"act-rais.ic3", first}, {"act-rais.ic2", second}}));
}

// A chip that cannot be read is named as an input that cannot be opened.
LINUX_TEST_F(Sets, AChipThatCannotBeOpenedIsNamed, "POSIX rights of another user; Wine runs as the owner of its prefix")
{
	how.as_nobody = true;
	write_set(actraiser, "nss_actr", ic3(actraiser), ic2(actraiser));
	chmod(path("nss_actr/act-rais.ic2").c_str(), 0);
	for (const std::string& given : {std::string("nss_actr"), std::string("nss_actr/act-rais.ic3")}) {
		Result r = run({given, "10100000"});
		EXPECT_EQ(r.out, "Error opening input file nss_actr/act-rais.ic2" + exit_prompt);
		EXPECT_EQ(r.status, 1);
	}
	EXPECT_EQ(files(), std::vector<std::string>{"nss_actr"});
}

// Each call the program makes fails in turn, one per run, for a set given
// as its folder and as a chip: either the run says "Done!" and wrote the
// image, or one line names the file and the problem, and nothing is
// written.
LINUX_TEST_F(Sets, EveryCallThatFailsEndsInOneLineWithNothingWritten, fault_library_is_for_linux)
{
	Bytes first = ic3(actraiser), second = ic2(actraiser);
	write_set(actraiser, "nss_actr", first, second);
	write_file("nss_actr.zip", test::write_zip({{"act-rais.ic3", first, 8}, {"act-rais.ic2", second, 8}}));
	Bytes want = joined_output(first, second, "10100000");
	const std::map<std::string, Bytes> before = everything();
	// (An archive that cannot be read is named with the reason after it.)
	const std::vector<std::string> kinds{"Error opening input file nss_actr", "Error reading input file nss_actr",
	                                     "nss_actr.zip: ", "Error opening output file out.smc",
	                                     "Error writing output file out.smc: "};
	for (const std::string& given :
	     {std::string("nss_actr"), std::string("nss_actr/act-rais.ic2"), std::string("nss_actr.zip")}) {
		SCOPED_TRACE(given);
		// A chip that cannot be measured is no chip, and no image either; a
		// folder that cannot be looked at is opened as a file, as any input
		// is, and holds no image.
		std::vector<std::string> told_kinds = kinds;
		told_kinds.push_back(given + " doesn't support DIP switches");
		how.env = with_fault_library({"TARNWICK_FAULT_COUNTS=" + path("../counts-" + std::to_string(getpid())).string()});
		Result clean = run({given, "10100000", "out.smc"});
		ASSERT_TRUE(clean.out.ends_with(done)) << clean.out;
		ASSERT_EQ(read_file("out.smc"), want);
		fs::remove(path("out.smc"));
		std::map<std::string, unsigned long> counts = read_fault_counts(path("../counts-" + std::to_string(getpid())));
		fs::remove(path("../counts-" + std::to_string(getpid())));
		ASSERT_GT(counts["read"] + counts["fread"], 0u);
		const std::string detected = clean.out.substr(0, clean.out.find('\n', clean.out.find('\n') + 1) + 1);
		for (const auto& [function, calls] : counts)
			for (unsigned long k = 1; k <= calls; ++k) {
				std::string fault = function + ":" + std::to_string(k) + ":" + std::to_string(EIO);
				SCOPED_TRACE(fault);
				how.env = with_fault_library({"TARNWICK_FAULT=" + fault});
				Result r = run({given, "10100000", "out.smc"});
				if (r.status == 0) {
					EXPECT_EQ(r.out, clean.out);
					EXPECT_EQ(read_file("out.smc"), want);
					fs::remove(path("out.smc"));
					continue;
				}
				EXPECT_EQ(r.status, 1);
				ASSERT_TRUE(r.out.ends_with(exit_prompt)) << r.out;
				std::string told = r.out.substr(0, r.out.size() - exit_prompt.size());
				if (told.starts_with(detected))
					told = told.substr(detected.size());
				EXPECT_EQ(told.find('\n'), std::string::npos) << "one line: " << r.out;
				auto names = [&told](const std::string& kind) { return told.starts_with(kind); };
				EXPECT_TRUE(std::any_of(told_kinds.begin(), told_kinds.end(), names))
					<< r.out;
				// Once the image is renamed into place, only the folder's
				// sync can fail: the image is whole, the message says so.
				if (function == "fsync" && fs::exists(path("out.smc")) && read_file("out.smc") == want)
					fs::remove(path("out.smc"));
				EXPECT_TRUE(everything() == before) << r.out;
				fs::remove(path("out.smc"));
			}
	}
}

}  // namespace
}  // namespace tarnwick::e2e
