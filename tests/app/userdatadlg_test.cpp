/*
 * Tests the dialog that keeps user-data files as rows of path, flash address and size, and reports
 * rows it refuses. The fixture builds each dialog against a fake host, which records messages,
 * file-chooser requests and queued modal sessions, plus a settings store and a temporary folder. A
 * lambda reads `job` on each call, so flipping that field switches the dialog between job lines
 * ending in "\r\n" and message boxes. Tests edit cells through simulated double-click, typing and
 * commit, click buttons, or queue scripted sessions before RunModal. They then check cell text,
 * cell colours, stored keys and messages. Rows exist only after CreateHidden or RunModal, and
 * SetAddressRange must come first to affect them.
 */
#include "app/userdatadlg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/ini.h"
#include "tests/support/dacoverride.h"
#include "tests/support/fakehost.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// The colour GetCellColor reports for a refused cell; a cell that is not marked reports 0.
constexpr uint32_t kRed = 255;
// MakeDialog uses this as both the flash base and the first free address, so the offset "40000"
// resolves to 0x00840000.
constexpr uint32_t kBase = 0x00800000;
// The settings section under which the dialog keeps its row count and its numbered address and
// path keys.
constexpr const char* kSection = "FileSelect";

class UserDataDlgTest : public ::testing::Test {
 protected:
  // The lambda reads `job` when the dialog calls it, not when the dialog is built, so a test may
  // set `job` after MakeDialog. SetAddressRange takes the base, the first free address and the
  // flash end.
  std::unique_ptr<CUserDataDlg> MakeDialog(SettingsStore& settings) {
    auto dlg = std::make_unique<CUserDataDlg>(host, settings, [this] { return job; });
    dlg->SetAddressRange(kBase, kBase, 0xFFFFFFFF);
    return dlg;
  }
  // Uses the fixture's in-memory store, which tests can fill with StoreRows before the dialog
  // opens.
  std::unique_ptr<CUserDataDlg> MakeDialog() { return MakeDialog(store); }

  // A data file of `size` bytes in the test folder.
  std::string File(const std::string& name, size_t size) {
    // Every byte is 0x5A; only the size matters to the dialog, which shows it in the size column.
    return dir.Write(name, std::vector<uint8_t>(size, 0x5A)).string();
  }

  // Writes the count key and one ADDRi/PATHi pair per row, starting at index 0. Tests may
  // overwrite the count afterwards to try counts that do not match the rows.
  void StoreRows(const std::vector<std::pair<std::string, std::string>>& rows) {
    store.Write(CUserDataDlg::kSettingsPath, kSection, "UIS_EXTFLASH_FILE_NUM", std::to_string(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
      store.Write(CUserDataDlg::kSettingsPath, kSection, "UIS_EXTFLASH_ADDR" + std::to_string(i), rows[i].first);
      store.Write(CUserDataDlg::kSettingsPath, kSection, "UIS_EXTFLASH_PATH" + std::to_string(i), rows[i].second);
    }
  }
  std::string Stored(const std::string& key) {
    return store.Read(CUserDataDlg::kSettingsPath, kSection, key, "<none>");
  }

  // The user edits a cell in place.
  static void Type(CUserDataDlg& dlg, int32_t row, int32_t column, const std::string& text) {
    // Goes through the list control as a user would, so the dialog's checks run on commit exactly
    // as for a real edit.
    CEditListCtrl& list = dlg.m_listCtrl;
    ASSERT_EQ(list.OnDoubleClick(row, column), DoubleClickResult::EditorOpened);
    list.EditorTyped(text);
    list.CommitEdit();
  }
  // Each pair is (path, address); the name is set to a value the dialog is expected not to use.
  static PackConfig JobWith(const std::vector<std::pair<std::string, std::string>>& files) {
    PackConfig job;
    for (const auto& [path, address] : files) {
      UserDataInfo info;
      info.path = path;
      info.address = address;
      info.name = "ignored.bin";
      job.userData.push_back(info);
    }
    return job;
  }
  // Queues a session for the fake host's next RunModal that clicks the given control inside the
  // running dialog.
  void ClickInNextRun(int32_t id) {
    fake.modalSessions.push_back([id](ModalDialog& d) { static_cast<CUserDataDlg&>(d).UserClick(id); });
  }
  // Only the texts are kept, so a test can compare the whole sequence of messages in one
  // assertion.
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> out;
    for (const auto& m : fake.messages) out.push_back(m.text);
    return out;
  }

  // Records messages, file choices, file-chooser requests and queued modal sessions.
  test::FakeHost fake;
  // Declared after `fake`, so `fake` is already built when this member is initialized from it.
  Host host = fake.host();
  MemorySettingsStore store;
  test::TempDir dir;
  // False selects message boxes; true selects job lines.
  bool job = false;
};

