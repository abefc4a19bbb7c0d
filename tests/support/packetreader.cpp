/*
 * Converts between packets and operator state, and drives the robustness sweep over mutated
 * packets. ReadPacketInto parses a packet's slot bitmap and entry table into an operator's images
 * and tail. PacketStateOf captures a loaded operator's non-empty slots and tail, and HandTo loads
 * such a state back. ExpectMutatedPacketsHandled derives targeted and seeded random mutations from
 * a valid state, each built on a fresh copy, and passes each to a single MutationRunner, which
 * resets one shared operator, runs the three unpack steps, and fails the test on a positive
 * result, a stray write or an oversized allocation.
 */
#include "tests/support/packetreader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <span>

#include "core/blockcompress.h"
#include "platform/md5.h"
#include "tests/support/mutation.h"
#include "tests/support/tempdir.h"

namespace tessaly::test {

// Reads four bytes little-endian through at(), so an offset within 3 bytes of the end throws
// std::out_of_range instead of reading past the vector.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b.at(at)) | (static_cast<uint32_t>(b.at(at + 1)) << 8) |
         (static_cast<uint32_t>(b.at(at + 2)) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

// Appends the hex MD5 to md5Text rather than replacing it, and returns 0 in every case.
int PlatformMd5(const uint8_t* data, uint32_t length, std::string& md5Text) {
  md5Text += Md5Hex(std::span<const uint8_t>(data, length));
  return 0;
}

void ReadPacketInto(const std::vector<uint8_t>& packet, CBasePackOper& oper) {
  // 44 bytes is the smallest packet this layout allows: a 40-byte fixed part plus a 4-byte slot
  // bitmap. A failed ASSERT returns from this function early and leaves the operator partly
  // filled.
  ASSERT_GE(packet.size(), 44u);
  ASSERT_EQ(packet[0], 0x47);
  ASSERT_EQ(packet[1], 0x4D);
  // Byte 38 chooses the bitmap width: 32 bytes (256 slots) when it is 2, otherwise 4 bytes (32
  // slots).
  const size_t indicatorLen = packet[38] == 2 ? 32 : 4;
  const uint32_t packetLen = Le32(packet, 2);
  ASSERT_LE(packetLen, packet.size());
  size_t entry = 40 + indicatorLen;
  std::vector<size_t> slots;
  // Bit slot%8 of byte 40+slot/8 marks a slot, lowest bit first, so a first bitmap byte of 0x05
  // selects slots 0 and 2.
  for (size_t slot = 0; slot < indicatorLen * 8; ++slot) {
    if ((packet.at(40 + slot / 8) >> (slot % 8)) & 1) slots.push_back(slot);
  }
  // One 12-byte entry per set bit follows the bitmap in slot order, and the slot data follows all
  // entries back to back. With a 4-byte bitmap and two slots, the data starts at 44 + 24 = 68.
  size_t at = entry + 12 * slots.size();
  for (const size_t slot : slots) {
    // Only the stored length at entry offset 4 is read; the other entry bytes are ignored.
    const uint32_t stored = Le32(packet, entry + 4);
    ASSERT_LE(at + stored, packetLen);
    // operator[] does no range check, so the operator must already have an image for every slot
    // the bitmap sets.
    oper.images[slot].data.assign(packet.begin() + static_cast<std::ptrdiff_t>(at),
                                  packet.begin() + static_cast<std::ptrdiff_t>(at + stored));
    oper.images[slot].size = stored;
    at += stored;
    entry += 12;
  }
  // The slot data must end exactly at the packet length field, and every byte past that length
  // becomes the tail.
  ASSERT_EQ(at, packetLen);
  oper.tailData.assign(packet.begin() + packetLen, packet.end());
}

namespace {

namespace fs = std::filesystem;

// Far above what any of these small packets may make a reader allocate.
constexpr size_t kLargestAllowedAllocation = size_t{16} << 20;

// Copies each slot's bytes and size into the operator by index. at() throws for an index outside
// images. Slots not listed keep what they held, which is why Run resets images first.
void HandTo(const PacketState& state, CBasePackOper& oper) {
  for (const PacketState::Slot& slot : state.slots) {
    oper.images.at(static_cast<size_t>(slot.index)).data = slot.data;
    oper.images.at(static_cast<size_t>(slot.index)).size = slot.size;
  }
  oper.tailData = state.tail;
}

// Runs the unpack steps on each mutation and keeps score.
class MutationRunner {
 public:
  // The output folder lies two levels below the TempDir, so that a name
  // climbing one or two levels up lands where the check sees it.
  explicit MutationRunner(const OperFactory& make)
      : oper_(make()), up_(dir_ / "up"), out_(up_ / "out") {
    fs::create_directories(out_);
  }

  void Run(const std::string& what, const PacketState& state) {
    // One operator for every run (building one per run is slow under the
    // sanitizers), emptied of what the last run read.
    CBasePackOper* oper = oper_.get();
    // Each clear drops what the previous run's steps left behind, so one mutation cannot change
    // the outcome of the next.
    oper->ResetImages();
    oper->flashMapName.clear();
    oper->flashMapData.clear();
    oper->unPackSaveList.clear();
    HandTo(state, *oper);
    watch_.Reset();
    // The save and unpack steps run only when reading names from the packet returned 0; skipped
    // steps count as 0.
    int results[3] = {oper->GetSubImageNameFromPacket(), 0, 0};
    if (results[0] == 0) {
      results[1] = oper->SaveSubImageFromPacket(out_.string());
      results[2] = oper->Unpack(out_.string());
    }
    // Read before CheckAndClean so its own allocations are not counted; the value is 0 while the
    // watch is inactive.
    const size_t largest = watch_.largest();
    const bool clean = CheckAndClean();
    // Negative results are rejections and pass; a positive one fails the run, and only all-zero
    // results count as accepted. Failures after the fifth are counted but give no message.
    const bool positive = results[0] > 0 || results[1] > 0 || results[2] > 0;
    if (results[0] == 0 && results[1] == 0 && results[2] == 0) ++accepted_;
    if (positive || !clean || largest > kLargestAllowedAllocation) {
      if (++failures_ <= 5) {
        ADD_FAILURE() << what << ": results " << results[0] << ", " << results[1] << ", " << results[2]
                      << (clean ? "" : "; wrote outside the output folder")
                      << "; largest allocation " << largest;
      }
    }
  }

  size_t accepted() const { return accepted_; }

 private:
  // Only regular files directly inside the output folder; empties it and
  // removes anything else for the next run.
  bool CheckAndClean() const {
    bool clean = true;
    // In the TempDir only up_ may exist, and in up_ only out_. Any other entry, such as a file
    // written through a name climbing one or two levels, marks the run unclean and is removed.
    for (const auto& [folder, keep] : {std::pair{dir_.path(), up_}, std::pair{up_, out_}}) {
      for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path() != keep) {
          clean = false;
          fs::remove_all(e.path());
        }
      }
    }
    for (const auto& e : fs::directory_iterator(out_)) {
      // is_regular_file follows symlinks, so a link to a regular file would pass without the
      // is_symlink test. Every entry is removed either way.
      if (!e.is_regular_file() || e.is_symlink()) clean = false;
      fs::remove_all(e.path());
    }
    return clean;
  }

  std::unique_ptr<CBasePackOper> oper_;
  TempDir dir_;
  fs::path up_;
  fs::path out_;
  AllocationWatch watch_;
  size_t accepted_ = 0;
  size_t failures_ = 0;
};

// Where each sub-file's own header lies in the tail, in tail order.
std::vector<size_t> TailHeaderOffsets(const CBasePackOper& reader, const std::vector<uint8_t>& tail) {
  std::vector<size_t> offsets;
  auto from = tail.begin();
  for (const SubFileBin& sub : reader.subFileList) {
    // Each search starts past the previous match, so headers are found in list order. The first
    // header not found ends the list, which may then be shorter than subFileList.
    const auto at = std::search(from, tail.end(), sub.header.begin(), sub.header.end());
    if (at == tail.end()) break;
    offsets.push_back(static_cast<size_t>(at - tail.begin()));
    from = at + static_cast<std::ptrdiff_t>(sub.header.size());
  }
  return offsets;
}

// Length bytes and values of every record of the header at `at`.
void MutateHeaderRecords(std::vector<uint8_t>& bytes, size_t at, const std::string& where,
                         const std::function<void(const std::string&)>& run) {
  // A header cut short by the end of the bytes is skipped entirely.
  if (bytes.size() < at + kImageHeaderSize) return;
  const auto heads = HeaderRecordHeads(std::span<const uint8_t>(bytes).subspan(at, kImageHeaderSize));
  for (const size_t head : heads) {
    const std::vector<uint8_t> kept = bytes;
    const std::string record = where + " record@" + std::to_string(head);
    // Length 0 or 0xFF changes the step to the next record head in the walk to 3 or 258 bytes.
    for (const uint8_t length : {uint8_t{0}, uint8_t{0xFF}}) {
      bytes[at + head + 2] = length;
      run(record + " length byte " + std::to_string(length));
      bytes = kept;
    }
    for (const uint64_t value : kLengthValues) {
      // PutLe stops at the end of the bytes, so a record value near the end is only partly
      // overwritten. Restoring from kept after each run keeps every run to one changed field.
      PutLe(bytes, at + head + 3, value, 4);
      run(record + " value " + std::to_string(value));
      bytes = kept;
    }
  }
}

// The length fields of a compressed image starting at `at`: the head's
// length word, and each block's flags, lengths and LZMA stream header.
void MutateCompressedImage(std::vector<uint8_t>& bytes, size_t at, const std::string& where,
                           const std::function<void(const std::string&)>& run) {
  const std::vector<uint8_t> kept = bytes;
  // Writes one field, runs, then restores the bytes from kept, so each run sees exactly one
  // change.
  const auto set = [&](size_t field, uint64_t value, size_t width, const std::string& label) {
    PutLe(bytes, field, value, width);
    run(where + " " + label + "=" + std::to_string(value));
    bytes = kept;
  };
  // The head's length word sits at offset 8 from the image start.
  for (const uint64_t value : kLengthValues) set(at + 8, value, 4, "head length");
  size_t p = at + kCompressedHeadSize;
  // Blocks are walked in the unmutated copy, so the walk follows the valid layout; a block header
  // that would pass the end stops it.
  while (p + kBlockHeaderSize <= kept.size()) {
    const std::string block = "block@" + std::to_string(p - at);
    const uint16_t flags = static_cast<uint16_t>(kept[p + 2] | (kept[p + 3] << 8));
    const uint16_t stored = static_cast<uint16_t>(kept[p + 6] | (kept[p + 7] << 8));
    // Each block header has flags at offset 2, the unpacked length at 4 and the stored length at
    // 6, all 16-bit little-endian.
    for (const uint64_t value : {0xFFFCu, 0xFFFDu, 0xFFFEu, 0xFFFFu}) set(p + 2, value, 2, block + " flags");
    for (const uint64_t value : {0u, 1u, 16385u, 0xFFFFu}) {
      set(p + 4, value, 2, block + " unpacked");
      set(p + 6, value, 2, block + " stored");
    }
    // Only LZMA blocks get stream-header mutations: the properties byte, a 4-byte dictionary size
    // at +1 and an 8-byte stream length at +5.
    if (flags & kBlockFlagLzma) {
      const size_t stream = p + kBlockHeaderSize;
      set(stream, 0xFF, 1, block + " properties");
      set(stream, 224, 1, block + " properties");
      set(stream + 1, 0xFFFFFFFF, 4, block + " dictionary");
      for (const uint64_t value : {uint64_t{0}, uint64_t{0xFFFF}, uint64_t{0xFFFFFFFF}, ~uint64_t{0}}) {
        set(stream + 5, value, 8, block + " stream length");
      }
    }
    // A block at p that stores 100 bytes puts the next block at p + kBlockHeaderSize + 100.
    p += kBlockHeaderSize + stored;
    if (flags & kBlockFlagLast) break;
  }
}

}  // namespace

