// Whole runs: the usage screen, the input, detection and the patched copy.
#include <array>
#include <filesystem>
#include <fstream>
#include <utility>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.hpp"

namespace tarnwick::e2e {
namespace {

const Bytes actraiser_orig{0xAF, 0x00, 0x41, 0x00};

Bytes actraiser_image()
{
	return make_image(0x20000, {{0xA100, actraiser_orig}, {0xA10A, actraiser_orig}, {0xA126, actraiser_orig}});
}

// The usage screen, as help shows it, and as a wrong argument count shows it
// before the exit prompt.
std::string help_text(const std::string& program)
{
	return "Tarnwick by Olen Vilmar (Rusk)\n" + program +
	       " <Super System ROM> [<DIP Switches> [Output ROM File]]\n"
	       "Or drag and drop a ROM file on the application\n"
	       "\n"
	       "Enter <DIP Switches> as 1 (on) or 0 (off) in order of switch 1 to 8\n"
	       "Default output filename is <Super System ROM>_DIP.smc\n"
	       "\n";
}

std::string usage(const std::string& program)
{
	return help_text(program) + "Press any key to exit...";
}

// Runs the program in `dir` with its standard output sent to `file` there,
// as `> file` does, and standard input at its end; returns its exit status,
// and what it wrote on standard error in `err`, if given.
int run_into_file(const std::vector<std::string>& args, const std::filesystem::path& dir, const std::string& file,
                  std::string* err = nullptr)
{
	std::vector<std::string> argv{program()};
	argv.insert(argv.end(), args.begin(), args.end());
	int input[2];
	int error[2];
	if (pipe(input) != 0 || pipe(error) != 0)
		return -1;
	pid_t pid = fork();
	if (pid == 0) {
		int out = open((dir / file).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
		if (out < 0 || dup2(out, 1) < 0 || dup2(input[0], 0) < 0 || (err != nullptr && dup2(error[1], 2) < 0) ||
		    chdir(dir.c_str()) != 0)
			_exit(127);
		close_range(3, ~0U, 0);
		exec_program(argv);
	}
	close(input[0]);
	close(input[1]);
	close(error[1]);
	std::array<char, 4096> buffer{};
	for (ssize_t n; err != nullptr && (n = read(error[0], buffer.data(), buffer.size())) > 0;)
		err->append(buffer.data(), static_cast<std::size_t>(n));
	close(error[0]);
	int status = 0;
	if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
		return -1;
	return WEXITSTATUS(status);
}

// The arguments a launcher makes of a desktop entry's Exec line for one
// file: words split at spaces outside double quotes (inside them, a
// backslash escapes the next character), %f the file's path as it is, %% a
// per cent sign.
std::vector<std::string> expand_exec(const std::string& exec, const std::string& file)
{
	std::vector<std::string> args;
	std::string arg;
	bool in_arg = false;
	bool quoted = false;
	for (std::size_t i = 0; i < exec.size(); ++i) {
		char c = exec[i];
		if (quoted) {
			if (c == '"')
				quoted = false;
			else
				arg += c == '\\' && i + 1 < exec.size() ? exec[++i] : c;
		} else if (c == ' ') {
			if (in_arg)
				args.push_back(std::exchange(arg, {}));
			in_arg = false;
			continue;
		} else if (c == '"') {
			quoted = true;
		} else if (c == '%' && i + 1 < exec.size()) {
			char code = exec[++i];
			arg += code == 'f' ? file : code == '%' ? "%" : "";
		} else {
			arg += c;
		}
		in_arg = true;
	}
	if (in_arg)
		args.push_back(arg);
	return args;
}

using WholeRun = E2E;

TEST_F(WholeRun, TypicalRunAsksForTheSwitchesAndWritesTheCopy)
{
	write_file("actraiser.bin", actraiser_image());
	Result r = run({"actraiser.bin"}, "10100000\n");
	EXPECT_EQ(r.out,
	          "ActRaiser detected\n"
	          "Patched file will be: actraiser_DIP.smc\n"
	          "Enter DIP SW settings (1 for on, 0 for off) in order of switch 1 to 8\n"
	          "SW 12345678\n"
	          "   Done!\n"
	          "\n"
	          "Press any key to exit...");
	EXPECT_EQ(r.err, "");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file("actraiser_DIP.smc"),
	          patched(actraiser_image(), {0xA100, 0xA10A, 0xA126}, {0xEA, 0xEA, 0xA9, 0x05}));
	EXPECT_EQ(read_file("actraiser.bin"), actraiser_image());
	EXPECT_EQ(files(), (std::vector<std::string>{"actraiser.bin", "actraiser_DIP.smc"}));
}

// A file manager starts the program from its desktop entry with the chosen
// file's full path as one argument, whatever characters it holds.
LINUX_TEST_F(WholeRun, StartedFromTheDesktopEntryAsAFileManagerWould, "desktop entries are for Linux desktops")
{
	std::ifstream entry(TARNWICK_DESKTOP_ENTRY);
	std::string exec;
	for (std::string line; std::getline(entry, line);)
		if (line.starts_with("Exec="))
			exec = line.substr(5);
	const std::string name = "Tom's \"Best\" ROM (J).sfc";
	write_file(name, actraiser_image());
	std::vector<std::string> argv = expand_exec(exec, path(name).string());
	ASSERT_EQ(argv, (std::vector<std::string>{"tarnwick", path(name).string()})) << exec;
	argv.front() = program();
	Result r = run_argv(argv, "10100000\n");
	const std::string output = path("Tom's \"Best\" ROM (J)_DIP.smc").string();
	EXPECT_EQ(r.out, "ActRaiser detected\nPatched file will be: " + output +
	                     "\nEnter DIP SW settings (1 for on, 0 for off) in order of switch 1 to 8\nSW 12345678\n"
	                     "   Done!\n\nPress any key to exit...");
	EXPECT_EQ(read_file("Tom's \"Best\" ROM (J)_DIP.smc"),
	          patched(actraiser_image(), {0xA100, 0xA10A, 0xA126}, {0xEA, 0xEA, 0xA9, 0x05}));
}

TEST_F(WholeRun, AllArgumentsGiveNoPromptAndNoAnnouncement)
{
	write_file("actraiser.bin", actraiser_image());
	// What waits on standard input is not taken for an answer.
	Result r = run({"actraiser.bin", "00000001", "out.sfc"}, "11111111\n");
	EXPECT_EQ(r.out, "ActRaiser detected\nDone!\n\nPress any key to exit...");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file("out.sfc"), patched(actraiser_image(), {0xA100, 0xA10A, 0xA126}, {0xEA, 0xEA, 0xA9, 0x80}));
	EXPECT_EQ(files(), (std::vector<std::string>{"actraiser.bin", "out.sfc"}));
}

struct GameCase {
	const char* name;
	const char* title;
	std::size_t size;
	std::vector<std::uint32_t> sites;
	Bytes orig;
	const char* switches;
	Bytes patch;
	friend void PrintTo(const GameCase& c, std::ostream* os) { *os << c.name; }
};

class EachGame : public E2E, public testing::WithParamInterface<GameCase> {};

// Only the first site holds the signature; the others are patched whatever
// they hold.
TEST_P(EachGame, IsDetectedAndPatchedAtEverySite)
{
	const GameCase& g = GetParam();
	Bytes image = make_image(g.size, {{g.sites.front(), g.orig}});
	write_file("rom.sfc", image);
	Result r = run({"rom.sfc", g.switches});
	EXPECT_EQ(r.out, std::string(g.title) +
	                     " detected\nPatched file will be: rom_DIP.smc\nDone!\n\nPress any key to exit...");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file("rom_DIP.smc"), patched(image, g.sites, g.patch));
}

