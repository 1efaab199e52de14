// The exit prompt at a real terminal: one key, not shown, no Enter, and
// the terminal as it was afterwards.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "harness.hpp"

namespace tarnwick::e2e {
namespace {


// The program running on the far side of a pseudo-terminal.
class PtyRun {
public:
	// `vmin`, where not -1, is the terminal's MIN setting as the program
	// finds it (as 'stty min' leaves it).
	PtyRun(const std::vector<std::string>& args, const std::filesystem::path& dir,
	       const std::vector<std::string>& env = {}, int vmin = -1)
	{
		std::vector<std::string> argv{program()};
		argv.insert(argv.end(), args.begin(), args.end());
		pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
		if (pid_ < 0)
			ADD_FAILURE() << "no terminal could be opened for the program";
		if (pid_ == 0) {
			if (chdir(dir.c_str()) != 0)
				_exit(127);
			for (const std::string& variable : env)
				putenv(strdup(variable.c_str()));
			termios t{};
			if (vmin >= 0 && tcgetattr(STDIN_FILENO, &t) == 0) {
				t.c_cc[VMIN] = static_cast<cc_t>(vmin);
				t.c_cc[VTIME] = 0;
				tcsetattr(STDIN_FILENO, TCSANOW, &t);
			}
			exec_program(argv);
		}
		if (pid_ > 0)
			slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
	}
	// An interactive shell with job control, its prompt "$ ".
	struct Shell {};
	PtyRun(Shell, const std::filesystem::path& dir)
	{
		pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
		if (pid_ < 0)
			ADD_FAILURE() << "no terminal could be opened for the shell";
		if (pid_ == 0) {
			if (chdir(dir.c_str()) != 0 || setenv("PS1", "$ ", 1) != 0)
				_exit(127);
			execlp("sh", "sh", "-i", static_cast<char*>(nullptr));
			_exit(127);
		}
	}
	PtyRun(const PtyRun&) = delete;
	PtyRun& operator=(const PtyRun&) = delete;
	~PtyRun()
	{
		// A case that failed while this run was shown says what the terminal
		// showed and how the run ended, whichever check it was.
		if (testing::Test::HasFailure() && failures_so_far() > failures_at_start_)
			std::cerr << report();
		if (pid_ > 0 && !ended_) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
		if (master_ >= 0)
			close(master_);
		if (slave_ >= 0)
			close(slave_);
	}

	// What a person sees: the text without carriage returns and cursor
	// control sequences. Wine's console draws with them, moving the cursor
	// right (ESC [ n C) where the program wrote spaces.
	std::string screen() const
	{
		std::string text;
		for (std::size_t i = 0; i < raw_.size(); ++i) {
			if (raw_[i] == '\r')
				continue;
			if (raw_.compare(i, 2, "\x1b[") != 0) {
				text += raw_[i];
				continue;
			}
			std::size_t final = raw_.find_first_not_of("0123456789;?", i + 2);
			if (final == std::string::npos)
				break;
			if (raw_[final] == 'C') {
				std::string count = raw_.substr(i + 2, final - i - 2);
				text.append(count.empty() ? 1 : std::stoul(count), ' ');
			}
			i = final;
		}
		return text;
	}

	// Reads until the screen shows `text`; false if it does not in time.
	bool read_until(const std::string& text, std::chrono::milliseconds limit = 20s)
	{
		auto deadline = std::chrono::steady_clock::now() + limit;
		while (screen().find(text) == std::string::npos)
			if (!read_some(deadline))
				return false;
		return true;
	}

	void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

	// Whether the program ends within `limit`, reading what it shows.
	bool ends_within(std::chrono::milliseconds limit)
	{
		auto deadline = std::chrono::steady_clock::now() + limit;
		while (!ended_) {
			int status = 0;
			if (waitpid(pid_, &status, WNOHANG) == pid_) {
				ended_ = true;
				status_ = status;
				break;
			}
			if (std::chrono::steady_clock::now() >= deadline)
				return false;
			read_some(std::min(deadline, std::chrono::steady_clock::now() + 50ms));
		}
		while (read_some(std::chrono::steady_clock::now() + 200ms)) {
		}
		return true;
	}

	// Waits until the terminal no longer echoes: the program (or Wine's
	// console, which reads keys itself) has taken it over.
	void wait_for_no_echo() const { wait_for_echo(false); }

