/*
 * Checks the chip-name lookups both ways: exact command names used for hand-over, the job-name
 * lookup that also accepts other letter case, and the name table, whose rows must each map part
 * number and command name to one distinct code and back again.
 */
#include "app/chipnames.h"

#include <gtest/gtest.h>

#include <set>

namespace tessaly {
namespace {

TEST(ChipNames, CommandNamesExactAndInJobs) {
  struct Case {
    const char* name;
    std::optional<int32_t> exact;  // hand-over
    std::optional<int32_t> job;    // command-line job and job file
  };
  // A name such as "6093d" has no exact code but still gives 0x6093D in a job, while "6093A", a
  // prefixed name or a trailing space matches neither lookup.
  const Case cases[] = {
      {"6093C", 0x6093C, 0x6093C},      {"6093D", 0x6093D, 0x6093D},
      {"6093E", 0x6093E, 0x6093E},      {"6013F", 0x6013F, 0x6013F},
      {"6093G_VA", 0x609310, 0x609310}, {"6093G_VB", 0x609311, 0x609311},
      {"6012KPE", 0x60120, 0x60120},    {"6013LSX", 0x60130, 0x60130},
      {"6012RDM", 0x60121, 0x60121},    {"6093H", 0x6093F, 0x6093F},
      {"6093d", std::nullopt, 0x6093D}, {"6093g_Va", std::nullopt, 0x609310},
      {"ZVQ6093C", std::nullopt, std::nullopt}, {"6093A", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt}, {"6093C ", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CommandNameToChipCode(c.name), c.exact) << c.name;
    EXPECT_EQ(JobChipNameToCode(c.name), c.job) << c.name;
  }
}

TEST(ChipNames, OneCodePerNameAndBack) {
  std::set<int32_t> codes;
  for (const ChipNameRow& row : ChipNameRows()) {
    EXPECT_TRUE(codes.insert(row.code).second) << row.partNumber;
    EXPECT_EQ(PartNumberToChipCode(row.partNumber), row.code);
    EXPECT_EQ(ChipCodeToCommandName(row.code), row.commandName);
    // A row with an empty command name is not looked up in reverse, since an empty name is
    // expected to map to no code.
    if (!row.commandName.empty()) {
      EXPECT_EQ(CommandNameToChipCode(row.commandName), row.code);
    }
  }
  // The set's size equals the row count only because every insert above succeeded, so this pins
  // the table at eleven distinct codes.
  EXPECT_EQ(codes.size(), 11u);
  EXPECT_EQ(ChipCodeToCommandName(0x6093A), "");  // the first generation has no short name
  EXPECT_EQ(ChipCodeToCommandName(-1), "");
}

}  // namespace
}  // namespace tessaly
