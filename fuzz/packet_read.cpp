// The unpack command's readers of a file's frame (the input after a form
// byte, a chip byte and the mega-pack sizes a description would give):
// the image packet reader with a 4- or 32-byte slot bitmap, and the mega
// pack's head and body split. What they return lies inside the file and
// adds up to it.
//
// Input: u8 form (bit 0: 32-byte bitmap), u8 expected chip byte, u8 count
// (of at most 7 user-data sizes), then the packet size and `count`
// user-data sizes (u32 each), then the file.
#include <vector>

#include "core/packetread.h"
#include "fuzz/fuzzsupport.h"

namespace {

using namespace tessaly;
using fuzz::Check;

bool Inside(std::span<const uint8_t> part, std::span<const uint8_t> file) {
  return part.empty() || (part.data() >= file.data() && part.data() + part.size() <= file.data() + file.size());
}

int32_t I32(fuzz::FuzzInput& input) {
  const uint16_t low = input.U16();
  return static_cast<int32_t>(low | static_cast<uint32_t>(input.U16()) << 16);
}

void ReadPacket(std::span<const uint8_t> file, size_t indicatorLen, uint8_t chipByte) {
  PacketView view;
  if (ReadImagePacket(file, indicatorLen, chipByte, view) != PacketReadResult::kOk) {
    Check(view.slots.empty() && view.tail.empty(), "a refused packet left views");
    return;
  }
  size_t stored = 0;
  int32_t previous = -1;
  for (const PacketSlotView& slot : view.slots) {
    Check(slot.slot > previous && view.indicator.Test(slot.slot), "slots out of order or not in the bitmap");
    Check(Inside(slot.stored, file), "a slot's bytes lie outside the file");
    previous = slot.slot;
    stored += slot.stored.size();
  }
  const size_t header = kPacketHeadLen + indicatorLen + kPacketEntryLen * view.slots.size();
  Check(Inside(view.tail, file) && header + stored + view.tail.size() == file.size(),
        "the header, the images and the tail are not the file");
}

void ReadMegaPack(std::span<const uint8_t> file, int32_t packetSize, const std::vector<int32_t>& userSizes) {
  MegaPackHead head;
  if (!ReadMegaPackHead(file, head)) return;
  Check(Inside(head.json, file) && Inside(head.body, file) && 4 + head.json.size() + head.body.size() == file.size(),
        "the mega pack's description and body are not the file");
  MegaPackBody body;
  if (!SplitMegaPackBody(head.body, packetSize, userSizes, body)) {
    Check(body.packet.empty() && body.userData.empty(), "a refused split left parts");
    return;
  }
  Check(body.packet.size() == static_cast<size_t>(packetSize) && body.userData.size() == userSizes.size(),
        "the packet or the user-data count differs");
  size_t total = body.packet.size() + body.rest.size();
  for (size_t i = 0; i < userSizes.size(); ++i) {
    Check(body.userData[i].size() == static_cast<size_t>(userSizes[i]) && Inside(body.userData[i], head.body),
          "a user-data part differs or lies outside the body");
    total += body.userData[i].size();
  }
  Check(total == head.body.size(), "the parts are not the body");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput input(data, size);
  const uint8_t form = input.U8();
  const uint8_t chipByte = input.U8();
  const size_t count = input.U8() % 8;
  const int32_t packetSize = I32(input);
  std::vector<int32_t> userSizes;
  for (size_t i = 0; i < count; ++i) userSizes.push_back(I32(input));
  const auto file = input.Rest();
  ReadPacket(file, (form & 1) ? 32 : 4, chipByte);
  ReadMegaPack(file, packetSize, userSizes);
  return 0;
}
