/*
 * Gives the Tirn3Pro operator its fixed traits: one static record, built on first use, over the
 * Tirn3Pro tables, naming the configuration file and the five images whose version texts are
 * reversed.
 */
#include "operators/tirn3propackoper.h"

#include <string_view>

#include "core/md5check.h"
#include "operators/tirn3protables.h"

namespace tessaly {
namespace {

constexpr std::string_view kConfigNames[] = {"System Config File"};
// Bank0 DSP Data is both in this list and the size-exempt name below.
constexpr std::string_view kReversedVersionNames[] = {
    "Bank0 OTA Header File", "Bank0 APP Config Data", "Bank0 DSP Patch Image", "Bank0 DSP APP Image",
    "Bank0 DSP Data"};

}  // namespace

const HeaderFamilyTraits& CTirn3ProPackOper::Traits() {
  static const HeaderFamilyTraits traits{
      .chipCode = kChipCode,
      .chipCheck = ChipCheck::kIcTypeRecord,
      .icTypeByte = 0x0E,
      .slotCount = 256,
      .flashBase = 0x04000000,
      .bank1FirstSlot = 120,
      .otaBank0End = 120,
      .mpBank0End = 120,
      .rules = {.configNames = kConfigNames},
      .missingFileResult = kResultCannotOpen,
      .sizeExemptName = "Bank0 DSP Data",
      .versionText = VersionTextRule::kReversedForListed,
      .reversedVersionNames = kReversedVersionNames,
      .tables = Tirn3ProTables(),
      .tail = {.padToFour = true, .readFlashMap = true, .provenCompression = true},
  };
  return traits;
}

// Traits() runs before the base constructor, so every operator shares the one static record.
CTirn3ProPackOper::CTirn3ProPackOper(const MarkerProbe& probe) : CHeaderFamilyPackOper(Traits(), probe) {}

}  // namespace tessaly
