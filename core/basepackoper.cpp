/*
 * Keeps a table of image slots, selected by layout name through fileTypeMap, and a list of
 * sub-files loaded from image files. Each sub-file is split into a 512-byte header, the payload
 * sized by its TLV_FILE_SIZE record, and a trailing extra block. BuildPacketData turns the
 * sub-files into tailData and checks that the result reads back to the same files. In the other
 * direction, GetSubImageNameFromPacket plans the unpacking of tailData and marks the plan as
 * checked. SaveSubImageFromPacket saves only such a checked plan, and only once.
 */
#include "core/basepackoper.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>

#include "core/blockcompress.h"
#include "core/md5check.h"
#include "core/tailread.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/md5.h"
#include "platform/numparse.h"
#include "platform/showntext.h"
#include "platform/trace.h"
#include "platform/utf16.h"

namespace tessaly {
namespace {

constexpr uint64_t kMaxExtraLen = 0xFFFF;  // the tail stores the length in 16 bits

// The first 512 bytes of a file image, zero-padded when it is shorter.
std::array<uint8_t, kImageHeaderSize> HeaderOf(std::span<const uint8_t> file) {
  std::array<uint8_t, kImageHeaderSize> header{};
  std::copy_n(file.begin(), std::min(file.size(), header.size()), header.begin());
  return header;
}

}  // namespace

// Returns the first reason, in this order, why the name cannot travel in a packet: it is empty, it
// holds a delimiter, or it is not valid UTF-8; an empty result means it can.
std::string UncarriedNameCause(const std::string& name, std::string_view delimiters) {
  if (name.empty()) return "its path names no file";
  // Only the earliest delimiter in the name is reported: with delimiters "|:" the name "a|b:c"
  // reports '|'.
  if (const size_t at = name.find_first_of(delimiters); at != std::string::npos)
    return std::string("its name holds '") + name[at] + "', which divides the names in a packet";
  if (!Utf8ToUtf16(name)) {
    const std::string bytes = ShownNonUtf8Bytes(name);
    // "byte" becomes plural when the shown text is longer than four characters.
    return "its name is not valid UTF-8 (the byte" + std::string(bytes.size() > 4 ? "s " : " ") + bytes +
           "), and a packet carries names as UTF-16";
  }
  return "";
}

bool IsTailCarriableName(const std::string& name) { return UncarriedNameCause(name).empty(); }

// --- Layout lookups ---------------------------------------------------------

const FileTypeInfo* CBasePackOper::FindFileType(const std::string& name) const {
  auto it = fileTypeMap.find(name);
  return it == fileTypeMap.end() ? nullptr : &it->second;
}

// Gives -1 for a name not in the layout, or for a slot that is negative or not below both
// GetMaxImageCount() and images.size(); a non-negative result can therefore index images directly.
int32_t CBasePackOper::UsableSlotOf(const std::string& name) const {
  const FileTypeInfo* row = FindFileType(name);
  if (!row || row->slot < 0 || row->slot >= GetMaxImageCount() ||
      static_cast<size_t>(row->slot) >= images.size()) {
    return -1;
  }
  return row->slot;
}

// Returns 0 in every case: a name without a usable slot is ignored.
int CBasePackOper::SetImageCompress(const std::string& name) {
  const int32_t slot = UsableSlotOf(name);
  if (slot >= 0) images[slot].compress = true;
  return 0;
}

int CBasePackOper::ClearImageCompress(const std::string& name) {
  const int32_t slot = UsableSlotOf(name);
  if (slot >= 0) images[slot].compress = false;
  return 0;
}

std::string CBasePackOper::GetFileNameFromPath(const std::string& path) {
  return ::tessaly::GetFileNameFromPath(path);
}

int CBasePackOper::VerifyFileMD5(const std::string& path, const std::string& expected) {
  return ::tessaly::VerifyFileMD5(path, expected);
}

// --- Checks and queries -----------------------------------------------------

int CBasePackOper::CheckImageFile(const std::string& name, const std::string& path, std::string& cause) {
  // cause is cleared first, so it holds text only from the check that failed; the checks run in
  // the order size, name, MD5 and stop at the first non-zero result.
  cause.clear();
  const FileTypeInfo* row = FindFileType(name);
  if (int r = CheckImageFileSize(path, cause); r != 0) return r;
  if (int r = CheckImageFileName(path, cause); r != 0) return r;
  // An image name missing from the layout still gets the size and name checks, but its MD5 check
  // is called with checkMd5 false.
  return CheckImageFileMd5(row != nullptr && row->checkMd5, path, cause);
}

int CBasePackOper::CheckImageFileMd5(bool checkMd5, const std::string& path, std::string& cause) const {
  const int r = CheckMd5FileName(checkMd5, path, runInputs_, imageSizeLimit_);
  // cause takes the noted failure text only when the check fails.
  if (r != 0) cause = TakeFailure();
  return r;
}

std::string CBasePackOper::UncarriedFileNameCause(const std::string& path) const {
  return UncarriedNameCause(GetFileNameFromPath(path));
}

int CBasePackOper::CheckImageFileName(const std::string& path, std::string& cause) const {
  // A path that names no file ("dir/") is left to the checks that follow,
  // which say what is there.
  if (GetFileNameFromPath(path).empty()) return 0;
  cause = UncarriedFileNameCause(path);
  return cause.empty() ? 0 : kResultNameFormatError;
}

int CBasePackOper::CheckImageFileSize(const std::string& path, std::string& cause) const {
  if (path.empty()) return 0;
  std::string refused;
  // Only a refusal with errno EFBIG counts as too large; a size that fits, or any other failure
  // such as a missing file, passes here and is left to later steps.
  if (InputFileSize(path, refused, imageSizeLimit_) || errno != EFBIG) return 0;
  cause = std::move(refused);
  return kResultImageTooLarge;
}

std::optional<std::vector<uint8_t>> CBasePackOper::ReadImageHead(const std::string& path, size_t size,
                                                                 uint64_t* fileSize) const {
  // A file already held in runInputs_ is served from memory: its head fills the buffer first, then
  // its body, any rest stays zero, and fileSize is the held size.
  if (const LoadedInput* held = runInputs_ ? runInputs_->Held(path) : nullptr) {
    std::vector<uint8_t> head(size, 0);
    const size_t fromHead = std::min(size, held->head.size());
    std::copy_n(held->head.begin(), fromHead, head.begin());
    // For example, size 512 with a 100-byte head and a 300-byte body copies 100 and then 300 bytes
    // and leaves 112 zeros.
    if (size > fromHead) {
      const size_t fromBody = std::min(size - fromHead, held->body.size());
      std::copy_n(held->body.begin(), fromBody, head.begin() + static_cast<ptrdiff_t>(fromHead));
    }
    if (fileSize) *fileSize = held->size();
    return head;
  }
  // The length is looked up only when the caller asks for it, and a failed lookup returns nullopt
  // before anything is read.
  if (fileSize) {
    std::string refused;
    const std::optional<uint64_t> length = InputFileSize(path, refused);
    if (!length) return std::nullopt;
    *fileSize = *length;
  }
  return ReadFilePrefix(path, size);
}

// Every slot index check compares against this count as well as against images.size().
int32_t CBasePackOper::GetMaxImageCount() const { return 32; }

// In this class the bitmaps are left untouched; the two methods that follow are no-ops too.
void CBasePackOper::CheckRequiredImages(const std::string&, const ImageBitmap&, const ImageBitmap&,
                                        ImageBitmap&, ImageBitmap&) {}

void CBasePackOper::SelectLayoutMap(bool) {}

int CBasePackOper::WritePayloadFiles(const ImageBitmap&, const ImageBitmap&, const std::string&) {
  return 0;
}

// Returns -1 for an empty path, an unreadable file or a header without a TLV_FILE_SIZE record.
int32_t CBasePackOper::GetImagePayloadSize(const std::string& path) const {
  if (path.empty()) return -1;
  auto header = ReadImageHead(path, kImageHeaderSize);
  if (!header) {
    TESSALY_TRACE("File could not be opened \n");
    return -1;
  }
  auto size = ReadHeaderTlv32(TLV_FILE_SIZE, HeaderView(header->data(), kImageHeaderSize));
  return size ? static_cast<int32_t>(*size) : -1;
}

std::string CBasePackOper::GetImageVersionString(const std::string& path) const {
  return ::tessaly::GetImageVersionString(path, binIdMap);
}

std::string CBasePackOper::GetHeaderVersionString(HeaderView header, char separator) const {
  return ::tessaly::GetHeaderVersionString(header, binIdMap, separator);
}

int CBasePackOper::FindHeaderTlv(uint16_t type, HeaderView header) const {
  return ::tessaly::FindHeaderTlv(type, header);
}

std::string CBasePackOper::GetCfuTypeName(int32_t slot) const {
  auto it = cfuTypeMap.find(slot);
  return it == cfuTypeMap.end() ? std::string() : it->second.name;
}

// Gives -1 here, and an empty name from GetCfuTypeName, for a slot not in cfuTypeMap.
int CBasePackOper::GetCfuTypeNumber(int32_t slot) const {
  auto it = cfuTypeMap.find(slot);
  return it == cfuTypeMap.end() ? -1 : it->second.number;
}

// --- Image table ------------------------------------------------------------

void CBasePackOper::ResetImages() {
  // Clears only slots that are allocated and below GetMaxImageCount(); a negative count clears
  // none. The call also releases the tail bytes and drops the sub-files and any unpack plan, so
  // SaveSubImageFromPacket refuses until a new check.
  const size_t count = std::min(images.size(), static_cast<size_t>(std::max(GetMaxImageCount(), 0)));
  for (size_t i = 0; i < count; ++i) images[i].Clear();
  tailData.clear();
  tailData.shrink_to_fit();
  subFileList.clear();
  unpackPlan_ = PacketUnpackPlan{};
  unpackPlanChecked_ = false;
}

// Returns -2 for a bad slot or for text without hex digits. The first address set on a slot stays;
// a later call gives 0 only with the same address, and -1 otherwise.
int CBasePackOper::SetSlotAddress(const std::string& hexText, int32_t slot) {
  if (slot < 0 || slot >= GetMaxImageCount() || static_cast<size_t>(slot) >= images.size()) {
    TESSALY_TRACE("SetSlotAddress: slot out of range\n");
    return -2;
  }
  if (!HasHexDigits(hexText)) {
    TESSALY_TRACE("SetSlotAddress: address is not hexadecimal\n");
    return -2;
  }
  const uint32_t address = ParseHexU32(hexText);
  ImageSlot& image = images[slot];
  if (!image.addressSet()) {
    image.address = address;
    return 0;
  }
  return image.address == address ? 0 : -1;
}

int CBasePackOper::AddImageSize(const std::string& name, const std::string& path) {
  const int32_t slot = UsableSlotOf(name);
  if (slot < 0) {
    TESSALY_TRACE("AddImageSize: image name not in the layout\n");
    return -1;
  }
  auto header = ReadImageHead(path, kImageHeaderSize);
  if (!header) {
    TESSALY_TRACE("File could not be opened \n");
    return kResultCannotOpen;
  }
  auto payloadLen = ReadHeaderTlv32(TLV_FILE_SIZE, HeaderView(header->data(), kImageHeaderSize));
  if (!payloadLen) return kResultNoFileSize;
  ImageSlot& image = images[slot];
  // The header is counted once, on the first call for an empty slot: payloads of 1000 and 24 give
  // 512 + 1000 + 24 = 1536.
  if (image.size == 0) image.size = kImageHeaderSize;
  image.size += *payloadLen;
  return 0;
}

// --- Loading image files ----------------------------------------------------

namespace {

// The checks an image file passes before it becomes a sub-file, on its
// header (zero-padded when the file is shorter) and its length: 0 with the
// payload's end and the file name set, or the kLoad* refusal.
int PlanImageFile(HeaderView header, uint64_t fileSize, const std::string& path, uint64_t& imageEnd,
                  std::string& name) {
  auto payloadLen = ReadHeaderTlv32(TLV_FILE_SIZE, header);
  if (!payloadLen) {
    TESSALY_TRACE("LoadImageFile: no file size record in the header\n");
    return kLoadNoFileSize;
  }
  // 64-bit sums: a size record near 4 GiB must not wrap past the file length.
  imageEnd = uint64_t{kImageHeaderSize} + *payloadLen;
  if (fileSize < imageEnd) {
    TESSALY_TRACE("LoadImageFile: file shorter than its header says\n");
    return kLoadTooShort;
  }
  // The bytes past the payload form the extra block, which must fit the 16-bit length in the tail.
  const uint64_t extraLen = fileSize - imageEnd;
  if (extraLen > kMaxExtraLen) {
    TESSALY_TRACE("LoadImageFile: trailing block longer than 65535 bytes\n");
    return kLoadExtraTooLong;
  }
  if (extraLen == kUnreadableExtraLen) {
    TESSALY_TRACE("LoadImageFile: a trailing block of exactly 124 bytes cannot be carried in a packet "
                  "(its length reads as the start of the next entry)\n");
    return kLoadExtraUnreadable;
  }
  // The name is checked last, so a size problem is reported before a name problem.
  name = GetFileNameFromPath(path);
  if (!IsTailCarriableName(name)) {
    TESSALY_TRACE("LoadImageFile: file name cannot be carried in a packet\n");
    return kLoadBadFileName;
  }
  return 0;
}

// The loaded file as a sub-file of `slot`, its payload kept where it was
// read: 0 or a kLoad* code, as ParseImageFile gives them for the same bytes.
int SubFileOfInput(LoadedInput&& input, const std::string& path, int32_t slot, SubFileBin& out) {
  // HeaderOf pads a short head with zeros, so the header is 512 bytes in every case.
  const auto header = HeaderOf(input.head);
  uint64_t imageEnd = 0;
  std::string name;
  if (int r = PlanImageFile(HeaderView(header), input.size(), path, imageEnd, name); r != 0) return r;
  // The plan holds only for a file of at least the header's length.
  const size_t payloadLen = static_cast<size_t>(imageEnd - kImageHeaderSize);
  SubFileBin sub;
  sub.header.assign(header.begin(), header.end());
  // The body is split in place: the bytes after the payload are copied out as extra, then the body
  // is cut to the payload and moved, so the payload is not copied.
  sub.extra.assign(input.body.begin() + static_cast<ptrdiff_t>(payloadLen), input.body.end());
  input.body.resize(payloadLen);
  sub.payload = std::move(input.body);
  sub.name = std::move(name);
  sub.slot = slot;
  // out is assigned only after every check has passed.
  out = std::move(sub);
  return 0;
}

}  // namespace

int CBasePackOper::ParseImageFile(std::span<const uint8_t> file, const std::string& path,
                                  int32_t slot, SubFileBin& out) {
  const auto header = HeaderOf(file);
  uint64_t imageEnd = 0;
  std::string name;
  if (int r = PlanImageFile(HeaderView(header), file.size(), path, imageEnd, name); r != 0) return r;
  out.header.assign(header.begin(), header.end());
  // The plan ensures 512 <= imageEnd <= file.size(), so both ranges stay inside the span; a file
  // shorter than the header fails as too short.
  out.payload.assign(file.begin() + kImageHeaderSize, file.begin() + imageEnd);
  out.extra.assign(file.begin() + imageEnd, file.end());
  out.name = std::move(name);
  out.slot = slot;
  return 0;
}

int CBasePackOper::TakeCheckedInput(const std::string& name, const std::string& path, LoadedInput& out) {
  // Without shared run inputs, a store that lasts only for this call is used.
  LoadedInputs once;
  const int rc = (runInputs_ ? *runInputs_ : once).Take(path, out, imageSizeLimit_);
  // Any result other than kMd5Ok, whatever its cause, is reported as cannot-open.
  if (rc != kMd5Ok) {
    TESSALY_TRACE("File could not be opened \n");
    return kLoadCannotOpen;
  }
  const FileTypeInfo* row = FindFileType(name);
  const std::optional<std::string> expected = Md5OfFileName(path);
  // The MD5 comparison is skipped when the layout row does not ask for it or the file name carries
  // no MD5.
  if (row && row->checkMd5 && expected && *expected != out.md5) {
    TESSALY_TRACE("LoadImageFile: " + path + " does not have the MD5 its name carries\n");
    return kLoadMd5Mismatch;
  }
  return 0;
}

// Runs the slot lookup, then loading with the MD5 check, then the plan; only a sub-file that
// passes them all is appended, and several sub-files may share one slot.
int CBasePackOper::LoadImageFile(const std::string& name, const std::string& path) {
  const int32_t slot = UsableSlotOf(name);
  if (slot < 0) {
    TESSALY_TRACE("LoadImageFile: image name not in the layout\n");
    return kLoadUnknownImage;
  }
  LoadedInput input;
  if (int r = TakeCheckedInput(name, path, input); r != 0) return r;
  SubFileBin sub;
  if (int r = SubFileOfInput(std::move(input), path, slot, sub); r != 0) return r;
  subFileList.push_back(std::move(sub));
  return 0;
}

// Picks the slot from the header's TLV_BIN_ID instead of a name. Returns -1 when the file is
// missing, -2 when it is unreadable, -3 when there is no bin id or no usable slot, -4 when there
// is no size record, or otherwise ParseImageFile's code.
int CBasePackOper::LoadImageFileByBinId(const std::string& path) {
  std::error_code ec;
  // An error while checking existence counts as the file not existing.
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    TESSALY_TRACE(path + " does not exist!\r\n");
    return -1;
  }
  auto file = ReadWholeFile(path, imageSizeLimit_);
  if (!file) {
    TESSALY_TRACE("open " + path + " error!\r\n");
    return -2;
  }
  const auto header = HeaderOf(*file);
  const auto binId = ReadHeaderTlv16(TLV_BIN_ID, HeaderView(header));
  int32_t slot = -1;
  if (binId) {
    // The map is ordered by name, so the first match is the first in name order.
    auto it = std::find_if(binIdMap.begin(), binIdMap.end(),
                           [&](const auto& entry) { return entry.second == *binId; });
    if (it != binIdMap.end()) slot = UsableSlotOf(it->first);
  }
  if (slot < 0) {
    TESSALY_TRACE(path + " is invalid!\r\n");
    return -3;
  }
  SubFileBin sub;
  const int r = ParseImageFile(*file, path, slot, sub);
  if (r == kLoadNoFileSize) return -4;
  if (r != 0) return r;
  subFileList.push_back(std::move(sub));
  return 0;
}

