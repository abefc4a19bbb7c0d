// Writing one key of an ini file (the file is the input after four texts,
// each ended by a 0 byte: section, key, value, and the section and key of a
// probe) then reading it gives the value, and the probe key, when it is
// another key, keeps its value. A refused write leaves the file as it was.
#include "fuzz/fuzzsupport.h"
#include "platform/files.h"
#include "platform/ini.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

// Texts the reader gives back as written: no control characters, no blanks
// at either end, and (for a value) no pair of surrounding quotes, which the
// reader strips as the Windows functions do; a section or key also without
// the characters that make a line a section, a comment or a split.
bool Ordinary(std::string_view text, bool isName) {
  if (text.empty()) return !isName;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
    if (isName && std::string_view("[];=").find(c) != std::string_view::npos) return false;
  }
  if (IsBlank(text.front()) || IsBlank(text.back())) return false;
  return isName || text.size() < 2 || !(text.front() == text.back() && (text.front() == '"' || text.front() == '\''));
}

bool SameName(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return lower(x) == lower(y);
         });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tessaly::fuzz::Check;
  tessaly::fuzz::FuzzInput input(data, size);
  const std::string section = input.TextUntilZero();
  const std::string key = input.TextUntilZero();
  const std::string value = input.TextUntilZero();
  const std::string probeSection = input.TextUntilZero();
  const std::string probeKey = input.TextUntilZero();
  const auto content = input.Rest();
  if (!Ordinary(section, true) || !Ordinary(key, true) || !Ordinary(value, false)) {
    return 0;
  }

  const tessaly::fuzz::Scratch scratch;
  const auto path = scratch.WriteInput("layout.ini", content);
  constexpr const char* kMissing = "\x01missing";
  const std::string probeBefore = tessaly::ReadIniString(path, probeSection, probeKey, kMissing);
  if (!tessaly::WriteIniString(path, section, key, value)) {
    const auto after = tessaly::ReadWholeFile(path);
    Check(after && std::equal(after->begin(), after->end(), content.begin(), content.end()),
          "a refused write changed the file");
    return 0;
  }
  Check(tessaly::ReadIniString(path, section, key, kMissing) == value, "the written key does not read back");
  if (!SameName(section, probeSection) || !SameName(key, probeKey)) {
    Check(tessaly::ReadIniString(path, probeSection, probeKey, kMissing) == probeBefore,
          "writing one key changed another");
  }
  return 0;
}
