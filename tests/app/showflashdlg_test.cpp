/*
 * Tests the flash-map dialog through its paint plan instead of a screen: helpers replay the plan's
 * fills and lines to get the colour a pixel ends with, and map a flash offset to its grid pixel.
 * The cases cover the colour and legend tables, the order of range events, grid geometry per flash
 * size, overlap colours and the overlap flag, and ranges past the flash end. They also cover image
 * areas drawn as background, the zoom strip and cursor address driven by mouse events, and the
 * window's lifecycle and keys. Fill sets the size, the write ranges and empty image ranges, then
 * refreshes.
 */
#include "app/showflashdlg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tessaly {
namespace {

constexpr uint32_t KiB = 1024;
constexpr uint32_t MiB = 1024 * 1024;

// The colour a replay of the plan leaves at pixel (x, y); texts are ignored.
uint32_t PixelColor(const FlashPaintPlan& plan, int32_t x, int32_t y) {
  // Starts at 0, so a pixel no item covers reads 0; each later covering item replaces the colour,
  // as painting on top does.
  uint32_t color = 0;
  for (const FlashPaintItem& item : plan) {
    if (item.kind == FlashPaintItem::Kind::Fill) {
      if (x >= item.x && x < item.x + item.w && y >= item.y && y < item.y + item.h) color = item.color;
    } else if (item.kind == FlashPaintItem::Kind::Line) {
      // Line widths and heights may be negative, so the ends are sorted first; unlike fills, a
      // line covers both of its end points.
      const int32_t x1 = std::min(item.x, item.x + item.w), x2 = std::max(item.x, item.x + item.w);
      const int32_t y1 = std::min(item.y, item.y + item.h), y2 = std::max(item.y, item.y + item.h);
      if (x >= x1 && x <= x2 && y >= y1 && y <= y2) color = item.color;
    }
  }
  return color;
}

// The colour of the grid pixel column showing `offset` (rows of 64 KiB on
// maps of up to 1 MiB: 256 bytes per pixel).
uint32_t ColorAt(const CShowFlashDlg& dlg, uint64_t offset) {
  const uint64_t perRow = dlg.BytesPerRow();
  const int32_t row = static_cast<int32_t>(offset / perRow);
  // The row's bytes are spread over 256 pixel columns, e.g. 64 KiB rows and offset 0x2000 give
  // 0x2000 * 256 / 0x10000 = column 32; the product is taken in 64 bits, so 2 MiB rows do not
  // overflow.
  const int32_t x = static_cast<int32_t>((offset % perRow) * 256 / perRow);
  // The grid starts at x 57 and y 20 with rows 20 pixels apart; the +10 probes mid-row, away from
  // the row lines.
  return PixelColor(dlg.PaintPlan(), 57 + x, 20 + 20 * row + 10);
}

const FlashPaintItem* FindText(const FlashPaintPlan& plan, const std::string& text) {
  for (const FlashPaintItem& item : plan)
    if (item.kind == FlashPaintItem::Kind::Text && item.text == text) return &item;
  return nullptr;
}

const FlashPaintItem* TextAt(const FlashPaintPlan& plan, int32_t x, int32_t y) {
  // When several texts share the point, the last one in the plan is returned.
  const FlashPaintItem* found = nullptr;
  for (const FlashPaintItem& item : plan)
    if (item.kind == FlashPaintItem::Kind::Text && item.x == x && item.y == y) found = &item;
  return found;
}

// A map as the main dialog fills it: its size, the files, no image areas.
void Fill(CShowFlashDlg& dlg, uint32_t flashSize, std::vector<uint32_t> starts, std::vector<uint32_t> sizes) {
  dlg.SetFlashSize(flashSize);
  const auto count = static_cast<int32_t>(starts.size());
  // The count passed equals the number of starts; sizes must be as many.
  dlg.SetWriteRanges(std::move(starts), std::move(sizes), count);
  dlg.SetImageRanges({}, {}, 0);
  dlg.RefreshFlashView();
}

TEST(ShowFlashDlg, ColourTable) {
  EXPECT_EQ(FlashColorForDepth(-2), kFlashColorEmpty);
  EXPECT_EQ(FlashColorForDepth(-1), kFlashColorImageRange);
  EXPECT_EQ(FlashColorForDepth(0), kFlashColorWrite);
  EXPECT_EQ(FlashColorForDepth(1), kFlashColorOverlap1);
  EXPECT_EQ(FlashColorForDepth(2), kFlashColorOverlap2);
  EXPECT_EQ(FlashColorForDepth(3), kFlashColorOverlap3);
  // A depth of -3 is expected to take the Overlap3 colour, as depth 3 does.
  EXPECT_EQ(FlashColorForDepth(-3), kFlashColorOverlap3);
  ASSERT_EQ(FlashLegend().size(), 6u);
  // Legend entry i must rank i, and a colour not in the legend ranks 5, the last rank.
  for (size_t i = 0; i < FlashLegend().size(); ++i) EXPECT_EQ(FlashColorRank(FlashLegend()[i].color), int32_t(i));
  EXPECT_EQ(FlashColorRank(0xFF123456), 5);
  EXPECT_STREQ(FlashLegend()[5].text, "Overlap3+");
}

TEST(ShowFlashDlg, EventOrder) {
  const ExtFlashUsedDetailInfo startGrey{10, kFlashEventStart, kFlashColorEmpty};
  const ExtFlashUsedDetailInfo startYellow{10, kFlashEventStart, kFlashColorWrite};
  const ExtFlashUsedDetailInfo endGrey{10, kFlashEventEnd, kFlashColorEmpty};
  const ExtFlashUsedDetailInfo endYellow{10, kFlashEventEnd, kFlashColorWrite};
  const ExtFlashUsedDetailInfo later{11, kFlashEventEnd, kFlashColorEmpty};
  EXPECT_TRUE(FlashEventBefore(endYellow, later));
  EXPECT_TRUE(FlashEventBefore(startYellow, endGrey));    // starts before ends
  EXPECT_TRUE(FlashEventBefore(startGrey, startYellow));  // starts: lower rank first
  EXPECT_TRUE(FlashEventBefore(endYellow, endGrey));      // ends: higher rank first
  // A strict ordering: an event never comes before itself, as std::sort needs.
  EXPECT_FALSE(FlashEventBefore(startGrey, startGrey));
}

TEST(ShowFlashDlg, GeometryTable) {
  struct Case {
    uint32_t size;
    int rows;
    uint64_t perRow;
    int height;
  };
  // The expected heights fit 100 + 20 per row with 220 as the least: 8 rows give 260 and 16 give
  // 420, while 4 rows (180) and 0 rows are raised to 220. Rows are 64 KiB up to 16 rows, after
  // which rows grow instead (32 MiB / 16 = 2 MiB).
  const Case cases[] = {
      {256 * KiB, 4, 64 * KiB, 220}, {512 * KiB, 8, 64 * KiB, 260}, {1 * MiB, 16, 64 * KiB, 420},
      {32 * MiB, 16, 2 * MiB, 420},  {16 * MiB, 16, 1 * MiB, 420},  {384 * KiB, 6, 64 * KiB, 220},
      {0, 0, 64 * KiB, 220},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    CShowFlashDlg dlg;
    dlg.SetFlashSize(c.size);
    EXPECT_EQ(dlg.RowCount(), c.rows);
    EXPECT_EQ(dlg.BytesPerRow(), c.perRow);
    EXPECT_EQ(dlg.WindowHeight(), c.height);
    // Placed beside the main window, centred on its button.
    dlg.SetShowPosition(800, 300);
    // The window is 464 wide and centred vertically on the given y, e.g. height 420 at y 300 spans
    // 90 to 510.
    EXPECT_EQ(dlg.WindowRect(), (FlashRect{800, 300 - c.height / 2, 800 + 464, 300 + c.height / 2}));
  }
  // The row labels of a 32 MiB map.
  CShowFlashDlg dlg;
  Fill(dlg, 32 * MiB, {}, {});
  const FlashPaintPlan plan = dlg.PaintPlan();
  ASSERT_NE(TextAt(plan, 5, 20 + 20 * 15), nullptr);
  // Row 15 of a 32 MiB map starts at 15 * 2 MiB = 0x1E00000; labels are lowercase hex without a
  // prefix.
  EXPECT_EQ(TextAt(plan, 5, 20 + 20 * 15)->text, "1e00000");
  // At x 318 beside row 0 is that row's last offset, 2 MiB - 1, in 9 point.
  EXPECT_EQ(TextAt(plan, 318, 20)->text, "1fffff");
  EXPECT_EQ(TextAt(plan, 318, 20)->pointSize, 9);
  EXPECT_EQ(TextAt(plan, 390, 120)->text, "Overlap3+");
  EXPECT_EQ(TextAt(plan, 390, 120)->pointSize, 8);
  EXPECT_EQ(PixelColor(plan, 374, 60), kFlashColorWrite);  // legend square
  // No range lies past the flash end, so the error text must be absent.
  EXPECT_EQ(FindText(plan, "Out of memory!"), nullptr);
}

TEST(ShowFlashDlg, OverlapAndColourTable) {
  struct Case {
    const char* what;
    std::vector<uint32_t> starts;
    std::vector<uint32_t> sizes;
    int32_t overlap;
    uint64_t probe;  // an offset whose pixel column is checked
    uint32_t color;
  };
  // Sizes end before start + size: 0x1000 + 0x1000 ends just before 0x2000, so "touching" shares
  // no byte while a size of 0x1001 shares byte 0x2000. Each probed column covers 256 bytes, and in
  // "three on one byte" only byte 0x1000 has three files, yet the whole column is expected in the
  // Overlap2 colour.
  const Case cases[] = {
      {"touching", {0x1000, 0x2000}, {0x1000, 0x1000}, 0, 0x2000, kFlashColorWrite},
      {"sharing one byte", {0x1000, 0x2000}, {0x1001, 0x1000}, 1, 0x2000, kFlashColorOverlap1},
      {"one file", {0x1000}, {0x100}, 0, 0x1000, kFlashColorWrite},
      {"nothing", {}, {}, 0, 0x1000, kFlashColorEmpty},
      {"three on one byte", {0x0F00, 0x1000, 0x1000}, {0x101, 0x100, 1}, 1, 0x1000, kFlashColorOverlap2},
      {"four on one byte", {0x0F00, 0x1000, 0x1000, 0x1000}, {0x101, 0x100, 1, 1}, 1, 0x1000, kFlashColorOverlap3},
      {"after a file", {0x1000}, {0x1000}, 0, 0x2000, kFlashColorEmpty},
      {"zero size at 0", {0, 0x1000}, {0, 0x100}, 0, 0, kFlashColorEmpty},
      {"zero size inside a file", {0x1000, 0x1080}, {0x100, 0}, 0, 0x1000, kFlashColorWrite},
      {"at offset 0", {0}, {0x100}, 0, 0, kFlashColorWrite},
      {"last byte", {256 * KiB - 0x100}, {0x100}, 0, 256 * KiB - 1, kFlashColorWrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CShowFlashDlg dlg;
    Fill(dlg, 256 * KiB, c.starts, c.sizes);
    // The overlap flag is 1 when any byte has two files, not a count: four files on one byte still
    // give 1.
    EXPECT_EQ(dlg.m_bOverlap, c.overlap);
    EXPECT_EQ(ColorAt(dlg, c.probe), c.color);
    EXPECT_EQ(FindText(dlg.PaintPlan(), "Out of memory!"), nullptr);
  }
}

TEST(ShowFlashDlg, ZeroSizeRangeChangesNothing) {
  CShowFlashDlg plain, withZero;
  Fill(plain, 256 * KiB, {0x1000, 0x3000}, {0x1000, 0x800});
  // Zero-size ranges at 0 and at 0x1800, between the files, must add no events and leave every
  // plan item's place, width and colour unchanged.
  Fill(withZero, 256 * KiB, {0x1000, 0, 0x3000, 0x1800}, {0x1000, 0, 0x800, 0});
  EXPECT_EQ(withZero.m_bOverlap, 0);
  EXPECT_EQ(withZero.WriteEvents().size(), plain.WriteEvents().size());
  const FlashPaintPlan a = plain.PaintPlan(), b = withZero.PaintPlan();
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].x, b[i].x);
    EXPECT_EQ(a[i].w, b[i].w);
    EXPECT_EQ(a[i].color, b[i].color);
  }
}

