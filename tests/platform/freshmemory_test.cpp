#include "platform/freshmemory.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/showntext.h"

namespace tessaly {
namespace {

// Every cause a lack of memory gives is one of two lines: the bytes and what
// they were for, or, when what is not known, that the run lacked memory. A
// bare byte count says nothing a user can act on.
TEST(OutOfMemoryCause, IsOneOfTheTwoForms) {
  const std::string unknown = "out of memory: the run could not have the memory it needed";
  const OutOfMemoryError withPurpose(1u << 20, "the packet");
  const OutOfMemoryError noPurpose(64, std::string_view());
  const OutOfMemoryError emptyPurpose(7, "");
  const std::bad_alloc plain;
  const struct {
    const char* label;
    const std::bad_alloc& error;
    std::string cause;
  } cases[] = {
      {"bytes and purpose", withPurpose, "out of memory: could not allocate 1048576 bytes for the packet"},
      {"no purpose", noPurpose, unknown},
      {"an empty purpose", emptyPurpose, unknown},
      {"a plain bad_alloc", plain, unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(OutOfMemoryCauseOf(c.error), c.cause);
    char text[kOutOfMemoryCauseSize];
    EXPECT_EQ(std::string(WriteOutOfMemoryCause(c.error, text)), c.cause);
  }
}

// The purpose is kept in the error itself: a long one keeps its end, where
// a path names its file, from a whole character and from no escape's
// middle, says it was cut, and the cut line still fits the last net's fixed
// buffer whole.
TEST(OutOfMemoryCause, ALongPurposeIsCutAtAWholeCharacter) {
  constexpr size_t kRoom = OutOfMemoryError::kPurposeCapacity;
  const std::string mark = "[...] ";
  constexpr size_t kTail = kRoom - 6;  // what is kept after the mark
  struct Case {
    std::string label;
    std::string purpose;
    std::string kept;  // what the error keeps
  };
  std::vector<Case> cases = {
      {"fits exactly", std::string(kRoom, 'a'), std::string(kRoom, 'a')},
      {"one byte over", std::string(kRoom + 1, 'b'), mark + std::string(kTail, 'b')},
      {"the file name of a much longer path", "reading /" + std::string(5000, 'e') + "/app-name.bin",
       mark + std::string(kTail - 13, 'e') + "/app-name.bin"},
  };
  // A piece that must stay whole, with the cut falling at each of its bytes:
  // at its first the piece stays, within it the whole piece goes. The
  // escapes are those the names are shown with.
  const struct {
    const char* label;
    std::string piece;
  } pieces[] = {
      {"a three-byte character", "\xE2\x82\xAC"},
      {"a four-byte character", "\xF0\x9F\x93\xA6"},
      {"an escaped line break", ShownName("\n")},
      {"an escaped ESC", ShownName("\x1b")},
      // "\\" then "n" reads as well as a backslash then the escape "\n": what
      // is kept never starts right after a backslash.
      {"an escaped backslash and the byte after it", ShownBytes("\\") + "n"},
      {"a backslash shown as itself", ShownName("\\n")},
  };
  for (const auto& p : pieces) {
    for (size_t at = 0; at < p.piece.size(); ++at) {
      // The cut falls `at` bytes into the piece.
      const std::string after(kTail + at - p.piece.size(), 'z');
      cases.push_back({std::string(p.label) + ", cut after " + std::to_string(at) + " of its bytes",
                       "reading /" + std::string(2000, 'y') + p.piece + after,
                       mark + (at == 0 ? p.piece : "") + after});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const OutOfMemoryError error(123, c.purpose);
    EXPECT_EQ(error.purpose(), c.kept);
    const OutOfMemoryError copy = error;
    EXPECT_EQ(copy.purpose(), c.kept);
    char text[kOutOfMemoryCauseSize];
    EXPECT_EQ(std::string(WriteOutOfMemoryCause(copy, text)), "out of memory: could not allocate 123 bytes for " + c.kept);
  }
  // The largest count and the longest purpose fit the fixed line whole.
  const OutOfMemoryError largest(~uint64_t{0}, std::string(kRoom + 1, 'f'));
  char text[kOutOfMemoryCauseSize];
  EXPECT_EQ(std::string(WriteOutOfMemoryCause(largest, text)),
            "out of memory: could not allocate 18446744073709551615 bytes for " + mark + std::string(kTail, 'f'));
}

}  // namespace
}  // namespace tessaly
