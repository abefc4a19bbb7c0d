// The main dialog's flash map window and user-data dialog.
#include <gtest/gtest.h>

#include "tests/app/maindlg_fixture.h"
#include "tests/support/imagebuilder.h"

namespace tessaly::test {
namespace {

// Both child objects exist as soon as the dialog is made, but the flash map window is created only
// in InitDialog, and hidden. A dialog not started as a job keeps the user-data dialog out of
// command-line mode. Destroy releases both pointers.
TEST_F(MainDialogTest, OwnsTheFlashMapAndUserDataDialogUntilDestroyed) {
  CQVXMPTessalyDlg& d = Make();
  ASSERT_TRUE(d.m_pShowFlashDlg);
  ASSERT_TRUE(d.m_pUserDataDlg);
  EXPECT_FALSE(d.m_pShowFlashDlg->IsCreated());
  ASSERT_TRUE(d.InitDialog());
  EXPECT_TRUE(d.m_pShowFlashDlg->IsCreated());
  EXPECT_FALSE(d.m_pShowFlashDlg->IsWindowVisible());  // created hidden
  EXPECT_FALSE(d.m_pUserDataDlg->CommandLineMode());
  d.Destroy();
  EXPECT_FALSE(d.m_pShowFlashDlg);
  EXPECT_FALSE(d.m_pUserDataDlg);
}

// A Tirn2 image of 64 payload bytes that passes the checks of its type.
std::string Tirn2Image(const TempDir& dir, const std::string& stem, uint16_t binId) {
  ImageBuilder b;
  b.BinId(binId).Version(1, 2, 3, 4);
  std::vector<uint8_t> payload = CodeLikeBytes(64, binId);
  payload[0] = 5;  // the Tirn2 chip byte
  b.Payload(payload);
  return b.WriteTo(dir, stem, /*md5Name=*/true).string();
}

// The app image starts at 0x00810000 and holds 64 bytes, ending at 0x00810040. Data at 0x00810020
// shares 32 bytes and sets the overlap flag; data exactly at 0x00810040 only touches, and
// 0x00820000 is apart. Map addresses are offsets from the 0x00800000 base, so the app write
// appears at 0x10000.
TEST_F(MainDialogTest, CheckAllFilesFlagsOverlappingRowsOnTheFlashMap) {
  const std::string app = Tirn2Image(dir, "app", 0x0300);
  const std::string data = Tirn2Image(dir, "data", 0x0901);
  struct Case {
    const char* what;
    const char* dataAddress;
    int32_t overlap;
  };
  const Case cases[] = {
      {"sharing 32 bytes", "0x00810020", 1},
      {"touching", "0x00810040", 0},
      {"apart", "0x00820000", 0},
  };
  CQVXMPTessalyDlg& d = Make();
  ASSERT_TRUE(d.InitDialog());
  const int32_t appRow = RowOf("Bank0 APP Image");
  const int32_t dataRow = RowOf("Bank0 APP Data1 File");
  d.m_listCtrl.SetItemText(appRow, 1, app);
  d.m_listCtrl.SetItemText(appRow, 2, "0x00810000");
  d.m_listCtrl.SetItemText(dataRow, 1, data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d.m_listCtrl.SetItemText(dataRow, 2, c.dataAddress);
    d.CheckAllFiles();
    // Two write starts, one per filled row, on every run, so repeated CheckAllFiles calls do not
    // accumulate entries.
    ASSERT_EQ(d.m_writeStarts.size(), 2u);
    EXPECT_EQ(d.m_pShowFlashDlg->m_bOverlap, c.overlap);
    EXPECT_EQ(d.m_pShowFlashDlg->FlashSize(), 256u * 1024);                 // "256KBytes", the first choice
    EXPECT_EQ(d.m_pShowFlashDlg->WriteEvents().front().address, 0x10000u);  // offsets from the flash base
  }
}

// Made as a job, the user-data dialog is in command-line mode. Its row count goes to the in-memory
// store and no settings file appears. A row whose file cannot be opened is dropped and reported in
// one host message naming the path and the system error.
TEST_F(MainDialogTest, UserDataDialogUsesTheDialogsHostStoreAndJobFlag) {
  const std::string file = dir.Write("ud.bin", std::vector<uint8_t>(0x20, 7)).string();
  PackConfig job;
  job.userData.push_back(UserDataInfo{file, "ud.bin", "0x00801000", std::nullopt, 0x20});

  // A job keeps the rows in memory and prints its messages.
  CQVXMPTessalyDlg& d = Make(0x6093C, {}, /*job=*/true);
  ASSERT_TRUE(d.InitDialog());
  CUserDataDlg& ud = *d.m_pUserDataDlg;
  EXPECT_TRUE(ud.CommandLineMode());
  ud.CreateHidden();
  ud.SetUserDataFromJob(job);
  EXPECT_EQ(ud.GetUserDataList().size(), 1u);
  ud.DestroyWindow();
  EXPECT_EQ(memory.Read(CUserDataDlg::kSettingsPath, "FileSelect", "UIS_EXTFLASH_FILE_NUM", ""), "1");
  EXPECT_FALSE(std::filesystem::exists(settingsFile()));
  job.userData[0].path = (dir / "missing.bin").string();
  ud.CreateHidden();
  ud.SetUserDataFromJob(job);
  EXPECT_TRUE(ud.GetUserDataList().empty());
  ASSERT_EQ(fake.messages.size(), 1u);
  EXPECT_EQ(fake.messages.back().text, "Load User Data File Error1!\r\n" + job.userData[0].path +
                                           " cannot be opened: No such file or directory\r\n");
}

}  // namespace
}  // namespace tessaly::test
