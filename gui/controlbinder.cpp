/*
 * Keeps Qt widgets in step with a dialog model in both directions. Each bound widget is kept by
 * control id, with its kind and the text, caret and style last applied to it. The model's changed
 * callback calls Refresh, which writes every known control's state back with the widget's signals
 * blocked. Clicks, selections, edits and commands go to the model through UserAction, which drops
 * them while a refresh runs and calls the before hook first. Refresh calls the after hook when it
 * is done.
 */
#include "gui/controlbinder.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QTextCursor>

#include "gui/editlistview.h"

namespace tessaly {
namespace {

// Turns each CRLF pair into LF, so "a\r\nb" becomes "a\nb"; a lone CR is kept.
QString ToDisplay(const std::string& text) {
  QString s = QString::fromStdString(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

QString CssColor(uint32_t colorRef) { return ColorFromColorRef(colorRef).name(); }

// The style of a button: its text colour, and for an owner-drawn button its
// face, its text colour under the mouse and its sunken edge.
QString ButtonStyle(const ControlState& s) {
  // With no face colour, no hover colour and no sunken edge, the button is an ordinary one. Only a
  // non-zero text colour is styled, and a zero one gives an empty sheet, which returns the button
  // to its default look.
  if (s.faceColor == 0 && s.hoverTextColor == 0 && !s.sunken) {
    return s.textColor == 0 ? QString() : QStringLiteral("color: %1;").arg(CssColor(s.textColor));
  }
  // %1 is used twice: the face colour also colours the border, whose inset or outset style draws
  // the sunken or raised edge.
  QString css = QStringLiteral(
                    "QAbstractButton { background-color: %1; color: %2; border: 2px %3 %1; padding: 3px 8px; }"
                    "QAbstractButton:hover { color: %4; }")
                    .arg(CssColor(s.faceColor), CssColor(s.textColor), s.sunken ? "inset" : "outset",
                         CssColor(s.hoverTextColor));
  return css;
}

}  // namespace

ControlBinder::ControlBinder(CDialogModel& model, QObject* parent) : QObject(parent), model_(model) {
  model_.SetChangedCallback([this] { Refresh(); });
}

// The callback captures this binder, so it is cleared before the binder is gone.
ControlBinder::~ControlBinder() { model_.SetChangedCallback({}); }

void ControlBinder::Add(int32_t id, Kind kind, QWidget* widget) {
  widget->setObjectName(QStringLiteral("control%1").arg(id));
  // A new or re-bound id starts with an empty text cache and an empty style. Its caret of -2 makes
  // the first Apply place the caret unless the model's caret is also -2.
  bindings_[id] = Binding{kind, widget, {}, -2, {}};
  // An id the model does not know yet keeps the widget's own state until a Refresh finds one.
  if (const ControlState* s = model_.FindControl(id)) Apply(id, bindings_[id], *s);
}

void ControlBinder::UserAction(const std::function<void()>& action) {
  // Signals raised while Refresh writes state are dropped, so the model never gets its own updates
  // back as user input.
  if (refreshing_) return;
  if (before_) before_();
  action();
}

void ControlBinder::Bind(int32_t id, QAbstractButton* button) {
  // With auto-default off, a focused push button does not become the default for Enter. With
  // auto-exclusion off, the radio checks come only from the model's check states.
  if (auto* push = qobject_cast<QPushButton*>(button)) push->setAutoDefault(false);
  if (auto* radio = qobject_cast<QRadioButton*>(button)) radio->setAutoExclusive(false);
  connect(button, &QAbstractButton::clicked, this, [this, id] { UserAction([this, id] { model_.UserClick(id); }); });
  Add(id, Kind::Button, button);
}

void ControlBinder::Bind(int32_t id, QComboBox* combo) {
  // activated fires on the user's choice and not on setCurrentIndex, so a selection set by Apply
  // is not sent back.
  connect(combo, &QComboBox::activated, this,
          [this, id](int index) { UserAction([this, id, index] { model_.UserSelect(id, index); }); });
  Add(id, Kind::Combo, combo);
}

void ControlBinder::Bind(int32_t id, QLineEdit* edit) {
  QPointer<QLineEdit> guard(edit);
  connect(edit, &QLineEdit::textEdited, this, [this, id, guard](const QString& text) {
    if (!guard) return;
    // The caret is read as the edit happens, so the model gets the text and the caret together.
    const int32_t caret = guard->cursorPosition();
    UserAction([this, id, text, caret] { model_.UserEdit(id, text.toStdString(), caret); });
  });
  Add(id, Kind::LineEdit, edit);
}

void ControlBinder::Bind(int32_t id, QPlainTextEdit* pane) {
  pane->setReadOnly(true);
  Add(id, Kind::Pane, pane);
}

void ControlBinder::Bind(int32_t id, QLabel* label) { Add(id, Kind::Label, label); }

void ControlBinder::BindWidget(int32_t id, QWidget* widget) { Add(id, Kind::Plain, widget); }

// Commands are not kept in bindings_, so Refresh never touches the action and Widget returns null
// for the command's id.
void ControlBinder::BindCommand(int32_t commandId, QAction* action) {
  connect(action, &QAction::triggered, this,
          [this, commandId] { UserAction([this, commandId] { model_.SendCommand(commandId, BN_CLICKED); }); });
}

QWidget* ControlBinder::Widget(int32_t id) const {
  auto it = bindings_.find(id);
  return it == bindings_.end() ? nullptr : it->second.widget;
}

void ControlBinder::Refresh() {
  // A model change made while states are being applied returns here at once instead of recursing.
  if (refreshing_) return;
  refreshing_ = true;
  for (auto& [id, binding] : bindings_) {
    if (const ControlState* s = model_.FindControl(id)) Apply(id, binding, *s);
  }
  refreshing_ = false;
  if (after_) after_();
}

void ControlBinder::Apply(int32_t, Binding& b, const ControlState& s) {
  QWidget* w = b.widget;
  // The blocker keeps setText, setChecked and setCurrentIndex from emitting while the model's
  // state is written back.
  const QSignalBlocker block(w);
  switch (b.kind) {
    case Kind::Button: {
      auto* button = static_cast<QAbstractButton*>(w);
      if (b.text != s.text) button->setText(QString::fromStdString(s.text));
      if (button->isCheckable()) button->setChecked(s.check == BST_CHECKED);
      const QString style = ButtonStyle(s);
      if (b.look != style.toStdString()) {
        button->setStyleSheet(style);
        b.look = style.toStdString();
      }
      b.text = s.text;
      break;
    }
    case Kind::Combo: {
      auto* combo = static_cast<QComboBox*>(w);
      bool same = combo->count() == static_cast<int>(s.items.size());
      for (int i = 0; same && i < combo->count(); ++i)
        same = combo->itemText(i).toStdString() == s.items[static_cast<size_t>(i)];
      if (!same) {
        combo->clear();
        for (const std::string& item : s.items) combo->addItem(QString::fromStdString(item));
      }
      // A selection out of range, such as -1 or the item count, clears the current item instead of
      // picking one.
      combo->setCurrentIndex(s.selection >= 0 && s.selection < combo->count() ? s.selection : -1);
      break;
    }
    case Kind::LineEdit: {
      auto* edit = static_cast<QLineEdit*>(w);
      // Setting the text moves the caret, so the caret is placed again whenever the text changed.
      // A negative model caret means the end of the text: caret -1 on "abc" gives 3.
      const bool textChanged = edit->text().toStdString() != s.text;
      if (textChanged) edit->setText(QString::fromStdString(s.text));
      if (textChanged || b.caret != s.caret) {
        edit->setCursorPosition(s.caret < 0 ? static_cast<int>(edit->text().size()) : s.caret);
      }
      b.caret = s.caret;
      QPalette palette = edit->palette();
      // A zero colour restores the style's standard text colour instead of keeping an earlier
      // custom one.
      palette.setColor(QPalette::Text, s.textColor == 0 ? edit->style()->standardPalette().color(QPalette::Text)
                                                        : ColorFromColorRef(s.textColor));
      edit->setPalette(palette);
      break;
    }
    case Kind::Pane: {
      auto* pane = static_cast<QPlainTextEdit*>(w);
      if (b.text != s.text) {
        // Text that only grew is appended, so existing content stays: cached "a\r\nb" and new
        // "a\r\nbc" append "c". If the cache ends in '\r', the new part may begin with the '\n' of
        // a split CRLF, which ToDisplay cannot join on its own, so the whole text is set again.
        if (s.text.size() > b.text.size() && s.text.compare(0, b.text.size(), b.text) == 0 &&
            !(b.text.size() > 0 && b.text.back() == '\r')) {
          QTextCursor end(pane->document());
          end.movePosition(QTextCursor::End);
          end.insertText(ToDisplay(s.text.substr(b.text.size())));
        } else {
          pane->setPlainText(ToDisplay(s.text));
        }
        b.text = s.text;
      }
      // Scrolls to the newest output on every refresh, even when the text did not change.
      pane->verticalScrollBar()->setValue(pane->verticalScrollBar()->maximum());
      break;
    }
    case Kind::Label: {
      auto* label = static_cast<QLabel*>(w);
      if (b.text != s.text) label->setText(QString::fromStdString(s.text));
      b.text = s.text;
      break;
    }
    case Kind::Plain:
      break;
  }
  w->setEnabled(s.enabled);
  // A widget bound before it is placed in its window has no parent yet:
  // showing it would open it as a window of its own. It shows with the
  // window it is put into.
  const bool unplaced = w->parentWidget() == nullptr;
  // isHidden equal to visible means the widget and the model disagree; only then is setHidden
  // called.
  if (w->isHidden() == s.visible && !(unplaced && s.visible)) w->setHidden(!s.visible);
}

}  // namespace tessaly
