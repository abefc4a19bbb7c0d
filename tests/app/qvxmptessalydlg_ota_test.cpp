/*
 * Tests the hand-off between the main dialog and its OTA header dialog for chip 0x6093C. It covers
 * FlashBelow16MB's reading of the flash-size text, what the Gen OTA button passes to the generator
 * with and without a layout, and how a generated bank-1 header returns as a row file that fixes
 * bank-1 addresses. Modal runs are driven by queued sessions that press OK or Cancel. Results are
 * read from the rows, the settings file and the OTAHeader_ files in the working folder.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/otaheadrdlg.h"
#include "tests/app/maindlg_fixture.h"

namespace tessaly::test {
namespace {

class OtaHandOffTest : public MainDialogTest {
 protected:
  // Writes the same layout as the layout tests with the chosen FLASH_SIZE, always to flash.ini, so
  // a later call replaces it.
  std::string WriteLayout(const std::string& flashSize) {
    return dir.WriteText("flash.ini",
                         "[Property]\r\nFLASH_SIZE=" + flashSize +
                             "\r\nFLASH_ADDR=0x00800000\r\nIMG_HDR_SIZE=512\r\n"
                             "[HighLevel]\r\nBANK0_APP_ADDR=0x00812000\r\nBANK0_APP_SIZE=0x20000\r\n"
                             "[OTABank]\r\nBANK1_APP_ADDR=0x00900000\r\nBANK1_APP_SIZE=0x10000\r\n")
        .string();
  }
  // The user edits a row's address cell in place.
  void TypeAddress(const std::string& type, const std::string& text) {
    const int32_t row = RowOf(type);
    // Column 2 must open an editor, so typing into a row whose address is fixed fails here rather
    // than leaving the old value in place.
    ASSERT_EQ(dlg->m_listCtrl.OnDoubleClick(row, 2), DoubleClickResult::EditorOpened) << type;
    dlg->m_listCtrl.EditorTyped(text);
    dlg->m_listCtrl.CommitEdit();
  }
  // Collects the working folder's files whose names start with OTAHeader_, which is where
  // generated headers appear.
  std::vector<std::filesystem::path> HeaderFiles() const {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(work()))
      if (entry.path().filename().string().rfind("OTAHeader_", 0) == 0) out.push_back(entry.path());
    return out;
  }
};

TEST_F(OtaHandOffTest, FlashBelow16MB) {
  const struct {
    const char* text;
    int32_t below;
  } cases[] = {{"8192KBytes", 1}, {"16384KBytes", 0}, {"16383KBytes", 1}, {"32768KBytes", 0},
               {"", 1},           {"4194304KBytes", 0}, {"-1KBytes", 0}};
  // The boundary is 16384 KBytes: 16383 is below, while 16384 and anything larger is not. A
  // negative count is reported as not below.
  for (const auto& c : cases) EXPECT_EQ(CQVXMPTessalyDlg::FlashBelow16MB(c.text), c.below) << c.text;
}

TEST_F(OtaHandOffTest, TheCaptionPicksTheBankAndTheRowsGoAcross) {
  withFakeOta = true;
  CQVXMPTessalyDlg& d = Make(0x6093C);
  ASSERT_TRUE(d.InitDialog());
  const int32_t app = RowOf("Bank0 APP Image");

  // Without a layout every row is editable: its address cell, the generator's size.
  d.SetCurSel(IDC_COMBO_FLASH_SIZE, 0);
  // The generator records each run as a bank index and a below-16MB flag, so combo entry 0 with
  // the default caption gives bank 0 and flag 1.
  ASSERT_TRUE(d.UserClick(IDC_SPLIT_GEN_OTA));
  ASSERT_EQ(ota->banks.size(), 1u);
  EXPECT_EQ(ota->banks[0], std::make_pair(0, 1));
  EXPECT_EQ(ota->modalRuns, 1);
  // The generator gets one ImageInfo per row in row order. Unfixed rows carry size 0xFFFFFFFF and
  // their own address cell, 0x0080E000 for Bank0 APP Image.
  ASSERT_EQ(ota->infos.size(), static_cast<size_t>(d.m_listCtrl.GetItemCount()));
  for (int32_t row = 0; row < d.m_listCtrl.GetItemCount(); ++row) {
    const ImageInfo& info = ota->infos[static_cast<size_t>(row)];
    EXPECT_EQ(info.name, Cell(row, 0));
    EXPECT_EQ(info.addressFixed, 0u);
    EXPECT_EQ(info.size, 0xFFFFFFFFu);
  }
  EXPECT_EQ(ota->infos[static_cast<size_t>(app)].address, 0x0080E000u);

  // With a layout: its rows fixed at the layout's address and size (0 and 0
  // for a type it does not place); 16 MiB of flash is not below 16 MiB.
  ASSERT_EQ(d.LoadLayout(WriteLayout("16384"), 0), 0);
  // infos is cleared so the second run's entries are again indexed by row.
  ota->infos.clear();
  d.SetWindowText(IDC_SPLIT_GEN_OTA, "Gen OTA Bank1");
  ASSERT_TRUE(d.UserClick(IDC_SPLIT_GEN_OTA));
  EXPECT_EQ(ota->banks.back(), std::make_pair(1, 0));
  const ImageInfo& fixedApp = ota->infos[static_cast<size_t>(app)];
  EXPECT_EQ(fixedApp.address, 0x00812000u);
  EXPECT_EQ(fixedApp.addressFixed, 1u);
  EXPECT_EQ(fixedApp.size, 0x20000u);
  const ImageInfo& bank1App = ota->infos[static_cast<size_t>(RowOf("Bank1 APP Image"))];
  EXPECT_EQ(bank1App.address, 0x00900000u);
  EXPECT_EQ(bank1App.size, 0x10000u);
  // A type the layout does not place is still fixed, at address 0 and size 0.
  const ImageInfo& config = ota->infos[static_cast<size_t>(RowOf("System Config File"))];
  EXPECT_EQ(config.address, 0u);
  EXPECT_EQ(config.addressFixed, 1u);
  EXPECT_EQ(config.size, 0u);
  // Any caption other than "Gen OTA Bank0" means bank 1.
  d.SetWindowText(IDC_SPLIT_GEN_OTA, "Gen OTA");
  ASSERT_TRUE(d.UserClick(IDC_SPLIT_GEN_OTA));
  EXPECT_EQ(ota->banks.back().first, 1);
}

TEST_F(OtaHandOffTest, ABank1HeaderBecomesTheBank1HeaderRow) {
  CQVXMPTessalyDlg& d = Make(0x6093C);
  ASSERT_TRUE(d.InitDialog());
  // Bank 1's images at addresses of their own.
  const struct {
    const char* type;
    const char* address;
  } bank1[] = {
      {"Bank1 Secure Boot Loader Image", "0x00900000"}, {"Bank1 ROM Patch Image", "0x00901000"},
      {"Bank1 APP Image", "0x00910000"},                {"Bank1 APP Data1 File", "0x00930000"},
      {"Bank1 APP Data2 File", "0x00931000"},           {"Bank1 APP Data3 File", "0x00932000"},
      {"Bank1 APP Data4 File", "0x00933000"},           {"Bank1 APP Data5 File", "0x00934000"},
      {"Bank1 APP Data6 File", "0x00935000"},
  };
  for (const auto& row : bank1) TypeAddress(row.type, row.address);
  d.SetWindowText(IDC_SPLIT_GEN_OTA, "Gen OTA Bank1");
  const std::vector<std::string> before = Column(2);

  // A cancelled run changes no row.
  fake.modalSessions.push_back([](ModalDialog& m) { static_cast<COTAHeadrDlg&>(m).UserClick(IDCANCEL); });
  ASSERT_TRUE(d.UserClick(IDC_SPLIT_GEN_OTA));
  EXPECT_EQ(Column(2), before);
  EXPECT_EQ(Cell(RowOf("Bank1 OTA Header File"), 1), "");
  EXPECT_TRUE(HeaderFiles().empty());

  // Row 1 of the OTA dialog holds bank 1's ROM patch with its typed address, so the rows arrive in
  // bank order carrying the cells' values.
  fake.modalSessions.push_back([](ModalDialog& m) {
    auto& o = static_cast<COTAHeadrDlg&>(m);
    EXPECT_EQ(o.m_listCtrl.GetItemText(1, 0), "Bank1 ROM Patch Image");
    EXPECT_EQ(o.m_listCtrl.GetItemText(1, 1), "0x00901000");
    o.UserClick(IDOK);
  });
  d.m_strLog.clear();
  ASSERT_TRUE(d.UserClick(IDC_SPLIT_GEN_OTA));
  EXPECT_TRUE(fake.messages.empty());
  const auto headers = HeaderFiles();
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(ReadAll(headers[0]).size(), 1536u);
  // The file name holds the MD5 of the file's own bytes, taken here as the first 32 characters of
  // md5sum's output.
  const std::string md5 = RunCommand("md5sum " + ShellQuote(headers[0].string())).substr(0, 32);
  EXPECT_EQ(headers[0].filename().string(), "OTAHeader_Bank1-" + md5 + ".bin");

  // Only the bank-1 header row gets the file; its check passes.
  EXPECT_EQ(Cell(RowOf("Bank1 OTA Header File"), 1), headers[0].string());
  EXPECT_EQ(Cell(RowOf("Bank0 OTA Header File"), 1), "");
  EXPECT_EQ(TextColor(RowOf("Bank1 OTA Header File"), 1), kCellBlack);
  EXPECT_NE(d.m_strLog.find("Bank1 OTA Header File: File Check OK \r\n"), std::string::npos) << d.m_strLog;

  // Its read-back fixes the bank-1 rows' addresses (grey, read-only); bank 0 stays editable.
  for (const auto& row : bank1) {
    const int32_t r = RowOf(row.type);
    EXPECT_EQ(Cell(r, 2), row.address) << row.type;
    EXPECT_EQ(TextColor(r, 2), kCellGrey) << row.type;
    EXPECT_EQ(dlg->m_listCtrl.FindCell(r, 2)->kind, kCellNoEditor) << row.type;
  }
  for (const char* type : {"Bank0 APP Image", "Bank0 ROM Patch Image", "Bank0 Secure Boot Loader Image"}) {
    EXPECT_EQ(TextColor(RowOf(type), 2), kCellBlack) << type;
    EXPECT_EQ(dlg->m_listCtrl.FindCell(RowOf(type), 2)->kind, kCellEdit) << type;
  }
  EXPECT_EQ(d.m_rowFixInfo[RowOf("Bank1 APP Image")].otaHeaderSize, 0x15000);

  // The OTA dialog's settings: one address and size pair per row of bank 1.
  for (int32_t i = 0; i < 9; ++i) {
    EXPECT_NE(files.Read(settingsFile(), "OTAHeader", "OTA_BIN_Addr" + std::to_string(i), "<absent>"), "<absent>");
    EXPECT_NE(files.Read(settingsFile(), "OTAHeader", "OTA_BIN_SIZE" + std::to_string(i), "<absent>"), "<absent>");
  }
  EXPECT_EQ(files.Read(settingsFile(), "OTAHeader", "OTA_BIN_Addr9", "<absent>"), "<absent>");
  EXPECT_EQ(files.Read(settingsFile(), "OTAHeader", "OTA_BIN_Addr2", ""), "0x00910000");
}

TEST_F(OtaHandOffTest, TheFirstGenerationHasNoGenOtaAndNoReadBack) {
  // Chip 0x6093A hides Gen OTA and its click is not handled. The OTA dialog's name-and-offset
  // lookup returns -1 and leaves both outputs as they were passed in.
  CQVXMPTessalyDlg& d = Make(0x6093A);
  ASSERT_TRUE(d.InitDialog());
  EXPECT_FALSE(Visible(IDC_SPLIT_GEN_OTA));
  EXPECT_FALSE(d.UserClick(IDC_SPLIT_GEN_OTA));
  std::string name = "kept";
  int32_t offset = 3;
  EXPECT_EQ(d.m_pOTAHeadrDlg->GetOTAImageNameAndOffset(0, 0, name, offset), -1);
  EXPECT_EQ(name, "kept");
  EXPECT_EQ(offset, 3);
}

}  // namespace
}  // namespace tessaly::test
