#pragma once
// The mega pack: one file that carries a JSON description, an image packet
// and the user-data files placed in flash beside the images.
//
//   0      2   magic bytes 0x87 0x8D
//   2      2   P: the JSON text's length rounded up to a multiple of 4
//   4      L   the JSON text, no terminator, then P - L zero bytes
//   4 + P  S   the image packet file, byte for byte
//   ..         each user-data file's contents in list order, back to back
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/packconfig.h"
#include "core/packdata.h"

namespace tessaly {

inline constexpr uint8_t kMegaPackMagic[2] = {0x87, 0x8D};
// The longest description whose rounded length still fits 16 bits.
inline constexpr size_t kMegaPackMaxJsonLen = 65532;

// What the parts alone refuse: a description of more than
// kMegaPackMaxJsonLen bytes (kJsonTooLong), an entry without data, without
// a size, or with a size its data does not hold (kBadUserData), or a whole
// file beyond 32-bit lengths (kTooLarge).
MegaPackCheck CheckMegaPackParts(size_t jsonLen, uint64_t packetSize, const std::vector<UserDataInfo>& userData);

// The mega pack's bytes, or nullopt with `refusal` set as CheckMegaPackParts
// sets it. Bytes that cannot be had throw OutOfMemoryError ("... bytes for
// the mega pack").
std::optional<std::vector<uint8_t>> AssembleMegaPack(std::string_view json,
                                                     std::span<const uint8_t> packet,
                                                     const std::vector<UserDataInfo>& userData,
                                                     MegaPackOutcome& refusal);

// Unpacking writes the packet and every user-data file into one folder
// under their names: the message naming the first two that would be one
// file ("two user-data files are both named <name>"), or nullopt when every
// name is its own.
std::optional<std::string> MegaPackNameClash(const std::string& packetName,
                                             const std::vector<UserDataInfo>& userData);

}  // namespace tessaly
