#include "harness.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tarnwick::e2e {
namespace {

constexpr auto run_time_limit = std::chrono::seconds(60);

struct Pipe {
	int read = -1;
	int write = -1;
	Pipe()
	{
		std::array<int, 2> fds{};
		if (pipe2(fds.data(), O_CLOEXEC) != 0)
			std::abort();
		read = fds[0];
		write = fds[1];
	}
};

void close_fd(int& fd)
{
	if (fd >= 0)
		close(fd);
	fd = -1;
}

[[noreturn]] void exec_child(const std::vector<std::string>& argv, const fs::path& dir, Pipe& in, Pipe& out,
                             Pipe& err, bool as_nobody)
{
	std::signal(SIGPIPE, SIG_DFL);
	if (dup2(in.read, 0) < 0 || dup2(out.write, 1) < 0 || dup2(err.write, 2) < 0 || chdir(dir.c_str()) != 0)
		_exit(127);
	if (as_nobody && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
		_exit(127);
	exec_program(argv);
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

// Feeds the input and collects both outputs until the program closes them;
// false when it has not done so in time.
bool exchange(std::string_view input, Pipe& in, Pipe& out, Pipe& err, Result& result)
{
	auto deadline = std::chrono::steady_clock::now() + run_time_limit;
	fcntl(in.write, F_SETFL, O_NONBLOCK);
	if (input.empty())
		close_fd(in.write);
	while (out.read >= 0 || err.read >= 0) {
		std::array<pollfd, 3> fds{{{in.write, POLLOUT, 0}, {out.read, POLLIN, 0}, {err.read, POLLIN, 0}}};
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
		if (left.count() <= 0 || poll(fds.data(), fds.size(), static_cast<int>(left.count())) <= 0)
			return false;
		if (fds[0].revents != 0) {
			ssize_t n = write(in.write, input.data(), input.size());
			if (n > 0)
				input.remove_prefix(static_cast<std::size_t>(n));
			if (n < 0 || input.empty())
				close_fd(in.write);
		}
		for (auto [fd, text] : {std::pair{&out.read, &result.out}, std::pair{&err.read, &result.err}}) {
			pollfd& p = fds[fd == &out.read ? 1 : 2];
			if (p.revents == 0)
				continue;
			std::array<char, 65536> buffer{};
			ssize_t n = read(*fd, buffer.data(), buffer.size());
			if (n <= 0)
				close_fd(*fd);
			else
				text->append(buffer.data(), static_cast<std::size_t>(n));
		}
	}
	return true;
}

}  // namespace

void exec_program(const std::vector<std::string>& argv)
{
	std::string bin = std::getenv("TARNWICK_BIN");
	std::vector<std::string> command = argv;
	if (E2E::windows()) {
		// One Wine prefix beside the .exe, which the test fixture prepares.
		setenv("WINEPREFIX", (fs::path(bin).parent_path() / "wineprefix").c_str(), 1);
		setenv("WINEDEBUG", "-all", 1);
		setenv("LANG", "C.UTF-8", 1);
		command.insert(command.begin(), "wine");
		command[1] = bin;
		bin = "/usr/bin/wine";
	}
	std::vector<char*> args;
	for (std::string& arg : command)
		args.push_back(arg.data());
	args.push_back(nullptr);
	execv(bin.c_str(), args.data());
	_exit(127);
}

void E2E::SetUp()
{
	ASSERT_NE(std::getenv("TARNWICK_BIN"), nullptr) << "TARNWICK_BIN names the program under test";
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

std::string E2E::program()
{
	std::string bin = std::getenv("TARNWICK_BIN");
	if (!windows())
		return bin;
	// Wine shows the root of the Unix file system as drive Z:.
	std::replace(bin.begin(), bin.end(), '/', '\\');
	return "Z:" + bin;
}

bool E2E::windows()
{
	std::string_view bin = std::getenv("TARNWICK_BIN");
	return bin.ends_with(".exe");
}

Result E2E::run(const std::vector<std::string>& args, std::string_view input)
{
	std::vector<std::string> argv{program()};
	argv.insert(argv.end(), args.begin(), args.end());
	return run_argv(argv, input);
}

Result E2E::run_argv(const std::vector<std::string>& argv, std::string_view input)
{
	std::signal(SIGPIPE, SIG_IGN);
	Pipe in, out, err;
	pid_t pid = fork();
	if (pid == 0)
		exec_child(argv, dir_, in, out, err, as_nobody);
	close_fd(in.read);
	close_fd(out.write);
	close_fd(err.write);
	Result result;
	bool ended = exchange(input, in, out, err, result);
	close_fd(in.write);
	close_fd(out.read);
	close_fd(err.read);
	if (!ended)
		kill(pid, SIGKILL);
	int status = 0;
	waitpid(pid, &status, 0);
	if (!ended) {
		ADD_FAILURE() << "the program did not end by itself";
		return result;
	}
	if (windows())
		result.out = without_cr(result.out);
	if (WIFEXITED(status))
		result.status = WEXITSTATUS(status);
	if (WIFSIGNALED(status))
		result.signal = WTERMSIG(status);
	return result;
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

std::vector<std::string> E2E::files() const
{
	std::vector<std::string> names;
	for (const fs::directory_entry& entry : fs::directory_iterator(dir_))
		names.push_back(entry.path().filename().string());
	std::sort(names.begin(), names.end());
	return names;
}

}  // namespace tarnwick::e2e