// --- Flash layout file ------------------------------------------------------

int CBasePackOper::LoadFlashMapFile(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(path, ec)) {
    TESSALY_TRACE("LoadFlashMapFile: file does not exist\n");
    return -1;
  }
  // The packet carries the name between '|' and ':'; a name holding either
  // would come back cut, with the rest of it inside the layout bytes.
  std::string name = GetFileNameFromPath(path);
  if (!IsTailCarriableName(name)) {
    TESSALY_TRACE("LoadFlashMapFile: file name cannot be carried in a packet\n");
    return -1;
  }
  auto data = ReadWholeFile(path);
  if (!data) {
    TESSALY_TRACE("File could not be opened \n");
    return -1;
  }
  // The data and the name are replaced together, and only after both checks have passed.
  flashMapData = std::move(*data);
  flashMapName = std::move(name);
  return 0;
}

// --- Packet tail ------------------------------------------------------------

std::span<ImageSlot> CBasePackOper::LoopSlots() {
  // Uses the same bound as ResetImages; a negative count yields an empty span.
  const size_t count = std::min(images.size(), static_cast<size_t>(std::max(GetMaxImageCount(), 0)));
  return std::span<ImageSlot>(images).first(count);
}

ExpandFn CBasePackOper::OperatorExpansion() {
  // The function captures this, so it must not be used after the operator is gone.
  return [this](std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t>& out) {
    return ExpandImage(in, limit, out);
  };
}

