/*
 * Unpacks a packet in two passes over one PacketUnpackPlan. PlanPacketUnpack reads every slot's
 * entries through one tail reader and weighs their lengths against the chip's flash. It then
 * expands each compressed slot once to confirm it, before any file exists. SavePlannedSubFiles
 * writes each file as header, payload and trailing block. It takes the payloads from the stored
 * image or from an expansion, made again or kept from planning. `files` and `payloadLens` run in
 * parallel, and each slot's `firstFile` and `fileCount` index them.
 */
#include "core/unpackplan.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <new>
#include <utility>

#include "core/blockcompress.h"
#include "core/headertlv.h"
#include "core/tailread.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/freshmemory.h"
#include "platform/showntext.h"
#include "platform/trace.h"

namespace tessaly {
namespace {

constexpr uint64_t kMaxImageSize = std::numeric_limits<uint32_t>::max();

// The names of a planned slot's files, for a message.
std::string PlannedFilesOfSlot(const PacketUnpackPlan& plan, const PacketUnpackPlan::Slot& slot) {
  // A slot without files is named by its index instead.
  std::string names;
  for (size_t k = slot.firstFile; k < slot.firstFile + slot.fileCount; ++k)
    names += (names.empty() ? "" : ", ") + ShownName(plan.files[k].name);
  return names.empty() ? "image slot " + std::to_string(slot.index) : names;
}

// Expands a slot as the operator does, within the unpack's allocations: 0,
// or the expansion's own failure. Without the memory for it, throws
// OutOfMemoryError with the slot's length, for its expansion.
int ExpandSlot(const ExpandFn& expand, const PacketUnpackPlan& plan, const PacketUnpackPlan::Slot& slot,
               std::vector<uint8_t>& out) {
  // The expansion is bounded by `slot.total`. Its full length is reserved up front only when the
  // lengths were weighed against a chip's flash; otherwise the vector grows as the expansion
  // writes.
  int r = 0;
  // A length weighed against the flash is taken once: the expansion never
  // holds an outgrown window beside the next one.
  AllocateForRun(slot.total, "the expansion of the compressed image of " + PlannedFilesOfSlot(plan, slot), [&] {
    if (plan.lengthsWeighed) out.reserve(static_cast<size_t>(slot.total));
    r = expand(slot.stored, slot.total, out);
  });
  return r;
}

std::string ExpansionFailure(const PacketUnpackPlan& plan, const PacketUnpackPlan::Slot& slot) {
  return "the compressed image of " + PlannedFilesOfSlot(plan, slot) + " does not expand to the " +
         std::to_string(slot.total) + " bytes its entries state";
}

}  // namespace

// A chip flash of 0 means no chip is known, and the bound is then the largest image length less
// its header.
UnpackBound UnpackPayloadBound(uint64_t chipFlash) {
  if (chipFlash == 0) return UnpackBound{.bytes = kMaxImageSize - kImageHeaderSize, .what = "the largest image a packet holds"};
  return UnpackBound{.bytes = chipFlash, .what = "the largest flash of this chip"};
}

// Returns empty when the slots fit. Example: against 1000 bytes, slots of 600 and 500 each pass
// alone, but their sum of 1100 is refused, with each slot's share listed.
std::string SlotsAboveFlash(std::span<const PackedSlot> slots, const UnpackBound& flash) {
  uint64_t sum = 0;
  std::string shares;
  for (const PackedSlot& slot : slots) {
    if (slot.payload > flash.bytes) {
      return "the image of slot " + std::to_string(slot.index) + " (" + slot.files + ") would hold " +
             std::to_string(slot.payload) + " bytes of payload, more than " + flash.what + " (" +
             std::to_string(flash.bytes) + " bytes)";
    }
    sum += slot.payload;
    shares += (shares.empty() ? "" : ", ") + std::string("slot ") + std::to_string(slot.index) + " (" + slot.files +
              ") " + std::to_string(slot.payload);
  }
  if (sum <= flash.bytes) return {};
  return "the images of the packet would hold " + std::to_string(sum) + " bytes of payload together, more than " +
         flash.what + " (" + std::to_string(flash.bytes) + " bytes): " + shares;
}

namespace {

// The rule of WeighPlannedSlots and WeighHeadClaims: the first slot whose
// payload is above the bound, else the sum when every payload is known.
// `payloadOf(k)` is slot k's payload (nullopt: not known yet), `nameOf(k)`
// what the refusal calls it.
template <typename PayloadOf, typename NameOf>
int WeighClaims(size_t count, const UnpackBound& bound, PayloadOf payloadOf, NameOf nameOf, std::string& cause) {
  // An unknown payload passes the slot check and turns off the sum check. Example: against 1000,
  // payloads of 400, unknown and 700 are accepted. Payloads of 400 and 700 alone sum to 1100 and
  // give kSplitTooLarge.
  uint64_t sum = 0;
  bool allKnown = true;
  for (size_t k = 0; k < count; ++k) {
    const std::optional<uint64_t> payload = payloadOf(k);
    if (!payload) {
      allKnown = false;
      continue;
    }
    sum += *payload;
    if (*payload <= bound.bytes) continue;
    TESSALY_TRACE("GetSubImageNameFromPacket: image longer than the largest flash\n");
    cause = "the image of " + nameOf(k) + " in the packet claims " + std::to_string(*payload) +
            " bytes of payload, more than " + bound.what + " (" + std::to_string(bound.bytes) + " bytes)";
    return kSplitTooLarge;
  }
  if (allKnown && sum > bound.bytes) {
    TESSALY_TRACE("GetSubImageNameFromPacket: images longer than the largest flash together\n");
    cause = "the " + std::to_string(count) + " images of the packet claim " + std::to_string(sum) +
            " bytes of payload together, more than " + bound.what + " (" + std::to_string(bound.bytes) + " bytes)";
    return kSplitTooLarge;
  }
  return 0;
}

}  // namespace

int WeighPlannedSlots(PacketUnpackPlan& plan, uint64_t chipFlash) {
  const int r = WeighClaims(
      plan.slotList.size(), UnpackPayloadBound(chipFlash),
      [&plan](size_t k) { return std::optional<uint64_t>(plan.slotList[k].total); },
      [&plan](size_t k) { return PlannedFilesOfSlot(plan, plan.slotList[k]); }, plan.cause);
  if (r != 0) return r;
  // Set only for a real flash, so ExpandSlot reserves a slot's whole length only after that length
  // was checked against one.
  plan.lengthsWeighed = chipFlash != 0;
  return 0;
}

int WeighHeadClaims(std::span<const HeadSlotClaim> slots, uint64_t chipFlash, std::string& cause,
                    const std::function<std::string(size_t)>& namesOf) {
  // Claims read from image heads may be unknown. An absent or empty name falls back to the slot's
  // index.
  return WeighClaims(
      slots.size(), UnpackPayloadBound(chipFlash), [&slots](size_t k) { return slots[k].payload; },
      [&slots, &namesOf](size_t k) {
        std::string names = namesOf ? namesOf(k) : std::string();
        return names.empty() ? "slot " + std::to_string(slots[k].index) : names;
      },
      cause);
}

// On any failure the buffer is left empty, with its memory released, before the exception goes on.
void SizeUnpackBuffer(std::vector<uint8_t>& buffer, uint64_t bytes, std::string_view what) {
  try {
    AllocateForRun(bytes, what, [&] { buffer.resize(static_cast<size_t>(bytes)); });
  } catch (...) {
    std::vector<uint8_t>().swap(buffer);
    throw;
  }
}

int PlanPacketUnpack(std::span<const ImageSlot> slots, std::span<const uint8_t> tail, const ExpandFn& expand,
                     const TailOptions& options, uint64_t chipFlash, PacketUnpackPlan& plan,
                     std::optional<CarriedFile>& flashMap) {
  // Reset first, so nothing of an earlier plan survives.
  plan = PacketUnpackPlan{};
  std::vector<tailread::StoredSlot> stored;
  for (size_t i = 0; i < slots.size(); ++i) {
    // Slots of size 0 are absent and get no entries. Each present slot keeps its position as its
    // index.
    if (slots[i].size != 0) stored.push_back({static_cast<int32_t>(i), slots[i].data, slots[i].size, std::nullopt});
  }
  // Each refusal leaves a plan that holds only its cause. The parameter is filled before the body
  // runs, so fail(r, std::move(plan.cause)) keeps the message although the plan is reset.
  const auto fail = [&plan](int r, std::string cause) {
    plan = PacketUnpackPlan{};
    plan.cause = std::move(cause);
    return r;
  };
  {
    // Every entry is read and every length checked; nothing is expanded.
    tailread::TailReader reader(tail, options);
    for (size_t i = 0; i < stored.size(); ++i) {
      tailread::ReadSlotResult read;
      // The reader's position carries over, so slots are read in ascending order, and only the
      // last present slot may be followed by padding.
      const int r = tailread::ReadSlot(stored[i], i + 1 == stored.size(), options.provenCompression, reader, read);
      if (r != 0) return fail(r, std::move(read.fault));
      PacketUnpackPlan::Slot slot{.index = stored[i].index, .stored = read.stored, .compressed = read.compressed,
                                  .total = read.total, .firstFile = plan.files.size(),
                                  .fileCount = read.entries.size()};
      for (tailread::PendingSubFile& entry : read.entries) {
        entry.sub.slot = slot.index;
        plan.files.push_back(std::move(entry.sub));
        plan.payloadLens.push_back(entry.payloadLen);
      }
      plan.slotList.push_back(slot);
    }
    std::optional<CarriedFile> carried;
    // The carried file reaches `flashMap` only after every check below passes, so a refusal leaves
    // it untouched.
    if (const int r = tailread::ReadCarriedFile(reader, options, carried); r != 0) {
      return fail(r, std::move(reader.fault));
    }

    // The claims are weighed before any slot is expanded: a few blocks that
    // claim gigabytes cost only the walk over their headers, and all the
    // expansions of a packet together hold no more than one flash.
    if (const int r = WeighPlannedSlots(plan, chipFlash); r != 0) return fail(r, std::move(plan.cause));

    // Every compressed slot must expand to what its entries confirm before
    // the first file is written; each expansion is dropped before the next.
    const auto compressedSlots = std::ranges::count_if(plan.slotList, [](const auto& s) { return s.compressed; });
    // Each expansion lives for one iteration only. With exactly one compressed slot it is kept for
    // SavePlannedSubFiles, which then need not expand that slot again.
    for (const PacketUnpackPlan::Slot& slot : plan.slotList) {
      if (!slot.compressed) continue;
      std::vector<uint8_t> expanded;
      const int r = ExpandSlot(expand, plan, slot, expanded);
      // The expansion must give exactly `slot.total`, which equals the sum of the slot's entry
      // payloads, since reading stopped only when they reached it.
      if (r != 0 || expanded.size() != slot.total) {
        TESSALY_TRACE("GetSubImageNameFromPacket: compressed image does not expand to its files\n");
        return fail(kSplitExpandFailed, ExpansionFailure(plan, slot));
      }
      if (compressedSlots == 1) {
        plan.keptIndex = slot.index;
        plan.kept = std::move(expanded);
      }
    }
    if (options.readFlashMap) flashMap = std::move(carried);
  }
  return 0;
}

// Returns the first refusal over the files' paths in `folder`, or empty when every path is
// accepted; nothing is written.
std::string PlannedNameRefusal(const PacketUnpackPlan& plan, const std::string& folder) {
  for (const SubFileBin& sub : plan.files) {
    if (std::string refusal = OutputNameRefusal(std::filesystem::path(folder) / sub.name); !refusal.empty())
      return refusal;
  }
  return {};
}

// Takes a plan from a successful PlanPacketUnpack. A failure returns -1 with `plan.cause` set, and
// `saved` keeps the files written before it.
int SavePlannedSubFiles(PacketUnpackPlan& plan, const ExpandFn& expand, const std::string& folder,
                        std::vector<UnPackSaveInfo>& saved) {
  for (const PacketUnpackPlan::Slot& slot : plan.slotList) {
    // Lives for this slot's files only.
    std::vector<uint8_t> expanded;
    std::span<const uint8_t> payloads = slot.stored;
    if (slot.compressed) {
      if (plan.keptIndex == slot.index) {
        // The kept expansion is moved out and `keptIndex` cleared, so a later call expands the
        // slot again.
        expanded = std::move(plan.kept);
        plan.keptIndex = -1;
      } else {
        const int r = ExpandSlot(expand, plan, slot, expanded);
        if (r != 0 || expanded.size() != slot.total) {
          TESSALY_TRACE("SaveSubImageFromPacket: compressed image does not expand to its files\n");
          plan.cause = "the compressed image of " + PlannedFilesOfSlot(plan, slot) + " could not be expanded again";
          return -1;
        }
      }
      payloads = expanded;
    }
    size_t at = 0;
    for (size_t k = slot.firstFile; k < slot.firstFile + slot.fileCount; ++k) {
      const SubFileBin& sub = plan.files[k];
      // In range because the slot's lengths add up to the length of `payloads`. Example: lengths
      // 100 and 200 in a 300-byte slot give bytes 0 to 99 and 100 to 299.
      const std::span<const uint8_t> payload = payloads.subspan(at, plan.payloadLens[k]);
      at += plan.payloadLens[k];
      const std::filesystem::path path = std::filesystem::path(folder) / sub.name;
      CheckedFileWriter writer;
      // Header, payload and trailing block are written in that order, rebuilding the sub-file from
      // its three parts.
      if (!writer.Open(path) || !writer.Write(sub.header) || !writer.Write(payload) || !writer.Write(sub.extra) ||
          !writer.Commit()) {
        TESSALY_TRACE("SaveSubImageFromPacket: Create sub image file failed\n");
        plan.cause = writer.cause();
        return -1;
      }
      saved.push_back(UnPackSaveInfo{.slot = sub.slot, .path = path.string()});
    }
  }
  return 0;
}

}  // namespace tessaly