// Checks the control texts, the list's columns and the opening state, then shows how
// SetAddressRange sets the first free address.
TEST_F(UserDataDlgTest, TemplateAndColumns) {
  auto dlg = MakeDialog();
  EXPECT_EQ(dlg->Caption(), "UserData");
  EXPECT_EQ(dlg->GetWindowText(CUserDataDlg::IDC_BUTTON_BROWSE), "Browse");
  EXPECT_EQ(dlg->GetWindowText(CUserDataDlg::IDC_BUTTON_REMOVE_ALL), "Remove All");
  EXPECT_EQ(dlg->GetWindowText(CUserDataDlg::IDC_BUTTON_REMOVE), "Remove");
  EXPECT_EQ(dlg->GetWindowText(IDOK), "Confirm");
  EXPECT_EQ(dlg->GetWindowText(IDCANCEL), "Cancel");
  // Column 0 has width 0, so only path, address and size are visible.
  ASSERT_EQ(dlg->m_listCtrl.GetColumnCount(), 4);
  EXPECT_EQ(dlg->m_listCtrl.GetDlgCtrlID(), 1094);
  EXPECT_EQ(dlg->m_listCtrl.Columns()[0].width, 0);
  EXPECT_EQ(dlg->m_listCtrl.Columns()[1].heading, "File Path");
  EXPECT_EQ(dlg->m_listCtrl.Columns()[3].heading, "Size");
  dlg->CreateHidden();
  // An opening with nothing stored: only the empty row.
  EXPECT_EQ(dlg->m_listCtrl.GetItemCount(), 1);
  // The path cell and the hex-filtered address cell let the empty row take input directly.
  EXPECT_EQ(dlg->m_listCtrl.FindCell(0, 1)->kind, kCellPath);
  EXPECT_EQ(dlg->m_listCtrl.FindCell(0, 2)->inputFilter, kFilterHex);

  // A first free address above the base is kept: 0x00900000.
  dlg->SetAddressRange(0x00800000, 0x00900000, 0x00A00000);
  EXPECT_EQ(dlg->FirstFreeAddress(), 0x00900000u);
  // A first free address below the base falls back to the base, 0x00800000.
  dlg->SetAddressRange(0x00800000, 0x00100000, 0x00A00000);
  EXPECT_EQ(dlg->FirstFreeAddress(), 0x00800000u);
  EXPECT_EQ(dlg->FlashEnd(), 0x00A00000u);
}

// Every case uses a fresh dialog, so each result comes from a single check on the empty row.
TEST_F(UserDataDlgTest, AddressTable) {
  struct Case {
    const char* text;
    const char* cell;
    bool red;
  };
  // Values below the base read as offsets, for example 0x40000 + 0x00800000 = 0x00840000; others
  // are absolute. A refused value is shown as "0x" plus the text as typed and marked red.
  const Case cases[] = {
      {"40000", "0x00840000", false},                                            // an offset from the flash base
      {"0x00801000", "0x00801000", false},  {"0X801000", "0x00801000", false},   // either prefix
      {"801000", "0x00801000", false},      {"abc000", "0x00abc000", false},     // digits kept as typed
      {"0", "0x00800000", false},           {"0x00801004", "0x00801004", true},  // not on a 4 KiB boundary
      {"123456789", "0x123456789", true},                                        // nine digits
      {"0x123456789", "0x123456789", true}, {"80000000", "0x80000000", true},    // reads as 0x7FFFFFFF
      {"FFFFF000", "0xFFFFF000", true},     {"1000G", "0x1000G", true},          // not a hex digit
      {"hello", "0xhello", true},           {" 0x1000", "0x 0x1000", true},     {"0x", "0x", true},  // no digit at all
  };
  // SCOPED_TRACE prints the input text when a case fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto dlg = MakeDialog();
    dlg->CreateHidden();
    dlg->CheckUserDataAddress(0, c.text);
    EXPECT_EQ(dlg->m_listCtrl.GetItemText(0, 2), c.cell);
    EXPECT_EQ(dlg->m_listCtrl.GetCellColor(0, 2, 1), c.red ? kRed : 0u);
  }
  // A red cell turns black again when corrected.
  auto dlg = MakeDialog();
  dlg->CreateHidden();
  // 0x801004 is not on a 4 KiB boundary and turns red. 0x801000 is on one, so the cell is
  // rewritten and its mark cleared.
  dlg->CheckUserDataAddress(0, "1004");
  dlg->CheckUserDataAddress(0, "1000");
  EXPECT_EQ(dlg->m_listCtrl.GetCellColor(0, 2, 1), 0u);
  EXPECT_EQ(dlg->m_listCtrl.GetItemText(0, 2), "0x00801000");
}

// A committed edit of the address cell goes through the same check as CheckUserDataAddress.
TEST_F(UserDataDlgTest, TypedAddressGoesThroughTheCheck) {
  StoreRows({{"", File("a.bin", 0x10)}});
  auto dlg = MakeDialog();
  dlg->CreateHidden();
  // The offset 0x40000 from the base becomes 0x00840000.
  Type(*dlg, 0, 2, "40000");
  EXPECT_EQ(dlg->m_listCtrl.GetItemText(0, 2), "0x00840000");
  // 0x840004 is off a 4 KiB boundary, so the cell keeps the typed digits behind "0x" rather than
  // the resolved address.
  Type(*dlg, 0, 2, "40004");
  EXPECT_EQ(dlg->m_listCtrl.GetItemText(0, 2), "0x40004");
  EXPECT_EQ(dlg->m_listCtrl.GetCellColor(0, 2, 1), kRed);
  EXPECT_TRUE(fake.messages.empty());  // marked, not reported, while editing
}

