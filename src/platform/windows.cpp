// The platform layer for Windows. Paths and the command line are wide
// text, so that a name outside the ANSI code page survives; the program's
// own text is UTF-8, converted at this edge.

// rand_s, declared only on request, before any header brings stdlib.h in.
#define _CRT_RAND_S  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the runtime's own name
#include <cstdlib>

#include "platform/platform.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>

#include "platform/entries.hpp"
#include "platform/temp_file.hpp"
#include "platform/windows_path.hpp"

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

// The failure of the last system call, in the system's own code.
std::error_code system_failure()
{
	return {static_cast<int>(GetLastError()), std::system_category()};
}

std::error_code system_failure_unless(bool succeeded)
{
	return succeeded ? std::error_code() : system_failure();
}

// A C runtime call is started with its record of the system's error cleared,
// so that a failure it reports can be given in the system's own code, which
// the runtime keeps beside errno. A failure of the runtime's own (a bad
// argument) has only errno to give.
template <typename Call>
std::error_code runtime_failure_unless(Call call)
{
	_doserrno = 0;
	errno = 0;
	if (call())
		return {};
	unsigned long system_code = _doserrno;
	if (system_code != 0)
		return {static_cast<int>(system_code), std::system_category()};
	return {errno != 0 ? errno : EIO, std::generic_category()};
}

// A process may be started without a console or some standard handle.
bool is_handle(HANDLE handle)
{
	return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

bool is_console(HANDLE handle)
{
	DWORD mode = 0;
	return GetConsoleMode(handle, &mode) != 0;
}

// The path as the system takes it at any length, in the extended-length
// form where its full form, as the system resolves it, is MAX_PATH long or
// longer.
std::wstring system_path(const std::filesystem::path& path)
{
	const std::wstring& given = path.native();
	DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
	if (size == 0)
		return given;
	std::wstring full(size, L'\0');
	full.resize(GetFullPathNameW(given.c_str(), size, full.data(), nullptr));
	return extended_length_path(given, full);
}

// Opens an existing file, directory or device only to ask about it: no
// access, nothing locked for others.
HANDLE open_to_query(const std::filesystem::path& path)
{
	return CreateFileW(system_path(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
	                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

HANDLE handle_of(std::FILE* file)
{
	// The runtime hands the handle over as an integer.
	return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));  // NOLINT(performance-no-int-to-ptr)
}

// Whether two open handles are one file: the same volume and file index;
// nothing when a look at either fails. A file on a disk is never a device
// (NUL, a port), which has no index to compare.
std::optional<bool> one_file(HANDLE a, HANDLE b)
{
	if (a == INVALID_HANDLE_VALUE || b == INVALID_HANDLE_VALUE)
		return std::nullopt;
	if ((GetFileType(a) == FILE_TYPE_DISK) != (GetFileType(b) == FILE_TYPE_DISK))
		return false;
	BY_HANDLE_FILE_INFORMATION ia{};
	BY_HANDLE_FILE_INFORMATION ib{};
	if (GetFileInformationByHandle(a, &ia) == 0 || GetFileInformationByHandle(b, &ib) == 0)
		return std::nullopt;
	return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
	       ia.nFileIndexLow == ib.nFileIndexLow;
}

// The console control handler runs on a thread of its own; the name is
// complete before the flag says so.
std::array<wchar_t, 32768> temp_path{};
std::atomic<bool> temp_armed{false};
// Whether the temporary file is one the system deletes once it is closed,
// which a process that dies of anything closes.
bool temp_deleted_on_close = false;

// The status Windows gives a process that Ctrl-C ended.
constexpr UINT control_c_exit = 0xC000013A;
// The run's status while the exit prompt waits, -1 before.
std::atomic<int> exit_status{-1};

BOOL WINAPI on_console_event(DWORD event)
{
	if (temp_armed.load())
		DeleteFileW(temp_path.data());
	// An interrupted run never ends with the status of success: the system's
	// own handler does not promise that everywhere (Wine's exits with 0).
	// At the exit prompt the run has its result, and Ctrl-C is its key.
	if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
		int status = exit_status.load();
		TerminateProcess(GetCurrentProcess(), status >= 0 ? static_cast<UINT>(status) : control_c_exit);
	}
	// Not handled: the system ends the process as it would have.
	return FALSE;
}

// A C stream over a handle; the handle is closed when no stream can be
// made of it.
std::FILE* stream(HANDLE handle, int flags, const char* mode)
{
	if (handle == INVALID_HANDLE_VALUE)
		return nullptr;
	int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
	std::FILE* file = fd == -1 ? nullptr : _fdopen(fd, mode);
	if (file == nullptr)
		fd == -1 ? CloseHandle(handle) : _close(fd);
	return file;
}

}  // namespace

