/*
 * Tests the chip-type dialog, whose combo box is filled from a library looked up in the
 * executable's folder, replaced here by a chosen folder. Each case checks the offered names, the
 * preselected entry, the code GetICType gives after OK, and any trace line from a failed load. The
 * fixture sends trace lines into a vector in SetUp, and TearDown clears both test hooks. Run
 * queues a session on the fake host, then runs the dialog modally, and the session clicks or
 * selects as a user would. ChipNameToCode is also checked against a name table.
 */
#include "app/ictypeselectdlg.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/chipnames.h"
#include "platform/exedir.h"
#include "platform/trace.h"
#include "tests/support/fakehost.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

using Dlg = CICTypeSelectDlg;

// Expected from the shipped library, an empty folder and the stub without the export; its first
// entry confirms as 0x6093C.
const std::vector<std::string> kList6093C = {
    "ZVQ6093C/ZVQ6083C", "ZVQ6093D", "ZVQ6093E", "ZVQ6013F", "ZVQ6093G_VA",
    "ZVQ6093G_VB", "ZVQ6083H", "ZVQ6012KPE", "ZVQ6012RDM", "ZVQ6013LSX"};
// Expected from the "minus1" stub; its first entry, ZVQ6093A, confirms as 0x6093A.
const std::vector<std::string> kListAll = {
    "ZVQ6093A", "ZVQ6093C/ZVQ6083C", "ZVQ6093D", "ZVQ6093E", "ZVQ6013F",
    "ZVQ6093G_VA", "ZVQ6093G_VB", "ZVQ6012KPE", "ZVQ6012RDM", "ZVQ6013LSX"};

// Stands a folder in for the executable's and collects the trace.
class ChipTypeDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTraceSinkForTesting([this](std::string_view line) { trace.emplace_back(line); });
  }
  // Both hooks are reset so that a later test neither traces into this fixture's destroyed vector
  // nor keeps this test's folder.
  void TearDown() override {
    SetTraceSinkForTesting({});
    SetExecutableDirForTesting({});
  }
  // Runs the dialog once: `session` acts on it as a user would.
  int32_t Run(Dlg& dlg, std::function<void(Dlg&)> session) {
    // The cast holds only because Run passes the same Dlg to RunModal.
    host.modalSessions.push_back([session](ModalDialog& m) { session(static_cast<Dlg&>(m)); });
    return host.RunModal(dlg);
  }
  static void Confirm(Dlg& d) { d.UserClick(IDOK); }

  test::FakeHost host;
  std::vector<std::string> trace;
};

// One row per stub folder below TESSALY_MARROWBY_STUBS.
struct LibraryCase {
  const char* folder;  // below the stub root; the executable's stand-in
  std::vector<std::string> list;
  int32_t confirmed;  // GetICType after Confirm on the preselected entry
  const char* traceStart;  // "" when nothing is traced
};

TEST_F(ChipTypeDialogTest, ListFollowsTheLibrary) {
  const std::string stubs = TESSALY_MARROWBY_STUBS;
  const LibraryCase cases[] = {
      {"6093A", {"ZVQ6093A"}, 0x6093A, ""},
      {"minus1", kListAll, 0x6093A, ""},
      {"6093D", {}, -1, ""},
      {"noexport", kList6093C, 0x6093C, "Load ShowSelection failed ("},
  };
  for (const LibraryCase& c : cases) {
    SCOPED_TRACE(c.folder);
    trace.clear();
    SetExecutableDirForTesting(stubs + "/" + c.folder);
    Dlg dlg;
    EXPECT_EQ(Run(dlg, Confirm), IDOK);
    const ControlState& combo = dlg.Control(Dlg::IDC_COMBO_IC_TYPE);
    EXPECT_EQ(combo.items, c.list);
    // An empty list leaves no selection, and the 6093D stub then confirms as -1.
    EXPECT_EQ(combo.selection, c.list.empty() ? -1 : 0);
    EXPECT_EQ(dlg.GetICType(), c.confirmed);
    if (*c.traceStart == '\0') {
      EXPECT_TRUE(trace.empty());
    } else {
      ASSERT_EQ(trace.size(), 1u);
      // An rfind at position 0 checks that the line starts with the prefix.
      EXPECT_EQ(trace[0].rfind(c.traceStart, 0), 0u) << trace[0];
      EXPECT_EQ(trace[0].back(), '\n');
    }
  }
}