// A base of 0xFFF00000 puts the end of the 32-bit space only 1 MiB above it.
TEST_F(UserDataDlgTest, AddressesPastFourGiBAreRefused) {
  auto dlg = MakeDialog();
  dlg->SetAddressRange(0xFFF00000, 0xFFF00000, 0xFFFFFFFF);
  dlg->CreateHidden();
  dlg->CheckUserDataAddress(0, "100000");  // 0xFFF00000 + 0x100000 = 4 GiB
  EXPECT_EQ(dlg->m_listCtrl.GetItemText(0, 2), "0x100000");
  EXPECT_EQ(dlg->m_listCtrl.GetCellColor(0, 2, 1), kRed);
  // 0xFFF00000 + 0xF0000 = 0xFFFF0000 fits, so the cell is accepted and its red mark cleared.
  dlg->CheckUserDataAddress(0, "F0000");
  EXPECT_EQ(dlg->m_listCtrl.GetItemText(0, 2), "0xFFFF0000");
  EXPECT_EQ(dlg->m_listCtrl.GetCellColor(0, 2, 1), 0u);

  // A file up to the last 4 KiB leaves no free address for the next one.
  StoreRows({{"0xFFFFF000", File("a.bin", 0x800)}});
  // The file covers 0xFFFFF000 to 0xFFFFF800. Rounding up to the next 4 KiB gives 0x100000000,
  // which the empty address in row 1 takes and the check refuses.
  auto full = MakeDialog();
  full->SetAddressRange(0xFFF00000, 0xFFF00000, 0xFFFFFFFF);
  full->CreateHidden();
  full->CheckUserDataAddress(1, "");
  EXPECT_EQ(full->NextFreeAddress(), 0x100000000u);
  EXPECT_EQ(full->m_listCtrl.GetItemText(1, 2), "0x100000000");
  EXPECT_EQ(full->m_listCtrl.GetCellColor(1, 2, 1), kRed);
}

// The stored file ends at 0x801000 + 0x800 = 0x801800, which rounds up to the next 4 KiB boundary.
TEST_F(UserDataDlgTest, NewFilesGetTheNextFreeAddress) {
  StoreRows({{"0x00801000", File("a.bin", 0x800)}});
  auto dlg = MakeDialog();
  dlg->CreateHidden();
  ASSERT_EQ(dlg->m_listCtrl.GetItemCount(), 2);
  // Sizes are shown in hex without padding.
  EXPECT_EQ(dlg->m_listCtrl.GetItemText(0, 3), "0x800");

  // Browse puts the new files before the empty row.
  fake.fileChoices.push_back({File("b.bin", 0x1234), "", File("c.bin", 1)});
  // The empty string among the choices adds no row, so only b.bin and c.bin arrive. That makes 2 +
  // 2 rows.
  ASSERT_TRUE(dlg->UserClick(CUserDataDlg::IDC_BUTTON_BROWSE));
  ASSERT_EQ(fake.fileChoosers.size(), 1u);
  EXPECT_TRUE(fake.fileChoosers[0].multiSelect);
  EXPECT_EQ(fake.fileChoosers[0].filter, "Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||");
  CEditListCtrl& list = dlg->m_listCtrl;
  ASSERT_EQ(list.GetItemCount(), 4);
  // b.bin starts at 0x802000 and ends at 0x803234. c.bin therefore starts at 0x804000, and its
  // single byte puts the next free address at 0x805000.
  EXPECT_EQ(list.GetItemText(1, 2), "0x00802000");
  EXPECT_EQ(list.GetItemText(1, 3), "0x1234");
  EXPECT_EQ(list.GetItemText(2, 2), "0x00804000");
  EXPECT_EQ(list.GetItemText(2, 3), "0x1");
  EXPECT_EQ(list.GetItemText(3, 1), "");

  // A path typed into the empty row, and an address cell cleared.
  Type(*dlg, 3, 1, File("d.bin", 0x10));
  // A path committed into the empty row gets the next free address, and a new empty row is
  // appended.
  EXPECT_EQ(list.GetItemText(3, 2), "0x00805000");
  EXPECT_EQ(list.GetItemCount(), 5);
  // Rows 0 to 2 end at 0x804001, which rounds up to 0x805000 again.
  Type(*dlg, 3, 2, "");
  // Every row but the last counts, the cleared one with its size from 0.
  EXPECT_EQ(list.GetItemText(3, 2), "0x00805000");
}

// Each refused path marks the path cell red and leaves the size cell empty.
TEST_F(UserDataDlgTest, BadFilesAreMarkedRed) {
  const std::string big = (dir / "big.bin").string();
  { std::ofstream(big, std::ios::binary).put('x'); }
  // The stream is closed by the end of the block above before resize_file grows the file.
  fs::resize_file(big, uint64_t{1} << 32);  // sparse: 4 GiB is one byte too long for a size cell
  fs::create_directory(dir / "folder");
  const std::string paths[] = {(dir / "missing.bin").string(), (dir / "folder").string(), big, ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    auto dlg = MakeDialog();
    dlg->CreateHidden();
    // For the empty path, the row is given some text first, then UpdateUserDataSize is called
    // directly with an empty path.
    Type(*dlg, 0, 1, path.empty() ? "x" : path);
    if (path.empty()) dlg->UpdateUserDataSize(0, "");
    EXPECT_EQ(dlg->m_listCtrl.GetCellColor(0, 1, 1), kRed);
    EXPECT_EQ(dlg->m_listCtrl.GetItemText(0, 3), "");
  }
}