std::vector<std::string> arguments(int /*argc*/, char** /*argv*/)
{
	int count = 0;
	LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
	std::vector<std::string> args;
	for (int i = 0; wide != nullptr && i < count; ++i)
		args.push_back(narrow(wide[i]));
	LocalFree(wide);
	return args;
}

bool is_help_option(std::string_view arg)
{
	return arg == "--help" || arg == "-h" || arg == "/?";
}

namespace {

// Lines end in CR LF on Windows, on the console and in a file alike.
std::string with_crlf(std::string_view text)
{
	std::string lines;
	for (char c : text) {
		if (c == '\n')
			lines += '\r';
		lines += c;
	}
	return lines;
}

std::error_code write_to_console(HANDLE console, std::string_view lines)
{
	std::wstring wide = widen(lines);
	DWORD written = 0;
	return system_failure_unless(WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0);
}

}  // namespace

std::error_code write_out(std::string_view text)
{
	std::string lines = with_crlf(text);
	HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
	if (!is_handle(out))
		return {ERROR_INVALID_HANDLE, std::system_category()};
	if (is_console(out))
		return write_to_console(out, lines);
	// Redirected output is UTF-8, byte for byte.
	static const bool binary = _setmode(_fileno(stdout), _O_BINARY) != -1;
	(void)binary;
	std::error_code error =
		runtime_failure_unless([&] { return std::fwrite(lines.data(), 1, lines.size(), stdout) == lines.size(); });
	std::error_code flushed = runtime_failure_unless([&] { return std::fflush(stdout) == 0; });
	return error ? error : flushed;
}

void write_error(std::string_view text)
{
	std::string lines = with_crlf(text);
	HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
	if (!is_handle(err))
		return;
	if (is_console(err)) {
		(void)write_to_console(err, lines);
		return;
	}
	DWORD written = 0;
	(void)WriteFile(err, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr);
}

void wait_for_key(int status)
{
	exit_status.store(status);
	HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
	if (!is_handle(in))
		return;
	if (is_console(in)) {
		// Keys typed before the result was shown do not end the wait, and
		// what comes with the key (the rest of a paste) is not left for the
		// shell to read.
		FlushConsoleInputBuffer(in);
		(void)_getch();
		FlushConsoleInputBuffer(in);
	} else {
		(void)std::getchar();
	}
}

bool input_end_leaves_the_line_open()
{
	// Ctrl-Z ends a console's input only with the Enter after it, which the
	// console echoes as a line end.
	return false;
}

void open_standard_streams()
{
	// A missing handle is simply not written to or read from (write_out,
	// wait_for_key); files never take the place of one here.
}

void install_signal_cleanup()
{
	SetConsoleCtrlHandler(on_console_event, TRUE);
}

namespace {

// What a link in a folder leads to: a file's size, or nothing for a folder
// or a link that leads nowhere.
std::optional<std::uint64_t> size_through_link(const std::filesystem::path& path)
{
	HANDLE handle = open_to_query(path);
	if (handle == INVALID_HANDLE_VALUE)
		return std::nullopt;
	BY_HANDLE_FILE_INFORMATION info{};
	bool file =
		GetFileInformationByHandle(handle, &info) != 0 && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
	CloseHandle(handle);
	return file ? std::optional(std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow) : std::nullopt;
}

}  // namespace

std::optional<std::vector<FolderFile>> regular_files_in(const std::filesystem::path& folder)
{
	WIN32_FIND_DATAW found{};
	HANDLE listing = FindFirstFileExW(system_path(folder / L"*").c_str(), FindExInfoBasic, &found,
	                                  FindExSearchNameMatch, nullptr, 0);
	if (listing == INVALID_HANDLE_VALUE)
		return std::nullopt;
	std::vector<FolderFile> files;
	do {
		// A link's own entry says nothing of the file it leads to.
		std::optional<std::uint64_t> size = std::uint64_t{found.nFileSizeHigh} << 32 | found.nFileSizeLow;
		if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
			size = size_through_link(folder / found.cFileName);
		else if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
			size.reset();
		if (size)
			files.push_back({found.cFileName, *size});
	} while (FindNextFileW(listing, &found));
	bool ended = GetLastError() == ERROR_NO_MORE_FILES;
	FindClose(listing);
	return ended ? std::optional(std::move(files)) : std::nullopt;
}

