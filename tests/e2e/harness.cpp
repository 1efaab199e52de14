#include "harness.hpp"

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tarnwick::e2e {
namespace {

void close_fd(int& fd)
{
	if (fd >= 0)
		close(fd);
	fd = -1;
}

std::array<int, 2> make_pipe()
{
	std::array<int, 2> fds{};
	if (pipe2(fds.data(), O_CLOEXEC) != 0)
		std::abort();
	return fds;
}

// The Windows build ends its lines in CR LF; the cases are written with LF.
std::string without_cr(const std::string& text)
{
	std::string lines;
	for (std::size_t i = 0; i < text.size(); ++i) {
		if (text[i] == '\n') {
			EXPECT_TRUE(i > 0 && text[i - 1] == '\r') << "a line ends in LF alone at byte " << i;
		}
		if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
			continue;
		lines += text[i];
	}
	return lines;
}

struct LinuxOnly {
	std::string pattern;
	std::string reason;
};

std::vector<LinuxOnly>& linux_only_tests()
{
	static std::vector<LinuxOnly> tests;
	return tests;
}

// Whether `name` fits `pattern`, where '*' stands for any run of characters.
bool fits(std::string_view pattern, std::string_view name)
{
	if (pattern.empty())
		return name.empty();
	if (pattern.front() == '*')
		return fits(pattern.substr(1), name) || (!name.empty() && fits(pattern, name.substr(1)));
	return !name.empty() && pattern.front() == name.front() && fits(pattern.substr(1), name.substr(1));
}

// Makes the calling process's next child the first process of a new PID
// namespace, and becomes that child: the parent stays to pass on how it
// ended, and its death kills it. False where no namespace can be made.
bool enter_own_pid_namespace()
{
	if (unshare(CLONE_NEWPID) != 0)
		return false;
	pid_t child = fork();
	if (child < 0)
		return false;
	if (child == 0)
		return prctl(PR_SET_PDEATHSIG, SIGKILL) == 0;
	// Only the child uses the standard streams.
	for (int fd = 0; fd <= 2; ++fd)
		close(fd);
	int status = 0;
	while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
	}
	if (WIFSIGNALED(status)) {
		std::signal(WTERMSIG(status), SIG_DFL);
		raise(WTERMSIG(status));
	}
	_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

}  // namespace

bool windows()
{
	return std::string_view(std::getenv("TARNWICK_BIN")).ends_with(".exe");
}

std::string program()
{
	std::string bin = std::getenv("TARNWICK_BIN");
	if (!windows())
		return bin;
	// Wine shows the root of the Unix file system as drive Z:.
	std::replace(bin.begin(), bin.end(), '/', '\\');
	return "Z:" + bin;
}

void exec_program(const std::vector<std::string>& argv)
{
	std::string bin = std::getenv("TARNWICK_BIN");
	std::vector<std::string> command = argv;
	if (windows()) {
		// Wine maps the shared user data at a fixed address (0x7FFE0000) as
		// it starts. Its loader is not position-independent (0x7D000000),
		// and the kernel puts its heap anywhere in the GiB after it: about
		// once in two thousand starts the heap covers that address, and Wine
		// fails before the program runs ("failed to map the shared user
		// data: c0000018", status 1). Without address randomization the heap
		// follows the loader at once, 48 MiB below, every time.
		personality(static_cast<unsigned long>(personality(0xffffffff)) | ADDR_NO_RANDOMIZE);
		// One Wine prefix beside the .exe, which the test fixture prepares.
		setenv("WINEPREFIX", (fs::path(bin).parent_path() / "wineprefix").c_str(), 1);
		setenv("WINEDEBUG", "-all", 1);
		setenv("LANG", "C.UTF-8", 1);
		command.insert(command.begin(), "wine");
		command[1] = bin;
#ifdef TARNWICK_WINE
		bin = TARNWICK_WINE;
#else
		bin = "/usr/bin/wine";
#endif
	}
	std::vector<char*> args;
	for (std::string& arg : command)
		args.push_back(arg.data());
	args.push_back(nullptr);
	execv(bin.c_str(), args.data());
	_exit(127);
}

std::vector<std::string> with_fault_library(std::vector<std::string> more)
{
	// A sanitized build wants its own runtime loaded first; the fault library
	// only stands in for C library calls and may come before it.
	more.insert(more.begin(), {std::string("LD_PRELOAD=") + TARNWICK_INJECT, "ASAN_OPTIONS=verify_asan_link_order=0"});
	return more;
}

std::map<std::string, unsigned long> read_fault_counts(const fs::path& file)
{
	std::map<std::string, unsigned long> counts;
	std::ifstream in(file);
	std::string name;
	unsigned long calls = 0;
	while (in >> name >> calls)
		if (calls > 0)
			counts[name] = calls;
	return counts;
}

namespace {

// A copy of the program, and of the fault library, where any user can run
// it, for the runs as nobody: the build's own folder may lie where only root
// can go (a clone in /root, a folder of mode 0700). Made once, in a
// temporary folder of its own that goes when the tests end.
class ProgramForAnyone {
public:
	ProgramForAnyone()
	{
		std::string pattern = (fs::temp_directory_path() / "tarnwick-e2e-program-XXXXXX").string();
		if (mkdtemp(pattern.data()) == nullptr)
			return;
		dir_ = pattern;
		const auto anyone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
		                    fs::perms::others_read | fs::perms::others_exec;
		std::error_code ec;
		fs::permissions(dir_, anyone, ec);
		fs::path copy = dir_ / fs::path(std::getenv("TARNWICK_BIN")).filename();
		fs::path library = dir_ / fs::path(TARNWICK_INJECT).filename();
		for (const auto& [from, to] : {std::pair{fs::path(std::getenv("TARNWICK_BIN")), copy},
		                               std::pair{fs::path(TARNWICK_INJECT), library}}) {
			fs::copy_file(from, to, ec);
			if (!ec)
				fs::permissions(to, anyone, ec);
			if (ec)
				return;
		}
		path_ = copy;
		library_ = library;
	}
	ProgramForAnyone(const ProgramForAnyone&) = delete;
	ProgramForAnyone& operator=(const ProgramForAnyone&) = delete;
	~ProgramForAnyone()
	{
		std::error_code ec;
		if (!dir_.empty())
			fs::remove_all(dir_, ec);
	}
	const fs::path& path() const { return path_; }
	const fs::path& library() const { return library_; }

private:
	fs::path dir_;
	fs::path path_;
	fs::path library_;
};

const ProgramForAnyone& for_anyone()
{
	static const ProgramForAnyone copy;
	return copy;
}

const fs::path& program_for_anyone()
{
	return for_anyone().path();
}

}  // namespace

std::vector<FailedCall> read_fault_log(const fs::path& file)
{
	std::vector<FailedCall> failed;
	std::ifstream in(file);
	for (std::string line; std::getline(in, line);) {
		std::size_t first = line.find('\t');
		std::size_t last = line.rfind('\t');
		if (first == std::string::npos || last == first)
			continue;
		failed.push_back({line.substr(0, first), line.substr(first + 1, last - first - 1), line.substr(last + 1) == "written"});
	}
	return failed;
}

std::vector<std::string> open_descriptors(pid_t pid)
{
	std::vector<std::string> open;
	for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
		open.push_back(fd.path().filename().string());
	std::sort(open.begin(), open.end());
	return open;
}

bool appears_within(const fs::path& file, std::chrono::milliseconds limit)
{
	auto deadline = std::chrono::steady_clock::now() + limit;
	while (!fs::exists(file))
		if (std::chrono::steady_clock::now() >= deadline)
			return false;
		else
			usleep(1000);
	return true;
}

bool waits_for_input(pid_t pid, std::chrono::milliseconds limit)
{
	return waits_on(pid, SYS_read, 0, limit);
}

bool waits_on(pid_t pid, long call_number, int fd, std::chrono::milliseconds limit)
{
	// While it is in a system call the kernel shows its number and
	// arguments, the descriptor first.
	const std::string reading = std::to_string(call_number) + " 0x" + std::to_string(fd) + " ";
	auto deadline = std::chrono::steady_clock::now() + limit;
	while (std::chrono::steady_clock::now() < deadline) {
		std::ifstream call("/proc/" + std::to_string(pid) + "/syscall");
		std::string line;
		if (std::getline(call, line) && line.starts_with(reading))
			return true;
		usleep(2000);
	}
	return false;
}

Session::Session(const std::vector<std::string>& argv, const fs::path& dir, const Start& start)
{
	std::signal(SIGPIPE, SIG_IGN);
	launch(argv, dir, start);
}

void Session::launch(const std::vector<std::string>& argv, const fs::path& dir, const Start& start)
{
	ended_ = false;
	result_ = {};
	auto in = make_pipe();
	auto out = make_pipe();
	auto err = make_pipe();
	bool drop_root = start.as_nobody && geteuid() == 0;
	if (drop_root && program_for_anyone().empty())
		ADD_FAILURE() << "no copy of the program could be made for an unprivileged user";
	pid_ = fork();
	if (pid_ < 0)
		ADD_FAILURE() << "the program could not be started: " << std::strerror(errno);
	if (pid_ == 0) {
		std::signal(SIGPIPE, SIG_DFL);
		if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(err[1], 2) < 0 || chdir(dir.c_str()) != 0)
			_exit(127);
		// The program starts with the standard streams only, so that what
		// it holds open later is its own.
		close_range(3, ~0U, 0);
		for (int fd : start.closed)
			close(fd);
		sigset_t blocked;
		sigemptyset(&blocked);
		for (int sig : start.blocked)
			sigaddset(&blocked, sig);
		sigprocmask(SIG_BLOCK, &blocked, nullptr);
		for (int sig : start.ignored)
			std::signal(sig, SIG_IGN);
		if (start.own_pid_namespace && !enter_own_pid_namespace())
			_exit(127);
		if (start.umask >= 0)
			umask(static_cast<mode_t>(start.umask));
		// The system's reasons in the C locale's words, whatever the
		// locale the tests run in, unless a test asks for another.
		if (!windows())
			setenv("LC_ALL", "C", 1);
		for (const std::string& variable : start.env)
			putenv(strdup(variable.c_str()));
		if (drop_root) {
			// Nobody, in the groups the test names and none of root's, with
			// the copies it may load.
			setenv("TARNWICK_BIN", program_for_anyone().c_str(), 1);
			const char* preload = getenv("LD_PRELOAD");
			if (preload != nullptr && std::string_view(preload) == TARNWICK_INJECT)
				setenv("LD_PRELOAD", for_anyone().library().c_str(), 1);
			if (setgroups(start.groups.size(), start.groups.data()) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
				_exit(127);
		}
		if (start.file_size_limit >= 0) {
			std::signal(SIGXFSZ, SIG_IGN);
			rlimit limit{static_cast<rlim_t>(start.file_size_limit), static_cast<rlim_t>(start.file_size_limit)};
			setrlimit(RLIMIT_FSIZE, &limit);
		}
		exec_program(argv);
	}
	close(in[0]);
	close(out[1]);
	close(err[1]);
	in_ = in[1];
	out_ = out[0];
	err_ = err[0];
}

Session::~Session()
{
	close_fd(in_);
	close_fd(out_);
	close_fd(err_);
	if (pid_ > 0 && !ended_) {
		kill(pid_, SIGKILL);
		waitpid(pid_, nullptr, 0);
	}
}

bool Session::read_some(std::chrono::steady_clock::time_point deadline)
{
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
	std::array<pollfd, 2> fds{{{out_, POLLIN, 0}, {err_, POLLIN, 0}}};
	if (left.count() <= 0 || poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0)
		return false;
	for (auto [p, fd, text] : {std::tuple{&fds[0], &out_, &result_.out}, std::tuple{&fds[1], &err_, &result_.err}}) {
		if (p->revents == 0)
			continue;
		std::array<char, 65536> buffer{};
		ssize_t n = read(*fd, buffer.data(), buffer.size());
		if (n <= 0)
			close_fd(*fd);
		else
			text->append(buffer.data(), static_cast<std::size_t>(n));
	}
	return true;
}

bool Session::read_until(std::string_view text, std::chrono::milliseconds limit)
{
	std::string wanted;
	for (char c : text)
		wanted += windows() && c == '\n' ? "\r\n" : std::string(1, c);
	auto deadline = std::chrono::steady_clock::now() + limit;
	while (result_.out.find(wanted) == std::string::npos)
		if ((out_ < 0 && err_ < 0) || !read_some(deadline))
			return false;
	return true;
}

void Session::type(std::string_view text)
{
	while (!text.empty()) {
		ssize_t n = write(in_, text.data(), text.size());
		if (n <= 0)
			return;
		text.remove_prefix(static_cast<std::size_t>(n));
	}
}

void Session::close_input()
{
	close_fd(in_);
}

bool Session::ends_within(std::chrono::milliseconds limit)
{
	auto deadline = std::chrono::steady_clock::now() + limit;
	while (out_ >= 0 || err_ >= 0)
		if (!read_some(deadline))
			return false;
	return true;
}

void Session::send(int sig) const
{
	// Never kill(-1, ...): as root that would signal every process there is.
	if (pid_ > 0)
		kill(pid_, sig);
}

Result Session::finish()
{
	close_input();
	auto deadline = std::chrono::steady_clock::now() + 60s;
	while ((out_ >= 0 || err_ >= 0) && read_some(deadline)) {
	}
	bool closed = out_ < 0 && err_ < 0;
	if (pid_ <= 0)
		return result_;
	if (!closed)
		kill(pid_, SIGKILL);
	int status = 0;
	waitpid(pid_, &status, 0);
	ended_ = true;
	EXPECT_TRUE(closed) << "the program did not end by itself";
	Result result = result_;
	if (windows())
		result.out = without_cr(result.out);
	if (closed && WIFEXITED(status))
		result.status = WEXITSTATUS(status);
	if (WIFSIGNALED(status))
		result.signal = WTERMSIG(status);
	return result;
}

bool linux_only(std::string pattern, std::string_view reason)
{
	linux_only_tests().push_back({std::move(pattern), std::string(reason)});
	return true;
}

std::string with_linux_only_spelled_out(std::string filter)
{
	const std::string group = "@linux_only";
	std::string patterns;
	for (const LinuxOnly& test : linux_only_tests())
		patterns += (patterns.empty() ? "" : ":") + test.pattern;
	if (std::size_t at = filter.find(group); at != std::string::npos)
		filter.replace(at, group.size(), patterns);
	return filter;
}

void E2E::SetUp()
{
	ASSERT_NE(std::getenv("TARNWICK_BIN"), nullptr) << "TARNWICK_BIN names the program under test";
	if (windows()) {
		const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
		std::string name = std::string(test->test_suite_name()) + "." + test->name();
		for (const LinuxOnly& only : linux_only_tests())
			if (fits(only.pattern, name))
				GTEST_SKIP() << only.reason;
	}
	std::string pattern = (fs::temp_directory_path() / "tarnwick-e2e-XXXXXX").string();
	ASSERT_NE(mkdtemp(pattern.data()), nullptr);
	dir_ = pattern;
	// Wide open, so that a run as an unprivileged user can work in it.
	fs::permissions(dir_, fs::perms::all);
}

void E2E::TearDown()
{
	std::error_code ec;
	fs::permissions(dir_, fs::perms::all, ec);
	fs::remove_all(dir_, ec);
}

Result E2E::run(const std::vector<std::string>& args, std::string_view input)
{
	std::vector<std::string> argv{program()};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_argv(argv, input);
}

Result E2E::run_argv(const std::vector<std::string>& argv, std::string_view input)
{
	Session session(argv, dir_, how);
	session.type(input);
	Result result = session.finish();
	EXPECT_EQ(result.err, "") << "standard error is never written";
	return result;
}

Session E2E::start(const std::vector<std::string>& args) const
{
	std::vector<std::string> argv{program()};
	argv.insert(argv.end(), args.begin(), args.end());
	return Session(argv, dir_, how);
}

void E2E::write_file(const std::string& name, const Bytes& bytes) const
{
	std::ofstream file(path(name), std::ios::binary);
	file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
	ASSERT_TRUE(file.good());
}

Bytes E2E::read_file(const std::string& name) const
{
	std::ifstream file(path(name), std::ios::binary);
	return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

bool E2E::speak_french()
{
	fs::path locales = path("locales");
	fs::create_directory(locales);
	std::string make = "localedef -i fr_FR -f UTF-8 '" + (locales / "fr_FR.UTF-8").string() + "' >/dev/null 2>&1";
	if (std::system(make.c_str()) != 0)
		return false;
	// The C library keeps the list of places LOCPATH makes until the process
	// ends, which the leak checker of a sanitized build would report.
	std::ofstream(locales / "leaks.supp") << "leak:__argz_add_sep\n";
	how.env = {"LOCPATH=" + locales.string(), "LC_ALL=fr_FR.UTF-8",
	           "LSAN_OPTIONS=print_suppressions=0:suppressions=" + (locales / "leaks.supp").string()};
	return true;
}

bool E2E::make_device(const std::string& name, unsigned major, unsigned minor) const
{
	return mknod(path(name).c_str(), S_IFCHR | 0666, makedev(major, minor)) == 0 &&
	       chmod(path(name).c_str(), 0666) == 0;
}

std::vector<std::string> E2E::files(const std::string& folder) const
{
	std::vector<std::string> names;
	for (const fs::directory_entry& entry : fs::directory_iterator(dir_ / folder))
		names.push_back(entry.path().filename().string());
	std::sort(names.begin(), names.end());
	return names;
}

}  // namespace tarnwick::e2e