// The rows are stored out of address order, so the check must sort them before it compares
// neighbours.
TEST_F(UserDataDlgTest, ConfirmChecksOverlaps) {
  struct Case {
    const char* what;
    uint32_t firstSize;
    bool job;
    int32_t result;
    const char* message;
  };
  // A first file of 0x1000 bytes ends exactly where b.bin starts, which is allowed. One more byte
  // overlaps.
  const Case cases[] = {
      {"touching", 0x1000, false, IDOK, nullptr},
      {"overlapping", 0x1001, false, IDCANCEL, "Overlapping Exists!"},
      {"overlapping in a job", 0x1001, true, IDCANCEL, "Overlapping Exists!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.messages.clear();
    job = c.job;
    // A fresh store for each case, so no keys are left over from the case before.
    store = MemorySettingsStore();
    StoreRows({{"0x00802000", File("b.bin", 0x1000)}, {"0x00801000", File("a.bin", c.firstSize)}});
    auto dlg = MakeDialog();
    ClickInNextRun(IDOK);
    // When the scripted session leaves the dialog open, RunModal reports IDCANCEL.
    EXPECT_EQ(fake.RunModal(*dlg), c.result);
    if (c.message) {
      ASSERT_EQ(fake.messages.size(), 1u);
      EXPECT_EQ(fake.messages[0].text, c.message);
      EXPECT_EQ(fake.messages[0].caption, "QVXMPTessaly");
      EXPECT_FALSE(dlg->ModalEnded());  // the dialog stays open
    } else {
      EXPECT_TRUE(fake.messages.empty());
    }
    // Ranges are sorted by start and are half-open: [address, address + size).
    const auto ranges = dlg->GetSortedUserDataRanges();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], (std::pair<uint64_t, uint64_t>{0x801000, 0x801000 + c.firstSize}));
  }
}

// With only the empty row, Confirm neither closes the dialog nor shows a message.
TEST_F(UserDataDlgTest, ConfirmWithoutRowsStaysOpenAndCancelKeepsTheSettings) {
  auto dlg = MakeDialog();
  ClickInNextRun(IDOK);
  EXPECT_EQ(fake.RunModal(*dlg), IDCANCEL);
  EXPECT_FALSE(dlg->ModalEnded());
  EXPECT_TRUE(fake.messages.empty());

  // The same dialog runs modally again. A browsed row and then Cancel must not write any settings.
  fake.modalSessions.push_back([&](ModalDialog&) {
    fake.fileChoices.push_back({File("a.bin", 0x10)});
    dlg->UserClick(CUserDataDlg::IDC_BUTTON_BROWSE);
    dlg->UserClick(IDCANCEL);
  });
  EXPECT_EQ(fake.RunModal(*dlg), IDCANCEL);
  EXPECT_TRUE(dlg->ModalEnded());
  EXPECT_EQ(Stored("UIS_EXTFLASH_FILE_NUM"), "<none>");
}

// In job mode the first line is "Load User Data File Error1!" and the cause follows with "\r\n".
// Otherwise the box reads "Load File Error", a line break and the cause.
TEST_F(UserDataDlgTest, ListErrorsAsBoxesOrJobLines) {
  struct Case {
    const char* what;
    bool job;
    std::string message;
  };
  // The cause ends in the system's text for a missing file, as given by errno.
  const std::string gone = (dir / "gone.bin").string() + " cannot be opened: No such file or directory";
  const Case cases[] = {
      {"missing file, job", true, "Load User Data File Error1!\r\n" + gone + "\r\n"},
      {"missing file", false, "Load File Error\r\n" + gone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.messages.clear();
    job = c.job;
    auto dlg = MakeDialog();
    dlg->CreateHidden();
    dlg->SetUserDataFromJob(JobWith({{File("a.bin", 0x10), "0x801000"}, {(dir / "gone.bin").string(), "0x802000"}}));
    // The missing file marks its own row red, and the whole list is then refused, not only that
    // row.
    EXPECT_EQ(dlg->m_listCtrl.GetCellColor(1, 1, 1), kRed);
    EXPECT_TRUE(dlg->GetUserDataList().empty());
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{c.message});
  }

  // A file removed after its row was filled.
  job = true;
  fake.messages.clear();
  const std::string path = File("late.bin", 0x10);
  auto dlg = MakeDialog();
  dlg->CreateHidden();
  dlg->SetUserDataFromJob(JobWith({{path, "0x801000"}}));
  // The file is removed after the row was filled, so the refusal surfaces only when
  // GetUserDataList reads the rows. It is reported as Error3.
  fs::remove(path);
  EXPECT_TRUE(dlg->GetUserDataList().empty());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Load User Data File Error3!\r\n" + path +
                                                     " cannot be opened: No such file or directory\r\n"});

  // A row with an address and no path: the entry, its address and what it
  // lacks, in the job's line and the box alike.
  for (const bool asJob : {true, false}) {
    SCOPED_TRACE(asJob ? "job" : "box");
    job = asJob;
    fake.messages.clear();
    store = MemorySettingsStore();
    auto noPath = MakeDialog();
    noPath->CreateHidden();
    // Typing an address into the empty row appends a new empty row, leaving one row with an
    // address and no path.
    Type(*noPath, 0, 2, "1000");
    ASSERT_EQ(noPath->m_listCtrl.GetItemCount(), 2);
    const std::string address = noPath->m_listCtrl.GetItemText(0, 2);
    // "0x" plus eight digits: the accepted address as the check wrote it.
    EXPECT_EQ(address.size(), 10u) << address;
    EXPECT_TRUE(noPath->GetUserDataList().empty());
    // Entries are numbered from 1 in causes, while rows are indexed from 0.
    const std::string cause = "user-data entry 1 has the address " + address + " but no file";
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{asJob ? "Load User Data File Error2!\r\n" + cause + "\r\n"
                                                             : "Load File Error\r\n" + cause});
  }
  // A job's second element with an address and an empty path: its row is
  // refused as it is filled, and says the same.
  job = true;
  fake.messages.clear();
  auto second = MakeDialog();
  second->CreateHidden();
  // An empty path with an address in a job is refused as the rows are filled, so it is reported as
  // Error1 with the padded address.
  second->SetUserDataFromJob(JobWith({{File("a.bin", 0x10), "0x801000"}, {"", "0x802000"}}));
  EXPECT_TRUE(second->GetUserDataList().empty());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Load User Data File Error1!\r\nuser-data entry 2 has the address "
                                                     "0x00802000 but no file\r\n"});
}