INSTANTIATE_TEST_SUITE_P(
	Games, EachGame,
	testing::Values(
		GameCase{"ActRaiser", "ActRaiser", 0xA127, {0xA100, 0xA10A, 0xA126}, {0xAF, 0x00, 0x41, 0x00}, "10100000",
	             {0xEA, 0xEA, 0xA9, 0x05}},
		GameCase{"AddamsFamily", "Addams Family", 0x8000, {0x14ED, 0x151E, 0x1778}, {0xAD, 0x00, 0x41}, "00000001",
	             {0xEA, 0xA9, 0x80}},
		GameCase{"LethalWeapon", "Lethal Weapon", 0x8000, {0x07EB}, {0xAD, 0x00, 0x41}, "01000000", {0xEA, 0xA9, 0x02}},
		GameCase{"MagicFloor", "Magic Floor", 0x0AFB, {0x0AF8}, {0xAD, 0x00, 0x41}, "00000000", {0xEA, 0xA9, 0x00}},
		GameCase{"Robocop3", "Robocop 3", 0x8000, {0x00E6}, {0xAD, 0x00, 0x41}, "11111111", {0xEA, 0xA9, 0xFF}},
		// The switch byte would fall past the end: the output does not grow.
		GameCase{"Robocop3CutShort", "Robocop 3", 232, {0x00E6}, {0xEA, 0xA9}, "11111111", {0xEA, 0xA9, 0xFF}}),
	[](const testing::TestParamInfo<GameCase>& p) { return std::string(p.param.name); });

