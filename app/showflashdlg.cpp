/*
 * Turns flash write ranges and image areas into a coloured usage map and handles the mouse on it.
 * Each range becomes a start event and an end event. SetWriteRanges colours its events by overlap
 * depth, and SetImageRanges lays out image and free spans. Both finish in MergeFlashEvents, which
 * interleaves the two sorted lists into m_paintedEvents. PaintPlan draws that list as rows of
 * BytesPerRow bytes with labels, a legend and a zoom strip over one 1/256 slice of a row.
 * SetFlashSize must come first, because SetImageRanges reads m_flashSize.
 */
#include "app/showflashdlg.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>

namespace tessaly {
namespace {

// The order here is the rank FlashColorRank returns, and also the top-to-bottom order of the
// legend squares at y 20, 40 through 120.
constexpr std::array<FlashLegendItem, 6> kLegend{{
    {"Empty", kFlashColorEmpty},
    {"ImageRange", kFlashColorImageRange},
    {"Write", kFlashColorWrite},
    {"Overlap1", kFlashColorOverlap1},
    {"Overlap2", kFlashColorOverlap2},
    {"Overlap3+", kFlashColorOverlap3},
}};

constexpr int32_t kAddressPoints = 9;
constexpr int32_t kLegendPoints = 8;

// At least six lowercase hex digits, zero-padded: 0x1FFFF gives "01ffff" and 0x2000000 gives
// "2000000". The 24-byte buffer holds all 16 digits of any 64-bit value.
std::string AddressText(uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "%06" PRIx64, address);
  return text;
}

void AddFill(FlashPaintPlan& plan, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
  // Zero-width pieces add no item, such as a wrapped bar that ends at column 0.
  if (w <= 0 || h <= 0) return;
  FlashPaintItem item;
  item.kind = FlashPaintItem::Kind::Fill;
  item.x = x;
  item.y = y;
  item.w = w;
  item.h = h;
  item.color = color;
  plan.push_back(std::move(item));
}

void AddLine(FlashPaintPlan& plan, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  FlashPaintItem item;
  item.kind = FlashPaintItem::Kind::Line;
  item.x = x1;
  item.y = y1;
  // For a line, w and h hold the offset from the first point to the second, not a size.
  item.w = x2 - x1;
  item.h = y2 - y1;
  item.color = kFlashColorText;
  plan.push_back(std::move(item));
}

void AddText(FlashPaintPlan& plan, int32_t x, int32_t y, std::string text, int32_t points, int32_t width = 0) {
  FlashPaintItem item;
  item.kind = FlashPaintItem::Kind::Text;
  item.x = x;
  item.y = y;
  item.w = width;
  item.color = kFlashColorText;
  item.text = std::move(text);
  item.pointSize = points;
  plan.push_back(std::move(item));
}

// The frame of `rows` rows of `width` pixels at (x0, y0), one pixel left of
// the bars, and the line under every row.
void DrawGrid(FlashPaintPlan& plan, int32_t x0, int32_t y0, int32_t width, int32_t rowHeight, uint32_t rows) {
  const int32_t left = x0 - 1;
  const int32_t right = x0 + width;
  const int32_t bottom = y0 + rowHeight * static_cast<int32_t>(rows);
  AddLine(plan, left, y0, left, bottom);
  AddLine(plan, right, y0, right, bottom);
  // Uses <= so rows+1 lines are drawn: with two rows they sit at y0, y0+rowHeight and
  // y0+2*rowHeight.
  for (uint32_t i = 0; i <= rows; ++i) {
    const int32_t y = y0 + rowHeight * static_cast<int32_t>(i);
    AddLine(plan, left, y, right, y);
  }
}

// The room an address has: from the left label's place to one pixel short of
// the grid's frame, from the right label's place to one pixel short of the
// legend's squares, and the cursor label's cleared place. A 7-digit address
// (a flash of 32 MiB or more) must still fit there.
constexpr int32_t kLeftLabelWidth = CShowFlashDlg::kGridLeft - 1 - 5 - 1;
constexpr int32_t kRightLabelWidth = 374 - 318 - 1;
constexpr int32_t kCursorLabelWidth = 50;

void DrawAddressLabel(FlashPaintPlan& plan, uint64_t address, int32_t x, int32_t y, int32_t width) {
  AddText(plan, x, y, AddressText(address), kAddressPoints, width);
}

void DrawLegendItem(FlashPaintPlan& plan, const FlashLegendItem& item, int32_t y) {
  AddFill(plan, 374, y, 16, 16, item.color);
  AddText(plan, 390, y, item.text, kLegendPoints);
}

}  // namespace