std::FILE* open_for_reading(const std::filesystem::path& path)
{
	return _wfopen(system_path(path).c_str(), L"rb");
}

std::FILE* open_existing_for_writing(const std::filesystem::path& path)
{
	std::wstring name = system_path(path);
	// A file marked read-only is not replaced, whoever may write it.
	DWORD attributes = GetFileAttributesW(name.c_str());
	if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
	    (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
		return nullptr;
	// Asking for the right to delete it as well fails at once where another
	// program holds the file without letting it be replaced, which the final
	// rename would otherwise find only after the switches were typed. Where
	// the file's own rights forbid deleting it, only writing is asked for, as
	// the folder may still allow the replace.
	constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
	HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, share, nullptr, OPEN_EXISTING,
	                            FILE_ATTRIBUTE_NORMAL, nullptr);
	if (handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_SHARING_VIOLATION)
		handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
		                     FILE_ATTRIBUTE_NORMAL, nullptr);
	return stream(handle, _O_WRONLY | _O_BINARY, "wb");
}

// Random bytes from the system (rand_s asks it, as RtlGenRandom does). Should
// it give none, the tick count and a count still differ from one name to
// the next; the exclusive create keeps a collision harmless either way.
RandomBytes random_bytes()
{
	static unsigned count = 0;
	RandomBytes bytes{};
	for (std::size_t i = 0; i < bytes.size(); i += 2) {
		unsigned value = 0;
		if (rand_s(&value) != 0)
			value = static_cast<unsigned>(GetTickCount64()) * 2654435761U + ++count * 40503U;
		bytes[i] = static_cast<std::uint8_t>(value);
		bytes[i + 1] = static_cast<std::uint8_t>(value >> 8);
	}
	return bytes;
}

std::FILE* create_marked(const std::filesystem::path& path, std::error_code& error)
{
	std::wstring name = system_path(path);
	if (name.size() >= temp_path.size()) {
		error = std::make_error_code(std::errc::filename_too_long);
		return nullptr;
	}
	// Shared for deletion, so that the control handler can remove it while
	// it is still open; with the right to delete it, so that the system
	// can be asked to.
	HANDLE handle = CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
	                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
	if (handle == INVALID_HANDLE_VALUE) {
		// The two failures that callers act on are given as the portable
		// codes the platform's contract names; any other keeps the system's
		// own code, and so its words.
		DWORD failure = GetLastError();
		if (failure == ERROR_FILE_EXISTS)
			error = std::make_error_code(std::errc::file_exists);
		else if (failure == ERROR_ACCESS_DENIED)
			error = std::make_error_code(std::errc::permission_denied);
		else
			error = {static_cast<int>(failure), std::system_category()};
		return nullptr;
	}
	wcscpy(temp_path.data(), name.c_str());
	temp_armed.store(true);
	// The system deletes it once it is closed, which a process that is
	// killed or crashes has done for it too. Where the file system cannot
	// say so, the control handler still removes it.
	FILE_DISPOSITION_INFO deleted{TRUE};
	temp_deleted_on_close = SetFileInformationByHandle(handle, FileDispositionInfo, &deleted, sizeof deleted) != 0;
	std::FILE* file = stream(handle, _O_WRONLY | _O_BINARY, "wb");
	if (file == nullptr) {
		error = std::make_error_code(std::errc::io_error);
		DeleteFileW(name.c_str());
		temp_armed.store(false);
	}
	return file;
}

std::FILE* create_unnamed(const std::filesystem::path& /*folder*/, std::error_code& /*error*/)
{
	// Every file has a name here; create_marked makes it vanish instead.
	return nullptr;
}

std::error_code keep_temp_file(std::FILE* file, const std::filesystem::path& /*target*/,
                               std::filesystem::path& /*created*/)
{
	if (!temp_deleted_on_close)
		return {};
	FILE_DISPOSITION_INFO kept{FALSE};
	if (SetFileInformationByHandle(handle_of(file), FileDispositionInfo, &kept, sizeof kept) == 0)
		return system_failure();
	temp_deleted_on_close = false;
	return {};
}

