#pragma once
// The flash map window: the chip's flash drawn as a grid of rows, each row a
// fixed span of addresses, with every byte coloured by what lies there: free
// flash, an image area of the layout, or bytes claimed by one, two, three or
// more of the listed files. Building the picture also tells whether any two
// files share a byte (`m_bOverlap`), which the pack command reads before it
// packs. Moving the mouse over the grid magnifies the pixel column under the
// cursor into a strip below the grid; a left click freezes the strip and a
// right click lets it follow the mouse again.
//
// This is the model: it keeps the state and produces a paint plan (solid
// rectangles, 1-pixel lines and texts in window pixels) that a view replays.
// Offsets are bytes from the start of the flash, not from the chip's flash
// base. Range ends are kept in 64 bits, so a range running past 4 GiB never
// wraps onto offset 0: it lies past the map and shows "Out of memory!".
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessaly {

// ARGB colours of the map.
inline constexpr uint32_t kFlashColorEmpty = 0xFF808080;       // grey
inline constexpr uint32_t kFlashColorImageRange = 0xFFADD8E6;  // light blue
inline constexpr uint32_t kFlashColorWrite = 0xFFFFFF00;       // yellow
inline constexpr uint32_t kFlashColorOverlap1 = 0xFFFFA500;    // orange
inline constexpr uint32_t kFlashColorOverlap2 = 0xFF008000;    // green
inline constexpr uint32_t kFlashColorOverlap3 = 0xFFFF0000;    // red
inline constexpr uint32_t kFlashColorText = 0xFF000000;        // texts, frame and marker
inline constexpr uint32_t kFlashColorWindow = 0xFFF0F0F0;      // the window's face

struct FlashLegendItem {
  const char* text;
  uint32_t color;
};
// The six legend entries, in the order they are drawn (and ranked).
std::span<const FlashLegendItem> FlashLegend();

// -2 grey, -1 light blue, 0 yellow, 1 orange, 2 green, anything else red.
uint32_t FlashColorForDepth(int32_t depth);
// The position of a colour in the legend; 5 for any colour not in it.
int32_t FlashColorRank(uint32_t color);

inline constexpr int32_t kFlashEventEnd = 0;
inline constexpr int32_t kFlashEventStart = 1;

// An event on the flash line: a range starts at, or ends with (inclusive),
// this byte; `color` applies from the event on.
struct ExtFlashUsedDetailInfo {
  uint64_t address = 0;
  int32_t kind = kFlashEventEnd;
  uint32_t color = 0;
};

// The order of events: by address; at one address starts before ends;
// among starts the lower rank first, among ends the higher rank first.
// Events equal under it keep their order (stable sorts).
bool FlashEventBefore(const ExtFlashUsedDetailInfo& a, const ExtFlashUsedDetailInfo& b);

struct FlashRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  int32_t Width() const { return right - left; }
  int32_t Height() const { return bottom - top; }
  bool operator==(const FlashRect&) const = default;
};

// One step of a paint plan.
struct FlashPaintItem {
  enum class Kind { Fill, Line, Text };
  Kind kind = Kind::Fill;
  // Fill: the rectangle (x, y, w, h). Line: from (x, y) to (x + w, y + h),
  // both ends drawn (lines are horizontal or vertical). Text: its top-left
  // corner (x, y) and, when w is above 0, the width it must fit in (a view
  // draws it smaller where it would not).
  int32_t x = 0;
  int32_t y = 0;
  int32_t w = 0;
  int32_t h = 0;
  uint32_t color = 0;  // ARGB
  std::string text;
  int32_t pointSize = 0;  // 9 for addresses, 8 for the legend and the message
};
using FlashPaintPlan = std::vector<FlashPaintItem>;

// Fills the stretches between the events over `rows` rows of `width` pixels
// starting at (x0, y0), for the offsets `first` to `last`. False when there
// is nothing to draw on (no rows, an empty span) or when an event lies past
// `last`: the bars then stop at that event.
bool DrawFlashBars(FlashPaintPlan& plan, int32_t x0, int32_t y0, int32_t width, int32_t rowHeight, uint64_t first,
                   uint64_t last, uint32_t rows, std::span<const ExtFlashUsedDetailInfo> events);

class CShowFlashDlg {
 public:
  static constexpr int32_t kWindowWidth = 464;
  static constexpr int32_t kGridLeft = 57;
  static constexpr int32_t kGridTop = 20;
  static constexpr int32_t kGridWidth = 256;
  static constexpr int32_t kRowHeight = 20;