// An address the dialog refuses: the first line stays, the second names the
// entry (its number and file) and the value it gave, and why.
TEST_F(UserDataDlgTest, RefusedAddressesNameTheEntryAndItsValue) {
  // Entry 1 is always valid, so every cause must name entry 2.
  const std::string a = File("a.bin", 0x10);
  const std::string b = File("b.bin", 0x10);
  const std::pair<const char*, const char*> cases[] = {
      {"hello", "is not a hexadecimal number"},
      {"0x", "is not a hexadecimal number"},
      {"123456789", "has more than 8 hexadecimal digits"},
      {"0x00801004", "is not on a 4 KiB boundary"},
      {"80000000", "is above 0x7FFFFFFF"},
  };
  for (const auto& [address, why] : cases) {
    SCOPED_TRACE(address);
    for (const bool asJob : {true, false}) {
      job = asJob;
      fake.messages.clear();
      auto dlg = MakeDialog();
      dlg->CreateHidden();
      // The second entry carries the bad address, and the whole list is refused.
      dlg->SetUserDataFromJob(JobWith({{a, "0x801000"}, {b, address}}));
      EXPECT_TRUE(dlg->GetUserDataList().empty());
      const std::string cause = "user-data entry 2 (" + b + "): its address \"" + address + "\" " + why;
      EXPECT_EQ(MessageTexts(), std::vector<std::string>{asJob ? "Load User Data File Error1!\r\n" + cause + "\r\n"
                                                               : "Load File Error\r\n" + cause});
    }
  }
  // An offset from the flash base that ends past 4 GiB, and no free address left.
  job = true;
  fake.messages.clear();
  auto high = MakeDialog();
  // This range leaves 1 MiB below 4 GiB, so an offset of 0x100000 reaches exactly 0x100000000.
  high->SetAddressRange(0xFFF00000, 0xFFF00000, 0xFFFFFFFF);
  high->CreateHidden();
  high->SetUserDataFromJob(JobWith({{a, "100000"}}));
  EXPECT_TRUE(high->GetUserDataList().empty());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Load User Data File Error1!\r\nuser-data entry 1 (" + a +
                                                     "): its address \"100000\", an offset from the flash base "
                                                     "0xFFF00000, lies past 0xFFFFFFFF\r\n"});
  fake.messages.clear();
  // full.bin covers 0xFFFF0000 + 0x10000 = 0x100000000, so b.bin's empty address gets a next free
  // address past the 32-bit range. This job replaces the rows of the one before it.
  high->SetUserDataFromJob(JobWith({{File("full.bin", 0x10000), "F0000"}, {b, ""}}));  // up to 4 GiB
  EXPECT_TRUE(high->GetUserDataList().empty());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Load User Data File Error1!\r\nuser-data entry 2 (" + b +
                                                     "): it has no address, and the next free one, 0x100000000, "
                                                     "lies past 0xFFFFFFFF\r\n"});
}

