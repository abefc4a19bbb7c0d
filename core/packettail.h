#pragma once
// The packet tail and the merging of sub-files into image slots.
//
// A slot's image may be made of several image files (sub-files). Before a
// packet is written their payloads are merged behind the first file's
// header, and the tail records, per sub-file in slot order, its name, its
// own 512-byte header and its trailing bytes:
//
//   UTF-16LE "|" name ":" (no terminator) | 512-byte header | [u16 e, e bytes]
//
// Reading a packet reverses this: the stored images are split back by each
// sub-file's TLV_FILE_SIZE (the unpack plans and writes that in
// core/unpackplan.h). The packet writer follows the tail with the
// flash-layout entry ("|" name ":" and the layout file's bytes), which the
// reader sees as the tail's last entry.
//
// The functions here work on explicit state so that every generation that
// keeps this tail format shares them; the differences between generations
// are the few switches of TailOptions.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/packrecords.h"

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

// Results of BuildPacketImages and CheckPacketReadsBack.
inline constexpr int kBuildNoSubFiles = -1;      // nothing loaded, or a sub-file the tail cannot carry
inline constexpr int kBuildCompressFailed = -2;  // the compressor failed
inline constexpr int kBuildCompressedLonger = -3;  // the compressed form is longer than the payload
inline constexpr int kBuildReadBackDiffers = -4;   // the built packet does not read back as it went in
inline constexpr int kBuildNoMemory = -5;  // an image or its compressed form could not be had (cause noted)

// Results of SplitPacketTail.
inline constexpr int kSplitBadName = -1;      // a name text without '|' or ':', or not a plain file name
inline constexpr int kSplitNoFileSize = -2;   // a sub-file header without TLV_FILE_SIZE
inline constexpr int kSplitOverrun = -3;      // payloads run past a slot's stored image
inline constexpr int kSplitExpandFailed = -4;  // a compressed slot does not expand to its payloads
inline constexpr int kSplitTruncated = -5;    // the tail ends inside an entry or before a slot is complete
inline constexpr int kSplitTooLarge = -6;     // a slot's image claims more than the largest flash

// Merges the sub-files into `slots` (all the slots the operator uses),
// stamps TLV_FLASH_ADDR into merged headers that lack it, builds `tail` and
// compresses the slots whose compress flag is set. Sorts `subFiles` by slot
// (stable). Addresses and compress flags are kept; data, size and packedData
// are rebuilt. On kBuildNoSubFiles nothing has changed; on a compression
// failure the images (as kept, below) and the tail are complete and earlier
// slots compressed; on kBuildNoMemory (an image or a compressed form that
// could not be had, its size noted as the cause) the images are not.
// Refused with kBuildNoSubFiles (and a trace naming the file): a sub-file
// whose slot is out of range, whose header is not 512 bytes, whose trailing
// block is longer than 65535 or exactly kUnreadableExtraLen bytes, whose name
// cannot be carried, or whose payload is empty while its slot holds other
// sub-files (the reader closes a slot once its payloads add up).
// Without `keepPlainImages` a compressed slot of one file keeps only its
// header in data (size still counts the whole image): it is compressed from
// the file's payload, and no copy of that payload is made. For a pack that
// reads nothing of such a slot but its stored image.
int BuildPacketImages(std::vector<SubFileBin>& subFiles, std::span<ImageSlot> slots,
                      const CompressFn& compress, const TailOptions& options,
                      std::vector<uint8_t>& tail, bool keepPlainImages = true);

// Rounds `tail` up to a multiple of 4 as TailOptions::padToFour describes.
void PadTailToFour(std::vector<uint8_t>& tail);

// The flash-layout file carried in a packet.
struct CarriedFile {
  std::string name;
  std::vector<uint8_t> data;
};

// Splits `tail` and the stored images of `slots` (data holding `size` bytes;
// size 0 for absent slots) back into sub-files. On success `subFiles` holds
// them in tail order and, when options.readFlashMap is set, `flashMap` the
// carried layout file (nullopt when the packet carries none); `flashMap` is
// untouched otherwise. On failure `subFiles` is empty. A slot whose stored
// payload carries the compression mark is expanded once, after its tail
// entries have confirmed the expanded length, and split like a plain one;
// the expansion grows with what the blocks produce, not with what they
// claim, and a failed allocation is kSplitExpandFailed. Every length read
// from the tail or the images is checked before it is used, and names become
// file names only when IsPlainFileName holds.
int SplitPacketTail(std::span<const ImageSlot> slots, std::span<const uint8_t> tail, const ExpandFn& expand,
                    const TailOptions& options, std::vector<SubFileBin>& subFiles,
                    std::optional<CarriedFile>& flashMap);

// The read-back check of a built packet: hands SplitPacketTail's reader
// (with `options`) what a packet reader would see, the stored images of
// `slots`, `tail` and the `layout` entry behind it, and compares what comes
// back with `subFiles` (in slot order, as BuildPacketImages leaves them):
// names, slots, headers, payloads, trailing blocks and, when the options
// read it, the layout file. A compressed slot's stored image is checked with
// `compare` (the operator's block format) against the payload in its data
// (or its sole file's, when the build kept only the header) as it expands,
// and its payloads are then compared there: no expansion is held. 0 when
// all agree; kBuildReadBackDiffers with a trace naming the first file that
// differs otherwise. Costs one pass over the tail and the images.
int CheckPacketReadsBack(std::span<const ImageSlot> slots, std::span<const uint8_t> tail,
                         const std::optional<CarriedFile>& layout, const std::vector<SubFileBin>& subFiles,
                         const CompareFn& compare, const TailOptions& options);

// Test seam: called with the built slots and tail once a generation has
// built them and before its read-back check (BuildPacketImages calls it on
// success; a generation with its own tail calls RunBuiltPacketHook), so a
// test can damage what was built. An empty function (the default) turns it
// off.
using BuiltPacketHook = std::function<void(std::span<ImageSlot> slots, std::vector<uint8_t>& tail)>;
void SetBuiltPacketHookForTesting(BuiltPacketHook hook);
void RunBuiltPacketHook(std::span<ImageSlot> slots, std::vector<uint8_t>& tail);

// True for a name that names a file directly inside a folder: not empty,
// not "." or "..", without '/', '\' or NUL.
bool IsPlainFileName(const std::string& name);
// Says that `name`, read from `where` ("the packet"), is not a plain file
// name, for the message of the refused step.
std::string NotPlainNameText(const std::string& name, std::string_view where);

// Writes each sub-file (header, payload, trailing bytes) as folder/name and
// records it in `saved`. All names are checked first: one that is not plain
// fails with -1 and nothing is written. A file that cannot be written is
// removed and fails with -1; files written before it stay, recorded.
int SaveSubFiles(const std::vector<SubFileBin>& subFiles, const std::string& folder,
                 std::vector<UnPackSaveInfo>& saved);

}  // namespace tessaly
