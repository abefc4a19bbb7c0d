// An OTA header file (the input after a chip selector byte) chosen in the
// main dialog's "Bank0 OTA Header File" and "Bank1 OTA Header File" rows and
// read back: each image the chip's OTA generator lists for the bank takes
// the address and size of its entry when the entry lies wholly inside the
// file, and unknown facts (-1) otherwise; then every row is checked against
// them.
#include <map>
#include <string>

#include "fuzz/fuzzsupport.h"
#include "fuzz/maindialog.h"

namespace {

int32_t Le32(std::span<const uint8_t> b, size_t at) {
  return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  fuzz::FuzzInput input(data, size);
  fuzz::MainDialog dialog(fuzz::DialogChip(input.U8()));
  const auto file = input.Rest();
  const fuzz::Scratch scratch;
  const std::string path = scratch.WriteInput("OTAHeader_Bank.bin", file).string();
  CQVXMPTessalyDlg& d = dialog.dlg();
  for (const int32_t bank : {0, 1}) {
    const int32_t row = dialog.RowOf("Bank" + std::to_string(bank) + " OTA Header File");
    if (row < 0) continue;
    d.m_listCtrl.SetItemText(row, 1, path);
    d.ReadBackRowAddresses(row);

    // The generator's entries in order: a later entry of the same image wins.
    std::map<std::string, int32_t> offsets;
    std::string name;
    int32_t offset = 0;
    for (int32_t i = 0; i < 1024 && d.m_pOTAHeadrDlg->GetOTAImageNameAndOffset(i, bank, name, offset) == 0; ++i) {
      offsets[name] = offset;
    }
    for (const auto& [type, at] : offsets) {
      const int32_t imageRow = dialog.RowOf(type);
      if (imageRow < 0) continue;
      const FileAddrFixInfo& fix = d.m_rowFixInfo[imageRow];
      const bool inside = at >= 0 && static_cast<uint64_t>(at) + 8 <= file.size();
      fuzz::Check(fix.otaHeaderAddress == (inside ? Le32(file, static_cast<size_t>(at)) : -1) &&
                      fix.otaHeaderSize == (inside ? Le32(file, static_cast<size_t>(at) + 4) : -1),
                  "an image's facts are not its entry in the OTA header file");
    }
  }
  return 0;
}