TEST_F(WholeRun, PatchingAPatchedImageEqualsPatchingTheOriginal)
{
	write_file("game.bin", actraiser_image());
	ASSERT_EQ(run({"game.bin", "11111111"}).status, 0);
	Result again = run({"game_DIP.smc", "01100000"});
	EXPECT_EQ(again.out, "ActRaiser detected\nPatched file will be: game_DIP_DIP.smc\nDone!\n\nPress any key to exit...");
	ASSERT_EQ(run({"game.bin", "01100000", "direct.smc"}).status, 0);
	EXPECT_EQ(read_file("game_DIP_DIP.smc"), read_file("direct.smc"));
}

// Names outside any one code page, and spaces as a dropped file's path has
// them, each one argument.
TEST_F(WholeRun, PathsWithSpacesAndNonAsciiNames)
{
	std::filesystem::create_directory(path("ロム"));
	write_file("ロム/ゲーム (J).sfc", actraiser_image());
	write_file("Café ROM.sfc", actraiser_image());
	Result derived = run({"ロム/ゲーム (J).sfc", "10100000"});
	EXPECT_EQ(derived.out, "ActRaiser detected\nPatched file will be: ロム/ゲーム (J)_DIP.smc\nDone!\n\nPress any key to exit...");
	EXPECT_EQ(derived.status, 0);
	Result given = run({"Café ROM.sfc", "10100000", "ロム/Café out.smc"});
	EXPECT_EQ(given.out, "ActRaiser detected\nDone!\n\nPress any key to exit...");
	Bytes expected = patched(actraiser_image(), {0xA100, 0xA10A, 0xA126}, {0xEA, 0xEA, 0xA9, 0x05});
	EXPECT_EQ(read_file("ロム/ゲーム (J)_DIP.smc"), expected);
	EXPECT_EQ(read_file("ロム/Café out.smc"), expected);
	Result missing = run({"ロム/なし.sfc"});
	EXPECT_EQ(missing.out, "Error opening input file ロム/なし.sfc\n\nPress any key to exit...");
}

// Deep folders: past Windows' MAX_PATH of 260 characters, which it only
// takes in the extended-length form the Windows build turns such paths into.
TEST_F(WholeRun, PathsLongerThanMaxPath)
{
	const std::string name(100, 'd');
	const std::string deep = name + "/" + name + "/" + name;
	std::filesystem::create_directories(path(deep));
	write_file(deep + "/game.sfc", actraiser_image());
	// Relative, and absolute as a dropped file's path is.
	for (const std::string& input : {deep + "/game.sfc", path(deep + "/game.sfc").string()}) {
		ASSERT_GT(input.size(), 300U);
		Result r = run({input, "10100000"});
		EXPECT_EQ(r.out, "ActRaiser detected\nPatched file will be: " + input.substr(0, input.size() - 4) +
		                     "_DIP.smc\nDone!\n\nPress any key to exit...");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(read_file(deep + "/game_DIP.smc"),
		          patched(actraiser_image(), {0xA100, 0xA10A, 0xA126}, {0xEA, 0xEA, 0xA9, 0x05}));
		std::filesystem::remove(path(deep + "/game_DIP.smc"));
	}
	EXPECT_EQ(files(deep), std::vector<std::string>{"game.sfc"});
}