// Every file a job's user data can name and the dialog refuses: the first
// line stays, the second names the file and why, and nothing of a refused
// file is read.
TEST_F(UserDataDlgTest, RefusedFilesSayWhichAndWhy) {
  // Sets up one input of each refused kind: a FIFO, a link to a device, a folder, an oversized
  // file and a file without read permission.
  job = true;
  const fs::path fifo = dir / "fifo.bin";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", dir / "zero.bin");
  fs::create_directory(dir / "folder.bin");
  // 0x2001 bytes is 8193, one byte over the 0x2000 limit set in the loop.
  const std::string big = File("big.bin", 0x2001);
  const std::string unreadable = File("unreadable.bin", 0x10);
  ::chmod(unreadable.c_str(), 0);
  struct Case {
    std::string path;
    std::string cause;
  };
  std::vector<Case> cases = {
      {fifo.string(), fifo.string() + " is a FIFO"},
      {(dir / "zero.bin").string(), (dir / "zero.bin").string() + " is a device"},
      {(dir / "folder.bin").string(), (dir / "folder.bin").string() + " is a folder"},
      {big, big + " is 8193 bytes, larger than the flash of the layout (8 KiB)"},
      {unreadable, unreadable + " cannot be opened: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    fake.messages.clear();
    auto dlg = MakeDialog();
    // The limit's `what` text appears in the cause for the oversized file.
    dlg->SetFileSizeLimit(InputLimit{.bytes = 0x2000, .what = "the flash of the layout"});
    // Created after MakeDialog and kept alive across the load, so the permission case fails as
    // intended.
    test::DacOverrideDrop drop;  // root reads any file
    dlg->CreateHidden();
    dlg->SetUserDataFromJob(JobWith({{File("a.bin", 0x10), "0x801000"}, {c.path, "0x802000"}}));
    EXPECT_EQ(dlg->m_listCtrl.GetCellColor(1, 1, 1), kRed);
    EXPECT_TRUE(dlg->GetUserDataList().empty());
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Load User Data File Error1!\r\n" + c.cause + "\r\n"});
  }
  // A file of exactly the limit is taken; no limit set means what a row's
  // 32-bit size cell holds.
  auto dlg = MakeDialog();
  // With no limit set, the default is 0xFFFFFFFF, the largest value a 32-bit size cell holds.
  EXPECT_EQ(dlg->FileSizeLimit().bytes, 0xFFFFFFFFu);
  dlg->SetFileSizeLimit(InputLimit{.bytes = 0x2001, .what = "the flash of the layout"});
  dlg->CreateHidden();
  // A limit of 0x2001 takes big.bin, which is exactly that size.
  dlg->SetUserDataFromJob(JobWith({{big, "0x801000"}}));
  EXPECT_EQ(dlg->GetUserDataList().size(), 1u);
}

// A file this user can only read is still accepted, and its item carries path, address, numeric
// address and size.
TEST_F(UserDataDlgTest, ReadOnlyFileIsAnInput) {
  const std::string path = File("ro.bin", 0x1234);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  test::DacOverrideDrop drop;
  // If the file can still be opened for writing, the mode gave no protection here, so the test is
  // skipped.
  if (std::FILE* f = std::fopen(path.c_str(), "r+")) {
    std::fclose(f);
    GTEST_SKIP() << "cannot make a file unwritable for this user";
  }
  StoreRows({{"0x00A01000", path}});
  auto dlg = MakeDialog();
  dlg->CreateHidden();
  EXPECT_EQ(dlg->m_listCtrl.GetCellColor(0, 1, 1), 0u);
  const auto items = dlg->GetUserDataList();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].path, path);
  // The item's address text is lower-case and unpadded, while the stored text was "0x00A01000".
  EXPECT_EQ(items[0].address, "0xa01000");
  EXPECT_EQ(items[0].addressValue, 0x00A01000u);
  EXPECT_EQ(items[0].size, 0x1234u);
  EXPECT_TRUE(fake.messages.empty());
}

// Three stored rows plus the empty row make four.
TEST_F(UserDataDlgTest, RemoveAndRemoveAll) {
  StoreRows({{"0x00801000", File("a.bin", 1)}, {"0x00802000", File("b.bin", 1)}, {"0x00803000", File("c.bin", 1)}});
  auto dlg = MakeDialog();
  dlg->CreateHidden();
  CEditListCtrl& list = dlg->m_listCtrl;
  ASSERT_EQ(list.GetItemCount(), 4);

  dlg->UserClick(CUserDataDlg::IDC_BUTTON_REMOVE);  // nothing selected
  EXPECT_EQ(list.GetItemCount(), 4);
  // Selects row 1. After removal, the row below moves up and the selection stays at index 1.
  list.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
  dlg->UserClick(CUserDataDlg::IDC_BUTTON_REMOVE);
  ASSERT_EQ(list.GetItemCount(), 3);
  EXPECT_EQ(list.GetItemText(1, 2), "0x00803000");
  EXPECT_EQ(list.GetNextSelectedItem(), 1);  // the row now at that index
  // Removing row 1 again leaves the empty row at index 1, so the selection moves up to 0.
  dlg->UserClick(CUserDataDlg::IDC_BUTTON_REMOVE);
  ASSERT_EQ(list.GetItemCount(), 2);
  EXPECT_EQ(list.GetNextSelectedItem(), 0);  // the index is the empty row now: the one above

  // Remove All leaves only the empty row.
  dlg->UserClick(CUserDataDlg::IDC_BUTTON_REMOVE_ALL);
  ASSERT_EQ(list.GetItemCount(), 1);
  EXPECT_EQ(list.GetItemText(0, 1), "");
  EXPECT_EQ(list.GetItemText(0, 2), "");
}

