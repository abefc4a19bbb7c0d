/*
 * Implements the scripted host. Each message box and file chooser is recorded, whileOpen runs
 * while it is open, and answers are taken front-first from the queues the test fills. A modal run
 * starts the dialog and hands it to the next scripted session. Timers live in a map keyed by owner
 * and id, and run only when the test calls FireTimer.
 */
#include "tests/support/fakehost.h"

namespace tessaly::test {

int32_t FakeHost::ShowMessage(std::string_view text, std::string_view caption, MsgIcon icon,
                              MsgButtons buttons) {
  messages.push_back({std::string(text), std::string(caption), icon, buttons});
  if (whileOpen) whileOpen();
  // OK-only boxes answer IDOK without taking from the queue, so messageAnswers scripts only the
  // boxes that ask something.
  if (buttons == MsgButtons::Ok) return IDOK;
  if (messageAnswers.empty()) return IDOK;
  const int32_t answer = messageAnswers.front();
  messageAnswers.pop_front();
  return answer;
}

std::vector<std::string> FakeHost::ChooseFiles(const FileChooser& chooser) {
  fileChoosers.push_back(chooser);
  if (whileOpen) whileOpen();
  // An empty queue stands for a cancelled chooser, which returns an empty list.
  if (fileChoices.empty()) return {};
  auto chosen = std::move(fileChoices.front());
  fileChoices.pop_front();
  return chosen;
}

std::optional<std::string> FakeHost::ChooseFolder(std::string_view, std::string_view) {
  if (whileOpen) whileOpen();
  if (folderChoices.empty()) return std::nullopt;
  auto chosen = std::move(folderChoices.front());
  folderChoices.pop_front();
  return chosen;
}

int32_t FakeHost::RunModal(ModalDialog& dialog) {
  dialog.StartModal();
  if (!modalSessions.empty()) {
    auto session = std::move(modalSessions.front());
    modalSessions.pop_front();
    session(dialog);
  }
  // A session that never ended the dialog, or no session at all, gives IDCANCEL.
  return dialog.ModalEnded() ? dialog.ModalResult() : IDCANCEL;
}

void FakeHost::SetTimer(const void* owner, uint32_t id, uint32_t intervalMs, std::function<void()> onTimer) {
  // Setting a timer again for the same owner and id replaces its interval and callback.
  timers_[{owner, id}] = Timer{intervalMs, std::move(onTimer)};
}

void FakeHost::KillTimer(const void* owner, uint32_t id) { timers_.erase({owner, id}); }

uint32_t FakeHost::TimerInterval(const void* owner, uint32_t id) const {
  auto it = timers_.find({owner, id});
  return it == timers_.end() ? 0 : it->second.interval;
}

bool FakeHost::FireTimer(const void* owner, uint32_t id) {
  auto it = timers_.find({owner, id});
  if (it == timers_.end()) return false;
  auto callback = it->second.onTimer;  // the callback may kill or reset its timer
  if (callback) callback();
  return true;
}

}  // namespace tessaly::test
