/*
 * Strips an optional 0x or 0X and classifies the rest; digits keeps that rest even when it is
 * refused.
 */
#include "app/hexaddresstext.h"

namespace tessaly {

HexAddressText SplitHexAddressText(std::string_view text, size_t maxDigits) {
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  HexAddressText out;
  out.digits = std::string(text);
  // Length is checked before content, so nine Z's after the prefix give TooLong, not NotHex.
  if (text.size() > maxDigits) {
    out.form = HexAddressForm::TooLong;
    return out;
  }
  if (text.empty()) return out;
  for (const char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return out;
  }
  out.form = HexAddressForm::Digits;
  return out;
}

}  // namespace tessaly
