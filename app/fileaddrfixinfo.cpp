/*
 * Reduces the layout's, the OTA header's and the image header's facts, each -1 when unknown, to
 * one address and one size for an image row, and checks them against each other and against an
 * image's size.
 */
#include "app/fileaddrfixinfo.h"

#include <algorithm>

namespace tessaly {

int32_t FileAddrFixInfo::GetFixedAddress() const {
  for (const int32_t address : {otaBankAddress, otaHeaderAddress, imageHeaderAddress})
    if (address != -1) return address;
  return -1;
}

int32_t FileAddrFixInfo::GetFixedSize() const { return otaBankSize != -1 ? otaBankSize : otaHeaderSize; }

bool FileAddrFixInfo::HasFixedAddress() const { return GetFixedAddress() != -1; }

int32_t FileAddrFixInfo::HasAddressConflict() const {
  const int32_t addresses[] = {otaBankAddress, otaHeaderAddress, imageHeaderAddress};
  const auto set = [](int32_t a) { return a != -1 && a != 0; };
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 3; ++j)
      if (set(addresses[i]) && set(addresses[j]) && addresses[i] != addresses[j]) return 1;
  return 0;
}

int32_t FileAddrFixInfo::CheckFixedSize(uint32_t size) const {
  if (otaBankSize != -1 && otaHeaderSize != -1 && otaBankSize != otaHeaderSize) return -1;
  if (size == 0xFFFFFFFFu) return 0;
  // -1 casts to 0xFFFFFFFF, so min keeps the known size: bank size -1 and header size 0x2000 give
  // a limit of 0x2000.
  const uint32_t limit = std::min(static_cast<uint32_t>(otaBankSize), static_cast<uint32_t>(otaHeaderSize));
  return size > limit ? -2 : 0;
}

}  // namespace tessaly
