#pragma once
// The unpack of an image packet, planned and then written: every tail entry
// is read and checked, and every slot's claim weighed against the flash it
// could have come from, before anything is expanded or written; the files
// are then written one slot's expansion at a time.
//
// Every payload of a packet goes into one flash, so a slot's payload (what
// its sub-files' payloads add up to, expanded) and the payloads of all its
// slots together are bounded by the chip's largest flash, the most any pack
// of this chip lets through. The packet's own bytes never set the bound: a
// layout it carries does not raise it. A packet the pack wrote therefore
// always unpacks, while a few bytes that claim gigabytes are refused from
// their block headers, and the expansions of a whole packet never hold
// more than one flash.
//
// Failures return their cause with the result (PacketUnpackPlan::cause), in
// words for the user: which file, what the packet states, what it holds.
#include <cstdint>
#include <functional>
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
  // Set when every slot's length was weighed against a chip's flash: an
  // expansion then takes its whole length at once. Without a chip's flash
  // (a bound of 4 GiB) it grows with what its blocks really produce.
  bool lengthsWeighed = false;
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

// The bound of an unpack: `chipFlash`, the chip's largest flash (0 when
// unknown, which bounds by the largest image a packet holds).
UnpackBound UnpackPayloadBound(uint64_t chipFlash);

// A slot of a packet about to be written, as its unpack will weigh it: what
// its sub-files' payloads add up to, and their names.
struct PackedSlot {
  int32_t index = 0;
  uint64_t payload = 0;
  std::string files;  // ", "-separated, in load order
};

// The refusal of a packet whose payloads do not fit `flash` (the flash of
// the job, never above the chip's largest, so that every packet the pack
// lets through unpacks): the first slot whose payload is above it (the
// slot, its files, their total and the bound), else all slots together
// when their payloads add up to more (the total, each slot's share and the
// bound); empty when they fit.
std::string SlotsAboveFlash(std::span<const PackedSlot> slots, const UnpackBound& flash);

// The weighing of a plan's slots, before anything expands: 0, or
// kSplitTooLarge with plan.cause naming the files, the claim and the bound
// when a slot's payload, or all slots' payloads together, are above
// UnpackPayloadBound(chipFlash). Sets plan.lengthsWeighed when it passes
// against a chip's flash.
int WeighPlannedSlots(PacketUnpackPlan& plan, uint64_t chipFlash);

// A slot as its packet's head states it, before its stored image is read:
// the payload it holds when the head and the first bytes of its image show
// it (a stored image: what follows its header), nullopt when only the whole
// image can (a compressed one: what its blocks claim).
// What of a slot's stored image tells a stored one from a compressed one:
// its header and the mark's word behind it.
inline constexpr size_t kHeadClaimPeekLen = 512 + 4;

struct HeadSlotClaim {
  int32_t index = 0;
  std::optional<uint64_t> payload;
};

// The weighing of a packet from its head, before its images are read, by
// WeighPlannedSlots' rule: kSplitTooLarge with `cause` (the slot, its claim
// and the bound) when a slot's known payload is above
// UnpackPayloadBound(chipFlash), or (the number of slots, their sum and the
// bound) when every payload is known and together they are above it; 0
// otherwise, the images then read and planned as before.
// `namesOf(k)` names the files of slots[k] for the refusal when the tail
// can tell (empty: the slot is named by its number).
int WeighHeadClaims(std::span<const HeadSlotClaim> slots, uint64_t chipFlash, std::string& cause,
                    const std::function<std::string(size_t)>& namesOf = {});

// The checks of an unpack, before anything is written: reads every entry
// of `tail` against the stored images of `slots` (core/tailread.h), failing
// with its kSplit* code and cause, and also with kSplitTooLarge (the cause
// names the slot's files, the claim and the bound) when a slot's payload
// (expanded, for a compressed slot: what its blocks claim and its entries
// confirm), or the payloads of all slots together, are longer than
// UnpackPayloadBound(chipFlash). No slot is expanded before every slot has
// passed that check; then each compressed slot is expanded once, on its
// own, to prove that it expands to what its entries confirm, and released
// (the packet's only compressed slot is kept in the plan). An expansion
// that cannot have its memory throws OutOfMemoryError, for the expansion
// of the slot's files: no fault of the packet. When options.readFlashMap is set, `flashMap` gets
// the carried layout file (nullopt when the packet carries none). On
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

// Why a planned file cannot be given its name in `folder`: the refusal
// (OutputNameRefusal) of the first, in tail order, whose name is longer
// than the folder takes or whose path is longer than a path may be; empty
// when every one can. Known before anything is written.
std::string PlannedNameRefusal(const PacketUnpackPlan& plan, const std::string& folder);

// A buffer of an unpack's run size (a file read, a copy of its slots, an
// expansion): `buffer` resized to `bytes`; when that memory cannot be had,
// `buffer` is let go and OutOfMemoryError(bytes, what) thrown.
void SizeUnpackBuffer(std::vector<uint8_t>& buffer, uint64_t bytes, std::string_view what);

}  // namespace tessaly
