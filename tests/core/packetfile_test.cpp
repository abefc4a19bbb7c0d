// Unpack inputs are read head first: a large file whose head does not hold
// together is refused after a few bytes, not after reading gigabytes.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "core/packetread.h"
#include "tests/support/hostileinputs.h"
#include "tests/support/inputchange.h"
#include "tests/support/tempdir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

TEST(PacketFile, LargeFilesWithBadHeadsAreRefusedFromTheHead) {
  test::TempDir dir;
  // "GM" and a head of zeros: no slot bit; "GM" with a packet length beyond
  // 4 GiB cannot be (the field has 32 bits), so a stated length that leaves
  // gigabytes of tail is refused as well unless the entries add up.
  std::string stated(44, '\0');
  stated[0] = 'G';
  stated[1] = 'M';
  stated[2] = stated[3] = stated[4] = stated[5] = '\xFF';  // packet length 4 GiB - 1
  stated[40] = 1;                                          // slot 0, its entry all zero
  struct Case {
    const char* label;
    std::string head;
    PacketReadResult result;
  };
  const Case cases[] = {
      {"no slot bit", "GM", PacketReadResult::kNoIndicator},
      {"entries that do not add up", stated, PacketReadResult::kBadLength},
      {"not a packet", "XY", PacketReadResult::kBadMagic},
  };
  const int64_t peakBefore = test::PeakResidentKiB();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path file = test::MakeSparseFile(dir / ("p" + std::to_string(n++) + ".bin"), test::kSparseSize, c.head);
    if (file.empty()) GTEST_SKIP() << "the file system refuses a 4.5 GiB sparse file";
    const uint64_t readBefore = test::BytesReadSoFar();
    PacketReadResult result = PacketReadResult::kOk;
    std::optional<std::vector<uint8_t>> head;
    {
      const test::HangGuard guard(c.label);
      head = ReadPacketFile(file, 4, 5, result);
    }
    // The head and no more (the count includes the text of /proc/self/io,
    // under 256 bytes).
    EXPECT_LT(test::BytesReadSoFar() - readBefore, kPacketMaxHeadLen + 256);
    ASSERT_TRUE(head);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(head->size(), kPacketMaxHeadLen);
  }
  // A mega pack: the description first, and a body that the description
  // does not size is never read.
  const fs::path mega = test::MakeSparseFile(dir / "m.bin", test::kSparseSize, std::string("\x87\x8D\x04\x00{}  ", 8));
  ASSERT_FALSE(mega.empty());
  FileReader reader;
  ASSERT_TRUE(reader.Open(mega));
  const auto start = ReadMegaPackStart(reader);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->size(), 8u);
  bool tooShort = true;
  const int32_t sizes[] = {16};
  const auto body = ReadMegaPackBody(reader, start->size(), 32, sizes, tooShort);
  ASSERT_TRUE(body);
  EXPECT_FALSE(tooShort);
  EXPECT_EQ(body->size(), 48u);
  // Sizes past the end of the file read nothing.
  const int32_t huge[] = {INT32_MAX, INT32_MAX, INT32_MAX};
  const auto none = ReadMegaPackBody(reader, start->size(), INT32_MAX, huge, tooShort);
  ASSERT_TRUE(none);
  EXPECT_TRUE(tooShort);
  EXPECT_TRUE(none->empty());
  EXPECT_LT(test::PeakResidentKiB() - peakBefore, 64 * 1024);
}

}  // namespace
}  // namespace tessaly
