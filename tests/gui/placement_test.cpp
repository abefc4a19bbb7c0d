// The main window and its flash map on one screen size, given as
// TESSALY_TEST_SCREEN=<width>x<height> (CTest runs this program once per
// size): an offscreen screen of that size whose windows get a frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "gui/editlistview.h"
#include "gui/maindialogview.h"
#include "gui/showflashview.h"
#include "tests/app/maindlg_fixture.h"
#include "tests/gui/qtestapp.h"
#include "tests/support/imagebuilder.h"

namespace tessaly {
namespace {

QSize ScreenSize() {
  const char* text = std::getenv("TESSALY_TEST_SCREEN");
  int width = 1024, height = 600;
  if (text) std::sscanf(text, "%dx%d", &width, &height);
  return {width, height};
}

// The one QApplication of this program, on the offscreen platform with one
// screen of the size asked for; its configuration lives in a fresh folder.
void EnsureScreenApplication() {
  if (QApplication::instance()) return;
  static test::TempDir config;
  const QSize size = ScreenSize();
  const std::string json = "{\"windowFrameMargins\": true, \"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, "
                           "\"width\": " + std::to_string(size.width()) + ", \"height\": " +
                           std::to_string(size.height()) + ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}";
  static std::string platform = "offscreen:configfile=" + config.WriteText("screen.json", json).string();
  static char name[] = "placement_tests";
  static char option[] = "-platform";
  static int argc = 3;
  static char* argv[] = {name, option, platform.data(), nullptr};
  new QApplication(argc, argv);
}

QRect Global(const QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }

class PlacementTest : public test::MainDialogTest {
 protected:
  static void SetUpTestSuite() { EnsureScreenApplication(); }
  ~PlacementTest() override { view.reset(); }

  // A chip with all its rows, started and shown as a user would see it.
  CMainDialogView& Open() {
    CQVXMPTessalyDlg& d = Make(0x6093C);
    EXPECT_TRUE(d.InitDialog());
    view = std::make_unique<CMainDialogView>(d);
    view->show();
    view->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), test::kWaitMs));
    QApplication::processEvents();
    return *view;
  }
  QRect Available() const { return view->screen()->availableGeometry(); }
  QPushButton* Toggle() const { return qobject_cast<QPushButton*>(view->control(IDC_BUTTON_SHOW_DETAIL)); }
  // The log pane's last line of text, as wide as the pane, on the screen.
  QRect LastLogLine() const {
    auto* log = qobject_cast<QPlainTextEdit*>(view->control(IDC_EDIT_LOG));
    QTextCursor end(log->document());
    end.movePosition(QTextCursor::End);
    const QRect line = log->cursorRect(end);
    return QRect(log->viewport()->mapToGlobal(QPoint(0, line.top())), QSize(log->viewport()->width(), line.height()));
  }
  QPlainTextEdit* Log() const { return qobject_cast<QPlainTextEdit*>(view->control(IDC_EDIT_LOG)); }
  // The lines of the log pane from the last block that holds `text` to the
  // last line of text, on the screen, as wide as the pane's viewport; empty
  // when no block holds it.
  QRect LogLinesFrom(const QString& text) const {
    QPlainTextEdit* log = Log();
    QTextBlock block = log->document()->lastBlock();
    while (block.isValid() && !block.text().contains(text)) block = block.previous();
    if (!block.isValid()) return {};
    QTextBlock last = log->document()->lastBlock();
    while (last.blockNumber() > block.blockNumber() && last.text().isEmpty()) last = last.previous();
    QTextCursor first(block), end(last);
    end.movePosition(QTextCursor::EndOfBlock);
    const int top = log->cursorRect(first).top(), bottom = log->cursorRect(end).bottom();
    return QRect(log->viewport()->mapToGlobal(QPoint(0, top)), QSize(log->viewport()->width(), bottom - top + 1));
  }
  // Where the log pane can be seen: its viewport, as far as the main
  // window's scrolled contents show it.
  QRect LogSeen() const {
    return Global(Log()->viewport()).intersected(Global(view->scrollArea()->viewport()));
  }
  // The rows of a 1 MiB layout with the APP image inside the ROM patch's
  // area, and a pack of them: it stops on the overlap and opens the map.
  void PackOverlappingRows() {
    const auto image = [this](const char* stem, uint16_t binId, size_t size, uint32_t seed) {
      return test::ImageBuilder().BinId(binId).Version(1, 2, 3, 4).Payload(test::PlainPayload(size, seed, 5)).WriteTo(dir, stem, true)
          .string();
    };
    const std::string layout =
        dir.WriteText("flash.ini",
                      "[Property]\r\nFLASH_SIZE=1024\r\nFLASH_ADDR=0x00800000\r\nIMG_HDR_SIZE=512\r\n"
                      "[HighLevel]\r\nBANK0_ROM_PATCH_ADDR=0x00803000\r\nBANK0_ROM_PATCH_SIZE=0x8000\r\n"
                      "BANK0_APP_ADDR=0x00803400\r\nBANK0_APP_SIZE=0x20000\r\n")
            .string();
    ASSERT_EQ(dlg->LoadLayout(layout, 0), 0);
    ASSERT_EQ(dlg->m_pPackOper->LoadFlashMapFile(layout), 0);
    for (const auto& [type, file] : {std::pair<std::string, std::string>{"Bank0 ROM Patch Image",
                                                                         image("patch", 0x0200, 3000, 1)},
                                     {"Bank0 APP Image", image("app", 0x0300, 20000, 2)}}) {
      const int32_t row = RowOf(type);
      ASSERT_GE(row, 0) << type;
      dlg->m_listCtrl.SetItemText(row, 1, file);
      dlg->OnCellChanged(row, 1);
    }
    dlg->SetCheck(IDC_CHECK_PACK_SAVE_PATH, BST_CHECKED);
    dlg->SetWindowText(IDC_EDIT_PACKET_SAVED_PATH, work().string());
    QApplication::processEvents();
    QTest::mouseClick(view->control(IDC_BUTTON_PACK), Qt::LeftButton);
    QApplication::processEvents();
  }
  void Press(QWidget* w, QPoint at, QEvent::Type type, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
  }

  // The screen as the user sees it (the main window and the map on the
  // available area), saved as <stem>_<width>x<height>.png to be looked at.
  void SaveScreen(const QRect& available, QWidget* map, const char* stem) const {
    QPixmap screen(available.size());
    screen.fill(Qt::darkCyan);
    QPainter painter(&screen);
    painter.drawPixmap(view->geometry().topLeft() - available.topLeft(), view->grab());
    painter.drawPixmap(map->geometry().topLeft() - available.topLeft(), map->grab());
    painter.end();
    const std::filesystem::path shots = TESSALY_SCREENSHOT_DIR;
    std::filesystem::create_directories(shots);
    const QString name = QStringLiteral("%1_%2x%3.png").arg(stem).arg(available.width()).arg(available.height());
    EXPECT_TRUE(screen.save(QString::fromStdString((shots / name.toStdString()).string())));
  }

  std::unique_ptr<CMainDialogView> view;
};

