// Small zip archives written byte by byte for the tests, stored or deflated
// with zlib, with fields set as a test wants them (a wrong CRC32, flags),
// and an archive held in memory read at an offset.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "image.hpp"

namespace tarnwick::test {

struct ZipFile {
	std::string name;
	Bytes bytes;
	std::uint16_t method = 0;  // 0 stored, 8 deflated
	std::uint16_t flags = 0;
	std::optional<std::uint32_t> crc{};  // the CRC32 the archive gives, where not the bytes'
};

inline Bytes deflate_raw(const Bytes& bytes)
{
	z_stream stream{};
	if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
		throw std::runtime_error("deflateInit2");
	Bytes out(deflateBound(&stream, static_cast<uLong>(bytes.size())));
	stream.next_in = const_cast<Bytef*>(bytes.data());
	stream.avail_in = static_cast<uInt>(bytes.size());
	stream.next_out = out.data();
	stream.avail_out = static_cast<uInt>(out.size());
	int result = deflate(&stream, Z_FINISH);
	out.resize(stream.total_out);
	deflateEnd(&stream);
	if (result != Z_STREAM_END)
		throw std::runtime_error("deflate");
	return out;
}

inline std::uint32_t crc32_of(const Bytes& bytes)
{
	return static_cast<std::uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
}

// A CRC32 as messages write it.
inline std::string crc32_hex(const Bytes& bytes)
{
	char text[9];
	std::snprintf(text, sizeof text, "%08x", crc32_of(bytes));
	return text;
}

inline void put16(Bytes& out, std::uint32_t value)
{
	out.push_back(static_cast<std::uint8_t>(value));
	out.push_back(static_cast<std::uint8_t>(value >> 8));
}

inline void put32(Bytes& out, std::uint32_t value)
{
	put16(out, value & 0xFFFF);
	put16(out, value >> 16);
}

inline Bytes write_zip(const std::vector<ZipFile>& files)
{
	Bytes out;
	Bytes directory;
	for (const ZipFile& file : files) {
		Bytes data = file.method == 8 ? deflate_raw(file.bytes) : file.bytes;
		auto crc = file.crc.value_or(crc32_of(file.bytes));
		auto offset = static_cast<std::uint32_t>(out.size());
		auto fields = [&](Bytes& to) {
			put16(to, 20);
			put16(to, file.flags);
			put16(to, file.method);
			put32(to, 0);  // time and date
			put32(to, crc);
			put32(to, static_cast<std::uint32_t>(data.size()));
			put32(to, static_cast<std::uint32_t>(file.bytes.size()));
			put16(to, static_cast<std::uint32_t>(file.name.size()));
			put16(to, 0);
		};
		put32(out, 0x04034b50);
		fields(out);
		out.insert(out.end(), file.name.begin(), file.name.end());
		out.insert(out.end(), data.begin(), data.end());
		put32(directory, 0x02014b50);
		put16(directory, 20);
		fields(directory);
		put16(directory, 0);  // comment
		put32(directory, 0);  // disk, internal attributes
		put32(directory, 0);  // external attributes
		put32(directory, offset);
		directory.insert(directory.end(), file.name.begin(), file.name.end());
	}
	auto start = static_cast<std::uint32_t>(out.size());
	out.insert(out.end(), directory.begin(), directory.end());
	put32(out, 0x06054b50);
	put32(out, 0);
	put16(out, static_cast<std::uint32_t>(files.size()));
	put16(out, static_cast<std::uint32_t>(files.size()));
	put32(out, static_cast<std::uint32_t>(directory.size()));
	put32(out, start);
	put16(out, 0);
	return out;
}

// Reads an archive held in memory: up to into.size() bytes from an offset,
// fewer at its end.
inline auto archive_reader(const Bytes& archive)
{
	return [&archive](std::uint64_t offset, std::span<std::uint8_t> into) -> std::size_t {
		if (offset >= archive.size())
			return 0;
		std::size_t n = std::min<std::size_t>(into.size(), archive.size() - offset);
		std::copy_n(archive.begin() + static_cast<std::ptrdiff_t>(offset), n, into.begin());
		return n;
	};
}

}  // namespace tarnwick::test
