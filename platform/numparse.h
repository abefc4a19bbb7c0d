#pragma once
// Number parsing with the exact 32-bit rules the stored formats were written
// with (settings, layout files, list cells). `long` is 64-bit here, so the C
// library's strtol family cannot be used as it stands.
#include <cstdint>
#include <string_view>

namespace tessaly {

// Decimal text as _wtoi reads it: leading blanks, an optional sign, then
// digits up to the first non-digit; no digits gives 0; values beyond the
// 32-bit range saturate at INT32_MAX / INT32_MIN.
int32_t ParseDecimalI32(std::string_view text);

// Hexadecimal text as wcstoul(text, nullptr, 16) reads it on a 32-bit
// system: leading blanks, an optional sign, an optional "0x"/"0X", then hex
// digits up to the first other character; no digits gives 0; a value beyond
// 32 bits saturates at 0xFFFFFFFF; a '-' sign negates the result modulo 2^32.
uint32_t ParseHexU32(std::string_view text);

// True when the text (after optional blanks and an optional "0x") holds at
// least one hexadecimal digit.
bool HasHexDigits(std::string_view text);

}  // namespace tessaly
