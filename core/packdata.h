#pragma once
// CPackData: writes what a loaded pack operator holds as output files. One
// object serves one pack request: the constructor has the operator merge its
// sub-files, build the packet tail and compress the flagged slots; the
// setters fix chip, output name, digest function and layout sizes; then the
// writers produce the image packet (and after it the mega pack when the job
// lists user-data files). Every output file is named after the MD5 of its own
// contents, computed by the caller's function.
//
// Image packet, all numbers little-endian (B = indicator length, n = images):
//   0   2     "GM"
//   2   4     packet length: header length + stored image sizes
//   6   32    reserved, 0
//   38  1     packet version (1 or 2)
//   39  1     chip byte
//   40  B     slot bitmap (the first B bytes of the selection)
//   ..  12*n  entries {address, stored size, 0}, ascending slot order
//   ..        the stored images, ascending slot order
//   ..        the operator's tail
//   ..        "|" + layout name + ":" in UTF-16LE, then the layout file,
//             only when the operator carries one
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/basepackoper.h"
#include "core/packrecords.h"
#include "core/rawimage.h"

namespace tessaly {

// Results of WritePacket.
inline constexpr int kPacketMergeFailed = -1;  // BuildPacketData failed; nothing written
inline constexpr int kPacketWriteFailed = -2;  // refused or failed; no file left

// The chip facts a packet depends on.
struct ChipPacketInfo {
  int32_t packetVersion;     // 1 or 2
  uint8_t icTypeByte;        // byte 39 of the packet
  std::string_view icTypeName;  // chip name in mega packs; empty when none
};
ChipPacketInfo LookupChipPacketInfo(int32_t chipCode);

// What became of the mega pack of the last WritePacket. The packet's own
// result does not depend on it; the pack command reports it.
enum class MegaPackOutcome {
  kNotRequested,    // no user-data file listed
  kWritten,         // megaPackPath() names the file
  kNoChipName,      // the chip has no name to describe it; nothing written
  kPacketUnreadable,
  kBadUserData,     // an entry without data, or a size it does not hold
  kJsonTooLong,     // the description does not fit its 16-bit length
  kTooLarge,        // the whole file would exceed 32-bit lengths
  kNameClash,       // two entries would unpack to one file (MegaPackNameClash)
  kMd5Failed,
  kWriteFailed,
};

// Why a mega pack cannot be written, as a result: the outcome (kWritten when
// nothing refuses it) and a line that names the value and why.
struct MegaPackCheck {
  MegaPackOutcome outcome = MegaPackOutcome::kWritten;
  std::string cause;
  bool refused() const { return outcome != MegaPackOutcome::kWritten; }
};

struct PacketEntry {
  uint32_t address = 0;
  uint32_t storedSize = 0;
  uint32_t reserved = 0;
};

class CPackData {
 public:
  // Runs the operator's BuildPacketData once; the operator must outlive this
  // object and is otherwise only read.
  explicit CPackData(CBasePackOper& oper);
  CPackData(const CPackData&) = delete;
  CPackData& operator=(const CPackData&) = delete;

  void SetChipCode(int32_t code);
  // Output files are named after this path's folder and stem: "out/job.bin"
  // gives "out/job"; a path without a folder stays in the working folder.
  // Both '/' and '\' separate folders.
  void SetOutputPath(const std::string& path);
  // The digest that names each output file. A packet is hashed from the
  // pieces it is written from; with a one-buffer function it is gathered
  // into one buffer first.
  void SetMD5Callback(Md5Callback callback);
  void SetMD5Callback(Md5PiecesCallback callback);
  void SetLayoutSize(const std::string& name, int32_t value);
  // Where the lines that name the written packet and mega pack go, and the
  // raw writers' lines: the run's log. Without one they are dropped.
  void SetLogOutput(LogOutput log) { log_ = std::move(log); }

  // Writes the packet for the selection, which must name exactly the slots
  // that hold an image. 0, kPacketMergeFailed or kPacketWriteFailed. Writes
  // the mega pack afterwards when the write-side job lists user data; a
  // refused mega pack leaves the packet written.
  int WritePacket(const ImageBitmap& selection);
  // The same, but the packet and its mega pack are only prepared into
  // `outputs` under their final names (packetPath(), megaPackPath()), to be
  // named by its commit: a run whose mega pack is refused, or that fails
  // later, names neither. The mega pack is built from the packet's
  // temporary file, and the user-data names are checked against the
  // packet's name, before anything takes its name. The lines that name them
  // wait for LogNamed().
  int WritePacket(const ImageBitmap& selection, OutputCommit& outputs);
  // Prints the lines naming the packet and mega pack prepared so far (once
  // they have their names) and forgets them.
  void LogNamed();

  // The raw flash image (mass-production mode) and the OTA raw images (the
  // other modes) of the selected slots, placed by the layout sizes set here,
  // the user data of the write-side job and its read-side "DFU Block Size".
  // Results as the raw-image writers give them.
  // With `outputs` the files are only prepared into it.
  int GenerateRawDataMP(const ImageBitmap& selection, OutputCommit* outputs = nullptr) const;
  int GenerateRawDataOTA(const ImageBitmap& selection, OutputCommit* outputs = nullptr) const;