TEST_F(PlacementTest, WindowOpensInsideTheScreenWithEveryControlReachable) {
  SCOPED_TRACE(testing::Message() << ScreenSize().width() << "x" << ScreenSize().height());
  Open();
  const QRect available = Available();
  ASSERT_EQ(available.size(), ScreenSize());
  // The frame (the title bar a window manager adds included) lies inside.
  EXPECT_NE(view->frameGeometry(), view->geometry());
  EXPECT_TRUE(available.contains(view->frameGeometry())) << view->frameGeometry().y();
  if (available.width() >= 1366 && available.height() >= 768) {
    // Room enough: the opening size, nothing to scroll.
    EXPECT_FALSE(view->scrollArea()->verticalScrollBar()->isVisible());
    EXPECT_FALSE(view->scrollArea()->horizontalScrollBar()->isVisible());
  }
  // Every control shown can be brought into the window and lies on the screen then.
  QScrollArea* scroll = view->scrollArea();
  for (const auto& [id, state] : dlg->Controls()) {
    QWidget* w = view->control(id);
    if (!w || !w->isVisible()) continue;
    scroll->ensureWidgetVisible(w, 0, 0);
    QApplication::processEvents();
    const QRect at = Global(w);
    EXPECT_TRUE(Global(scroll->viewport()).contains(at) || w == static_cast<QWidget*>(view->list())) << id;
    EXPECT_TRUE(available.contains(at.topLeft())) << id;
  }
  // Confirm, the last of the commands, can be clicked.
  scroll->ensureWidgetVisible(view->control(IDC_BUTTON_PACK), 0, 0);
  QApplication::processEvents();
  const QRect confirm = Global(view->control(IDC_BUTTON_PACK));
  EXPECT_TRUE(available.contains(confirm));
  EXPECT_EQ(QApplication::widgetAt(confirm.center()), view->control(IDC_BUTTON_PACK));
}

