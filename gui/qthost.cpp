/*
 * Implements the Qt host: message boxes, file and folder choosers, modal runs of dialog models
 * through views registered by model type, and timers keyed by owner and id. Each box, chooser and
 * modal view has a FocusReturn declared before it, so its destructor runs after that window has
 * closed. RunModal ties the model's end callback to the view's done, so the model decides when the
 * run ends. Timers are held through QPointer, so a timer deleted elsewhere reads as null.
 */
#include "gui/qthost.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>

namespace tessaly {
namespace {

// Hands the keyboard focus back to the window that was active when a box,
// a file dialog or a dialog opened over it, once that has closed: to the
// control that had it there. Without a window manager nothing else does,
// and no window would take a key until one is clicked.
class FocusReturn {
 public:
  // Captures the active window and focused control when it is built, so it must exist before the
  // box or dialog opens.
  FocusReturn() : window_(QApplication::activeWindow()), widget_(QApplication::focusWidget()) {}
  ~FocusReturn() {
    // A window destroyed in the meantime reads as null through QPointer; a hidden one is left
    // alone.
    if (!window_ || !window_->isVisible()) return;
    window_->activateWindow();
    // Focus goes back only to a visible control still inside that same window.
    if (widget_ && widget_->isVisible() && widget_->window() == window_)
      widget_->setFocus(Qt::ActiveWindowFocusReason);
  }
  FocusReturn(const FocusReturn&) = delete;
  FocusReturn& operator=(const FocusReturn&) = delete;

 private:
  QPointer<QWidget> window_;
  QPointer<QWidget> widget_;
};

}  // namespace

// Reads description/pattern pairs, e.g. "Images (*.png;*.jpg)|*.png; *.jpg|" gives the pair
// ("Images (*.png;*.jpg)", "*.png; *.jpg") and then a lone "", which the loop skips, giving
// "Images (*.png *.jpg)".
QString QtFilterFromWindows(std::string_view filter) {
  const QStringList parts = QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size())).split('|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;  // the closing "||"
    QString description = parts[i];
    if (const qsizetype paren = description.indexOf('('); paren >= 0) description.truncate(paren);
    QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
    for (QString& p : patterns) {
      p = p.trimmed();
      if (p == "*.*") p = "*";  // Windows' "all files"
    }
    out << description.trimmed() + " (" + patterns.join(' ') + ")";
  }
  return out.join(";;");
}

int32_t QtHostUi::ShowMessage(std::string_view text, std::string_view caption, MsgIcon icon,
                              MsgButtons buttons) {
  const QMessageBox::Icon qicon = icon == MsgIcon::Information ? QMessageBox::Information
                                  : icon == MsgIcon::Warning   ? QMessageBox::Warning
                                  : icon == MsgIcon::Error     ? QMessageBox::Critical
                                  : icon == MsgIcon::Question  ? QMessageBox::Question
                                                               : QMessageBox::NoIcon;
  // Declared before the box, so it is destroyed after the box.
  const FocusReturn focusReturn;  // after the box is gone
  const auto qbuttons = buttons == MsgButtons::OkCancel ? (QMessageBox::Ok | QMessageBox::Cancel)
                                                        : QMessageBox::StandardButtons(QMessageBox::Ok);
  QMessageBox box(qicon, QString::fromStdString(std::string(caption)), QString::fromStdString(std::string(text)),
                  qbuttons, owner_);
  box.setTextFormat(Qt::PlainText);
  // Any answer but Ok, including closing the box, is reported as IDCANCEL.
  return box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
}

std::vector<std::string> QtHostUi::ChooseFiles(const FileChooser& chooser) {
  const QString title = QString::fromStdString(chooser.title);
  QString start = QString::fromStdString(chooser.initialFolder);
  // The file name is joined to the folder with "/", or used alone when there is no folder.
  if (!chooser.fileName.empty())
    start = start.isEmpty() ? QString::fromStdString(chooser.fileName)
                            : start + "/" + QString::fromStdString(chooser.fileName);
  const QString filter = QtFilterFromWindows(chooser.filter);
  const FocusReturn focusReturn;
  QStringList chosen;
  if (chooser.save) {
    const QString one = QFileDialog::getSaveFileName(owner_, title, start, filter);
    // A cancelled dialog returns an empty string, which leaves the result empty.
    if (!one.isEmpty()) chosen << one;
  } else if (chooser.multiSelect) {
    chosen = QFileDialog::getOpenFileNames(owner_, title, start, filter);
  } else {
    const QString one = QFileDialog::getOpenFileName(owner_, title, start, filter);
    if (!one.isEmpty()) chosen << one;
  }
  std::vector<std::string> out;
  for (const QString& p : chosen) out.push_back(p.toStdString());
  return out;
}

std::optional<std::string> QtHostUi::ChooseFolder(std::string_view title, std::string_view initialFolder) {
  const FocusReturn focusReturn;
  const QString folder = QFileDialog::getExistingDirectory(owner_, QString::fromStdString(std::string(title)),
                                                           QString::fromStdString(std::string(initialFolder)));
  // An empty result means the user cancelled.
  if (folder.isEmpty()) return std::nullopt;
  return folder.toStdString();
}

int32_t QtHostUi::RunModal(ModalDialog& dialog) {
  // The lookup uses the dynamic type, so a view must be registered for the exact most-derived
  // model class.
  auto it = views_.find(std::type_index(typeid(dialog)));
  if (it == views_.end()) return IDCANCEL;
  // Declared before the view, so the view is destroyed first.
  const FocusReturn focusReturn;  // after the view is gone
  std::unique_ptr<QDialog> view = it->second(dialog, owner_);
  QDialog* raw = view.get();
  // The raw pointer and the dialog reference are valid only until the callback is cleared below.
  dialog.SetModalEndCallback([raw, &dialog] { raw->done(dialog.ModalResult()); });
  dialog.StartModal();
  // StartModal may already end the dialog; then the view is never run.
  if (!dialog.ModalEnded()) raw->exec();
  // Cleared so that a later end cannot reach the view about to be destroyed.
  dialog.SetModalEndCallback({});
  // Closed by the window manager without the dialog ending itself: cancelled.
  return dialog.ModalEnded() ? dialog.ModalResult() : IDCANCEL;
}

QtTimerHost::~QtTimerHost() {
  // data() is null for timers already deleted.
  for (auto& [key, timer] : timers_) delete timer.data();
}

void QtTimerHost::SetTimer(const void* owner, uint32_t id, uint32_t intervalMs, std::function<void()> onTimer) {
  // Setting the same owner and id again replaces the running timer.
  KillTimer(owner, id);
  auto* timer = new QTimer;
  timer->setInterval(static_cast<int>(intervalMs));
  QObject::connect(timer, &QTimer::timeout, [onTimer = std::move(onTimer)] {
    if (onTimer) onTimer();
  });
  timer->start();
  timers_[{owner, id}] = timer;
}

void QtTimerHost::KillTimer(const void* owner, uint32_t id) {
  auto it = timers_.find({owner, id});
  if (it == timers_.end()) return;
  // Null if the timer was already deleted, so only the map entry is removed.
  if (QTimer* timer = it->second.data()) {
    timer->stop();
    timer->deleteLater();  // the timer may be inside its own timeout just now
  }
  timers_.erase(it);
}

}  // namespace tessaly
