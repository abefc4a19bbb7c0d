#include "app/jobhost.h"

#include <cstdio>

namespace tessaly {

JobHostUi::JobHostUi(Output output) : output_(std::move(output)) {
  if (!output_) {
    output_ = [](std::string_view text) {
      // Written as data, never as a format; flushed so that the job's log
      // keeps its order with the time-stamped lines.
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fflush(stdout);
    };
  }
}

int32_t JobHostUi::ShowMessage(std::string_view text, std::string_view, MsgIcon, MsgButtons) {
  output_(text);
  // A box's text is a line of the log of its own: the next line starts anew.
  if (!text.empty() && text.back() != '\n') output_("\r\n");
  return IDOK;
}

std::vector<std::string> JobHostUi::ChooseFiles(const FileChooser&) { return {}; }

std::optional<std::string> JobHostUi::ChooseFolder(std::string_view, std::string_view) {
  return std::nullopt;
}

int32_t JobHostUi::RunModal(ModalDialog&) { return IDCANCEL; }

void JobTimerHost::SetTimer(const void* owner, uint32_t id, uint32_t intervalMs, std::function<void()>) {
  timers_[{owner, id}] = intervalMs;
}

void JobTimerHost::KillTimer(const void* owner, uint32_t id) { timers_.erase({owner, id}); }

}  // namespace tessaly
