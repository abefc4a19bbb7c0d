#pragma once
// The main dialog as the fuzz targets of its readers drive it: started as a
// command-line job would start it (settings in memory, the job output
// dropped) for one chip, with a scripted host that answers the file chooser
// with the path a target names.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <span>
#include <string>

#include "app/qvxmptessalydlg.h"
#include "app/settingsstore.h"
#include "tests/support/fakehost.h"

namespace tessaly::fuzz {

// Every chip code with a pack operator; a target's selector byte picks one
// (modulo the count).
inline constexpr int32_t kDialogChips[] = {0x6093A, 0x6093C, 0x6093D, 0x6093E,  0x6093F,  0x60121,
                                           0x6013F, 0x60120, 0x60130, 0x609310, 0x609311};
inline int32_t DialogChip(uint8_t selector) { return kDialogChips[selector % std::size(kDialogChips)]; }
// The selector byte of `chipCode` (0 for a code not listed).
inline uint8_t DialogChipSelector(int32_t chipCode) {
  const auto* at = std::find(std::begin(kDialogChips), std::end(kDialogChips), chipCode);
  return at == std::end(kDialogChips) ? 0 : static_cast<uint8_t>(at - std::begin(kDialogChips));
}

class MainDialog {
 public:
  // Starts the dialog for the chip; Fail()s when the start fails.
  explicit MainDialog(int32_t chipCode);
  CQVXMPTessalyDlg& dlg() { return *dlg_; }
  // Clicks the Unpack button with `path` chosen in the file chooser.
  void Unpack(const std::string& path);
  // The row of the image type, -1 when none.
  int32_t RowOf(std::string_view type) const;

 private:
  test::FakeHost fake_;
  Host host_ = fake_.host();
  MemorySettingsStore settings_;
  std::unique_ptr<CQVXMPTessalyDlg> dlg_;
};

}  // namespace tessaly::fuzz
