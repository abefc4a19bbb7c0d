// The record walk of a 512-byte image header (the input, cut or zero-padded
// to 512 bytes): every reader, the version texts of both chip tables, and
// the in-place writers, whose record must read back as written.
#include <algorithm>
#include <array>

#include "core/headertlv.h"
#include "fuzz/fuzzsupport.h"
#include "operators/stirn2packoper.h"
#include "operators/tirn2packoper.h"

namespace {

constexpr uint16_t kTypes[] = {tessaly::TLV_BIN_ID,         tessaly::TLV_FILE_SIZE,  tessaly::TLV_IMAGE_TYPE,
                               tessaly::TLV_FLASH_ADDR,     tessaly::TLV_PACKED_SIZE, tessaly::TLV_VERSION,
                               tessaly::TLV_DEPEND_LIST,    tessaly::TLV_VERSION_FORMAT, tessaly::TLV_IC_TYPE};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  static const CTirn2PackOper tirn2;
  static const CSTirn2PackOper stirn2;
  std::array<uint8_t, kImageHeaderSize> bytes{};
  std::copy_n(data, std::min(size, bytes.size()), bytes.begin());
  const HeaderView header(bytes);

  for (const uint16_t type : kTypes) {
    const int at = FindHeaderTlv(type, header);
    fuzz::Check(at < 0 || static_cast<size_t>(at) + 3 <= kImageHeaderSize, "record head outside the header");
    if (auto value = HeaderTlvValue(type, header)) {
      fuzz::Check(value->data() >= bytes.data() && value->data() + value->size() <= bytes.data() + bytes.size(),
                  "record value outside the header");
    }
    ReadHeaderTlv8(type, header);
    ReadHeaderTlv16(type, header);
    ReadHeaderTlv32(type, header);
  }
  for (const char separator : {'.', '_'}) {
    GetHeaderVersionString(header, tirn2.binIdMap, separator);
    tirn2.GetHeaderVersionString(header, separator);
    stirn2.GetHeaderVersionString(header, separator);
  }
  ImageVersionStringFromHeader(header, tirn2.binIdMap);
  ImageVersionStringFromHeader(header, stirn2.binIdMap);

  // The writers change the header of a file being packed: what they report
  // as written must be what the readers then find.
  for (const uint16_t type : kTypes) {
    constexpr uint32_t kValue = 0xA5C3E10F;
    auto set = bytes;
    if (SetHeaderTlv(HeaderSpan(set), type, kValue)) {
      fuzz::Check(ReadHeaderTlv32(type, HeaderView(set)) == kValue, "SetHeaderTlv value does not read back");
    }
    auto added = bytes;
    const bool present = FindHeaderTlv(type, header) >= 0;
    if (AddHeaderTlvIfAbsent(HeaderSpan(added), type, kValue)) {
      fuzz::Check(present || ReadHeaderTlv32(type, HeaderView(added)) == kValue,
                  "AddHeaderTlvIfAbsent value does not read back");
    } else {
      fuzz::Check(added == bytes, "a refused append changed the header");
    }
  }
  return 0;
}
