#include "platform/failure.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace tessaly {
namespace {

TEST(FailureNote, TheFirstCauseWinsAndDetailsFollowIt) {
  ClearFailure();
  AddFailureDetail("alone");  // a detail without a cause is the cause
  EXPECT_EQ(TakeFailure(), "alone");
  EXPECT_EQ(TakeFailure(), "");

  NoteFailure("x.bin cannot be read: Input/output error");
  NoteFailure("the layer above");
  AddFailureDetail("the run stopped part way; it left a.bin");
  EXPECT_EQ(WithFailureCause("WritePacket error!"),
            "WritePacket error!\r\nx.bin cannot be read: Input/output error\r\n"
            "the run stopped part way; it left a.bin\r\n");
  EXPECT_EQ(WithFailureCause("Pack error!\r\n"), "Pack error!\r\n");

  NoteFailure("cleared before its step");
  ClearFailure();
  EXPECT_EQ(TakeFailure(), "");
}

TEST(FailureNote, BelongsToItsThread) {
  ClearFailure();
  NoteFailure("here");
  std::string there = "unset";
  std::thread([&] {
    there = TakeFailure();
    NoteFailure("there");
  }).join();
  EXPECT_EQ(there, "");
  EXPECT_EQ(TakeFailure(), "here");
}

// The note has room for a few paths and a list of files; a longer cause is
// cut, says so, and never splits a character of a name.
TEST(FailureNote, ALongCauseIsCutAtAWholeCharacter) {
  struct Case {
    std::string cause;
    std::string detail;
  };
  const std::string path(5000, 'p');
  std::string names;
  while (names.size() < 20000) names += "\xC3\xA9t\xC3\xA9-\xE2\x82\xAC.bin ";  // "été-€.bin "
  const Case cases[] = {
      {path, names},
      {names, ""},
      {names.substr(1), "dropped"},
      {std::string(16 * 1024 - 7, 'q') + "\xE2\x82\xAC" + std::string(100, 'r'), ""},
      // Fits, but leaves no room for the mark of what does not.
      {std::string(16 * 1024 - 8, 's') + "\xE2\x82\xAC" + "x", ""},
  };
  for (const Case& c : cases) {
    ClearFailure();
    NoteFailure(c.cause);
    if (!c.detail.empty()) AddFailureDetail(c.detail);
    AddFailureDetail("dropped");
    const std::string noted = TakeFailure();
    SCOPED_TRACE(noted.size());
    const std::string full = c.detail.empty() ? c.cause : c.cause + "\r\n" + c.detail;
    ASSERT_LE(noted.size(), 16u * 1024);
    ASSERT_GE(noted.size(), 16u * 1024 - 8);
    const std::string mark = " [...]";
    ASSERT_EQ(noted.substr(noted.size() - mark.size()), mark);
    const std::string kept = noted.substr(0, noted.size() - mark.size());
    EXPECT_EQ(full.compare(0, kept.size(), kept), 0);
    // Whole characters: what follows the kept bytes in the full cause starts
    // a character.
    EXPECT_NE(static_cast<unsigned char>(full[kept.size()]) & 0xC0, 0x80);
    EXPECT_EQ(noted.find("dropped"), std::string::npos);
  }
  // Taken, the note starts afresh.
  NoteFailure("short");
  AddFailureDetail("again");
  EXPECT_EQ(TakeFailure(), "short\r\nagain");
}

}  // namespace
}  // namespace tessaly
