// Thousands of runs of the real program on generated images, switch texts
// and answers, each held against a model of what it must print and write
// that is worked out here, independently of the program's own code.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <random>

#include "harness.hpp"

namespace fs = std::filesystem;

namespace tarnwick::e2e {
namespace {

// `sites` are offsets into the image in ascending order: detection reads the first and uses the
// last as its size gate. `patched_prefix` is one byte shorter than `orig`, so with the switch byte
// added a replacement covers exactly the original bytes.
struct ModelGame {
	std::string title;
	std::vector<std::uint32_t> sites;
	Bytes orig;
	Bytes patched_prefix;  // the replacement without its switch byte
};

// The order matters: where an image carries the bytes of two games, `model_detect` returns the one
// listed first.
const std::vector<ModelGame> model_games{
	{"ActRaiser", {0xA100, 0xA10A, 0xA126}, {0xAF, 0x00, 0x41, 0x00}, {0xEA, 0xEA, 0xA9}},
	{"Addams Family", {0x14ED, 0x151E, 0x1778}, {0xAD, 0x00, 0x41}, {0xEA, 0xA9}},
	{"Lethal Weapon", {0x07EB}, {0xAD, 0x00, 0x41}, {0xEA, 0xA9}},
	{"Magic Floor", {0x0AF8}, {0xAD, 0x00, 0x41}, {0xEA, 0xA9}},
	{"Robocop 3", {0x00E6}, {0xAD, 0x00, 0x41}, {0xEA, 0xA9}},
};

const ModelGame* model_detect(const Bytes& image)
{
	for (const ModelGame& game : model_games) {
		// The image must reach past the last site, although only the first is compared. This also
		// keeps `image.size() - site` below from wrapping, and `have` at 1 or more.
		if (game.sites.back() >= image.size())
			continue;
		std::size_t site = game.sites.front();
		std::size_t have = std::min(game.orig.size(), image.size() - site);
		Bytes at(image.begin() + static_cast<long>(site), image.begin() + static_cast<long>(site + have));
		// Vectors of different length are unequal, so an original instruction cut off by the end
		// of the image never matches.
		bool orig = at == game.orig;
		// The switch byte is not needed for a match: a Robocop 3 image of 0xE8 bytes has two bytes
		// at 0xE6, and EA A9 there is enough.
		bool patched = have >= game.patched_prefix.size() &&
		               std::equal(game.patched_prefix.begin(), game.patched_prefix.end(), at.begin());
		if (orig || patched)
			return &game;
	}
	return nullptr;
}

Bytes model_patch(Bytes image, const ModelGame& game, std::uint8_t switches)
{
	Bytes replacement = game.patched_prefix;
	replacement.push_back(switches);
	return patched(std::move(image), game.sites, replacement);
}

// The switch byte of an answer, read bit by bit from the text.
std::optional<std::uint8_t> model_switches(const std::string& text)
{
	if (text.size() != 8)
		return std::nullopt;
	unsigned value = 0;
	// Going from the last character to the first leaves switch 1 in bit 0: "10100000" gives 0x05,
	// and "00100001" gives 0x84.
	for (int n = 7; n >= 0; --n) {
		char c = text[static_cast<std::size_t>(n)];
		if (c != '0' && c != '1')
			return std::nullopt;
		value = value * 2 + static_cast<unsigned>(c - '0');
	}
	return static_cast<std::uint8_t>(value);
}

struct Case {
	Bytes image;
	std::optional<std::string> switch_arg;  // prompt mode without
	std::vector<std::string> answers;       // lines, each ended by LF
	bool explicit_output = false;
	// The output file already exists when the run starts, under whichever name the run will use.
	bool old_output = false;
};

// Every case draws on the one engine, so a run depends on all draws before it. Adding, removing or
// reordering a `pick` changes the cases a seed stands for.
class Generator {
public:
	explicit Generator(unsigned seed) : random_(seed) {}

