// The platform layer for POSIX systems.
#include "platform/platform.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/entries.hpp"
#include "platform/temp_file.hpp"

namespace tarnwick::platform {
namespace {

// What a signal handler must undo. The handler may only look at plain data,
// so the temporary file's name is kept in a fixed buffer, and each piece is
// marked valid only once it is complete.
std::array<char, 4096> temp_path{};
volatile std::sig_atomic_t temp_armed = 0;
termios saved_terminal{};
termios key_terminal{};
volatile std::sig_atomic_t terminal_raw = 0;
// Whether the program was started without standard output, whose stand-in
// takes the text that should have gone there.
bool output_was_missing = false;

constexpr std::array cleanup_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

// Ctrl-C at the exit prompt: the run has its result, so it counts as the key.
volatile std::sig_atomic_t key_interrupt = 0;
// While set, a Ctrl-C jumps back to before the exit prompt's read: one that
// comes after the last look at key_interrupt and before the read has begun
// would otherwise leave the read waiting for another key.
sigjmp_buf key_jump;
volatile std::sig_atomic_t key_jump_armed = 0;

extern "C" void on_exit_interrupt(int /*sig*/)
{
	key_interrupt = 1;
	// What it interrupts then is that look or the read, both safe to leave.
	if (key_jump_armed) {
		key_jump_armed = 0;
		siglongjmp(key_jump, 1);
	}
}

extern "C" void on_fatal_signal(int sig)
{
	if (terminal_raw)
		tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
	if (temp_armed)
		unlink(temp_path.data());
	// Die of the same signal, so that the caller sees what ended the run.
	(void)std::signal(sig, SIG_DFL);
	(void)std::raise(sig);
}

void catch_stop(void (*handler)(int))
{
	struct sigaction action {};
	action.sa_handler = handler;
	sigemptyset(&action.sa_mask);
	action.sa_flags = SA_RESTART;
	sigaction(SIGTSTP, &action, nullptr);
}

// Ctrl-Z at the exit prompt: the shell gets its terminal back as it was
// while the program is stopped, and the key wait takes it again once the
// program is brought back.
extern "C" void on_stop(int /*sig*/)
{
	int saved_errno = errno;
	tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
	(void)std::signal(SIGTSTP, SIG_DFL);
	sigset_t stop;
	sigemptyset(&stop);
	sigaddset(&stop, SIGTSTP);
	sigprocmask(SIG_UNBLOCK, &stop, nullptr);
	(void)std::raise(SIGTSTP);
	// Continued.
	catch_stop(on_stop);
	tcsetattr(STDIN_FILENO, TCSANOW, &key_terminal);
	errno = saved_errno;
}

// Holds back the cleanup signals while a temporary file is created and
// armed, so that none can come between the two.
class SignalBlock {
public:
	SignalBlock()
	{
		sigset_t set;
		sigemptyset(&set);
		for (int sig : cleanup_signals)
			sigaddset(&set, sig);
		sigprocmask(SIG_BLOCK, &set, &old_);
	}
	~SignalBlock() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
	SignalBlock(const SignalBlock&) = delete;
	SignalBlock& operator=(const SignalBlock&) = delete;

private:
	sigset_t old_{};
};

// The failure the last call reported in errno. A call that failed without
// saying why still fails.
std::error_code errno_failure()
{
	return {errno != 0 ? errno : EIO, std::generic_category()};
}

std::error_code failure_unless(bool succeeded)
{
	return succeeded ? std::error_code() : errno_failure();
}

void close_keeping_errno(int fd)
{
	int saved = errno;
	close(fd);
	errno = saved;
}

// The stream for an open descriptor; the descriptor is closed when no
// stream can be made of it.
std::FILE* stream(int fd, const char* mode)
{
	if (fd < 0)
		return nullptr;
	std::FILE* file = fdopen(fd, mode);
	if (file == nullptr)
		close_keeping_errno(fd);
	return file;
}

// At a terminal the key is read straight from the device, so that nothing
// typed ahead and held in the standard input's buffer can end the wait.
void wait_at_terminal()
{
	key_terminal = saved_terminal;
	key_terminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
	key_terminal.c_cc[VMIN] = 1;
	key_terminal.c_cc[VTIME] = 0;
	struct sigaction old_stop {};
	sigaction(SIGTSTP, nullptr, &old_stop);
	bool stop_caught = old_stop.sa_handler == SIG_DFL;
	terminal_raw = 1;
	if (stop_caught)
		catch_stop(on_stop);
	// TCSAFLUSH drops what was typed before the result was shown. Should
	// the terminal refuse the change, the wait still reads one key.
	if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &key_terminal) != 0)
		(void)tcflush(STDIN_FILENO, TCIFLUSH);
	// A key may send several bytes (an arrow, a function key, Alt and a key,
	// a paste): all that comes with it is taken, so that none of it is left
	// for the shell to read as a command.
	std::array<char, 64> key{};
	// A Ctrl-C may come at any moment after the terminal is set, also
	// before the read.
	if (sigsetjmp(key_jump, 1) == 0) {
		key_jump_armed = 1;
		while (key_interrupt == 0 && read(STDIN_FILENO, key.data(), key.size()) < 0 && errno == EINTR) {
		}
	}
	key_jump_armed = 0;
	pollfd more{STDIN_FILENO, POLLIN, 0};
	for (int reads = 0; key_interrupt == 0 && reads < 64 && poll(&more, 1, 30) > 0; ++reads)
		if (read(STDIN_FILENO, key.data(), key.size()) <= 0)
			break;
	(void)tcflush(STDIN_FILENO, TCIFLUSH);
	tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
	terminal_raw = 0;
	if (stop_caught)
		(void)std::signal(SIGTSTP, SIG_DFL);
}

}  // namespace

