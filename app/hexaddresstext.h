#pragma once
// The text of an address cell as the dialogs check it: an optional "0x" or
// "0X" in front, then at most eight hexadecimal digits. Everything else is
// refused, so that "0X1000" reads as 0x1000 and "hello" never reads as 0.
#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly {

enum class HexAddressForm {
  Digits,   // one to `maxDigits` hexadecimal digits
  TooLong,  // more than `maxDigits` characters after the prefix
  NotHex,   // no digit at all, or a character that is not a hexadecimal digit
};

struct HexAddressText {
  HexAddressForm form = HexAddressForm::NotHex;
  std::string digits;  // the text without its prefix, as typed
};

HexAddressText SplitHexAddressText(std::string_view text, size_t maxDigits = 8);

}  // namespace tessaly
