// A settings or layout file (the input after a section and a key, each
// ended by a 0 byte) read through the ini reader.
#include "fuzz/fuzzsupport.h"
#include "platform/ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tessaly::fuzz::FuzzInput input(data, size);
  const std::string section = input.TextUntilZero();
  const std::string key = input.TextUntilZero();
  const auto content = input.Rest();
  const tessaly::fuzz::Scratch scratch;
  const auto path = scratch.WriteInput("settings.ini", content);
  const std::string value = tessaly::ReadIniString(path, section, key, "default");
  tessaly::fuzz::Check(value == "default" || value.size() <= content.size(), "a value longer than the file");
  return 0;
}