std::vector<std::string> arguments(int argc, char** argv)
{
	return {argv, argv + argc};
}

bool is_help_option(std::string_view arg)
{
	return arg == "--help" || arg == "-h";
}

std::error_code write_out(std::string_view text)
{
	bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
	bool flushed = std::fflush(stdout) == 0;
	if (output_was_missing)
		return {EBADF, std::generic_category()};
	return failure_unless(written && flushed);
}

void write_error(std::string_view text)
{
	(void)std::fwrite(text.data(), 1, text.size(), stderr);
	(void)std::fflush(stderr);
}

void wait_for_key(int /*status*/)
{
	// Ctrl-C ends the wait as a key would, unless the caller chose to
	// ignore it; the read it interrupts is not restarted.
	struct sigaction interrupt {};
	struct sigaction old_interrupt {};
	interrupt.sa_handler = on_exit_interrupt;
	sigemptyset(&interrupt.sa_mask);
	bool caught = sigaction(SIGINT, nullptr, &old_interrupt) == 0 && old_interrupt.sa_handler != SIG_IGN &&
	              sigaction(SIGINT, &interrupt, nullptr) == 0;
	if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_terminal) == 0)
		wait_at_terminal();
	else
		(void)std::getchar();
	if (caught)
		sigaction(SIGINT, &old_interrupt, nullptr);
}

bool input_end_leaves_the_line_open()
{
	return isatty(STDIN_FILENO) != 0;
}

void open_standard_streams()
{
	// open takes the lowest free descriptor, which is the missing one.
	for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
		if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
			output_was_missing |= fd == STDOUT_FILENO;
			(void)open("/dev/null", O_RDWR);
		}
}

void install_signal_cleanup()
{
	for (int sig : cleanup_signals) {
		struct sigaction action {};
		struct sigaction old {};
		// A signal the caller chose to ignore (nohup, a test) stays ignored.
		if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
			continue;
		action.sa_handler = on_fatal_signal;
		sigemptyset(&action.sa_mask);
		sigaction(sig, &action, nullptr);
	}
}

// Opens without waiting (a named pipe with no one at the other end is
// refused at once, or opens for reading with no writer), then makes the
// descriptor block as any other for the reads and writes that follow.
static std::FILE* open_at_once(const std::filesystem::path& path, int access, const char* mode)
{
	int fd = open(path.c_str(), access | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		return nullptr;
	int flags = fcntl(fd, F_GETFL);
	if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
		close_keeping_errno(fd);
		return nullptr;
	}
	return stream(fd, mode);
}

