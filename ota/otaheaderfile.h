#pragma once
// What the OTA header dialog's Confirm does, on plain data: the checks of
// the rows and settings, the overlap check of the flash ranges, and the
// generation of the OTA header file named with the MD5 of its content.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "ota/baseotagenoper.h"

namespace tessaly {

// Cell text colours of the dialog's list (COLORREF values).
inline constexpr uint32_t kOtaCellBlack = 0;
inline constexpr uint32_t kOtaCellRed = 255;
inline constexpr uint32_t kOtaCellGrey = 0x808080;

// One row of the dialog's list as it stands.
struct OtaRowCells {
  std::string name{};       // column 0
  std::string addressText{};  // column 1, hexadecimal ("0x..."); empty reads as 0
  std::string sizeText{};     // column 2, hexadecimal
  uint32_t addressColour = kOtaCellBlack;
  uint32_t sizeColour = kOtaCellBlack;
};

// The dialog's settings for one run.
struct OtaRunSettings {
  int checkType = kOtaCheckCrc;  // the CRC / SHA256 / No Check buttons
  bool keyEditVisible = false;   // the RSA key controls are shown
  std::string keyPath{};         // text of the key edit
  std::array<uint8_t, 4> version{};  // the version fields, left to right
  bool singleBankOta = false;
  bool autoEnterDfu = false;
};

struct OtaConfirmResult {
  std::string message;     // what the dialog shows; empty on success
  std::string headerPath;  // set once the file was named, even if writing failed
  bool ok() const { return message.empty(); }
};

// The Confirm checks in order (key edit, rows top to bottom, overlap), then
// the file. The dialog saves its settings and closes only when ok().
OtaConfirmResult RunOtaConfirm(CBaseOTAGenOper& gen, int32_t chipCode, int bank, const OtaRunSettings& settings,
                               std::span<const OtaRowCells> rows, const std::filesystem::path& outDir);

// 0 when no two rows' flash ranges [address, address + size) overlap, -1
// when two do. Rows of size 0 take no part; ranges that only touch do not
// overlap; ends are computed without wrapping at 4 GiB.
int CheckFlashLayoutOverlap(std::span<const OtaRowCells> rows);

// Generates the header and writes it as "OTAHeader_Bank<0|1>-<md5>.bin" in
// `outDir` (replacing a file of that name): 0, or -1 with `reason` set.
// `headerPath` is set as soon as the name is known.
int GenerateOTAHeaderFile(CBaseOTAGenOper& gen, int32_t chipCode, int bank, const OtaRunSettings& settings,
                          std::span<const OtaRowCells> rows, const std::filesystem::path& outDir,
                          std::string& headerPath, std::string& reason);

}  // namespace tessaly
