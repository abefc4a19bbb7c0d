/*
 * Queues a job's log lines and message boxes as closures under one mutex, so they keep their
 * order, until Release replays them and switches to passing each write straight on.
 */
#include "app/heldoutput.h"

namespace tessaly {

HeldJobOutput::Output HeldJobOutput::output() {
  return [this](std::string_view text) {
    const std::lock_guard lock(mutex_);
    if (released_) {
      output_(text);
    } else {
      // The text is copied, because the caller's view need not outlive this call.
      held_.push_back([this, kept = std::string(text)] { output_(kept); });
    }
  };
}

void HeldJobOutput::Release() {
  const std::lock_guard lock(mutex_);
  if (released_) return;
  released_ = true;
  for (const std::function<void()>& write : held_) write();
  held_.clear();
}

int32_t HeldJobOutput::ShowMessage(std::string_view text, std::string_view caption, MsgIcon icon,
                                   MsgButtons buttons) {
  const std::lock_guard lock(mutex_);
  if (released_) return ui_.ShowMessage(text, caption, icon, buttons);
  held_.push_back([this, kept = std::string(text), title = std::string(caption), icon, buttons] {
    ui_.ShowMessage(kept, title, icon, buttons);
  });
  return IDOK;
}

}  // namespace tessaly
