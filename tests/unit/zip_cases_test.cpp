// The table of zip cases that the page's reader answers too
// (tests/zip_cases.py, in the folder TARNWICK_ZIP_CASES): every archive is
// read by the program's reader, and what it gives is what the table says.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "rules/zip.hpp"
#include "zip_writer.hpp"

namespace tarnwick::zip {
namespace {

// What the reader gives, in the table's words.
std::string outcome(const Choice& choice)
{
	switch (choice.kind) {
	case Choice::Kind::not_zip:
		return "not-zip";
	case Choice::Kind::unread:
		return "unread";
	case Choice::Kind::refused: {
		std::string line = "refused\t" + std::string(choice.refusal->key);
		auto args = choice.refusal->args;
		std::sort(args.begin(), args.end());
		for (const auto& [name, value] : args)
			line += "\t" + std::string(name) + "=" + value;
		return line;
	}
	case Choice::Kind::taken:
		break;
	}
	std::string line = "taken\t" + choice.entry->name + "\t" + std::to_string(static_cast<int>(choice.game));
	for (std::size_t n = 0; n < choice.aside.size(); ++n)
		line += (n == 0 ? "\taside=" : n + 1 == choice.aside.size() ? " and " : ", ") + choice.aside[n].entry.name + " (" +
		        choice.aside[n].in_short + ")";
	return line;
}

TEST(ZipCases, TheProgramsReaderGivesWhatTheTableSays)
{
	const char* folder = std::getenv("TARNWICK_ZIP_CASES");
	ASSERT_NE(folder, nullptr) << "TARNWICK_ZIP_CASES names the folder zip_cases.py wrote";
	std::ifstream table(std::filesystem::path(folder) / "cases.txt");
	ASSERT_TRUE(table);
	int cases = 0;
	for (std::string line; std::getline(table, line); ++cases) {
		std::string name = line.substr(0, line.find('\t'));
		std::string expected = line.substr(name.size() + 1);
		std::ifstream file(std::filesystem::path(folder) / (name + ".zip"), std::ios::binary);
		test::Bytes archive((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
		EXPECT_EQ(outcome(choose_entry(test::archive_reader(archive), archive.size(), name + ".zip")), expected) << name;
	}
	EXPECT_GT(cases, 0);
}

}  // namespace
}  // namespace tarnwick::zip