std::optional<std::vector<FolderFile>> regular_files_in(const std::filesystem::path& folder)
{
	DIR* listing = opendir(folder.c_str());
	if (listing == nullptr)
		return std::nullopt;
	std::vector<FolderFile> files;
	bool looked = true;
	errno = 0;
	for (const dirent* entry; looked && (entry = readdir(listing)) != nullptr; errno = 0) {
		std::string_view name = entry->d_name;
		if (name == "." || name == "..")
			continue;
		struct stat st {};
		if (stat((folder / entry->d_name).c_str(), &st) != 0)
			looked = errno == ENOENT;
		else if (S_ISREG(st.st_mode))
			files.push_back({entry->d_name, static_cast<std::uint64_t>(st.st_size)});
	}
	looked = looked && errno == 0;
	closedir(listing);
	return looked ? std::optional(std::move(files)) : std::nullopt;
}

std::FILE* open_for_reading(const std::filesystem::path& path)
{
	return open_at_once(path, O_RDONLY, "rb");
}

std::FILE* open_existing_for_writing(const std::filesystem::path& path)
{
	// A pipe with no reader refuses the open (ENXIO). fdopen never empties
	// the file, whatever its mode says.
	return open_at_once(path, O_WRONLY, "wb");
}

// Random bytes from the system. Should it have none to give, the time and a
// count still differ from one name to the next; the exclusive create keeps
// a collision harmless either way.
RandomBytes random_bytes()
{
	RandomBytes bytes{};
	if (getentropy(bytes.data(), bytes.size()) == 0)
		return bytes;
	static std::uint64_t count = 0;
	timespec now{};
	clock_gettime(CLOCK_REALTIME, &now);
	std::uint64_t mix = (static_cast<std::uint64_t>(now.tv_nsec) ^ static_cast<std::uint64_t>(getpid()) << 32) +
	                    ++count * 0x9E3779B97F4A7C15U;
	for (std::uint8_t& byte : bytes) {
		byte = static_cast<std::uint8_t>(mix >> 56);
		mix *= 0x2545F4914F6CDD1DU;
	}
	return bytes;
}

std::FILE* create_marked(const std::filesystem::path& path, std::error_code& error)
{
	const std::string& name = path.native();
	if (name.size() >= temp_path.size()) {
		error = std::make_error_code(std::errc::filename_too_long);
		return nullptr;
	}
	SignalBlock block;
	// Created as any new file is, under the umask: no mode change is asked
	// for, which some file systems (FAT) refuse.
	int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
	if (fd == -1) {
		error = errno_failure();
		return nullptr;
	}
	std::memcpy(temp_path.data(), name.c_str(), name.size() + 1);
	temp_armed = 1;
	std::FILE* file = stream(fd, "wb");
	if (file == nullptr) {
		error = errno_failure();
		unlink(name.c_str());
		temp_armed = 0;
	}
	return file;
}

