// Switch settings from the argument and at the prompt.
#include "harness.hpp"

namespace tarnwick::e2e {
namespace {

const Bytes lethal = make_image(0x1000, {{0x07EB, {0xAD, 0x00, 0x41}}});

const std::string head = "Lethal Weapon detected\nPatched file will be: lw_DIP.smc\n";
const std::string invalid = "Invalid switch settings\n\n";

using Switches = E2E;

TEST_F(Switches, InvalidArgumentEndsTheRunAndWritesNothing)
{
	write_file("lw.sfc", lethal);
	for (const char* text : {"1010000", "101000001", "1020000a", "", " 1010000", "10100000 ", "10100000\r"}) {
		Result r = run({"lw.sfc", text});
		EXPECT_EQ(r.out, head + invalid + "Press any key to exit...") << '"' << text << '"';
		EXPECT_EQ(r.status, 1);
	}
	EXPECT_EQ(files(), std::vector<std::string>{"lw.sfc"});
}

// Each rejected answer is reported once and the whole prompt comes again;
// the line after a rejected one is the next answer.
TEST_F(Switches, PromptAsksAgainUntilTheAnswerIsValid)
{
	write_file("lw.sfc", lethal);
	Result r = run({"lw.sfc"}, "\n11110000xyz\n1111000x\n 1010000\n1010000\n00100001\r\n");
	EXPECT_EQ(r.out, head + prompt + invalid + prompt + invalid + prompt + invalid + prompt + invalid + prompt +
	                     invalid + prompt + done);
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(read_file("lw_DIP.smc"), patched(lethal, {0x07EB}, {0xEA, 0xA9, 0x84}));
}

TEST_F(Switches, EndOfInputAtThePromptEndsTheRun)
{
	write_file("lw.sfc", lethal);
	const std::string no_answer = "\nNo switch settings were entered\n\nPress any key to exit...";
	// From a pipe, nothing typed is shown: an answer that the end of input
	// cuts off is answered just as one ended by a line end.
	for (auto [input, expected] : {std::pair{"", head + prompt + no_answer},
	                               std::pair{"1111", head + prompt + invalid + prompt + no_answer},
	                               std::pair{"\r", head + prompt + invalid + prompt + no_answer},
	                               std::pair{"00100001\r", head + prompt + done},
	                               std::pair{"00100001", head + prompt + done}}) {
		Result r = run({"lw.sfc"}, input);
		EXPECT_EQ(r.out, expected) << testing::PrintToString(input);
		EXPECT_EQ(r.status, r.out.ends_with(done) ? 0 : 1);
	}
	EXPECT_EQ(read_file("lw_DIP.smc"), patched(lethal, {0x07EB}, {0xEA, 0xA9, 0x84}));
}

}  // namespace
}  // namespace tarnwick::e2e
