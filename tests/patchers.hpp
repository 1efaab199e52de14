// Small IPS and BPS appliers, written from the formats, to hold the patches
// to: what a patcher makes of them.
#pragma once

#include <cstdint>
#include <algorithm>
#include <optional>
#include <span>
#include <string>

#include "image.hpp"
#include "rules/checksum.hpp"

namespace tarnwick::test {

// The image with the IPS records laid over it; nothing for a patch that the
// format forbids, or whose records reach past the image (which this
// program's patches never do).
inline std::optional<Bytes> apply_ips(Bytes image, const Bytes& ips)
{
	if (ips.size() < 8 || Bytes(ips.begin(), ips.begin() + 5) != Bytes{'P', 'A', 'T', 'C', 'H'})
		return std::nullopt;
	std::size_t at = 5;
	while (ips.size() - at > 3) {
		if (ips.size() - at < 5)
			return std::nullopt;
		std::size_t offset = std::size_t{ips[at]} << 16 | std::size_t{ips[at + 1]} << 8 | ips[at + 2];
		std::size_t length = std::size_t{ips[at + 3]} << 8 | ips[at + 4];
		if (offset == 0x454F46 || length == 0 || offset + length > image.size() || ips.size() - at - 5 < length)
			return std::nullopt;
		std::copy_n(ips.begin() + static_cast<std::ptrdiff_t>(at + 5), length,
		            image.begin() + static_cast<std::ptrdiff_t>(offset));
		at += 5 + length;
	}
	if (Bytes(ips.begin() + static_cast<std::ptrdiff_t>(at), ips.end()) != Bytes{'E', 'O', 'F'})
		return std::nullopt;
	return image;
}

struct BpsReader {
	const Bytes& bps;
	std::size_t at = 0;

	std::optional<std::uint64_t> number()
	{
		std::uint64_t value = 0;
		std::uint64_t shift = 1;
		while (at < bps.size() && shift < (std::uint64_t{1} << 56)) {
			std::uint8_t byte = bps[at++];
			value += (byte & 0x7F) * shift;
			if ((byte & 0x80) != 0)
				return value;
			shift <<= 7;
			value += shift;
		}
		return std::nullopt;
	}

	std::uint32_t crc_at(std::size_t offset) const
	{
		return std::uint32_t{bps[offset]} | std::uint32_t{bps[offset + 1]} << 8 | std::uint32_t{bps[offset + 2]} << 16 |
		       std::uint32_t{bps[offset + 3]} << 24;
	}
};

struct Bps {
	Bytes target;
	std::string metadata;
};

// The target that a BPS patch makes of `source`; nothing when the patch is
// malformed or any of its three CRC32s disagrees, as a patcher refuses it.
inline std::optional<Bps> apply_bps(const Bytes& source, const Bytes& bps)
{
	if (bps.size() < 4 + 3 + 12 || Bytes(bps.begin(), bps.begin() + 4) != Bytes{'B', 'P', 'S', '1'})
		return std::nullopt;
	std::size_t end = bps.size() - 12;
	BpsReader in{bps, 4};
	if (in.crc_at(end + 8) != crc32(std::span(bps).first(end + 8)) || in.crc_at(end) != crc32(source))
		return std::nullopt;
	auto source_size = in.number();
	auto target_size = in.number();
	auto metadata_size = in.number();
	if (!source_size || !target_size || !metadata_size || *source_size != source.size() ||
	    *metadata_size > end - in.at)
		return std::nullopt;
	Bps out;
	out.metadata.assign(bps.begin() + static_cast<std::ptrdiff_t>(in.at),
	                    bps.begin() + static_cast<std::ptrdiff_t>(in.at + *metadata_size));
	in.at += *metadata_size;
	Bytes& target = out.target;
	std::int64_t source_relative = 0;
	std::int64_t target_relative = 0;
	while (in.at < end) {
		auto word = in.number();
		if (!word)
			return std::nullopt;
		std::uint64_t length = (*word >> 2) + 1;
		if (length > *target_size - std::min<std::uint64_t>(target.size(), *target_size))
			return std::nullopt;
		// A copy moves its own cursor by a signed number, then takes `length`
		// bytes from there on.
		auto copy = [&in, &target, length](const Bytes& from, std::int64_t& cursor) {
			auto delta = in.number();
			if (!delta)
				return false;
			cursor += (*delta & 1) != 0 ? -static_cast<std::int64_t>(*delta >> 1) : static_cast<std::int64_t>(*delta >> 1);
			for (std::uint64_t k = 0; k < length; ++k, ++cursor) {
				if (cursor < 0 || static_cast<std::uint64_t>(cursor) >= from.size())
					return false;
				target.push_back(from[static_cast<std::size_t>(cursor)]);
			}
			return true;
		};
		switch (*word & 3) {
		case 0:  // the source's bytes where the target stands
			for (std::uint64_t k = 0; k < length; ++k) {
				if (target.size() >= source.size())
					return std::nullopt;
				target.push_back(source[target.size()]);
			}
			break;
		case 1:  // bytes of the patch
			if (end - in.at < length)
				return std::nullopt;
			target.insert(target.end(), bps.begin() + static_cast<std::ptrdiff_t>(in.at),
			              bps.begin() + static_cast<std::ptrdiff_t>(in.at + length));
			in.at += length;
			break;
		case 2:  // the source's bytes from anywhere
			if (!copy(source, source_relative))
				return std::nullopt;
			break;
		default:  // the target's own earlier bytes
			if (!copy(target, target_relative))
				return std::nullopt;
		}
	}
	if (target.size() != *target_size || in.crc_at(end + 4) != crc32(target))
		return std::nullopt;
	return out;
}

}  // namespace tarnwick::test
