#pragma once
// The host of the interactive program: Qt message boxes, file and folder
// dialogs, modal runs of dialog models through their registered views, Qt
// timers, the process restarter and the system clock. Once a box, a file or
// folder dialog or a dialog's view closes, the window that was active when
// it opened is active again, with the focus on the control that had it.
#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <typeindex>

#include "platform/host.h"
#include "platform/systemhost.h"

namespace tessaly {

// "Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||" -> "Bin Files (*.bin);;All Files (*)".
QString QtFilterFromWindows(std::string_view filter);

class QtHostUi : public HostUi {
 public:
  // Message boxes and dialogs are owned by `owner` (may be null).
  explicit QtHostUi(QWidget* owner = nullptr) : owner_(owner) {}
  void SetOwner(QWidget* owner) { owner_ = owner; }

  int32_t ShowMessage(std::string_view text, std::string_view caption, MsgIcon icon,
                      MsgButtons buttons) override;
  std::vector<std::string> ChooseFiles(const FileChooser& chooser) override;
  std::optional<std::string> ChooseFolder(std::string_view title, std::string_view initialFolder) override;
  // Runs the view registered for the dialog's class; a dialog without a view
  // counts as cancelled.
  int32_t RunModal(ModalDialog& dialog) override;

  using ViewFactory = std::function<std::unique_ptr<QDialog>(ModalDialog&, QWidget* owner)>;
  template <class Model>
  void RegisterView(std::function<std::unique_ptr<QDialog>(Model&, QWidget*)> make) {
    views_[std::type_index(typeid(Model))] = [make](ModalDialog& d, QWidget* owner) {
      return make(static_cast<Model&>(d), owner);
    };
  }
  // Whether dialogs of class Model have a registered view.
  template <class Model>
  bool HasView() const {
    return views_.count(std::type_index(typeid(Model))) != 0;
  }

 private:
  QPointer<QWidget> owner_;
  std::map<std::type_index, ViewFactory> views_;
};

class QtTimerHost : public TimerHost {
 public:
  ~QtTimerHost() override;
  void SetTimer(const void* owner, uint32_t id, uint32_t intervalMs, std::function<void()> onTimer) override;
  void KillTimer(const void* owner, uint32_t id) override;

 private:
  std::map<std::pair<const void*, uint32_t>, QPointer<QTimer>> timers_;
};

class QtHost {
 public:
  explicit QtHost(QWidget* owner = nullptr) : ui_(owner) {}
  Host& host() { return host_; }
  QtHostUi& ui() { return ui_; }

 private:
  QtHostUi ui_;
  QtTimerHost timers_;
  ProcessRestarter restarter_;
  SystemClock clock_;
  Host host_{ui_, timers_, restarter_, clock_};
};

}  // namespace tessaly
