/*
 * Carries out the OTA dialog's Confirm. RunOtaConfirm rejects a missing key, then bad rows top to
 * bottom, then overlapping flash ranges; only then does GenerateOTAHeaderFile run. That function
 * resets the generator to the chip's header size, passes on the settings and one entry per row,
 * and adds the fixed entries for chip 0x609310. It then generates the header and writes it under a
 * name made from its MD5. The generator is used as state across these calls, so InitOTAHeader has
 * to come before anything is set.
 */
#include "ota/otaheaderfile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "ota/otagenerators.h"
#include "platform/files.h"
#include "platform/md5.h"
#include "platform/numparse.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

constexpr int32_t kTirn4ChipCode = 0x609310;

struct FixedEntry {
  const char* name;
  uint32_t address;
};

// The images of chip 0x609310 that are never rows: entered with size 0 at a
// fixed address of the bank.
constexpr FixedEntry kTirn4FixedBank0[] = {
    {"Bank0 PMC Patch Image", 0x0400A000}, {"Bank0 BT System Patch Image", 0x0400A000},
    {"Bank0 DSP Patch Image", 0x04120000}, {"Bank0 DSP APP Image", 0x04120000},
    {"Bank0 DSP Data", 0x04120000},
};
constexpr FixedEntry kTirn4FixedBank1[] = {
    {"Bank1 PMC Patch Image", 0x04181000}, {"Bank1 BT System Patch Image", 0x04181000},
    {"Bank1 DSP Patch Image", 0x04297000}, {"Bank1 DSP APP Image", 0x04297000},
    {"Bank1 DSP Data", 0x04297000},
};

}  // namespace

int CheckFlashLayoutOverlap(std::span<const OtaRowCells> rows) {
  struct Range {
    uint64_t start;
    uint64_t end;
  };
  std::vector<Range> ranges;
  for (const OtaRowCells& row : rows) {
    // Ends are kept in 64 bits: 0xFFFFF000 + 0x2000 gives 0x100001000 instead of wrapping to
    // 0x1000.
    const uint64_t start = ParseHexU32(row.addressText);
    const uint64_t end = start + ParseHexU32(row.sizeText);
    if (end != start) ranges.push_back({start, end});
  }
  // Until an overlap appears, the sorted ranges are disjoint and their ends rise, so comparing
  // with the previous end is enough. Touching ranges (start equal to the previous end) pass.
  // [0x1000, 0x3000) followed by [0x2000, 0x2800) returns -1.
  std::stable_sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  uint64_t previousEnd = 0;
  for (const Range& r : ranges) {
    if (r.start < previousEnd) return -1;
    previousEnd = r.end;
  }
  return 0;
}

int GenerateOTAHeaderFile(CBaseOTAGenOper& gen, int32_t chipCode, int bank, const OtaRunSettings& settings,
                          std::span<const OtaRowCells> rows, const std::filesystem::path& outDir,
                          std::string& headerPath, std::string& reason) {
  reason.clear();
  // InitOTAHeader replaces the buffer, so it runs before any setting or entry.
  if (!gen.InitOTAHeader(OtaHeaderSizeFor(chipCode))) {
    reason = gen.LastError();
    return -1;
  }
  gen.SetCheckType(settings.checkType);
  // A hidden key edit passes an empty path, so no signature is made.
  gen.SetRsaKeyPath(settings.keyEditVisible ? settings.keyPath : std::string());
  gen.SetOTAVersion(settings.version[0], settings.version[1], settings.version[2], settings.version[3]);
  gen.SetSingleBankOTA(settings.singleBankOta ? 1 : 0);
  gen.SetAutoEnterDFU(settings.autoEnterDfu ? 1 : 0);
  for (const OtaRowCells& row : rows) {
    gen.SetOTAImageEntry(row.name, ParseHexU32(row.addressText), ParseHexU32(row.sizeText));
  }
  // Any bank other than 0 takes the bank-1 fixed table.
  if (chipCode == kTirn4ChipCode) {
    for (const FixedEntry& e : bank == 0 ? std::span<const FixedEntry>(kTirn4FixedBank0)
                                         : std::span<const FixedEntry>(kTirn4FixedBank1)) {
      gen.SetOTAImageEntry(e.name, e.address, 0);
    }
  }
  const std::span<const uint8_t> header = gen.GenerateOTAHeader();
  if (header.empty()) {
    reason = gen.LastError();
    return -1;
  }
  // The name comes from the content, so an identical header rewrites the same file.
  const std::string name = std::string("OTAHeader_Bank") + (bank == 0 ? "0" : "1") + "-" + Md5Hex(header) + ".bin";
  const std::filesystem::path path = outDir / name;
  // Set before writing, so callers see the path even when the write fails.
  headerPath = path.string();
  // Cleared so a stale errno is not reported. A failure that sets none is reported as "write
  // failed".
  errno = 0;
  if (!WriteFileChecked(path, header)) {
    const std::string cause = errno != 0 ? std::strerror(errno) : "write failed";
    TESSALY_TRACE("Can't create file " + headerPath + ", error = " + cause + "\n");
    reason = "Can't create file " + headerPath + ": " + cause;
    return -1;
  }
  return 0;
}

OtaConfirmResult RunOtaConfirm(CBaseOTAGenOper& gen, int32_t chipCode, int bank, const OtaRunSettings& settings,
                               std::span<const OtaRowCells> rows, const std::filesystem::path& outDir) {
  OtaConfirmResult result;
  // The key is checked before any row.
  if (settings.keyEditVisible && settings.keyPath.empty()) {
    result.message = "Please load Rsa Key first!";
    return result;
  }
  // Only the first failing row is reported, checking an empty size, then a red address, then a red
  // size.
  for (const OtaRowCells& row : rows) {
    if (row.sizeText.empty()) {
      result.message = row.name + ": Size is empty!";
      return result;
    }
    if (row.addressColour == kOtaCellRed) {
      result.message = row.name + ": Address Setting is not correct!";
      return result;
    }
    if (row.sizeColour == kOtaCellRed) {
      result.message = row.name + ": Size Setting is not correct!";
      return result;
    }
  }
  if (CheckFlashLayoutOverlap(rows) != 0) {
    result.message = "Flash Layout Overlapped !";
    return result;
  }
  std::string reason;
  if (GenerateOTAHeaderFile(gen, chipCode, bank, settings, rows, outDir, result.headerPath, reason) != 0) {
    result.message = "Generate OTA Header file failed.";
    // The generator's reason, when there is one, goes on a second line.
    if (!reason.empty()) result.message += "\n" + reason;
  }
  return result;
}

}  // namespace tessaly
