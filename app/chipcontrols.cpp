/*
 * Holds one constant table of control setups, one row per chip code, and the lookups over it.
 * FindChipControlSetup scans the rows in order and returns the first whose code matches. The
 * flash-size entries, the largest flash size and the logo all come from that row. An unknown code
 * gives null, 0 bytes or IDB_LOGO_OTHER.
 */
#include "app/chipcontrols.h"

#include "app/resource.h"

namespace tessaly {
namespace {

constexpr int32_t kNone[] = {0};
constexpr int32_t kTirn1Hidden[] = {IDC_SPLIT_GEN_OTA, IDC_MFCBUTTONPACK_LOAD_LAYOUT, IDC_BUTTON_BROWSE};
constexpr int32_t kMpOta[] = {IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_OTA, IDC_CHECK_PACK_RAW,
                              IDC_CHECK_PACK_COMPRESS};
constexpr int32_t kMpOtaCfu[] = {IDC_RADIO_PACK_FOR_MP, IDC_RADIO_PACK_FOR_OTA, IDC_RADIO_PACK_FOR_CFU,
                                 IDC_CHECK_PACK_RAW, IDC_CHECK_PACK_COMPRESS};
constexpr int32_t kNoGenOta[] = {IDC_SPLIT_GEN_OTA};

// A zero-length span taken from kNone. It serves every row that shows or hides nothing.
constexpr std::span<const int32_t> kEmpty = std::span<const int32_t>(kNone).first(0);

// Every code here is distinct. Rows that leave packModes out keep its default of true, so the
// first row is the only one set to false.
constexpr ChipControlSetup kSetups[] = {
    {.chipCode = 0x6093A, .firstFlashKBytes = 256, .lastFlashKBytes = 256, .shown = kEmpty,
     .hidden = kTirn1Hidden, .packModes = false, .logoResource = 141},
    {.chipCode = 0x6093C, .firstFlashKBytes = 256, .lastFlashKBytes = 16384, .shown = kMpOta,
     .hidden = kEmpty, .logoResource = 144},
    {.chipCode = 0x6093D, .firstFlashKBytes = 512, .lastFlashKBytes = 32768, .shown = kMpOta,
     .hidden = kEmpty, .logoResource = 147},
    {.chipCode = 0x6093E, .firstFlashKBytes = 512, .lastFlashKBytes = 32768, .shown = kMpOtaCfu,
     .hidden = kEmpty, .logoResource = 148},
    {.chipCode = 0x6093F, .firstFlashKBytes = 512, .lastFlashKBytes = 32768, .shown = kMpOtaCfu,
     .hidden = kNoGenOta, .logoResource = 151},
    {.chipCode = 0x60121, .firstFlashKBytes = 512, .lastFlashKBytes = 32768, .shown = kMpOtaCfu,
     .hidden = kNoGenOta, .logoResource = 157},
    {.chipCode = 0x6013F, .firstFlashKBytes = 512, .lastFlashKBytes = 32768, .shown = kMpOta,
     .hidden = kEmpty, .logoResource = 149},
    {.chipCode = 0x609310, .firstFlashKBytes = 512, .lastFlashKBytes = 32768, .shown = kMpOtaCfu,
     .hidden = kEmpty, .logoResource = 154},
    {.chipCode = 0x609311, .firstFlashKBytes = 512, .lastFlashKBytes = 32768, .shown = kMpOtaCfu,
     .hidden = kNoGenOta, .logoResource = 155},
    {.chipCode = 0x60120, .firstFlashKBytes = 512, .lastFlashKBytes = 32768, .shown = kMpOtaCfu,
     .hidden = kNoGenOta, .logoResource = 156},
    {.chipCode = 0x60130, .firstFlashKBytes = 512, .lastFlashKBytes = 32768, .shown = kMpOtaCfu,
     .hidden = kNoGenOta, .logoResource = 158},
};

}  // namespace

std::span<const ChipControlSetup> ChipControlSetups() { return kSetups; }

const ChipControlSetup* FindChipControlSetup(int32_t chipCode) {
  for (const ChipControlSetup& setup : kSetups) {
    if (setup.chipCode == chipCode) return &setup;
  }
  return nullptr;
}

std::vector<std::string> FlashSizeEntries(const ChipControlSetup& setup) {
  std::vector<std::string> entries;
  // The value doubles until it passes the last one. From 512 to 32768 this gives 512, 1024, 2048,
  // 4096, 8192, 16384 and 32768, seven entries; from 256 to 256 it gives just "256KBytes". A first
  // value above the last gives no entries. The kb > 0 test ends the loop when the first value is
  // 0, which doubling would never raise.
  for (int32_t kb = setup.firstFlashKBytes; kb > 0 && kb <= setup.lastFlashKBytes; kb *= 2)
    entries.push_back(std::to_string(kb) + "KBytes");
  return entries;
}

uint64_t LargestFlashBytes(int32_t chipCode) {
  const ChipControlSetup* setup = FindChipControlSetup(chipCode);
  if (setup == nullptr) return 0;
  // The entries double from the first while they stay within the last.
  int64_t largest = 0;
  // This is the same doubling in 64 bits, keeping the last value reached. For 512 to 32768 the
  // loop ends at 32768, so the result is 32768 * 1024 = 33554432 bytes. A row whose first value is
  // above its last gives 0.
  for (int64_t kb = setup->firstFlashKBytes; kb > 0 && kb <= setup->lastFlashKBytes; kb *= 2) largest = kb;
  return static_cast<uint64_t>(largest) * 1024;
}

int32_t ChipLogoResource(int32_t chipCode) {
  const ChipControlSetup* setup = FindChipControlSetup(chipCode);
  // A code with no row falls back to IDB_LOGO_OTHER.
  return setup ? setup->logoResource : IDB_LOGO_OTHER;
}

}  // namespace tessaly