std::span<const FlashLegendItem> FlashLegend() { return kLegend; }

// Depth counts overlapping writes as SetWriteRanges tracks them: -1 is no write, 0 is one write, 1
// is two. Three or more share one colour.
uint32_t FlashColorForDepth(int32_t depth) {
  switch (depth) {
    case -2:
      return kFlashColorEmpty;
    case -1:
      return kFlashColorImageRange;
    case 0:
      return kFlashColorWrite;
    case 1:
      return kFlashColorOverlap1;
    case 2:
      return kFlashColorOverlap2;
    default:
      return kFlashColorOverlap3;
  }
}

int32_t FlashColorRank(uint32_t color) {
  for (size_t i = 0; i < kLegend.size(); ++i)
    if (kLegend[i].color == color) return static_cast<int32_t>(i);
  // An unknown colour, including the 0 of an event not yet coloured, ranks like Overlap3+.
  return 5;
}

// Orders by address, then starts before ends. Among starts the lower rank opens first, and among
// ends the higher rank closes first, so the inner span nests. At one address an ImageRange start
// comes before a Write start, and a Write end before an ImageRange end.
bool FlashEventBefore(const ExtFlashUsedDetailInfo& a, const ExtFlashUsedDetailInfo& b) {
  if (a.address != b.address) return a.address < b.address;
  if (a.kind != b.kind) return a.kind == kFlashEventStart;
  const int32_t ra = FlashColorRank(a.color);
  const int32_t rb = FlashColorRank(b.color);
  return a.kind == kFlashEventStart ? ra < rb : ra > rb;
}

bool DrawFlashBars(FlashPaintPlan& plan, int32_t x0, int32_t y0, int32_t width, int32_t rowHeight, uint64_t first,
                   uint64_t last, uint32_t rows, std::span<const ExtFlashUsedDetailInfo> events) {
  // Fails on zero rows, an inverted range, fewer bytes than rows, or an event past last.
  if (rows == 0 || last < first) return false;
  // For the map, first 0 and last n*perRow-1 give back BytesPerRow exactly; for the zoom strip the
  // one row spans zoomLast-zoomFirst+1 bytes.
  const uint64_t perRow = (last - first + 1) / rows;
  if (perRow == 0) return false;

  // One stretch in one colour, from (row0, xa) to (row1, xb), wrapping over
  // whole rows in between; each bar sits one pixel below its row line.
  auto fill = [&](uint64_t row0, int64_t xa, uint64_t row1, int64_t xb, uint32_t color) {
    auto top = [&](uint64_t row) { return y0 + rowHeight * static_cast<int32_t>(row) + 1; };
    if (row0 == row1) {
      AddFill(plan, x0 + static_cast<int32_t>(xa), top(row0), static_cast<int32_t>(xb - xa), rowHeight - 1, color);
      return;
    }
    // A stretch whose end row lies above its start row draws nothing.
    if (row1 < row0) return;
    AddFill(plan, x0 + static_cast<int32_t>(xa), top(row0), width - static_cast<int32_t>(xa), rowHeight - 1, color);
    for (uint64_t r = row0 + 1; r < row1; ++r) AddFill(plan, x0, top(r), width, rowHeight - 1, color);
    AddFill(plan, x0, top(row1), static_cast<int32_t>(xb), rowHeight - 1, color);
  };

  uint64_t prevAddress = 0;
  uint64_t prevRow = 0;
  int64_t prevX = 0;
  uint32_t prevColor = 0;
  // Starts minus ends of every event seen so far; a stretch is filled only while some span is
  // open.
  int64_t open = 0;
  bool started = false;
  for (const ExtFlashUsedDetailInfo& e : events) {
    uint64_t a = e.address;
    const bool beyond = a > last;
    if (beyond) a = last;
    const uint64_t row = a < first ? 0 : (a - first) / perRow;
    // Drawing begins at the first event past `first`. Until then x stays 0, so the first stretch
    // starts at column 0 in the colour of the last event at or before `first`. That is how a
    // colour from before the zoom strip carries into it.
    if (!started && prevAddress <= first && a > first) started = true;
    int64_t x = prevX;
    if (started) {
      const uint64_t inRow = a < first ? 0 : a - first - row * perRow;
      // With width 256 and perRow 65536, address 0x8000 gives x 128. A start at 0x10000 lands in
      // row 1 at x 0.
      x = static_cast<int64_t>(inRow * static_cast<uint64_t>(width) / perRow);
      // An end at 0xFFFF gives 0xFFFF*256/65536 = 255, plus 1 = 256, so the bar reaches the full
      // row width.
      if (e.kind == kFlashEventEnd || beyond) x += 1;  // an end's own byte is included
      if (open != 0) fill(prevRow, prevX, row, x, prevColor);
    } else {
      x = 0;
    }
    open += e.kind == kFlashEventStart ? 1 : -1;
    // The stretch up to `last` is drawn first, then the rest of the list is dropped and failure is
    // reported.
    if (beyond) return false;
    prevAddress = a;
    prevRow = started ? row : 0;
    prevX = x;
    prevColor = e.color;
  }
  return true;
}

