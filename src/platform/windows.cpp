// The platform layer for Windows. Paths and the command line are wide
// text, so that a name outside the ANSI code page survives; the program's
// own text is UTF-8, converted at this edge.
#include "platform/platform.hpp"

#include <array>
#include <atomic>
#include <random>

#include <windows.h>

#include <conio.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

namespace tarnwick::platform {
namespace {

std::string narrow(std::wstring_view wide)
{
	if (wide.empty())
		return {};
	int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
	                               nullptr, nullptr);
	std::string text(static_cast<std::size_t>(size), '\0');
	WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
	                    nullptr);
	return text;
}

std::wstring widen(std::string_view text)
{
	if (text.empty())
		return {};
	int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
	std::wstring wide(static_cast<std::size_t>(size), L'\0');
	MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
	return wide;
}

bool is_console(HANDLE handle)
{
	DWORD mode = 0;
	return GetConsoleMode(handle, &mode) != 0;
}

// Opens an existing file, directory or device only to ask about it: no
// access, nothing locked for others.
HANDLE open_to_query(const std::filesystem::path& path)
{
	return CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
	                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// The console control handler runs on a thread of its own; the name is
// complete before the flag says so.
std::array<wchar_t, 32768> temp_path{};
std::atomic<bool> temp_armed{false};

BOOL WINAPI on_console_event(DWORD)
{
	if (temp_armed.load())
		DeleteFileW(temp_path.data());
	// Not handled: the system ends the process as it would have.
	return FALSE;
}

}  // namespace

std::vector<std::string> arguments(int, char**)
{
	int count = 0;
	LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
	std::vector<std::string> args;
	for (int i = 0; wide != nullptr && i < count; ++i)
		args.push_back(narrow(wide[i]));
	LocalFree(wide);
	return args;
}

void write_out(std::string_view text)
{
	// Lines end in CR LF on Windows, on the console and in a file alike.
	std::string lines;
	for (char c : text) {
		if (c == '\n')
			lines += '\r';
		lines += c;
	}
	HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
	if (is_console(out)) {
		std::wstring wide = widen(lines);
		DWORD written = 0;
		WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
		return;
	}
	// Redirected output is UTF-8, byte for byte.
	static const bool binary = _setmode(_fileno(stdout), _O_BINARY) != -1;
	(void)binary;
	std::fwrite(lines.data(), 1, lines.size(), stdout);
	std::fflush(stdout);
}

void wait_for_key()
{
	if (is_console(GetStdHandle(STD_INPUT_HANDLE)))
		(void)_getch();
	else
		(void)std::getchar();
}

void install_signal_cleanup()
{
	SetConsoleCtrlHandler(on_console_event, TRUE);
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode)
{
	return _wfopen(path.c_str(), widen(mode).c_str());
}

std::FILE* create_temp_file(const std::filesystem::path& target, std::filesystem::path& created)
{
	static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
	std::random_device random;
	for (int attempt = 0; attempt < 100; ++attempt) {
		std::wstring name = L"tarnwick-";
		for (int i = 0; i < 6; ++i)
			name += static_cast<wchar_t>(letters[random() % letters.size()]);
		std::filesystem::path path = target.parent_path() / name;
		if (path.native().size() >= temp_path.size())
			return nullptr;
		// Shared for deletion, so that the control handler can remove it
		// while it is still open.
		HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
		                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
		if (handle == INVALID_HANDLE_VALUE) {
			if (GetLastError() == ERROR_FILE_EXISTS)
				continue;
			return nullptr;
		}
		wcscpy(temp_path.data(), path.c_str());
		temp_armed.store(true);
		int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
		std::FILE* file = fd == -1 ? nullptr : _fdopen(fd, "wb");
		if (file == nullptr) {
			fd == -1 ? CloseHandle(handle) : _close(fd);
			DeleteFileW(path.c_str());
			temp_armed.store(false);
			return nullptr;
		}
		created = path;
		return file;
	}
	return nullptr;
}

void disarm_temp_file()
{
	temp_armed.store(false);
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b)
{
	auto identity = [](const std::filesystem::path& path, BY_HANDLE_FILE_INFORMATION& info) {
		HANDLE handle = open_to_query(path);
		if (handle == INVALID_HANDLE_VALUE)
			return false;
		bool known = GetFileInformationByHandle(handle, &info) != 0;
		CloseHandle(handle);
		return known;
	};
	BY_HANDLE_FILE_INFORMATION ia{};
	BY_HANDLE_FILE_INFORMATION ib{};
	return identity(a, ia) && identity(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
	       ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
}

bool is_device(const std::filesystem::path& path)
{
	HANDLE handle = open_to_query(path);
	if (handle == INVALID_HANDLE_VALUE)
		return false;
	DWORD type = GetFileType(handle);
	CloseHandle(handle);
	return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to)
{
	if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
		return {static_cast<int>(GetLastError()), std::system_category()};
	return {};
}

std::uint64_t copy_in_kernel(std::FILE*, std::FILE*, std::uint64_t)
{
	return 0;
}

bool sync_file(std::FILE* file)
{
	return _commit(_fileno(file)) == 0;
}

std::optional<std::uint64_t> seek_end(std::FILE* file)
{
	if (_fseeki64(file, 0, SEEK_END) != 0)
		return std::nullopt;
	__int64 end = _ftelli64(file);
	if (end < 0)
		return std::nullopt;
	return static_cast<std::uint64_t>(end);
}

bool seek_to(std::FILE* file, std::uint64_t offset)
{
	return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

}  // namespace tarnwick::platform