	// Waits until the terminal echoes or not, for up to `limit`.
	void wait_for_echo(bool on, std::chrono::milliseconds limit = 5s) const
	{
		auto deadline = std::chrono::steady_clock::now() + limit;
		while (echoes() != on && std::chrono::steady_clock::now() < deadline)
			std::this_thread::sleep_for(10ms);
	}

	// Whether the terminal is in line mode with echo, as a shell leaves it.
	bool is_cooked() const
	{
		termios t{};
		return tcgetattr(master_, &t) == 0 && (t.c_lflag & (ECHO | ICANON)) == (ECHO | ICANON);
	}

	// Presses `key` once the exit prompt waits for it, and tells whether the
	// program then ends. Keys typed before the wait are dropped: at a POSIX
	// terminal the wait begins when echo goes off, but Wine's console shows
	// no such moment, nor does a terminal the program could not take over,
	// so there the key is pressed again until it ends.
	bool press_exit_key(const std::string& key = "x", std::chrono::milliseconds echo_wait = 5s)
	{
		wait_for_echo(false, echo_wait);
		bool again = windows() || echoes();
		auto deadline = std::chrono::steady_clock::now() + 20s;
		do {
			type(key);
			if (ends_within(again ? 300ms : 20s))
				return true;
		} while (std::chrono::steady_clock::now() < deadline);
		return false;
	}

	bool echoes() const
	{
		termios t{};
		return tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
	}

	int status() const { return status_; }

	// The screen, the bytes as they came, and how the run ended, if it has.
	std::string report()
	{
		int status = 0;
		if (!ended_ && pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
			ended_ = true;
			status_ = status;
		}
		std::ostringstream text;
		text << "The terminal showed:\n" << screen() << "\n(as it came: " << testing::PrintToString(raw_) << ")\n";
		if (!ended_)
			text << "The run had not ended.\n";
		else if (WIFEXITED(status_))
			text << "The run ended with status " << WEXITSTATUS(status_) << ".\n";
		else if (WIFSIGNALED(status_))
			text << "The run was ended by signal " << WTERMSIG(status_) << ".\n";
		return text.str();
	}

	// Forgets what was shown so far, for the next read_until.
	void clear() { raw_.clear(); }

	pid_t pid() const { return pid_; }

	// Whether the program ends before `limit`, or is seen waiting for more
	// input first (in a poll or a read of its standard input).
	bool ends_before_it_waits_again(std::chrono::milliseconds limit = 20s)
	{
		auto deadline = std::chrono::steady_clock::now() + limit;
		const std::vector<std::string> waits{std::to_string(SYS_poll) + " ", std::to_string(SYS_ppoll) + " ",
		                                     std::to_string(SYS_read) + " 0x0 "};
		while (std::chrono::steady_clock::now() < deadline) {
			int status = 0;
			if (waitpid(pid_, &status, WNOHANG) == pid_) {
				ended_ = true;
				status_ = status;
				return true;
			}
			std::ifstream call("/proc/" + std::to_string(pid_) + "/syscall");
			std::string line;
			if (std::getline(call, line))
				for (const std::string& wait : waits)
					if (line.starts_with(wait))
						return false;
			std::this_thread::sleep_for(1ms);
		}
		return false;
	}

	// What the terminal holds for whoever reads it next, as a shell would
	// once the program has ended: its own end is kept open from the start,
	// so that nothing typed is lost when the program closes it.
	std::string left_for_the_shell()
	{
		std::string left;
		char buffer[256];
		for (ssize_t n; slave_ >= 0 && (n = read(slave_, buffer, sizeof buffer)) > 0;)
			left.append(buffer, static_cast<std::size_t>(n));
		return left;
	}

private:
	bool read_some(std::chrono::steady_clock::time_point deadline)
	{
		auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
		pollfd p{master_, POLLIN, 0};
		if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
			return false;
		char buffer[4096];
		ssize_t n = read(master_, buffer, sizeof buffer);
		if (n <= 0)
			return false;
		raw_.append(buffer, static_cast<std::size_t>(n));
		return true;
	}

	static int failures_so_far()
	{
		const testing::TestResult* result = testing::UnitTest::GetInstance()->current_test_info()->result();
		int failed = 0;
		for (int k = 0; k < result->total_part_count(); ++k)
			failed += result->GetTestPartResult(k).failed() ? 1 : 0;
		return failed;
	}

