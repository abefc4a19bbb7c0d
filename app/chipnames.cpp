/*
 * Keeps one table that pairs each chip code with its dialog part number and its short command
 * name, and answers lookups in either direction by scanning the rows in order. Part numbers and
 * command names are compared exactly, and job names without regard to ASCII case.
 */
#include "app/chipnames.h"

namespace tessaly {
namespace {

// The first row has an empty command name, so a name lookup cannot reach it; only its part number
// can.
constexpr ChipNameRow kChips[] = {
    {.code = 0x6093A, .partNumber = "ZVQ6093A", .commandName = ""},
    {.code = 0x6093C, .partNumber = "ZVQ6093C/ZVQ6083C", .commandName = "6093C"},
    {.code = 0x6093D, .partNumber = "ZVQ6093D", .commandName = "6093D"},
    {.code = 0x6093E, .partNumber = "ZVQ6093E", .commandName = "6093E"},
    {.code = 0x6013F, .partNumber = "ZVQ6013F", .commandName = "6013F"},
    {.code = 0x609310, .partNumber = "ZVQ6093G_VA", .commandName = "6093G_VA"},
    {.code = 0x609311, .partNumber = "ZVQ6093G_VB", .commandName = "6093G_VB"},
    {.code = 0x6093F, .partNumber = "ZVQ6083H", .commandName = "6093H"},
    {.code = 0x60120, .partNumber = "ZVQ6012KPE", .commandName = "6012KPE"},
    {.code = 0x60121, .partNumber = "ZVQ6012RDM", .commandName = "6012RDM"},
    {.code = 0x60130, .partNumber = "ZVQ6013LSX", .commandName = "6013LSX"},
};

// Only A to Z are changed; every other byte, non-ASCII ones included, is compared as it is.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  // Texts of different lengths never match, so the loop below reads only within both views.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

std::span<const ChipNameRow> ChipNameRows() { return kChips; }

int32_t PartNumberToChipCode(std::string_view partNumber) {
  for (const ChipNameRow& row : kChips) {
    if (row.partNumber == partNumber) return row.code;
  }
  return -1;
}

std::optional<int32_t> CommandNameToChipCode(std::string_view name) {
  // This empty check keeps an empty name from matching the first row's empty command name.
  if (name.empty()) return std::nullopt;
  for (const ChipNameRow& row : kChips) {
    if (row.commandName == name) return row.code;
  }
  return std::nullopt;
}

std::optional<int32_t> JobChipNameToCode(std::string_view name) {
  // This empty check guards the same case as in CommandNameToChipCode.
  if (name.empty()) return std::nullopt;
  for (const ChipNameRow& row : kChips) {
    if (EqualsIgnoringAsciiCase(row.commandName, name)) return row.code;
  }
  return std::nullopt;
}

std::string_view ChipCodeToCommandName(int32_t code) {
  for (const ChipNameRow& row : kChips) {
    if (row.code == code) return row.commandName;
  }
  // An empty view results both for an unknown code and for the first row's code.
  return {};
}

}  // namespace tessaly
