#include "platform/numparse.h"

namespace tessaly {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Skips blanks and reads an optional sign; returns true for '-'.
bool SkipBlanksAndSign(std::string_view text, size_t& i) {
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  return negative;
}

}  // namespace

int32_t ParseDecimalI32(std::string_view text) {
  size_t i = 0;
  const bool negative = SkipBlanksAndSign(text, i);
  int64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (!overflow) {
      value = value * 10 + (text[i] - '0');
      if (value > int64_t{INT32_MAX} + 1) overflow = true;
    }
  }
  if (negative) {
    if (overflow || value > int64_t{INT32_MAX} + 1) return INT32_MIN;
    return static_cast<int32_t>(-value);
  }
  if (overflow || value > INT32_MAX) return INT32_MAX;
  return static_cast<int32_t>(value);
}

uint32_t ParseHexU32(std::string_view text) {
  size_t i = 0;
  const bool negative = SkipBlanksAndSign(text, i);
  // "0x" is a prefix only when a hex digit follows it; otherwise the "0" is
  // the number and the "x" ends it.
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      HexValue(text[i + 2]) >= 0) {
    i += 2;
  }
  uint64_t value = 0;
  bool overflow = false;
  for (; i < text.size() && HexValue(text[i]) >= 0; ++i) {
    value = (value << 4) | static_cast<uint64_t>(HexValue(text[i]));
    if (value > UINT32_MAX) {
      overflow = true;
      value &= 0xFFFFFFFFu;  // keep reading digits; the result saturates anyway
    }
  }
  if (overflow) return UINT32_MAX;
  auto result = static_cast<uint32_t>(value);
  return negative ? static_cast<uint32_t>(0u - result) : result;
}

bool HasHexDigits(std::string_view text) {
  size_t i = 0;
  SkipBlanksAndSign(text, i);
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    return true;  // the leading 0 is a digit in its own right
  }
  return i < text.size() && HexValue(text[i]) >= 0;
}

}  // namespace tessaly