	int failures_at_start_ = failures_so_far();
	int master_ = -1;
	int slave_ = -1;
	pid_t pid_ = -1;
	bool ended_ = false;
	int status_ = 0;
	std::string raw_;
};

const Bytes image = test::robocop(0x400);
// The image patched with the answer 10100000.
const Bytes image_05 = test::robocop_10100000(image);

using Terminal = E2E;

// Whether the process holds `file` open.
bool holds_open(pid_t pid, const std::filesystem::path& file)
{
	std::error_code ec;
	for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
		if (std::filesystem::read_symlink(fd.path(), ec) == file)
			return true;
	return false;
}

// Under a job-control shell, runs the program on rob.sfc to its exit prompt.
void start_from_shell(PtyRun& shell)
{
	ASSERT_TRUE(shell.read_until("$ ")) << shell.screen();
	shell.type("'" + program() + "' rob.sfc 10100000 out.smc\r");
	ASSERT_TRUE(shell.read_until("Press any key to exit...")) << shell.screen();
}

// Ctrl-Z once the exit prompt waits without echo: the shell says the
// program stopped, and its terminal echoes again.
void stop_at_the_exit_prompt(PtyRun& shell)
{
	shell.wait_for_no_echo();
	shell.clear();
	shell.type("\x1a");
	ASSERT_TRUE(shell.read_until("Stopped")) << shell.screen();
	shell.wait_for_echo(true);
}

TEST_F(Terminal, ExitPromptTakesOneUnshownKeyWithoutEnter)
{
	write_file("rob.sfc", image);
	struct Case {
		std::vector<std::string> args;
		std::string shown;
		int status;
	};
	for (const Case& c : {Case{{"rob.sfc", "10100000", "out.smc"}, "Robocop 3 detected\nDone!\n\n", 0},
	                      // A name outside any code page, as the console shows it.
	                      Case{{"ゲーム.sfc"}, "Error opening input file ゲーム.sfc\n\n", 1}}) {
		PtyRun run(c.args, dir());
		ASSERT_TRUE(run.read_until("Press any key to exit...")) << run.screen();
		// It waits for the key, and takes one without an Enter.
		EXPECT_FALSE(run.ends_within(500ms));
		ASSERT_TRUE(run.press_exit_key()) << run.screen();
		EXPECT_EQ(run.screen(), c.shown + "Press any key to exit...");
		ASSERT_TRUE(WIFEXITED(run.status()));
		EXPECT_EQ(WEXITSTATUS(run.status()), c.status);
	}
}

TEST_F(Terminal, SwitchPromptEchoesTheAnswerUnderTheNumbers)
{
	write_file("rob.sfc", image);
	PtyRun run({"rob.sfc"}, dir());
	ASSERT_TRUE(run.read_until("SW 12345678\n   ")) << run.screen();
	// Wine's console puts the terminal in raw mode first, dropping any key
	// typed before.
	if (windows())
		run.wait_for_no_echo();
	run.type("10100000\r");
	ASSERT_TRUE(run.read_until("Press any key to exit...")) << run.screen();
	ASSERT_TRUE(run.press_exit_key("\r"));
	EXPECT_EQ(run.screen(), "Robocop 3 detected\nPatched file will be: rob_DIP.smc\n"
	                        "Enter DIP SW settings (1 for on, 0 for off) in order of switch 1 to 8\n"
	                        "SW 12345678\n"
	                        "   10100000\n"
	                        "Done!\n\n"
	                        "Press any key to exit...");
	EXPECT_EQ(read_file("rob_DIP.smc"), image_05);
}

// The run has its result when the exit prompt waits: Ctrl-C there counts as
// the key, so the run ends with its own status (a script would otherwise read
// a written image as a failure), and the shell gets its terminal back.
TEST_F(Terminal, CtrlCAtTheExitPromptIsTheKey)
{
	write_file("rob.sfc", image);
	struct Case {
		std::vector<std::string> args;
		int status;
	};
	for (const Case& c : {Case{{"rob.sfc", "10100000", "out.smc"}, 0}, Case{{"none.sfc"}, 1}}) {
		PtyRun run(c.args, dir());
		ASSERT_TRUE(run.read_until("Press any key to exit..."));
		ASSERT_TRUE(run.press_exit_key("\x03")) << run.screen();
		ASSERT_TRUE(WIFEXITED(run.status())) << "ended by signal " << WTERMSIG(run.status());
		EXPECT_EQ(WEXITSTATUS(run.status()), c.status);
		if (!windows()) {
			EXPECT_TRUE(run.is_cooked());
		}
	}
	EXPECT_EQ(read_file("out.smc"), image_05);
}

// Ctrl-C the moment the exit prompt has set the terminal, before its read
// has begun, is the key all the same, not lost with the read still to
// come: the run is held just after the terminal is set, and Ctrl-C comes
// then.
LINUX_TEST_F(Terminal, CtrlCBeforeTheExitPromptReadsIsTheKey, fault_library_is_for_linux)
{
	write_file("rob.sfc", image);
	PtyRun run({"rob.sfc", "10100000", "out.smc"}, dir(),
	           with_fault_library({"TARNWICK_FAULT=tcsetattr:1:hold", "TARNWICK_FAULT_STOPPED=" + path("held").string()}));
	ASSERT_TRUE(run.read_until("Press any key to exit..."));
	ASSERT_TRUE(appears_within(path("held"))) << "the exit prompt never set the terminal";
	run.type("\x03");
	ASSERT_TRUE(run.ends_within(20s)) << "the Ctrl-C was lost, and the wait goes on";
	ASSERT_TRUE(WIFEXITED(run.status()));
	EXPECT_EQ(WEXITSTATUS(run.status()), 0);
	EXPECT_TRUE(run.is_cooked());
	EXPECT_EQ(read_file("out.smc"), image_05);
}

// A key that sends several bytes is taken whole: nothing of an arrow key or
// a paste is left for the shell to read as a command, also where it arrives
// in pieces a few milliseconds apart (a terminal or a remote link that
// sends an escape sequence or a paste in parts, down to a byte at a time).
LINUX_TEST_F(Terminal, KeyOfSeveralBytesIsTakenWhole, "Wine's console reads the terminal itself")
{
	write_file("rob.sfc", image);
	PtyRun shell(PtyRun::Shell{}, dir());
	ASSERT_TRUE(shell.read_until("$ ")) << shell.screen();
	// On a loaded machine neither this test nor the kernel, which hands
	// what is typed to the terminal, keeps a gap under the program's wait
	// for the rest of a key: the fault library makes that wait a second.
	std::string env;
	for (const std::string& variable : with_fault_library({"TARNWICK_POLL_WAIT=1000"}))
		env += "'" + variable + "' ";
	const std::string command =
		"env " + env + "'" + program() + "' rob.sfc 10100000 out.smc; read -r left; echo \"left=[$left]\"\r";
	shell.type(command);
	using Pieces = std::vector<std::string>;
	for (const Pieces& pieces : {Pieces{"\x1b[A"}, Pieces{"\x1b[15~"}, Pieces{"\x1bx"}, Pieces{"a pasted line of text"},
	                             Pieces{"\x1b", "[", "1", "5", "~"}, Pieces{"\x1b[", "A"}, Pieces{"a pasted", " line", " of text"}}) {
		SCOPED_TRACE(testing::PrintToString(pieces));
		ASSERT_TRUE(shell.read_until("Press any key to exit...")) << shell.screen();
		shell.wait_for_no_echo();
		for (const std::string& piece : pieces) {
			shell.type(piece);
			std::this_thread::sleep_for(3ms);
		}
		shell.wait_for_echo(true);
		shell.type("\r");
		ASSERT_TRUE(shell.read_until("left=[]")) << shell.screen();
		shell.clear();
		shell.type(command);
	}
	shell.type("\x03exit\r");
}

// A key held down, or a flood of input, ends the exit prompt all the same:
// what comes with the key is taken for a while only, however fast more
// comes. The wait for the rest of a key is made a second, so that the keys
// come well within it however loaded the machine.
LINUX_TEST_F(Terminal, KeyHeldDownEndsTheExitPrompt, "Wine's console reads the terminal itself")
{
	write_file("rob.sfc", image);
	PtyRun run({"rob.sfc", "10100000", "out.smc"}, dir(), with_fault_library({"TARNWICK_POLL_WAIT=1000"}));
	ASSERT_TRUE(run.read_until("Press any key to exit...")) << run.screen();
	run.wait_for_no_echo();
	bool ended = false;
	for (int repeat = 0; repeat < 2000 && !ended; ++repeat) {
		run.type("x");
		ended = run.ends_within(5ms);
	}
	ASSERT_TRUE(ended) << "a key held down keeps the exit prompt waiting";
	ASSERT_TRUE(WIFEXITED(run.status()));
	EXPECT_EQ(WEXITSTATUS(run.status()), 0);
}

// A run that fails lets go of the ROM and removes its unfinished output
// before it says why: while a terminal paused with Ctrl-S holds the message
// back, the ROM is no longer open and no temporary file stands beside the
// output (named here, as on a card), so that a kill then leaves nothing.
LINUX_TEST_F(Terminal, FailedRunLetsGoOfItsFilesBeforeItsMessage, fault_library_is_for_linux)
{
	write_file("rob.sfc", image);
	PtyRun run({"rob.sfc"}, dir(), with_fault_library({named_temp_file, "TARNWICK_FAULT=write:1:5"}));
	ASSERT_TRUE(run.read_until("SW 12345678\n   ")) << run.screen();
	ASSERT_EQ(files().size(), 2U) << "no named temporary file beside the output";
	run.type("\x13");
	run.type("10100000\r");
	ASSERT_TRUE(waits_on(run.pid(), SYS_write, 1)) << "the message never waited for the paused terminal";
	EXPECT_EQ(files(), std::vector<std::string>{"rob.sfc"});
	EXPECT_FALSE(holds_open(run.pid(), path("rob.sfc")));
	run.type("\x11");
	ASSERT_TRUE(run.read_until("Press any key to exit...")) << run.screen();
	ASSERT_TRUE(run.press_exit_key()) << run.screen();
	EXPECT_TRUE(run.screen().ends_with(
		"   10100000\nError writing output file rob_DIP.smc: Input/output error\n\nPress any key to exit..."))
		<< run.screen();
	ASSERT_TRUE(WIFEXITED(run.status()));
	EXPECT_EQ(WEXITSTATUS(run.status()), 1);
}

// An Enter too many after the answer must not end the exit prompt before
// the result can be read.
TEST_F(Terminal, KeysTypedAheadDoNotEndTheExitPrompt)
{
	write_file("rob.sfc", image);
	PtyRun run({"rob.sfc"}, dir());
	ASSERT_TRUE(run.read_until("SW 12345678\n   ")) << run.screen();
	if (windows())
		run.wait_for_no_echo();
	run.type("10100000\r\r\r");
	ASSERT_TRUE(run.read_until("Press any key to exit...")) << run.screen();
	EXPECT_FALSE(run.ends_within(1s)) << "a key typed ahead ended the exit prompt";
	ASSERT_TRUE(run.press_exit_key()) << run.screen();
	ASSERT_TRUE(WIFEXITED(run.status()));
	EXPECT_EQ(WEXITSTATUS(run.status()), 0);
	EXPECT_EQ(read_file("rob_DIP.smc"), image_05);
}

// The end of input at the switch prompt ends the run where nothing was
// typed; after an answer, which it leaves the cursor behind, what follows
// begins a line of its own. The exit prompt still waits for its key, and
// the terminal is as it was afterwards.
LINUX_TEST_F(Terminal, EndOfInputAtTheSwitchPromptStillWaitsForTheKey, "a Windows console has no end-of-input key of its own")
{
	write_file("rob.sfc", image);
	for (auto [typed, shown, status] : {std::tuple{"\x04", "   \nNo switch settings were entered", 1},
	                                    std::tuple{"10100000\x04\x04", "   10100000\nDone!", 0}}) {
		SCOPED_TRACE(testing::PrintToString(std::string(typed)));
		PtyRun run({"rob.sfc"}, dir());
		ASSERT_TRUE(run.read_until("SW 12345678\n   ")) << run.screen();
		run.type(typed);
		ASSERT_TRUE(run.read_until("Press any key to exit...")) << run.screen();
		EXPECT_FALSE(run.ends_within(500ms));
		ASSERT_TRUE(run.press_exit_key()) << run.screen();
		EXPECT_TRUE(run.screen().ends_with(std::string(shown) + "\n\nPress any key to exit...")) << run.screen();
		ASSERT_TRUE(WIFEXITED(run.status()));
		EXPECT_EQ(WEXITSTATUS(run.status()), status);
		EXPECT_TRUE(run.is_cooked());
	}
	EXPECT_EQ(read_file("rob_DIP.smc"), image_05);
}

// Ctrl-C at the switch prompt removes the unfinished output and never ends
// with the status of success. Windows gives such a process the status
// STATUS_CONTROL_C_EXIT (0xC000013A), whose low byte Wine passes on.
TEST_F(Terminal, CtrlCAtTheSwitchPromptIsNeverSuccess)
{
	write_file("rob.sfc", image);
	PtyRun run({"rob.sfc"}, dir());
	ASSERT_TRUE(run.read_until("SW 12345678\n   ")) << run.screen();
	if (windows())
		run.wait_for_no_echo();
	run.type("\x03");
	ASSERT_TRUE(run.ends_within(20s)) << run.screen();
	if (windows()) {
		ASSERT_TRUE(WIFEXITED(run.status()));
		EXPECT_EQ(WEXITSTATUS(run.status()), 0x3A);
	} else {
		ASSERT_TRUE(WIFSIGNALED(run.status()));
		EXPECT_EQ(WTERMSIG(run.status()), SIGINT);
		EXPECT_TRUE(run.is_cooked());
	}
	EXPECT_EQ(files(), std::vector<std::string>{"rob.sfc"});
}

// Ctrl-Z at the exit prompt hands the shell a terminal that echoes again;
// after fg, the wait is back to one unshown key without Enter.
LINUX_TEST_F(Terminal, StoppedAtTheExitPromptAndBroughtBack, "Windows has no job control")
{
	write_file("rob.sfc", image);
	PtyRun shell(PtyRun::Shell{}, dir());
	ASSERT_NO_FATAL_FAILURE(start_from_shell(shell));
	ASSERT_NO_FATAL_FAILURE(stop_at_the_exit_prompt(shell));
	EXPECT_TRUE(shell.is_cooked()) << "the shell got the terminal without echo";
	shell.type("fg\r");
	shell.wait_for_no_echo();
	// Were the wait still in line mode, the key would be shown and wait for
	// an Enter.
	shell.type("x");
	shell.wait_for_echo(true);
	shell.type("echo status=$?\r");
	EXPECT_TRUE(shell.read_until("status=0")) << shell.screen();
	EXPECT_EQ(shell.screen().find("$ x"), std::string::npos) << shell.screen();
	shell.type("exit\r");
	EXPECT_TRUE(shell.ends_within(20s));
}

// Each call the exit prompt makes to the terminal fails in turn (with the
// fault library of the fault tests): the wait still ends with a key, the run
// keeps its status, and the terminal is given back as it was, unless the
// call that fails is the one that gives it back.
LINUX_TEST_F(Terminal, ExitPromptSurvivesEveryTerminalCallFailing, fault_library_is_for_linux)
{
	write_file("rob.sfc", image);
	const std::vector<std::string> args{"rob.sfc", "10100000", "out.smc"};
	std::map<std::string, unsigned long> counts;
	{
		PtyRun run(args, dir(), with_fault_library({"TARNWICK_FAULT_COUNTS=" + path("counts").string()}));
		ASSERT_TRUE(run.read_until("Press any key to exit...")) << run.screen();
		ASSERT_TRUE(run.press_exit_key("\r")) << run.screen();
		counts = read_fault_counts(path("counts"));
	}
	ASSERT_GT(counts["tcsetattr"], 0U) << "the exit prompt never set the terminal";
	for (const char* function : {"isatty", "tcgetattr", "tcsetattr", "tcflush", "read"}) {
		for (unsigned long k = 1; k <= counts[function]; ++k) {
			std::string fault = std::string(function) + ":" + std::to_string(k) + ":5";
			SCOPED_TRACE(fault);
			PtyRun run(args, dir(), with_fault_library({"TARNWICK_FAULT=" + fault}));
			ASSERT_TRUE(run.read_until("Press any key to exit...")) << run.screen();
			// Enter ends the wait even where the terminal stayed in line mode,
			// which echoes it. Where the terminal is never taken over, echo
			// stays on: a second is plenty to tell.
			ASSERT_TRUE(run.press_exit_key("\r", 1s)) << run.screen();
			std::string shown = "Robocop 3 detected\nDone!\n\nPress any key to exit...";
			EXPECT_TRUE(run.screen().starts_with(shown) &&
			            run.screen().find_first_not_of('\n', shown.size()) == std::string::npos)
				<< run.screen();
			ASSERT_TRUE(WIFEXITED(run.status()));
			EXPECT_EQ(WEXITSTATUS(run.status()), 0);
			bool gives_back = std::string_view(function) == "tcsetattr" && k == counts[function];
			if (!gives_back) {
				EXPECT_TRUE(run.is_cooked());
			}
		}
	}
}

// The exit prompt's read fails: for good (EIO: a program in the background
// whose terminal reads are refused; or any other error but an interrupt,
// whatever its number), the wait ends by itself instead of spinning;
// interrupted once (EINTR), it is made again and still waits for the key.
LINUX_TEST_F(Terminal, ExitPromptReadThatFails, fault_library_is_for_linux)
{
	write_file("rob.sfc", image);
	const std::vector<std::string> args{"rob.sfc", "10100000", "out.smc"};
	for (int error : {EIO, EPERM, ENOENT, ESRCH}) {
		SCOPED_TRACE(error);
		PtyRun run(args, dir(), with_fault_library({"TARNWICK_FAULT=read:1+:" + std::to_string(error)}));
		ASSERT_TRUE(run.read_until("Press any key to exit...")) << run.screen();
		ASSERT_TRUE(run.ends_within(5s)) << "the wait spins on a read that keeps failing";
		ASSERT_TRUE(WIFEXITED(run.status()));
		EXPECT_EQ(WEXITSTATUS(run.status()), 0);
	}
	PtyRun run(args, dir(), with_fault_library({"TARNWICK_FAULT=read:1:4"}));
	ASSERT_TRUE(run.read_until("Press any key to exit...")) << run.screen();
	EXPECT_FALSE(run.ends_within(500ms)) << "an interrupted read ended the wait";
	ASSERT_TRUE(run.press_exit_key()) << run.screen();
	EXPECT_EQ(WEXITSTATUS(run.status()), 0);
}

// The terminal refuses the exit prompt's settings: the wait goes on in line
// mode, where keys typed ahead are still dropped and Ctrl-D still ends it,
// whatever the refusal said.
LINUX_TEST_F(Terminal, ExitPromptWhereTheTerminalRefusesItsSettings, fault_library_is_for_linux)
{
	write_file("rob.sfc", image);
	{
		PtyRun run({"rob.sfc", "10100000", "out.smc"}, dir(), with_fault_library({"TARNWICK_FAULT=tcsetattr:1:4"}));
		ASSERT_TRUE(run.read_until("Press any key to exit...")) << run.screen();
		std::this_thread::sleep_for(200ms);
		run.type("\x04");
		EXPECT_TRUE(run.ends_within(5s)) << "the end of input did not end the wait";
	}
	PtyRun run({"rob.sfc"}, dir(), with_fault_library({"TARNWICK_FAULT=tcsetattr:1:5"}));
	ASSERT_TRUE(run.read_until("SW 12345678\n   ")) << run.screen();
	run.type("10100000\r\r\r");
	ASSERT_TRUE(run.read_until("Press any key to exit...")) << run.screen();
	EXPECT_FALSE(run.ends_within(1s)) << "a key typed ahead ended the exit prompt";
	ASSERT_TRUE(run.press_exit_key("\r", 1s)) << run.screen();
}

// The end of input ends the wait, also where the terminal stays in line
// mode: after Ctrl-D twice, a line typed next belongs to the shell, however
// soon it comes. The run is held after the read of the second Ctrl-D; once
// it goes on, the line is typed as soon as the program has ended, or would
// wait for more.
LINUX_TEST_F(Terminal, LineTypedAfterTheEndOfInputIsLeftForTheShell, fault_library_is_for_linux)
{
	write_file("rob.sfc", image);
	PtyRun run({"rob.sfc", "10100000", "out.smc"}, dir(),
	           with_fault_library({"TARNWICK_FAULT=tcsetattr:1:5,read:2:hold", "TARNWICK_FAULT_STOPPED=" + path("held").string(),
	                               "TARNWICK_FAULT_GO=" + path("go").string()}));
	ASSERT_TRUE(run.read_until("Press any key to exit..."));
	// Typed ahead of the wait, the keys would be dropped with the rest.
	ASSERT_TRUE(waits_for_input(run.pid())) << "the exit prompt never read the terminal";
	run.type("\x04\x04");
	ASSERT_TRUE(appears_within(path("held"))) << "the second Ctrl-D was never read";
	write_file("go", {});
	bool ended = run.ends_before_it_waits_again();
	run.type("echo left\r");
	if (!ended) {
		EXPECT_TRUE(run.ends_within(5s)) << "the wait goes on after the end of input";
	}
	EXPECT_EQ(run.left_for_the_shell(), "echo left\n");
	ASSERT_TRUE(WIFEXITED(run.status()));
	EXPECT_EQ(WEXITSTATUS(run.status()), 0);
}

// Started with SIGINT ignored (as `trap '' INT` leaves it), the program
// leaves it so: Ctrl-C at the exit prompt is no key, and the wait goes on
// until one comes.
LINUX_TEST_F(Terminal, CtrlCAtTheExitPromptWhereTheCallerIgnoresIt, "Windows has no signals a caller leaves ignored")
{
	write_file("rob.sfc", image);
	PtyRun shell(PtyRun::Shell{}, dir());
	ASSERT_TRUE(shell.read_until("$ ")) << shell.screen();
	shell.type("(trap '' INT; exec '" + program() + "' rob.sfc 10100000 out.smc); echo status=$?\r");
	ASSERT_TRUE(shell.read_until("Press any key to exit...")) << shell.screen();
	shell.wait_for_no_echo();
	shell.clear();
	shell.type("\x03");
	EXPECT_FALSE(shell.read_until("status=", 500ms)) << "Ctrl-C ended the wait";
	shell.type("x");
	EXPECT_TRUE(shell.read_until("status=0")) << shell.screen();
	EXPECT_EQ(shell.screen().find("$ x"), std::string::npos) << shell.screen();
	shell.type("exit\r");
	EXPECT_TRUE(shell.ends_within(20s));
	EXPECT_EQ(read_file("out.smc"), image_05);
}

// A terminal left with 'stty min 0' still waits for a key.
LINUX_TEST_F(Terminal, ExitPromptWaitsAtATerminalSetToReturnAtOnce, "Wine's console reads the terminal itself")
{
	write_file("rob.sfc", image);
	PtyRun run({"rob.sfc", "10100000", "out.smc"}, dir(), {}, 0);
	ASSERT_TRUE(run.read_until("Press any key to exit...")) << run.screen();
	EXPECT_FALSE(run.ends_within(500ms));
	ASSERT_TRUE(run.press_exit_key()) << run.screen();
}

// Ctrl-Z twice at the exit prompt, with fg between: the shell gets its
// terminal back as it was both times. Started with SIGTSTP ignored (as a
// caller may), the program is not stopped by it at all.
LINUX_TEST_F(Terminal, StoppedTwiceOrNotAtAll, "Windows has no job control")
{
	write_file("rob.sfc", image);
	PtyRun shell(PtyRun::Shell{}, dir());
	ASSERT_NO_FATAL_FAILURE(start_from_shell(shell));
	for (int stop = 0; stop < 2; ++stop) {
		ASSERT_NO_FATAL_FAILURE(stop_at_the_exit_prompt(shell));
		EXPECT_TRUE(shell.is_cooked()) << "stop " << stop;
		shell.type("fg\r");
	}
	shell.wait_for_no_echo();
	shell.type("x");
	shell.wait_for_echo(true);
	shell.clear();
	shell.type("(trap '' TSTP; exec '" + program() + "' rob.sfc 10100000 out.smc); echo status=$?\r");
	ASSERT_TRUE(shell.read_until("Press any key to exit...")) << shell.screen();
	shell.wait_for_no_echo();
	shell.type("\x1a");
	std::this_thread::sleep_for(300ms);
	shell.type("x");
	EXPECT_TRUE(shell.read_until("status=0")) << shell.screen();
	EXPECT_EQ(shell.screen().find("Stopped"), std::string::npos) << shell.screen();
	shell.type("exit\r");
	EXPECT_TRUE(shell.ends_within(20s));
}

// Help is read and gone from: at a terminal it ends without a key and leaves
// the terminal as it found it, also when its text goes to a pager, which then
// reads the terminal itself.
TEST_F(Terminal, HelpEndsWithoutAKeyAndLeavesTheTerminalAsItWas)
{
	for (const char* arg : {"--help", "--version"}) {
		SCOPED_TRACE(arg);
		PtyRun run({arg}, dir());
		ASSERT_TRUE(run.ends_within(20s)) << run.screen();
		EXPECT_EQ(run.screen().find("Press any key"), std::string::npos) << run.screen();
		ASSERT_TRUE(WIFEXITED(run.status()));
		EXPECT_EQ(WEXITSTATUS(run.status()), 0);
		EXPECT_TRUE(run.is_cooked());
	}
	if (windows())
		return;
	PtyRun shell(PtyRun::Shell{}, dir());
	ASSERT_TRUE(shell.read_until("$ ")) << shell.screen();
	// Twice, as a user tries again; the quotes keep the typed line from
	// reading as the end.
	shell.type("'" + program() + "' --help | cat; '" + program() + "' --help | cat; echo 'the'' end'\r");
	ASSERT_TRUE(shell.read_until("the end\n$ ")) << shell.screen();
	EXPECT_TRUE(shell.is_cooked());
	shell.type("exit\r");
	EXPECT_TRUE(shell.ends_within(20s));
}

}  // namespace
}  // namespace tarnwick::e2e
