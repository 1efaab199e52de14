#include "platform/entries.hpp"

#include <algorithm>
#include <map>
#include <string>

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

namespace fs = std::filesystem;

// A stand-in for the system: what a look at each path shows, numbered by
// name as FUSE numbers them, and what each folder lists; names alike but for
// the case of ASCII letters.
struct Disk {
	std::map<fs::path, Look> looks;
	std::map<fs::path, std::vector<fs::path>> listings;

	Folders folders() const
	{
		return {[this](const fs::path& p) -> std::optional<Look> {
			        auto found = looks.find(p);
			        return found == looks.end() ? std::nullopt : std::optional(found->second);
		        },
		        [this](const fs::path& p) -> std::optional<std::vector<fs::path>> {
			        auto found = listings.find(p);
			        return found == listings.end() ? std::nullopt : std::optional(found->second);
		        },
		        [](const fs::path& a, const fs::path& b) {
			        auto lower = [](std::string s) {
				        std::transform(s.begin(), s.end(), s.begin(),
				                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
				        return s;
			        };
			        return lower(a.string()) == lower(b.string());
		        }};
	}

	// `path` seen with the file number `number` and a stamp of `stamp`.
	void add(const fs::path& path, std::uint64_t number, std::uint64_t stamp = 0, std::uint64_t volume = 1)
	{
		looks[path] = Look{volume, number, {stamp, 0, 0, 0, 0, 0}};
	}
};

// A card whose file system ignores case and numbers each name it is asked
// for: /card/roms holds actraiser.sfc and old.smc, reached also as
// /card/ROMS.
Disk card()
{
	Disk disk;
	disk.add("/", 1);
	disk.add("/card", 2);
	disk.add("/card/roms", 3);
	disk.add("/card/ROMS", 4);
	disk.listings["/card"] = {"roms"};
	disk.listings["/card/roms"] = {"actraiser.sfc", "old.smc"};
	disk.listings["/card/ROMS"] = disk.listings["/card/roms"];
	std::uint64_t number = 10;
	for (const std::string folder : {"/card/roms/", "/card/ROMS/"}) {
		for (const char* name : {"actraiser.sfc", "ACTRAISER.SFC", "Actraiser.sfc", "aCTRAISER.SFC"})
			disk.add(folder + name, ++number, 7);
		for (const char* name : {"old.smc", "OLD.SMC"})
			disk.add(folder + name, ++number, 8);
	}
	return disk;
}

// A disk whose one folder /d holds `files`, each a name and its stamp,
// numbered in turn, and lists `listed`.
Disk folder_d(std::initializer_list<std::pair<const char*, std::uint64_t>> files, std::vector<fs::path> listed)
{
	Disk disk;
	disk.add("/", 1);
	disk.add("/d", 2);
	std::uint64_t number = 2;
	for (const auto& [name, stamp] : files)
		disk.add(fs::path("/d") / name, ++number, stamp);
	disk.listings["/d"] = std::move(listed);
	return disk;
}

TEST(OneEntry, NamesInOtherLettersOnACardThatIgnoresCase)
{
	const Disk disk = card();
	struct Case {
		const char* a;
		const char* b;
		bool one;
	};
	for (const Case& c : {Case{"/card/roms/actraiser.sfc", "/card/roms/ACTRAISER.SFC", true},
	                      Case{"/card/roms/Actraiser.sfc", "/card/roms/aCTRAISER.SFC", true},
	                      Case{"/card/roms/actraiser.sfc", "/card/ROMS/actraiser.sfc", true},
	                      Case{"/card/ROMS/ACTRAISER.SFC", "/card/roms/actraiser.sfc", true},
	                      Case{"/card/roms/actraiser.sfc", "/card/roms/actraiser.sfc", true},
	                      Case{"/card/roms/actraiser.sfc", "/card/roms/OLD.SMC", false},
	                      Case{"/card/ROMS/old.smc", "/card/roms/ACTRAISER.SFC", false}}) {
		EXPECT_EQ(one_entry(disk.folders(), c.a, c.b), c.one) << c.a << " " << c.b;
		EXPECT_EQ(one_entry(disk.folders(), c.b, c.a), c.one) << c.b << " " << c.a;
	}
}

// Where the folder lists both names as they are spelled, they are two, even
// with the same stamp; so are files on two volumes, or at two depths.
TEST(OneEntry, TwoNamesTheFolderHoldsAreTwoFiles)
{
	Disk disk = folder_d({{"a.sfc", 7}, {"A.SFC", 7}}, {"A.SFC", "a.sfc"});
	EXPECT_EQ(one_entry(disk.folders(), "/d/a.sfc", "/d/A.SFC"), false);
	disk.add("/e", 5);
	disk.add("/e/x", 6, 7, 2);
	disk.add("/e/d", 7);
	disk.add("/e/d/a.sfc", 8, 7);
	EXPECT_EQ(one_entry(disk.folders(), "/d/a.sfc", "/e/x"), false);
	EXPECT_EQ(one_entry(disk.folders(), "/d/a.sfc", "/e/d/a.sfc"), false);
}

// Where the listing cannot say (a name that folds in a way other than ASCII
// case, a folder that cannot be read), the stamps decide.
TEST(OneEntry, WhereTheListingCannotSayTheStampsDecide)
{
	Disk disk = folder_d({{"\xC3\xA9t\xC3\xA9.sfc", 7}, {"\xC3\x89T\xC3\x89.SFC", 7}, {"other.sfc", 8}},
	                     {"\xC3\xA9t\xC3\xA9.sfc", "other.sfc"});
	EXPECT_EQ(one_entry(disk.folders(), "/d/\xC3\xA9t\xC3\xA9.sfc", "/d/\xC3\x89T\xC3\x89.SFC"), true);
	EXPECT_EQ(one_entry(disk.folders(), "/d/other.sfc", "/d/\xC3\x89T\xC3\x89.SFC"), false);
	disk.add("/d/x", 10, 9);
	disk.add("/d/X", 11, 9);
	disk.listings.erase("/d");
	EXPECT_EQ(one_entry(disk.folders(), "/d/x", "/d/X"), true);
	EXPECT_EQ(one_entry(disk.folders(), "/d/x", "/d/other.sfc"), false);
}

// A failed look at either file says nothing; one at a folder leaves it to
// the stamps.
TEST(OneEntry, FailedLooks)
{
	Disk disk = card();
	EXPECT_EQ(one_entry(disk.folders(), "/card/roms/actraiser.sfc", "/card/roms/missing.sfc"), std::nullopt);
	disk.looks.erase("/card/ROMS");
	EXPECT_EQ(one_entry(disk.folders(), "/card/roms/actraiser.sfc", "/card/ROMS/actraiser.sfc"), true);
	EXPECT_EQ(one_entry(disk.folders(), "/card/roms/actraiser.sfc", "/card/ROMS/old.smc"), false);
}

}  // namespace
}  // namespace tarnwick::platform
