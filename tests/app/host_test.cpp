#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "app/dialogmodel.h"
#include "app/jobhost.h"
#include "platform/systemhost.h"
#include "tests/support/fakehost.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

class CountingDialog : public CDialogModel {
 public:
  int inits = 0;

 protected:
  void OnInitDialog() override { ++inits; }
};

TEST(JobHost, MessagesGoOutAsLinesAndQuestionsAreOk) {
  std::string out;
  JobHost job([&](std::string_view text) { out += text; });
  HostUi& ui = job.host().ui;
  EXPECT_EQ(ui.ShowMessage("Overlapping Exists!\r\n", "MPTessaly", MsgIcon::None, MsgButtons::Ok), IDOK);
  EXPECT_TRUE(ui.Ask("100% full.\r\nContinue?", "Warning", MsgIcon::Warning));
  EXPECT_EQ(ui.ShowMessage("Pack fail!", "MPTessaly", MsgIcon::None, MsgButtons::Ok), IDOK);
  // A text without its own line end gets one: the next line starts anew.
  EXPECT_EQ(out, "Overlapping Exists!\r\n100% full.\r\nContinue?\r\nPack fail!\r\n");
  // Nothing opens: choosers and sub-dialogs end as cancelled, without a start.
  EXPECT_TRUE(ui.ChooseFiles(FileChooser{}).empty());
  EXPECT_FALSE(ui.ChooseFolder("", ""));
  CountingDialog dlg;
  EXPECT_EQ(ui.RunModal(dlg), IDCANCEL);
  EXPECT_EQ(dlg.inits, 0);
  EXPECT_FALSE(job.host().restarter.Restart());
}

TEST(JobHost, TimersAreKeptButNeverFire) {
  JobTimerHost timers;
  int fired = 0;
  int owner = 0;
  timers.SetTimer(&owner, 1, 1000, [&] { ++fired; });
  EXPECT_TRUE(timers.IsSet(&owner, 1));
  timers.KillTimer(&owner, 1);
  EXPECT_FALSE(timers.IsSet(&owner, 1));
  EXPECT_EQ(fired, 0);
}

TEST(FakeHost, ScriptsAnswersAndTimers) {
  test::FakeHost fake;
  fake.messageAnswers.push_back(IDCANCEL);
  EXPECT_FALSE(fake.Ask("Continue?", "Warning", MsgIcon::Warning));
  EXPECT_TRUE(fake.Ask("Continue?", "Warning", MsgIcon::Warning));  // empty queue: OK
  ASSERT_EQ(fake.messages.size(), 2u);
  EXPECT_EQ(fake.messages[0].buttons, MsgButtons::OkCancel);

  int owner = 0, fired = 0;
  fake.SetTimer(&owner, 1, 1000, [&] {
    ++fired;
    fake.KillTimer(&owner, 1);  // a callback may kill its own timer
  });
  EXPECT_EQ(fake.TimerInterval(&owner, 1), 1000u);
  EXPECT_TRUE(fake.FireTimer(&owner, 1));
  EXPECT_FALSE(fake.FireTimer(&owner, 1));
  EXPECT_EQ(fired, 1);
}

TEST(SystemHost, ClockShowsLocalTime) {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  const LocalTime now = SystemClock().Now();
  EXPECT_EQ(now.year, tm.tm_year + 1900);
  EXPECT_GE(now.month, 1);
  EXPECT_LE(now.month, 12);
  EXPECT_LT(now.millisecond, 1000);
}

TEST(SystemHost, RestarterStartsTheProgramWithoutArguments) {
  test::TempDir dir;
  const auto marker = dir / "started";
  const auto script = dir.WriteText("prog.sh", "#!/bin/sh\necho \"$#\" > " + test::ShellQuote(marker.string()) + "\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ASSERT_TRUE(ProcessRestarter(script).Restart());
  // The program runs on its own; wait for its mark (loosely: a loaded
  // machine may take long to start it, and the loop ends with the mark).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (test::ReadAll(marker).size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(test::ReadAll(marker), (std::vector<uint8_t>{'0', '\n'}));
  EXPECT_FALSE(ProcessRestarter(dir / "missing").Restart());
}

}  // namespace
}  // namespace tessaly
