#include "gui/ictypeselectview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>

#include "app/qvxmptessalydlg.h"
#include "gui/interactivestart.h"
#include "gui/qthost.h"
#include "gui/views.h"
#include "platform/exedir.h"
#include "platform/ini.h"
#include "tests/gui/qtestapp.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

class ICTypeSelectViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::EnsureQApplication(); }
  // No dll folder beside the "executable": the list of the default code.
  ICTypeSelectViewTest() { SetExecutableDirForTesting(exe.path()); }
  ~ICTypeSelectViewTest() override { SetExecutableDirForTesting({}); }

  test::TempDir exe;
};

// The shown top-level dialog for which `match` holds, or null.
QDialog* ShownDialog(const std::function<bool(QDialog*)>& match) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(w);
    if (dialog && dialog->isVisible() && match(dialog)) return dialog;
  }
  return nullptr;
}

CICTypeSelectView* ChipTypeView() {
  return qobject_cast<CICTypeSelectView*>(
      ShownDialog([](QDialog* d) { return qobject_cast<CICTypeSelectView*>(d) != nullptr; }));
}

// Picks an entry the way a user does with the keyboard on the closed list.
void ChooseWithKeys(QComboBox* combo, const QString& entry) {
  const int target = combo->findText(entry);
  ASSERT_GE(target, 0) << entry.toStdString();
  combo->setFocus(Qt::OtherFocusReason);
  while (combo->currentIndex() < target) QTest::keyClick(combo, Qt::Key_Down);
}

TEST_F(ICTypeSelectViewTest, ListWithoutLibraryConfirmWithEnterAndEscape) {
  QtHostUi ui;
  RegisterViews(ui);
  CICTypeSelectDlg model;

  QTimer::singleShot(0, [&] {
    CICTypeSelectView* view = ChipTypeView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->windowTitle(), "QVXMPTessaly");
    EXPECT_TRUE(view->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(view->windowFlags() & Qt::WindowTitleHint);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(view->frameGeometry().topLeft(),
              QPoint((screen.width() - view->frameGeometry().width()) / 2,
                     (screen.height() - view->frameGeometry().height()) / 2));
    QComboBox* combo = view->combo();
    ASSERT_EQ(combo->count(), 10);
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->currentText(), "ZVQ6093C/ZVQ6083C");
    EXPECT_EQ(combo->itemText(9), "ZVQ6013LSX");
    EXPECT_TRUE(view->button(IDOK)->isDefault());
    EXPECT_EQ(view->button(IDOK)->text(), "Confirm");
    EXPECT_EQ(view->button(IDCANCEL)->text(), "Cancel");

    const std::filesystem::path shots = TESSALY_SCREENSHOT_DIR;
    std::filesystem::create_directories(shots);
    EXPECT_TRUE(view->grab().save(QString::fromStdString((shots / "ictypeselect.png").string())));

    ChooseWithKeys(combo, "ZVQ6083H");
    // Enter on the list reaches the default button.
    QTest::keyClick(combo, Qt::Key_Return);
  });
  EXPECT_EQ(ui.RunModal(model), IDOK);
  EXPECT_EQ(model.GetICType(), 0x6093F);

  // Each run starts from the first entry; Escape cancels and keeps the answer.
  int firstEntry = -1;
  QTimer::singleShot(0, [&] {
    CICTypeSelectView* view = ChipTypeView();
    ASSERT_NE(view, nullptr);
    firstEntry = view->combo()->currentIndex();
    QTest::keyClick(view->combo(), Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Escape);
  });
  EXPECT_EQ(ui.RunModal(model), IDCANCEL);
  EXPECT_EQ(firstEntry, 0);
  EXPECT_EQ(model.GetICType(), 0x6093F);

  // The window's close button cancels too.
  QTimer::singleShot(0, [&] {
    CICTypeSelectView* view = ChipTypeView();
    ASSERT_NE(view, nullptr);
    view->close();
  });
  EXPECT_EQ(ui.RunModal(model), IDCANCEL);
}

// A whole interactive start in an empty working folder: the chip is asked
// for, the main window opens with it, and closing that window saves it.
TEST_F(ICTypeSelectViewTest, InteractiveStartInAnEmptyFolder) {
  QtHostUi probe;
  RegisterViews(probe);
  if (!probe.HasView<CQVXMPTessalyDlg>()) GTEST_SKIP() << "the main dialog has no view registered yet";

  test::TempDir work;
  const std::filesystem::path oldCwd = std::filesystem::current_path();
  std::filesystem::current_path(work.path());

  // Steps of the user, each as soon as its window is shown; the run fails
  // (and every window is cancelled) when a step waits longer than kStepLimit,
  // which only catches a window that never comes: keep it loose.
  const QString mainCaption = QString::fromUtf8(CQVXMPTessalyDlg::kCaption.data(),
                                                static_cast<qsizetype>(CQVXMPTessalyDlg::kCaption.size()));
  constexpr std::chrono::seconds kStepLimit(60);
  int step = 0;
  QString chosenShown;
  auto deadline = std::chrono::steady_clock::now() + kStepLimit;
  QTimer user;
  QObject::connect(&user, &QTimer::timeout, [&] {
    if (step == 0) {
      if (CICTypeSelectView* view = ChipTypeView()) {
        ChooseWithKeys(view->combo(), "ZVQ6093D");
        chosenShown = view->combo()->currentText();
        step = 1;
        deadline = std::chrono::steady_clock::now() + kStepLimit;
        QTest::keyClick(view->combo(), Qt::Key_Enter);
      }
    } else if (step == 1) {
      if (QDialog* main = ShownDialog([&](QDialog* d) { return d->windowTitle() == mainCaption; })) {
        step = 2;
        main->close();
      }
    }
    if (step < 2 && std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "no window for step " << step;
      step = 3;
      for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* open = qobject_cast<QDialog*>(w); open && open->isVisible()) open->reject();
      }
    }
  });
  user.start(10);
  const int exitCode = RunInteractive(CommandLineMode{});
  user.stop();
  std::filesystem::current_path(oldCwd);

  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(step, 2);
  EXPECT_EQ(chosenShown, "ZVQ6093D");
  EXPECT_EQ(ReadIniString(work / "PackSetting.ini", "PackFile", "PACK_IC_TYPE", "?"), "395581");
}

}  // namespace
}  // namespace tessaly
