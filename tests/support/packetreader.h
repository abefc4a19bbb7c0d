#pragma once
// Test helpers for reading packets back the way the unpack command does.
#include <cstdint>
#include <string>
#include <vector>

#include "core/basepackoper.h"

namespace tessaly::test {

uint32_t Le32(const std::vector<uint8_t>& bytes, size_t at);

// The digest function the main dialog supplies, on the platform helper:
// appends the 32 hex digits of the MD5 of the data.
int PlatformMd5(const uint8_t* data, uint32_t length, std::string& md5Text);

// Fills `oper`'s slots with the stored images of the packet's entries (in
// the order of its slot bitmap) and its tail with everything after the
// images. Fails the calling test when the packet is inconsistent.
void ReadPacketInto(const std::vector<uint8_t>& packet, CBasePackOper& oper);

}  // namespace tessaly::test
