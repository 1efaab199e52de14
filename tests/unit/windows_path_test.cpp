#include "platform/windows_path.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick::platform {
namespace {

// Three names of 100 characters make any path past MAX_PATH.
const std::wstring d(100, L'd');
const std::wstring deep = d + L"\\" + d + L"\\" + d;

struct Case {
	std::wstring path;
	std::wstring full_path;  // what the system resolved it to
	std::wstring system_path;
};

TEST(ExtendedLengthPath, LongPathsTakeThePrefixTheSystemNeeds)
{
	const std::vector<Case> cases{
		// Short paths stay as they are given, relative ones too.
		{L"game.sfc", L"C:\\Users\\me\\game.sfc", L"game.sfc"},
		{L"C:dir\\game.sfc", L"C:\\Users\\me\\dir\\game.sfc", L"C:dir\\game.sfc"},
		// Long ones already in a form the system takes stay.
		{L"\\\\?\\C:\\" + deep + L"\\game.sfc", L"\\\\?\\C:\\" + deep + L"\\game.sfc",
		 L"\\\\?\\C:\\" + deep + L"\\game.sfc"},
		{L"\\\\.\\NUL", L"\\\\.\\NUL", L"\\\\.\\NUL"},
		// The rest: the resolved path, with the prefix for a drive or a share.
		{deep + L"\\game.sfc", L"C:\\Users\\me\\" + deep + L"\\game.sfc",
		 L"\\\\?\\C:\\Users\\me\\" + deep + L"\\game.sfc"},
		{L"game.sfc", L"C:\\" + deep + L"\\game.sfc", L"\\\\?\\C:\\" + deep + L"\\game.sfc"},
		{L"//server/share/" + deep + L"/game.sfc", L"\\\\server\\share\\" + deep + L"\\game.sfc",
		 L"\\\\?\\UNC\\server\\share\\" + deep + L"\\game.sfc"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(extended_length_path(c.path, c.full_path), c.system_path)
			<< std::string(c.path.begin(), c.path.end());
}

// MAX_PATH (260) counts the terminating NUL: the longest path the system
// takes without the prefix has 259 characters.
TEST(ExtendedLengthPath, PrefixFromTheFirstPathTooLongForMaxPath)
{
	for (auto [length, prefixed] : {std::pair{258U, false}, std::pair{259U, false}, std::pair{260U, true}, std::pair{261U, true}}) {
		// A folder and a file name, each within the 255 characters a name may
		// have, that bring the path to `length` characters.
		std::wstring full = L"C:\\" + std::wstring(200, L'd') + L"\\" + std::wstring(length - 204, L'n');
		ASSERT_EQ(full.size(), length);
		std::wstring expected = prefixed ? L"\\\\?\\" + full : full;
		EXPECT_EQ(extended_length_path(full, full), expected) << length;
	}
}

TEST(ReservedDevice, NamesADeviceWithAnyExtensionAndCase)
{
	const std::vector<std::pair<std::wstring, std::wstring>> cases{
		{L"aux.smc", L"AUX"}, {L"CON", L"CON"}, {L"Prn.tar.gz", L"PRN"}, {L"nul", L"NUL"},
		{L"com1.smc", L"COM1"}, {L"LPT9", L"LPT9"}, {L"aux .smc", L"AUX"}, {L"con:", L"CON"},
		{L"auxiliary.smc", L""}, {L"com0.smc", L""}, {L"com10", L""}, {L"game_DIP.smc", L""},
		{L"coma.smc", L""}, {L"LPTx", L""}, {L"com:", L""},
		{L".aux", L""}, {L"", L""},
	};
	for (const auto& [name, device] : cases)
		EXPECT_EQ(reserved_device(name), device) << std::string(name.begin(), name.end());
}

}  // namespace
}  // namespace tarnwick::platform
