// The platform layer for POSIX systems.
#include "platform/platform.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace tarnwick::platform {
namespace {

// What a signal handler must undo. The handler may only look at plain data,
// so the temporary file's name is kept in a fixed buffer, and each piece is
// marked valid only once it is complete.
std::array<char, 4096> temp_path{};
volatile std::sig_atomic_t temp_armed = 0;
termios saved_terminal{};
volatile std::sig_atomic_t terminal_raw = 0;

constexpr std::array cleanup_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGXFSZ};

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

}  // namespace

std::vector<std::string> arguments(int argc, char** argv)
{
	return {argv, argv + argc};
}

void write_out(std::string_view text)
{
	// Standard output is where failures are reported; when it fails there
	// is nowhere left to say so.
	(void)std::fwrite(text.data(), 1, text.size(), stdout);
	(void)std::fflush(stdout);
}

void wait_for_key()
{
	termios raw{};
	if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_terminal) != 0) {
		(void)std::getchar();
		return;
	}
	raw = saved_terminal;
	raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
	raw.c_cc[VMIN] = 1;
	raw.c_cc[VTIME] = 0;
	terminal_raw = 1;
	if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
		terminal_raw = 0;
		(void)std::getchar();
		return;
	}
	// An end of input seen at the switch prompt must not end this wait.
	std::clearerr(stdin);
	(void)std::getchar();
	tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
	terminal_raw = 0;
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

std::FILE* open_file(const std::filesystem::path& path, const char* mode)
{
	return std::fopen(path.c_str(), mode);
}

std::FILE* create_temp_file(const std::filesystem::path& target,
                            std::filesystem::path& created)
{
	std::string name = (target.parent_path() / "tarnwick-XXXXXX").string();
	if (name.size() >= temp_path.size()) {
		errno = ENAMETOOLONG;
		return nullptr;
	}
	SignalBlock block;
	int fd = mkstemp(name.data());
	if (fd == -1)
		return nullptr;
	// mkstemp keeps the file private; a new output gets what any new file
	// would get under the user's umask.
	mode_t mask = umask(0);
	umask(mask);
	std::FILE* file = nullptr;
	if (fchmod(fd, 0666 & ~mask) == 0)
		file = fdopen(fd, "wb");
	if (file == nullptr) {
		int saved = errno;
		close(fd);
		unlink(name.c_str());
		errno = saved;
		return nullptr;
	}
	std::memcpy(temp_path.data(), name.c_str(), name.size() + 1);
	temp_armed = 1;
	created = name;
	return file;
}

void disarm_temp_file()
{
	temp_armed = 0;
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b)
{
	struct stat sa {};
	struct stat sb {};
	return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
	       sa.st_ino == sb.st_ino;
}

bool is_device(const std::filesystem::path& path)
{
	struct stat st {};
	return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to)
{
	if (std::rename(from.c_str(), to.c_str()) != 0)
		return {errno, std::generic_category()};
	return {};
}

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

bool sync_file(std::FILE* file)
{
	return fsync(fileno(file)) == 0;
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

bool seek_to(std::FILE* file, std::uint64_t offset)
{
	return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

}  // namespace tarnwick::platform