// --- the window ---

void CShowFlashDlg::Changed() {
  if (onChanged_) onChanged_();
}

void CShowFlashDlg::Create() {
  created_ = true;
  visible_ = false;
  Changed();
}

void CShowFlashDlg::DestroyWindow() {
  created_ = false;
  visible_ = false;
  Unfreeze();
  ClearOverlay();
  Changed();
}

void CShowFlashDlg::ShowWindow(bool show) {
  visible_ = show && created_;
  // Showing or hiding repaints the whole window: the strip, the markers and
  // the cursor label are gone and the strip is no longer frozen.
  Unfreeze();
  ClearOverlay();
  Changed();
}

void CShowFlashDlg::SetShowPosition(int32_t x, int32_t centreY) {
  const int32_t height = WindowHeight();
  m_windowRect = FlashRect{x, centreY - height / 2, x + kWindowWidth, centreY + height / 2};
  Changed();
}

// --- data ---

uint64_t CShowFlashDlg::BytesPerRow() const {
  // 64 KiB of row per MiB of flash, never less than 64 KiB. A 4 MiB flash gets 256 KiB rows, so 16
  // rows; a 512 KiB flash gets 64 KiB rows, so 8 rows.
  const uint64_t span = std::max<uint64_t>(1, m_flashSize >> 20);
  return span * 65536;
}

void CShowFlashDlg::SetFlashSize(uint32_t size) {
  m_flashSize = size;
  // Truncates: a 3.5 MiB flash has 192 KiB rows and gets 18 rows, and its last partial row is not
  // shown.
  m_rowCount = static_cast<uint8_t>(size / BytesPerRow());
  Changed();
}

void CShowFlashDlg::SetWriteRanges(std::vector<uint32_t> starts, std::vector<uint32_t> sizes, int32_t count) {
  m_writeEvents.clear();
  m_bOverlap = 0;
  // Uses only as many ranges as count and both vectors allow; a negative count means none.
  const size_t n = std::min({static_cast<size_t>(std::max(count, 0)), starts.size(), sizes.size()});
  for (size_t i = 0; i < n; ++i) {
    // A zero-size range has no byte: its end would sort before its start.
    if (sizes[i] == 0) continue;
    const uint64_t start = starts[i];
    m_writeEvents.push_back({start, kFlashEventStart, 0});
    m_writeEvents.push_back({start + sizes[i] - 1, kFlashEventEnd, 0});
  }
  // Every colour is still 0 here, so all events rank alike and stable_sort keeps the input order
  // among events at one address and kind.
  std::stable_sort(m_writeEvents.begin(), m_writeEvents.end(), FlashEventBefore);
  // For ranges 0..0xFFF and 0x800..0x17FF the events run: start 0 (depth 0, Write), start 0x800
  // (depth 1, Overlap1, so m_bOverlap is set), end 0xFFF (depth 0, Write), end 0x17FF (depth -1,
  // ImageRange).
  int32_t depth = -1;
  for (ExtFlashUsedDetailInfo& e : m_writeEvents) {
    if (e.kind == kFlashEventStart) {
      ++depth;
      e.color = FlashColorForDepth(depth);
    } else {
      --depth;
      // The clamp keeps a write end from ever taking the Empty colour of depth -2.
      e.color = FlashColorForDepth(std::max(depth, -1));
    }
    if (depth > 0) m_bOverlap = 1;
  }
  MergeFlashEvents();
}

