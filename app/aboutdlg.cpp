/*
 * Builds the About box from the main window's caption. The constructor splits the caption into a
 * name and a version, fills the static texts with them, and makes OK and Cancel end the dialog
 * with their own id.
 */
#include "app/aboutdlg.h"

namespace tessaly {

CAboutDlg::CAboutDlg(std::string_view mainCaption) {
  SplitCaption(mainCaption, name_, version_);
  SetCaption(std::string(kCaption));
  AddControl(IDC_STATIC_ICON, ControlKind::Static);
  AddControl(IDC_STATIC_NAME, ControlKind::Static, name_);
  // An empty version leaves this text empty, not a bare "Version ".
  AddControl(IDC_STATIC_VERSION, ControlKind::Static, version_.empty() ? std::string() : "Version " + version_);
  AddControl(IDOK, ControlKind::PushButton, "OK");
  OnCommand(IDOK, BN_CLICKED, [this] { EndDialog(IDOK); });
  // Escape and the window's close button.
  OnCommand(IDCANCEL, BN_CLICKED, [this] { EndDialog(IDCANCEL); });
}

void CAboutDlg::SplitCaption(std::string_view caption, std::string& name, std::string& version) {
  // From the end: a name may itself hold "_v" ("MP_video_v1.0").
  for (size_t end = caption.size(); end > 0;) {
    const size_t at = caption.rfind("_v", end - 1);
    if (at == std::string_view::npos) break;
    // A "_v" not followed by a digit is passed over. For "MP_v1_video" the search first hits "_vi"
    // and then "_v1", which gives name "MP" and version "1_video". The at + 2 test covers a
    // caption that ends in "_v".
    if (at + 2 < caption.size() && caption[at + 2] >= '0' && caption[at + 2] <= '9') {
      name = std::string(caption.substr(0, at));
      version = std::string(caption.substr(at + 2));
      return;
    }
    // The next search starts just before this hit, so the loop moves left and ends.
    end = at;
  }
  name = std::string(caption);
  version.clear();
}

}  // namespace tessaly
