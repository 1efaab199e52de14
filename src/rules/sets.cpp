#include "rules/sets.hpp"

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
	for (std::size_t m = 0; m < members.size(); ++m) {
		const SetMember& member = members[m];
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

}  // namespace

SetChoice choose_set(std::span<const SetMember> members)
{
	SetChoice choice;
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

	if (whole.size() == 1 || (whole.empty() && partial.size() == 1)) {
		choice.set = whole.empty() ? partial[0] : whole[0];
		choice.chips = taken[index_of(choice.set)];
		choice.finding = whole.empty() ? SetFinding::Half : SetFinding::Whole;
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

}  // namespace tarnwick
