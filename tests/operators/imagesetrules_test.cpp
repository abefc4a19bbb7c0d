/*
 * Checks which selected or given image slots each generation's rules mark as warnings or errors.
 * It covers the free function CheckImageSetRules with a layout built from an operator's file type
 * map, and the operators' own CheckRequiredImages. Table rows give a selection, the slots present
 * and the expected warnings and errors, and each row runs under several mode texts. Bitmaps are
 * compared through their text form, so a failure shows the slot numbers. The last test covers
 * TestPresence, the counting helper behind the boot-patch and secure-image pair rules.
 */
#include "operators/imagesetrules.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "operators/stirn2packoper.h"
#include "operators/tirn2packoper.h"
#include "operators/tirn3packoper.h"
#include "operators/tirn3pluspackoper.h"
#include "operators/tirn3propackoper.h"
#include "operators/tirn4packoper.h"
#include "operators/tirn4variantpackoper.h"
#include "tests/support/slotbits.h"

namespace tessaly {
namespace {

// Lets each table row list its slots inline. Every case below builds both the selection and the
// present set this way.
ImageBitmap Bits(std::initializer_list<int> slots) { return test::SelectionOf(slots); }

// Turns a bitmap into text such as "{1,2,21}". The check on out.size() > 1 puts no comma before
// the first slot, since out is still just "{" of length 1 at that point.
std::string Describe(const ImageBitmap& bits) {
  std::string out = "{";
  for (int s : test::SetSlots(bits)) out += (out.size() > 1 ? "," : "") + std::to_string(s);
  return out + "}";
}

// Tirn2 slots: 0 SOCV, 1 System Config, 2 Bank0 OTA header (H0), 3-11 bank-0
// images, 14/15 user data, 16 MP RF test, 17 System Config Bank1, 18 Bank1
// OTA header (H1), 19-27 bank-1 images.
const std::vector<int> kBank0 = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const std::vector<int> kBank1 = {18, 19, 20, 21, 22, 23, 24, 25, 26, 27};

// One row of the Tirn2/STirn2 rule tables. Warnings and errors are the exact sets expected, so any
// extra mark fails the row.
struct RuleCase {
  const char* label;
  // For example, a row with mpMode false runs four times, under "OTA", "CFU", lower-case "mp" and
  // the empty text, and each run must give the same marks.
  bool mpMode;  // false: run with every mode that follows the OTA rules
  ImageBitmap selected;
  ImageBitmap present;
  ImageBitmap warnings;
  ImageBitmap errors;
};

// Runs every row through the free function alone, with no operator, so the rules are checked apart
// from any operator state.
void RunRuleCases(std::span<const RuleCase> cases, const ImageSetLayout& layout) {
  for (const RuleCase& c : cases) {
    const std::vector<std::string> modes =
        c.mpMode ? std::vector<std::string>{"MP"} : std::vector<std::string>{"OTA", "CFU", "mp", ""};
    for (const std::string& mode : modes) {
      SCOPED_TRACE(std::string(c.label) + " [mode \"" + mode + "\"]");
      // The same layout serves every mode, so rows that differ only in mode show that the mode
      // text alone picks the rule set.
      const ImageSetMarks marks = CheckImageSetRules(mode, c.selected, c.present, layout);
      EXPECT_EQ(Describe(marks.warnings), Describe(c.warnings));
      EXPECT_EQ(Describe(marks.errors), Describe(c.errors));
    }
  }
}

// The MP rows compare selected with present slot by slot. The other rows split into single-bank
// cases, with no bank-1 header selected, and dual-bank cases, with H1 (slot 18) selected.
TEST(ImageSetRules, Tirn2RulesForEveryModeAndBankCombination) {
  CTirn2PackOper oper;
  // The bound 14 puts user-data slot 14 outside the bank-0 range of the non-MP modes.
  // BankZeroBoundIsAParameter shows this by raising the bound to 16.
  const ImageSetLayout layout = ImageSetLayoutOf(oper.fileTypeMap, 14);
  // Worked dual-bank row: selected {5,6,18,21} with {6,18,21} present. Both banks have a given
  // file, so the missing slot 5 is an error. When bank 0 has no file, as in the row above it, the
  // same gap is only a warning.
  const RuleCase cases[] = {
      {"nothing selected: no marks whatever is given", true, {}, Bits({1, 5, 21}), {}, {}},
      {"nothing selected (other modes)", false, {}, Bits({0, 1, 2, 21}), {}, {}},

      {"MP: selected equals present", true, Bits({0, 1, 2, 5, 14, 16, 18, 21}),
       Bits({0, 1, 2, 5, 14, 16, 18, 21}), {}, {}},
      {"MP: Bank1 APP selected, not given", true, Bits({1, 2, 5, 18, 21}), Bits({1, 2, 5, 18}), {}, Bits({21})},
      {"MP: MP RF test and config bank1 are never marked", true, Bits({1, 5}), Bits({1, 5, 16, 17}), {}, {}},
      {"MP: System Config selected, not given", true, Bits({1, 5}), Bits({5}), {}, Bits({1})},
      {"MP: SOCV mismatch is no rule", true, Bits({0, 5}), Bits({5}), {}, {}},
      {"MP: user data selected, not given", true, Bits({5, 14}), Bits({5}), {}, Bits({14})},
      {"MP: bank-0 image given, not selected", true, Bits({5}), Bits({4, 5}), {}, Bits({4})},

      {"single bank: configuration images and bank-0 header given", false, Bits({0, 1, 2, 5}),
       Bits({0, 1, 2, 5}), {}, Bits({0, 1, 2})},
      {"single bank: Bank0 APP selected, not given", false, Bits({2, 3, 5}), Bits({3}), Bits({5}), {}},
      {"single bank: bank-0 image given, not selected", false, Bits({5}), Bits({5, 6}), Bits({6}), {}},
      {"single bank: bank-0 header selected, not given, is no rule", false, Bits({2, 5}), Bits({5}), {}, {}},
      {"single bank: user data is not in the OTA bank-0 range", false, Bits({5, 14, 15}), Bits({5}), {}, {}},
      {"single bank: bank-1 image selected, not given", false, Bits({5, 21}), Bits({5}), {}, Bits({21})},

      {"dual bank: only bank-1 files, bank-0 gap warns", false, Bits({5, 18, 21}), Bits({18, 21}), Bits({5}), {}},
      {"dual bank: a bank-0 file given, bank-0 gap is an error", false, Bits({5, 6, 18, 21}), Bits({6, 18, 21}),
       {}, Bits({5})},
      {"dual bank: only bank-0 files, bank-1 gap warns", false, Bits({5, 18, 21}), Bits({5}), Bits({18, 21}), {}},
      {"dual bank: no file in either bank, every selected image errs", false, Bits({2, 3, 5, 18, 19, 21}), {},
       {}, Bits({2, 3, 5, 18, 19, 21})},
      {"dual bank: both banks given, both gaps err", false, Bits({4, 5, 18, 20, 21}), Bits({5, 18, 21}), {},
       Bits({4, 20})},
      {"dual bank: configuration images given", false, Bits({0, 1, 18}), Bits({0, 1, 18}), {}, Bits({0, 1})},
      {"dual bank: user data lies in neither bank", false, Bits({14, 18}), Bits({18}), {}, {}},
  };
  // Each row above runs under each of its modes, with its own SCOPED_TRACE label.
  RunRuleCases(cases, layout);
}

// STirn2 slots: 0 SOCV, 1 System Config, 2 H0, 3-11 bank-0 images, 12 bank-0
// upperstack (without the marker), 16 MP RF test, 17 factory code, 18 H1,
// 19-27 bank-1 images, 28 bank-1 upperstack (without the marker). The
// bank-0 range of the other modes reaches up to slot 16.
TEST(ImageSetRules, STirn2RulesReadTheBankZeroRangeUpToSlot16) {
  // The predicate answering false keeps the upperstack rows, slots 12 and 28, in the file type
  // map. The operator at the noUpperstack line answers true, and those slots are no longer images.
  CSTirn2PackOper oper([](std::string_view) { return false; });
  const RuleCase cases[] = {
      {"nothing selected", true, {}, Bits({1, 12, 28}), {}, {}},
      {"MP: bank-0 upperstack selected, not given", true, Bits({1, 5, 12}), Bits({1, 5}), {}, Bits({12})},
      {"MP: bank-1 upperstack given, not selected", true, Bits({18, 21}), Bits({18, 21, 28}), {}, Bits({28})},
      {"MP: MP RF test and factory code are never marked", true, Bits({1, 5}), Bits({1, 5, 16, 17}), {}, {}},
      {"MP: System Config selected, not given", true, Bits({1, 12}), Bits({12}), {}, Bits({1})},

      {"single bank: bank-0 upperstack selected, not given", false, Bits({5, 12}), Bits({5}), Bits({12}), {}},
      {"single bank: factory code and MP RF test are never marked", false, Bits({5, 16}), Bits({5, 17}), {}, {}},
      {"single bank: bank-1 upperstack selected, not given", false, Bits({5, 28}), Bits({5}), {}, Bits({28})},
      {"single bank: bank-0 header and configuration given", false, Bits({0, 1, 2, 5}), Bits({0, 1, 2, 5}), {},
       Bits({0, 1, 2})},

      {"dual bank: only bank-1 files, upperstack gap warns", false, Bits({12, 18, 28}), Bits({18, 28}),
       Bits({12}), {}},
      {"dual bank: the upperstack counts as a bank-0 file", false, Bits({5, 12, 18, 21}), Bits({12}), Bits({18, 21}),
       Bits({5})},
      {"dual bank: both banks given, both gaps err", false, Bits({5, 12, 18, 21, 28}), Bits({12, 18}), {},
       Bits({5, 21, 28})},
      {"dual bank: no file, every selected image errs", false, Bits({2, 12, 18, 28}), {}, {}, Bits({2, 12, 18, 28})},
  };
  // The bank-0 bound comes from the operator's traits rather than the literal 14 used for Tirn2.
  // BankZeroBoundIsAParameter shows a bound of 16 brings slot 14 into the range.
  RunRuleCases(cases, ImageSetLayoutOf(oper.fileTypeMap, CSTirn2PackOper::Traits().otaBank0End));

  // The operator answers with the same rules.
  ImageBitmap warnings, errors;
  // Matches the "single bank: bank-0 upperstack selected, not given" row: slot 12 is selected and
  // missing in an OTA single-bank set, so it warns and nothing errs.
  oper.CheckRequiredImages("OTA", Bits({5, 12}), Bits({5}), warnings, errors);
  EXPECT_EQ(Describe(warnings), "{12}");
  EXPECT_TRUE(errors.None());

  // Without the upperstack rows their slots are no images and never marked.
  CSTirn2PackOper noUpperstack([](std::string_view) { return true; });
  // warnings and errors still hold {12} and none from the call above. Expecting both empty shows
  // the call replaces its outputs rather than adding to them.
  noUpperstack.CheckRequiredImages("MP", Bits({5, 12, 28}), Bits({5}), warnings, errors);
  EXPECT_TRUE(warnings.None());
  EXPECT_TRUE(errors.None());
}

// Only upper-case "MP" picks the MP rules. Any other spelling takes the OTA path.
TEST(ImageSetRules, LowerCaseMpFollowsTheOtaRules) {
  CTirn2PackOper oper;
  const ImageSetLayout layout = ImageSetLayoutOf(oper.fileTypeMap, 14);
  const ImageBitmap selected = Bits({1, 5});
  const ImageBitmap present = Bits({1});
  // Under MP, slot 5 is selected and not given, so it is an error. System Config (slot 1) is
  // selected and given, so it is not marked.
  EXPECT_EQ(Describe(CheckImageSetRules("MP", selected, present, layout).errors), "{5}");
  // Under the OTA rules the same input flips: a given System Config is an error, and the missing
  // bank-0 image 5 only warns.
  const ImageSetMarks lower = CheckImageSetRules("mp", selected, present, layout);
  EXPECT_EQ(Describe(lower.errors), "{1}");
  EXPECT_EQ(Describe(lower.warnings), "{5}");
}

// Same operator and inputs, two bounds. Slot 14 is selected and missing, and it warns only once
// the bound reaches 16.
TEST(ImageSetRules, BankZeroBoundIsAParameter) {
  // STirn2 reads the bank-0 range of the other modes up to slot 16.
  CTirn2PackOper oper;
  const ImageBitmap selected = Bits({5, 14});
  const ImageBitmap present = Bits({5});
  EXPECT_TRUE(CheckImageSetRules("OTA", selected, present, ImageSetLayoutOf(oper.fileTypeMap, 14)).warnings.None());
  EXPECT_EQ(Describe(CheckImageSetRules("OTA", selected, present, ImageSetLayoutOf(oper.fileTypeMap, 16)).warnings),
            "{14}");
}

// Goes through the operator's own entry point rather than the free function with a hand-built
// layout.
TEST(ImageSetRules, OperatorFillsWarningsAndErrorsFromTheRules) {
  CTirn2PackOper oper;
  // Slots 30 and 31 appear in no expected set, so their absence afterwards shows the outputs were
  // cleared first.
  ImageBitmap warnings = Bits({30}), errors = Bits({31});  // stale marks are replaced
  // Traced: 1 and 2 are given, and under OTA single-bank given configuration and header slots are
  // errors. 5 is a selected bank-0 gap, so it warns. 21 is a selected bank-1 image not given, so
  // it errs.
  oper.CheckRequiredImages("OTA", Bits({1, 2, 5, 21}), Bits({1, 2}), warnings, errors);
  EXPECT_EQ(Describe(warnings), "{5}");
  EXPECT_EQ(Describe(errors), "{1,2,21}");
}

// The three operators of generation Tirn3 through CheckRequiredImages.
// Tirn3 and Tirn3Plus: 0 SOCV, 1 System Config, 2 H0, 3-12 bank-0 images
// (13: Tirn3Plus's BT stack patch), 16 MP RF test, 17 Bank1 System Config,
// 18 H1, 19-28 bank-1 images (28 the upperstack, 29 Tirn3Plus's BT stack
// patch). Tirn3Pro: 1 System Config, 2 Boot Patch, 16 MP RF test, 32 H0,
// 33-51 bank 0, 160 H1, 161-179 bank 1.
TEST(ImageSetRules, Tirn3GenerationRulesByModeText) {
  CTirn3PackOper tirn3;
  CTirn3PlusPackOper plus;
  CTirn3ProPackOper pro;
  // The row holds a pointer to one of the three local operators, so one table drives all three
  // classes. The operators outlive the loop below.
  struct Case {
    const char* label;
    CBasePackOper* oper;
    std::vector<std::string> modes;
    ImageBitmap selected;
    ImageBitmap present;
    ImageBitmap warnings;
    ImageBitmap errors;
  };
  // "Other" and "mp" are mode texts the rules don't name. They show how an unknown text is treated
  // for each generation.
  const std::vector<std::string> all = {"MP", "OTA", "CFU", "", "mp", "Other"};
  const Case cases[] = {
      {"Tirn3: nothing selected", &tirn3, all, {}, Bits({0, 1, 2, 5, 21}), {}, {}},
      {"Tirn3Plus: nothing selected", &plus, all, {}, Bits({0, 1, 2, 5, 21}), {}, {}},
      {"Tirn3Pro: nothing selected", &pro, all, {}, Bits({1, 32, 41, 169}), {}, {}},

      {"Tirn3: other mode texts report nothing", &tirn3, {"", "mp", "Other", "ota"}, Bits({2, 5, 18, 21}),
       Bits({0, 1, 2}), {}, {}},
      {"Tirn3: CFU is single-header even with H1 selected", &tirn3, {"CFU"}, Bits({2, 5, 18, 21}),
       Bits({1, 2, 18, 21}), Bits({5}), Bits({1, 2})},
      {"Tirn3: OTA with H1 selected is dual-header", &tirn3, {"OTA"}, Bits({2, 5, 18, 21}), Bits({1, 2, 18, 21}), {},
       Bits({1, 5})},
      {"Tirn3: OTA single-header, H0 and configuration given", &tirn3, {"OTA"}, Bits({0, 2, 5, 12}),
       Bits({0, 1, 2, 5}), Bits({12}), Bits({0, 1, 2})},
      {"Tirn3: MP checks System Config and both banks only", &tirn3, {"MP"}, Bits({0, 1, 5, 12, 16, 17, 21}),
       Bits({5, 28}), {}, Bits({1, 12, 21, 28})},
      {"Tirn3: dual-header, only bank-1 files: bank-0 gaps warn", &tirn3, {"OTA"}, Bits({5, 12, 18, 21}),
       Bits({18, 21}), Bits({5, 12}), {}},
      {"Tirn3: dual-header, no file in either bank: all err", &tirn3, {"OTA"}, Bits({5, 18, 21}), {}, {},
       Bits({5, 18, 21})},

      {"Tirn3Plus: OTA dual, bank-1 upperstack selected without file", &plus, {"OTA"}, Bits({5, 18, 21, 28}),
       Bits({5, 18, 21}), {}, {}},
      {"Tirn3Plus: OTA dual, bank-1 upperstack given, not selected", &plus, {"OTA"}, Bits({5, 18, 21}),
       Bits({5, 18, 21, 28}), {}, {}},
      {"Tirn3Plus: single-header, bank-1 upperstack selected without file", &plus, {"OTA", "CFU", ""}, Bits({5, 28}),
       Bits({5}), {}, Bits({28})},
      {"Tirn3Plus: single-header, bank-1 upperstack given, not selected", &plus, {"OTA", "CFU", ""}, Bits({5}),
       Bits({5, 28}), {}, Bits({28})},
      {"Tirn3Plus: the bank-1 upperstack still counts as a given bank-1 image", &plus, {"OTA"}, Bits({5, 13, 18}),
       Bits({28}), Bits({5, 13}), Bits({18})},
      {"Tirn3Plus: CFU and other texts with H1 selected are strict", &plus, {"CFU", "", "mp", "Other"},
       Bits({5, 13, 18, 21, 28}), Bits({18, 21}), {}, Bits({5, 13})},
      {"Tirn3Plus: CFU without H1 is single-header", &plus, {"CFU", "Other"}, Bits({5, 21}), Bits({1, 21}), Bits({5}),
       Bits({1})},
      {"Tirn3Plus: MP counts the bank-1 upperstack", &plus, {"MP"}, Bits({13, 28}), Bits({13}), {}, Bits({28})},

      {"Tirn3Pro: MP checks bank 0 like bank 1", &pro, {"MP"}, Bits({1, 2, 16, 33, 41, 169}), Bits({41, 170}), {},
       Bits({1, 33, 169, 170})},
      {"Tirn3Pro: every other text is OTA, single-header", &pro, {"OTA", "CFU", "", "mp"}, Bits({32, 41, 51}),
       Bits({1, 2, 32, 41}), Bits({51}), Bits({1, 32})},
      {"Tirn3Pro: dual-header, only bank-1 files", &pro, {"OTA", "CFU", ""}, Bits({41, 160, 169}), Bits({160, 169}),
       Bits({41}), {}},
      {"Tirn3Pro: dual-header, both banks given", &pro, {"OTA"}, Bits({41, 51, 160, 169, 179}),
       Bits({41, 160, 169}), {}, Bits({51, 179})},
  };
  // Each row runs once for each mode text it lists. Rows for the same operator and selection can
  // then expect different marks for different texts.
  for (const Case& c : cases) {
    for (const std::string& mode : c.modes) {
      SCOPED_TRACE(std::string(c.label) + " [mode \"" + mode + "\"]");
      // Slots 200 and 201 lie beyond Tirn3/Tirn3Plus's slot range, and 30/31 appear in no expected
      // set. Their absence after the call shows the outputs are replaced.
      ImageBitmap warnings = Bits({30, 200}), errors = Bits({31, 201});  // replaced by the call
      c.oper->CheckRequiredImages(mode, c.selected, c.present, warnings, errors);
      EXPECT_EQ(Describe(warnings), Describe(c.warnings));
      EXPECT_EQ(Describe(errors), Describe(c.errors));
    }
  }
}

// The Tirn4 operators through CheckRequiredImages. Tirn4: 1 System Config,
// 2 Boot Patch, 16 MP RF test, 32 H0, 33-51 bank 0, 160 H1, 161-179 bank 1
// (no 42 or 170). Variants, table A: 1 System Config, boot patches 2 and
// 130, secure images 3 and 131, secure data 4 and 132, 16 MP RF test, 32
// H0, 36-51 bank 0, 160 H1, 164-179 bank 1 (179 "Bank1 APP Data 6"); VB's
// user data 120-127. Table B: 1, 2-4, 16, 130-132 and the OTA bank files 32
// and 160 (VB: and the user data).
struct Tirn4Case {
  const char* label;
  std::vector<std::string> modes;
  ImageBitmap selected;
  ImageBitmap present;
  ImageBitmap warnings;
  ImageBitmap errors;
};

// Every mode text the Tirn4 tests use, for rows whose marks don't depend on the mode, such as
// "nothing selected".
const std::vector<std::string> kAllModes = {"MP", "OTA", "CFU", "", "mp", "Other"};
// Every text except upper-case "MP": the single-header and dual-header rules apply to each of
// them.
const std::vector<std::string> kUpdateModes = {"OTA", "CFU", "", "mp", "Other"};
// The texts other than "OTA". With them, a dual-header bank without files errs instead of warning,
// as the table A rows show.
const std::vector<std::string> kStrictModes = {"CFU", "", "mp", "Other"};

// Takes the operator by reference, so a layout chosen earlier with SelectLayoutMap applies to
// every row of the call.
void RunTirn4Cases(CBasePackOper& oper, std::span<const Tirn4Case> cases) {
  for (const Tirn4Case& c : cases) {
    for (const std::string& mode : c.modes) {
      SCOPED_TRACE(std::string(c.label) + " [mode \"" + mode + "\"]");
      ImageBitmap warnings = Bits({30, 200}), errors = Bits({31, 201});  // replaced by the call
      oper.CheckRequiredImages(mode, c.selected, c.present, warnings, errors);
      EXPECT_EQ(Describe(warnings), Describe(c.warnings));
      EXPECT_EQ(Describe(errors), Describe(c.errors));
    }
  }
}

// Tirn4's slot table is the one given for Tirn3Pro. Its rows repeat the Tirn3Pro rows apart from
// the MP slot without an image type.
TEST(ImageSetRules, Tirn4TakesTirn3ProsRulesForEveryTextButMp) {
  CTirn4PackOper oper;
  const Tirn4Case cases[] = {
      {"nothing selected", kAllModes, {}, Bits({1, 32, 41, 169}), {}, {}},
      {"MP: both banks and System Config; Boot Patch and MP RF never", {"MP"}, Bits({1, 2, 16, 33, 41, 169}),
       Bits({41, 171}), {}, Bits({1, 33, 169, 171})},
      {"MP: a slot without an image type is never marked", {"MP"}, Bits({41, 42}), Bits({41, 170}), {}, {}},
      {"single-header: System Config and H0 given err, bank-0 gaps warn", kUpdateModes, Bits({32, 41, 51}),
       Bits({1, 2, 32, 41}), Bits({51}), Bits({1, 32})},
      {"single-header: bank-1 mismatches err", kUpdateModes, Bits({41, 169}), Bits({41, 171}), {}, Bits({169, 171})},
      {"dual-header: only bank-1 files, bank-0 gaps warn", kUpdateModes, Bits({41, 160, 169}), Bits({160, 169}),
       Bits({41}), {}},
      {"dual-header: both banks given, both gaps err", kUpdateModes, Bits({41, 51, 160, 169, 179}),
       Bits({1, 41, 160, 169}), {}, Bits({1, 51, 179})},
  };
  RunTirn4Cases(oper, cases);
}

// Table A is the variant's default layout. No SelectLayoutMap call precedes these rows.
TEST(ImageSetRules, Tirn4VariantsTableA) {
  Tirn4PackOper_6012KPE oper;
  const Tirn4Case cases[] = {
      {"nothing selected", kAllModes, {}, Bits({1, 2, 3, 32, 41, 130, 169}), {}, {}},

      {"MP: System Config, bank 0 and the three pairs mismatched", {"MP"}, Bits({1, 2, 3, 32, 41, 130, 132}),
       Bits({2, 4, 32, 51, 130}), {}, Bits({1, 3, 4, 41, 51, 132})},
      {"MP: every given bank-1 image errs, selected or not", {"MP"}, Bits({1, 2, 32, 130, 160, 169}),
       Bits({1, 2, 32, 130, 160, 175}), {}, Bits({160, 175})},
      {"MP: MP RF test is never marked", {"MP"}, Bits({1, 16}), Bits({1}), {}, {}},

      {"both boot patches and no bank image: nothing", kUpdateModes, Bits({1, 2, 3, 32, 41, 130, 160, 169}),
       Bits({1, 2, 130}), {}, {}},
      {"one boot patch and no bank image: only the other, unselected", kUpdateModes, Bits({41}), Bits({2}), {},
       Bits({130})},
      {"one boot patch and no bank image: the other, selected", kUpdateModes, Bits({2, 32, 41, 130, 160}),
       Bits({1, 130}), {}, Bits({2})},
      {"one boot patch with a bank image: the other errs and the checks go on", {"OTA", "CFU"}, Bits({41, 51}),
       Bits({2, 41}), Bits({51}), Bits({130})},
      {"bank 1 up to APP Data 6 counts as a bank image", kUpdateModes, Bits({160, 179}), Bits({130, 179}), {},
       Bits({2, 160})},
      {"neither boot patch: selected ones warn and the checks go on", kUpdateModes, Bits({2, 32, 41, 51, 130, 169}),
       Bits({1, 32, 41}), Bits({2, 51, 130}), Bits({1, 32, 169})},

      {"single-header: bank-0 secure pair warns, bank-1 secure pair given errs", kUpdateModes, Bits({3, 4, 41}),
       Bits({41, 131, 132}), Bits({3, 4}), Bits({131, 132})},

      {"dual-header OTA: a bank without files only warns", {"OTA"}, Bits({41, 51, 160, 169}), Bits({160, 169}),
       Bits({41, 51}), {}},
      {"dual-header, other texts: every bank gap errs", kStrictModes, Bits({41, 51, 160, 169}), Bits({160, 169}), {},
       Bits({41, 51})},
      {"dual-header: System Config given errs", kUpdateModes, Bits({1, 41, 160, 169}), Bits({1, 41, 160, 169}), {},
       Bits({1})},
      {"dual-header: one secure image given requires the other", kUpdateModes, Bits({41, 160, 169}),
       Bits({3, 41, 160, 169}), Bits({3}), Bits({131})},
      {"dual-header: secure data pair selected, neither given, warns", kUpdateModes, Bits({4, 41, 132, 160, 169}),
       Bits({41, 160, 169}), Bits({4, 132}), {}},
  };
  RunTirn4Cases(oper, cases);
}

// Table B maps far fewer image types, so slots outside it, such as the bank images 41 and 169, are
// not judged.
TEST(ImageSetRules, Tirn4VariantsTableBReportsOnlyTheBootAreaAndSystemConfig) {
  Tirn4PackOper_6012KPE oper;
  // Switches the operator to table B. The last test checks that this leaves 10 rows in
  // fileTypeMap.
  oper.SelectLayoutMap(true);
  const Tirn4Case cases[] = {
      {"the OTA bank files are never reported", kUpdateModes, Bits({1, 2, 32, 130, 160}), Bits({1, 3, 32, 160}),
       Bits({2, 3, 130}), Bits({1})},
      {"MP: System Config and the pairs", {"MP"}, Bits({1, 2, 32, 160}), Bits({2, 4, 32, 160}), {}, Bits({1, 4})},
      {"one boot patch: the other, and nothing else", kUpdateModes, Bits({1, 32}), Bits({2, 32}), {}, Bits({130})},
      {"the bank-1 header never counts as selected", kUpdateModes, Bits({3, 160}), Bits({131, 160}), Bits({3}),
       Bits({131})},
  };
  RunTirn4Cases(oper, cases);
}

// Slots 120 to 127 are VB's user data. They appear in the selected and present sets of every row,
// and no row expects them to be marked.
TEST(ImageSetRules, Tirn4VbUserDataAreNeverReported) {
  CTirn4PackOper_VB oper;
  const Tirn4Case cases[] = {
      {"MP", {"MP"}, Bits({1, 41, 120, 127}), Bits({1, 41, 121}), {}, {}},
      {"single-header", kUpdateModes, Bits({41, 120}), Bits({41, 125}), {}, {}},
      {"dual-header", kUpdateModes, Bits({41, 120, 160, 169}), Bits({41, 125, 160, 169}), {}, {}},
      {"user data are no bank image for the boot-patch step", kUpdateModes, Bits({41}), Bits({2, 125}), {},
       Bits({130})},
  };
  RunTirn4Cases(oper, cases);
  // The same rows must hold under table B, where user data are among the table's few rows.
  oper.SelectLayoutMap(true);
  RunTirn4Cases(oper, cases);
}

// Presence counting, traced from the rows: '&' is true when every listed slot is present (an empty
// list counts), '|' when any is, and '^' when the pair differs, so {3,131} gives true and
// both-present {2,130} or neither {4,132} give false. A slot of -1 is never present, and any other
// operator character gives false.
TEST(ImageSetRules, TestPresenceCountsTheGivenImages) {
  const ImageBitmap present = Bits({2, 3, 130});
  const struct {
    std::vector<int32_t> slots;
    char op;
    bool result;
  } cases[] = {
      {{}, '&', true},         {{2, 130}, '&', true},   {{2, 131}, '&', false}, {{2, -1}, '&', false},
      {{}, '|', false},        {{4, 131}, '|', false},  {{4, 130}, '|', true},  {{-1, 3}, '|', true},
      {{}, '^', false},        {{2, 130}, '^', false},  {{3, 131}, '^', true},  {{4, 132}, '^', false},
      {{2, 130}, 'x', false},  {{2}, '\0', false},
  };
  // The message prints the operator and the slots, since the bitmap alone doesn't show which row
  // failed.
  for (const auto& c : cases) {
    std::string slots;
    for (const int32_t s : c.slots) slots += std::to_string(s) + " ";
    EXPECT_EQ(TestPresence(present, c.slots, c.op), c.result) << c.op << " over " << slots;
  }

  // The operator's form looks the names up in the active layout.
  Tirn4PackOper_6012KPE oper;
  // The named form resolves each image name to its slot in the active layout. In table A the boot
  // patches sit at 2 and 130, both in present.
  const std::vector<std::string> boot = {"Bank0 Boot Patch Image", "Bank1 Boot Patch Image"};
  const std::vector<std::string> app = {"Bank0 APP Image", "Bank1 APP Image"};
  // Both boot-patch slots, 2 and 130, are in present, so '&' holds.
  EXPECT_TRUE(oper.TestPresence(present, boot, '&'));
  EXPECT_TRUE(oper.IsPresent(present, "Bank0 Secure APP Image"));
  EXPECT_FALSE(oper.IsPresent(present, "Bank0 Secure Patch Image"));
  // Bank0 APP is slot 41 here, while the Bank1 APP Image's slot is missing from the set. So '&'
  // fails and '^' holds, since exactly one of the two is present.
  EXPECT_FALSE(oper.TestPresence(Bits({41}), app, '&'));
  EXPECT_TRUE(oper.TestPresence(Bits({41}), app, '^'));
  // From here on, names are looked up in table B.
  oper.SelectLayoutMap(true);
  // Slot 41 is set, yet the name is not found there, so the image counts as absent.
  EXPECT_FALSE(oper.IsPresent(Bits({41}), "Bank0 APP Image"));
  // Even with 41 and 169 both set, '|' finds neither APP image present in table B.
  EXPECT_FALSE(oper.TestPresence(Bits({41, 169}), app, '|'));
  EXPECT_EQ(oper.fileTypeMap.size(), 10u);
}

}  // namespace
}  // namespace tessaly
