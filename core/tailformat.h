#pragma once
// What the packet tail's writer (core/packettail.h) and its reader
// (core/tailread.h) agree on: the switches in which generations differ, the
// block functions an operator supplies, the carried layout file, the rule
// for names that become file names, and the reader's results.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

struct TailOptions {
  // Round the tail up to a multiple of 4. The padded buffer ends in the
  // UTF-16 "|" (0x7C 0x00), which the entries partly or wholly overwrite
  // when the padding is shorter than 2 bytes; other padding bytes are 0.
  // The reader then expects the padding behind the last entry.
  bool padToFour = false;
  // After the last sub-file, read the flash-layout entry a packet carries
  // behind the tail. When false the reader stops after the last sub-file.
  bool readFlashMap = true;
  // Take a stored slot for compressed only when IsProvenCompressedImage
  // holds; otherwise the mark alone (IsCompressedImage) decides.
  bool provenCompression = false;
};

// Block compression as the operator implements it: in, out (its size is the
// capacity), length written. 0 on success.
using CompressFn =
    std::function<int(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLen)>;
// Expansion of a stored image as ExpandImage (core/blockcompress.h) does it:
// block by block into `out`, never past `limit` bytes; 0 with `out` empty
// when `in` is not compressed, 0 with the expanded bytes, or non-zero on
// failure.
using ExpandFn =
    std::function<int(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t>& out)>;
// The check of a stored image against the bytes it must expand to, as
// CompareExpandedImage (core/blockcompress.h) does it without keeping the
// expansion: 0 when they agree, non-zero otherwise.
using CompareFn = std::function<int(std::span<const uint8_t> in, std::span<const uint8_t> expected)>;

// A trailing block of this length cannot travel in a tail: its length field
// 7C 00 reads as the "|" of the next entry.
inline constexpr uint32_t kUnreadableExtraLen = 124;

// Results of reading a tail back into sub-files.
inline constexpr int kSplitBadName = -1;      // a name text without '|' or ':', or not a plain file name
inline constexpr int kSplitNoFileSize = -2;   // a sub-file header without TLV_FILE_SIZE
inline constexpr int kSplitOverrun = -3;      // payloads run past a slot's stored image
inline constexpr int kSplitExpandFailed = -4;  // a compressed slot does not expand to its payloads
inline constexpr int kSplitTruncated = -5;    // the tail ends inside an entry or before a slot is complete
inline constexpr int kSplitTooLarge = -6;     // a slot's image claims more than the largest flash

// The flash-layout file carried in a packet.
struct CarriedFile {
  std::string name;
  std::vector<uint8_t> data;
};

// True for a name that names a file directly inside a folder: not empty,
// not "." or "..", without '/', '\' or NUL.
bool IsPlainFileName(const std::string& name);
// Says that `name`, read from `where` ("the packet"), is not a plain file
// name, for the message of the refused step.
std::string NotPlainNameText(const std::string& name, std::string_view where);

}  // namespace tessaly