void disarm_temp_file()
{
	temp_armed.store(false);
}

std::optional<bool> same_file(std::FILE* a, std::FILE* b)
{
	return one_file(handle_of(a), handle_of(b));
}

std::optional<bool> same_file(const std::filesystem::path& path, std::FILE* file)
{
	HANDLE handle = open_to_query(path);
	if (handle == INVALID_HANDLE_VALUE) {
		DWORD error = GetLastError();
		return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? std::optional(false) : std::nullopt;
	}
	std::optional<bool> same = one_file(handle, handle_of(file));
	CloseHandle(handle);
	return same;
}

namespace {

std::uint64_t joined(DWORD high, DWORD low)
{
	return std::uint64_t{high} << 32 | low;
}

std::uint64_t joined(const FILETIME& time)
{
	return joined(time.dwHighDateTime, time.dwLowDateTime);
}

std::optional<Look> look_at(const std::filesystem::path& path)
{
	HANDLE handle = open_to_query(path);
	if (handle == INVALID_HANDLE_VALUE)
		return std::nullopt;
	BY_HANDLE_FILE_INFORMATION info{};
	bool looked = GetFileInformationByHandle(handle, &info) != 0;
	CloseHandle(handle);
	if (!looked)
		return std::nullopt;
	return Look{info.dwVolumeSerialNumber,
	            joined(info.nFileIndexHigh, info.nFileIndexLow),
	            {info.dwFileAttributes, info.nNumberOfLinks, joined(info.nFileSizeHigh, info.nFileSizeLow),
	             joined(info.ftLastWriteTime), joined(info.ftCreationTime), 0}};
}

std::optional<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& folder)
{
	WIN32_FIND_DATAW found{};
	std::wstring every = (std::filesystem::path(system_path(folder)) / L"*").native();
	HANDLE search = FindFirstFileExW(every.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
	if (search == INVALID_HANDLE_VALUE)
		return std::nullopt;
	std::vector<std::filesystem::path> names;
	do {
		std::wstring_view name = found.cFileName;
		if (name != L"." && name != L"..")
			names.emplace_back(name);
	} while (FindNextFileW(search, &found) != 0);
	bool complete = GetLastError() == ERROR_NO_MORE_FILES;
	FindClose(search);
	return complete ? std::optional(std::move(names)) : std::nullopt;
}

// Case as the file systems of Windows fold it.
bool alike_but_for_case(const std::filesystem::path& a, const std::filesystem::path& b)
{
	return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

}  // namespace

std::optional<bool> same_entry(const std::filesystem::path& a, const std::filesystem::path& b)
{
	// Each path in full, as the system resolves it, with its dots gone.
	std::error_code error;
	std::filesystem::path full_a = std::filesystem::absolute(a, error).lexically_normal();
	if (error)
		return std::nullopt;
	std::filesystem::path full_b = std::filesystem::absolute(b, error).lexically_normal();
	if (error)
		return std::nullopt;
	static const Folders folders{look_at, list_folder, alike_but_for_case};
	return one_entry(folders, full_a, full_b);
}

bool is_standard_output(std::FILE* file)
{
	// A redirected output's file; Windows pipes have no identity to compare.
	HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
	return is_handle(out) && GetFileType(out) == FILE_TYPE_DISK && one_file(out, handle_of(file)).value_or(false);
}

Kind kind_of(const std::filesystem::path& path)
{
	// A name such as AUX or COM1, with any extension and in any folder, is a
	// device that takes no image; NUL is the one that deliberately discards it.
	std::wstring device = reserved_device(path.filename().native());
	if (!device.empty() && device != L"NUL")
		return Kind::unreachable;
	HANDLE handle = open_to_query(path);
	if (handle == INVALID_HANDLE_VALUE) {
		DWORD error = GetLastError();
		return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Kind::missing : Kind::unreachable;
	}
	Kind kind = Kind::device;
	if (GetFileType(handle) == FILE_TYPE_DISK) {
		BY_HANDLE_FILE_INFORMATION info{};
		bool folder = GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
		kind = folder ? Kind::directory : Kind::file;
	}
	CloseHandle(handle);
	return kind;
}

std::optional<std::filesystem::path> link_to_follow(const std::filesystem::path& /*path*/, std::error_code& /*error*/)
{
	// A symbolic link at the output is not followed: the new file is renamed
	// over the link itself, and the file it named keeps its contents. This is
	// decided here, not by what the C++ library makes of a link on Windows.
	return std::nullopt;
}

bool can_replace(const std::filesystem::path& /*path*/)
{
	// Whoever may write a file may have it replaced; an access list that
	// says otherwise shows as a failed rename.
	return true;
}

void copy_attributes(std::FILE* /*from*/, std::FILE* /*to*/)
{
	// A new file takes its access list from its folder, as the old one did.
}

std::error_code truncate_file(std::FILE* file, std::uint64_t size)
{
	return runtime_failure_unless([&] { return _chsize_s(_fileno(file), static_cast<__int64>(size)) == 0; });
}

std::error_code sync_folder(const std::filesystem::path& /*dir*/)
{
	// The rename is written through to the disk (MOVEFILE_WRITE_THROUGH).
	return {};
}

std::string reason(const std::error_code& error)
{
	if (error.category() != std::system_category())
		return error.message();
	// The system's text in the user's language, as UTF-16: the ANSI text that
	// error_code gives would not be UTF-8.
	LPWSTR text = nullptr;
	DWORD size = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
	                                FORMAT_MESSAGE_IGNORE_INSERTS,
	                            nullptr, static_cast<DWORD>(error.value()), 0, reinterpret_cast<LPWSTR>(&text), 0,
	                            nullptr);
	std::wstring wide(text == nullptr ? L"" : std::wstring_view(text, size));
	LocalFree(text);
	// Without the line end and the full stop, as error_code words it.
	wide.erase(wide.find_last_not_of(L"\r\n .") + 1);
	return wide.empty() ? error.message() : narrow(wide);
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to)
{
	return system_failure_unless(MoveFileExW(system_path(from).c_str(), system_path(to).c_str(),
	                                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0);
}

std::error_code remove_file(const std::filesystem::path& path)
{
	return system_failure_unless(DeleteFileW(system_path(path).c_str()) != 0);
}

std::uint64_t copy_in_kernel(std::FILE* /*from*/, std::FILE* /*to*/, std::uint64_t /*length*/)
{
	return 0;
}

std::size_t read_bytes(std::FILE* file, std::span<std::uint8_t> into, std::error_code& error)
{
	std::size_t got = 0;
	std::error_code failed = runtime_failure_unless([&] {
		got = std::fread(into.data(), 1, into.size(), file);
		return got == into.size() || std::ferror(file) == 0;
	});
	if (failed)
		error = failed;
	return got;
}

std::error_code write_bytes(std::FILE* file, std::span<const std::uint8_t> bytes)
{
	// Through the system, not the C runtime: a disk that takes only part of
	// a write gives the runtime no reason (Wine's then says "Invalid
	// argument"), where the system's next write says why, as a full disk.
	// Nothing is ever left in the stream's buffer before these writes, and
	// its seeks go to the same handle.
	HANDLE handle = handle_of(file);
	while (!bytes.empty()) {
		auto chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), std::size_t{1} << 30));
		DWORD written = 0;
		if (WriteFile(handle, bytes.data(), chunk, &written, nullptr) == 0)
			return system_failure();
		if (written == 0)
			return std::make_error_code(std::errc::io_error);
		bytes = bytes.subspan(written);
	}
	return {};
}

std::size_t preferred_block_size(std::FILE* /*file*/)
{
	// The system names none that its writes would gain by.
	return 0;
}

std::error_code flush_file(std::FILE* file)
{
	return runtime_failure_unless([&] { return std::fflush(file) == 0; });
}

std::error_code close_file(std::FILE* file)
{
	return runtime_failure_unless([&] { return std::fclose(file) == 0; });
}

std::error_code sync_file(std::FILE* file)
{
	return runtime_failure_unless([&] { return _commit(_fileno(file)) == 0; });
}

std::error_code sync_device(std::FILE* file)
{
	// Only what a disk holds can be synced; NUL, a pipe or a port cannot.
	if (GetFileType(handle_of(file)) != FILE_TYPE_DISK)
		return {};
	return sync_file(file);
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

std::error_code seek_to(std::FILE* file, std::uint64_t offset)
{
	return runtime_failure_unless([&] { return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0; });
}

}  // namespace tarnwick::platform