// Uses the file-backed store, so the saved keys can be read straight from the ini file and loaded
// by a second dialog.
TEST_F(UserDataDlgTest, FileSelectRoundTripThroughTheIniFile) {
  FileSettingsStore files;
  const fs::path ini = dir / "PackSetting.ini";
  auto dlg = MakeDialog(files);
  dlg->m_strSettingPath = ini;
  const std::string a = File("a.bin", 0x800), b = File("b.bin", 0x2000);
  fake.modalSessions.push_back([&](ModalDialog&) {
    // a.bin takes the base 0x800000 and ends at 0x800800, so b.bin gets 0x801000.
    fake.fileChoices.push_back({a, b});
    dlg->UserClick(CUserDataDlg::IDC_BUTTON_BROWSE);
    dlg->UserClick(IDOK);
  });
  ASSERT_EQ(fake.RunModal(*dlg), IDOK);
  // The ini file holds addresses with "0x" and eight digits.
  EXPECT_EQ(ReadIniString(ini, "FileSelect", "UIS_EXTFLASH_FILE_NUM", ""), "2");
  EXPECT_EQ(ReadIniString(ini, "FileSelect", "UIS_EXTFLASH_ADDR0", ""), "0x00800000");
  EXPECT_EQ(ReadIniString(ini, "FileSelect", "UIS_EXTFLASH_PATH0", ""), a);
  EXPECT_EQ(ReadIniString(ini, "FileSelect", "UIS_EXTFLASH_ADDR1", ""), "0x00801000");
  EXPECT_EQ(ReadIniString(ini, "FileSelect", "UIS_EXTFLASH_PATH1", ""), b);

  auto again = MakeDialog(files);
  again->m_strSettingPath = ini;
  again->CreateHidden();
  const auto items = again->GetUserDataList();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].path, b);
  // Loaded items hold the unpadded form, "0x801000".
  EXPECT_EQ(items[1].address, "0x801000");
  EXPECT_EQ(items[1].size, 0x2000u);
}

// A file whose path the settings file cannot keep is refused where it is
// chosen, browsed or typed, with a message that shows its name escaped: the
// rows keep what they had and the settings hold every row, path and all.
// Any other path, blanks and quotes at its ends too, reads back as chosen.
TEST_F(UserDataDlgTest, PathsTheSettingsCannotKeepAreRefusedWhereTheyAreChosen) {
  // Valid paths with trailing blanks or quotes are saved first, so the later checks can confirm
  // that refusals leave those rows as they were.
  FileSettingsStore files;
  const fs::path ini = dir / "PackSetting.ini";
  const std::string kept = File("kept.bin", 0x800);
  const std::string blanks = File("trailing blank.bin ", 0x800);
  const std::string quoted = File("\"quoted.bin\"", 0x800);
  auto dlg = MakeDialog(files);
  dlg->m_strSettingPath = ini;
  fake.modalSessions.push_back([&](ModalDialog&) {
    fake.fileChoices.push_back({kept, blanks, quoted});
    dlg->UserClick(CUserDataDlg::IDC_BUTTON_BROWSE);
    dlg->UserClick(IDOK);
  });
  ASSERT_EQ(fake.RunModal(*dlg), IDOK);

  const struct {
    std::string name;
    std::string shown;
    const char* cause;
  } cases[] = {
      {"u d\nx\x1b[1m.bin", "u d\\nx\\x1b[1m.bin", "its path holds a line break, which the settings file cannot keep"},
      {"cr\rname.bin", "cr\\rname.bin", "its path holds a line break, which the settings file cannot keep"},
      {"crlf\r\n.bin", "crlf\\r\\n.bin", "its path holds a line break, which the settings file cannot keep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // Each case creates the file, so the refusal comes from the path text, not from a missing
    // file.
    const std::string path = File(c.name, 0x1000);
    const std::string box = "\"" + (dir / c.shown).string() + "\" is not taken as user data: " + c.cause;
    fake.messages.clear();
    // The refused path is tried three times in one session: browsed, typed over row 1 and typed
    // into the empty row. That gives three identical messages.
    fake.modalSessions.push_back([&](ModalDialog&) {
      fake.fileChoices.push_back({path});
      dlg->UserClick(CUserDataDlg::IDC_BUTTON_BROWSE);
      Type(*dlg, 1, CUserDataDlg::kColumnPath, path);  // typed over the second row's file
      Type(*dlg, 3, CUserDataDlg::kColumnPath, path);  // typed into the empty last row
      dlg->UserClick(IDOK);
    });
    ASSERT_EQ(fake.RunModal(*dlg), IDOK);
    EXPECT_EQ(MessageTexts(), std::vector<std::string>(3, box));
    // Still three files and the empty row; none of the three attempts changed a row.
    ASSERT_EQ(dlg->m_listCtrl.GetItemCount(), 4);
    EXPECT_EQ(dlg->m_listCtrl.GetItemText(0, CUserDataDlg::kColumnPath), kept);
    EXPECT_EQ(dlg->m_listCtrl.GetItemText(1, CUserDataDlg::kColumnPath), blanks);
    EXPECT_EQ(dlg->m_listCtrl.GetItemText(2, CUserDataDlg::kColumnPath), quoted);
    EXPECT_EQ(dlg->m_listCtrl.GetItemText(3, CUserDataDlg::kColumnPath), "");
  }
  // What was saved reads back whole in the next opening.
  EXPECT_EQ(ReadIniString(ini, "FileSelect", "UIS_EXTFLASH_FILE_NUM", ""), "3");
  // A new dialog reading the same ini file shows that blanks and quotes at the ends of paths
  // survive saving.
  auto again = MakeDialog(files);
  again->m_strSettingPath = ini;
  again->CreateHidden();
  const auto items = again->GetUserDataList();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].path, kept);
  EXPECT_EQ(items[1].path, blanks);
  EXPECT_EQ(items[2].path, quoted);
}

