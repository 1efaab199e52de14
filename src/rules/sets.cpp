/*
 * Sorts a group of files into MAME chip pairs and words what is said of the result. choose_set
 * first turns away a member named as a chip but of another size, then has take_chips give each
 * chip slot at most one member, and sorts the sets by how many of their two slots are filled. The
 * finding decides which other fields of the choice carry meaning, and set_refusal reads them by
 * it. Slots and sets are tied by position in game_sets, so a GameSet pointer must point into that
 * table.
 */
#include "rules/sets.hpp"

#include <algorithm>

namespace tarnwick {
namespace {

using Taken = std::array<std::array<std::optional<std::size_t>, 2>, game_sets.size()>;

std::size_t index_of(const GameSet* set)
{
	return static_cast<std::size_t>(set - game_sets.data());
}

// Each chip goes to the first member that bears its name, then, for a chip
// no member is named as, to the first unnamed member of its size and sum.
Taken take_chips(std::span<const SetMember> members)
{
	Taken taken{};
	for (std::size_t m = 0; m < members.size(); ++m)
		if (auto chip = chip_named(members[m].name)) {
			auto& slot = taken[index_of(chip->set)][chip->chip];
			if (!slot)
				slot = m;
		}
	// Runs after the whole name pass, so a file named act-rais.ic3 keeps its slot even when an
	// unnamed file with that chip's CRC32 comes earlier in the list.
	for (std::size_t m = 0; m < members.size(); ++m) {
		const SetMember& member = members[m];
		// A member that bears a chip's name is left out here, so it cannot fill a second slot
		// through its sum.
		if (chip_named(member.name) || member.size != chip_size || !member.crc32)
			continue;
		if (auto chip = chip_summed(*member.crc32)) {
			auto& slot = taken[index_of(chip->set)][chip->chip];
			if (!slot)
				slot = m;
		}
	}
	return taken;
}

// The names in turn, each joined to the one before by ", " and the last by
// `last`.
std::string listed(const std::vector<std::string>& names, std::string_view last)
{
	std::string text;
	for (std::size_t i = 0; i < names.size(); ++i) {
		// With " and " as `last`, two names give "a and b" and three give "a, b and c"; a single
		// name gets no joiner.
		if (i > 0)
			text += i + 1 == names.size() ? last : ", ";
		text += names[i];
	}
	return text;
}

}  // namespace

SetChoice choose_set(std::span<const SetMember> members)
{
	SetChoice choice;
	// Checked before any slot is filled, because take_chips matches names without looking at
	// sizes.
	for (std::size_t m = 0; m < members.size(); ++m)
		if (auto chip = chip_named(members[m].name); chip && members[m].size != chip_size) {
			choice.finding = SetFinding::WrongSize;
			choice.set = chip->set;
			choice.wrong = m;
			return choice;
		}

	Taken taken = take_chips(members);
	std::vector<const GameSet*> whole;
	std::vector<const GameSet*> partial;
	for (std::size_t s = 0; s < game_sets.size(); ++s) {
		bool ic3 = taken[s][0].has_value();
		bool ic2 = taken[s][1].has_value();
		if (ic3 && ic2)
			whole.push_back(&game_sets[s]);
		else if (ic3 || ic2)
			partial.push_back(&game_sets[s]);
	}

	// Partial sets count only when no set is whole; with neither, the choice keeps its default
	// finding, None.
	if (whole.size() == 1 || (whole.empty() && partial.size() == 1)) {
		choice.set = whole.empty() ? partial[0] : whole[0];
		choice.chips = taken[index_of(choice.set)];
		choice.finding = whole.empty() ? SetFinding::Half : SetFinding::Whole;
		// With ic3 in slot 0 the missing chip is 1, ic2; the value has meaning for Half only.
		choice.missing = choice.chips[0] ? 1 : 0;
	} else if (whole.size() > 1) {
		choice.finding = SetFinding::Several;
		choice.sets = std::move(whole);
	} else if (partial.size() > 1) {
		choice.finding = SetFinding::Mixed;
		choice.sets = std::move(partial);
	}
	return choice;
}

bool chip_is_mames(const SetChip& chip, std::uint32_t crc, std::string_view sha1_hex)
{
	return crc == chip.crc32 && sha1_hex == chip.sha1;
}

std::string joined_line(const GameSet& set, const std::array<ChipSums, 2>& sums)
{
	std::string line = std::string(set.name) + ": " + std::string(set.chips[0].name) + " and " +
	                   std::string(set.chips[1].name) + " joined";
	bool mames = true;
	for (std::size_t i = 0; i < sums.size(); ++i) {
		const SetChip& chip = set.chips[i];
		if (chip_is_mames(chip, sums[i].crc32, sums[i].sha1))
			continue;
		mames = false;
		// A CRC32 that matches says nothing to tell the chips apart: the
		// SHA-1 is what differs then.
		line += "; " + std::string(chip.name) + " is not MAME's dump (" +
		        (sums[i].crc32 == chip.crc32 ? "SHA-1 " + sums[i].sha1 + ", MAME's " + std::string(chip.sha1)
		                                     : "CRC32 " + crc32_hex(sums[i].crc32) + ", MAME's " + crc32_hex(chip.crc32)) +
		        ")";
	}
	return mames ? line + ", MAME's dump" : line;
}

std::string set_refusal(std::string_view path, const SetChoice& choice)
{
	std::string given(path);
	switch (choice.finding) {
	case SetFinding::Half:
		return given + " holds half of " + std::string(choice.set->name) + ": " +
		       std::string(choice.set->chips[choice.missing].name) + " is missing";
	case SetFinding::Mixed:
	case SetFinding::Several: {
		bool mixed = choice.finding == SetFinding::Mixed;
		std::vector<std::string> names(choice.sets.size());
		std::transform(choice.sets.begin(), choice.sets.end(), names.begin(), [mixed](const GameSet* set) {
			// find_game has a row for each set here, since sets_are_sound checks at compile time
			// that a set's game is in the game table.
			return mixed ? std::string(set->name)
			             : std::string(find_game(set->game)->title) + " (" + std::string(set->name) + ")";
		});
		return mixed ? given + " holds chips of " + listed(names, " and ") + ", but no whole set"
		             : given + " holds several games: " + listed(names, ", ");
	}
	case SetFinding::None:
	case SetFinding::Whole:
	case SetFinding::WrongSize:
		break;
	}
	return {};
}

std::string wrong_size_line(std::string_view chip_path, std::uint64_t size)
{
	return std::string(chip_path) + " is " + std::to_string(size) + " bytes, not a chip's " + std::to_string(chip_size);
}

}  // namespace tarnwick