TEST_F(WholeRun, WrongArgumentCountShowsUsageAndOpensNothing)
{
	for (const std::vector<std::string>& args :
	     {std::vector<std::string>{}, std::vector<std::string>{"missing.bin", "10100000", "out.smc", "extra"}}) {
		Result r = run(args);
		EXPECT_EQ(r.out, usage(program()));
		EXPECT_EQ(r.status, 0);
	}
	EXPECT_TRUE(files().empty());
}

// Help and the version are no run: the text is written and the program ends
// at once with status 0, with no exit prompt and no key read, whether
// standard input stays open or is closed, and into a file exactly the text.
TEST_F(WholeRun, HelpAndVersionAsTheOnlyArgumentEndAtOnce)
{
	const std::string version = "Tarnwick " TARNWICK_VERSION "\n";
	std::vector<std::pair<std::string, std::string>> answers{
		{"--help", help_text(program())}, {"-h", help_text(program())}, {"--version", version}};
	if (windows())
		answers.emplace_back("/?", help_text(program()));
	for (const auto& [arg, text] : answers) {
		SCOPED_TRACE(arg);
		Session open_input = start({arg});
		EXPECT_TRUE(open_input.ends_within(20s)) << "it waits for a key";
		Result r = open_input.finish();
		EXPECT_EQ(r.out, text);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, 0);
		how.closed = {0};
		Result closed = run({arg});
		EXPECT_EQ(closed.out, text);
		EXPECT_EQ(closed.status, 0);
		how.closed = {};
	}
	EXPECT_EQ(run_into_file({"--help"}, dir(), "help.txt"), 0);
	std::string in_file;
	for (char c : help_text(program()))
		in_file += windows() && c == '\n' ? "\r\n" : std::string(1, c);
	EXPECT_EQ(read_file("help.txt"), Bytes(in_file.begin(), in_file.end()));
	EXPECT_EQ(files(), std::vector<std::string>{"help.txt"});
	// Beside other arguments they are file names, as any other.
	Result more = run({"--help", "10100000"});
	EXPECT_EQ(more.out, "Error opening input file --help\n\nPress any key to exit...");
}

// Help or the version that cannot be written (standard output is a full
// disk, or was closed) is no answer: one line on standard error says so,
// as "write error" does for GNU tools, and the status is 1.
TEST_F(WholeRun, HelpAndVersionThatCannotBeWrittenFail)
{
	bool full = make_device("full", 1, 7);
	for (const char* arg : {"--help", "--version"}) {
		SCOPED_TRACE(arg);
		if (full) {
			std::string err;
			EXPECT_EQ(run_into_file({arg}, dir(), "full", &err), 1);
			// Wine words a full device in its own way.
			if (windows()) {
				EXPECT_TRUE(err.starts_with("Error writing standard output: ") && err.ends_with("\r\n") &&
				            err.find('\n') == err.size() - 1)
					<< err;
			} else {
				EXPECT_EQ(err, "Error writing standard output: No space left on device\n");
			}
		}
		// Wine itself cannot start without standard output.
		if (windows())
			continue;
		how.closed = {1};
		Session s = start({arg});
		Result closed = s.finish();
		how.closed = {};
		EXPECT_EQ(closed.status, 1);
		EXPECT_EQ(closed.err, "Error writing standard output: Bad file descriptor\n");
	}
	if (!full)
		GTEST_SKIP() << "device nodes cannot be made here, so only a closed standard output was tried";
}

TEST_F(WholeRun, RomNamedLikeAnOptionIsPatched)
{
	write_file("--help", actraiser_image());
	write_file("--version", actraiser_image());
	for (const char* name : {"--help", "--version"}) {
		Result r = run({name}, "10100000\n");
		EXPECT_TRUE(r.out.starts_with("ActRaiser detected\nPatched file will be: " + std::string(name) + "_DIP.smc\n"))
			<< r.out;
		EXPECT_EQ(r.status, 0);
	}
	EXPECT_EQ(files(), (std::vector<std::string>{"--help", "--help_DIP.smc", "--version", "--version_DIP.smc"}));
}