TEST_F(UserDataDlgTest, StoredRowCountTable) {
  const std::string a = File("a.bin", 1), b = File("b.bin", 1);
  struct Case {
    const char* count;
    int32_t rows;  // with the empty row
  };
  // Two rows are always stored. The tests expect "2" and "1" to load that many, and 0, a negative
  // count, 1025 or non-numeric text to load none.
  const Case cases[] = {{"2", 3}, {"1", 2}, {"0", 1}, {"-1", 1}, {"1025", 1}, {"abc", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    StoreRows({{"0x00801000", a}, {"0x00802000", b}});
    store.Write(CUserDataDlg::kSettingsPath, kSection, "UIS_EXTFLASH_FILE_NUM", c.count);
    auto dlg = MakeDialog();
    dlg->CreateHidden();
    EXPECT_EQ(dlg->m_listCtrl.GetItemCount(), c.rows);
    // The last row is always the empty one.
    EXPECT_EQ(dlg->m_listCtrl.GetItemText(c.rows - 1, 1), "");
  }
}

// The job's rows replace the stored old.bin row, and the result is written back to the settings
// store.
TEST_F(UserDataDlgTest, JobDataReplacesTheRows) {
  job = true;
  const std::string a = File("a.bin", 0x10), b = File("b.bin", 0x10), c = File("c.bin", 0x3000);
  StoreRows({{"0x00900000", File("old.bin", 1)}});
  auto dlg = MakeDialog();
  dlg->CreateHidden();
  dlg->SetUserDataFromJob(JobWith({{a, "0x801000"}, {b, ""}}));
  // In job mode no empty row is kept at the end.
  EXPECT_EQ(dlg->m_listCtrl.GetAutoAppendRow(), 0);
  EXPECT_EQ(dlg->GetUserDataList().size(), 2u);
  // a.bin ends at 0x801010, so b.bin, which has no address, gets 0x802000.
  EXPECT_EQ(dlg->m_listCtrl.GetItemText(1, 2), "0x00802000");  // next free
  // "0X2000" is an offset, giving 0x00802000. This job replaces both rows of the one before it.
  dlg->SetUserDataFromJob(JobWith({{c, "0X2000"}}));
  const auto items = dlg->GetUserDataList();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].path, c);
  EXPECT_EQ(items[0].address, "0x802000");
  EXPECT_EQ(items[0].size, 0x3000u);
  EXPECT_EQ(Stored("UIS_EXTFLASH_FILE_NUM"), "1");
  EXPECT_EQ(Stored("UIS_EXTFLASH_PATH0"), c);
  EXPECT_TRUE(fake.messages.empty());
}

// The same dialog object goes through a job load, a hidden opening and a shown opening. The saved
// rows come back in each.
TEST_F(UserDataDlgTest, EveryOpeningReturnsEverySavedFile) {
  // A mega pack unpacked in an interactive run: the files are stored; the
  // next hidden opening (a pack) and the next shown one list them all.
  const std::string a = File("a.bin", 0x10), b = File("b.bin", 0x10);
  auto dlg = MakeDialog();
  dlg->CreateHidden();
  dlg->SetUserDataFromJob(JobWith({{a, "0x801000"}, {b, "0x802000"}}));
  dlg->DestroyWindow();
  // `job` is false in this test, and the mode follows the lambda, not the last SetUserDataFromJob
  // call.
  EXPECT_FALSE(dlg->CommandLineMode());  // follows the main dialog, not the last call

  // Outside job mode the empty row is appended again, and both saved files load from settings.
  dlg->CreateHidden();
  EXPECT_EQ(dlg->m_listCtrl.GetAutoAppendRow(), 1);
  EXPECT_EQ(dlg->GetUserDataList().size(), 2u);
  dlg->DestroyWindow();

  ClickInNextRun(IDOK);
  EXPECT_EQ(fake.RunModal(*dlg), IDOK);
  // Two files plus the empty row.
  EXPECT_EQ(dlg->m_listCtrl.GetItemCount(), 3);
  EXPECT_EQ(Stored("UIS_EXTFLASH_FILE_NUM"), "2");
  EXPECT_TRUE(fake.messages.empty());
}

// Each CreateHidden rereads the stored rows, so a red mark from one opening is gone after the next
// once the file exists.
TEST_F(UserDataDlgTest, RedMarksDoNotOutliveAnOpening) {
  StoreRows({{"0x00801000", (dir / "missing.bin").string()}});
  auto dlg = MakeDialog();
  dlg->CreateHidden();
  EXPECT_EQ(dlg->m_listCtrl.GetCellColor(0, 1, 1), kRed);
  StoreRows({{"0x00801000", File("a.bin", 1)}});
  dlg->CreateHidden();
  EXPECT_EQ(dlg->m_listCtrl.GetCellColor(0, 1, 1), 0u);
  EXPECT_EQ(dlg->GetUserDataList().size(), 1u);
}

}  // namespace
}  // namespace tessaly
