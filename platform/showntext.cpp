#include "platform/showntext.h"

#include <cstdint>

namespace tessaly {
namespace {

// How many bytes of `text` from `at` on form one UTF-8 character (0 when
// the byte there starts none: a stray or cut sequence, an overlong form, a
// surrogate), and the character in `code`.
size_t Utf8Character(std::string_view text, size_t at, uint32_t& code) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0fu;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3fu);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return length;
}

// A character that acts on a terminal or ends a line where it is shown: C1
// controls (CSI among them) and the line and paragraph separators.
bool ActsAsControl(uint32_t code) { return (code >= 0x80 && code <= 0x9f) || code == 0x2028 || code == 0x2029; }

void AppendEscaped(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (byte) {
    case '\\': out += "\\\\"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
  }
}

// One escaping for both kinds of text: `everyByte` also escapes the
// backslash and every byte that is no UTF-8.
std::string Shown(std::string_view text, bool everyByte) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == 0x7f || (everyByte && byte == '\\')) AppendEscaped(out, byte);
      else out += static_cast<char>(byte);
      ++at;
      continue;
    }
    uint32_t code = 0;
    const size_t length = Utf8Character(text, at, code);
    if (length > 0) {
      for (size_t i = 0; i < length; ++i) {
        if (ActsAsControl(code)) AppendEscaped(out, static_cast<unsigned char>(text[at + i]));
        else out += text[at + i];
      }
      at += length;
      continue;
    }
    // A byte of no UTF-8 character: a lone 0x80..0x9f is a C1 control where
    // a terminal reads single bytes.
    if (everyByte || byte <= 0x9f) AppendEscaped(out, byte);
    else out += static_cast<char>(byte);
    ++at;
  }
  return out;
}

}  // namespace

std::string ShownName(std::string_view name) { return Shown(name, false); }

std::string ShownBytes(std::string_view text) { return Shown(text, true); }

bool SplitsShownText(std::string_view text, size_t at) noexcept {
  if (at == 0 || at >= text.size()) return false;
  if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) return true;  // a continuation byte
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  // Just after the backslash of any escape, after "\x", or after "\xH".
  return text[at - 1] == '\\' || (at >= 2 && text[at - 2] == '\\' && text[at - 1] == 'x') ||
         (at >= 3 && text[at - 3] == '\\' && text[at - 2] == 'x' && hex(text[at - 1]));
}

std::string ShownNonUtf8Bytes(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    uint32_t code = 0;
    const size_t length = byte < 0x80 ? 1 : Utf8Character(text, at, code);
    if (length == 0) AppendEscaped(out, byte);
    at += length == 0 ? 1 : length;
  }
  return out;
}

}  // namespace tessaly
