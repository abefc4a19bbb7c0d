#include "gui/showflashview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "tests/gui/qtestapp.h"

namespace tessaly {
namespace {

class ShowFlashViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::EnsureQApplication();
  }
};

QColor Argb(uint32_t argb) { return QColor::fromRgba(argb); }

TEST_F(ShowFlashViewTest, DrawsTheMapWhereItIsPlaced) {
  CShowFlashDlg model;
  model.Create();
  CShowFlashView view(model);
  EXPECT_FALSE(view.isVisible());  // created hidden
  constexpr int cap = CShowFlashView::kCaptionHeight;

  // Two files sharing 0x1800 .. 0x1FFF on a 256 KiB map (256 bytes a pixel).
  model.SetFlashSize(256 * 1024);
  model.SetWriteRanges({0x1000, 0x1800}, {0x1000, 0x1000}, 2);
  model.SetImageRanges({}, {}, 0);
  model.RefreshFlashView();
  model.SetShowPosition(100, 300);
  model.ShowWindow(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, test::kWaitMs));
  // The map's 220 pixels below the caption; the whole centred at 300.
  EXPECT_EQ(view.size(), QSize(464, 220 + cap));
  EXPECT_EQ(view.pos(), QPoint(100, 300 - 110 - cap / 2));

  QImage shot = view.grab().toImage();
  EXPECT_EQ(shot.pixelColor(57 + 0x1000 / 256 + 2, cap + 30), Argb(kFlashColorWrite));
  EXPECT_EQ(shot.pixelColor(57 + 0x1800 / 256 + 2, cap + 30), Argb(kFlashColorOverlap1));
  EXPECT_EQ(shot.pixelColor(57 + 0x2800 / 256 + 2, cap + 30), Argb(kFlashColorEmpty));
  EXPECT_EQ(shot.pixelColor(57 + 100, cap + 40), QColor(Qt::black));     // the line under row 0
  EXPECT_EQ(shot.pixelColor(380, cap + 86), Argb(kFlashColorOverlap1));  // legend square
  EXPECT_NE(shot.pixelColor(200, cap / 2), Argb(kFlashColorWindow));     // the caption
  EXPECT_TRUE(view.closeButton()->isVisible());
  EXPECT_TRUE(QRect(0, 0, 464, cap).contains(view.closeButton()->geometry()));

  // The mouse over the file: the strip below the grid magnifies it.
  QTest::mouseMove(&view, QPoint(57 + 0x1000 / 256, cap + 30));
  QApplication::processEvents();
  ASSERT_TRUE(model.IsZoomShown());
  shot = view.grab().toImage();
  EXPECT_EQ(shot.pixelColor(57 + 100, cap + 140 + 30), Argb(kFlashColorWrite));
  const std::filesystem::path dir = TESSALY_SCREENSHOT_DIR;
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(view.grab().save(QString::fromStdString((dir / "showflash.png").string())));
  // A left click on the map freezes the strip, one on the caption does not.
  QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(57 + 0x1000 / 256, cap + 30));
  EXPECT_TRUE(model.IsFrozen());
  QTest::mouseClick(&view, Qt::RightButton, {}, QPoint(57 + 0x1000 / 256, cap + 30));
  QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(57 + 0x1000 / 256, 5));
  EXPECT_FALSE(model.IsFrozen());

  // Enter and Escape leave the window open.
  QTest::keyClick(&view, Qt::Key_Escape);
  QTest::keyClick(&view, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_TRUE(view.isVisible());
  // Closing it asks its owner to hide it; without one it hides itself.
  int asked = 0;
  view.SetCloseRequest([&] { ++asked; });
  QTest::mouseClick(view.closeButton(), Qt::LeftButton);
  view.close();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(model.IsWindowVisible());
  view.SetCloseRequest({});
  view.close();
  EXPECT_FALSE(model.IsWindowVisible());
  EXPECT_FALSE(view.isVisible());
  // A bigger flash makes a taller window.
  model.SetFlashSize(1024 * 1024);
  EXPECT_EQ(view.size(), QSize(464, 420 + cap));
}

