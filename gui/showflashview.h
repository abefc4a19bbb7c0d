#pragma once
// The Qt view of the flash map window (CShowFlashDlg): a frameless tool
// window with a caption strip of its own (a title and a close button, so the
// window can be moved and closed the same way with or without a window
// manager) above the map, which replays the model's paint plan. Mouse moves
// and clicks on the map go to the model; a left click on the caption or the
// map drags the window; Enter and Escape are swallowed. Closing the window
// (its close button, Alt+F4 from a window manager) asks its owner to hide it,
// as "Hide" does, and makes the owner's window active again, its focus where
// it was. It follows the model's visibility and placement, kept on
// the screen of the main window and off the controls the owner keeps clear.
#include <QPoint>
#include <QWidget>

#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "app/showflashdlg.h"

class QToolButton;

namespace tessaly {

// Where the flash map window goes within the screen area `available`: at
// `wanted` (beside the main window, whose frame is `owner`) when that lies
// inside; otherwise on the other side of the main window when there is room;
// else over the main window, at the place nearest to `wanted` that leaves
// the rectangles of `keepClear` uncovered, or else covers the least of them
// in their order: the first above all (the control that shows and hides the
// map), then the second, and so on. Never cut off, unless the window is
// larger than the area (then its top-left corner stays inside).
QPoint PlaceFlashMap(const QRect& wanted, const QRect& owner, const QRect& available,
                     std::span<const QRect> keepClear = {});

class CShowFlashView : public QWidget {
  Q_OBJECT

 public:
  // The height of the caption strip above the map.
  static constexpr int kCaptionHeight = 22;

  // The view does not own the model, which must outlive it.
  explicit CShowFlashView(CShowFlashDlg& model, QWidget* parent = nullptr);
  ~CShowFlashView() override;

  CShowFlashDlg& model() { return model_; }
  QToolButton* closeButton() const { return close_; }

  // What closing the window does (the owner's "Hide"); without it, closing
  // hides the model's window directly.
  void SetCloseRequest(std::function<void()> onClose) { onClose_ = std::move(onClose); }
  // The rectangles (screen pixels) that the window must not cover when it is
  // placed over its owner, the most important first.
  void SetKeepClear(std::function<std::vector<QRect>()> keepClear) { keepClear_ = std::move(keepClear); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ModelChanged();
  void StartDrag(const QPointF& globalPos);
  void RequestClose();

  CShowFlashDlg& model_;
  QToolButton* close_ = nullptr;
  std::function<void()> onClose_;
  std::function<std::vector<QRect>()> keepClear_;
  // Where the press that drags the window grabbed it, relative to the
  // window's top-left corner, while the view moves it itself (no window
  // manager to do it).
  std::optional<QPoint> dragFrom_;
};

}  // namespace tessaly
