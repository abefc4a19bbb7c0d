#pragma once
// COTALayoutGenOper: the OTA generator operations written once over a
// constant OtaLayout record that holds what differs between generations
// (image tables, field offsets, flag bits, integrity and signature areas).
// Each generation's generator is its layout plus a constructor.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "operators/packtables.h"
#include "ota/baseotagenoper.h"

namespace tessaly {

// Words the option check boxes put into the header for the device. Distinct,
// so that a word written at the other's offset shows.
inline constexpr uint16_t kAutoEnterDfuWord = 0xA5A5;
inline constexpr uint16_t kSingleBankOtaWord = 0x5A5A;
inline constexpr uint32_t kOtaMagic = 0x5A5A12A5;
inline constexpr uint16_t kOtaHeaderBinId = 0x0800;

// A header offset counted from the start of the header, or back from its end.
struct OtaPos {
  uint32_t offset = 0;
  bool fromEnd = false;
  constexpr uint32_t At(uint32_t headerSize) const { return fromEnd ? headerSize - offset : offset; }
};

// Header bytes [begin, end).
struct OtaRange {
  OtaPos begin{};
  OtaPos end{};
};

enum class OtaIntegrity : uint8_t {
  kNone,           // no integrity fields
  kByCheckType,    // CRC-16, SHA-256 or neither, as the check type says
  kCrcThenSha256,  // always both: the CRC first, then the digest over it
};

inline constexpr int32_t kNoField = -1;

struct OtaLayout {
  std::string_view generation{};  // for messages

  // Images of a bank: the first `imagesWithoutMarker` (or, while
  // "dll/noupperstack.switch" is present, `imagesWithMarker`) bank-0 names;
  // bank 1 has the same names with "Bank1 " for "Bank0 ".
  std::span<const std::string_view> bank0Names{};
  uint32_t imagesWithoutMarker = 0;
  uint32_t imagesWithMarker = 0;
  std::span<const uint8_t> entryMap{};        // image index -> entry slot
  std::span<const uint32_t> defaultSizes{};   // missing entries are 0

  // Header sizes the layout holds.
  uint32_t minHeaderSize = 0;
  uint32_t maxHeaderSize = 0;

  // Fixed fields written by InitOTAHeader.
  uint8_t defaultIcType = 0;
  uint32_t icTypeAt = 0;
  uint32_t zeroByteAt = 0;
  uint32_t flagsAt = 0;
  uint32_t imageIdAt = 0;
  uint16_t imageId = 0;
  int32_t zeroWordAt = kNoField;
  uint32_t magicAt = 0;
  int32_t zeroPresetSlot = kNoField;  // entry that starts as address 0, size 0
  // Flags word from 0xFFFF: bit 9 cleared when the flash is 16 MiB or more
  // (if asked), then `flagsClear` cleared and `flagsSet` set.
  bool clearBit9From16MB = false;
  uint16_t flagsClear = 0;
  uint16_t flagsSet = 0;

  uint32_t versionAt = 0;
  uint32_t entriesAt = 0;
  bool allOnesAsZero = false;  // 0xFFFFFFFF is stored as 0 in an entry

  // Option words, written only while their option is on.
  int32_t autoEnterDfuAt = kNoField;
  int32_t singleBankAt = kNoField;

  OtaIntegrity integrity = OtaIntegrity::kNone;
  OtaPos crcAt{};
  std::span<const OtaRange> crcRanges{};
  int32_t crcZeroMarkAt = kNoField;  // zeroed when the first CRC is 0, then the CRC again
  OtaPos digestAt{};
  std::span<const OtaRange> digestRanges{};
  uint16_t noCheckFlagsClear = 0;  // flag bits cleared by "No Check"

  // Signature (RSA-2048): N, E and the signature of the SHA-256 of the range.
  bool signs = false;
  uint32_t modulusAt = 0;
  uint32_t exponentAt = 0;
  OtaPos signatureAt{};
  OtaRange signedRange{};

  // Value of a TLV_IC_TYPE record after the version record, or none.
  int32_t icTypeRecord = kNoField;
};

// "" when every field of the layout lies inside a header of `headerSize`
// bytes and no written field overlaps another; else what does not fit.
std::string CheckOtaLayout(const OtaLayout& layout, uint32_t headerSize);

class COTALayoutGenOper : public CBaseOTAGenOper {
 public:
  bool InitOTAHeader(int headerSize) override;
  void SetOTAVersion(uint8_t ver1, uint8_t ver2, uint8_t ver3, uint8_t ver4) override;
  void SetOTAImageEntry(const std::string& name, uint32_t address, uint32_t size) override;
  std::span<const uint8_t> GenerateOTAHeader() override;
  std::string GetOTAImageName(uint32_t index, int bank) const override;
  int GetOTAImageEntryOffset(uint32_t index) const override;
  uint32_t GetOTAImageDefaultSize(uint32_t index) const override;

  uint32_t ImageCount() const { return imageCount_; }
  const OtaLayout& layout() const { return layout_; }

 protected:
  // The marker file is asked through `probe` once, here, and only by the
  // layouts whose image count depends on it. `layout` must outlive the
  // generator.
  COTALayoutGenOper(const OtaLayout& layout, const MarkerProbe& probe);

 private:
  std::span<uint8_t> Header();
  void SetOTAHeaderDefaults();
  void FillOTATlvArea();
  int CheckAndSignOTAHeader();
  bool WriteIntegrity();

  const OtaLayout& layout_;
  uint32_t imageCount_ = 0;
  std::vector<std::string> bank0Names_;
  std::vector<std::string> bank1Names_;
};

}  // namespace tessaly