	Case next()
	{
		Case c;
		c.image = image();
		if (pick(2) == 0) {
			c.switch_arg = switch_text();
		} else {
			for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i)
				c.answers.push_back(switch_text() + (pick(4) == 0 ? "\r" : ""));
		}
		// The output name is the argument after the switches, so it can only be given together
		// with them.
		c.explicit_output = c.switch_arg && pick(2) == 0;
		c.old_output = pick(3) == 0;
		return c;
	}

private:
	// Uniform from 0 to n - 1; n must not be 0, as n - 1 would wrap.
	std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
	std::uint8_t byte() { return static_cast<std::uint8_t>(pick(256)); }

	// Sizes cluster around the sites and the size gates, where detection
	// changes its mind.
	Bytes image()
	{
		std::size_t size = pick(0xC000);
		if (pick(2) == 0) {
			const ModelGame& g = model_games[pick(model_games.size())];
			std::uint32_t site = pick(2) == 0 ? g.sites.front() : g.sites.back();
			// The image ends 0 to 5 bytes past the start of the site: with 0 the site is just
			// missing, with 1 to 3 its instruction is cut short.
			size = site + pick(6);
		}
		Bytes image(size);
		std::generate(image.begin(), image.end(), [&] { return byte(); });
		// Up to two forms are planted, each at its game's first site, the only one detection
		// compares. Two different games in one image put the table order to the test.
		for (std::size_t i = 0, n = pick(3); i < n; ++i) {
			const ModelGame& g = model_games[pick(model_games.size())];
			Bytes form = pick(2) == 0 ? g.orig : g.patched_prefix;
			if (form == g.patched_prefix)
				form.push_back(byte());
			if (pick(5) == 0)
				form[pick(form.size())] ^= static_cast<std::uint8_t>(1 + pick(255));
			// A form that runs over the end of the image is cut there.
			for (std::size_t k = 0; k < form.size() && g.sites.front() + k < size; ++k)
				image[g.sites.front() + k] = form[k];
		}
		return image;
	}

	std::string switch_text()
	{
		std::string text;
		switch (pick(6)) {
		case 0: {  // any length, any of a few characters
			static const std::string chars = "01 2xa\t";
			for (std::size_t i = 0, n = pick(12); i < n; ++i)
				text += chars[pick(chars.size())];
			return text;
		}
		case 1:  // one flipped character
			text = valid_text();
			// None of the three replacements is a 0 or 1, so this text is always invalid.
			text[pick(8)] = "2 x"[pick(3)];
			return text;
		default:
			return valid_text();
		}
	}

	std::string valid_text()
	{
		std::string text;
		for (int i = 0; i < 8; ++i)
			text += pick(2) == 0 ? '0' : '1';
		return text;
	}

