#pragma once
// The path editor of the editable list: an edit with a browse button. While
// its file chooser is open the browsing flag is 1, so that the editor does not
// commit when the chooser takes the focus away.
#include <cstdint>
#include <string>

#include "platform/host.h"

namespace tessaly {

class CMyEditBrowseCtrl {
 public:
  static constexpr const char* kFilter = "Bin Files (*.bin)|*.bin|All Files (*.*)|*.*||";

  void SetWindowText(std::string text) { text_ = std::move(text); }
  const std::string& GetWindowText() const { return text_; }
  int32_t IsBrowsing() const { return browsing_; }

  // The browse button: an open-file chooser; a chosen path becomes the
  // editor's text (it reaches the cell only when the editor later loses the
  // focus); a cancelled chooser leaves the text as it was.
  void OnBrowse(HostUi& ui);

 private:
  std::string text_;
  int32_t browsing_ = 0;
};

}  // namespace tessaly
