#pragma once
// The output of a job run whose outcome may yet be voided (see TrustedNames):
// its log lines and its message boxes are kept, in order, until Release(),
// and dropped with the object otherwise, so a run done again shows only what
// that run wrote.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host.h"

namespace tessaly {

class HeldJobOutput : public HostUi {
 public:
  using Output = std::function<void(std::string_view)>;
  // `ui` and `output` are the job's own message boxes and log.
  HeldJobOutput(HostUi& ui, Output output) : ui_(ui), output_(std::move(output)) {}
  HeldJobOutput(const HeldJobOutput&) = delete;
  HeldJobOutput& operator=(const HeldJobOutput&) = delete;

  // The log as the run writes it.
  Output output();
  // Writes what is held and passes everything after it straight on.
  void Release();

  // A box while held is kept and answered IDOK, as a job's boxes always are.
  int32_t ShowMessage(std::string_view text, std::string_view caption, MsgIcon icon, MsgButtons buttons) override;
  std::vector<std::string> ChooseFiles(const FileChooser& chooser) override { return ui_.ChooseFiles(chooser); }
  std::optional<std::string> ChooseFolder(std::string_view title, std::string_view initialFolder) override {
    return ui_.ChooseFolder(title, initialFolder);
  }
  int32_t RunModal(ModalDialog& dialog) override { return ui_.RunModal(dialog); }

 private:
  HostUi& ui_;
  Output output_;
  std::mutex mutex_;
  bool released_ = false;
  std::vector<std::function<void()>> held_;
};

}  // namespace tessaly