  // Writes the mega pack of the packet file at `packetPath` and records the
  // outcome (also returned) and, for a refusal, its cause.
  MegaPackOutcome WritePacketWithUserData(const std::string& packetPath);
  // The same for a packet whose file is still at `packetFile` (its
  // temporary) and is to be named `packetPath`: the mega pack is prepared
  // into `outputs`.
  MegaPackOutcome PrepareMegaPack(const std::string& packetPath, const std::filesystem::path& packetFile,
                                  OutputCommit& outputs);

  // The length of the packet WritePacket would write for the selection when
  // the slots of `storedPlain` are stored uncompressed whatever their mark;
  // nullopt when WritePacket would refuse the selection before writing.
  std::optional<uint64_t> PacketLength(const ImageBitmap& selection, const ImageBitmap& storedPlain) const;
  // What the write-side job alone refuses in the mega pack of that packet,
  // found before any file is written: a chip without a name, two user-data
  // files of one name, a description longer than its 16-bit length, a file
  // beyond 32-bit lengths. kWritten when none of these holds or no user data
  // is listed.
  MegaPackCheck CheckMegaPack(const ImageBitmap& selection, const ImageBitmap& storedPlain) const;

  // 32 for packet version 2, else 4.
  int32_t GetIndicatorLen() const { return packetVersion_ == 2 ? 32 : 4; }
  // Set bits in the first GetIndicatorLen() bytes of the selection.
  int32_t GetIndicatorCount(const ImageBitmap& selection) const;
  static uint8_t GetICTypeByte(int32_t chipCode) { return LookupChipPacketInfo(chipCode).icTypeByte; }
  // Empty for a chip without a name.
  static std::string GetICTypeName(int32_t chipCode) {
    return std::string(LookupChipPacketInfo(chipCode).icTypeName);
  }

  // State the other writers of this object (raw flash and OTA raw images)
  // work from.
  int mergeResult() const { return mergeResult_; }
  const CBasePackOper& packOper() const { return *oper_; }
  const std::string& outputBase() const { return outputBase_; }
  // The names the writers of this object give their files for an MD5 text,
  // in one home, so that a run weighs the names it will write: the packet,
  // the mega pack beside it, and the raw images of `mp` (the raw flash
  // image) or of OTA, in the order they are written (none when the writer
  // would refuse for want of OTA_TMP_SIZE).
  std::string PacketName(std::string_view md5) const;
  std::string MegaPackName(std::string_view md5) const;
  std::vector<std::string> RawImageNames(bool mp, std::string_view md5) const;
  const std::map<std::string, int32_t>& layoutSizes() const { return layoutSizes_; }
  int32_t chipCode() const { return chipCode_; }
  int32_t packetVersion() const { return packetVersion_; }
  const Md5Callback& md5Callback() const { return md5Callback_; }

  // The final name of the last packet written, empty before.
  const std::string& packetPath() const { return packetPath_; }
  MegaPackOutcome megaPackOutcome() const { return megaPackOutcome_; }
  // Why the last mega pack was refused; empty when it was written, or when
  // a file could not be written (the platform's failure note says why).
  const std::string& megaPackCause() const { return megaPackCause_; }
  const std::string& megaPackPath() const { return megaPackPath_; }
  // The raw images written by this object so far, in order.
  const std::vector<std::string>& rawImagePaths() const { return rawImagePaths_; }

  // Header and entries of the last WritePacket.
  const std::vector<uint8_t>& packetHeader() const { return packetHeader_; }
  const PacketEntry& packetEntry(size_t slot) const { return packetEntries_.at(slot); }

 private:
  // Steps of WritePacket.
  void WritePacketHeader(std::vector<uint8_t>& header, const ImageBitmap& selection,
                         uint32_t imageBytes) const;
  int WritePacketFile(const ImageBitmap& selection, OutputCommit& outputs);
  std::optional<std::vector<uint8_t>> FlashLayoutElement() const;
  // What the raw-image writers need; its user-data spans point into the
  // write-side job record, which must not change while they run.
  RawImageInputs RawInputs(const ImageBitmap& selection, OutputCommit* outputs) const;
  void Log(std::string_view line) const {
    if (log_) log_(line);
  }

  int mergeResult_;
  CBasePackOper* oper_;
  std::vector<uint8_t> packetHeader_;
  std::array<PacketEntry, kImageSlotCount> packetEntries_{};
  std::string outputBase_ = "./ImgPacketFile";
  std::map<std::string, int32_t> layoutSizes_;
  int32_t chipCode_ = 0;
  int32_t packetVersion_ = 1;
  Md5Callback md5Callback_;
  Md5PiecesCallback md5Pieces_;
  LogOutput log_;

  std::string packetPath_;
  MegaPackOutcome megaPackOutcome_ = MegaPackOutcome::kNotRequested;
  std::string megaPackPath_;
  std::string megaPackCause_;
  std::vector<std::string> namedLog_;  // lines for LogNamed()
  mutable std::vector<std::string> rawImagePaths_;  // appended by the const raw writers
};

}  // namespace tessaly