TEST_F(ChipTypeDialogTest, ShippedLibraryAndNoLibraryOfferTheSameChips) {
  SetExecutableDirForTesting(TESSALY_BUILD_DIR);  // dll/libMarrowby.so of this build
  Dlg shipped;
  EXPECT_EQ(Run(shipped, Confirm), IDOK);
  EXPECT_TRUE(trace.empty());

  test::TempDir empty;  // no dll folder at all
  SetExecutableDirForTesting(empty.path());
  Dlg none;
  EXPECT_EQ(Run(none, Confirm), IDOK);
  EXPECT_EQ(none.Control(Dlg::IDC_COMBO_IC_TYPE).items, kList6093C);
  EXPECT_EQ(shipped.Control(Dlg::IDC_COMBO_IC_TYPE).items, kList6093C);
  EXPECT_EQ(none.GetICType(), 0x6093C);
  ASSERT_EQ(trace.size(), 1u);
  // The trace starts with the folder, then "/:" and the message, and names the library file
  // somewhere before ")\n".
  const std::string expected = empty.path().string() + "/:Load dll failed (";
  EXPECT_EQ(trace[0].rfind(expected, 0), 0u) << trace[0];
  EXPECT_NE(trace[0].find("libMarrowby.so"), std::string::npos) << trace[0];
  EXPECT_EQ(trace[0].substr(trace[0].size() - 2), ")\n");
}

// Percent signs in the folder must show up as text and not be read as format directives.
TEST_F(ChipTypeDialogTest, FolderWithPercentSignsReachesTheTraceLiterally) {
  test::TempDir dir;
  const auto folder = dir / "100%s%n%d%";
  std::filesystem::create_directories(folder);
  SetExecutableDirForTesting(folder);
  Dlg dlg;
  Run(dlg, Confirm);
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].rfind(folder.string() + "/:Load dll failed (", 0), 0u) << trace[0];
}

TEST_F(ChipTypeDialogTest, ChoiceAndCancel) {
  test::TempDir empty;
  SetExecutableDirForTesting(empty.path());
  Dlg dlg;
  // Each run fills the list afresh; the choice is read from the selection.
  EXPECT_EQ(Run(dlg, [](Dlg& d) { d.UserSelect(Dlg::IDC_COMBO_IC_TYPE, 6); Confirm(d); }), IDOK);
  // Index 6 of kList6093C is ZVQ6083H, which maps to 0x6093F and not to a code of its own.
  EXPECT_EQ(dlg.GetICType(), 0x6093F);  // ZVQ6083H
  EXPECT_EQ(Run(dlg, [](Dlg& d) { d.UserSelect(Dlg::IDC_COMBO_IC_TYPE, 8); Confirm(d); }), IDOK);
  EXPECT_EQ(dlg.GetICType(), 0x60121);  // ZVQ6012RDM
  // After three runs there are still ten entries, so each run replaces the list rather than adding
  // to it.
  EXPECT_EQ(dlg.Control(Dlg::IDC_COMBO_IC_TYPE).items.size(), 10u);

  EXPECT_EQ(Run(dlg, [](Dlg& d) {
              d.UserSelect(Dlg::IDC_COMBO_IC_TYPE, 1);
              d.UserClick(IDCANCEL);
            }),
            IDCANCEL);
  // Cancel, or a session that closes with no click, keeps the code from the last confirmed run.
  EXPECT_EQ(dlg.GetICType(), 0x60121);  // untouched by Cancel
  EXPECT_EQ(Run(dlg, [](Dlg&) {}), IDCANCEL);  // closed without an answer
  EXPECT_EQ(dlg.GetICType(), 0x60121);
}

TEST(ChipNameToCode, PartNumbers) {
  const std::pair<const char*, int32_t> cases[] = {
      {"ZVQ6093A", 0x6093A},     {"ZVQ6093C/ZVQ6083C", 0x6093C}, {"ZVQ6093D", 0x6093D},
      {"ZVQ6093E", 0x6093E},     {"ZVQ6013F", 0x6013F},          {"ZVQ6093G_VA", 0x609310},
      {"ZVQ6093G_VB", 0x609311}, {"ZVQ6083H", 0x6093F},          {"ZVQ6012KPE", 0x60120},
      {"ZVQ6012RDM", 0x60121},   {"ZVQ6013LSX", 0x60130},        {"", -1},
      {"zvq6093d", -1},          {"ZVQ6093C", -1},               {"6093C", -1},
      {"ZVQ6093D ", -1},
  };
  // The -1 rows show an exact, case-sensitive match: no trailing space, and only the whole
  // "ZVQ6093C/ZVQ6083C", never one half of it.
  for (const auto& [name, code] : cases) EXPECT_EQ(Dlg::ChipNameToCode(name), code) << name;
  // Every entry any list offers has a code.
  for (const auto& list : {kList6093C, kListAll})
    for (const std::string& name : list) EXPECT_NE(Dlg::ChipNameToCode(name), -1) << name;
}

}  // namespace
}  // namespace tessaly
