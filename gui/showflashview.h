#pragma once
// The Qt view of the flash map window (CShowFlashDlg): a frameless tool
// window that replays the model's paint plan, hands mouse moves and clicks
// to the model, lets the user drag it by a left click, swallows Enter and
// Escape, and follows the model's visibility and placement, kept on the
// screen of the main window.
#include <QWidget>

#include "app/showflashdlg.h"

namespace tessaly {

// Where the flash map window goes within the screen area `available`: at
// `wanted` (beside the main window, whose frame is `owner`) when that lies
// inside; otherwise on the other side of the main window when there is room,
// else moved just far enough to lie inside, over the main window. Never cut
// off, unless the window is larger than the area (then its top-left corner
// stays inside).
QPoint PlaceFlashMap(const QRect& wanted, const QRect& owner, const QRect& available);

class CShowFlashView : public QWidget {
  Q_OBJECT

 public:
  // The view does not own the model, which must outlive it.
  explicit CShowFlashView(CShowFlashDlg& model, QWidget* parent = nullptr);
  ~CShowFlashView() override;

  CShowFlashDlg& model() { return model_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ModelChanged();

  CShowFlashDlg& model_;
};

}  // namespace tessaly