// Builds tailData from subFileList, then checks that the tail reads back to the same sub-files and
// flash layout; a build failure is returned before the read-back check.
int CBasePackOper::BuildPacketData() {
  const TailOptions options = PacketTailOptions();
  const CompressFn compress = [this](std::span<const uint8_t> in, std::span<uint8_t> out,
                                     uint32_t& outLen) { return CompressImage(in, out, outLen); };
  const int built = BuildPacketImages(subFileList, LoopSlots(), compress, options, tailData, keepPlainImages);
  if (built != 0) return built;
  std::optional<CarriedFile> layout;
  // Without a held flash map, no layout is handed to the read-back check.
  if (HasFlashMap()) layout = CarriedFile{flashMapName, flashMapData};
  const CompareFn compare = [](std::span<const uint8_t> in, std::span<const uint8_t> expected) {
    return CompareExpandedImage(in, expected);
  };
  return CheckPacketReadsBack(LoopSlots(), tailData, layout, subFileList, compare, options);
}

// An absent map clears the held one, so a map from an earlier packet does not linger.
void CBasePackOper::AdoptFlashMap(std::optional<CarriedFile> flashMap) {
  if (flashMap) {
    flashMapName = std::move(flashMap->name);
    flashMapData = std::move(flashMap->data);
  } else {
    flashMapName.clear();
    flashMapData.clear();
  }
}

