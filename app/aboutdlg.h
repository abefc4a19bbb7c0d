#pragma once
// The About box: the program's icon, its name and its version, and one OK
// button. The name and the version are read from the main dialog's caption
// ("MP_Tessaly_v2.0.6.4": name "MP_Tessaly", version "2.0.6.4"), so the box
// can never show another version than the window it was opened from.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/dialogmodel.h"

namespace tessaly {

class CAboutDlg : public CDialogModel {
 public:
  static constexpr int32_t IDD = 100;
  // The static texts of the box (IDOK is its one button).
  static constexpr int32_t IDC_STATIC_ICON = 1301;
  static constexpr int32_t IDC_STATIC_NAME = 1302;
  static constexpr int32_t IDC_STATIC_VERSION = 1303;

  static constexpr std::string_view kCaption = "About QVXMPTessaly";

  // `mainCaption` is the caption of the window the box belongs to.
  explicit CAboutDlg(std::string_view mainCaption);

  const std::string& ProgramName() const { return name_; }
  const std::string& Version() const { return version_; }

  // Splits a caption "<name>_v<version>" at its last "_v" that a digit
  // follows; a caption without one is all name and no version.
  static void SplitCaption(std::string_view caption, std::string& name, std::string& version);

 private:
  std::string name_;
  std::string version_;
};

}  // namespace tessaly
