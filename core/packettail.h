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
// sub-file's TLV_FILE_SIZE (core/tailread.h reads the entries, and the
// unpack plans and writes the files in core/unpackplan.h). The packet writer follows the tail with the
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
#include "core/tailformat.h"

namespace tessaly {

// Results of BuildPacketImages and CheckPacketReadsBack.
inline constexpr int kBuildNoSubFiles = -1;      // nothing loaded, or a sub-file the tail cannot carry
inline constexpr int kBuildCompressFailed = -2;  // the compressor failed
inline constexpr int kBuildCompressedLonger = -3;  // the compressed form is longer than the payload
inline constexpr int kBuildReadBackDiffers = -4;   // the built packet does not read back as it went in

// Merges the sub-files into `slots` (all the slots the operator uses),
// stamps TLV_FLASH_ADDR into merged headers that lack it, builds `tail` and
// compresses the slots whose compress flag is set. Sorts `subFiles` by slot
// (stable). Addresses and compress flags are kept; data, size and packedData
// are rebuilt. On kBuildNoSubFiles nothing has changed; on a compression
// failure the images (as kept, below) and the tail are complete and earlier
// slots compressed. An image, a compressed form or the coder's state that
// cannot have its memory throws OutOfMemoryError (its size, and "the image
// of <files>", "the compressed image of <files>" or "compressing the
// image of <files>"): the images are then not complete.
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

// The read-back check of a built packet: hands the tail reader (with
// `options`) what a packet reader would see, the stored images of
// `slots`, `tail` and the `layout` entry behind it, and compares what comes
// back with `subFiles` (in slot order, as BuildPacketImages leaves them):
// names, slots, headers, payloads, trailing blocks and, when the options
// read it, the layout file. A compressed slot's stored image is checked with
// `compare` (the operator's block format) against the payload in its data
// (or its sole file's, when the build kept only the header) as it expands,
// and its payloads are then compared there: no expansion is held. 0 when
// all agree; kBuildReadBackDiffers with a trace naming the first file that
// differs otherwise. Throws std::bad_alloc when the check cannot have its
// memory: the packet was not checked, and the run fails for want of memory. Costs one pass over the tail and the images.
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

}  // namespace tessaly