PacketState PacketStateOf(const CBasePackOper& oper) {
  PacketState state;
  for (size_t i = 0; i < oper.images.size(); ++i) {
    // Size-0 slots are left out, and HandTo leaves such slots as the operator already had them.
    if (oper.images[i].size == 0) continue;
    state.slots.push_back({static_cast<int32_t>(i), oper.images[i].size, oper.images[i].data});
  }
  state.tail = oper.tailData;
  return state;
}

size_t ExpectMutatedPacketsHandled(const OperFactory& make, const PacketState& valid,
                                   const MutationSweep& sweep) {
  const auto reader = make();
  HandTo(valid, *reader);
  // EXPECT rather than ASSERT, so the sweep still runs when the valid packet does not read back.
  EXPECT_EQ(reader->GetSubImageNameFromPacket(), 0) << "the valid packet does not read back";
  // Header and compressed-image mutations of slot data are made only for operators whose header
  // size is kImageHeaderSize.
  const bool headers = reader->headerSize == kImageHeaderSize;

  MutationRunner runner(make);
  PacketState state = valid;
  // Each run resets state to valid afterwards, so targeted mutations never stack.
  const auto run = [&](const std::string& what) {
    runner.Run(what, state);
    state = valid;
  };

  // A cutStep of 0 is taken as 1. With a 10-byte tail and step 4 the cuts are 0, 4 and 8; the full
  // length is never tried.
  for (size_t length = 0; length < valid.tail.size(); length += std::max<size_t>(sweep.cutStep, 1)) {
    state.tail.resize(length);
    run("tail cut at " + std::to_string(length));
  }
  // Zero bytes 2 and 3 switch a reader of "|" name ":" to the 4-byte form.
  for (const size_t at : {size_t{2}, valid.tail.size() / 2}) {
    // PutLe stops at the tail's end, so a tail shorter than 4 bytes gets only part of the zeros,
    // and an empty tail gets none.
    PutLe(state.tail, at, 0, 2);
    run("tail zeroed at " + std::to_string(at));
  }
  // Found using the reader's sub-file list, which was read from the valid packet above.
  const auto tailHeaders = TailHeaderOffsets(*reader, valid.tail);
  for (size_t k = 0; k < tailHeaders.size(); ++k) {
    const std::string where = "tail header " + std::to_string(k);
    MutateHeaderRecords(state.tail, tailHeaders[k], where, run);
    // The 16-bit trailing-block length, or whatever follows the header.
    for (const uint64_t value : {uint64_t{0}, uint64_t{1}, uint64_t{0xFFFF}}) {
      PutLe(state.tail, tailHeaders[k] + kImageHeaderSize, value, 2);
      run(where + " trailing length " + std::to_string(value));
    }
  }
  for (size_t s = 0; s < valid.slots.size(); ++s) {
    const PacketState::Slot& slot = valid.slots[s];
    const std::string where = "slot " + std::to_string(slot.index);
    if (headers) {
      MutateHeaderRecords(state.slots[s].data, 0, where + " header", run);
      if (slot.data.size() > kImageHeaderSize &&
          IsCompressedImage(std::span<const uint8_t>(slot.data).subspan(kImageHeaderSize))) {
        MutateCompressedImage(state.slots[s].data, kImageHeaderSize, where, run);
      }
    }
    const uint64_t n = slot.data.size();
    // With n = 600 the sizes include 599 and 601. For empty data, n - 1 wraps, and the cast to 32
    // bits gives 0xFFFFFFFF.
    for (const uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{511}, uint64_t{512}, n - 1, n + 1,
                                uint64_t{0xFFFFFFFF}}) {
      state.slots[s].size = static_cast<uint32_t>(size);
      run(where + " size " + std::to_string(size));
    }
  }

  // The description names the seed and index, but all draws share one generator, so repeating a
  // run needs the same seed, valid state and the runs before it.
  std::mt19937 rng(sweep.seed);
  for (size_t i = 0; i < sweep.randomCount; ++i) {
    std::string what = "random " + std::to_string(i) + " of seed " + std::to_string(sweep.seed) + ":";
    const size_t count = 1 + Below(rng, 3);
    for (size_t m = 0; m < count; ++m) {
      // Of the 2s+2 targets, the last s+2 pick the tail, so with one slot the tail is chosen three
      // times in four. The 1 to 3 mutations of one run stack on each other.
      const size_t target = Below(rng, 2 * valid.slots.size() + 2);
      if (target >= valid.slots.size()) {
        what += " tail";
        MutateOnce(state.tail, rng, what);
      } else {
        PacketState::Slot& slot = state.slots[target];
        what += " slot " + std::to_string(slot.index);
        MutateOnce(slot.data, rng, what);
        // Mostly the size follows the bytes, as a packet reader sets it.
        if (Below(rng, 4) != 0) slot.size = static_cast<uint32_t>(slot.data.size());
      }
    }
    run(what);
  }
  // The number of runs whose three results were all 0.
  return runner.accepted();
}

}  // namespace tessaly::test