void CShowFlashDlg::SetImageRanges(std::vector<uint32_t> starts, std::vector<uint32_t> sizes, int32_t count) {
  auto& bg = m_backgroundEvents;
  bg.clear();
  bg.push_back({0, kFlashEventStart, kFlashColorEmpty});
  // Finds the latest Empty start, which is the free span still open.
  auto lastEmptyStart = [&]() -> std::optional<size_t> {
    for (size_t k = bg.size(); k-- > 0;)
      if (bg[k].color == kFlashColorEmpty && bg[k].kind == kFlashEventStart) return k;
    return std::nullopt;
  };
  const uint64_t flashSize = m_flashSize;
  bool havePrevious = false;
  uint64_t previousEnd = 0;
  const size_t n = std::min({static_cast<size_t>(std::max(count, 0)), starts.size(), sizes.size()});
  for (size_t i = 0; i < n; ++i) {
    if (sizes[i] == 0) continue;  // no byte to colour
    const uint64_t s = starts[i];
    const uint64_t end = s + sizes[i] - 1;
    // An area that begins exactly where free flash began leaves that free span with no bytes, so
    // its start is removed.
    if (auto k = lastEmptyStart(); k && bg[*k].address == s) {
      bg.erase(bg.begin() + static_cast<std::ptrdiff_t>(*k));
    } else if (s != 0) {
      bg.push_back({s - 1, kFlashEventEnd, kFlashColorEmpty});
    }
    bool joined = false;
    // For a 1 MiB flash with areas 0..0xFFF and 0x1000..0x2FFF, the second area removes the Empty
    // start at 0x1000 and the end at 0xFFF. That leaves one image span 0..0x2FFF, followed by
    // Empty from 0x3000.
    if (havePrevious && previousEnd + 1 == s) {
      // The two areas form one span: the previous area's end goes.
      for (size_t k = bg.size(); k-- > 0;) {
        if (bg[k].color == kFlashColorImageRange && bg[k].kind == kFlashEventEnd && bg[k].address == previousEnd) {
          bg.erase(bg.begin() + static_cast<std::ptrdiff_t>(k));
          joined = true;
          break;
        }
      }
    }
    if (!joined) bg.push_back({s, kFlashEventStart, kFlashColorImageRange});
    bg.push_back({end, kFlashEventEnd, kFlashColorImageRange});
    // An area ending on the last byte of the flash leaves no free flash after it.
    if (end + 1 != flashSize) bg.push_back({end + 1, kFlashEventStart, kFlashColorEmpty});
    havePrevious = true;
    previousEnd = end;
  }
  // An Empty span still open runs to the last byte of the flash.
  for (size_t k = bg.size(); k-- > 0;) {
    // Only the latest Empty event matters: a start still needs an end, and an end means the free
    // span is already closed.
    if (bg[k].color != kFlashColorEmpty) continue;
    if (bg[k].kind == kFlashEventStart)
      bg.push_back({flashSize == 0 ? 0 : flashSize - 1, kFlashEventEnd, kFlashColorEmpty});
    break;
  }
  std::stable_sort(bg.begin(), bg.end(), FlashEventBefore);
  MergeFlashEvents();
}

// Merges the two lists, each already sorted, into one ordered list. `background` tracks the colour
// of the latest background event taken, so a write can tell whether it lies over an image or over
// free flash.
void CShowFlashDlg::MergeFlashEvents() {
  m_paintedEvents.clear();
  uint32_t background = kFlashColorEmpty;
  // A write event that brings the depth back to "no file" is light blue;
  // over free flash it must go back to grey.
  auto takeWrite = [&](ExtFlashUsedDetailInfo e) {
    if (e.color == kFlashColorImageRange && background == kFlashColorEmpty) e.color = kFlashColorEmpty;
    m_paintedEvents.push_back(e);
  };
  auto takeBackground = [&](const ExtFlashUsedDetailInfo& e) {
    background = e.color;
    m_paintedEvents.push_back(e);
  };
  size_t i = 0, j = 0;
  while (i < m_writeEvents.size() && j < m_backgroundEvents.size()) {
    const ExtFlashUsedDetailInfo& w = m_writeEvents[i];
    const ExtFlashUsedDetailInfo& b = m_backgroundEvents[j];
    // Where a write and a background event share an address and kind, FlashEventBefore cannot
    // order them, so the background start is taken first and the write end is taken first.
    if (w.address == b.address && w.kind == b.kind) {
      // A range opens inside its background and closes before it.
      if (w.kind == kFlashEventStart) {
        takeBackground(b);
        ++j;
      } else {
        m_paintedEvents.push_back(w);
        ++i;
      }
    } else if (FlashEventBefore(w, b)) {
      takeWrite(w);
      ++i;
    } else {
      takeBackground(b);
      ++j;
    }
  }
  // Whichever list is left over is appended in its own order.
  for (; i < m_writeEvents.size(); ++i) takeWrite(m_writeEvents[i]);
  for (; j < m_backgroundEvents.size(); ++j) takeBackground(m_backgroundEvents[j]);
  Changed();
}

