#include "rules/zip.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <numeric>

#include <zlib.h>

#include "rules/checksum.hpp"
#include "rules/detect.hpp"

namespace tarnwick::zip {
namespace {

constexpr std::uint32_t end_record = 0x06054b50;
constexpr std::uint32_t zip64_locator = 0x07064b50;
constexpr std::uint32_t central_entry = 0x02014b50;
constexpr std::uint32_t local_header = 0x04034b50;
constexpr std::size_t end_size = 22;
constexpr std::size_t central_size = 46;
constexpr std::size_t local_size = 30;
constexpr std::uint32_t all_ones = 0xffffffff;

std::uint16_t u16(std::span<const std::uint8_t> b, std::size_t at)
{
	return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at)
{
	return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
	       (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

Message message(std::string_view key, std::vector<std::pair<std::string_view, std::string>> args = {})
{
	return Message{key, std::move(args)};
}

// Numbers, sizes and lists as the page writes them in English.
std::string number(std::uint64_t value)
{
	std::string digits = std::to_string(value);
	std::string text;
	for (std::size_t n = 0; n < digits.size(); ++n) {
		if (n > 0 && (digits.size() - n) % 3 == 0)
			text += ',';
		text += digits[n];
	}
	return text;
}

std::string byte_count(std::uint64_t value)
{
	return number(value) + " bytes";
}

std::string joined(const std::vector<std::string>& items)
{
	std::string text;
	for (std::size_t n = 0; n < items.size(); ++n) {
		if (n > 0)
			text += n + 1 == items.size() ? " and " : ", ";
		text += items[n];
	}
	return text;
}

// Names in a list, cut after its first dozen.
std::string listed(std::vector<std::string> items)
{
	if (items.size() > 12) {
		std::size_t more = items.size() - 10;
		items.resize(10);
		items.push_back(std::to_string(more) + " more");
	}
	return joined(items);
}

// Names, as the page decodes them: with the UTF-8 flag as UTF-8; without it
// as UTF-8 where they are valid UTF-8 (Info-ZIP's zip on Linux and macOS
// stores them so without the flag), otherwise as code page 437, the format's
// own. Invalid UTF-8 decodes as the browsers' decoder does: each maximal
// part of a sequence that could begin a character as one U+FFFD, and a
// byte order mark at the start dropped.
constexpr char32_t replacement = 0xFFFD;

class Utf8Decoder {
public:
	// Takes one byte; false when it ended a sequence unfinished and is to be
	// taken again on its own.
	bool take(std::uint8_t b)
	{
		if (needed_ == 0) {
			begin(b);
			return true;
		}
		bool fits = b >= lower_ && b <= upper_;
		lower_ = 0x80;
		upper_ = 0xBF;
		if (!fits) {
			needed_ = seen_ = 0;
			fault();
			return false;
		}
		point_ = (point_ << 6) | (b & 0x3FU);
		if (++seen_ == needed_) {
			out_.push_back(point_);
			needed_ = seen_ = 0;
		}
		return true;
	}

	std::u32string finish()
	{
		if (needed_ != 0)
			fault();
		return std::move(out_);
	}

	bool valid() const { return valid_; }

private:
	void begin(std::uint8_t b)
	{
		if (b < 0x80)
			out_.push_back(b);
		else if (b >= 0xC2 && b <= 0xDF)
			expect({.needed = 1, .point = b & 0x1FU, .lower = 0x80, .upper = 0xBF});
		else if (b >= 0xE0 && b <= 0xEF)
			expect({.needed = 2, .point = b & 0x0FU, .lower = lower_after(b, 0xE0, 0xA0), .upper = upper_after(b, 0xED, 0x9F)});
		else if (b >= 0xF0 && b <= 0xF4)
			expect({.needed = 3, .point = b & 0x07U, .lower = lower_after(b, 0xF0, 0x90), .upper = upper_after(b, 0xF4, 0x8F)});
		else
			fault();
	}

	// What a lead byte begins: how many bytes follow, its bits, and the
	// range its first following byte must lie in (the others 80 to BF).
	struct Lead {
		int needed;
		char32_t point;
		std::uint8_t lower;
		std::uint8_t upper;
	};

	static std::uint8_t lower_after(std::uint8_t b, std::uint8_t lead, std::uint8_t lower)
	{
		return b == lead ? lower : std::uint8_t{0x80};
	}

	static std::uint8_t upper_after(std::uint8_t b, std::uint8_t lead, std::uint8_t upper)
	{
		return b == lead ? upper : std::uint8_t{0xBF};
	}

	void expect(const Lead& lead)
	{
		needed_ = lead.needed;
		point_ = lead.point;
		lower_ = lead.lower;
		upper_ = lead.upper;
	}

	void fault()
	{
		out_.push_back(replacement);
		valid_ = false;
	}

	std::u32string out_;
	char32_t point_ = 0;
	int needed_ = 0;
	int seen_ = 0;
	std::uint8_t lower_ = 0x80;
	std::uint8_t upper_ = 0xBF;
	bool valid_ = true;
};

std::u32string decode_utf8(std::span<const std::uint8_t> raw, bool& valid)
{
	Utf8Decoder decoder;
	for (std::size_t at = 0; at < raw.size();)
		if (decoder.take(raw[at]))
			++at;
	std::u32string out = decoder.finish();
	valid = decoder.valid();
	if (!out.empty() && out.front() == 0xFEFF && raw.size() >= 3 && raw[0] == 0xEF)
		out.erase(0, 1);
	return out;
}

constexpr std::array<char16_t, 128> cp437{
	0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
	0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
	0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
	0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
	0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
	0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
	0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
	0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
	0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
	0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::u32string decode_name(std::span<const std::uint8_t> raw, bool utf8_flag)
{
	bool valid = false;
	std::u32string name = decode_utf8(raw, valid);
	if (utf8_flag || valid)
		return name;
	name.resize(raw.size());
	std::transform(raw.begin(), raw.end(), name.begin(),
	               [](std::uint8_t b) { return b < 0x80 ? char32_t{b} : char32_t{cp437[b - 0x80U]}; });
	return name;
}

std::size_t utf8_size(char32_t c)
{
	return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

std::string encode_utf8(std::u32string_view points)
{
	std::string out;
	for (char32_t c : points) {
		auto byte = [&out](std::uint32_t value) { out.push_back(static_cast<char>(value)); };
		if (c < 0x80) {
			byte(c);
		} else if (c < 0x800) {
			byte(0xC0 | (c >> 6));
			byte(0x80 | (c & 0x3F));
		} else if (c < 0x10000) {
			byte(0xE0 | (c >> 12));
			byte(0x80 | ((c >> 6) & 0x3F));
			byte(0x80 | (c & 0x3F));
		} else {
			byte(0xF0 | (c >> 18));
			byte(0x80 | ((c >> 12) & 0x3F));
			byte(0x80 | ((c >> 6) & 0x3F));
			byte(0x80 | (c & 0x3F));
		}
	}
	return out;
}

// Control and direction characters, which could hide or reorder what is
// shown.
bool hidden(char32_t c)
{
	return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
	       (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// A name as it is shown: each hidden character as U+FFFD; past 160 bytes of
// UTF-8 (room for a suffix within the 255 bytes a file system allows), cut
// in its middle so that its last 40 bytes, the extension among them, stay.
constexpr std::size_t longest_name = 160;
constexpr std::size_t kept_tail = 40;

std::string shown_name(std::u32string name)
{
	std::replace_if(name.begin(), name.end(), hidden, replacement);
	std::size_t total = std::accumulate(name.begin(), name.end(), std::size_t{0},
	                                    [](std::size_t sum, char32_t c) { return sum + utf8_size(c); });
	if (total <= longest_name)
		return encode_utf8(name);
	auto fit = [](auto begin, auto end, std::size_t room, std::size_t& used) {
		auto at = begin;
		for (used = 0; at != end && used + utf8_size(*at) <= room; ++at)
			used += utf8_size(*at);
		return static_cast<std::size_t>(at - begin);
	};
	std::size_t tail_size = 0;
	std::size_t tail = fit(name.rbegin(), name.rend(), kept_tail, tail_size);
	std::size_t head_size = 0;
	std::size_t head = fit(name.begin(), name.end(), longest_name - 3 - tail_size, head_size);
	return encode_utf8(name.substr(0, head) + U"\u2026" + name.substr(name.size() - tail));
}

bool is_separator(char32_t c)
{
	return c == '/' || c == '\\';
}

// Parts of the archive read through one window of it, so that the many
// small records of a directory cost few reads; nothing past `limit` is read.
class Window {
public:
	Window(const ReadAt& read_at, std::uint64_t limit) : read_at_(read_at), limit_(limit) {}

	// The bytes from `from` up to `to` (or `limit`, where it comes first);
	// false when a read came back short.
	bool get(std::uint64_t from, std::uint64_t to, std::span<const std::uint8_t>& out)
	{
		to = std::min(to, limit_);
		if (from >= to) {
			out = {};
			return true;
		}
		if (from < start_ || to > start_ + held_.size()) {
			std::uint64_t length = std::min(limit_ - from, std::max<std::uint64_t>(to - from, window_size));
			held_.resize(static_cast<std::size_t>(length));
			start_ = from;
			if (read_at_(from, held_) != held_.size()) {
				held_.clear();
				return false;
			}
		}
		out = std::span<const std::uint8_t>(held_).subspan(static_cast<std::size_t>(from - start_),
		                                                     static_cast<std::size_t>(to - from));
		return true;
	}

private:
	static constexpr std::uint64_t window_size = std::uint64_t{1} << 17;
	const ReadAt& read_at_;
	std::uint64_t limit_;
	std::uint64_t start_ = 0;
	std::vector<std::uint8_t> held_;
};

Directory refused(std::string_view key)
{
	Directory directory;
	directory.refusal = message(key);
	return directory;
}

Directory unread_directory()
{
	Directory directory;
	directory.unread = true;
	return directory;
}

// Entries that share their data, or whose data runs into another's or into
// the directory, are how a zip bomb makes a small file inflate without end:
// no tool writes them. Each entry holds at least its header and its data.
std::optional<Message> find_overlap(std::vector<Entry>& entries, std::uint64_t directory_start)
{
	std::vector<Entry*> in_order(entries.size());
	std::transform(entries.begin(), entries.end(), in_order.begin(), [](Entry& entry) { return &entry; });
	std::stable_sort(in_order.begin(), in_order.end(), [](const Entry* a, const Entry* b) { return a->offset < b->offset; });
	for (std::size_t k = 0; k < in_order.size(); ++k) {
		Entry& entry = *in_order[k];
		const Entry* next = k + 1 < in_order.size() ? in_order[k + 1] : nullptr;
		entry.end = next == nullptr ? directory_start : std::min<std::uint64_t>(next->offset, directory_start);
		if (std::uint64_t{entry.offset} + local_size + entry.compressed > entry.end) {
			std::string other = next != nullptr && next->offset < directory_start ? next->name : "the archive's directory";
			return message("zip.overlap", {{"name", entry.name}, {"other", other}});
		}
	}
	return std::nullopt;
}

}  // namespace

std::string Message::arg(std::string_view name) const
{
	for (const auto& [key_name, value] : args)
		if (key_name == name)
			return value;
	return {};
}

bool starts_as_zip(std::span<const std::uint8_t> head)
{
	return head.size() >= 4 && (u32(head, 0) == local_header || u32(head, 0) == end_record);
}

namespace {

// Where the end record stands in the archive's tail: the one whose comment
// ends the file.
std::optional<std::size_t> find_end_record(std::span<const std::uint8_t> tail)
{
	for (std::size_t at = tail.size() >= end_size ? tail.size() - end_size + 1 : 0; at-- > 0;)
		if (u32(tail, at) == end_record && at + end_size + u16(tail, at + 20) == tail.size())
			return at;
	return std::nullopt;
}

// Why an end record refuses its archive, as the key of its text; empty when
// it does not. A count of 65,535 is a true count where no zip64 records
// follow it.
std::string_view end_record_fault(std::span<const std::uint8_t> tail, std::size_t end, std::uint64_t end_offset)
{
	std::uint32_t directory_size = u32(tail, end + 12);
	std::uint32_t directory_start = u32(tail, end + 16);
	if ((end >= 20 && u32(tail, end - 20) == zip64_locator) || directory_size == all_ones || directory_start == all_ones)
		return "zip.zip64";
	if (u16(tail, end + 4) != 0 || u16(tail, end + 6) != 0 || u16(tail, end + 8) != u16(tail, end + 10))
		return "zip.split";
	if (std::uint64_t{directory_start} + directory_size > end_offset)
		return "zip.directory-past-end";
	return {};
}

// One record of the directory, but for its name.
Entry fields_of(std::span<const std::uint8_t> record, std::uint32_t index)
{
	Entry entry;
	entry.index = index;
	entry.flags = u16(record, 8);
	entry.method = u16(record, 10);
	entry.crc32 = u32(record, 16);
	entry.compressed = u32(record, 20);
	entry.size = u32(record, 24);
	entry.offset = u32(record, 42);
	return entry;
}

void name_entry(Entry& entry, std::span<const std::uint8_t> raw)
{
	std::u32string name = decode_name(raw, (entry.flags & 0x800) != 0);
	entry.folder = !name.empty() && is_separator(name.back());
	// Windows tools may part a path with either slash.
	auto last = std::find_if(name.rbegin(), name.rend(), is_separator);
	entry.base = shown_name(std::u32string(last.base(), name.end()));
	entry.name = shown_name(std::move(name));
}

// Reads the `count` records from `at` into `directory`, each entry's offset
// moved by `prefix`, or says there why it cannot. A name that runs past the
// directory is cut at its end.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters): a place, a count and a shift
void read_records(Window& window, std::uint64_t at, std::uint32_t count, std::uint64_t prefix, Directory& directory)
{
	for (std::uint32_t n = 0; n < count; ++n) {
		std::span<const std::uint8_t> record;
		if (!window.get(at, at + central_size, record)) {
			directory.unread = true;
			return;
		}
		if (record.size() < central_size || u32(record, 0) != central_entry) {
			directory.refusal = message("zip.directory-damaged");
			return;
		}
		Entry entry = fields_of(record, n);
		std::uint64_t name_at = at + central_size;
		std::uint64_t name_end = name_at + u16(record, 28);
		// The record's bytes are spent once the name is fetched.
		at = name_end + u16(record, 30) + u16(record, 32);
		std::span<const std::uint8_t> raw_name;
		if (!window.get(name_at, name_end, raw_name)) {
			directory.unread = true;
			return;
		}
		name_entry(entry, raw_name);
		if (entry.compressed == all_ones || entry.size == all_ones || entry.offset == all_ones) {
			directory.refusal = message("zip.zip64");
			return;
		}
		entry.offset += prefix;
		directory.entries.push_back(std::move(entry));
	}
}

// An archive behind other bytes, such as a self-extracting archive's
// program, counts its offsets from its own start: the directory that ends
// where the end record begins says by how many bytes, which every offset is
// moved by, as unzip does. One whose directory stands where it says, with
// bytes between it and the end record, needs no such move. Nothing where a
// read came back short.
std::optional<std::uint64_t> prefix_of(const ReadAt& read_at, std::span<const std::uint8_t> end, std::uint64_t end_offset)
{
	std::uint64_t directory_start = u32(end, 16);
	std::uint32_t directory_size = u32(end, 12);
	std::uint64_t prefix = end_offset - (directory_start + directory_size);
	if (prefix == 0 || u16(end, 10) == 0)
		return prefix;
	if (directory_size < 4)
		return 0;
	std::array<std::uint8_t, 4> head{};
	if (read_at(directory_start + prefix, head) != head.size())
		return std::nullopt;
	return u32(head, 0) == central_entry ? prefix : 0;
}

}  // namespace

Directory read_directory(const ReadAt& read_at, std::uint64_t size)
{
	std::uint64_t tail_size = std::min<std::uint64_t>(size, end_size + 0xffff + 20);
	std::uint64_t tail_start = size - tail_size;
	std::vector<std::uint8_t> tail(static_cast<std::size_t>(tail_size));
	if (read_at(tail_start, tail) != tail.size())
		return unread_directory();
	std::optional<std::size_t> end = find_end_record(tail);
	Directory directory;
	if (!end) {
		directory.not_zip = true;
		return directory;
	}
	if (std::string_view fault = end_record_fault(tail, *end, tail_start + *end); !fault.empty())
		return refused(fault);
	auto record = std::span<const std::uint8_t>(tail).subspan(*end);
	std::optional<std::uint64_t> prefix = prefix_of(read_at, record, tail_start + *end);
	if (!prefix)
		return unread_directory();
	std::uint64_t directory_start = u32(record, 16) + *prefix;
	Window window(read_at, directory_start + u32(record, 12));
	read_records(window, directory_start, u16(record, 10), *prefix, directory);
	if (directory.unread || directory.refusal) {
		directory.entries.clear();
		return directory;
	}
	if (std::optional<Message> overlap = find_overlap(directory.entries, directory_start)) {
		directory.entries.clear();
		directory.refusal = std::move(overlap);
	}
	return directory;
}

std::optional<Unreadable> unreadable(const Entry& entry)
{
	constexpr std::uint16_t encrypted_flags = 0x41;  // encrypted, strongly encrypted
	constexpr std::uint16_t aes = 99;
	if ((entry.flags & encrypted_flags) != 0 || entry.method == aes)
		return Unreadable{message("zip.encrypted", {{"name", entry.name}}), "encrypted"};
	if (entry.method == 0 || entry.method == 8)
		return std::nullopt;
	// The others by the names tools give them.
	static constexpr std::array<std::pair<std::uint16_t, std::string_view>, 7> names{{
		{1, "shrunk"}, {6, "imploded"}, {9, "Deflate64"}, {12, "bzip2"}, {14, "LZMA"}, {93, "Zstandard"}, {95, "xz"}}};
	auto known = std::find_if(names.begin(), names.end(), [&](const auto& row) { return row.first == entry.method; });
	std::string how = known != names.end() ? std::string(known->second) : "method " + std::to_string(entry.method);
	return Unreadable{message("zip.compressed", {{"name", entry.name}, {"how", how}}), "compressed as " + how};
}

namespace {

EntryRead damaged(const Entry& entry, std::string why)
{
	return EntryRead{EntryRead::Status::damaged, message("zip.damaged", {{"name", entry.name}, {"why", std::move(why)}})};
}

EntryRead status(EntryRead::Status status)
{
	return EntryRead{status, std::nullopt};
}

constexpr std::size_t most_at_once = std::size_t{1} << 30;

// Stored bytes, a block at a time; their CRC32 in `crc`.
EntryRead copy_stored(const ReadAt& read_at, std::uint64_t start, const Entry& entry, const Sink& sink,
                      std::size_t block_size, std::uint32_t& crc)
{
	std::vector<std::uint8_t> block(std::min<std::size_t>(block_size, entry.size));
	for (std::uint64_t done = 0; done < entry.size;) {
		auto bytes = std::span(block).first(static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), entry.size - done)));
		if (read_at(start + done, bytes) != bytes.size())
			return status(EntryRead::Status::unread);
		crc = static_cast<std::uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
		if (!sink(done, bytes))
			return status(EntryRead::Status::stopped);
		done += bytes.size();
	}
	return status(EntryRead::Status::done);
}

struct InflateEnd {
	void operator()(z_stream* stream) const { inflateEnd(stream); }
};

// Raw deflate data inflated a block at a time; damaged where it is not
// deflate, ends before its last block or has bytes after it, or does not
// make exactly the directory's size, which stops it as soon as it makes
// more.
EntryRead inflate_deflated(const ReadAt& read_at, std::uint64_t start, const Entry& entry, const Sink& sink,
                           std::size_t block_size, std::uint32_t& crc)
{
	const std::string wrong = "it does not inflate to the size the archive gives";
	z_stream stream{};
	if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
		throw std::bad_alloc();
	std::unique_ptr<z_stream, InflateEnd> owner(&stream);
	std::vector<std::uint8_t> input(std::max<std::size_t>(1, std::min<std::size_t>(block_size, entry.compressed)));
	std::vector<std::uint8_t> output(block_size);
	std::uint64_t unread_input = entry.compressed;
	std::uint64_t read_from = start;
	std::uint64_t handed = 0;  // bytes handed to the sink
	std::size_t filled = 0;    // bytes in `output`
	auto hand = [&] {
		auto block = std::span(output).first(filled);
		crc = static_cast<std::uint32_t>(crc32_z(crc, block.data(), block.size()));
		bool go_on = sink(handed, block);
		handed += filled;
		filled = 0;
		return go_on;
	};
	for (;;) {
		if (stream.avail_in == 0 && unread_input > 0) {
			auto piece = std::span(input).first(static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), unread_input)));
			if (read_at(read_from, piece) != piece.size())
				return status(EntryRead::Status::unread);
			stream.next_in = piece.data();
			stream.avail_in = static_cast<uInt>(piece.size());
			read_from += piece.size();
			unread_input -= piece.size();
		}
		// Room for one byte past the size, which shows that it makes more.
		std::uint64_t left = std::uint64_t{entry.size} + 1 - handed - filled;
		auto room = static_cast<uInt>(std::min<std::uint64_t>(output.size() - filled, left));
		stream.next_out = output.data() + filled;
		stream.avail_out = room;
		int result = inflate(&stream, Z_NO_FLUSH);
		filled += room - stream.avail_out;
		if (handed + filled > entry.size)
			return damaged(entry, wrong);
		if (result == Z_STREAM_END)
			break;
		if (result == Z_MEM_ERROR)
			throw std::bad_alloc();
		if (result != Z_OK)
			return damaged(entry, wrong);
		if (filled == output.size() && !hand())
			return status(EntryRead::Status::stopped);
	}
	if (stream.avail_in > 0 || unread_input > 0 || handed + filled != entry.size)
		return damaged(entry, wrong);
	if (filled > 0 && !hand())
		return status(EntryRead::Status::stopped);
	return status(EntryRead::Status::done);
}

}  // namespace

EntryRead stream_entry(const ReadAt& read_at, std::uint64_t archive_size, const Entry& entry, const Sink& sink,
                       std::size_t block_size)
{
	if (std::optional<Unreadable> why = unreadable(entry))
		return EntryRead{EntryRead::Status::unreadable, why->why};
	block_size = std::clamp<std::size_t>(block_size, 1, most_at_once);
	std::array<std::uint8_t, local_size> head{};
	if (read_at(entry.offset, head) != head.size())
		return entry.offset + local_size <= archive_size ? status(EntryRead::Status::unread)
		                                                 : damaged(entry, "its header is not where the directory says");
	if (u32(head, 0) != local_header)
		return damaged(entry, "its header is not where the directory says");
	if (u32(head, 18) == all_ones || u32(head, 22) == all_ones)
		return status(EntryRead::Status::zip64);
	std::uint64_t start = std::uint64_t{entry.offset} + local_size + u16(head, 26) + u16(head, 28);
	std::uint64_t end = start + entry.compressed;
	if (end > archive_size)
		return damaged(entry, "the archive ends inside it");
	if (end > entry.end)
		return damaged(entry, "its data runs into what follows it in the archive");
	std::uint32_t crc = 0;
	EntryRead read;
	if (entry.method == 0) {
		if (entry.compressed != entry.size)
			return damaged(entry, "its sizes disagree");
		read = copy_stored(read_at, start, entry, sink, block_size, crc);
	} else {
		read = inflate_deflated(read_at, start, entry, sink, block_size, crc);
	}
	if (read.status == EntryRead::Status::done && crc != entry.crc32)
		return damaged(entry, "its CRC32 is " + crc32_hex(crc) + ", where the archive says " + crc32_hex(entry.crc32));
	return read;
}

EntryRead read_entry(const ReadAt& read_at, std::uint64_t archive_size, const Entry& entry, std::vector<std::uint8_t>& bytes,
                     std::uint32_t most)
{
	bytes.clear();
	if (entry.size > most)
		return status(EntryRead::Status::too_large);
	bytes.reserve(entry.size);
	EntryRead read = stream_entry(read_at, archive_size, entry, [&bytes](std::uint64_t, std::span<std::uint8_t> block) {
		bytes.insert(bytes.end(), block.begin(), block.end());
		return true;
	});
	if (read.status != EntryRead::Status::done)
		bytes.clear();
	return read;
}

namespace {

// The most bytes of an image that detection reads, with room for a zip's
// signature: only these of each file are kept as it is read.
constexpr std::size_t detection_prefix = [] {
	std::size_t most = 4;
	for (const GamePatch& game : game_patches)
		most = std::max<std::size_t>(most, game.patch_loc.front() + longest_instruction);
	return most;
}();

Choice refusal(Message why, std::size_t files, bool no_game = false)
{
	Choice choice;
	choice.kind = Choice::Kind::refused;
	choice.refusal = std::move(why);
	choice.files = files;
	choice.no_game = no_game;
	return choice;
}

Choice taken(const Entry& entry, GameId game, std::size_t files, std::vector<Aside> aside = {})
{
	Choice choice;
	choice.kind = Choice::Kind::taken;
	choice.entry = entry;
	choice.game = game;
	choice.files = files;
	choice.aside = std::move(aside);
	return choice;
}

Choice of_kind(Choice::Kind kind, std::optional<Message> why = std::nullopt)
{
	Choice choice;
	choice.kind = kind;
	choice.refusal = std::move(why);
	return choice;
}

// What reading one file found: the game in it, and whether it begins as a
// zip archive.
struct Probed {
	EntryRead read;
	GameId game = GameId::None;
	bool zipped = false;
};

Probed probe(const ReadAt& read_at, std::uint64_t size, const Entry& entry)
{
	std::vector<std::uint8_t> head;
	head.reserve(detection_prefix);
	Probed probed;
	probed.read = stream_entry(read_at, size, entry, [&head](std::uint64_t, std::span<std::uint8_t> block) {
		std::size_t keep = std::min(block.size(), detection_prefix - head.size());
		head.insert(head.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(keep));
		return true;
	});
	if (probed.read.status != EntryRead::Status::done)
		return probed;
	probed.game = detect_game(
		[&head](std::uint32_t offset, std::span<std::uint8_t> into) -> std::size_t {
			if (offset >= head.size())
				return 0;
			std::size_t n = std::min(into.size(), head.size() - offset);
			std::copy_n(head.begin() + offset, n, into.begin());
			return n;
		},
		entry.size);
	probed.zipped = starts_as_zip(head);
	return probed;
}

Choice nested(const Entry& entry, std::string_view archive_name, std::size_t files)
{
	return refusal(message("zip.nested", {{"name", entry.name}, {"zip", std::string(archive_name)}, {"base", entry.base}}), files);
}

bool by_index(const Aside& a, const Aside& b)
{
	return a.entry.index < b.entry.index;
}

}  // namespace

namespace {

std::vector<std::string> names_of(const std::vector<const Entry*>& entries)
{
	std::vector<std::string> names(entries.size());
	std::transform(entries.begin(), entries.end(), names.begin(), [](const Entry* entry) { return entry->name; });
	return names;
}

// An archive of folders alone, or of nothing.
Choice without_files(const Directory& directory)
{
	if (directory.entries.empty())
		return refusal(message("zip.no-file"), 0);
	std::vector<std::string> folders(directory.entries.size());
	std::transform(directory.entries.begin(), directory.entries.end(), folders.begin(),
	               [](const Entry& entry) { return entry.name; });
	return refusal(message("zip.only-folders", {{"folders", joined(folders)}}), 0);
}

// The files of an archive sorted out: those that could hold a game and can
// be read, and those that cannot be read. A file too small to hold a game
// is neither, and is never read.
struct Files {
	std::vector<const Entry*> all;
	std::vector<const Entry*> candidates;
	std::uint64_t total = 0;  // the candidates' bytes
	std::vector<Aside> aside;
	std::vector<std::pair<const Entry*, GameId>> games;
	const Entry* zipped = nullptr;  // a zip in the zip, which is not opened
};

Files sort_out(const Directory& directory)
{
	Files files;
	for (const Entry& entry : directory.entries) {
		if (entry.folder)
			continue;
		files.all.push_back(&entry);
		if (entry.size < smallest_image_with_game())
			continue;
		if (std::optional<Unreadable> why = unreadable(entry)) {
			files.aside.push_back(Aside{entry, why->in_short, why->why});
		} else {
			files.candidates.push_back(&entry);
			files.total += entry.size;
		}
	}
	return files;
}

// Reads every candidate, in the order they lie in so that reads move one
// way, and notes what each holds; a choice where one read ends it.
std::optional<Choice> read_candidates(const ReadAt& read_at, std::uint64_t size, std::string_view archive_name, Files& files)
{
	std::stable_sort(files.candidates.begin(), files.candidates.end(),
	                 [](const Entry* a, const Entry* b) { return a->offset < b->offset; });
	for (const Entry* entry : files.candidates) {
		Probed probed = probe(read_at, size, *entry);
		switch (probed.read.status) {
		case EntryRead::Status::zip64:
			return refusal(message("zip.zip64"), files.all.size());
		case EntryRead::Status::damaged:
			files.aside.push_back(Aside{*entry, "damaged", *probed.read.why});
			continue;
		case EntryRead::Status::done:
			break;
		default:
			return of_kind(Choice::Kind::unread);
		}
		if (probed.game == GameId::None && files.zipped == nullptr && probed.zipped)
			files.zipped = entry;
		if (files.all.size() == 1)
			return files.zipped != nullptr ? nested(*entry, archive_name, 1) : taken(*entry, probed.game, 1);
		if (probed.game != GameId::None)
			files.games.emplace_back(entry, probed.game);
	}
	return std::nullopt;
}

// What the files read hold: the one game, or why none is taken.
Choice decide(Files& files, std::string_view archive_name)
{
	std::stable_sort(files.aside.begin(), files.aside.end(), by_index);
	std::stable_sort(files.games.begin(), files.games.end(),
	                 [](const auto& a, const auto& b) { return a.first->index < b.first->index; });
	std::size_t count = files.all.size();
	if (count == 1 && files.aside.empty())
		return taken(*files.all.front(), GameId::None, 1);
	if (files.games.empty() && files.zipped != nullptr)
		return nested(*files.zipped, archive_name, count);
	if (files.games.empty() && !files.aside.empty())
		return refusal(files.aside.front().why, count);
	if (files.games.empty())
		return refusal(message("zip.no-game", {{"count", std::to_string(count)}, {"files", listed(names_of(files.all))}}),
		               count, true);
	if (files.games.size() > 1) {
		std::vector<std::string> which(files.games.size());
		std::transform(files.games.begin(), files.games.end(), which.begin(), [](const auto& found) {
			return found.first->name + " (" + std::string(find_game(found.second)->title) + ")";
		});
		return refusal(message("zip.several-games", {{"count", std::to_string(which.size())}, {"files", listed(which)}}), count);
	}
	return taken(*files.games.front().first, files.games.front().second, count, std::move(files.aside));
}

}  // namespace

Choice choose_entry(const ReadAt& read_at, std::uint64_t size, std::string_view archive_name)
{
	Directory directory = read_directory(read_at, size);
	if (directory.unread)
		return of_kind(Choice::Kind::unread);
	if (directory.not_zip)
		return of_kind(Choice::Kind::not_zip, message("zip.no-directory"));
	if (directory.refusal)
		return refusal(*directory.refusal, 0);
	Files files = sort_out(directory);
	if (files.all.empty())
		return without_files(directory);
	if (files.candidates.size() > most_read)
		return refusal(message("zip.too-many", {{"count", number(files.candidates.size())}, {"most", number(most_read)}}),
		               files.all.size());
	if (files.candidates.size() > 1 && files.total > most_inflated)
		return refusal(message("zip.too-large", {{"size", byte_count(files.total)}, {"most", byte_count(most_inflated)}}),
		               files.all.size());
	if (std::optional<Choice> ended = read_candidates(read_at, size, archive_name, files))
		return *ended;
	return decide(files, archive_name);
}

}  // namespace tarnwick::zip