LINUX_TEST_F(WholeRun, UsageNamesTheProgramWhenTheSystemGivesNoName, "Windows always gives a program its own path")
{
	Result r = run_argv({});
	EXPECT_EQ(r.out, usage("tarnwick"));
	EXPECT_EQ(r.status, 0);
}

// (A folder is read as a game's set of chips: see sets_test.cpp.)
TEST_F(WholeRun, InputThatCannotBeOpened)
{
	std::filesystem::create_directory(path("roms"));
	for (const char* input : {"missing.bin", "no/such/dir/x.sfc"}) {
		Result r = run({input, "10100000"});
		EXPECT_EQ(r.out, std::string("Error opening input file ") + input + "\n\nPress any key to exit...");
		EXPECT_EQ(r.status, 1);
	}
	// Alone, a name that looks like an option (or is none at all) but asks
	// for no help is a file name like any other.
	for (const char* input : {"-a", "--hlep", "-", "", "-H", "--help=x"}) {
		Result r = run({input});
		EXPECT_EQ(r.out, std::string("Error opening input file ") + input + "\n\nPress any key to exit...") << input;
		EXPECT_EQ(r.status, 1) << input;
	}
	EXPECT_EQ(files(), std::vector<std::string>{"roms"});
}

TEST_F(WholeRun, ImageWithoutSupportedGameIsRefusedAndNothingIsCreated)
{
	write_file("other.bin", make_image(0x20000, {{0xA100, {0xEA, 0xEA, 0x00, 0x00}}}));
	write_file("empty.bin", {});
	for (const std::string& input : {std::string("other.bin"), std::string("empty.bin"), null_device()}) {
		Result r = run({input});
		EXPECT_EQ(r.out, input + " doesn't support DIP switches\n\nPress any key to exit...");
		EXPECT_EQ(r.status, 1);
	}
	EXPECT_EQ(files(), (std::vector<std::string>{"empty.bin", "other.bin"}));
}

// When standard input is a pipe that stays open, the exit prompt takes
// one byte and ends; it never waits for the pipe to close.
TEST_F(WholeRun, ExitPromptOnAnOpenPipeTakesOneByte)
{
	write_file("actraiser.bin", actraiser_image());
	Session s = start({"actraiser.bin", "10100000", "out.smc"});
	ASSERT_TRUE(s.read_until("Press any key to exit..."));
	EXPECT_FALSE(s.ends_within(300ms));
	s.type("x");
	EXPECT_TRUE(s.ends_within(20s));
	EXPECT_EQ(s.finish().status, 0);
}

// The largest image the program takes, 4 GiB less one byte, is patched in
// full (sparse, and written to a null device of the test's own).
LINUX_TEST_F(WholeRun, ImageOfJustUnderFourGibibytesIsPatched, "the null device is a node of the test's own, which Windows has not")
{
	write_file("huge.bin", actraiser_image());
	ASSERT_EQ(truncate(path("huge.bin").c_str(), off_t{0xFFFFFFFF}), 0);
	if (!make_device("null", 1, 3))
		GTEST_SKIP() << "device nodes cannot be made here";
	Result r = run({"huge.bin", "10100000", "null"});
	EXPECT_EQ(r.out, "ActRaiser detected\nDone!\n\nPress any key to exit...");
	EXPECT_EQ(r.status, 0);
}

// A size taken modulo 4 GiB would let such an image pass the size gate
// and be written out truncated.
TEST_F(WholeRun, ImageOfFourGibibytesOrMoreIsRefused)
{
	write_file("huge.bin", actraiser_image());
	for (off_t size : {off_t{1} << 32, (off_t{1} << 32) + 0x20000}) {
		ASSERT_EQ(truncate(path("huge.bin").c_str(), size), 0);
		Result r = run({"huge.bin", "10100000"});
		EXPECT_EQ(r.out, "huge.bin doesn't support DIP switches\n\nPress any key to exit...");
		EXPECT_EQ(r.status, 1);
	}
	EXPECT_EQ(files(), std::vector<std::string>{"huge.bin"});
}

}  // namespace
}  // namespace tarnwick::e2e