  CShowFlashDlg() = default;
  CShowFlashDlg(const CShowFlashDlg&) = delete;
  CShowFlashDlg& operator=(const CShowFlashDlg&) = delete;

  // --- the window ---
  // Creates the window hidden; it then lives until DestroyWindow.
  void Create();
  void DestroyWindow();
  bool IsCreated() const { return created_; }
  // Shows or hides the window: the strip is unfrozen and cleared, and the
  // window goes to the rectangle of SetShowPosition.
  void ShowWindow(bool show);
  bool IsWindowVisible() const { return visible_; }
  const FlashRect& WindowRect() const { return m_windowRect; }
  // The window's client size for the current flash size.
  int32_t WindowHeight() const { return MapHeight() + 80; }
  // Enter and Escape are swallowed, so neither closes the window.
  bool PreTranslateKeyDown(int32_t virtualKey) const { return virtualKey == 13 || virtualKey == 27; }

  // --- data ---
  void SetFlashSize(uint32_t size);
  void SetWriteRanges(std::vector<uint32_t> starts, std::vector<uint32_t> sizes, int32_t count);
  void SetImageRanges(std::vector<uint32_t> starts, std::vector<uint32_t> sizes, int32_t count);
  void MergeFlashEvents();
  void RefreshFlashView();
  // Places the window: its left edge at x, its vertical centre at centreY;
  // applied at the next show or hide.
  void SetShowPosition(int32_t x, int32_t centreY);

  // --- geometry ---
  uint32_t FlashSize() const { return m_flashSize; }
  uint8_t RowCount() const { return m_rowCount; }
  uint64_t BytesPerRow() const;  // span x 64 KiB
  int32_t MapHeight() const { return m_rowCount < 7 ? 140 : 20 * m_rowCount + 20; }

  // --- the mouse (window client coordinates) ---
  void OnMouseMove(int32_t x, int32_t y);
  // A left click; the view then lets the user drag the window by it.
  void OnLButtonDown(int32_t x, int32_t y);
  void OnRButtonDown(int32_t x, int32_t y);
  bool IsFrozen() const { return m_frozen != 0; }
  bool IsZoomShown() const { return zoomShown_; }
  uint64_t ZoomFirst() const { return m_zoomFirst; }
  uint64_t ZoomLast() const { return m_zoomLast; }
  const std::optional<FlashRect>& HoverMarker() const { return m_hoverMarker; }
  // The address shown under the cursor in the frozen strip, if any.
  std::optional<uint64_t> CursorAddress() const;

  // --- drawing ---
  FlashPaintPlan PaintPlan() const;
  const std::vector<ExtFlashUsedDetailInfo>& WriteEvents() const { return m_writeEvents; }
  const std::vector<ExtFlashUsedDetailInfo>& BackgroundEvents() const { return m_backgroundEvents; }
  const std::vector<ExtFlashUsedDetailInfo>& PaintedEvents() const { return m_paintedEvents; }

  // Views redraw when this runs.
  void SetChangedCallback(std::function<void()> onChanged) { onChanged_ = std::move(onChanged); }

  // 1 when at least two write ranges share a byte; read by the pack command.
  int32_t m_bOverlap = 0;

 private:
  struct CursorLabel {
    int32_t x = 0;
    uint64_t address = 0;
  };

  void Changed();
  bool InGrid(int32_t x, int32_t y) const;
  bool InStrip(int32_t x, int32_t y) const;
  void MoveHoverMarker(std::optional<std::pair<int32_t, int32_t>> point);
  void ShowZoomStrip(int32_t x, int32_t y);
  void ClearZoomStrip() { zoomShown_ = false; }
  void HandleMove(int32_t x, int32_t y);
  void Unfreeze();
  void ClearOverlay();

  FlashRect m_windowRect;
  uint8_t m_rowCount = 0;
  uint32_t m_flashSize = 0;
  std::optional<FlashRect> m_hoverMarker;
  std::vector<ExtFlashUsedDetailInfo> m_writeEvents;
  std::vector<ExtFlashUsedDetailInfo> m_backgroundEvents;
  std::vector<ExtFlashUsedDetailInfo> m_paintedEvents;
  uint64_t m_zoomFirst = 0;
  uint64_t m_zoomLast = 0;
  bool zoomShown_ = false;
  int32_t m_frozen = 0;
  std::optional<FlashRect> m_savedMarker;  // the grid's marker while the strip is frozen
  std::optional<CursorLabel> m_cursorLabel;

  bool created_ = false;
  bool visible_ = false;
  std::function<void()> onChanged_;
};

}  // namespace tessaly
