#include "platform/long_path.hpp"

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
	std::wstring current_dir;
	std::wstring system_path;
};

TEST(ExtendedLengthPath, LongPathsTakeTheFormTheSystemTakesAtAnyLength)
{
	const std::vector<Case> cases{
		// Short paths, and long ones already in a form the system takes, stay.
		{L"game.sfc", L"C:\\Users\\me", L"game.sfc"},
		{L"C:\\roms\\..\\game.sfc", L"C:\\Users\\me", L"C:\\roms\\..\\game.sfc"},
		{L"\\\\?\\C:\\" + deep + L"\\game.sfc", L"C:\\", L"\\\\?\\C:\\" + deep + L"\\game.sfc"},
		{L"\\\\.\\NUL", L"C:\\", L"\\\\.\\NUL"},
		// Relative: from the current folder, which may itself be long.
		{deep + L"\\game.sfc", L"C:\\Users\\me", L"\\\\?\\C:\\Users\\me\\" + deep + L"\\game.sfc"},
		{L"game.sfc", L"C:\\" + deep, L"\\\\?\\C:\\" + deep + L"\\game.sfc"},
		{L"C:" + deep + L"\\game.sfc", L"C:\\Users", L"\\\\?\\C:\\Users\\" + deep + L"\\game.sfc"},
		{L"D:" + deep + L"\\game.sfc", L"C:\\Users", L"\\\\?\\D:\\" + deep + L"\\game.sfc"},
		{L"\\" + deep + L"\\game.sfc", L"C:\\Users", L"\\\\?\\C:\\" + deep + L"\\game.sfc"},
		// "." and ".." resolved, forward slashes turned, trailing dots and
		// spaces of a name dropped, as the system does for short paths.
		{L".\\" + d + L"\\x\\..\\" + d + L"\\.\\" + d + L"\\game.sfc", L"C:\\",
		 L"\\\\?\\C:\\" + deep + L"\\game.sfc"},
		{L"C:/" + d + L"/" + d + L"/" + d + L"/game.sfc", L"E:\\", L"\\\\?\\C:\\" + deep + L"\\game.sfc"},
		{L"C:\\" + deep + L"\\game.sfc. ", L"C:\\", L"\\\\?\\C:\\" + deep + L"\\game.sfc"},
		{L"..\\..\\..\\" + deep + L"\\game.sfc", L"C:\\a", L"\\\\?\\C:\\" + deep + L"\\game.sfc"},
		// Network shares.
		{L"\\\\server\\share\\" + deep + L"\\game.sfc", L"C:\\",
		 L"\\\\?\\UNC\\server\\share\\" + deep + L"\\game.sfc"},
		{L"//server/share/" + deep + L"/game.sfc", L"C:\\", L"\\\\?\\UNC\\server\\share\\" + deep + L"\\game.sfc"},
		{deep + L"\\game.sfc", L"\\\\server\\share\\roms", L"\\\\?\\UNC\\server\\share\\roms\\" + deep + L"\\game.sfc"},
	};
	for (const Case& c : cases)
		EXPECT_EQ(extended_length_path(c.path, c.current_dir), c.system_path)
			<< std::string(c.path.begin(), c.path.end());
}

}  // namespace
}  // namespace tarnwick::platform
