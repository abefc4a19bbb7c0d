#pragma once
// The host of command-line jobs: there is no display. A message box becomes
// its text written unchanged to the job's output (standard output by
// default), every question is answered OK, no chooser or sub-dialog opens
// (they end as cancelled), timers never fire (no message loop runs) and the
// program is not restarted.
#include <functional>
#include <map>
#include <string_view>
#include <utility>

#include "platform/host.h"
#include "platform/systemhost.h"

namespace tessaly {

class JobHostUi : public HostUi {
 public:
  using Output = std::function<void(std::string_view)>;
  // `output` receives each message text; by default it goes to stdout.
  explicit JobHostUi(Output output = {});
  int32_t ShowMessage(std::string_view text, std::string_view caption, MsgIcon icon,
                      MsgButtons buttons) override;
  std::vector<std::string> ChooseFiles(const FileChooser& chooser) override;
  std::optional<std::string> ChooseFolder(std::string_view title, std::string_view initialFolder) override;
  int32_t RunModal(ModalDialog& dialog) override;

 private:
  Output output_;
};

class JobTimerHost : public TimerHost {
 public:
  void SetTimer(const void* owner, uint32_t id, uint32_t intervalMs, std::function<void()> onTimer) override;
  void KillTimer(const void* owner, uint32_t id) override;
  bool IsSet(const void* owner, uint32_t id) const { return timers_.count({owner, id}) != 0; }

 private:
  std::map<std::pair<const void*, uint32_t>, uint32_t> timers_;
};

class JobRestarter : public Restarter {
 public:
  bool Restart() override { return false; }
};

// The whole job host, owning its parts.
class JobHost {
 public:
  explicit JobHost(JobHostUi::Output output = {}) : ui_(std::move(output)) {}
  Host& host() { return host_; }

 private:
  JobHostUi ui_;
  JobTimerHost timers_;
  JobRestarter restarter_;
  SystemClock clock_;
  Host host_{ui_, timers_, restarter_, clock_};
};

}  // namespace tessaly
