#pragma once
// Test helpers for reading packets back the way the unpack command does.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/basepackoper.h"

namespace tessaly::test {

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at);

// The digest function the main dialog supplies, on the platform helper:
// appends the 32 hex digits of the MD5 of the data.
int PlatformMd5(const uint8_t* data, uint32_t length, std::string& md5Text);

// Fills `oper`'s slots with the stored images of the packet's entries (in
// the order of its slot bitmap) and its tail with everything after the
// images. Fails the calling test when the packet is inconsistent.
void ReadPacketInto(const std::vector<uint8_t>& packet, CBasePackOper& oper);

// What an unpack hands an operator: the stored image and size of each
// present slot, and the tail.
struct PacketState {
  struct Slot {
    int32_t index = 0;
    uint32_t size = 0;
    std::vector<uint8_t> data;
  };
  std::vector<Slot> slots;
  std::vector<uint8_t> tail;
};

// The present slots (size not 0) and the tail of `oper`.
PacketState PacketStateOf(const CBasePackOper& oper);

// Sets the build seam of core/packettail.h for one scope, so a failed
// assertion never leaves it set for the next test.
class ScopedBuiltPacketHook {
 public:
  explicit ScopedBuiltPacketHook(BuiltPacketHook hook) { SetBuiltPacketHookForTesting(std::move(hook)); }
  ~ScopedBuiltPacketHook() { SetBuiltPacketHookForTesting({}); }
  ScopedBuiltPacketHook(const ScopedBuiltPacketHook&) = delete;
  ScopedBuiltPacketHook& operator=(const ScopedBuiltPacketHook&) = delete;
};

using OperFactory = std::function<std::unique_ptr<CBasePackOper>()>;

// How many mutations a sweep makes: the tail is cut at every `cutStep`-th
// length, and `randomCount` random mutations follow, drawn from `seed`.
struct MutationSweep {
  uint32_t seed = 1;
  size_t randomCount = 0;
  size_t cutStep = 1;
};

// Reads `valid` back with an operator from `make` (it must succeed), then hands
// it a few thousand seeded mutations of `valid`: the tail cut at every length
// (or every sweep.cutStep-th), two of its bytes zeroed (the 4-byte name form),
// each record of each 512-byte header (in the tail and at the start of the
// stored images) given length bytes 0 and 0xFF and values 0, 0xFFFF and
// 0xFFFFFFFF, the same values in the 16-bit trailing-block lengths and in the
// length fields of compressed images, odd slot sizes, and sweep.randomCount
// random mutations of the tail and the images. Each runs
// GetSubImageNameFromPacket, SaveSubImageFromPacket and Unpack (on one operator
// from `make`, emptied between runs) into an output folder two levels below a
// TempDir, emptied after each run. A result above 0, a file or folder anywhere
// but directly inside the output folder, or an allocation above 16 MiB (seen
// under AddressSanitizer) fails the test, naming the mutation. Returns how many
// mutations were read without error (so a caller can see the sweep reached the
// writers).
size_t ExpectMutatedPacketsHandled(const OperFactory& make, const PacketState& valid,
                                   const MutationSweep& sweep);

}  // namespace tessaly::test
