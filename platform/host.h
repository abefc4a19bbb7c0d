#pragma once
// What the dialogs ask of the machine they run on, as interfaces: message
// boxes and questions, file and folder choosers, modal runs of sub-dialogs,
// timers, restarting the program and the local time. Three kinds of host
// implement them: the Qt host (gui/), the job host of command-line jobs (no
// display: messages go to standard output, questions are answered OK) and
// scripted fakes in tests. Nothing here knows Qt.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Dialog results, as the dialogs compare them.
inline constexpr int32_t IDOK = 1;
inline constexpr int32_t IDCANCEL = 2;

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, OkCancel };

// An open-file or save-file chooser.
struct FileChooser {
  bool save = false;
  bool multiSelect = false;
  // Filter in the Windows form: pairs of description and pattern separated
  // by '|', ended by "||"; e.g. "Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||".
  std::string filter;
  std::string title;          // empty: the host's default title
  std::string initialFolder;  // empty: the host's choice
  std::string fileName;       // preset name
};

// A dialog that a host can run modally. The host starts it, shows whatever
// view it has for it and returns once the dialog has ended itself.
class ModalDialog {
 public:
  virtual ~ModalDialog() = default;
  // Prepares a run (the dialog's initialisation); the dialog is then running.
  virtual void StartModal() = 0;
  virtual bool ModalEnded() const = 0;
  virtual int32_t ModalResult() const = 0;
  // Called once when the running dialog ends itself (a view closes then).
  virtual void SetModalEndCallback(std::function<void()> onEnd) = 0;
};

class HostUi {
 public:
  virtual ~HostUi() = default;
  // A modal message box; IDOK or IDCANCEL.
  virtual int32_t ShowMessage(std::string_view text, std::string_view caption, MsgIcon icon,
                              MsgButtons buttons) = 0;
  // A question with OK and Cancel: true to go on.
  bool Ask(std::string_view text, std::string_view caption, MsgIcon icon) {
    return ShowMessage(text, caption, icon, MsgButtons::OkCancel) == IDOK;
  }
  // The chosen paths; empty when the chooser was cancelled.
  virtual std::vector<std::string> ChooseFiles(const FileChooser& chooser) = 0;
  // The chosen folder; nullopt when cancelled.
  virtual std::optional<std::string> ChooseFolder(std::string_view title,
                                                  std::string_view initialFolder) = 0;
  // Runs `dialog` modally and returns its result (IDCANCEL when the host
  // cannot show it).
  virtual int32_t RunModal(ModalDialog& dialog) = 0;
};

// Timers of a dialog: `onTimer` runs on the user-interface thread every
// `intervalMs` until the timer is killed. Setting a running timer restarts it.
class TimerHost {
 public:
  virtual ~TimerHost() = default;
  virtual void SetTimer(const void* owner, uint32_t id, uint32_t intervalMs,
                        std::function<void()> onTimer) = 0;
  virtual void KillTimer(const void* owner, uint32_t id) = 0;
};

// Starts a new instance of the program, with no arguments, beside this one.
class Restarter {
 public:
  virtual ~Restarter() = default;
  virtual bool Restart() = 0;
};

struct LocalTime {
  int32_t year = 0;
  int32_t month = 0;  // 1 to 12
  int32_t day = 0;
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  int32_t millisecond = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now() const = 0;
};

// The services a dialog is built with; the host outlives its dialogs.
struct Host {
  HostUi& ui;
  TimerHost& timers;
  Restarter& restarter;
  Clock& clock;
};

}  // namespace tessaly