namespace {

// The path through which any user may give an open file a name (linkat
// with AT_EMPTY_PATH asks for a privilege on older kernels).
std::string proc_path(int fd)
{
	return "/proc/self/fd/" + std::to_string(fd);
}

// Gives the open file `fd` the name `path` if no file has it, and marks it
// for removal by a signal, with the signals that clean up held back until
// it is marked.
std::error_code link_marked(int fd, const std::filesystem::path& path)
{
	const std::string& name = path.native();
	if (name.size() >= temp_path.size())
		return std::make_error_code(std::errc::filename_too_long);
	SignalBlock block;
	if (linkat(AT_FDCWD, proc_path(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0)
		return errno_failure();
	std::memcpy(temp_path.data(), name.c_str(), name.size() + 1);
	temp_armed = 1;
	return {};
}

}  // namespace

std::FILE* create_unnamed(const std::filesystem::path& folder, std::error_code& error)
{
#ifdef O_TMPFILE
	// The name it is given at the end must fit where a signal can find it.
	if ((folder / temp_file_name({})).native().size() >= temp_path.size()) {
		error = std::make_error_code(std::errc::filename_too_long);
		return nullptr;
	}
	// Made under the umask, as a named file is.
	int fd = open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
	if (fd == -1) {
		// A file system that makes no unnamed file (FAT, some network file
		// systems), or a kernel that takes the flag for a folder's, leaves it
		// to a named file. Any other failure would meet that one too.
		if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
			error = errno_failure();
		return nullptr;
	}
	// Without /proc it could not be named at the end.
	if (access(proc_path(fd).c_str(), F_OK) != 0) {
		close_keeping_errno(fd);
		return nullptr;
	}
	std::FILE* file = stream(fd, "wb");
	if (file == nullptr)
		error = errno_failure();
	return file;
#else
	(void)folder;
	(void)error;
	return nullptr;
#endif
}

std::error_code keep_temp_file(std::FILE* file, const std::filesystem::path& target, std::filesystem::path& created)
{
	if (!created.empty())
		return {};
	int fd = fileno(file);
	return take_first_free(
		target.parent_path(), random_bytes, [fd](const std::filesystem::path& path) { return link_marked(fd, path); },
		created);
}

void disarm_temp_file()
{
	temp_armed = 0;
}

// One file, whatever names led to it: the same device and file number.
static bool same_identity(const struct stat& a, const struct stat& b)
{
	return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::optional<bool> same_file(std::FILE* a, std::FILE* b)
{
	struct stat sa {};
	struct stat sb {};
	if (fstat(fileno(a), &sa) != 0 || fstat(fileno(b), &sb) != 0)
		return std::nullopt;
	return same_identity(sa, sb);
}

std::optional<bool> same_file(const std::filesystem::path& path, std::FILE* file)
{
	struct stat sa {};
	struct stat sb {};
	if (stat(path.c_str(), &sa) != 0)
		return errno == ENOENT ? std::optional(false) : std::nullopt;
	if (fstat(fileno(file), &sb) != 0)
		return std::nullopt;
	return same_identity(sa, sb);
}

namespace {

std::optional<Look> look_at(const std::filesystem::path& path)
{
	struct stat st {};
	if (stat(path.c_str(), &st) != 0)
		return std::nullopt;
	auto nanoseconds = [](const timespec& t) {
		return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000U + static_cast<std::uint64_t>(t.tv_nsec);
	};
	return Look{st.st_dev,
	            st.st_ino,
	            {st.st_mode, st.st_nlink, static_cast<std::uint64_t>(st.st_size), nanoseconds(st.st_mtim),
	             nanoseconds(st.st_ctim), std::uint64_t{st.st_uid} << 32 | st.st_gid}};
}

std::optional<std::vector<std::filesystem::path>> list_folder(const std::filesystem::path& folder)
{
	DIR* dir = opendir(folder.c_str());
	if (dir == nullptr)
		return std::nullopt;
	std::vector<std::filesystem::path> names;
	for (;;) {
		errno = 0;
		const dirent* entry = readdir(dir);
		if (entry == nullptr)
			break;
		std::string_view name = entry->d_name;
		if (name != "." && name != "..")
			names.emplace_back(name);
	}
	bool complete = errno == 0;
	closedir(dir);
	return complete ? std::optional(std::move(names)) : std::nullopt;
}

// Only the ASCII letters, which every file system that ignores case folds
// alike; a name that folds in another way is left to the looks.
char ascii_lower(char c)
{
	return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool alike_but_for_case(const std::filesystem::path& a, const std::filesystem::path& b)
{
	const std::string& x = a.native();
	const std::string& y = b.native();
	return std::equal(x.begin(), x.end(), y.begin(), y.end(),
	                  [](char p, char q) { return ascii_lower(p) == ascii_lower(q); });
}

}  // namespace

std::optional<bool> same_entry(const std::filesystem::path& a, const std::filesystem::path& b)
{
	// Each path as the system resolves it, its links and dots gone, so that
	// each step of it is an entry of the folder before.
	std::error_code error;
	std::filesystem::path real_a = std::filesystem::canonical(a, error);
	if (error)
		return std::nullopt;
	std::filesystem::path real_b = std::filesystem::canonical(b, error);
	if (error)
		return std::nullopt;
	static const Folders folders{look_at, list_folder, alike_but_for_case};
	return one_entry(folders, real_a, real_b);
}

bool is_standard_output(std::FILE* file)
{
	struct stat out {};
	struct stat st {};
	if (fstat(STDOUT_FILENO, &out) != 0 || fstat(fileno(file), &st) != 0)
		return false;
	bool keeps = S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
	return keeps && same_identity(out, st);
}

Kind kind_of(const std::filesystem::path& path)
{
	struct stat st {};
	if (stat(path.c_str(), &st) != 0)
		return errno == ENOENT ? Kind::missing : Kind::unreachable;
	if (S_ISREG(st.st_mode))
		return Kind::file;
	return S_ISDIR(st.st_mode) ? Kind::directory : Kind::device;
}

std::optional<std::filesystem::path> link_to_follow(const std::filesystem::path& path, std::error_code& error)
{
	std::error_code not_there;
	if (!std::filesystem::is_symlink(path, not_there))
		return std::nullopt;
	std::filesystem::path target = std::filesystem::read_symlink(path, error);
	return error ? std::nullopt : std::optional(target);
}

bool can_replace(const std::filesystem::path& path)
{
	std::filesystem::path parent = path.parent_path();
	struct stat file {};
	struct stat dir {};
	if (stat(path.c_str(), &file) != 0 || stat(parent.empty() ? "." : parent.c_str(), &dir) != 0)
		return false;
	uid_t me = geteuid();
	return (dir.st_mode & S_ISVTX) == 0 || me == 0 || me == file.st_uid || me == dir.st_uid;
}

namespace {

// A replaced file keeps its access list, an extended attribute of the
// system's, and the user's own attributes. The rest are the system's (a
// security label, a program's capabilities), which gives a new file its
// own.
constexpr const char* access_list = "system.posix_acl_access";

bool is_kept(std::string_view name)
{
	return name == access_list || name.starts_with("user.");
}

// What a call that fills a buffer of the size it first says gives, asked
// again while the thing grows meanwhile; nothing when it fails.
template <typename Call>
std::optional<std::vector<char>> read_sized(Call call)
{
	for (;;) {
		ssize_t size = call(nullptr, 0);
		if (size < 0)
			return std::nullopt;
		std::vector<char> bytes(static_cast<std::size_t>(size));
		ssize_t got = call(bytes.data(), bytes.size());
		if (got >= 0) {
			bytes.resize(static_cast<std::size_t>(got));
			return bytes;
		}
		if (errno != ERANGE)
			return std::nullopt;
	}
}

// The permissions of the owning group in an access list as the kernel
// stores it: a version word, then entries of a tag, permissions and an id,
// little-endian. Nothing when the list holds none.
std::optional<mode_t> owning_group_permissions(const std::vector<char>& list)
{
	constexpr std::size_t header = 4;
	constexpr std::size_t entry = 8;
	constexpr unsigned group_obj = 0x04;
	auto byte = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(list[at])); };
	for (std::size_t at = header; at + entry <= list.size(); at += entry)
		if ((byte(at) | byte(at + 1) << 8) == group_obj)
			return static_cast<mode_t>(byte(at + 2) & 07);
	return std::nullopt;
}

// Gives `to` the kept extended attributes of `from`, and no access list
// where `from` has none (the folder's default list would otherwise stand
// in for it). Returns the owning group's permissions when the access list
// could not be given.
std::optional<mode_t> copy_extended_attributes(std::FILE* from_file, std::FILE* to_file)
{
	int from = fileno(from_file);
	int to = fileno(to_file);
	std::optional<std::vector<char>> names =
		read_sized([from](char* into, std::size_t size) { return flistxattr(from, into, size); });
	// A file system without them, or a file that cannot be asked.
	if (!names)
		return std::nullopt;
	bool has_list = false;
	std::optional<mode_t> refused_group;
	for (const char* name = names->data(); name < names->data() + names->size(); name += std::strlen(name) + 1) {
		if (!is_kept(name))
			continue;
		bool is_list = std::string_view(name) == access_list;
		has_list |= is_list;
		std::optional<std::vector<char>> value =
			read_sized([from, name](char* into, std::size_t size) { return fgetxattr(from, name, into, size); });
		bool given = value && fsetxattr(to, name, value->data(), value->size(), 0) == 0;
		if (is_list && !given)
			refused_group = value ? owning_group_permissions(*value).value_or(0) : 0;
	}
	if (!has_list)
		(void)fremovexattr(to, access_list);
	return refused_group;
}

}  // namespace

void copy_attributes(std::FILE* from, std::FILE* to)
{
	struct stat st {};
	if (fstat(fileno(from), &st) != 0)
		return;
	std::optional<mode_t> group = copy_extended_attributes(from, to);
	mode_t mode = st.st_mode & 07777;
	// With an access list, the mode's group bits are the most any entry of
	// it may do; without the list, they are what the owning group may.
	if (group)
		mode = (mode & ~mode_t{070}) | (*group << 3 & mode & 070);
	// Each of these may be refused, by a file system without owners (FAT)
	// or by the user's rights; the file then keeps what it was created with.
	// A user who may not give the file away may still give it its group.
	if (fchown(fileno(to), st.st_uid, st.st_gid) != 0)
		(void)!fchown(fileno(to), static_cast<uid_t>(-1), st.st_gid);
	(void)!fchmod(fileno(to), mode);
}

std::error_code truncate_file(std::FILE* file, std::uint64_t size)
{
	return failure_unless(ftruncate(fileno(file), static_cast<off_t>(size)) == 0);
}

// fsync on what cannot be synced (a folder on some file systems, a device,
// a pipe) says so with these, which are no failure.
static std::error_code synced_or_cannot_be(int fd)
{
	return failure_unless(fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOSYS || errno == ENOTSUP);
}

std::error_code sync_folder(const std::filesystem::path& dir)
{
	// A folder that cannot be opened for reading cannot be synced either.
	int fd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0)
		return {};
	std::error_code synced = synced_or_cannot_be(fd);
	// Nothing was written through this descriptor, so its close has
	// nothing to report.
	close_keeping_errno(fd);
	return synced;
}

std::string reason(const std::error_code& error)
{
	if (error.category() != std::generic_category() && error.category() != std::system_category())
		return error.message();
	// The system's words in the language the environment asks for, as ls
	// would give them, in the environment's character set. The locale is
	// made for these words alone: the program itself stays in the C locale,
	// so that nothing else it reads or writes changes with the user's.
	static const locale_t messages = newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "", locale_t{});
	if (messages == locale_t{})
		return error.message();
	return strerror_l(error.value(), messages);
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to)
{
	return failure_unless(std::rename(from.c_str(), to.c_str()) == 0);
}