TEST(ShowFlashDlg, RangesPastTheFlashShowOutOfMemory) {
  struct Case {
    const char* what;
    uint32_t flashSize;
    std::vector<uint32_t> starts;
    std::vector<uint32_t> sizes;
  };
  const Case cases[] = {
      // Its end lies past 4 GiB: in 32 bits it would wrap to 0xFFF and
      // colour offset 0.
      {"crossing 4 GiB", 256 * KiB, {0xFFFFF000}, {0x2000}},
      {"one byte past the end", 256 * KiB, {256 * KiB - 0x100}, {0x101}},
      {"starting past the end", 256 * KiB, {512 * KiB}, {0x100}},
      {"no flash size", 0, {0x1000}, {0x100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CShowFlashDlg dlg;
    Fill(dlg, c.flashSize, c.starts, c.sizes);
    const FlashPaintPlan plan = dlg.PaintPlan();
    const FlashPaintItem* message = FindText(plan, "Out of memory!");
    ASSERT_NE(message, nullptr);
    // The message sits at x 73, just below the last row: 20 * rows + 21, e.g. 101 for the 4 rows
    // of 256 KiB, and 21 with no rows.
    EXPECT_EQ(message->x, 73);
    EXPECT_EQ(message->y, 20 * dlg.RowCount() + 21);
    EXPECT_EQ(message->pointSize, 8);
    EXPECT_EQ(dlg.m_bOverlap, 0);
    // A flash size of 0 has no grid column to probe.
    if (dlg.RowCount() > 0) {
      EXPECT_EQ(ColorAt(dlg, 0), kFlashColorEmpty);
    }
  }
  // The bars stop at the range past the end: everything before it is drawn.
  CShowFlashDlg dlg;
  Fill(dlg, 256 * KiB, {0x1000, 256 * KiB - 0x100}, {0x100, 0x200});
  // Both the earlier file and the in-range start of the range that runs past the end are expected
  // in the write colour.
  EXPECT_EQ(ColorAt(dlg, 0x1000), kFlashColorWrite);
  EXPECT_EQ(ColorAt(dlg, 256 * KiB - 0x100), kFlashColorWrite);
}

// Random files on 256-byte boundaries of a 256 KiB map, where one pixel is
// 256 bytes: every pixel column must show the colour of the number of files
// covering it, and the overlap flag must say whether any byte has two.
TEST(ShowFlashDlg, BruteForceOracle) {
  // A fixed seed makes every run draw the same 300 rounds.
  std::mt19937 random(20261214);
  constexpr uint32_t kSize = 256 * KiB;
  constexpr uint32_t kColumns = kSize / 256;
  for (int round = 0; round < 300; ++round) {
    std::vector<uint32_t> starts, sizes;
    std::vector<int> cover(kColumns, 0);
    const int files = static_cast<int>(random() % 9);
    for (int f = 0; f < files; ++f) {
      const uint32_t first = random() % kColumns;
      // Odd rounds keep files to 8 columns, even rounds allow up to 300; the min with kColumns -
      // first keeps each file inside the map, and the 1 + keeps it non-empty.
      const uint32_t length = 1 + random() % std::min<uint32_t>(kColumns - first, round % 2 ? 8 : 300);
      starts.push_back(first * 256);
      sizes.push_back(length * 256);
      for (uint32_t c = first; c < first + length; ++c) ++cover[c];
    }
    CShowFlashDlg dlg;
    Fill(dlg, kSize, starts, sizes);
    const FlashPaintPlan plan = dlg.PaintPlan();
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(FindText(plan, "Out of memory!"), nullptr);
    for (uint32_t c = 0; c < kColumns; ++c) {
      // A 256 KiB map has 4 rows of 64 KiB, so 256 columns of 256 bytes each make one row.
      const int32_t row = static_cast<int32_t>(c / 256);
      const int32_t x = 57 + static_cast<int32_t>(c % 256);
      // n files over a column give depth n - 1, e.g. two files show the Overlap1 colour.
      const uint32_t expected = cover[c] == 0 ? kFlashColorEmpty : FlashColorForDepth(cover[c] - 1);
      // Probing 1 and 19 pixels below the row's top checks the bar fills the row between its row
      // lines.
      ASSERT_EQ(PixelColor(plan, x, 20 + 20 * row + 1), expected) << "column " << c;
      ASSERT_EQ(PixelColor(plan, x, 20 + 20 * row + 19), expected) << "column " << c;
    }
    const bool twice = std::any_of(cover.begin(), cover.end(), [](int n) { return n >= 2; });
    ASSERT_EQ(dlg.m_bOverlap, twice ? 1 : 0);
  }
}

TEST(ShowFlashDlg, ImageAreasAsBackground) {
  auto withAreas = [](std::vector<uint32_t> starts, std::vector<uint32_t> sizes, std::vector<uint32_t> fileStarts = {},
                      std::vector<uint32_t> fileSizes = {}) {
    auto dlg = std::make_unique<CShowFlashDlg>();
    dlg->SetFlashSize(256 * KiB);
    const auto files = static_cast<int32_t>(fileStarts.size());
    dlg->SetWriteRanges(std::move(fileStarts), std::move(fileSizes), files);
    const auto count = static_cast<int32_t>(starts.size());
    dlg->SetImageRanges(std::move(starts), std::move(sizes), count);
    return dlg;
  };
  // Counts background events of one colour and kind, start or end.
  auto countEvents = [](const CShowFlashDlg& dlg, uint32_t color, int32_t kind) {
    return std::count_if(dlg.BackgroundEvents().begin(), dlg.BackgroundEvents().end(),
                         [&](const ExtFlashUsedDetailInfo& e) { return e.color == color && e.kind == kind; });
  };
  {
    SCOPED_TRACE("touching areas form one span");
    auto dlg = withAreas({0x1000, 0x2000}, {0x1000, 0x1000});
    // Areas 0x1000-0x1FFF and 0x2000-0x2FFF touch, so they must merge into one start and one end.
    EXPECT_EQ(countEvents(*dlg, kFlashColorImageRange, kFlashEventStart), 1);
    EXPECT_EQ(countEvents(*dlg, kFlashColorImageRange, kFlashEventEnd), 1);
    EXPECT_EQ(ColorAt(*dlg, 0x0), kFlashColorEmpty);
    EXPECT_EQ(ColorAt(*dlg, 0x1FFF), kFlashColorImageRange);
    EXPECT_EQ(ColorAt(*dlg, 0x2000), kFlashColorImageRange);
    EXPECT_EQ(ColorAt(*dlg, 0x3000), kFlashColorEmpty);
  }
  {
    SCOPED_TRACE("a gap between areas is grey");
    auto dlg = withAreas({0x1000, 0x4000}, {0x1000, 0x1000});
    // The 0x2000 to 0x3FFF gap between the areas must leave them as two spans.
    EXPECT_EQ(countEvents(*dlg, kFlashColorImageRange, kFlashEventStart), 2);
    EXPECT_EQ(ColorAt(*dlg, 0x1000), kFlashColorImageRange);
    EXPECT_EQ(ColorAt(*dlg, 0x3000), kFlashColorEmpty);
    EXPECT_EQ(ColorAt(*dlg, 0x4F00), kFlashColorImageRange);
    EXPECT_EQ(ColorAt(*dlg, 0x5000), kFlashColorEmpty);
  }
  {
    SCOPED_TRACE("an area at 0 leaves no grey before it");
    auto dlg = withAreas({0}, {0x1000});
    EXPECT_EQ(dlg->BackgroundEvents().front().color, kFlashColorImageRange);
    EXPECT_EQ(ColorAt(*dlg, 0), kFlashColorImageRange);
    EXPECT_EQ(ColorAt(*dlg, 0x1000), kFlashColorEmpty);
  }
  {
    SCOPED_TRACE("an area up to the last byte leaves no grey after it");
    // 0x3F000 + 0x1000 is 256 KiB, so this area reaches the map's last byte.
    auto dlg = withAreas({0x3F000}, {0x1000});
    EXPECT_EQ(dlg->BackgroundEvents().back().color, kFlashColorImageRange);
    EXPECT_EQ(ColorAt(*dlg, 0x3FFFF), kFlashColorImageRange);
    EXPECT_EQ(FindText(dlg->PaintPlan(), "Out of memory!"), nullptr);
  }
  {
    SCOPED_TRACE("a file ending in a gap goes back to grey, not light blue");
    // An area 0 to 0x0FFF and a file 0x800 to 0x17FF: past the file's end no area remains.
    auto dlg = withAreas({0}, {0x1000}, {0x800}, {0x1000});
    EXPECT_EQ(ColorAt(*dlg, 0x800), kFlashColorWrite);
    EXPECT_EQ(ColorAt(*dlg, 0x1800), kFlashColorEmpty);
    EXPECT_EQ(ColorAt(*dlg, 0x3000), kFlashColorEmpty);
    // A file ending inside an area goes back to light blue.
    auto inside = withAreas({0}, {0x4000}, {0x800}, {0x1000});
    EXPECT_EQ(ColorAt(*inside, 0x1800), kFlashColorImageRange);
  }
}

TEST(ShowFlashDlg, ZoomStripAndCursorAddressOn32MiB) {
  CShowFlashDlg dlg;
  dlg.Create();
  Fill(dlg, 32 * MiB, {0x10000}, {0x1000});
  dlg.ShowWindow(true);
  const int32_t h = dlg.MapHeight();
  // 16 rows of 20 from y 20 end the grid at y 340; the strip lies below it.
  ASSERT_EQ(h, 340);

  // Each pixel of a 2 MiB row is 8 KiB.
  dlg.OnMouseMove(57, 25);
  ASSERT_TRUE(dlg.IsZoomShown());
  EXPECT_EQ(dlg.ZoomFirst(), 0u);
  EXPECT_EQ(dlg.ZoomLast(), 0x1FFFu);
  // x 312 is column 255 and y 339 lies in row 15, the map's last pixel column: 15 * 2 MiB + 255 *
  // 8 KiB = 0x1FFE000 to 32 MiB - 1.
  dlg.OnMouseMove(312, 20 * 16 + 19);
  EXPECT_EQ(dlg.ZoomFirst(), 15u * 2 * MiB + 255u * 8 * KiB);
  EXPECT_EQ(dlg.ZoomLast(), 32u * MiB - 1);
  FlashPaintPlan plan = dlg.PaintPlan();
  EXPECT_EQ(TextAt(plan, 5, h + 20)->text, "1ffe000");
  EXPECT_EQ(TextAt(plan, 318, h + 20)->text, "1ffffff");
  ASSERT_TRUE(dlg.HoverMarker());
  // The marker is one pixel wide at that column and spans row 15 from just below its row line at
  // 320 to 340.
  EXPECT_EQ(*dlg.HoverMarker(), (FlashRect{312, 321, 313, 340}));
  EXPECT_EQ(PixelColor(plan, 312, 330), kFlashColorText);

  // The pixel column holding the file: the strip magnifies it.
  dlg.OnMouseMove(57 + 8, 30);  // offsets 0x10000 .. 0x11FFF
  EXPECT_EQ(dlg.ZoomFirst(), 0x10000u);
  plan = dlg.PaintPlan();
  EXPECT_EQ(PixelColor(plan, 57 + 10, h + 30), kFlashColorWrite);   // 0x10000 + 10 x 32
  EXPECT_EQ(PixelColor(plan, 57 + 200, h + 30), kFlashColorEmpty);  // past 0x10FFF

  // On a row line, or outside the grid, there is no strip.
  dlg.OnMouseMove(100, 40);
  EXPECT_FALSE(dlg.IsZoomShown());
  EXPECT_FALSE(dlg.HoverMarker());

  // A left click in the grid freezes the strip; the cursor address follows
  // the mouse inside the strip.
  dlg.OnMouseMove(57 + 8, 30);
  dlg.OnLButtonDown(57 + 8, 30);
  ASSERT_TRUE(dlg.IsFrozen());
  dlg.OnMouseMove(200, 30);  // the grid no longer moves the strip
  EXPECT_EQ(dlg.ZoomFirst(), 0x10000u);
  dlg.OnMouseMove(57, h + 30);
  EXPECT_EQ(dlg.CursorAddress(), 0x10000u);
  dlg.OnMouseMove(57 + 128, h + 30);
  // The strip spreads 8 KiB over 256 pixels, 32 bytes each, so pixel 128 is 0x10000 + 4096 =
  // 0x11000.
  EXPECT_EQ(dlg.CursorAddress(), 0x10000u + 32 * 128);
  plan = dlg.PaintPlan();
  ASSERT_NE(TextAt(plan, 57 + 128 - 25, h + 45), nullptr);
  // The address label sits 25 pixels left of the cursor and is padded to six hex digits.
  EXPECT_EQ(TextAt(plan, 57 + 128 - 25, h + 45)->text, "011000");
  EXPECT_EQ(PixelColor(plan, 57 + 8, 30), kFlashColorText);  // the grid's marker stays
  dlg.OnMouseMove(57 + 128, h + 60);                         // outside the strip
  EXPECT_FALSE(dlg.CursorAddress());

  // A right click unfreezes and follows the mouse again.
  dlg.OnRButtonDown(57 + 16, 30);
  EXPECT_FALSE(dlg.IsFrozen());
  // The right click also moves the strip to the clicked column: 16 * 8 KiB = 0x20000.
  EXPECT_EQ(dlg.ZoomFirst(), 0x20000u);
  // Refreshing or hiding clears the strip and unfreezes.
  dlg.OnLButtonDown(57 + 16, 30);
  dlg.RefreshFlashView();
  EXPECT_FALSE(dlg.IsFrozen());
  EXPECT_FALSE(dlg.IsZoomShown());
}

TEST(ShowFlashDlg, WindowLifecycleAndKeys) {
  CShowFlashDlg dlg;
  dlg.ShowWindow(true);
  // Showing before Create leaves the window hidden.
  EXPECT_FALSE(dlg.IsWindowVisible());  // not created yet
  dlg.Create();
  EXPECT_FALSE(dlg.IsWindowVisible());  // created hidden
  // Data set while hidden stays and is drawn when shown.
  Fill(dlg, 256 * KiB, {0x1000, 0x1800}, {0x1000, 0x1000});
  // 0x1000-0x1FFF and 0x1800-0x27FF share 0x1800-0x1FFF, so the flag is set while hidden.
  EXPECT_EQ(dlg.m_bOverlap, 1);
  dlg.ShowWindow(true);
  EXPECT_TRUE(dlg.IsWindowVisible());
  EXPECT_EQ(ColorAt(dlg, 0x1800), kFlashColorOverlap1);
  // Keys 13 and 27 are taken by the dialog (true); a space is passed on.
  EXPECT_TRUE(dlg.PreTranslateKeyDown(13));
  EXPECT_TRUE(dlg.PreTranslateKeyDown(27));
  EXPECT_FALSE(dlg.PreTranslateKeyDown(' '));
  dlg.DestroyWindow();
  EXPECT_FALSE(dlg.IsWindowVisible());
  EXPECT_FALSE(dlg.IsCreated());
}

}  // namespace
}  // namespace tessaly
