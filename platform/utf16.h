#pragma once
// UTF-8 <-> UTF-16 conversion. All text inside the program is UTF-8; UTF-16LE
// exists only where a file format stores it (packet tail names, the
// flash-layout element), so these helpers are the one crossing point.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Decodes UTF-8; nullopt for malformed input (overlong forms, surrogates
// encoded in UTF-8, code points above U+10FFFF, truncated sequences).
std::optional<std::u16string> Utf8ToUtf16(std::string_view utf8);

// Encodes UTF-16; nullopt when the text holds a lone surrogate.
std::optional<std::string> Utf16ToUtf8(std::u16string_view utf16);

// UTF-16 code units as little-endian bytes, no terminator.
std::vector<uint8_t> Utf16ToLeBytes(std::u16string_view utf16);

// Little-endian bytes back to code units; an odd trailing byte is ignored.
std::u16string LeBytesToUtf16(std::span<const uint8_t> bytes);

// Convenience: UTF-8 straight to UTF-16LE bytes; nullopt for invalid UTF-8.
std::optional<std::vector<uint8_t>> Utf8ToUtf16Le(std::string_view utf8);

}  // namespace tessaly
