/*
 * Raises the browsing flag around the file chooser, then takes its first chosen path, if any.
 */
#include "app/myeditbrowsectrl.h"

namespace tessaly {

void CMyEditBrowseCtrl::OnBrowse(HostUi& ui) {
  browsing_ = 1;
  FileChooser chooser;
  chooser.filter = kFilter;
  const auto chosen = ui.ChooseFiles(chooser);
  if (!chosen.empty()) text_ = chosen.front();
  browsing_ = 0;
}

}  // namespace tessaly
