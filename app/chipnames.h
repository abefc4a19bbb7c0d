#pragma once
// The names of the chips: the part numbers the chip-type dialog offers and
// the short names of the command line and of job files, each with its chip
// code. One table holds both, so a chip cannot get a code in one place and
// another code in the other.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaly {

struct ChipNameRow {
  int32_t code = 0;
  std::string_view partNumber{};   // as the chip-type dialog lists it
  std::string_view commandName{};  // command line and job files; empty for none
};

std::span<const ChipNameRow> ChipNameRows();

// The code of a part number shown by the chip-type dialog (exact,
// case-sensitive); -1 for any other text, the empty text included.
int32_t PartNumberToChipCode(std::string_view partNumber);

// The code of a short name compared exactly ("6093C"), as the hand-over from
// the mass-production tool gives it; nullopt for an unknown name.
std::optional<int32_t> CommandNameToChipCode(std::string_view name);

// The code of a short name of a command-line job or job file, compared
// without regard to the case of ASCII letters ("6093g_va"); nullopt for an
// unknown name.
std::optional<int32_t> JobChipNameToCode(std::string_view name);

// The short name of a chip code ("6093C"); empty for a code without one.
std::string_view ChipCodeToCommandName(int32_t code);

}  // namespace tessaly
