// Writes a sample OTA header into the current folder through the OTA header
// dialog's Confirm:
//   ota_header_sample <chip hex> <bank> <crc|sha|none> [key file]
// Rows: every image of the bank (for 0x609310 without its five fixed
// images, which Confirm enters itself) at 0x00810000, or 0x04010000 for
// 1280-byte headers, in 0x10000 steps, 0x1000 bytes each; version 1.2.3.4.
// A key file signs the header. Prints the file's path, or the message and
// exit code 1.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "ota/otagenerators.h"
#include "ota/otaheaderfile.h"
#include "platform/numparse.h"

namespace {

const std::set<std::string> kTirn4Fixed = {
    "Bank0 PMC Patch Image", "Bank0 BT System Patch Image", "Bank0 DSP Patch Image", "Bank0 DSP APP Image",
    "Bank0 DSP Data",        "Bank1 PMC Patch Image",       "Bank1 BT System Patch Image", "Bank1 DSP Patch Image",
    "Bank1 DSP APP Image",   "Bank1 DSP Data"};

int Usage() {
  std::cerr << "usage: ota_header_sample <chip hex> <bank> <crc|sha|none> [key file]\n";
  return 2;
}

std::string HexCell(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", value);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaly;
  if (argc != 4 && argc != 5) return Usage();
  const int32_t chip = static_cast<int32_t>(ParseHexU32(argv[1]));
  const int bank = ParseDecimalI32(argv[2]) == 0 ? 0 : 1;
  const std::string check = argv[3];
  OtaRunSettings settings;
  if (check == "crc") settings.checkType = kOtaCheckCrc;
  else if (check == "sha") settings.checkType = kOtaCheckSha256;
  else if (check == "none") settings.checkType = kOtaCheckNone;
  else return Usage();
  settings.version = {1, 2, 3, 4};
  if (argc == 5) {
    settings.keyEditVisible = true;
    settings.keyPath = argv[4];
  }

  auto gen = CreateOtaGenerator(chip);
  if (!gen) {
    std::cerr << "no OTA header generator for chip " << argv[1] << "\n";
    return 1;
  }
  const uint32_t base = OtaHeaderSizeFor(chip) == 1280 ? 0x04010000 : 0x00810000;
  std::vector<OtaRowCells> rows;
  for (uint32_t i = 0;; ++i) {
    const std::string name = gen->GetOTAImageName(i, bank);
    if (name.empty()) break;
    if (chip == 0x609310 && kTirn4Fixed.count(name)) continue;
    rows.push_back({.name = name,
                    .addressText = HexCell(base + 0x10000 * static_cast<uint32_t>(rows.size())),
                    .sizeText = HexCell(0x1000)});
  }
  const OtaConfirmResult result = RunOtaConfirm(*gen, chip, bank, settings, rows, std::filesystem::current_path());
  if (!result.ok()) {
    std::cout << result.message << "\n";
    return 1;
  }
  std::cout << result.headerPath << "\n";
  return 0;
}
