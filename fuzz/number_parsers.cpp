// The 32-bit number parsers on the input as a text: decimal, hexadecimal
// and the JSON integer reader. A printed result must read back as itself.
#include <cstdio>
#include <string>

#include "core/jsonjob.h"
#include "fuzz/fuzzsupport.h"
#include "platform/numparse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int32_t decimal = ParseDecimalI32(text);
  fuzz::Check(ParseDecimalI32(std::to_string(decimal)) == decimal, "a decimal result does not read back");

  const uint32_t hex = ParseHexU32(text);
  char printed[16];
  std::snprintf(printed, sizeof printed, "0x%X", hex);
  fuzz::Check(ParseHexU32(printed) == hex, "a hexadecimal result does not read back");
  fuzz::Check(HasHexDigits(text) || hex == 0, "a text without hex digits gave a value");

  const int32_t json = ParseJsonInteger(text);
  fuzz::Check(!text.empty() || json == kPackNotSet, "an empty JSON integer is set");
  fuzz::Check(json == kPackNotSet || ParseJsonInteger(std::to_string(json)) == json,
              "a JSON integer does not read back");
  return 0;
}
