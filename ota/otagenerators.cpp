/*
 * Builds the header layout of each OTA generation as a compile-time OtaLayout and binds each
 * generator class to one. ClassicLayout is the base that Tirn2, STirn2 and Tirn3 copy and change,
 * while Tirn3Plus and the two 1280-byte layouts are written out whole. A layout gives the offset
 * of every field, the bank-0 names with the entry slot each fills, and the byte ranges that the
 * CRC, digest and signature cover. CreateOtaGenerator picks the class by chip code and sets the IC
 * type byte, and OtaHeaderSizeFor gives the size each chosen layout accepts.
 */
#include "ota/otagenerators.h"

#include <array>
#include <string_view>

namespace tessaly {
namespace {

using namespace std::string_view_literals;

// Bank 0 of the classic and Tirn3Plus layouts; each takes the first names
// its image count says.
constexpr std::array<std::string_view, 11> kClassicNames = {
    "Bank0 Secure Boot Loader Image"sv,
    "Bank0 ROM Patch Image"sv,
    "Bank0 APP Image"sv,
    "Bank0 APP Data1 File"sv,
    "Bank0 APP Data2 File"sv,
    "Bank0 APP Data3 File"sv,
    "Bank0 APP Data4 File"sv,
    "Bank0 APP Data5 File"sv,
    "Bank0 APP Data6 File"sv,
    "Bank0 Upperstack Image"sv,
    "Bank0 Stack Patch Image"sv,
};
// Classic layouts store image i in entry slot i.
constexpr std::array<uint8_t, 11> kIdentityMap = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
// Per image index: the first image has no default, then 0xA000 and 0x15000 for the next two.
constexpr std::array<uint32_t, 3> kTirn2DefaultSizes = {0, 0xA000, 0x15000};

// Bank 0 of the 19-image layout and the entry slot of each image.
constexpr std::array<std::string_view, 19> kProNames = {
    "Bank0 Secure Patch Image"sv,    "Bank0 NS Patch Image"sv,       "Bank0 APP Image"sv,
    "Bank0 Secure APP Data"sv,       "Bank0 APP Data 1"sv,           "Bank0 APP Data 2"sv,
    "Bank0 APP Data 3"sv,            "Bank0 APP Data 4"sv,           "Bank0 APP Data 5"sv,
    "Bank0 APP Data 6"sv,            "Bank0 Upperstack Image"sv,     "Bank0 PMC Patch Image"sv,
    "Bank0 BT System Patch Image"sv, "Bank0 BT Stack Patch Image"sv, "Bank0 DSP Patch Image"sv,
    "Bank0 DSP APP Image"sv,         "Bank0 APP Config Data"sv,      "Bank0 DSP Data"sv,
    "Bank0 Secure APP Image"sv,
};
// Entry slot of each kProNames image by index. "Bank0 NS Patch Image" (index 1) fills slot 6, and
// "Bank0 Secure APP Image" (index 18) fills slot 1.
constexpr std::array<uint8_t, 19> kProEntryMap = {0, 6, 8, 2, 13, 14, 15, 16, 17, 18, 7, 3, 4, 5, 10, 11, 9, 12, 1};

// With this bit the clear mask is 0x0080 | 0x0400 | 0xE000 = 0xE480.
constexpr uint16_t kFlagBit7 = 0x0080;
constexpr uint16_t kFlagBit9 = 0x0200;
// Generation 3 and later: bit 10 and bits 13-15 cleared, bit 11 set.
constexpr uint16_t kGen3FlagsClear = kFlagBit7 | 0x0400 | 0xE000;
constexpr uint16_t kGen3FlagsSet = 0x0800;

// A fromEnd offset counts back from the header size S. With S = 1024, FromEnd(272) is byte 752 and
// FromEnd(0) is the end.
constexpr OtaPos FromEnd(uint32_t offset) { return {.offset = offset, .fromEnd = true}; }
constexpr OtaPos FromStart(uint32_t offset) { return {.offset = offset, .fromEnd = false}; }

// Classic layout: the CRC at 6 over [12, S-272) and [S-16, S); the digest at
// 372 over [12, 372), [404, S-272) and [S-16, S); the signature at S-272.
constexpr std::array<OtaRange, 2> kClassicCrcRanges = {{
    {FromStart(12), FromEnd(272)},
    {FromEnd(16), FromEnd(0)},
}};
// The digest skips [372, 404), the 32 bytes of its own field. Both lists also skip the 256 bytes
// from the signature at S-272 up to S-16. With S = 1024 the CRC covers [12, 752) and [1008, 1024).
constexpr std::array<OtaRange, 3> kClassicDigestRanges = {{
    {FromStart(12), FromStart(372)},
    {FromStart(404), FromEnd(272)},
    {FromEnd(16), FromEnd(0)},
}};

// Base of the three classic generations. Nine images with or without the marker, sizes from 1024
// to 8192, and the check chosen by check type. The signed range [0, S-280) is [0, 744) when S =
// 1024.
constexpr OtaLayout ClassicLayout() {
  return OtaLayout{
      .generation = "Tirn2",
      .bank0Names = kClassicNames,
      .imagesWithoutMarker = 9,
      .imagesWithMarker = 9,
      .entryMap = kIdentityMap,
      .defaultSizes = {},
      .minHeaderSize = 1024,
      .maxHeaderSize = 8192,
      .defaultIcType = 5,
      .icTypeAt = 0,
      .zeroByteAt = 1,
      .flagsAt = 2,
      .imageIdAt = 4,
      .imageId = 0x2790,
      .zeroWordAt = 8,
      .magicAt = 48,
      .zeroPresetSlot = kNoField,
      .clearBit9From16MB = false,
      .flagsClear = kFlagBit7,
      .flagsSet = 0,
      .versionAt = 404,
      .entriesAt = 408,
      .allOnesAsZero = false,
      .autoEnterDfuAt = 44,
      .singleBankAt = 46,
      .integrity = OtaIntegrity::kByCheckType,
      .crcAt = FromStart(6),
      .crcRanges = kClassicCrcRanges,
      .crcZeroMarkAt = 372,
      .digestAt = FromStart(372),
      .digestRanges = kClassicDigestRanges,
      .noCheckFlagsClear = kFlagBit9,
      .signs = true,
      .modulusAt = 112,
      .exponentAt = 368,
      .signatureAt = FromEnd(272),
      .signedRange = {FromStart(0), FromEnd(280)},
      .icTypeRecord = kNoField,
  };
}

// Adds default sizes and the bit-9 rule from 16 MB, and stops the signed range 8 bytes earlier:
// [0, 736) when S = 1024.
constexpr OtaLayout MakeTirn2() {
  OtaLayout l = ClassicLayout();
  l.defaultSizes = kTirn2DefaultSizes;
  l.clearBit9From16MB = true;
  l.signedRange = {FromStart(0), FromEnd(288)};
  return l;
}

// Copies ClassicLayout, not Tirn2, so it keeps the [0, S-280) signed range and has no default
// sizes. Slot 9 is the Upperstack Image of kClassicNames.
constexpr OtaLayout MakeSTirn2() {
  OtaLayout l = ClassicLayout();
  l.generation = "STirn2";
  l.imagesWithoutMarker = 10;  // the Upperstack Image leaves with the marker
  l.imagesWithMarker = 9;
  l.zeroPresetSlot = 9;
  return l;
}

// Built on STirn2, so it keeps its image counts and zero preset slot.
constexpr OtaLayout MakeTirn3() {
  OtaLayout l = MakeSTirn2();
  l.generation = "Tirn3";
  l.defaultIcType = 12;
  l.flagsClear = kGen3FlagsClear;
  l.flagsSet = kGen3FlagsSet;
  l.allOnesAsZero = true;
  return l;
}

// Fields not named here, such as the zero preset slot, CRC, digest and signature positions, take
// OtaLayout's own defaults. Eleven names with the marker means the whole kClassicNames table.
constexpr OtaLayout MakeTirn3Plus() {
  return OtaLayout{
      .generation = "Tirn3Plus",
      .bank0Names = kClassicNames,
      .imagesWithoutMarker = 10,
      .imagesWithMarker = 11,  // the Stack Patch Image comes with the marker
      .entryMap = kIdentityMap,
      .minHeaderSize = 1024,
      .maxHeaderSize = 8192,
      .defaultIcType = 16,
      .icTypeAt = 434,
      .zeroByteAt = 435,
      .flagsAt = 436,
      .imageIdAt = 438,
      .imageId = 0x2790,
      .zeroWordAt = kNoField,
      .magicAt = 480,
      .flagsClear = kGen3FlagsClear,
      .flagsSet = kGen3FlagsSet,
      .versionAt = 932,
      .entriesAt = 936,
      .allOnesAsZero = true,
      .integrity = OtaIntegrity::kNone,
      .signs = false,
  };
}

// The 1280-byte layout: signature at 0, digest at 384 over [416, S), CRC at
// 416 over [418, S), the signed hash over [384, S).
constexpr std::array<OtaRange, 1> kProCrcRanges = {{{FromStart(418), FromEnd(0)}}};
constexpr std::array<OtaRange, 1> kProDigestRanges = {{{FromStart(416), FromEnd(0)}}};

// Minimum and maximum are both 1280, so no other size is accepted. The digest range starts at 416
// and so covers the CRC field. Hence the CRC is computed first, as kCrcThenSha256 names it. The
// signed range [384, S) covers the digest and everything after it, but not the signature at 0.
constexpr OtaLayout MakePro(std::string_view generation, uint8_t icType) {
  return OtaLayout{
      .generation = generation,
      .bank0Names = kProNames,
      .imagesWithoutMarker = 19,
      .imagesWithMarker = 19,
      .entryMap = kProEntryMap,
      .minHeaderSize = 1280,
      .maxHeaderSize = 1280,
      .defaultIcType = icType,
      .icTypeAt = 418,
      .zeroByteAt = 419,
      .flagsAt = 420,
      .imageIdAt = 422,
      .imageId = 0x37A0,
      .zeroWordAt = 424,
      .magicAt = 464,
      .flagsClear = kGen3FlagsClear,
      .flagsSet = kGen3FlagsSet,
      .versionAt = 916,
      .entriesAt = 920,
      .allOnesAsZero = true,
      .integrity = OtaIntegrity::kCrcThenSha256,
      .crcAt = FromStart(416),
      .crcRanges = kProCrcRanges,
      .digestAt = FromStart(384),
      .digestRanges = kProDigestRanges,
      .signs = true,
      .modulusAt = 528,
      .exponentAt = 1168,
      .signatureAt = FromStart(0),
      .signedRange = {FromStart(384), FromEnd(0)},
      .icTypeRecord = icType,
  };
}

// Static storage: the generators keep references to these layouts, and Layout() returns them.
constexpr OtaLayout kTirn2Layout = MakeTirn2();
constexpr OtaLayout kSTirn2Layout = MakeSTirn2();
constexpr OtaLayout kTirn3Layout = MakeTirn3();
constexpr OtaLayout kTirn3PlusLayout = MakeTirn3Plus();
// These IC type bytes match what CreateOtaGenerator sets for 0x6013F and 0x609310.
constexpr OtaLayout kTirn3ProLayout = MakePro("Tirn3Pro", 14);
constexpr OtaLayout kTirn4Layout = MakePro("Tirn4", 15);

}  // namespace

CTirn2OTAGenOper::CTirn2OTAGenOper(const MarkerProbe& probe) : COTALayoutGenOper(kTirn2Layout, probe) {}
const OtaLayout& CTirn2OTAGenOper::Layout() { return kTirn2Layout; }

CSTirn2OTAGenOper::CSTirn2OTAGenOper(const MarkerProbe& probe) : COTALayoutGenOper(kSTirn2Layout, probe) {}
const OtaLayout& CSTirn2OTAGenOper::Layout() { return kSTirn2Layout; }

CTirn3OTAGenOper::CTirn3OTAGenOper(const MarkerProbe& probe) : COTALayoutGenOper(kTirn3Layout, probe) {}
const OtaLayout& CTirn3OTAGenOper::Layout() { return kTirn3Layout; }

CTirn3PlusOTAGenOper::CTirn3PlusOTAGenOper(const MarkerProbe& probe) : COTALayoutGenOper(kTirn3PlusLayout, probe) {}
const OtaLayout& CTirn3PlusOTAGenOper::Layout() { return kTirn3PlusLayout; }

CTirn3ProOTAGenOper::CTirn3ProOTAGenOper(const MarkerProbe& probe) : COTALayoutGenOper(kTirn3ProLayout, probe) {}
const OtaLayout& CTirn3ProOTAGenOper::Layout() { return kTirn3ProLayout; }

CTirn4OTAGenOper::CTirn4OTAGenOper(const MarkerProbe& probe) : COTALayoutGenOper(kTirn4Layout, probe) {}
const OtaLayout& CTirn4OTAGenOper::Layout() { return kTirn4Layout; }

// Every chip here except 0x6093D gets a byte equal to its layout's defaultIcType.
std::unique_ptr<CBaseOTAGenOper> CreateOtaGenerator(int32_t chipCode, const MarkerProbe& probe) {
  std::unique_ptr<CBaseOTAGenOper> gen;
  int icType = 0;
  switch (chipCode) {
    case 0x6093C: gen = std::make_unique<CTirn2OTAGenOper>(probe); icType = 5; break;
    case 0x6093D: gen = std::make_unique<CSTirn2OTAGenOper>(probe); icType = 9; break;
    case 0x6093E: gen = std::make_unique<CTirn3OTAGenOper>(probe); icType = 12; break;
    case 0x6093F: gen = std::make_unique<CTirn3PlusOTAGenOper>(probe); icType = 16; break;
    case 0x6013F: gen = std::make_unique<CTirn3ProOTAGenOper>(probe); icType = 14; break;
    case 0x609310: gen = std::make_unique<CTirn4OTAGenOper>(probe); icType = 15; break;
    // An unknown code returns before SetICType, so gen is never null when dereferenced.
    default: return nullptr;
  }
  gen->SetICType(icType);
  return gen;
}

// The two codes whose generators use the 1280-byte layout; 1024 is the smallest size the other
// layouts accept.
int OtaHeaderSizeFor(int32_t chipCode) {
  return chipCode == 0x6013F || chipCode == 0x609310 ? 1280 : 1024;
}

}  // namespace tessaly