void CShowFlashDlg::RefreshFlashView() {
  // A hidden window keeps its frozen strip and overlay until it is shown.
  if (!visible_) return;
  Unfreeze();
  ClearOverlay();
  Changed();
}

// --- the mouse ---

bool CShowFlashDlg::InGrid(int32_t x, int32_t y) const {
  const int32_t bottom = kGridTop + kRowHeight * m_rowCount;
  // Points on a row's line, at every kRowHeight from the top, count as outside, as do points below
  // the last row.
  return x >= kGridLeft && x < kGridLeft + kGridWidth && y >= kGridTop && y < bottom &&
         (y - kGridTop) % kRowHeight != 0;
}

bool CShowFlashDlg::InStrip(int32_t x, int32_t y) const {
  const int32_t top = MapHeight() + 20;
  return x >= kGridLeft && x < kGridLeft + kGridWidth && y >= top && y < top + kRowHeight &&
         (y - top) % kRowHeight != 0;
}

void CShowFlashDlg::MoveHoverMarker(std::optional<std::pair<int32_t, int32_t>> point) {
  if (!point) {
    m_hoverMarker.reset();
    return;
  }
  const auto [x, y] = *point;
  // Snaps to a 20-pixel row: y 47 gives (27/20)*20+20 = 40, so the one-pixel marker spans y 41 to
  // 59, inside the row's lines.
  const int32_t rowTop = (y - 20) / 20 * 20 + 20;
  m_hoverMarker = FlashRect{x, rowTop + 1, x + 1, rowTop + 20};
}

void CShowFlashDlg::ShowZoomStrip(int32_t x, int32_t y) {
  const uint64_t perRow = BytesPerRow();
  const uint64_t rowStart = static_cast<uint64_t>((y - 20) / 20) * perRow;
  // Each pixel column covers perRow/256 bytes. With perRow 65536, a point at x 60, y 45 is in row
  // 1 (0x10000), and the strip covers 0x10300 through 0x103FF.
  m_zoomFirst = rowStart + static_cast<uint64_t>(x - 57) * perRow / 256;
  m_zoomLast = rowStart + static_cast<uint64_t>(x - 56) * perRow / 256 - 1;
  zoomShown_ = true;
}

void CShowFlashDlg::HandleMove(int32_t x, int32_t y) {
  if (InGrid(x, y)) {
    MoveHoverMarker(std::pair{x, y});
    ShowZoomStrip(x, y);
  } else {
    MoveHoverMarker(std::nullopt);
    ClearZoomStrip();
  }
}

void CShowFlashDlg::OnMouseMove(int32_t x, int32_t y) {
  if (!m_frozen) {
    HandleMove(x, y);
  } else if (InStrip(x, y)) {
    MoveHoverMarker(std::pair{x, y});
    // The address steps by the strip's span divided by 256 for each pixel: a span of 256 bytes
    // gives one byte per pixel, so x 60 reads zoomFirst+3.
    m_cursorLabel = CursorLabel{x, m_zoomFirst + ((m_zoomLast - m_zoomFirst + 1) >> 8) * static_cast<uint64_t>(x - 57)};
  } else {
    m_cursorLabel.reset();
    MoveHoverMarker(std::nullopt);
  }
  Changed();
}

void CShowFlashDlg::OnLButtonDown(int32_t x, int32_t y) {
  if (!m_frozen && InGrid(x, y)) {
    // Only a click inside the grid freezes the strip, and only while it is not frozen already.
    m_frozen = 1;
    // The grid's marker stays where it is while the strip is frozen.
    m_savedMarker = m_hoverMarker;
    m_hoverMarker.reset();
    Changed();
  }
}