int CBasePackOper::GetSubImageNameFromPacket() {
  // The flag and the sub-file list are cleared first, so a failed check leaves nothing for
  // SaveSubImageFromPacket to save.
  unpackPlanChecked_ = false;
  subFileList.clear();
  const int r = CheckSubImagesOfPacket(chipFlash, unpackPlan_);
  if (r != 0) return r;
  // The files are copied, not moved, because the plan keeps them for the later save.
  for (const SubFileBin& sub : unpackPlan_.files) subFileList.push_back(sub);
  unpackPlanChecked_ = true;
  return 0;
}

int CBasePackOper::SaveSubImageFromPacket(const std::string& folder) {
  unPackSaveList.clear();
  // Needs a successful GetSubImageNameFromPacket; whatever the save returns, the flag and the plan
  // are cleared, so each check allows one save.
  if (!unpackPlanChecked_) {
    TESSALY_TRACE("SaveSubImageFromPacket: no checked packet to save\n");
    return -1;
  }
  unpackPlanChecked_ = false;
  const int r = SaveCheckedSubImages(unpackPlan_, folder);
  unpackPlan_ = PacketUnpackPlan{};
  return r;
}

int CBasePackOper::CheckSubImagesOfPacket(uint64_t chipFlash, PacketUnpackPlan& plan) {
  const TailOptions options = PacketTailOptions();
  std::optional<CarriedFile> flashMap;
  const int r = PlanPacketUnpack(LoopSlots(), tailData, OperatorExpansion(), options, chipFlash, plan, flashMap);
  // The flash map from the packet is adopted only on success and only when the options ask for it;
  // otherwise the held map is kept.
  if (r != 0 || !options.readFlashMap) return r;
  AdoptFlashMap(std::move(flashMap));
  return 0;
}