	std::mt19937 random_;
};

// The defaults describe a run that fails. An empty `output` means that no output file may exist
// afterwards.
struct Expected {
	std::string out;
	int status = 1;
	std::optional<Bytes> output;  // the output file as it must stand afterwards
	bool needs_end_of_input = false;
	// False where typed input left over, or the end of input, answers the exit prompt at once, so
	// that the test can't count on finding the program there.
	bool waits_for_key = true;
};

Expected model_run(const Case& c, const Bytes& old_output)
{
	const std::string prompt =
		"Enter DIP SW settings (1 for on, 0 for off) in order of switch 1 to 8\nSW 12345678\n   ";
	const std::string invalid = "Invalid switch settings\n\n";
	Expected e;
	// Input that no prompt reads is taken by the exit prompt as its key.
	e.waits_for_key = c.answers.empty();
	// A run that patches nothing must leave an older output file as it was.
	if (c.old_output)
		e.output = old_output;
	const ModelGame* game = model_detect(c.image);
	if (game == nullptr) {
		e.out = "game.sfc doesn't support DIP switches\n\n";
	} else {
		e.out = game->title + " detected\n";
		if (!c.explicit_output)
			e.out += "Patched file will be: game_DIP.smc\n";
		std::optional<std::uint8_t> value;
		if (c.switch_arg) {
			value = model_switches(*c.switch_arg);
			if (!value)
				e.out += invalid;
		} else {
			for (const std::string& line : c.answers) {
				// Compares addresses, not text, since two answers may be equal. Only when the last
				// line has been read is nothing left over for the exit prompt: with a valid first
				// answer of two, the second line becomes the key.
				e.waits_for_key = &line == &c.answers.back();
				e.out += prompt;
				std::string answer = line;
				// One CR is dropped, as from a line ended by CR LF; an argument gets no such
				// treatment.
				if (answer.ends_with('\r'))
					answer.pop_back();
				value = model_switches(answer);
				if (value)
					break;
				e.out += invalid;
			}
			// Every line was refused, so the prompt stands once more and only the end of input
			// gets the run past it.
			if (!value) {
				e.out += prompt + "\nNo switch settings were entered\n\n";
				e.needs_end_of_input = true;
				e.waits_for_key = false;
			}
		}
		if (value) {
			e.out += "Done!\n\n";
			e.status = 0;
			e.output = model_patch(c.image, *game, *value);
		}
	}
	e.out += "Press any key to exit...";
	return e;
}

using Soak = E2E;

LINUX_TEST_F(Soak, ThousandsOfRunsMatchTheModel,
             "a Wine process holds descriptors of its own; the Linux build covers the model")
{
	const char* seed_text = std::getenv("TARNWICK_SOAK_SEED");
	const unsigned seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10)) : 20261222U;
	const char* runs_text = std::getenv("TARNWICK_SOAK_RUNS");
	const int runs = runs_text ? std::atoi(runs_text) : 3000;
	Generator generate(seed);
	const Bytes old_output = make_image(123);
	std::map<std::string, int> outcomes;
	// Stops after the first failed run, which the trace names. To repeat run i, give the same seed
	// and at least i + 1 runs, since the generator can't skip ahead.
	for (int i = 0; i < runs && !HasFailure(); ++i) {
		SCOPED_TRACE("seed " + std::to_string(seed) + ", run " + std::to_string(i));
		// The file list is compared exactly below, so nothing may remain from the run before.
		for (const fs::directory_entry& e : fs::directory_iterator(dir()))
			fs::remove(e.path());
		Case c = generate.next();
		write_file("game.sfc", c.image);
		std::string output_name = c.explicit_output ? "out.smc" : "game_DIP.smc";
		if (c.old_output)
			write_file(output_name, old_output);
		Expected e = model_run(c, old_output);
		// Only for the tally at the end. The checks go in order: what reaches the last one was
		// detected but had an invalid switch argument.
		++outcomes[e.status == 0                                 ? "patched"
		           : e.out.find("doesn't") != std::string::npos  ? "refused"
		           : e.needs_end_of_input                        ? "no answer"
		                                                         : "invalid argument"];

		std::vector<std::string> args{"game.sfc"};
		if (c.switch_arg)
			args.push_back(*c.switch_arg);
		if (c.explicit_output)
			args.push_back(output_name);
		Session s = start(args);
		for (const std::string& line : c.answers)
			s.type(line + "\n");
		// Without this the program would go on waiting at the switch prompt. In other runs the
		// input stays open, so that an end of input can't stand in for the key.
		if (e.needs_end_of_input)
			s.close_input();
		if (e.waits_for_key) {
			// While it waits at the exit prompt, every file it opened is closed.
			ASSERT_TRUE(s.read_until("Press any key to exit...")) << s.out();
			EXPECT_EQ(open_descriptors(s.pid()), (std::vector<std::string>{"0", "1", "2"}));
		}
		Result r = s.finish();

		EXPECT_EQ(r.out, e.out);
		EXPECT_EQ(r.err, "");
		EXPECT_EQ(r.status, e.status);
		EXPECT_EQ(read_file("game.sfc"), c.image);
		std::vector<std::string> expected_files{"game.sfc"};
		// With no output expected, the list holds the input alone, so a stray or unfinished file
		// fails the comparison too.
		if (e.output) {
			expected_files.push_back(output_name);
			EXPECT_EQ(read_file(output_name), *e.output);
		}
		std::sort(expected_files.begin(), expected_files.end());
		EXPECT_EQ(files(), expected_files);
	}
	// The counts show whether the random cases reached each outcome.
	std::cout << runs << " runs, seed " << seed << ":";
	for (const auto& [outcome, count] : outcomes)
		std::cout << ' ' << count << ' ' << outcome << ';';
	std::cout << '\n';
}

}  // namespace
}  // namespace tarnwick::e2e
