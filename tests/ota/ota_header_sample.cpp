// Writes a sample OTA header into the current folder:
//   ota_header_sample <chip hex> <bank> <crc|sha|none>
// Rows: every image of the bank (for 0x609310 without its five fixed
// images) at 0x00810000, or 0x04010000 for 1280-byte headers, in 0x10000
// steps, 0x1000 bytes each; version 1.2.3.4. Prints the file's path.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>

#include "ota/otagenerators.h"
#include "platform/files.h"
#include "platform/md5.h"
#include "platform/numparse.h"

namespace {

const std::set<std::string> kTirn4Fixed = {
    "Bank0 PMC Patch Image", "Bank0 BT System Patch Image", "Bank0 DSP Patch Image", "Bank0 DSP APP Image",
    "Bank0 DSP Data",        "Bank1 PMC Patch Image",       "Bank1 BT System Patch Image", "Bank1 DSP Patch Image",
    "Bank1 DSP APP Image",   "Bank1 DSP Data"};

int Usage() {
  std::cerr << "usage: ota_header_sample <chip hex> <bank> <crc|sha|none>\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaly;
  if (argc != 4) return Usage();
  const int32_t chip = static_cast<int32_t>(ParseHexU32(argv[1]));
  const int bank = ParseDecimalI32(argv[2]) == 0 ? 0 : 1;
  const std::string check = argv[3];
  int checkType;
  if (check == "crc") checkType = kOtaCheckCrc;
  else if (check == "sha") checkType = kOtaCheckSha256;
  else if (check == "none") checkType = kOtaCheckNone;
  else return Usage();

  auto gen = CreateOtaGenerator(chip);
  if (!gen) {
    std::cerr << "no OTA header generator for chip " << argv[1] << "\n";
    return 1;
  }
  const int size = OtaHeaderSizeFor(chip);
  if (!gen->InitOTAHeader(size)) {
    std::cerr << gen->LastError() << "\n";
    return 1;
  }
  gen->SetCheckType(checkType);
  gen->SetOTAVersion(1, 2, 3, 4);
  const uint32_t base = size == 1280 ? 0x04010000 : 0x00810000;
  uint32_t row = 0;
  for (uint32_t i = 0;; ++i) {
    const std::string name = gen->GetOTAImageName(i, bank);
    if (name.empty()) break;
    if (chip == 0x609310 && kTirn4Fixed.count(name)) continue;
    gen->SetOTAImageEntry(name, base + 0x10000 * row, 0x1000);
    ++row;
  }
  const auto header = gen->GenerateOTAHeader();
  if (header.empty()) {
    std::cerr << gen->LastError() << "\n";
    return 1;
  }
  const auto path = std::filesystem::current_path() /
                    ("OTAHeader_Bank" + std::to_string(bank) + "-" + Md5Hex(header) + ".bin");
  if (!WriteFileChecked(path, header)) {
    std::cerr << "cannot write " << path.string() << "\n";
    return 1;
  }
  std::cout << path.string() << "\n";
  return 0;
}
