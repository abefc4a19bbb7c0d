#pragma once
// The reader of a packet tail (format in core/packettail.h), shared by the
// read-back check of a packet just built and by the unpack's planning
// (core/unpackplan.h). It reads entries and checks every length against the
// bytes that are there; it expands nothing. A failure leaves why in
// `TailReader::fault` (or `ReadSlotResult::fault`), in words for the user,
// with what the entry states and what the packet holds.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/packrecords.h"
#include "core/tailformat.h"

namespace tessaly::tailread {

inline constexpr uint8_t kBarLow = 0x7C;  // UTF-16LE "|": 7C 00

// True when the two bytes at `at` are the UTF-16LE "|" that opens an entry.
bool EntryStartsAt(std::span<const uint8_t> tail, size_t at);

// Parses one tail, keeping the read position; every read is bounds-checked.
class TailReader {
 public:
  TailReader(std::span<const uint8_t> tail, const TailOptions& options);

  size_t pos() const { return p_; }
  bool AtEnd() const { return p_ == tail_.size(); }
  bool AtEntry() const { return EntryStartsAt(tail_, p_); }
  size_t size() const { return tail_.size(); }

  // Reads "|" name ":" and returns the name when it is a plain file name.
  std::optional<std::string> ReadName();
  // The next `n` bytes, or nullopt when the tail ends first.
  std::optional<std::span<const uint8_t>> Take(size_t n);
  // Length of the padding a padded tail has at the current position, when
  // what is there reads as padding: 0x00 | 7C 00 | any 7C 00, up to a
  // multiple of 4, followed by the end of the tail or the next entry.
  std::optional<size_t> PaddingHere() const;
  void Skip(size_t n) { p_ += n; }

  // Why the last read failed, for the user; empty when nothing failed.
  std::string fault;

 private:
  std::span<const uint8_t> tail_;
  TailOptions options_;
  size_t width_ = 2;
  size_t p_ = 0;
};

// Total length that the blocks of a compressed image claim, or nullopt (with
// `why` set) when its block chain is malformed. Every block read lies within
// the image, and each claims at most one block's length, so what this
// returns is bounded by the image's own size.
std::optional<uint64_t> ClaimedExpandedLength(std::span<const uint8_t> image, std::string& why);

// One sub-file read from the tail, before its payload is attached.
struct PendingSubFile {
  SubFileBin sub;
  uint32_t payloadLen = 0;
};

// What a reader is handed for one present slot: its stored image.
struct StoredSlot {
  int32_t index = 0;
  std::span<const uint8_t> data;  // holds at least `size` bytes when valid
  uint32_t size = 0;
  // Set for the read-back of a packet just built: the payload a compressed
  // slot was made from. Its stored image is then compared with it as it
  // expands, and the views point into it, so no expansion is held.
  std::optional<std::span<const uint8_t>> madeFrom;
};

// One slot's tail entries, read and checked, before anything is expanded.
struct ReadSlotResult {
  std::span<const uint8_t> stored;  // the stored payload, behind the header
  bool compressed = false;
  uint64_t total = 0;  // the payload bytes the entries add up to (expanded)
  std::vector<PendingSubFile> entries;
  std::string fault;  // why it failed, when it did
};

// Reads the tail entries of one slot's stored image; expands nothing.
// 0, or a kSplit* code with `out.fault` set.
int ReadSlot(const StoredSlot& slot, bool lastSlot, bool provenCompression, TailReader& reader,
             ReadSlotResult& out);

// The names of the files of the present slot at `target`, as the tail
// lists them, read without the stored images: `payloads` holds each present
// slot's payload in ascending order, as far as it is known. ", "-separated;
// empty when a slot up to `target` has no known payload or its entries do
// not read.
std::string FileNamesOfSlot(std::span<const uint8_t> tail, const TailOptions& options,
                            std::span<const std::optional<uint64_t>> payloads, size_t target);

// Reads the flash-layout entry behind the last slot's entries, when the
// options ask for it: 0, or kSplitBadName (the reader's fault set).
int ReadCarriedFile(TailReader& reader, const TailOptions& options, std::optional<CarriedFile>& flashMap);

}  // namespace tessaly::tailread