void CShowFlashDlg::OnRButtonDown(int32_t x, int32_t y) {
  if (!m_frozen) return;
  m_frozen = 0;
  m_hoverMarker = m_savedMarker;
  m_savedMarker.reset();
  // Recomputes the marker and strip from the point of the right click.
  HandleMove(x, y);
  m_cursorLabel.reset();
  Changed();
}

// Unlike ClearOverlay, this leaves the hover marker, the cursor label and the strip in place.
void CShowFlashDlg::Unfreeze() {
  m_frozen = 0;
  m_savedMarker.reset();
}

void CShowFlashDlg::ClearOverlay() {
  zoomShown_ = false;
  m_hoverMarker.reset();
  m_savedMarker.reset();
  m_cursorLabel.reset();
}

std::optional<uint64_t> CShowFlashDlg::CursorAddress() const {
  if (!m_cursorLabel) return std::nullopt;
  return m_cursorLabel->address;
}

// --- drawing ---

FlashPaintPlan CShowFlashDlg::PaintPlan() const {
  // Items are listed back to front, so later ones cover earlier ones: window background, grid,
  // labels and legend, map bars, zoom strip, markers, and the cursor label last.
  FlashPaintPlan plan;
  const int32_t n = m_rowCount;
  const int32_t h = MapHeight();
  const uint64_t perRow = BytesPerRow();
  AddFill(plan, 0, 0, kWindowWidth, WindowHeight(), kFlashColorWindow);

  DrawGrid(plan, kGridLeft, kGridTop, kGridWidth, kRowHeight, m_rowCount);
  for (int32_t i = 0; i < n; ++i) {
    const uint64_t rowStart = static_cast<uint64_t>(i) * perRow;
    DrawAddressLabel(plan, rowStart, 5, 20 * i + 20, kLeftLabelWidth);
    // The right label shows the last byte of the row, so a 64 KiB row 0 reads "000000" and
    // "00ffff".
    DrawAddressLabel(plan, rowStart + perRow - 1, 318, 20 * i + 20, kRightLabelWidth);
  }
  for (size_t k = 0; k < kLegend.size(); ++k) DrawLegendItem(plan, kLegend[k], 20 + 20 * static_cast<int32_t>(k));

  // With no rows, DrawFlashBars refuses the map and the message is shown under the empty grid.
  const uint64_t last = n == 0 ? 0 : static_cast<uint64_t>(n) * perRow - 1;
  if (!DrawFlashBars(plan, kGridLeft, kGridTop, kGridWidth, kRowHeight, 0, last, m_rowCount, m_paintedEvents))
    AddText(plan, 73, 20 * n + 21, "Out of memory!", kLegendPoints);

  if (zoomShown_) {
    DrawGrid(plan, kGridLeft, h + 20, kGridWidth, kRowHeight, 1);
    // The strip's bars end at the first event past its last byte; that is
    // no failure of the map.
    DrawFlashBars(plan, kGridLeft, h + 20, kGridWidth, kRowHeight, m_zoomFirst, m_zoomLast, 1, m_paintedEvents);
    DrawAddressLabel(plan, m_zoomFirst, 5, h + 20, kLeftLabelWidth);
    DrawAddressLabel(plan, m_zoomLast, 318, h + 20, kRightLabelWidth);
  }
  // The grid's marker saved by a left click is drawn only while the strip stays frozen.
  if (m_frozen && m_savedMarker)
    AddFill(plan, m_savedMarker->left, m_savedMarker->top, 1, m_savedMarker->Height(), kFlashColorText);
  if (m_hoverMarker)
    AddFill(plan, m_hoverMarker->left, m_hoverMarker->top, 1, m_hoverMarker->Height(), kFlashColorText);
  if (m_cursorLabel) {
    // A 50-by-20 patch in the window colour, centred on the cursor, clears the space under the
    // address label.
    AddFill(plan, m_cursorLabel->x - 25, h + 45, 50, 20, kFlashColorWindow);
    DrawAddressLabel(plan, m_cursorLabel->address, m_cursorLabel->x - 25, h + 45, kCursorLabelWidth);
  }
  return plan;
}

}  // namespace tessaly