// With 32 MiB of flash the row labels have seven digits: they stay clear of
// the grid's frame on the left and of the legend's squares on the right.
TEST_F(ShowFlashViewTest, SevenDigitAddressesKeepOffTheGrid) {
  CShowFlashDlg model;
  model.Create();
  CShowFlashView view(model);
  constexpr int cap = CShowFlashView::kCaptionHeight;
  model.SetFlashSize(32u << 20);
  model.SetWriteRanges({}, {}, 0);
  model.SetImageRanges({}, {}, 0);
  ASSERT_EQ(model.RowCount(), 16);
  model.ShowWindow(true);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, test::kWaitMs));
  const QImage shot = view.grab().toImage();
  const QColor face = Argb(kFlashColorWindow);
  int inked = 0;
  for (int row = 0; row < 16; ++row) {
    const int top = cap + 20 + 20 * row;
    for (int y = top + 1; y < top + 20; ++y) {
      // The pixel column just left of the frame, and the one before the legend.
      EXPECT_EQ(shot.pixelColor(55, y), face) << "row " << row << " y " << y;
      EXPECT_EQ(shot.pixelColor(373, y), face) << "row " << row << " y " << y;
      for (int x = 5; x < 55; ++x) inked += shot.pixelColor(x, y) != face;
    }
  }
  EXPECT_GT(inked, 16 * 20);  // the labels are there
  const std::filesystem::path dir = TESSALY_SCREENSHOT_DIR;
  std::filesystem::create_directories(dir);
  EXPECT_TRUE(view.grab().save(QString::fromStdString((dir / "showflash_32mib.png").string())));
}

// The map (464 x 420) beside a main window whose frame is `owner`, on
// screens of common sizes: inside the available area in every case.
TEST(FlashMapPlacement, StaysOnTheScreen) {
  struct Case {
    const char* what;
    QRect available;
    QRect owner;
    int centreY;
    QPoint at;
  };
  const Case cases[] = {
      {"room on the right", {0, 0, 1920, 1050}, {485, 200, 950, 700}, 500, {1435, 290}},
      {"1600 wide, centred: over the window", {0, 0, 1600, 860}, {325, 100, 950, 700}, 400, {1136, 190}},
      {"1366 x 768 with a panel", {0, 0, 1366, 728}, {208, 10, 950, 700}, 360, {902, 150}},
      {"room on the left instead", {0, 0, 1600, 900}, {900, 100, 650, 700}, 400, {436, 190}},
      {"above the top", {0, 27, 1600, 873}, {100, 0, 650, 700}, 60, {750, 27}},
      {"below the bottom", {0, 0, 1366, 728}, {100, 300, 650, 428}, 700, {750, 308}},
      {"second screen", {1920, 0, 1366, 768}, {2200, 100, 950, 600}, 400, {2822, 190}},
      {"a window partly off the left edge", {0, 0, 1366, 768}, {-600, 100, 500, 600}, 400, {0, 190}},
      {"taller than the screen", {0, 0, 800, 400}, {0, 0, 300, 300}, 200, {300, 0}},
  };
  const QSize size(464, 420);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QRect wanted(QPoint(c.owner.x() + c.owner.width(), c.centreY - size.height() / 2), size);
    const QPoint at = PlaceFlashMap(wanted, c.owner, c.available);
    EXPECT_EQ(at, c.at);
    const QRect placed(at, size);
    if (size.height() <= c.available.height()) {
      EXPECT_TRUE(c.available.contains(placed));
    }
  }
}

// Over a main window that fills the screen, the rectangles to keep clear
// count in their order: none of the first is covered to spare the next.
TEST(FlashMapPlacement, KeepsTheFirstRectanglesClearBeforeTheLater) {
  struct Case {
    const char* what;
    QRect available;
    QRect owner;
    QRect wanted;
    std::vector<QRect> keep;
    QPoint at;
  };
  // A 1 MiB map (464 x 442) on 1024 x 600 beside a window's right edge, the
  // keep list of the main window: "Hide", the last message's lines, the log
  // pane below them, the whole log pane.
  const QRect screen(0, 0, 1024, 600), window(53, 0, 919, 600), beside(972, 155, 464, 442);
  const QRect hide(882, 365, 80, 22);
  const Case cases[] = {
      {"a short log: left of the log pane, clear of all", screen, window, beside,
       {hide, {481, 408, 470, 28}, {481, 408, 470, 180}, {481, 408, 470, 180}}, {17, 155}},
      {"a wider log pane, long: over its top, off its last lines", screen, window, beside,
       {hide, {300, 560, 650, 28}, {300, 560, 650, 28}, {300, 408, 650, 180}}, {0, 0}},
      // Covering some of the second would spare more of the third: the
      // second is kept clear all the same.
      {"the second before the third", {0, 0, 1000, 500}, {0, 0, 1000, 500}, {1000, 50, 900, 400},
       {{0, 450, 10, 10}, {400, 0, 100, 10}, {0, 380, 1000, 120}}, {100, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QPoint at = PlaceFlashMap(c.wanted, c.owner, c.available, c.keep);
    EXPECT_EQ(at, c.at);
    const QRect placed(at, c.wanted.size());
    EXPECT_TRUE(c.available.contains(placed));
    EXPECT_FALSE(placed.intersects(c.keep[0]));
  }
}

}  // namespace
}  // namespace tessaly
