// Runs the built program as a user would: in a folder of its own, with
// arguments and standard input, and reads back every byte it prints, its
// exit status and the files it leaves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "image.hpp"

namespace tarnwick::e2e {

using test::Bytes;
using test::make_image;
using test::patched;

struct Result {
	std::string out;
	std::string err;
	int status = -1;  // the exit status, or -1 when the program did not exit by itself
	int signal = 0;   // the signal that ended it, if one did
};

// The exit prompt that ends every run.
inline constexpr std::string_view press_any_key = "Press any key to exit...";

// Replaces this process with the program under test (under Wine for the
// Windows build); argv holds the program name first.
[[noreturn]] void exec_program(const std::vector<std::string>& argv);

class E2E : public testing::Test {
public:
	// The program's name as it is passed to it (Windows passes its full
	// path, whatever the caller said).
	static std::string program();

	// The program under test is the Windows build, run under Wine: lines end
	// in CR LF, and the program name is always its Windows path.
	static bool windows();

	// The system's device that discards what is written to it.
	static std::string null_device() { return windows() ? "NUL" : "/dev/null"; }

protected:
	void SetUp() override;
	void TearDown() override;

	Result run(const std::vector<std::string>& args, std::string_view input = {});
	// As run, but with argv exactly as given, program name included.
	Result run_argv(const std::vector<std::string>& argv, std::string_view input = {});

	// Runs as an unprivileged user when the tests run as root, so that
	// access rights hold.
	bool as_nobody = false;

	// The folder each run works in.
	const std::filesystem::path& dir() const { return dir_; }
	std::filesystem::path path(const std::string& name) const { return dir_ / name; }
	void write_file(const std::string& name, const Bytes& bytes) const;
	Bytes read_file(const std::string& name) const;
	// The names in the run's folder, sorted, to tell what a run left.
	std::vector<std::string> files() const;

private:
	std::filesystem::path dir_;
};

}  // namespace tarnwick::e2e
