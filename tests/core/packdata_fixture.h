/*
 * Tests fill plan, planTail and buildResult, then hand the operator to CPackData. BuildPacketData
 * copies each planned image into its slot in images, takes the slot's size from the plain bytes
 * even when a packed form is given, copies the tail into tailData and returns buildResult. FromHex
 * turns golden hex text into bytes, two digits per byte.
 */
#pragma once
// A pack operator whose build step places prepared images and a prepared
// tail straight into its slots, so packet tests fix every byte themselves.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/basepackoper.h"
#include "tests/support/packetreader.h"
#include "tests/support/slotbits.h"

namespace tessaly::test {

struct FixtureImage {
  size_t slot = 0;
  std::vector<uint8_t> data{};
  std::optional<std::vector<uint8_t>> packed{};  // set: the slot is compressed
  uint32_t address = kUnsetAddress;
};

class FixtureOper : public CBasePackOper {
 public:
  std::vector<FixtureImage> plan;
  std::vector<uint8_t> planTail;
  int buildResult = 0;

  int BuildPacketData() override {
    for (const FixtureImage& image : plan) {
      // images.at throws for a slot number beyond the operator's slot table.
      ImageSlot& slot = images.at(image.slot);
      slot.data = image.data;
      slot.size = static_cast<uint32_t>(image.data.size());
      slot.address = image.address;
      slot.compress = image.packed.has_value();
      if (image.packed) slot.packedData = *image.packed;
    }
    tailData = planTail;
    return buildResult;
  }
  // Dependencies are never checked and the selection is left unchanged; every flash address lookup
  // reports kUnsetAddress.
  int CheckImageDependencies(const std::string&, ImageBitmap&) override { return 0; }
  int GetImageFlashAddress(const std::string&, uint32_t& address) const override {
    address = kUnsetAddress;
    return 0;
  }
};

inline std::vector<uint8_t> FromHex(std::string_view hex) {
  // An odd number of digits throws std::invalid_argument rather than silently dropping the last
  // digit.
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex text");
  std::vector<uint8_t> out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

}  // namespace tessaly::test
