// The main dialog's flash map window and user-data dialog.
#include <gtest/gtest.h>

#include "tests/app/maindlg_fixture.h"

namespace tessaly::test {
namespace {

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

TEST_F(MainDialogTest, FlashMapOverlapFromTheCollectedRanges) {
  struct Case {
    const char* what;
    std::vector<uint32_t> starts;
    std::vector<uint32_t> sizes;
    int32_t overlap;
  };
  const Case cases[] = {
      {"touching", {0x1000, 0x2000}, {0x1000, 0x1000}, 0},
      {"sharing a byte", {0x1000, 0x2000}, {0x1001, 0x1000}, 1},
      {"none", {}, {}, 0},
  };
  CQVXMPTessalyDlg& d = Make();
  ASSERT_TRUE(d.InitDialog());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    d.UpdateFlashMap("256KBytes", c.starts, c.sizes);
    EXPECT_EQ(d.m_pShowFlashDlg->m_bOverlap, c.overlap);
    EXPECT_EQ(d.m_pShowFlashDlg->FlashSize(), 256u * 1024);
    EXPECT_EQ(d.m_pShowFlashDlg->RowCount(), 4);
  }
  d.UpdateFlashMap("16384KBytes", {0x10000}, {0x100});
  EXPECT_EQ(d.m_pShowFlashDlg->BytesPerRow(), 1024u * 1024);
}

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
  EXPECT_EQ(fake.messages.back().text, "Load User Data File Error1!\r\n");
}

}  // namespace
}  // namespace tessaly::test
