#pragma once
// What the fuzz targets share: a bounded cutter of fuzz inputs into fields,
// the scratch folder every target that touches files works in (checked after
// each input: nothing may appear outside its output folder), and the
// hand-over of a packet to an operator's unpack steps.
//
// A target is a few lines that hand its input to the real reader; nothing
// here repeats a reader's logic.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/basepackoper.h"

namespace tessaly::fuzz {

// Reports a finding: prints `what` and aborts, which the fuzzing engine (or
// the standalone driver) records as a crash with the input that caused it.
[[noreturn]] void Fail(std::string_view what);

inline void Check(bool condition, std::string_view what) {
  if (!condition) Fail(what);
}

// Takes fields from the front of an input. A field the input cannot fill is
// cut short: numbers read missing bytes as 0, byte fields are shorter.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : bytes_(data, size) {}

  uint8_t U8();
  uint16_t U16();  // little-endian
  // At most `n` bytes.
  std::span<const uint8_t> Bytes(size_t n);
  std::string Text(size_t n);
  // A text ended by a 0 byte (not included) or by the end of the input.
  std::string TextUntilZero();
  std::span<const uint8_t> Rest() { return Bytes(remaining()); }
  size_t remaining() const { return bytes_.size() - pos_; }
  bool empty() const { return remaining() == 0; }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

std::span<const uint8_t> AsBytes(std::string_view text);

// ./scratch in the working folder, made anew for one input, with the input
// folder scratch/in and the output folder scratch/a/out (two levels down, so
// a name that climbs one or two levels lands where the check sees it). On
// destruction it checks that scratch holds only "in" and "a", "a" only
// "out" (and the file written beside it), and "out" only regular files (or,
// where allowed, folders of regular files), and fails otherwise.
class Scratch {
 public:
  // Whether the output folder may hold folders: an unpack of a mega pack
  // unpacks the packet it carries into a folder of its own there.
  enum class Output { kFiles, kFilesAndFolders };
  explicit Scratch(Output output = Output::kFiles);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& in() const { return in_; }
  const std::filesystem::path& out() const { return out_; }
  // Writes `bytes` as in/name and returns the path.
  std::filesystem::path WriteInput(const std::string& name, std::span<const uint8_t> bytes) const;
  // Writes `bytes` as a/name, beside the output folder, and returns the
  // path: a packet named "out.bin" or a mega pack named "out-<md5>.bin"
  // there unpacks into the output folder. One such file per scratch.
  std::filesystem::path WriteBesideOutput(const std::string& name, std::span<const uint8_t> bytes);

 private:
  std::filesystem::path root_;
  std::filesystem::path in_;
  std::filesystem::path out_;
  Output output_;
  std::string beside_;
};

// ---- Packets ------------------------------------------------------------------

// The base operator with a small layout of its own (slots 1, 3 and 7), as
// the round-trip target packs with it and the seed generator writes its
// packets.
class SmallBaseOper : public CBasePackOper {
 public:
  SmallBaseOper();
  int CheckImageDependencies(const std::string&, ImageBitmap&) override { return 0; }
  int GetImageFlashAddress(const std::string&, uint32_t& address) const override;
};

// What an unpack hands an operator, as a fuzz input:
//   u8 count, then `count` times {u8 slot, u16 length, `length` bytes}, then
//   the tail (everything left).
// Each slot's size is its length; a slot number beyond the operator's loop
// is taken modulo the loop's size.
void HandPacketInput(FuzzInput& input, CBasePackOper& oper);

// The fuzz input for a built packet: the stored image of every present slot
// and everything the packet carries behind them (the tail and the
// flash-layout element).
std::vector<uint8_t> EncodePacketInput(const CBasePackOper& built);

// Everything a packet carries behind its images: the tail, then "|" name ":"
// and the bytes of the flash-layout file when the operator holds one.
std::vector<uint8_t> TailWithLayoutElement(const CBasePackOper& built);

// The flash the unpack steps weigh a packet's slots against: small, so
// that a fuzzed packet reaches the refusal of a claim beyond it.
inline constexpr uint64_t kFuzzChipFlash = uint64_t{1} << 20;

// The unpack's own steps: plans the packet (every check before anything is
// written) and, when that succeeds, writes the sub-files and the layout
// file into a scratch output folder.
void RunUnpackSteps(CBasePackOper& oper);

}  // namespace tessaly::fuzz
