// The whole run, as the program makes it, on arbitrary image bytes and a
// switch argument: a refused image or a bad argument leaves no file at the
// output path; a written one is as long as the input and differs from it
// only at the game's sites, unless the input was a zip archive, whose file
// unzip_fuzzer follows.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "console/driver.hpp"
#include "rules/detect.hpp"
#include "rules/zip.hpp"

namespace {

namespace fs = std::filesystem;

void check(bool property)
{
	if (!property)
		std::abort();
}

fs::path folder;

std::vector<std::uint8_t> read(const fs::path& path)
{
	std::ifstream file(path, std::ios::binary);
	return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
	std::string pattern = (fs::temp_directory_path() / "tarnwick-fuzz-XXXXXX").string();
	if (mkdtemp(pattern.data()) == nullptr)
		return 1;
	folder = pattern;
	// Gone when the fuzzer ends; a crash leaves it for its inputs, in the
	// temporary folder fuzz/run gives it under build/.
	std::atexit([] {
		std::error_code ec;
		fs::remove_all(folder, ec);
	});
	return std::freopen("/dev/null", "w", stdout) == nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
	// The first byte says how long the switch text is, up to 10.
	if (size < 1)
		return 0;
	std::size_t text_length = std::min<std::size_t>(data[0] % 11, size - 1);
	std::string switches(reinterpret_cast<const char*>(data) + 1, text_length);
	std::vector<std::uint8_t> image(data + 1 + text_length, data + size);
	fs::path in = folder / "in.sfc";
	fs::path out = folder / "out.smc";
	{
		std::ofstream file(in, std::ios::binary | std::ios::trunc);
		file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
	}
	fs::remove(out);

	std::vector<std::string> args{"tarnwick", in.string(), switches, out.string()};
	int status = tarnwick::run_tarnwick(args);
	check(read(in) == image);
	std::size_t names = 0;
	for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
		++names;
	if (status != 0) {
		check(!fs::exists(out));
		check(names == 1);
		return 0;
	}
	check(names == 2);
	std::vector<std::uint8_t> written = read(out);
	if (tarnwick::zip::starts_as_zip(image) && written.size() != image.size())
		return 0;
	check(written.size() == image.size());
	std::size_t changed = 0;
	for (std::size_t i = 0; i < image.size(); ++i)
		changed += written[i] != image[i];
	// At most three sites of four bytes.
	check(changed <= 12);
	return 0;
}
