// The end-to-end tests' own start: a filter may name the tests that cannot
// apply to the Windows build as @linux_only.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.hpp"

int main(int argc, char** argv)
{
	std::vector<std::string> args(argv, argv + argc);
	for (std::string& arg : args)
		if (arg.starts_with("--gtest_filter="))
			arg = tarnwick::e2e::with_linux_only_spelled_out(arg);
	std::vector<char*> pointers;
	for (std::string& arg : args)
		pointers.push_back(arg.data());
	pointers.push_back(nullptr);
	int count = static_cast<int>(args.size());
	testing::InitGoogleTest(&count, pointers.data());
	return RUN_ALL_TESTS();
}
