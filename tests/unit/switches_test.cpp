/*
 * Checks both directions between an eight-character switch text and its byte, and how console
 * answers are split into lines. The parsing tests fix the bit order and the refusals, and the
 * formatting test must round-trip through the parser. The reading tests draw successive answers
 * from one stream, so each expectation depends on the previous call having consumed its whole
 * line.
 */
#include "console/switch_prompt.hpp"

#include <sstream>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tarnwick {
namespace {

TEST(ParseSwitches, SwitchOneIsTheLowestBit)
{
	// The first character is bit 0: 01101001 sets bits 1, 2, 4 and 7, so 2 + 4 + 16 + 128 = 0x96.
	const std::vector<std::pair<const char*, int>> cases{
		{"00000000", 0x00}, {"10000000", 0x01}, {"01000000", 0x02}, {"10100000", 0x05},
		{"00000001", 0x80}, {"11111111", 0xFF}, {"01101001", 0x96},
	};
	for (const auto& [text, byte] : cases)
		EXPECT_EQ(parse_switches(text), std::optional<std::uint8_t>(static_cast<std::uint8_t>(byte)))
			<< text;
}

TEST(SwitchText, IsTheTextThatParsesToTheByte)
{
	EXPECT_EQ(switch_text(0x05), "10100000");
	EXPECT_EQ(switch_text(0x80), "00000001");
	for (int byte = 0; byte < 256; ++byte)
		EXPECT_EQ(parse_switches(switch_text(static_cast<std::uint8_t>(byte))), byte);
}

TEST(ParseSwitches, RefusesAnyOtherText)
{
	for (const char* text : {"", "1010000", "101000001", "1020000a", " 1010000", "10100000 ", " 10100000",
	                         "1010000\r", "1o100000", "2222222", "-1010000", "1010000\t"})
		EXPECT_EQ(parse_switches(text), std::nullopt) << '"' << text << '"';
}

// Each answer is one line; what follows an answer, long or short, is the
// next answer.
TEST(ReadAnswer, TakesOneLineAtATime)
{
	// At most nine characters of a line are kept, one more than a valid text, so an overlong
	// answer stays invalid instead of being cut to a valid one: 1010000011 gives 101000001.
	std::istringstream in("10100000\n\n11110000xyz\n1111000x\r\n101000001\r\n10100000\r\n"
	                      "1010000011\r\nlast");
	const std::vector<std::string> expected{"10100000", "",          "11110000x", "1111000x",
	                                        "101000001", "10100000", "101000001", "last"};
	for (const std::string& answer : expected)
		EXPECT_EQ(read_answer(in), answer);
	EXPECT_EQ(read_answer(in), std::nullopt);
}

// Only a CR right before the LF belongs to the line end; any other control
// character stays in the answer and makes it invalid.
TEST(ReadAnswer, OnlyACarriageReturnBeforeTheLineEndIsDropped)
{
	std::istringstream in("10100000\t\n10100000\x0b\n10100000\r\n1010000\r0\n");
	for (const char* answer : {"10100000\t", "10100000\x0b", "10100000", "1010000\r0"})
		EXPECT_EQ(read_answer(in), answer);
	in.clear();
	in.str("10100000\t\n10100000\x0b\n1010000\r0\n");
	for (int i = 0; i < 3; ++i)
		EXPECT_EQ(parse_switches(*read_answer(in)), std::nullopt);
}

TEST(ReadAnswer, KeepsLittleOfAHugeLine)
{
	std::istringstream in(std::string(1 << 20, '1') + "\n00000000\n");
	// The next answer shows that the rest of the long line was consumed.
	EXPECT_EQ(read_answer(in), "111111111");
	EXPECT_EQ(read_answer(in), "00000000");
}

}  // namespace
}  // namespace tarnwick