// Gives nullopt when size is below the header, when fewer than min(size, kHeadClaimPeekLen) bytes
// are given, or when the bytes after the header carry the compression mark.
std::optional<uint64_t> CBasePackOper::HeadPayloadOfSlot(uint32_t size, std::span<const uint8_t> start) const {
  if (size < kImageHeaderSize || start.size() < std::min<size_t>(size, kHeadClaimPeekLen)) return std::nullopt;
  // Without the mark the image is stored, under either rule of
  // PacketTailOptions().provenCompression; with it only all of its bytes
  // can tell.
  if (IsCompressedImage(start.subspan(kImageHeaderSize, std::min<size_t>(size, kHeadClaimPeekLen) - kImageHeaderSize)))
    return std::nullopt;
  // For example, a stored image of 1536 bytes gives a payload of 1024.
  return size - kImageHeaderSize;
}

// Only the payload claims are passed on, in order, so `which` indexes them as it indexes claims.
std::string CBasePackOper::HeadSlotFileNames(std::span<const HeadSlotClaim> claims, size_t which) {
  std::vector<std::optional<uint64_t>> payloads;
  payloads.reserve(claims.size());
  for (const HeadSlotClaim& claim : claims) payloads.push_back(claim.payload);
  return tailread::FileNamesOfSlot(tailData, PacketTailOptions(), payloads, which);
}

