#include "tests/support/packetreader.h"

#include <gtest/gtest.h>

#include <span>

#include "platform/md5.h"

namespace tessaly::test {

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b.at(at)) | (static_cast<uint32_t>(b.at(at + 1)) << 8) |
         (static_cast<uint32_t>(b.at(at + 2)) << 16) | (static_cast<uint32_t>(b.at(at + 3)) << 24);
}

int PlatformMd5(const uint8_t* data, uint32_t length, std::string& md5Text) {
  md5Text += Md5Hex(std::span<const uint8_t>(data, length));
  return 0;
}

void ReadPacketInto(const std::vector<uint8_t>& packet, CBasePackOper& oper) {
  ASSERT_GE(packet.size(), 44u);
  ASSERT_EQ(packet[0], 0x47);
  ASSERT_EQ(packet[1], 0x4D);
  const size_t indicatorLen = packet[38] == 2 ? 32 : 4;
  const uint32_t packetLen = Le32(packet, 2);
  ASSERT_LE(packetLen, packet.size());
  size_t entry = 40 + indicatorLen;
  std::vector<size_t> slots;
  for (size_t slot = 0; slot < indicatorLen * 8; ++slot) {
    if ((packet.at(40 + slot / 8) >> (slot % 8)) & 1) slots.push_back(slot);
  }
  size_t at = entry + 12 * slots.size();
  for (const size_t slot : slots) {
    const uint32_t stored = Le32(packet, entry + 4);
    ASSERT_LE(at + stored, packetLen);
    oper.images[slot].data.assign(packet.begin() + static_cast<std::ptrdiff_t>(at),
                                  packet.begin() + static_cast<std::ptrdiff_t>(at + stored));
    oper.images[slot].size = stored;
    at += stored;
    entry += 12;
  }
  ASSERT_EQ(at, packetLen);
  oper.tailData.assign(packet.begin() + packetLen, packet.end());
}

}  // namespace tessaly::test
