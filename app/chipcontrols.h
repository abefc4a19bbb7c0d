#pragma once
// How the main dialog's controls are set up for each chip: the "Flash Size"
// entries, the controls made visible or hidden, whether the pack-mode
// controls apply (every chip but the first generation) and the chip logo.
// One constant table for every chip code; a generation whose operator is
// built later only adds its line to the operator factory.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessaly {

struct ChipControlSetup {
  int32_t chipCode = -1;
  // "Flash Size" entries double from the first to the last value (KBytes).
  int32_t firstFlashKBytes = 0;
  int32_t lastFlashKBytes = 0;
  std::span<const int32_t> shown{};
  std::span<const int32_t> hidden{};
  // The chip packs in modes: the hand-over mode hides "Gen OTA" and
  // "Reset Tessaly" and disables "Load Layout", and the setup ends as a
  // ForMP/ForOTA click does. False only for the first generation.
  bool packModes = true;
  int32_t logoResource = 0;  // the chip logo picture
};

// Every chip code the program knows, in one table.
std::span<const ChipControlSetup> ChipControlSetups();

// The chip's line, or null for an unknown code.
const ChipControlSetup* FindChipControlSetup(int32_t chipCode);

// "256KBytes", "512KBytes" ... from the first to the last entry of the line.
std::vector<std::string> FlashSizeEntries(const ChipControlSetup& setup);

// The largest "Flash Size" entry of the chip's line in bytes, or 0 for an
// unknown code: no image of that chip can be longer.
uint64_t LargestFlashBytes(int32_t chipCode);

// The chip logo picture; 137 for a code without a line.
int32_t ChipLogoResource(int32_t chipCode);

}  // namespace tessaly
