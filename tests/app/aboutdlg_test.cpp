// The About box model.
#include "app/aboutdlg.h"

#include <gtest/gtest.h>

#include "tests/support/fakehost.h"

namespace tessaly {
namespace {

TEST(AboutDlgTest, NameAndVersionComeFromTheCaption) {
  struct Case {
    const char* caption;
    const char* name;
    const char* version;
  };
  const Case cases[] = {
      {"MP_Tessaly_v2.0.6.4", "MP_Tessaly", "2.0.6.4"},
      {"MP_video_v1.0", "MP_video", "1.0"},      // an earlier "_v" without a digit stays in the name
      {"MP_Tessaly_v2_vendor", "MP_Tessaly", "2_vendor"},  // the last "_v" with a digit
      {"MP_Tessaly", "MP_Tessaly", ""},
      {"MP_Tessaly_v", "MP_Tessaly_v", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    CAboutDlg about(c.caption);
    EXPECT_EQ(about.ProgramName(), c.name) << c.caption;
    EXPECT_EQ(about.Version(), c.version) << c.caption;
    EXPECT_EQ(about.GetWindowText(CAboutDlg::IDC_STATIC_NAME), c.name) << c.caption;
    EXPECT_EQ(about.GetWindowText(CAboutDlg::IDC_STATIC_VERSION),
              *c.version ? std::string("Version ") + c.version : std::string())
        << c.caption;
  }
}

TEST(AboutDlgTest, OkEndsWithIdokAndEscapeWithIdcancel) {
  test::FakeHost fake;
  CAboutDlg about("MP_Tessaly_v2.0.6.4");
  EXPECT_EQ(about.Caption(), "About QVXMPTessaly");
  fake.modalSessions.push_back([](ModalDialog& d) { static_cast<CAboutDlg&>(d).UserClick(IDOK); });
  EXPECT_EQ(fake.RunModal(about), IDOK);
  // Escape and the close button send IDCANCEL, which the box has no button for.
  fake.modalSessions.push_back([](ModalDialog& d) { static_cast<CAboutDlg&>(d).SendCommand(IDCANCEL, BN_CLICKED); });
  EXPECT_EQ(fake.RunModal(about), IDCANCEL);
}

}  // namespace
}  // namespace tessaly
