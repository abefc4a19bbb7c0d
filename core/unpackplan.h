#pragma once
// The unpack of an image packet, planned and then written: every tail entry
// is read and checked, and every slot's claim weighed against the flash it
// could have come from, before anything is expanded or written; the files
// are then written one slot's expansion at a time.
//
// The bound of a slot's payload (what its sub-files' payloads add up to,
// expanded) is the pack's own limit: the flash of the layout the packet
// carries, or the chip's largest flash when that is larger or the packet
// carries none. A packet the pack wrote therefore always unpacks, while a
// few bytes that claim gigabytes are refused from their block headers.
//
// Failures return their cause with the result (PacketUnpackPlan::cause), in
// words for the user: which file, what the packet states, what it holds.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/packettail.h"
#include "core/packrecords.h"

namespace tessaly {

// A packet's sub-files as an unpack writes them, slot by slot: every tail
// entry read and checked, and nothing expanded but, at most, the one
// compressed slot of a packet that has only one. Its views point into the
// stored images handed to PlanPacketUnpack, which must outlive it.
struct PacketUnpackPlan {
  struct Slot {
    int32_t index = 0;
    std::span<const uint8_t> stored;  // the stored payload, behind the header
    bool compressed = false;
    uint64_t total = 0;  // what its sub-files' payloads add up to (expanded)
    size_t firstFile = 0;
    size_t fileCount = 0;
  };
  std::vector<Slot> slotList;  // the present slots, ascending
  std::vector<SubFileBin> files;  // in tail order; payloads empty
  std::vector<uint32_t> payloadLens;  // one per file
  // The expansion made while checking the packet's only compressed slot,
  // kept for its writing (keptIndex -1: none kept).
  int32_t keptIndex = -1;
  std::vector<uint8_t> kept;
  // Why planning or writing failed, for the line under the step's message;
  // empty when nothing failed (or nothing more is known).
  std::string cause;
};

// The most payload bytes an unpacked slot may hold, and what they are in
// words, for the refusal.
struct UnpackBound {
  uint64_t bytes = 0;
  std::string what;
};

// The flash a layout file's text sizes (its [Property] FLASH_SIZE, in KiB)
// in bytes; 0 when it names none (as the dialog reads a loaded layout).
uint64_t LayoutFlashBytes(std::span<const uint8_t> layoutText);

// The bound of an unpack: the larger of `chipFlash` (the chip's largest
// flash; 0 when unknown, which bounds by the largest image a packet holds)
// and the flash of the carried layout, when there is one.
UnpackBound UnpackPayloadBound(uint64_t chipFlash, const std::optional<CarriedFile>& layout);

// A slot of a packet about to be written, as its unpack will weigh it: what
// its sub-files' payloads add up to, and their names.
struct PackedSlot {
  int32_t index = 0;
  uint64_t payload = 0;
  std::string files;  // ", "-separated, in load order
};

// The most payload bytes a pack puts in one slot: the smaller of `limit`
// (the flash a single file is weighed against; bytes 0: none known) and
// UnpackPayloadBound(chipFlash, readBack), where `readBack` is the layout
// the unpack of the packet will read back from it. Every slot a pack lets
// through therefore unpacks.
UnpackBound PackPayloadBound(const UnpackBound& limit, uint64_t chipFlash,
                             const std::optional<CarriedFile>& readBack);

// The refusal of the first slot whose payload is above `bound`: the slot,
// its files, their total and the bound; empty when every slot fits.
std::string SlotAboveBound(std::span<const PackedSlot> slots, const UnpackBound& bound);

// The checks of an unpack, before anything is written: reads `tail` against
// the stored images of `slots` as SplitPacketTail does and fails as it does,
// and also with kSplitTooLarge (the cause names the slot's files, the claim
// and the bound) when a slot's payload (expanded, for a compressed slot:
// what its blocks claim and its entries confirm) is longer than
// UnpackPayloadBound(chipFlash, carried layout). No slot is expanded before
// every slot has passed that check; then each compressed slot is expanded
// once, on its own, to prove that it expands to what its entries confirm,
// and released (the packet's only compressed slot is kept in the plan).
// An expansion that cannot have its memory fails with kSplitExpandFailed
// and the out-of-memory cause. `flashMap` as SplitPacketTail sets it. On
// failure `plan` holds only its cause.
int PlanPacketUnpack(std::span<const ImageSlot> slots, std::span<const uint8_t> tail, const ExpandFn& expand,
                     const TailOptions& options, uint64_t chipFlash, PacketUnpackPlan& plan,
                     std::optional<CarriedFile>& flashMap);

// Writes the planned sub-files (header, payload, trailing bytes) as
// folder/name in tail order and records each in `saved`. A compressed slot
// is expanded just before its files are written and released once they
// are, so at most one expansion is held. A file that cannot be written, or
// a slot that does not expand as it did when checked, fails with -1 and
// plan.cause; files written before it stay, recorded.
int SavePlannedSubFiles(PacketUnpackPlan& plan, const ExpandFn& expand, const std::string& folder,
                        std::vector<UnPackSaveInfo>& saved);

// A buffer of an unpack's run size (a file read, a copy of its slots, an
// expansion): `buffer` resized to `bytes`, or false with `cause` set to
// OutOfMemoryCause(bytes, what) when that memory cannot be had.
bool SizeUnpackBuffer(std::vector<uint8_t>& buffer, uint64_t bytes, std::string_view what, std::string& cause);

}  // namespace tessaly
