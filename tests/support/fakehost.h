#pragma once
// A scripted host for dialog tests: it records every message box and answers
// questions, choosers and modal runs from queues filled by the test (OK,
// cancelled, cancelled and IDCANCEL when a queue is empty). Timers fire only
// when the test fires them; the clock shows the time the test set.
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host.h"

namespace tessaly::test {

struct ShownMessage {
  std::string text;
  std::string caption;
  MsgIcon icon;
  MsgButtons buttons;
};

class FakeHost : public HostUi, public TimerHost, public Restarter, public Clock {
 public:
  // --- HostUi ---
  int32_t ShowMessage(std::string_view text, std::string_view caption, MsgIcon icon,
                      MsgButtons buttons) override;
  std::vector<std::string> ChooseFiles(const FileChooser& chooser) override;
  std::optional<std::string> ChooseFolder(std::string_view title, std::string_view initialFolder) override;
  // Starts the dialog, runs the next scripted user session on it and returns
  // its result (IDCANCEL when the session did not end it).
  int32_t RunModal(ModalDialog& dialog) override;

  // --- TimerHost ---
  void SetTimer(const void* owner, uint32_t id, uint32_t intervalMs, std::function<void()> onTimer) override;
  void KillTimer(const void* owner, uint32_t id) override;
  bool IsTimerSet(const void* owner, uint32_t id) const { return timers_.count({owner, id}) != 0; }
  uint32_t TimerInterval(const void* owner, uint32_t id) const;
  // Runs the timer's callback once; false when it is not set.
  bool FireTimer(const void* owner, uint32_t id);

  // --- Restarter, Clock ---
  bool Restart() override {
    ++restarts;
    if (onRestart) onRestart();
    return restartSucceeds;
  }
  LocalTime Now() const override { return now; }

  Host host() { return Host{*this, *this, *this, *this}; }

  // Scripts and records.
  std::deque<int32_t> messageAnswers;                 // answers of OK/Cancel boxes
  std::deque<std::vector<std::string>> fileChoices;   // results of ChooseFiles
  std::deque<std::optional<std::string>> folderChoices;
  std::deque<std::function<void(ModalDialog&)>> modalSessions;
  std::vector<ShownMessage> messages;
  std::vector<FileChooser> fileChoosers;  // the choosers that were opened
  // Runs while a box or chooser is open (a nested message loop), e.g. to
  // fire a timer then.
  std::function<void()> whileOpen;
  int restarts = 0;
  std::function<void()> onRestart;  // runs at each restart, e.g. to read the settings then
  bool restartSucceeds = true;
  LocalTime now{};

 private:
  struct Timer {
    uint32_t interval;
    std::function<void()> onTimer;
  };
  std::map<std::pair<const void*, uint32_t>, Timer> timers_;
};

}  // namespace tessaly::test
