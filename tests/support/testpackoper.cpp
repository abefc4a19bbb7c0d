/*
 * Builds a pack operator from test rows, with a fixed 512-byte header size. Each row maps a type
 * name to its slot, hidden flag, default address and keys. Dependency checks accept only names in
 * that map, and the flash address comes from the image header's TLV.
 */
#include "tests/support/testpackoper.h"

#include "core/headertlv.h"
#include "platform/files.h"

namespace tessaly::test {

TestPackOper::TestPackOper(std::initializer_list<Row> rows, uint32_t base) {
  flashBase = base;
  headerSize = 512;
  for (const Row& row : rows) {
    // A later row with the same name replaces the earlier one.
    fileTypeMap[row.name] = FileTypeInfo{.slot = row.slot,
                                         .hidden = row.hidden,
                                         .defaultAddress = row.defaultAddress,
                                         .addressKey = row.addressKey,
                                         .sizeKey = row.sizeKey};
  }
}

int TestPackOper::CheckImageDependencies(const std::string& name, ImageBitmap&) {
  // Leaves the unmet bitmap untouched.
  return fileTypeMap.count(name) ? 0 : -1;
}

int TestPackOper::GetImageFlashAddress(const std::string& path, uint32_t& address) const {
  // Only the first kImageHeaderSize bytes are read.
  const auto header = ReadFilePrefix(path, kImageHeaderSize);
  if (!header) return 3;
  // Set first so a header without the TLV reports kUnsetAddress rather than the caller's previous
  // value.
  address = kUnsetAddress;
  if (const auto value = ReadHeaderTlv32(TLV_FLASH_ADDR, HeaderView(header->data(), kImageHeaderSize)))
    address = *value;
  return 0;
}

}  // namespace tessaly::test
