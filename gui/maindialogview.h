#pragma once
// The Qt view of the main dialog (CQVXMPTessalyDlg): every control of the
// dialog on the shared control binder, the image list, the split button with
// its bank menu, the log pane, the chip logo, the two separator lines and the
// flash map window, which this view owns.
//
// Keys pressed anywhere in this window (not in a message box, a file dialog
// or a sub-dialog) go to the model first, as the dialog's key rule says:
// Enter commits an open cell editor and then packs; Delete removes the
// selected row, except while a text field (the output folder, the file name
// or a cell editor) has the focus, where it edits the text; Escape abandons
// an open cell editor, and otherwise, like the close button and Alt+F4, ends
// the dialog with IDCANCEL, once.
#include <QDialog>

#include <vector>

#include "app/qvxmptessalydlg.h"
#include "gui/controlbinder.h"

class QKeyEvent;
class QMenu;
class QPlainTextEdit;
class QScrollArea;
class QToolButton;

namespace tessaly {

class CDrawnPicture;
class CEditListView;
class CShowFlashView;
class QtHostUi;

class CMainDialogView : public QDialog {
  Q_OBJECT

 public:
  // The view does not own the model, which must outlive it. With `ui`, the
  // message boxes and dialogs of the host are shown over this window.
  explicit CMainDialogView(CQVXMPTessalyDlg& model, QtHostUi* ui = nullptr, QWidget* parent = nullptr);
  ~CMainDialogView() override;

  QWidget* control(int32_t id) const { return binder_.Widget(id); }
  CEditListView* list() const { return list_; }
  CShowFlashView* flashView() const { return flash_; }
  QMenu* bankMenu() const { return bankMenu_; }
  QMenu* contextMenu() const { return contextMenu_; }

  QScrollArea* scrollArea() const { return scroll_; }

  // Where the flash map window goes: this window's right edge and the
  // vertical centre of "Show Detail", in screen pixels.
  CQVXMPTessalyDlg::WindowPlacement Placement() const;
  // What the flash map window must leave uncovered when it cannot go beside
  // this window, in screen pixels, the most important first: "Show
  // Detail"/"Hide", the lines of the log's last message, the log pane below
  // them, the whole log pane (each as far as it can be seen).
  std::vector<QRect> FlashMapKeepClear() const;
  // The separator lines: a horizontal one across the window at y, between
  // the row buttons and the lower part, and a vertical one at x from there
  // to the bottom, between the commands and the log pane (in the
  // coordinates of the scrolled contents, which are the window's own while
  // nothing is scrolled).
  QPoint SeparatorCorner() const;

 public slots:
  void reject() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void BuildControls();
  void BuildLayout();
  void SetTabOrder();
  void ModelDrawn();
  bool KeyPressed(QWidget* target, const QKeyEvent& event);
  // A text field in which Delete edits the text.
  bool EditsText(const QWidget* widget) const;
  QRect InContents(const QWidget* widget) const;
  // The lines of the text last added to the log pane, in the coordinates of
  // its viewport (above or below it where they are scrolled away).
  QRect LastLogMessage() const;
  void PaintSeparators(QPainter& painter) const;
  // The first size: the contents' own, as far as the screen's available
  // area takes it with the window's frame; the frame centred in that area.
  void FitOnScreen();
  // Moves the window's frame back into the available area (shrinking the
  // window where it is larger), once a window manager has framed it.
  void KeepFrameOnScreen();

  CQVXMPTessalyDlg& model_;
  ControlBinder binder_;
  QScrollArea* scroll_ = nullptr;
  QWidget* contents_ = nullptr;
  CEditListView* list_ = nullptr;
  CDrawnPicture* logo_ = nullptr;
  QPlainTextEdit* log_ = nullptr;
  QToolButton* genOta_ = nullptr;
  QMenu* bankMenu_ = nullptr;
  QMenu* contextMenu_ = nullptr;
  CShowFlashView* flash_ = nullptr;
  // Where the text last added to the log pane begins (a position in its document).
  int lastLogChange_ = 0;
  bool sized_ = false;
  // While set, a move or resize (a window manager framing the window just
  // shown) brings the frame back into the available area.
  bool keepingOnScreen_ = false;
  bool fitting_ = false;  // KeepFrameOnScreen is moving the window
};

// Makes `ui` run CQVXMPTessalyDlg through this view; the view then owns the
// host's message boxes.
void RegisterMainDialogView(QtHostUi& ui);

}  // namespace tessaly
