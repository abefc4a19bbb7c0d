#pragma once
// Ties a dialog model's control states to the widgets of its view. After
// every change of the model the binder copies each bound state (text, check,
// entries and selection, colours, button look, shown, enabled) into its
// widget, never firing a model handler while it does; user actions go the
// other way, through the model's User* calls only:
//   QAbstractButton::clicked  -> UserClick
//   QComboBox::activated      -> UserSelect (a selection made by code is silent)
//   QLineEdit::textEdited     -> UserEdit
//   QAction::triggered        -> SendCommand(id, BN_CLICKED) (a menu command)
// Radio buttons do not exclude each other by themselves (the model decides),
// push buttons never become the default by taking the focus.
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "app/dialogmodel.h"

class QAbstractButton;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace tessaly {

class ControlBinder : public QObject {
  Q_OBJECT

 public:
  // Takes the model's change callback for as long as the binder lives; the
  // model must outlive the binder.
  explicit ControlBinder(CDialogModel& model, QObject* parent = nullptr);
  ~ControlBinder() override;
  ControlBinder(const ControlBinder&) = delete;
  ControlBinder& operator=(const ControlBinder&) = delete;

  void Bind(int32_t id, QAbstractButton* button);
  void Bind(int32_t id, QComboBox* combo);
  void Bind(int32_t id, QLineEdit* edit);
  // A read-only pane: only the new tail of the text is appended, and the
  // pane scrolls to its end.
  void Bind(int32_t id, QPlainTextEdit* pane);
  void Bind(int32_t id, QLabel* label);
  // Any other widget: shown and enabled as its state says.
  void BindWidget(int32_t id, QWidget* widget);
  // A menu item: its command goes to the model's message map as a user
  // action (a menu command has no control state of its own).
  void BindCommand(int32_t commandId, QAction* action);

  QWidget* Widget(int32_t id) const;

  // Runs before every user action is handed to the model (a view commits an
  // open cell editor here).
  void SetBeforeUserAction(std::function<void()> before) { before_ = std::move(before); }
  // Runs after every refresh (a view's own drawing of the model).
  void SetAfterRefresh(std::function<void()> after) { after_ = std::move(after); }

  // Copies every bound state into its widget.
  void Refresh();

 private:
  enum class Kind { Button, Combo, LineEdit, Pane, Label, Plain };
  struct Binding {
    Kind kind;
    QWidget* widget;
    // What was last copied, so that unchanged states leave the widget (and
    // the user's caret or scroll position) alone.
    std::string text;
    int32_t caret = -2;
    std::string look;
  };

  void Add(int32_t id, Kind kind, QWidget* widget);
  void Apply(int32_t id, Binding& b, const ControlState& s);
  void UserAction(const std::function<void()>& action);

  CDialogModel& model_;
  std::map<int32_t, Binding> bindings_;
  std::function<void()> before_;
  std::function<void()> after_;
  bool refreshing_ = false;
};

}  // namespace tessaly
