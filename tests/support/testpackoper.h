#pragma once
// A pack operator for dialog tests whose layout the test writes: any slots
// (equal ones too), optional types (hidden -1) and hidden types. Files pass
// the base's checks (the MD5 name check only where a row asks for it); the
// flash address is read from the header like the real generations do.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>

#include "core/basepackoper.h"

namespace tessaly::test {

class TestPackOper : public CBasePackOper {
 public:
  struct Row {
    std::string name;
    int32_t slot = -1;
    std::string defaultAddress;
    HiddenFlag hidden = HiddenFlag::kListed;
    std::string addressKey{};
    std::string sizeKey{};
  };

  explicit TestPackOper(std::initializer_list<Row> rows, uint32_t base = 0x00800000);

  // 0 for a name in the layout (no dependency records), -1 otherwise.
  int CheckImageDependencies(const std::string& name, ImageBitmap& unmet) override;
  // The header's TLV_FLASH_ADDR (kUnsetAddress without one); 3 when the
  // file cannot be opened.
  int GetImageFlashAddress(const std::string& path, uint32_t& address) const override;

  int checkImageCalls = 0;
  using CBasePackOper::CheckImageFile;
  int CheckImageFile(const std::string& name, const std::string& path, std::string& cause) override {
    ++checkImageCalls;
    return CBasePackOper::CheckImageFile(name, path, cause);
  }
};

}  // namespace tessaly::test
