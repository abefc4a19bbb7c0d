#pragma once
// Texts printed inside a line of a message, the log pane or a job's output,
// made fit for it: nothing in them splits the line or reaches a terminal as
// a control sequence.
#include <string>
#include <string_view>

namespace tessaly {

// A file or folder name (or a whole path) as printed: C0 control bytes, DEL
// and C1 controls (a lone byte 0x80..0x9f or one encoded in UTF-8), and the
// line and paragraph separators U+2028 and U+2029, are shown escaped ("\n"
// for a newline, "\r", "\t", "\x1b" for ESC, one "\xHH" per byte otherwise).
// Every other byte is printed as it is, the backslash and bytes that are no
// UTF-8 too, so a name without control bytes prints as it always has.
std::string ShownName(std::string_view name);

// A text from the environment or from a peer: as ShownName, and besides
// every byte that is no UTF-8 and the backslash itself ("\\") are escaped,
// so that the text shown is the bytes received, without doubt.
std::string ShownBytes(std::string_view text);

// Whether `text`, as ShownName or ShownBytes print it, cut before byte `at`
// would leave the part from `at` on starting within a UTF-8 character or
// an escape ("\n", "\\", "\x1b"). A backslash ShownName prints as itself
// is taken for an escape's start too: a cut may then fall a byte or three
// later than it had to, never within an escape.
bool SplitsShownText(std::string_view text, size_t at) noexcept;

// The bytes of `text` that belong to no UTF-8 character (a stray or cut
// sequence, an overlong form, an encoded surrogate), in order, each escaped
// as "\xHH"; empty when the text is UTF-8 throughout.
std::string ShownNonUtf8Bytes(std::string_view text);

}  // namespace tessaly
