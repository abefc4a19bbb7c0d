// The base operator's unpack (planning, then writing) on a fuzzed packet, with each form of the
// shared tail (plain or padded to a multiple of 4, with or without the
// flash-layout entry) chosen by the first byte.
#include "fuzz/fuzzsupport.h"

namespace {

class BaseOper : public tessaly::CBasePackOper {
 public:
  explicit BaseOper(const tessaly::TailOptions& options) : options_(options) { headerSize = 512; }
  tessaly::TailOptions PacketTailOptions() const override { return options_; }
  int CheckImageDependencies(const std::string&, tessaly::ImageBitmap&) override { return 0; }
  int GetImageFlashAddress(const std::string&, uint32_t& address) const override {
    address = tessaly::kUnsetAddress;
    return 0;
  }

 private:
  tessaly::TailOptions options_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaly::fuzz::FuzzInput input(data, size);
  const uint8_t form = input.U8();
  BaseOper oper({.padToFour = (form & 1) != 0, .readFlashMap = (form & 2) == 0});
  tessaly::fuzz::HandPacketInput(input, oper);
  tessaly::fuzz::RunUnpackSteps(oper);
  return 0;
}