std::error_code remove_file(const std::filesystem::path& path)
{
	return failure_unless(unlink(path.c_str()) == 0);
}

// Linux copies between files in the kernel (copy_file_range); elsewhere,
// or built without it, every byte goes through the block loop.
#if defined(__linux__) && TARNWICK_KERNEL_COPY
std::uint64_t copy_in_kernel(std::FILE* from, std::FILE* to, std::uint64_t length)
{
	loff_t in = 0;
	loff_t out = 0;
	std::uint64_t copied = 0;
	while (copied < length) {
		auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(length - copied, std::uint64_t{1} << 30));
		ssize_t n = copy_file_range(fileno(from), &in, fileno(to), &out, chunk, 0);
		if (n <= 0)
			break;
		copied += static_cast<std::uint64_t>(n);
	}
	return copied;
}
#else
std::uint64_t copy_in_kernel(std::FILE* /*from*/, std::FILE* /*to*/, std::uint64_t /*length*/)
{
	return 0;
}
#endif

std::size_t read_bytes(std::FILE* file, std::span<std::uint8_t> into, std::error_code& error)
{
	std::size_t got = std::fread(into.data(), 1, into.size(), file);
	if (got < into.size() && std::ferror(file) != 0)
		error = errno_failure();
	return got;
}

std::error_code write_bytes(std::FILE* file, std::span<const std::uint8_t> bytes)
{
	// A disk may take part of a write; the next one then says why it took
	// no more, as a full disk.
	int fd = fileno(file);
	while (!bytes.empty()) {
		ssize_t written = write(fd, bytes.data(), bytes.size());
		if (written < 0 && errno == EINTR)
			continue;
		if (written <= 0)
			return written < 0 ? errno_failure() : std::make_error_code(std::errc::io_error);
		bytes = bytes.subspan(static_cast<std::size_t>(written));
	}
	return {};
}

std::size_t preferred_block_size(std::FILE* file)
{
	struct stat st {};
	if (fstat(fileno(file), &st) != 0 || st.st_blksize <= 0)
		return 0;
	return static_cast<std::size_t>(st.st_blksize);
}

std::error_code flush_file(std::FILE* file)
{
	return failure_unless(std::fflush(file) == 0);
}

std::error_code close_file(std::FILE* file)
{
	return failure_unless(std::fclose(file) == 0);
}

std::error_code sync_file(std::FILE* file)
{
	return failure_unless(fsync(fileno(file)) == 0);
}

std::error_code sync_device(std::FILE* file)
{
	return synced_or_cannot_be(fileno(file));
}

std::optional<std::uint64_t> seek_end(std::FILE* file)
{
	if (fseeko(file, 0, SEEK_END) != 0)
		return std::nullopt;
	off_t end = ftello(file);
	if (end < 0)
		return std::nullopt;
	return static_cast<std::uint64_t>(end);
}

std::error_code seek_to(std::FILE* file, std::uint64_t offset)
{
	return failure_unless(fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0);
}

}  // namespace tarnwick::platform
