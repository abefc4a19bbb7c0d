#include "operators/checkresults.h"

#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "core/packdata.h"

namespace tessaly {
namespace {

std::string ByteText(uint8_t byte) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", byte);
  return text;
}

// The short names of the chips among `codes` whose images carry `byte`, as
// a list that reads in a sentence ("6093H or 6012RDM"); empty when none does.
std::string ChipsOfByte(uint8_t byte, std::span<const int32_t> codes) {
  std::vector<std::string> names;
  for (const int32_t code : codes) {
    const ChipPacketInfo info = LookupChipPacketInfo(code);
    if (info.icTypeByte == byte && !info.icTypeName.empty()) names.emplace_back(info.icTypeName);
  }
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i != 0) text += i + 1 == names.size() ? " or " : ", ";
    text += names[i];
  }
  return text;
}

constexpr int32_t kChipCodes[] = {0x6093A, 0x6093C, 0x6093D,  0x6093E,  0x6093F, 0x60121,
                                  0x6013F, 0x60120, 0x60130, 0x609310, 0x609311};
// The chips whose images carry their chip byte right after the header, in
// the first payload byte, rather than in a header record.
constexpr int32_t kByteAfterHeaderChips[] = {0x6093C, 0x6093D, 0x6093E};

}  // namespace

std::string ChipMismatchCause(std::optional<uint8_t> found, uint8_t expected, int32_t chipCode,
                              std::optional<uint8_t> afterHeader) {
  const std::string_view name = LookupChipPacketInfo(chipCode).icTypeName;
  const std::string mine =
      "not for this chip" + (name.empty() ? std::string() : ", " + std::string(name)) + " (chip byte " +
      ByteText(expected) + ")";
  if (!found) {
    if (afterHeader) {
      if (const std::string chips = ChipsOfByte(*afterHeader, kByteAfterHeaderChips); !chips.empty())
        return "it is an image for " + chips + " (chip byte " + ByteText(*afterHeader) +
               " after its header, no IC type record in it), " + mine;
    }
    return "it carries no chip byte, so it is " + mine;
  }
  const std::string chips = ChipsOfByte(*found, kChipCodes);
  if (chips.empty()) return "its chip byte " + ByteText(*found) + " names no chip this program knows, " + mine;
  return "it is an image for " + chips + " (chip byte " + ByteText(*found) + "), " + mine;
}

std::string FileSizeMismatchCause(uint32_t payloadLength, uint64_t headerSize, uint64_t fileSize) {
  return "its header gives a payload of " + std::to_string(payloadLength) + " bytes, so the file would be " +
         std::to_string(headerSize + payloadLength) + " bytes; it is " + std::to_string(fileSize) + " bytes";
}

std::string BinIdMismatchCause(uint32_t found, uint32_t expected, const std::string& rowName) {
  char text[64];
  std::snprintf(text, sizeof text, "its Bin ID 0x%04X is not the Bin ID 0x%04X the ", found, expected);
  return text + rowName + " row takes";
}

}  // namespace tessaly
