/*
 * Builds the image packet: a header naming each loaded slot's flash address and stored size, then
 * the stored images, the tail data and the flash layout entry. WritePacketFile writes these parts
 * to a temporary file in the output folder while a helper thread hashes the same parts, then
 * stages the file in an OutputCommit under its MD5 name. The one-argument WritePacket commits and
 * logs; the two-argument form only stages, so a caller can add the mega pack and raw images to the
 * same commit. PacketLength sums the same parts before anything is written. SetOutputPath fixes
 * outputBase_, from which every output name is made.
 */
#include "core/packdata.h"

#include <algorithm>
#include <bit>
#include <filesystem>
#include <span>
#include <system_error>
#include <thread>

#include "core/jsonjob.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/freshmemory.h"
#include "platform/showntext.h"
#include "platform/sidebyside.h"
#include "platform/trace.h"
#include "platform/utf16.h"

namespace tessaly {
namespace {

// With a 4-byte indicator and 3 images the header is 40 + 4 + 3 × 12 = 80 bytes.
constexpr size_t kPacketHeadLen = 40;
constexpr size_t kPacketEntryLen = 12;
constexpr size_t kV1SlotLimit = 32;  // a 4-byte indicator names slots 0 to 31

// Little-endian: 0x12345678 is stored as 78 56 34 12.
void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A compressed slot is stored, and counted, at its packed size.
uint32_t StoredSize(const ImageSlot& slot) { return slot.compress ? slot.packedSize() : slot.size; }

}  // namespace

ChipPacketInfo LookupChipPacketInfo(int32_t chipCode) {
  switch (chipCode) {
    case 0x6093A: return {1, 3, ""};
    case 0x6093C: return {1, 5, "6093C"};
    case 0x6093D: return {1, 9, "6093D"};
    case 0x6093E: return {1, 12, "6093E"};
    case 0x6093F: return {1, 16, "6093H"};
    case 0x60121: return {1, 16, "6012RDM"};
    case 0x6013F: return {2, 14, "6013F"};
    case 0x60120: return {2, 15, "6012KPE"};
    case 0x60130: return {2, 15, "6013LSX"};
    case 0x609310: return {2, 15, "6093G_VA"};
    case 0x609311: return {2, 15, "6093G_VB"};
    // Any code not listed gets packet version 1, 0 and an empty name.
    default: return {1, 0, ""};
  }
}

// The merge runs once here; a nonzero result makes WritePacket and PacketLength refuse every later
// call.
CPackData::CPackData(CBasePackOper& oper) : mergeResult_(oper.BuildPacketData()), oper_(&oper) {}

void CPackData::SetChipCode(int32_t code) {
  // The packet version follows the chip code each time it is set.
  chipCode_ = code;
  packetVersion_ = LookupChipPacketInfo(code).packetVersion;
}

// Only the last '.' of the file name is cut, so "C:\out\app.v2.bin" gives "C:\out/app.v2"; a path
// without a separator gives "./app", and a dot in a folder name is never touched.
void CPackData::SetOutputPath(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  const std::string folder = cut == std::string::npos ? "." : path.substr(0, cut);
  std::string stem = cut == std::string::npos ? path : path.substr(cut + 1);
  const size_t dot = stem.rfind('.');
  if (dot != std::string::npos) stem.erase(dot);
  outputBase_ = folder + "/" + stem;
}

void CPackData::SetMD5Callback(Md5Callback callback) {
  md5Callback_ = std::move(callback);
  md5Pieces_ = nullptr;
  if (!md5Callback_) return;
  // One piece is hashed where it lies; several are first copied into one buffer as long as the
  // whole packet.
  md5Pieces_ = [one = md5Callback_](BytePieces pieces, std::string& md5) {
    if (pieces.size() == 1) return one(pieces[0].data(), static_cast<uint32_t>(pieces[0].size()), md5);
    uint64_t total = 0;
    for (const auto piece : pieces) total += piece.size();
    std::vector<uint8_t> whole;
    AllocateForRun(total, "the packet's digest", [&] { whole.reserve(static_cast<size_t>(total)); });
    for (const auto piece : pieces) whole.insert(whole.end(), piece.begin(), piece.end());
    return one(whole.data(), static_cast<uint32_t>(whole.size()), md5);
  };
}

void CPackData::SetMD5Callback(Md5PiecesCallback callback) {
  md5Pieces_ = std::move(callback);
  md5Callback_ = nullptr;
  if (!md5Pieces_) return;
  // The lambda holds its own copy of the pieces callback, so it does not depend on md5Pieces_
  // later.
  md5Callback_ = [pieces = md5Pieces_](const uint8_t* data, uint32_t length, std::string& md5) {
    const std::span<const uint8_t> one(data, length);
    return pieces(BytePieces(&one, 1), md5);
  };
}

// A second value for the same name replaces the first.
void CPackData::SetLayoutSize(const std::string& name, int32_t value) { layoutSizes_[name] = value; }

int32_t CPackData::GetIndicatorCount(const ImageBitmap& selection) const {
  int32_t count = 0;
  // The count of set bits in the indicator bytes is the number of selected slots.
  for (int32_t i = 0; i < GetIndicatorLen(); ++i) count += std::popcount(selection.bytes()[static_cast<size_t>(i)]);
  return count;
}

int CPackData::WritePacket(const ImageBitmap& selection) {
  OutputCommit outputs;
  const int result = WritePacket(selection, outputs);
  if (result != 0) return result;
  if (!outputs.Commit()) {
    TESSALY_TRACE("WritePacketFile: renaming the packet failed\n");
    // This call reports through its result code alone; its callers take
    // the cause as the step's note.
    if (!outputs.cause().empty()) NoteFailure(outputs.cause());
    packetPath_.clear();
    megaPackPath_.clear();
    namedLog_.clear();
    return kPacketWriteFailed;
  }
  // Names are logged only after the commit has given the files those names.
  LogNamed();
  return 0;
}

void CPackData::LogNamed() {
  for (const std::string& line : namedLog_) Log(line);
  namedLog_.clear();
}

int CPackData::WritePacket(const ImageBitmap& selection, OutputCommit& outputs) {
  // All per-run state is reset first, so a refused call leaves no path or outcome of an earlier
  // packet.
  packetHeader_.clear();
  namedLog_.clear();
  packetPath_.clear();
  megaPackOutcome_ = MegaPackOutcome::kNotRequested;
  megaPackPath_.clear();
  if (mergeResult_ != 0) return kPacketMergeFailed;

  // The header is sized from the loaded slots and filled from the selection,
  // so the two must name the same slots, and a 4-byte indicator cannot name
  // a slot beyond 31.
  packetEntries_ = {};
  ImageBitmap loaded{};
  uint64_t imageBytes = 0;
  size_t count = 0;
  for (size_t slot = 0; slot < kImageSlotCount; ++slot) {
    const ImageSlot& image = oper_->images[slot];
    // A slot of size 0 holds no image and gets no header entry.
    if (image.size == 0) continue;
    // A compressed slot needs its packed bytes; a plain one needs all `size` bytes loaded.
    const bool built = image.compress ? !image.packedData.empty() : image.data.size() == image.size;
    if (!built) {
      TESSALY_TRACE("WritePacket: image slot " + std::to_string(slot) + " is not built\n");
      return kPacketWriteFailed;
    }
    loaded.Set(slot);
    packetEntries_[slot] = {image.address, StoredSize(image), 0};
    imageBytes += StoredSize(image);
    ++count;
  }
  // The selection must name exactly the loaded slots, no more and no fewer.
  if (selection != loaded) {
    TESSALY_TRACE("WritePacket: selection does not match the loaded images\n");
    return kPacketWriteFailed;
  }
  if (packetVersion_ == 1) {
    for (size_t slot = kV1SlotLimit; slot < kImageSlotCount; ++slot) {
      if (selection.Test(slot)) {
        TESSALY_TRACE("WritePacket: slot " + std::to_string(slot) + " cannot be named by this chip's packet\n");
        return kPacketWriteFailed;
      }
    }
  }
  const uint64_t headerLen = kPacketHeadLen + static_cast<uint64_t>(GetIndicatorLen()) + kPacketEntryLen * count;
  // The 64-bit sum is checked before it is cast into the header's 32-bit length field.
  if (headerLen + imageBytes > UINT32_MAX) {
    TESSALY_TRACE("WritePacket: packet longer than its 32-bit length\n");
    return kPacketWriteFailed;
  }

  // Zero-filled, so every byte from offset 6 to 37 stays 0.
  packetHeader_.assign(headerLen, 0);
  WritePacketHeader(packetHeader_, selection, static_cast<uint32_t>(imageBytes));
  return WritePacketFile(selection, outputs) == 0 ? 0 : kPacketWriteFailed;
}

void CPackData::WritePacketHeader(std::vector<uint8_t>& header, const ImageBitmap& selection,
                                  uint32_t imageBytes) const {
  const size_t indicatorLen = static_cast<size_t>(GetIndicatorLen());
  uint8_t* p = header.data();
  p[0] = 0x47;
  p[1] = 0x4D;
  // The length counts the header and the stored images only; the tail and the layout entry follow
  // outside it.
  PutLe32(p + 2, static_cast<uint32_t>(header.size()) + imageBytes);
  p[38] = static_cast<uint8_t>(packetVersion_);
  p[39] = GetICTypeByte(chipCode_);
  std::copy_n(selection.bytes().begin(), indicatorLen, p + kPacketHeadLen);
  size_t at = kPacketHeadLen + indicatorLen;
  // Entries go in slot order, the same order in which WritePacketFile queues the images after the
  // header.
  for (size_t slot = 0; slot < kImageSlotCount; ++slot) {
    if (!selection.Test(slot)) continue;
    const PacketEntry& e = packetEntries_[slot];
    PutLe32(p + at, e.address);
    PutLe32(p + at + 4, e.storedSize);
    PutLe32(p + at + 8, e.reserved);
    at += kPacketEntryLen;
  }
}

std::optional<std::vector<uint8_t>> CPackData::FlashLayoutElement() const {
  // The name is framed as "|name:" in UTF-16LE and followed by the layout's bytes unchanged;
  // nullopt when the name cannot be converted.
  std::optional<std::vector<uint8_t>> element = Utf8ToUtf16Le("|" + oper_->flashMapName + ":");
  if (element) element->insert(element->end(), oper_->flashMapData.begin(), oper_->flashMapData.end());
  return element;
}

int CPackData::WritePacketFile(const ImageBitmap& selection, OutputCommit& outputs) {
  std::optional<std::vector<uint8_t>> layoutElement;
  if (oper_->HasFlashMap()) {
    layoutElement = FlashLayoutElement();
    if (!layoutElement) {
      TESSALY_TRACE("WritePacketFile: flash layout name is not valid UTF-8\n");
      return -1;
    }
  }
  // The packet is written from where its parts lie (header, stored images,
  // tail, layout entry), never gathered into one buffer, while a second
  // thread computes the MD5 the file is named with from the same parts. It
  // is written as a temporary file of its own and renamed straight to its
  // MD5 name (by the commit of the run's outputs): jobs into one folder
  // never share a file, and "<name>.bin" is never touched.
  std::vector<std::span<const uint8_t>> pieces{packetHeader_};
  for (size_t slot = 0; slot < kImageSlotCount; ++slot) {
    if (selection.Test(slot)) pieces.push_back(oper_->images[slot].StoredImage());
  }
  pieces.push_back(oper_->tailData);
  if (layoutElement) pieces.push_back(*layoutElement);
  uint64_t expected = 0;
  // The whole file length must fit the uint32_t length the MD5 callbacks take.
  for (const auto piece : pieces) expected += piece.size();
  if (expected > UINT32_MAX) {
    TESSALY_TRACE("Open Packet file failed\n");
    return -3;
  }

  bool writeOk = true;
  int md5Result = -1;
  std::string md5;
  CheckedFileWriter file;  // removes what it wrote unless committed
  const std::filesystem::path base(outputBase_);
  // The temporary goes in the output's folder, or "." when outputBase_ has none.
  if (!file.OpenIn(base.has_parent_path() ? base.parent_path() : std::filesystem::path("."))) {
    TESSALY_TRACE("Create Packet file failed\n");
    return -1;
  }
  std::string hashCause;  // why the digest failed, noted on the thread that computed it
  {
    const auto hash = [&] {
      // Without a pieces callback md5Result stays -1 and the call returns -4.
      if (md5Pieces_) md5Result = md5Pieces_(pieces, md5);
      if (md5Result != 0) hashCause = TakeFailure();
    };
    HelperThread hasher;
    // When no thread starts, the digest is computed here, before the writes.
    if (!hasher.Start(hash)) hash();  // no thread to spare: one after the other
    // After the first failed write no more are tried, but the hasher is still joined, since it
    // reads the same pieces.
    for (const auto piece : pieces) writeOk = writeOk && file.Write(piece);
    writeOk = writeOk && file.Finish();
    hasher.Join();
  }
  if (!writeOk) {
    TESSALY_TRACE("WritePacketFile: writing the packet failed\n");
    return -2;
  }
  if (md5Result != 0) {
    TESSALY_TRACE("Calculate Packet File MD5 Error\n");
    if (!hashCause.empty()) NoteFailure(hashCause);
    return -4;
  }

  // The rename replaces a file of the final name that already exists.
  const std::string named = PacketName(md5);
  // Read before the file is handed to `outputs`; the mega pack reads the packet from this path
  // while it has no final name yet.
  const std::filesystem::path temporary = file.temporaryPath();
  if (!outputs.Add(file, named)) {
    TESSALY_TRACE("WritePacketFile: writing the packet failed\n");
    return -2;
  }
  packetPath_ = named;
  namedLog_.push_back("packet name: " + ShownName(named) + "\n");

  // The mega pack's outcome is kept for the caller, not folded into the
  // packet's result; it is built from the packet's temporary file, before
  // either takes its name.
  if (!JsonWriteConfig().userData.empty()) PrepareMegaPack(named, temporary, outputs);
  return 0;
}

std::string CPackData::PacketName(std::string_view md5) const { return OutputFileName(outputBase_, "-", md5); }

std::string CPackData::MegaPackName(std::string_view md5) const {
  // The mega pack's name differs from the packet's only in its "_WithUserData-" infix.
  return OutputFileName(outputBase_, "_WithUserData-", md5);
}

std::vector<std::string> CPackData::RawImageNames(bool mp, std::string_view md5) const {
  std::vector<std::string> names;
  // One name per kind that RawImageKinds gives for the mode and the layout sizes.
  for (const std::string_view kind : RawImageKinds(mp, layoutSizes_)) names.push_back(OutputFileName(outputBase_, kind, md5));
  return names;
}

RawImageInputs CPackData::RawInputs(const ImageBitmap& selection, OutputCommit* outputs) const {
  RawImageInputs in{.oper = *oper_};
  in.mergeResult = mergeResult_;
  in.selection = selection;
  in.layoutSizes = layoutSizes_;
  in.outputBase = outputBase_;
  in.md5 = md5Callback_;
  for (const UserDataInfo& u : JsonWriteConfig().userData) {
    RawUserData raw{.address = u.address, .data = std::nullopt, .size = u.size};
    // A span into the job record's data: valid only while that data is not changed or freed.
    if (u.data) raw.data = std::span<const uint8_t>(*u.data);
    in.userData.push_back(std::move(raw));
  }
  // The DFU block size comes from the record the job was read into, not from the one being
  // written.
  in.dfuBlockSize = JsonReadConfig().otaInfo.dfuBlockSize;
  in.written = &rawImagePaths_;
  in.outputs = outputs;
  in.log = log_;
  return in;
}

int CPackData::GenerateRawDataMP(const ImageBitmap& selection, OutputCommit* outputs) const {
  return tessaly::GenerateRawDataMP(RawInputs(selection, outputs));
}

int CPackData::GenerateRawDataOTA(const ImageBitmap& selection, OutputCommit* outputs) const {
  return tessaly::GenerateRawDataOTA(RawInputs(selection, outputs));
}

std::optional<uint64_t> CPackData::PacketLength(const ImageBitmap& selection, const ImageBitmap& storedPlain) const {
  // WritePacket's sums, before anything is written: the header, the stored
  // images, the tail and the layout entry.
  if (mergeResult_ != 0) return std::nullopt;
  ImageBitmap loaded{};
  uint64_t length = kPacketHeadLen + static_cast<uint64_t>(GetIndicatorLen());
  for (size_t slot = 0; slot < kImageSlotCount; ++slot) {
    const ImageSlot& image = oper_->images[slot];
    if (image.size == 0) continue;
    loaded.Set(slot);
    // A slot marked in storedPlain is counted at its plain size even when it is compressed.
    length += kPacketEntryLen + (storedPlain.Test(slot) ? image.size : StoredSize(image));
  }
  // Returns nullopt in the cases WritePacket and WritePacketFile refuse on, except that it does
  // not check that slots are built or that the length fits 32 bits.
  if (selection != loaded) return std::nullopt;
  if (packetVersion_ == 1) {
    for (size_t slot = kV1SlotLimit; slot < kImageSlotCount; ++slot) {
      if (selection.Test(slot)) return std::nullopt;
    }
  }
  length += oper_->tailData.size();
  if (oper_->HasFlashMap()) {
    const std::optional<std::vector<uint8_t>> name = Utf8ToUtf16Le("|" + oper_->flashMapName + ":");
    if (!name) return std::nullopt;
    length += name->size() + oper_->flashMapData.size();
  }
  return length;
}

}  // namespace tessaly
