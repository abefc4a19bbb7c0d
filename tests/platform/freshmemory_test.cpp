#include "platform/freshmemory.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <string_view>

namespace tessaly {
namespace {

// Every cause a lack of memory gives is one of two lines: the bytes and what
// they were for, or, when what is not known, that the run lacked memory. A
// bare byte count says nothing a user can act on.
TEST(OutOfMemoryCause, IsOneOfTheTwoForms) {
  const std::string unknown = "out of memory: the run could not have the memory it needed";
  const OutOfMemoryError withPurpose(1u << 20, "the packet");
  const OutOfMemoryError noPurpose(64);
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

// The purpose is kept in the error itself: a long one is cut at a whole
// character and says so, and the cut line still fits the last net's
// fixed buffer whole.
TEST(OutOfMemoryCause, ALongPurposeIsCutAtAWholeCharacter) {
  constexpr size_t kRoom = OutOfMemoryError::kPurposeCapacity;
  const std::string euro = "\xE2\x82\xAC";
  const std::string mark = " [...]";
  const struct {
    const char* label;
    std::string purpose;
    std::string kept;  // what the error keeps
  } cases[] = {
      {"fits exactly", std::string(kRoom, 'a'), std::string(kRoom, 'a')},
      {"one byte over", std::string(kRoom + 1, 'b'), std::string(kRoom - mark.size(), 'b') + mark},
      // The cut would fall inside the euro sign: the whole sign goes.
      {"within a character", std::string(kRoom - mark.size() - 1, 'c') + euro + "and more",
       std::string(kRoom - mark.size() - 1, 'c') + mark},
      // The sign ends right at the cut: it stays.
      {"after a character", std::string(kRoom - mark.size() - 3, 'd') + euro + "and more",
       std::string(kRoom - mark.size() - 3, 'd') + euro + mark},
      {"a path much longer", "reading /" + std::string(5000, 'e'), "reading /" + std::string(kRoom - 9 - mark.size(), 'e') + mark},
  };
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
  EXPECT_TRUE(std::string_view(WriteOutOfMemoryCause(largest, text)).ends_with(mark));
}

}  // namespace
}  // namespace tessaly
