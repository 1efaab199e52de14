// Runs the built program as a user would: in a folder of its own, with
// arguments and standard input, and reads back every byte it prints, its
// exit status and the files it leaves.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

#include "image.hpp"

namespace tarnwick::e2e {

using namespace std::chrono_literals;
using test::Bytes;
using test::make_image;
using test::patched;

// Words of the program's transcript that many cases look for: what ends
// every run after its last line, a finished run's end, the switch prompt,
// and its last line, where the answer is typed.
inline const std::string exit_prompt = "\n\nPress any key to exit...";
inline const std::string done = "Done!" + exit_prompt;
inline const std::string prompt_end = "SW 12345678\n   ";
inline const std::string prompt = "Enter DIP SW settings (1 for on, 0 for off) in order of switch 1 to 8\n" + prompt_end;

struct Result {
	std::string out;
	std::string err;
	int status = -1;  // the exit status, or -1 when the program did not exit by itself
	int signal = 0;   // the signal that ended it, if one did
};

// How the program is started, beyond its arguments.
struct Start {
	// Runs as an unprivileged user when the tests run as root, so that
	// access rights hold.
	bool as_nobody = false;
	// Groups that user is also a member of, as one of a shared folder's.
	std::vector<gid_t> groups;
	// The largest file it may write, in bytes, with SIGXFSZ ignored so that
	// a write past it fails instead of killing it.
	long long file_size_limit = -1;
	// Standard streams (0, 1, 2) it is started without, as a shell's `<&-`
	// does.
	std::vector<int> closed;
	// The umask it starts with, when not the test's own.
	int umask = -1;
	// Variables added to its environment, each NAME=value.
	std::vector<std::string> env;
	// Signals it starts with blocked, as a caller may leave them.
	std::vector<int> blocked;
	// Signals it starts with ignored, as `trap '' INT` leaves them.
	std::vector<int> ignored;
	// Runs as the first process of a PID namespace of its own, as in a
	// fresh container (root only): its process number is then always 1.
	// It dies with the process the test starts for it.
	bool own_pid_namespace = false;
};

// The program under test is the Windows build, run under Wine: lines end in
// CR LF, and the program name is always its Windows path.
bool windows();

// The program's name as it is passed to it.
std::string program();

// Replaces this process with the program under test (under Wine for the
// Windows build); argv holds the program name first.
[[noreturn]] void exec_program(const std::vector<std::string>& argv);

// The environment that loads the fault library of tests/fault into the
// program, followed by `more`.
std::vector<std::string> with_fault_library(std::vector<std::string> more);
// Has the fault library refuse every unnamed file (O_TMPFILE) as a file
// system without them (FAT) does, so that the temporary file is a named
// one, as it is there.
inline const std::string named_temp_file = "TARNWICK_NO_TMPFILE=" + std::to_string(EOPNOTSUPP);
// Why a test that needs the fault library skips under Wine.
inline constexpr std::string_view fault_library_is_for_linux =
	"the fault library stands in for the C library of the Linux build";

// Tests that cannot apply to the Windows build, each a name or a pattern
// with '*' (as a gtest filter takes them) and the reason. That build's
// tests are listed with a filter that leaves them out as `@linux_only`, so
// that a skip there always means something is missing; one run there by
// name all the same is skipped with its reason.
bool linux_only(std::string pattern, std::string_view reason);
// The filter argument with `@linux_only` spelled out as those patterns.
std::string with_linux_only_spelled_out(std::string filter);

#define TARNWICK_JOIN2(a, b) a##b
#define TARNWICK_JOIN(a, b) TARNWICK_JOIN2(a, b)
#define LINUX_ONLY(pattern, reason) \
	[[maybe_unused]] const bool TARNWICK_JOIN(linux_only_, __LINE__) = ::tarnwick::e2e::linux_only(pattern, reason)
// A test of the fixture `suite` for the Linux build only.
#define LINUX_TEST_F(suite, name, reason) \
	LINUX_ONLY(#suite "." #name, reason); \
	TEST_F(suite, name)

// The calls of each function that the fault library counted in a run
// (TARNWICK_FAULT_COUNTS), leaving out those never called.
std::map<std::string, unsigned long> read_fault_counts(const std::filesystem::path& file);

// One call the fault library made fail (TARNWICK_FAULT_LOG): the function,
// the path it was about, and whether anything had been written there.
struct FailedCall {
	std::string function;
	std::string about;
	bool written = false;
};
std::vector<FailedCall> read_fault_log(const std::filesystem::path& file);

// The descriptors a running process holds, sorted by their names.
std::vector<std::string> open_descriptors(pid_t pid);

// Whether `file` is there within `limit`: the sign the fault library gives
// (TARNWICK_FAULT_STOPPED) that the call it stops or holds has come.
bool appears_within(const std::filesystem::path& file, std::chrono::milliseconds limit = 20s);

// Whether a running process comes to wait in a read of its standard input
// within `limit`, as at the exit prompt; for a run whose output cannot be
// watched.
bool waits_for_input(pid_t pid, std::chrono::milliseconds limit = 20s);
// Whether it comes to wait in the system call `call_number` (SYS_read,
// SYS_write) on the descriptor `fd`, 0 to 9, within `limit`.
bool waits_on(pid_t pid, long call_number, int fd, std::chrono::milliseconds limit = 20s);

// One run of the program with pipes for its standard streams, for tests
// that act while it runs.
class Session {
public:
	Session(const std::vector<std::string>& argv, const std::filesystem::path& dir, const Start& start = {});
	Session(const Session&) = delete;
	Session& operator=(const Session&) = delete;
	~Session();

	// Reads until standard output shows `text`; false if it does not in time.
	bool read_until(std::string_view text, std::chrono::milliseconds limit = 20s);
	void type(std::string_view text);
	void close_input();
	// Whether the program closes its output within `limit`, with standard
	// input left open; what it writes meanwhile is read.
	bool ends_within(std::chrono::milliseconds limit);
	void send(int sig) const;
	pid_t pid() const { return pid_; }
	const std::string& out() const { return result_.out; }

	// Closes standard input, reads to the end and waits for the program.
	Result finish();

private:
	void launch(const std::vector<std::string>& argv, const std::filesystem::path& dir, const Start& start);
	bool read_some(std::chrono::steady_clock::time_point deadline);

	pid_t pid_ = -1;
	int in_ = -1;
	int out_ = -1;
	int err_ = -1;
	bool ended_ = false;
	Result result_;
};

class E2E : public testing::Test {
public:
	// The system's device that discards what is written to it.
	static std::string null_device() { return windows() ? "NUL" : "/dev/null"; }

protected:
	void SetUp() override;
	void TearDown() override;

	// Runs the program to its end with `input` on standard input. Nothing
	// may come on standard error.
	Result run(const std::vector<std::string>& args, std::string_view input = {});
	// As run, but with argv exactly as given, program name included.
	Result run_argv(const std::vector<std::string>& argv, std::string_view input = {});
	// Starts the program, for a test to act while it runs.
	Session start(const std::vector<std::string>& args) const;

	Start how;

	// The folder each run works in.
	const std::filesystem::path& dir() const { return dir_; }
	std::filesystem::path path(const std::string& name) const { return dir_ / name; }
	void write_file(const std::string& name, const Bytes& bytes) const;
	Bytes read_file(const std::string& name) const;
	// The names in the run's folder (or a folder in it), sorted, to tell
	// what a run left.
	std::vector<std::string> files(const std::string& folder = ".") const;
	// A device node in the run's folder with the numbers of a system device
	// (/dev/null is 1 3, /dev/full 1 7), so that no test ever writes to the
	// machine's own; false where nodes cannot be made.
	bool make_device(const std::string& name, unsigned major, unsigned minor) const;
	// Has the program run in French, from a locale made in the run's folder;
	// false where none can be made.
	bool speak_french();
	static constexpr const char* no_french = "no French locale can be made here (Debian's locales package)";

private:
	std::filesystem::path dir_;
};

}  // namespace tarnwick::e2e
