#pragma once
// The chip-type dialog: asks once which chip the program works for. Which
// chips it offers is decided by the Marrowby library in dll/ beside the
// executable, whose ShowSelection returns a chip code that picks one of
// three fixed lists. The picture and the logo are the view's; this model
// holds the controls, the lists and the answer.
#include <cstdint>
#include <string_view>

#include "app/dialogmodel.h"

namespace tessaly {

class CICTypeSelectDlg : public CDialogModel {
 public:
  // Template 103 and its controls (IDOK is "Confirm", IDCANCEL "Cancel").
  static constexpr int32_t IDD = 103;
  static constexpr int32_t IDC_COMBO_IC_TYPE = 1048;
  static constexpr int32_t IDC_PICTURE_IC_TYPE = 1049;  // bitmap 134
  static constexpr int32_t IDC_STATIC_LOGO = 1059;      // owner-drawn, the PNG logo 138
  static constexpr int32_t IDC_STATIC = -1;             // the "IC TYPE" label

  // The code used when the library or its export cannot be had.
  static constexpr int32_t kDefaultSelection = 0x6093C;

  CICTypeSelectDlg();

  // The chosen chip code; meaningful only after the dialog ended with IDOK.
  int32_t GetICType() const { return m_icType; }

  // The code of a chip name the list shows; -1 for any other text.
  static int32_t ChipNameToCode(std::string_view name);

  // Asks dll/libMarrowby.so beside the executable for its selection. The
  // library is loaded by its absolute path and never unloaded; when it or
  // its export is missing the trace says why and the default is kept.
  static int32_t QueryShowSelection();

 protected:
  void OnInitDialog() override;

 private:
  void OnConfirm();

  int32_t m_icType = -1;
};

}  // namespace tessaly
