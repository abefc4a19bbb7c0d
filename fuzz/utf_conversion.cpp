// UTF-8 and UTF-16LE conversion of the input, in both directions: what
// converts must convert back to the same bytes.
#include "fuzz/fuzzsupport.h"
#include "platform/utf16.h"

// Converts the raw bytes between UTF-8 and UTF-16 both ways. Bytes that read as UTF-8 must come
// back unchanged, and both routes to UTF-16LE bytes must agree. Read as little-endian units, an
// odd last byte makes no unit, the units re-encode to the even byte prefix, and units that form
// UTF-8 must convert back to themselves.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tessaly;
  const std::string_view utf8(reinterpret_cast<const char*>(data), size);
  if (const auto units = Utf8ToUtf16(utf8)) {
    fuzz::Check(Utf16ToUtf8(*units) == utf8, "UTF-8 does not come back from UTF-16");
    fuzz::Check(Utf8ToUtf16Le(utf8) == Utf16ToLeBytes(*units), "the two UTF-16LE encoders differ");
  }
  const std::span<const uint8_t> le(data, size);
  const std::u16string units = LeBytesToUtf16(le);
  fuzz::Check(units.size() == size / 2, "an odd trailing byte made a code unit");
  const auto bytes = Utf16ToLeBytes(units);
  fuzz::Check(std::equal(bytes.begin(), bytes.end(), le.begin()) && bytes.size() == size / 2 * 2,
              "UTF-16LE bytes do not come back");
  if (const auto text = Utf16ToUtf8(units)) {
    fuzz::Check(Utf8ToUtf16(*text) == units, "UTF-16 does not come back from UTF-8");
  }
  return 0;
}
