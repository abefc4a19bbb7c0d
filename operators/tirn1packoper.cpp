#include "operators/tirn1packoper.h"

#include <cerrno>
#include <filesystem>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/packettail.h"
#include "operators/checkresults.h"
#include "platform/failure.h"
#include "platform/files.h"
#include "platform/inputfile.h"
#include "platform/showntext.h"
#include "platform/trace.h"
#include "platform/utf16.h"

namespace tessaly {
namespace {

// In slot order; slot 5 and the slots above 6 carry no image type.
constexpr LayoutRow kLayout[] = {
    {.slot = 0, .name = "Patch", .defaultAddress = "0x00000000"},
    {.slot = 1, .name = "App Bank0", .defaultAddress = "0x0000A000"},
    {.slot = 2, .name = "App Bank1", .defaultAddress = "0x00023000"},
    {.slot = 3, .name = "User Data", .checkMd5 = false, .checkVersion = false},
    {.slot = 4, .name = "Patch Ext", .defaultAddress = "0x00037000"},
    {.slot = 6, .name = "Config", .defaultAddress = "0x0003C000", .checkVersion = false},
};

// The version text reads nothing beyond these bytes of a file.
constexpr size_t kVersionAreaSize = 44;
// From this build number on, the version bytes at 40 to 43 are used.
constexpr uint16_t kFullVersionBuild = 10028;

constexpr char16_t kNameMark = u'|';

// Why the tail cannot carry a file name and give it back unchanged: it must
// be plain, without the '|' that separates the names, and encodable as
// UTF-16. Empty when it can.
std::string UncarriedTirn1NameCause(const std::string& name) {
  if (!name.empty() && !IsPlainFileName(name)) return "its name \"" + ShownName(name) + "\" is not a plain file name";
  return UncarriedNameCause(name, "|");
}

bool IsCarriableName(const std::string& name) { return UncarriedTirn1NameCause(name).empty(); }

void TraceCannotOpen(int cause) {
  TESSALY_TRACE("File could not be opened " + std::to_string(cause) + "\n");
}

// The length of a regular file that can be opened for reading; nullopt
// with the cause in `cause` when it cannot be opened or is not a regular
// file.
std::optional<uint64_t> ReadOnlyFileLength(const std::string& path, int& cause) {
  std::string refused;
  const std::optional<uint64_t> length = InputFileSize(path, refused);
  if (!length) cause = errno;
  return length;
}

}  // namespace

std::span<const LayoutRow> CTirn1PackOper::LayoutRows() { return kLayout; }

CTirn1PackOper::CTirn1PackOper() {
  static_assert(kSlotCount <= kImageSlotCount);
  flashBase = 0;
  ExpandPackTables({.layout = LayoutRows()}, fileTypeMap, binIdMap, cfuTypeMap);
  headerSize = 0;
}

int CTirn1PackOper::CheckImageFile(const std::string& name, const std::string& path, std::string& cause) {
  cause.clear();
  if (!FindFileType(name)) return kResultImageTypeError;
  return CBasePackOper::CheckImageFile(name, path, cause);
}

std::string CTirn1PackOper::UncarriedFileNameCause(const std::string& path) const {
  return UncarriedTirn1NameCause(GetFileNameFromPath(path));
}

int CTirn1PackOper::LoadImageFile(const std::string& name, const std::string& path) {
  const int32_t slot = UsableSlotOf(name);
  if (slot < 0) {
    TESSALY_TRACE("LoadImageFile: image name not in the layout\n");
    return -1;
  }
  std::string fileName = GetFileNameFromPath(path);
  if (!IsCarriableName(fileName)) {
    TESSALY_TRACE("LoadImageFile: file name cannot be carried in a packet\n");
    return kLoadBadFileName;
  }
  errno = 0;
  LoadedInput input;
  if (const int r = TakeCheckedInput(name, path, input); r != 0) {
    if (r == kLoadMd5Mismatch) return r;
    TraceCannotOpen(errno);
    return -1;
  }
  if (input.size() > std::numeric_limits<uint32_t>::max()) {
    TESSALY_TRACE("LoadImageFile: file of 4 GiB or more\n");
    return -1;
  }
  if (input.size() == 0) {
    // A slot of size 0 is an absent slot: the file would vanish from the packet.
    TESSALY_TRACE("LoadImageFile: empty file, which a packet cannot carry\n");
    return kLoadEmptyFile;
  }
  // The packet stores the file whole.
  input.body.insert(input.body.begin(), input.head.begin(), input.head.end());
  ImageSlot& image = images[slot];
  image.size = static_cast<uint32_t>(input.body.size());
  image.data = std::move(input.body);
  slotFileNames[slot] = std::move(fileName);
  return 0;
}

int CTirn1PackOper::BuildPacketData() {
  tailData.clear();
  // Nothing is compressed here, so no packed image exists: a compress mark
  // (the pack command sets them by image size for every chip) would make the
  // packet writer store an empty image for the slot.
  for (size_t slot = 0; slot < kSlotCount; ++slot) images[slot].compress = false;
  std::u16string text;
  for (size_t slot = 0; slot < kSlotCount; ++slot) {
    const ImageSlot& image = images[slot];
    if (image.size == 0) continue;
    // A size set by AddImageSize alone has no image behind it.
    if (image.data.size() != image.size) {
      TESSALY_TRACE("BuildPacketData: slot size differs from its image\n");
      return -1;
    }
    auto name = Utf8ToUtf16(slotFileNames[slot]);
    if (!name || !IsCarriableName(slotFileNames[slot])) {
      TESSALY_TRACE("BuildPacketData: file name cannot be carried in a packet\n");
      return -1;
    }
    text += kNameMark;
    text += *name;
  }
  if (text.empty()) {
    TESSALY_TRACE("BuildPacketData: no image loaded\n");
    return -1;
  }
  tailData = Utf16ToLeBytes(text);
  RunBuiltPacketHook(LoopSlots(), tailData);
  return CheckNamesReadBack();
}

int CTirn1PackOper::CheckNamesReadBack() {
  // Hand this operator's own reader what an unpack hands it: the tail, then
  // the layout entry the packet writer puts behind it. Its names must be the
  // loaded ones; the tail and the names are restored either way.
  const std::array<std::string, kSlotCount> loaded = slotFileNames;
  const std::vector<uint8_t> built = tailData;
  if (HasFlashMap()) {
    const auto element = Utf8ToUtf16Le("|" + flashMapName + ":");
    if (element) tailData.insert(tailData.end(), element->begin(), element->end());
    tailData.insert(tailData.end(), flashMapData.begin(), flashMapData.end());
  }
  const int read = ReadSlotNames();
  const std::array<std::string, kSlotCount> readBack = slotFileNames;
  slotFileNames = loaded;
  tailData = built;
  for (size_t slot = 0; slot < kSlotCount; ++slot) {
    if (images[slot].size != 0 && (read != 0 || readBack[slot] != loaded[slot])) {
      TESSALY_TRACE("BuildPacketData: " + loaded[slot] + " does not read back from the packet\n");
      return kBuildReadBackDiffers;
    }
  }
  return 0;
}

int CTirn1PackOper::ReadSlotNames() {
  std::array<bool, kSlotCount> present{};
  for (size_t slot = 0; slot < kSlotCount; ++slot) present[slot] = images[slot].size != 0;
  return ReadSlotNamesOf(present);
}

int CTirn1PackOper::ReadSlotNamesOf(const std::array<bool, kSlotCount>& present) {
  for (std::string& name : slotFileNames) name.clear();
  // An odd last byte is no character; the caller may end the tail with a
  // zero character, and names never run past one.
  const std::u16string text = LeBytesToUtf16(tailData);
  size_t pos = 0;  // in characters
  const auto fail = [this](const char* message) {
    TESSALY_TRACE(message);
    for (std::string& name : slotFileNames) name.clear();
    return -1;
  };
  for (size_t slot = 0; slot < kSlotCount; ++slot) {
    if (!present[slot]) continue;
    std::u16string_view rest = std::u16string_view(text).substr(pos);
    rest = rest.substr(0, rest.find(u'\0'));
    const size_t a = rest.find(kNameMark);
    if (a == std::u16string_view::npos) return fail("GetSubImageNameFromPacket: get file name failed\n");
    size_t b = rest.find(kNameMark, a + 1);
    if (b == std::u16string_view::npos) b = rest.size();
    auto name = Utf16ToUtf8(rest.substr(a + 1, b - a - 1));
    if (!name || !IsPlainFileName(*name)) {
      return fail("GetSubImageNameFromPacket: file name is not a plain file name\n");
    }
    slotFileNames[slot] = std::move(*name);
    pos += b;
  }
  return 0;
}

int CTirn1PackOper::CheckSubImagesOfPacket(uint64_t chipFlash, PacketUnpackPlan& plan) {
  plan = PacketUnpackPlan{};
  if (const int r = ReadSlotNames(); r != 0) {
    plan.cause = "the tail does not name a file for every image of the packet";
    return r;
  }
  // These images have no header: all of a file is its payload, stored whole.
  PacketUnpackPlan checked;
  for (size_t slot = 0; slot < kSlotCount; ++slot) {
    const ImageSlot& image = images[slot];
    if (image.size == 0) continue;
    if (image.data.size() < image.size) {
      TESSALY_TRACE("GetSubImageNameFromPacket: slot size exceeds its image\n");
      plan.cause = "the image of " + ShownName(slotFileNames[slot]) + " is " + std::to_string(image.size) +
                   " bytes, but the packet holds " + std::to_string(image.data.size()) + " bytes of it";
      return kSplitOverrun;
    }
    checked.slotList.push_back({.index = static_cast<int32_t>(slot),
                                .stored = std::span<const uint8_t>(image.data.data(), image.size),
                                .total = image.size,
                                .firstFile = checked.files.size(),
                                .fileCount = 1});
    SubFileBin whole;
    whole.name = slotFileNames[slot];
    whole.slot = static_cast<int32_t>(slot);
    checked.files.push_back(std::move(whole));
    checked.payloadLens.push_back(image.size);
  }
  // Weighed on their own and together against the chip's flash.
  if (const int r = WeighPlannedSlots(checked, chipFlash); r != 0) {
    plan.cause = std::move(checked.cause);
    return r;
  }
  plan = std::move(checked);
  return 0;
}

std::optional<uint64_t> CTirn1PackOper::HeadPayloadOfSlot(uint32_t size, std::span<const uint8_t>) const {
  // Stored whole, never compressed: the entry's size is the payload.
  return size;
}

std::string CTirn1PackOper::HeadSlotFileNames(std::span<const HeadSlotClaim> claims, size_t which) {
  std::array<bool, kSlotCount> present{};
  for (const HeadSlotClaim& claim : claims) {
    if (claim.index >= 0 && static_cast<size_t>(claim.index) < kSlotCount) present[claim.index] = true;
  }
  // The names of the loaded images stay as they were.
  const std::array<std::string, kSlotCount> kept = slotFileNames;
  std::string name;
  const size_t slot = static_cast<size_t>(claims[which].index);
  if (ReadSlotNamesOf(present) == 0 && slot < kSlotCount) name = slotFileNames[slot];
  slotFileNames = kept;
  return name;
}

std::vector<PackedSlot> CTirn1PackOper::PackedSlots() const {
  std::vector<PackedSlot> slots;
  for (size_t slot = 0; slot < kSlotCount; ++slot) {
    if (images[slot].size == 0) continue;
    slots.push_back({.index = static_cast<int32_t>(slot), .payload = images[slot].size, .files = slotFileNames[slot]});
  }
  return slots;
}

int CTirn1PackOper::AddImageSize(const std::string& name, const std::string& path) {
  const int32_t slot = UsableSlotOf(name);
  if (slot < 0) {
    TESSALY_TRACE("AddImageSize: image name not in the layout\n");
    return -1;
  }
  int cause = 0;
  const auto length = ReadOnlyFileLength(path, cause);
  if (!length) {
    TESSALY_TRACE(std::generic_category().message(cause) + "\n");
    return -1;
  }
  if (*length > std::numeric_limits<uint32_t>::max()) {
    TESSALY_TRACE("AddImageSize: file of 4 GiB or more\n");
    return -1;
  }
  images[slot].size = static_cast<uint32_t>(*length);
  return 0;
}

std::string CTirn1PackOper::GetImageVersionString(const std::string& path) const {
  if (path.empty()) return {};
  errno = 0;
  const auto head = ReadFilePrefix(path, kVersionAreaSize);
  if (!head) {
    TraceCannotOpen(errno);
    return {};
  }
  const auto u16At = [&](size_t at) {
    return static_cast<uint16_t>((*head)[at] | ((*head)[at + 1] << 8));
  };
  const uint16_t build = u16At(4);
  if (build < kFullVersionBuild) return "1.0." + std::to_string(build);
  return std::to_string((*head)[40]) + "." + std::to_string((*head)[41]) + "." +
         std::to_string(u16At(42)) + "." + std::to_string(build);
}

int CTirn1PackOper::CheckImageDependencies(const std::string&, ImageBitmap&) { return 0; }

int CTirn1PackOper::GetImageFlashAddress(const std::string&, uint32_t& address) const {
  address = kUnsetAddress;
  return 0;
}

int32_t CTirn1PackOper::GetImagePayloadSize(const std::string& path) const {
  if (path.empty()) return -1;
  int cause = 0;
  const auto length = ReadOnlyFileLength(path, cause);
  if (!length) {
    TraceCannotOpen(cause);
    return -1;
  }
  if (*length > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    TESSALY_TRACE("GetImagePayloadSize: file of 2 GiB or more\n");
    return -1;
  }
  return static_cast<int32_t>(*length);
}

}  // namespace tessaly