TEST_F(PlacementTest, FlashMapLeavesItsToggleAndTheLogsLastLineVisible) {
  SCOPED_TRACE(testing::Message() << ScreenSize().width() << "x" << ScreenSize().height());
  Open();
  for (int i = 0; i < 40; ++i) dlg->AppendLog("Written: /home/operator/out/line" + std::to_string(i) + "\r\n");
  QApplication::processEvents();
  CShowFlashView* map = view->flashView();
  QTest::mouseClick(Toggle(), Qt::LeftButton);
  ASSERT_TRUE(map->isVisible());
  ASSERT_EQ(Toggle()->text(), "Hide");
  QApplication::processEvents();
  const QRect available = Available();
  const QRect placed = map->frameGeometry();
  EXPECT_TRUE(available.contains(placed));
  EXPECT_FALSE(placed.intersects(Global(Toggle())));
  EXPECT_FALSE(placed.intersects(LastLogLine()));
  // Beside the window wherever the screen leaves room for it.
  const QRect frame = view->frameGeometry();
  if (available.right() - frame.right() >= placed.width()) {
    EXPECT_EQ(placed.left(), frame.right() + 1);
  }
  // And where the user can reach it: the toggle takes a click.
  EXPECT_EQ(QApplication::widgetAt(Global(Toggle()).center()), Toggle());
  // The screen as the user sees it, to be looked at.
  SaveScreen(available, map, "placement");

  // Its own close button is "Hide".
  QTest::mouseClick(map->closeButton(), Qt::LeftButton);
  EXPECT_FALSE(map->isVisible());
  EXPECT_FALSE(dlg->m_pShowFlashDlg->IsWindowVisible());
  EXPECT_EQ(Toggle()->text(), "Show Detail");

  // Dragged by its caption, it follows the mouse (no window manager here to
  // move it); closed as a window manager closes it, it hides as well.
  QTest::mouseClick(Toggle(), Qt::LeftButton);
  ASSERT_TRUE(map->isVisible());
  const QPoint before = map->pos();
  const QPoint grip(100, CShowFlashView::kCaptionHeight / 2);
  Press(map, grip, QEvent::MouseButtonPress, Qt::LeftButton);
  Press(map, grip + QPoint(-30, 20), QEvent::MouseMove, Qt::LeftButton);
  Press(map, grip + QPoint(-30, 20), QEvent::MouseButtonRelease, Qt::NoButton);
  EXPECT_EQ(map->pos(), before + QPoint(-30, 20));
  EXPECT_FALSE(dlg->m_pShowFlashDlg->IsFrozen());  // the caption is not the map
  map->close();
  QApplication::processEvents();
  EXPECT_FALSE(map->isVisible());
  EXPECT_EQ(Toggle()->text(), "Show Detail");
}

// A pack of overlapping files on 1 MiB of flash (the map's full 16 rows)
// stops with a message in the log and opens the map over the main window
// where the screen has no room beside it: the map leaves "Hide" and that
// message visible, short as the log still is (its newest lines are near
// the pane's top then), and the lines that come while it is open.
TEST_F(PlacementTest, FlashMapOfTheOverlapStopLeavesHideAndTheNewestLinesVisible) {
  SCOPED_TRACE(testing::Message() << ScreenSize().width() << "x" << ScreenSize().height());
  Open();
  PackOverlappingRows();
  ASSERT_FALSE(fake.messages.empty());
  ASSERT_TRUE(fake.messages.back().text.starts_with("There is file overlap in config!\r\n"));
  CShowFlashView* map = view->flashView();
  ASSERT_TRUE(map->isVisible());
  ASSERT_EQ(Toggle()->text(), "Hide");
  ASSERT_EQ(dlg->m_pShowFlashDlg->RowCount(), 16);
  const QRect available = Available();
  const QRect placed = map->frameGeometry();
  EXPECT_TRUE(available.contains(placed));
  EXPECT_FALSE(placed.intersects(Global(Toggle())));
  EXPECT_EQ(QApplication::widgetAt(Global(Toggle()).center()), Toggle());

  // The stop's message, both its lines, in the pane and uncovered.
  const QRect stop = LogLinesFrom(QStringLiteral("There is file overlap in config!"));
  ASSERT_FALSE(stop.isEmpty());
  EXPECT_GE(stop.height(), 2 * QFontMetrics(Log()->font()).lineSpacing());
  EXPECT_TRUE(LogSeen().contains(stop)) << "the message is scrolled away";
  EXPECT_FALSE(placed.intersects(stop));
  // Where a place leaves the whole log pane clear (these screens have one),
  // the map takes it.
  EXPECT_FALSE(placed.intersects(LogSeen()));

  // Messages while the map is open: the pane scrolls to the newest, which
  // stay uncovered.
  for (int i = 0; i < 30; ++i) dlg->AppendLog("Written: /home/operator/out/line" + std::to_string(i) + "\r\n");
  QApplication::processEvents();
  const QRect newest = LogLinesFrom(QStringLiteral("out/line29"));
  ASSERT_FALSE(newest.isEmpty());
  EXPECT_TRUE(LogSeen().contains(newest)) << "the newest line is scrolled away";
  EXPECT_FALSE(placed.intersects(newest));
  EXPECT_TRUE(map->isVisible());

  SaveScreen(available, map, "overlap_stop");
}

}  // namespace
}  // namespace tessaly

// Fontconfig keeps a cache for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