std::vector<PackedSlot> CBasePackOper::PackedSlots() const {
  // The sub-files of one slot share its image: their payloads add up.
  std::map<int32_t, PackedSlot> bySlot;
  for (const SubFileBin& sub : subFileList) {
    // operator[] creates a slot on first use, and the map keeps the result in ascending slot
    // order.
    PackedSlot& slot = bySlot[sub.slot];
    slot.index = sub.slot;
    slot.payload += sub.payloadLen();
    // The names are joined with ", " in subFileList order.
    slot.files += (slot.files.empty() ? "" : ", ") + sub.name;
  }
  std::vector<PackedSlot> slots;
  for (auto& [index, slot] : bySlot) slots.push_back(std::move(slot));
  return slots;
}

int CBasePackOper::SaveCheckedSubImages(PacketUnpackPlan& plan, const std::string& folder) {
  return SavePlannedSubFiles(plan, OperatorExpansion(), folder, unPackSaveList);
}

int CBasePackOper::Unpack(const std::string& folder) {
  // Only the flash layout file is written here, and with none held there is nothing to do.
  if (flashMapData.empty()) return 0;
  // The name comes from the packet, so it must be a plain file name before it is joined to folder.
  if (!IsPlainFileName(flashMapName)) {
    TESSALY_TRACE("Unpack: flashmap name is not a plain file name\n");
    NoteFailure(NotPlainNameText(flashMapName, "the packet"));
    return -1;
  }
  if (!WriteFileChecked(std::filesystem::path(folder) / flashMapName, flashMapData)) {
    TESSALY_TRACE("Unpack: Create flashmap file failed\n");
    return -1;
  }
  return 0;
}

// --- Block compression ------------------------------------------------------

int CBasePackOper::CompressImage(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLen) {
  // Reached through the compress lambda of BuildPacketData.
  return ::tessaly::CompressImage(in, out, outLen);
}

int CBasePackOper::DecompressImage(std::span<const uint8_t> in, std::span<uint8_t> out, uint32_t& outLen) {
  return ::tessaly::DecompressImage(in, out, outLen);
}

// Reached through OperatorExpansion when a packet is planned or its sub-files are saved.
int CBasePackOper::ExpandImage(std::span<const uint8_t> in, uint64_t limit, std::vector<uint8_t>& out) {
  return ::tessaly::ExpandImage(in, limit, out);
}

}  // namespace tessaly
